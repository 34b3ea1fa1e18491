// The audio thread captures while a host thread saves and restores the state and the message
// thread changes settings and reads the buffers as the editor does. Nothing is locked; under
// ThreadSanitizer this test proves the sharing is free of data races.
#include "HostSimulation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST (ThreadSanitizerHarness, CaptureSaveRestoreAndEditorRunTogether)
{
    kalmiron::test::HostedProcessor host (48000.0, 256);
    auto& processor = *host.processor;
    auto& data = processor.state;
    // The audio thread sets this flag after its last block; the host and message loops poll it, so
    // both run for exactly as long as capture does.
    std::atomic<bool> audioDone { false };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (8, 256);
        juce::MidiBuffer midi;

        for (int block = 0; block < 1500; ++block)
        {
            // Each channel gets a sawtooth of period 97 in [-0.5, 0.5), offset by the channel
            // index so the eight inputs differ.
            for (int c = 0; c < 8; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, (float) ((block * 256 + i + c) % 97) / 97.0f - 0.5f);

            // 256 samples per block at 24000 samples per beat gives 120 beats per minute at 48
            // kHz; block 1500 reaches beat 16.
            host.playHead.ppq = block * 256 / 24000.0;
            processor.processBlock (buffer, midi);
        }

        audioDone = true;
    });

    std::thread hostThread ([&]
    {
        juce::MemoryBlock state;
        while (! audioDone)
        {
            processor.getStateInformation (state);
            // Assumes the saved state is at least 157 bytes long.
            state[156] = (char) (state[156] + 1) % 6;   // another cycle length each round
            processor.setStateInformation (state.getData(), (int) state.getSize());
        }
    });

    // The message thread: settings, skin, the peak release and the clear command, and reads.
    double seen = 0.0;
    // Each round writes settings the audio thread reads, then reads what it writes, as the editor
    // would.
    for (int round = 0; ! audioDone; ++round)
    {
        data.settings.setDisplayMode (round % 6);
        data.settings.setPaintMode (round % 3);
        data.settings.channelMode = round % 3;
        // Each input's flag is set from bit 2 of the round, so it flips every four rounds.
        data.settings.inputEnabled[round % 4] = (round & 4) != 0;
        data.settings.latencyOffsetSamples = round % 1000;
        data.settings.waveformScale = 0.5f + (float) (round % 10);
        data.settings.skin.applyPreset (1 + round % 3);

        // Reads every seventh sample, which assumes each buffer holds at least 4096 samples.
        for (int b = 0; b < kalmiron::CaptureState::numBuffers; ++b)
        {
            for (int i = 0; i < 4096; i += 7)
                seen += data.capture.buffers[b][(size_t) i];

            seen += data.capture.peaks[b].level + data.capture.peaks[b].position;
            // The message thread writes a peak field that the audio thread also uses, so the
            // peak's shared state is exercised in both directions.
            if (data.capture.peaks[b].holdExpired)
                data.capture.peaks[b].decaying = true;
        }

        seen += data.capture.beatPosition + data.capture.samplesPerBeat + data.capture.cycleLengthSamples;

        // Every fiftieth round zeroes part of buffer 1, racing the audio thread's writes to the
        // same samples.
        if (round % 50 == 0)
            for (int i = 0; i < 1024; ++i)
                data.capture.buffers[1][(size_t) i] = 0.0f;
    }

    audio.join();
    hostThread.join();
    // The reads feed a sum that the check uses, so the reads cannot be optimised away.
    EXPECT_TRUE (std::isfinite (seen));
}

TEST (ThreadSanitizerHarness, LinkedInstancesOnSeparateAudioThreadsWhileLinksChange)
{
    kalmiron::test::HostedProcessor source (48000.0, 256), receiver (48000.0, 256);
    source.processor->state.links.renameByUser ("src");
    // Counts the audio threads still playing; each one decrements it after its last block.
    std::atomic<int> running { 2 };

    // The thread holds the host by reference, so the host must outlive the join; the scale gives
    // the two instances different signals.
    auto play = [&running] (kalmiron::test::HostedProcessor& host, float scale) {
        return std::thread ([&host, &running, scale] {
            juce::AudioBuffer<float> buffer (8, 256);
            juce::MidiBuffer midi;

            for (int block = 0; block < 1500; ++block)
            {
                for (int c = 0; c < 8; ++c)
                    for (int i = 0; i < 256; ++i)
                        buffer.setSample (c, i, scale * (float) ((block * 256 + i + c) % 97) / 97.0f);

                host.playHead.ppq = block * 256 / 24000.0;
                host.processor->processBlock (buffer, midi);
            }

            --running;
        });
    };

    auto sourceAudio = play (source, 0.5f);
    auto receiverAudio = play (receiver, 0.25f);

    // The message and host threads: links made and dropped, renames, instances coming and
    // going under the linked name, saves and restores.
    auto& links = receiver.processor->state.links;
    juce::MemoryBlock saved;
    double seen = 0.0;

    for (int round = 0; running > 0; ++round)
    {
        // Every third round clears a link with an empty name; the rest point it at the source.
        links.setLink (round % 4, round % 3 == 0 ? "" : "src");
        links.setLinkLatency (round % 4, round % 500);

        if (round % 5 == 0)
        {
            // A third instance takes the linked name and is destroyed within the round, so
            // instances under that name come and go while both audio threads run.
            auto passing = std::make_unique<KalmironAudioProcessor>();
            passing->state.links.renameByUser ("src");
            seen += (double) passing->state.links.sourceName().size();
        }

        // Odd multiples of seven rename the source away, so the receiver's links lose their source
        // until a later rename.
        if (round % 7 == 0)
            source.processor->state.links.renameByUser (round % 2 == 0 ? "src" : "other");

        receiver.processor->getStateInformation (saved);
        receiver.processor->setStateInformation (saved.getData(), (int) saved.getSize());

        for (int i = 0; i < 4096; i += 7)
            seen += receiver.processor->state.capture.buffers[2][(size_t) i];
    }

    sourceAudio.join();
    receiverAudio.join();
    EXPECT_TRUE (std::isfinite (seen));
}
