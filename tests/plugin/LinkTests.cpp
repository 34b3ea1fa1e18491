// Two instances in one process, one layer of the receiver linked to the other's main input:
// what the layer captures must be what a third instance captures with the same signal on its
// side-chain, sample for sample.
#include "HostSimulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

using kalmiron::test::HostedProcessor;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    float mainSignal (int64_t sample, int side) { return 0.5f * std::sin (0.0031f * (float) sample + (float) side); }
    float sourceSignal (int64_t sample, int side) { return (float) ((sample * 7 + side * 13) % 101) / 101.0f - 0.5f; }

    void fill (juce::AudioBuffer<float>& buffer, int64_t first, bool withSourceOnSideChain)
    {
        buffer.clear();

        for (int i = 0; i < blockSize; ++i)
            for (int side = 0; side < 2; ++side)
            {
                buffer.setSample (side, i, mainSignal (first + i, side));

                if (withSourceOnSideChain)
                    buffer.setSample (2 + side, i, sourceSignal (first + i, side));
            }
    }

    void fillSource (juce::AudioBuffer<float>& buffer, int64_t first)
    {
        buffer.clear();

        for (int i = 0; i < blockSize; ++i)
            for (int side = 0; side < 2; ++side)
                buffer.setSample (side, i, sourceSignal (first + i, side));
    }

    /** Plays blocks through the source, the receiver (layer 1 linked to the source) and the
        reference (the source's signal on its side-chain 3-4). */
    struct LinkedSession
    {
        LinkedSession (double bpmToPlay, int linkLatency)
        {
            setTempo (bpmToPlay);

            for (auto* host : { &source, &receiver, &reference })
                host->processor->state.settings.setDisplayMode (kalmiron::ScopeSettings::layers);

            receiver.processor->state.links.setLink (1, source.processor->state.links.sourceName());
            receiver.processor->state.links.setLinkLatency (1, linkLatency);
            // The link's offset adds to the instance's own: the reference shifts by it all.
            reference.processor->state.settings.latencyOffsetSamples = linkLatency;
        }

        /** The host's tempo from the next block on, for all three. */
        void setTempo (double newBpm)
        {
            bpm = newBpm;

            for (auto* host : { &source, &receiver, &reference })
                host->playHead.bpm = bpm;
        }

        /** Blocks for `cycles` beats' cycles at the tempo now. */
        int blocksFor (double cycles) const { return (int) (cycles * rate * 60.0 / bpm / blockSize); }

        /** Slots of the receiver's layer 2 (the linked one) that differ from the reference's,
            over the cycle, those in `unread` left out. */
        int differingFromReference (const std::set<uint32_t>& unread = {}) const
        {
            const auto& got = receiver.processor->state.capture;
            const auto& want = reference.processor->state.capture;
            const auto cycle = (uint32_t) std::ceil ((double) want.cycleLengthSamples);
            int differing = 0;

            for (uint32_t i = 0; i < cycle; ++i)
                differing += unread.count (i) == 0 && got.buffers[2][i].load() != want.buffers[2][i].load();

            return differing;
        }

        /** One block through all three; the receiver before its source when asked. */
        void play (bool receiverFirst)
        {
            const double ppq = (double) played / (rate * 60.0 / bpm) - 0.5;

            for (auto* host : { &source, &receiver, &reference })
                host->playHead.ppq = ppq;

            fillSource (sourceBlock, played);
            fill (receiverBlock, played, false);
            fill (referenceBlock, played, true);

            if (! receiverFirst)
                source.process (sourceBlock);

            receiver.process (receiverBlock);

            if (receiverFirst)
                source.process (sourceBlock);

            reference.process (referenceBlock);
            played += blockSize;
        }

        /** The slots of the last block played, which a receiver that ran first has not read yet. */
        std::set<uint32_t> lastBlockSlots() const
        {
            std::set<uint32_t> slots;
            const auto& capture = reference.processor->state.capture;
            const double cycle = capture.cycleLengthSamples;
            const double phase = reference.processor->cyclePhaseSamples;
            const double latency = reference.processor->state.settings.latencyOffsetSamples;

            for (int i = 0; i < blockSize; ++i)
                slots.insert (kalmiron::captureIndex (std::fmod (std::fmod (i + phase - latency, cycle) + cycle, cycle)));

            return slots;
        }

        double bpm = 0.0;
        HostedProcessor source, receiver, reference;
        juce::AudioBuffer<float> sourceBlock { 2, blockSize }, receiverBlock { 8, blockSize }, referenceBlock { 8, blockSize };
        int64_t played = 0;
    };
}

TEST (Links, ALinkedLayerCapturesWhatItsSideChainWould)
{
    const struct { double bpm; int latency; bool receiverFirst; } cases[] = {
        { 120.0, 0, false },
        { 97.0, 0, true },
        { 133.0, 300, false },
        { 97.0, 1234, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.bpm << " BPM, link latency " << c.latency << (c.receiverFirst ? ", receiver first" : ""));
        LinkedSession session (c.bpm, c.latency);

        // Past three cycles of "beat", so that every slot was written after the link was made.
        for (int b = 0; b < session.blocksFor (3.5); ++b)
            session.play (c.receiverFirst);

        const auto& got = session.receiver.processor->state.capture;
        const auto& want = session.reference.processor->state.capture;
        const auto unread = c.receiverFirst ? session.lastBlockSlots() : std::set<uint32_t>();
        const auto cycle = (uint32_t) std::ceil ((double) want.cycleLengthSamples);
        int differingSums = 0;

        // The whole sum agrees too when the reference's own input is not shifted with it.
        for (uint32_t i = 0; i < cycle && c.latency == 0; ++i)
            differingSums += unread.count (i) == 0 && got.buffers[0][i].load() != want.buffers[0][i].load();

        EXPECT_EQ (session.differingFromReference (unread), 0);
        EXPECT_EQ (differingSums, 0);
        EXPECT_GT (got.peaks[2].level.load(), 0.4);
        EXPECT_EQ (got.peaks[2].level.load(), want.peaks[2].level.load());

        // The audio passes through untouched: the main input, not the linked signal.
        for (int i = 0; i < blockSize; i += 37)
            EXPECT_EQ (session.receiverBlock.getSample (0, i), mainSignal (session.played - blockSize + i, 0));
    }
}

TEST (Links, ALayerFallsSilentWhenItsSourceGoesAndPicksUpWhenOneOfThatNameReturns)
{
    LinkedSession session (120.0, 0);
    session.source.processor->state.links.renameByUser ("kick");
    EXPECT_EQ (session.receiver.processor->state.links.linkName (1), "kick");

    const int cycleBlocks = (int) (rate * 60.0 / 120.0 / blockSize) + 2;
    auto layerPeak = [&] {
        float largest = 0.0f;
        const auto& capture = session.receiver.processor->state.capture;
        for (uint32_t i = 0; i < (uint32_t) capture.cycleLengthSamples; ++i)
            largest = std::max (largest, std::abs (capture.buffers[2][i].load()));
        return largest;
    };

    for (int b = 0; b < cycleBlocks; ++b)
        session.play (false);
    EXPECT_GT (layerPeak(), 0.4f);

    // Removed (the track deleted): the link stays, marked missing, and the layer records silence.
    session.source.processor->setPlayHead (nullptr);
    session.source.processor.reset();
    EXPECT_TRUE (session.receiver.processor->state.links.linkMissing (1));

    juce::AudioBuffer<float> block (8, blockSize);
    for (int b = 0; b < cycleBlocks; ++b)
    {
        fill (block, session.played, false);
        session.receiver.playHead.ppq = (double) session.played / 24000.0;
        session.receiver.process (block);
        session.played += blockSize;
    }
    EXPECT_EQ (layerPeak(), 0.0f);

    // A project reload brings an instance of that name back: the layer picks up.
    session.source.processor = std::make_unique<KalmironAudioProcessor>();
    session.source.processor->setPlayHead (&session.source.playHead);
    session.source.processor->prepareToPlay (rate, blockSize);
    session.source.processor->state.links.renameByUser ("kick");
    EXPECT_FALSE (session.receiver.processor->state.links.linkMissing (1));

    for (int b = 0; b < cycleBlocks; ++b)
        session.play (false);
    EXPECT_GT (layerPeak(), 0.4f);
}

TEST (Links, MutedAndRightChannelApplyToALinkedLayerAsToAnyInput)
{
    LinkedSession session (120.0, 0);
    auto& settings = session.receiver.processor->state.settings;
    settings.channelMode = kalmiron::ScopeSettings::rightChannel;
    session.reference.processor->state.settings.channelMode = kalmiron::ScopeSettings::rightChannel;

    for (int b = 0; b < 100; ++b)
        session.play (false);

    const auto& got = session.receiver.processor->state.capture;
    const auto& want = session.reference.processor->state.capture;
    for (uint32_t i = 0; i < 24000; i += 101)
        ASSERT_EQ (got.buffers[2][i].load(), want.buffers[2][i].load()) << i;

    settings.inputEnabled[1] = false;
    session.reference.processor->state.settings.inputEnabled[1] = false;
    for (int b = 0; b < 100; ++b)
        session.play (false);
    for (uint32_t i = 0; i < 24000; i += 101)
        ASSERT_EQ (got.buffers[2][i].load(), 0.0f) << i;
}

TEST (Links, AFrozenPictureHoldsItsLinkedLayersAndResumesWithWhatComesAfter)
{
    LinkedSession session (120.0, 0);
    auto& capture = session.receiver.processor->state.capture;
    const auto cycle = (size_t) 24000;
    const auto buffersNow = [&] {
        std::vector<float> samples;
        for (int b = 0; b < kalmiron::CaptureState::numBuffers; ++b)
            for (size_t i = 0; i < cycle; ++i)
                samples.push_back (capture.buffers[b][i].load());
        return samples;
    };
    const auto peaksNow = [&] {
        std::vector<double> peaks;
        for (const auto& peak : capture.peaks)
            peaks.insert (peaks.end(), { peak.level.load(), (double) peak.position.load(), (double) peak.samplesSincePeak.load() });
        return peaks;
    };

    for (int b = 0; b < session.blocksFor (1.5); ++b)
        session.play (false);

    // Held: the linked layer, the sum and the peaks stay as they are, and no chunk is written.
    capture.frozen = true;
    (void) capture.takeWritten();
    const auto heldBuffers = buffersNow();
    const auto heldPeaks = peaksNow();

    for (int b = 0; b < session.blocksFor (1.5); ++b)
        session.play (false);

    EXPECT_EQ (buffersNow(), heldBuffers);
    EXPECT_EQ (peaksNow(), heldPeaks);
    EXPECT_TRUE (capture.takeWritten().empty());

    // Cleared while held: it stays clear.
    for (int b = 0; b < kalmiron::CaptureState::numBuffers; ++b)
        for (auto& sample : capture.buffers[b])
            sample = 0.0f;

    for (int b = 0; b < session.blocksFor (1.5); ++b)
        session.play (false);

    EXPECT_EQ (buffersNow(), std::vector<float> (heldBuffers.size(), 0.0f));

    // Let go: the next block shows in the linked layer where its own samples land, and none of
    // the blocks the source published while the picture was held.
    capture.frozen = false;
    session.play (false);
    const auto lastBlock = session.lastBlockSlots();
    int shown = 0, stale = 0;

    for (uint32_t i = 0; i < cycle; ++i)
    {
        const bool written = capture.buffers[2][i].load() != 0.0f;
        shown += written && lastBlock.count (i) != 0;
        stale += written && lastBlock.count (i) == 0;
    }

    EXPECT_GT (shown, blockSize / 2);
    EXPECT_EQ (stale, 0);
}

TEST (Links, AFrozenSourcePublishesAtTheTempoItPlays)
{
    // The source's own picture is held while the tempo changes: what its linked layer in the
    // receiver shows is what the receiver's side-chain would, as if it were not held.
    LinkedSession session (120.0, 0);

    for (int b = 0; b < 10; ++b)
        session.play (false);

    session.source.processor->state.capture.frozen = true;
    session.setTempo (90.0);

    for (int b = 0; b < session.blocksFor (3.5); ++b)
        session.play (false);

    EXPECT_EQ (session.source.processor->state.capture.bpm.load(), 120.0) << "the source's picture held";
    EXPECT_EQ (session.receiver.processor->state.capture.bpm.load(), 90.0);
    EXPECT_EQ (session.differingFromReference(), 0);
}
