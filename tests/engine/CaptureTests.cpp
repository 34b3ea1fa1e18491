#include "processor/Capture.h"
#include "processor/ScopeState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace kalmiron;

namespace
{
    constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();

    /** A capture engine with an eight-channel block the test fills. */
    struct CaptureFixture : testing::Test
    {
        std::unique_ptr<ScopeState> data = std::make_unique<ScopeState>();
        double phase = 0.0;
        std::vector<std::vector<float>> channels = std::vector<std::vector<float>> (CaptureBlock::numChannels);

        void resize (int numSamples)
        {
            for (auto& c : channels)
                c.assign ((size_t) numSamples, 0.0f);
        }

        /** Input 0..3, both sides. */
        void setInput (int input, int sample, float left, float right)
        {
            channels[(size_t) (2 * input)][(size_t) sample] = left;
            channels[(size_t) (2 * input + 1)][(size_t) sample] = right;
        }

        void run (double bpm, double ppq, bool hasTempo = true)
        {
            CaptureBlock block;
            block.numSamples = (int) channels[0].size();
            for (int c = 0; c < CaptureBlock::numChannels; ++c)
                block.channels[c] = channels[(size_t) c].data();

            captureBlock (data->capture, data->settings, phase, block, { bpm, ppq }, hasTempo);
        }

        /** The indices of buffer `b` holding a non-zero sample. */
        std::vector<uint32_t> written (int b) const
        {
            std::vector<uint32_t> indices;
            for (uint32_t i = 0; i < (uint32_t) CaptureState::bufferLength; ++i)
                if (data->capture.buffers[b][i] != 0.0f)
                    indices.push_back (i);
            return indices;
        }
    };

    using Capture = CaptureFixture;
}

TEST_F (Capture, FirstSampleLandsAtItsPlaceInTheCycle)
{
    // At 120 BPM and 48 kHz: "1/16" is 6000 samples, "beat" 24000, "bar" 96000, "2 bars"
    // 192000; at 20 BPM and 44.1 kHz "2 bars" is 1058400, more than the buffers hold.
    struct Case { double bpm, rate; int division; double ppq; int32_t latency; uint32_t index; };
    const Case cases[] = {
        { 120, 48000, 2, 10.25, 0, 6000 },
        { 120, 48000, 2, 10.25, 100, 5900 },
        { 120, 48000, 2, 10.25, -100, 5900 },              // a negative offset acts like its absolute value
        { 120, 48000, 2, 10.25, 24000 * 3 + 10, 5990 },    // whole cycles of offset change nothing
        { 120, 48000, 2, 10.25, INT32_MIN, 18352 },        // |INT32_MIN| = 2147483648, 11648 past whole cycles
        { 120, 48000, 2, 1.0e300, 0, 0 },                  // far-out but finite positions still land in the cycle
        { 120, 48000, 2, 0.25, 12000, 18000 },             // an offset larger than the place wraps back

        // Before the song's start: the place is the position's remainder towards minus infinity.
        { 120, 48000, 2, -0.25, 0, 18000 },
        { 120, 48000, 2, -0.25, 1, 17999 },
        { 120, 48000, 2, -0.25, -1, 17999 },
        { 120, 48000, 2, -0.75, 12000, 18000 },            // half a cycle: 6000 - 12000 wraps to 18000
        { 120, 48000, 2, -0.75, -12000, 18000 },
        { 120, 48000, 2, -0.96875, 16777215, 23535 },      // 750 - 1215 (16777215 past whole cycles)
        { 120, 48000, 2, -0.75, INT32_MIN, 18352 },        // the same place as 10.25 beats
        { 120, 48000, 2, -1.0e6 - 0.25, 1, 17999 },
        { 120, 48000, 0, -0.1875, 3000, 4500 },
        { 120, 48000, 4, -3.0, 48000, 72000 },             // a bar's count-in with half a bar of offset
        { 120, 48000, 5, -4.0, 96000, 0 },
        { 120, 48000, 5, -6.0, 96000, 144000 },
        { 20, 44100, 5, -7.5, 1000000, 124550 },
        { 20, 44100, 5, -1.0, 0, CaptureState::lastIndex },    // beyond the buffers: the last slot
    };

    for (const auto& c : cases)
    {
        data = std::make_unique<ScopeState>();
        data->capture.setSampleRate (c.rate);
        data->settings.setBeatDivision (c.division);
        data->settings.latencyOffsetSamples = c.latency;
        resize (1);
        setInput (0, 0, 1.0f, 1.0f);
        run (c.bpm, c.ppq);

        const auto where = testing::Message() << c.ppq << " beats, offset " << c.latency << ", cycle "
                                              << data->capture.cycleLengthSamples;
        EXPECT_EQ (written (1), std::vector<uint32_t> { c.index }) << where;
        EXPECT_EQ (written (0), std::vector<uint32_t> { c.index }) << where;
    }
}

TEST_F (Capture, CountInWithAnOffsetFillsTheWholeCycle)
{
    // A bar's count-in (-4 to 0 beats) with half a bar of offset writes every slot of the bar once.
    data->capture.setSampleRate (48000.0);
    data->settings.setBeatDivision (4);
    data->settings.latencyOffsetSamples = 48000;
    resize (4800);
    for (int i = 0; i < 4800; ++i)
        setInput (0, i, 1.0f, 1.0f);

    for (int block = 0; block < 20; ++block)
        run (120.0, -4.0 + block * 0.2);

    const auto slots = written (1);
    ASSERT_EQ (slots.size(), 96000u);
    EXPECT_EQ (slots.front(), 0u);
    EXPECT_EQ (slots.back(), 95999u);
}

TEST_F (Capture, WholeBlocksOfAnyLengthAreCapturedInOrder)
{
    data->capture.setSampleRate (48000.0);
    data->settings.setBeatDivision (4);  // a bar: 96000 samples at 120 BPM

    for (int length : { 512, 4096, 65536 })
    {
        resize (length);
        for (int i = 0; i < length; ++i)
            setInput (1, i, (float) (i + 1), (float) (i + 1));

        run (120.0, 0.0);
        EXPECT_EQ (data->capture.blockSize, length);
        EXPECT_EQ (data->capture.buffers[2][0], 1.0f) << length;
        EXPECT_EQ (data->capture.buffers[2][(size_t) length - 1], (float) length) << "last sample of a " << length << " block";
    }
}

TEST_F (Capture, ZeroLengthBlockCapturesNothing)
{
    resize (0);
    run (120.0, 0.0);
    EXPECT_EQ (data->capture.blockSize, 0);
    EXPECT_TRUE (written (0).empty());
    EXPECT_EQ (data->capture.peaks[0].samplesSincePeak, 0u);
}

TEST_F (Capture, CycleLongerThanTheBuffersPilesIntoTheLastSlot)
{
    // "2 bars" at 20 BPM and 44.1 kHz: 1,058,400 samples per cycle.
    data->settings.setBeatDivision (5);
    resize (8);
    for (int i = 0; i < 8; ++i)
        setInput (0, i, 0.25f, 0.25f);

    run (20.0, 500000.0 / 132300.0);   // half a million samples into the cycle
    EXPECT_EQ (data->capture.cycleLengthSamples, 1058400.0);
    EXPECT_EQ (written (1), std::vector<uint32_t> { CaptureState::lastIndex });
}

TEST_F (Capture, ChannelModesAndInputSwitches)
{
    struct Case { int channelMode; float expected; };
    for (auto c : { Case { 0, 0.2f }, Case { 1, 0.6f }, Case { 2, 0.4f }, Case { 7, 0.0f }, Case { -1, 0.0f } })
    {
        data = std::make_unique<ScopeState>();
        data->settings.channelMode = c.channelMode;
        resize (4);
        for (int input = 0; input < ScopeState::numInputs; ++input)
            setInput (input, 0, 0.2f, 0.6f);

        data->settings.inputEnabled[0] = false;
        data->settings.inputEnabled[1] = false;
        data->settings.inputEnabled[3] = false;

        // Stale samples must be overwritten by a switched-off input as the cycle passes.
        const auto index = captureIndex (0.0);
        data->capture.buffers[1][index] = 0.9f;
        run (120.0, 0.0);

        EXPECT_FLOAT_EQ (data->capture.buffers[3][index], c.expected) << c.channelMode;
        EXPECT_FLOAT_EQ (data->capture.buffers[0][index], c.expected) << c.channelMode;
        EXPECT_EQ (data->capture.buffers[1][index], 0.0f);
        EXPECT_EQ (data->capture.buffers[2][index], 0.0f);
        EXPECT_EQ (data->capture.buffers[4][index], 0.0f);
    }
}

TEST_F (Capture, TheSumIsThePlainSumAndMissingChannelsAreSilent)
{
    resize (2);
    for (int input = 0; input < ScopeState::numInputs; ++input)
        setInput (input, 0, 0.5f, 0.5f);

    CaptureBlock block;
    block.numSamples = 2;
    for (int c = 0; c < 4; ++c)   // the block carries inputs 1 and 2 only
        block.channels[c] = channels[(size_t) c].data();

    captureBlock (data->capture, data->settings, phase, block, { 120.0, 0.0 }, true);
    const auto index = captureIndex (0.0);
    EXPECT_EQ (data->capture.buffers[0][index], 1.0f);
    EXPECT_EQ (data->capture.buffers[3][index], 0.0f);
    EXPECT_EQ (data->capture.buffers[4][index], 0.0f);
}

TEST_F (Capture, TempoComesFromTheHostOnlyWhenItHasAPlayHead)
{
    resize (1);
    run (999.0, 0.0);
    EXPECT_EQ (data->capture.bpm, 300.0);
    run (0.0, 0.0);
    EXPECT_EQ (data->capture.bpm, 20.0);
    run (120.0, 0.0, false);
    EXPECT_EQ (data->capture.bpm, 20.0);
}

TEST_F (Capture, NonFinitePositionsWriteNothing)
{
    resize (16);
    for (int i = 0; i < 16; ++i)
        setInput (0, i, 1.0f, 1.0f);

    run (120.0, 2.5);
    const auto before = written (0);
    data->capture.buffers[0][before.front()] = 0.0f;   // a marker that a new write would restore

    for (double ppq : { notANumber, inf, -inf })
    {
        run (120.0, ppq);
        EXPECT_EQ (data->capture.beatPosition, 2.5);
        EXPECT_EQ (data->capture.buffers[0][before.front()], 0.0f) << ppq;
    }

    for (double bpm : { notANumber, inf, -inf, 1.0e300 })
        run (bpm, 1.0e300);   // must stay within the buffers (sanitizers watch)
}

TEST_F (Capture, StandingTransportRewritesTheSameStretch)
{
    resize (100);
    setInput (0, 99, 1.0f, 1.0f);
    run (120.0, 3.0);
    run (120.0, 3.0);
    EXPECT_EQ (written (1).size(), 1u);
}

TEST_F (Capture, PeakIsHeldThenExpiresThenDecays)
{
    resize (1);
    setInput (0, 0, 0.5f, 0.5f);
    run (120.0, 0.0);

    auto& peak = data->capture.peaks[1];
    EXPECT_EQ (peak.level, 0.5);
    EXPECT_EQ (peak.position, captureIndex (0.0));
    EXPECT_EQ (peak.samplesSincePeak, 0u);

    resize (44100);
    run (120.0, 0.0);
    EXPECT_FALSE (peak.holdExpired) << "44100 samples after the peak";

    resize (1);
    run (120.0, 0.0);
    EXPECT_TRUE (peak.holdExpired) << "the 44101st sample";
    EXPECT_EQ (peak.level, 0.5) << "held until the editor lets it decay";

    peak.decaying = true;
    resize (10000);
    run (120.0, 0.0);
    EXPECT_NEAR (peak.level, 0.5 * std::pow (0.9999, 10000), 1e-9);
    EXPECT_NEAR (peak.level, 0.184, 1e-3);

    // A louder sample takes over and stops the decay.
    resize (1);
    setInput (0, 0, -0.75f, -0.75f);
    run (120.0, 1.25);
    EXPECT_EQ (peak.level, 0.75);
    EXPECT_FALSE (peak.holdExpired);
    EXPECT_FALSE (peak.decaying);
    EXPECT_EQ (peak.position, captureIndex (0.25 * data->capture.samplesPerBeat));
}

TEST_F (Capture, SamplesThatAreNoNumberNeverHoldThePeak)
{
    // NaN and infinite samples are stored as they come, but the peak stays a finite level that
    // louder samples can still take over; so in the decaying path, sample by sample, too.
    const float nan = std::numeric_limits<float>::quiet_NaN(), infinity = std::numeric_limits<float>::infinity();

    for (const bool decaying : { false, true })
    {
        data = std::make_unique<ScopeState>();
        data->capture.peaks[1].decaying = decaying;
        resize (300);
        for (int i = 0; i < 300; ++i)
            setInput (0, i, i % 3 == 0 ? infinity : (i % 3 == 1 ? -infinity : nan), 0.0f);
        setInput (0, 200, 0.5f, 0.5f);
        run (120.0, 0.0);

        const auto& peak = data->capture.peaks[1];
        EXPECT_EQ (peak.level, 0.5) << "decaying " << decaying;
        EXPECT_EQ (peak.position, captureIndex (200.0));
        EXPECT_TRUE (std::isinf (data->capture.buffers[1][captureIndex (0.0)])) << "the sample itself is kept";

        resize (1);
        setInput (0, 0, 0.75f, 0.75f);
        run (120.0, 0.5);
        EXPECT_EQ (peak.level, 0.75) << "decaying " << decaying;
    }
}

namespace
{
    std::vector<int> chunksIn (const CaptureState::WrittenChunks& chunks)
    {
        std::vector<int> list;
        for (int chunk = 0; chunk < CaptureState::numWrittenChunks; ++chunk)
            if (chunks.contains (chunk))
                list.push_back (chunk);
        return list;
    }

    std::vector<int> chunkRange (int first, int last)
    {
        std::vector<int> list;
        for (int chunk = first; chunk <= last; ++chunk)
            list.push_back (chunk);
        return list;
    }
}

TEST_F (Capture, FrozenBlocksChangeNothingAndTheCaptureResumesWhereTheMusicIs)
{
    // A beat at 120 BPM and 48 kHz: 24000 slots.
    data->capture.setSampleRate (48000.0);
    auto& capture = data->capture;
    resize (512);
    setInput (0, 0, 0.5f, 0.5f);
    run (120.0, 0.0);
    capture.takeWritten();

    const auto snapshot = [this] {
        std::vector<double> values;
        for (int b = 0; b < CaptureState::numBuffers; ++b)
        {
            for (const auto& sample : data->capture.buffers[b])
                values.push_back (sample);

            const auto& p = data->capture.peaks[b];
            values.insert (values.end(), { p.level.load(), (double) p.position, (double) p.samplesSincePeak, (double) p.holdExpired, (double) p.decaying });
        }
        values.insert (values.end(), { data->capture.bpm.load(), data->capture.samplesPerBeat.load(), data->capture.beatPosition.load(),
                                       data->capture.cycleLengthSamples.load(), (double) data->capture.blockSize, phase });
        return values;
    };

    const auto before = snapshot();
    capture.frozen = true;

    // Louder input, another tempo, another position and block length: all pass by.
    for (int block = 1; block <= 8; ++block)
    {
        resize (300 + block);
        setInput (block % 4, 7, 0.9f, -0.9f);
        run (90.0 + block, 0.25 * block);
    }

    EXPECT_EQ (snapshot(), before);
    EXPECT_TRUE (capture.takeWritten().empty()) << "nothing written, nothing to redraw";

    // Let go: the next block lands at its own place in the cycle (beat 2.25: slot 6000).
    capture.frozen = false;
    resize (512);
    setInput (1, 0, 0.75f, 0.75f);
    run (120.0, 2.25);
    EXPECT_EQ (written (2), (std::vector<uint32_t> { 6000 }));
    EXPECT_EQ (capture.peaks[2].level, 0.75);
    EXPECT_EQ (capture.peaks[2].position, 6000u);
    EXPECT_EQ (capture.beatPosition, 2.25);
    EXPECT_EQ (chunksIn (capture.takeWritten()), (std::vector<int> { 23, 24, 25 }));
}

TEST_F (Capture, BlocksPublishTheChunksTheyWrote)
{
    // A beat at 120 BPM and 48 kHz: 24000 slots, chunks of 256.
    data->capture.setSampleRate (48000.0);
    auto& capture = data->capture;
    EXPECT_TRUE (capture.takeWritten().empty());

    resize (512);
    run (120.0, 0.0);                                           // slots 0 .. 511
    EXPECT_EQ (chunksIn (capture.takeWritten()), (std::vector<int> { 0, 1 }));
    EXPECT_TRUE (capture.takeWritten().empty()) << "taken chunks are cleared";

    run (120.0, 23800.0 / 24000.0);                             // 23800 .. 23999, then 0 .. 311
    EXPECT_EQ (chunksIn (capture.takeWritten()), (std::vector<int> { 0, 1, 92, 93 }));

    run (120.0, 0.5);                                           // 12000 .. 12511
    run (120.0, 0.0);
    EXPECT_EQ (chunksIn (capture.takeWritten()), (std::vector<int> { 0, 1, 46, 47, 48 })) << "blocks add up until taken";

    // A block longer than its cycle ("1/16": 6000 slots) marks the cycle and nothing more.
    data->settings.setBeatDivision (0);
    resize (8192);
    run (120.0, 0.1);
    EXPECT_EQ (chunksIn (capture.takeWritten()), chunkRange (0, 23));

    // A cycle beyond the buffers: everything from the last slot on lands in the last chunk.
    data->settings.setBeatDivision (5);
    capture.setSampleRate (44100.0);
    resize (200);
    run (20.0, 440900.0 / 132300.0);
    EXPECT_EQ (chunksIn (capture.takeWritten()), (std::vector<int> { CaptureState::numWrittenChunks - 1 }));
}

TEST (WrittenChunks, RangesOfSlots)
{
    using Chunks = CaptureState::WrittenChunks;
    const auto of = [] (uint32_t first, uint32_t last) { Chunks c; c.add (first, last); return chunksIn (c); };

    EXPECT_EQ (of (0, 0), (std::vector<int> { 0 }));
    EXPECT_EQ (of (255, 256), (std::vector<int> { 0, 1 }));
    EXPECT_EQ (of (63 * 256 + 5, 64 * 256), (std::vector<int> { 63, 64 }));        // across two words
    EXPECT_EQ (of (100 * 256, 250 * 256 - 1), chunkRange (100, 249));              // whole words between
    EXPECT_EQ (of (0, CaptureState::lastIndex), chunkRange (0, CaptureState::numWrittenChunks - 1));
    EXPECT_EQ (of (CaptureState::lastIndex, CaptureState::lastIndex), (std::vector<int> { CaptureState::numWrittenChunks - 1 }));
    EXPECT_EQ (of (CaptureState::lastIndex, UINT32_MAX), (std::vector<int> { CaptureState::numWrittenChunks - 1 }));

    Chunks all;
    all.add (0, UINT32_MAX);
    EXPECT_FALSE (all.contains (CaptureState::numWrittenChunks));
    EXPECT_FALSE (all.contains (-1));
    EXPECT_TRUE (Chunks().empty());
}

TEST (WrittenChunks, AConcurrentReaderLosesNothing)
{
    // The audio thread publishes while the reader takes: every chunk published is taken once
    // or more, by a take during the run or by the last one after it.
    auto state = std::make_unique<ScopeState>();
    auto& capture = state->capture;
    CaptureState::WrittenChunks published, taken;
    std::atomic<bool> done { false };

    std::thread reader ([&]
    {
        while (! done.load())
        {
            const auto chunks = capture.takeWritten();
            for (int w = 0; w < CaptureState::WrittenChunks::numWords; ++w)
                taken.words[w] |= chunks.words[w];
        }
    });

    std::mt19937 random (5);
    for (int block = 0; block < 20000; ++block)
    {
        CaptureState::WrittenChunks chunks;
        const auto first = (uint32_t) (random() % CaptureState::bufferLength);
        chunks.add (first, std::min (first + (uint32_t) (random() % 2048), CaptureState::lastIndex));
        capture.publishWritten (chunks);

        for (int w = 0; w < CaptureState::WrittenChunks::numWords; ++w)
            published.words[w] |= chunks.words[w];
    }

    done = true;
    reader.join();

    const auto last = capture.takeWritten();
    for (int w = 0; w < CaptureState::WrittenChunks::numWords; ++w)
        taken.words[w] |= last.words[w];

    EXPECT_EQ (chunksIn (taken), chunksIn (published));
}

TEST (CaptureIndex, RoundsHalvesAwayAndClampsToTheLastSlot)
{
    struct Case { double position; uint32_t index; };
    const Case cases[] = {
        { 0.0, 0 }, { 0.5, 1 }, { 1.49, 1 }, { -0.4, 0 }, { -0.5, CaptureState::lastIndex }, { -3.0, CaptureState::lastIndex },
        { 440998.6, CaptureState::lastIndex }, { 441000.0, CaptureState::lastIndex }, { 5.0e9, CaptureState::lastIndex },
        { 1.0e300, CaptureState::lastIndex }, { notANumber, CaptureState::lastIndex }, { -inf, CaptureState::lastIndex },
        { -0.0, 0 }, { 0.49999999999999994, 0 }, { 2.5, 3 }, { 4503599627370495.5, CaptureState::lastIndex },
        { 440998.49999999994, 440998 }, { 440998.5, CaptureState::lastIndex }, { -0.49999999999999994, 0 },
        { 4294967296.5, CaptureState::lastIndex }, { inf, CaptureState::lastIndex },
    };

    for (const auto& c : cases)
        EXPECT_EQ (captureIndex (c.position), c.index) << c.position;
}

namespace
{
    /** One instance's capture fed blocks with one linked input: the block either takes the
        linked run in its own pass (offered) or leaves it to captureLinkedRun after it, as a
        block that keeps the input does. */
    struct LinkedCapture
    {
        std::unique_ptr<ScopeState> data = std::make_unique<ScopeState>();
        double phase = 0.0;
        LinkedRunEnd end;

        /** The block's own eight channels and the linked run, at `ppq`; whether the block took the run. */
        bool capture (const std::vector<std::vector<float>>& channels, int input, LinkedRun run, int32_t linkLatency, double ppq, uint8_t kept,
                      bool offered)
        {
            CaptureBlock block;
            block.numSamples = (int) channels[0].size();
            for (int c = 0; c < CaptureBlock::numChannels; ++c)
                block.channels[c] = channels[(size_t) c].data();

            std::vector<float> sums ((size_t) run.numFrames);
            LinkedBlockRun linked { input, run, linkLatency, &end, sums.data() };
            captureBlock (data->capture, data->settings, phase, block, { 120.0, ppq }, true, { kept, 0 }, offered ? &linked : nullptr);

            if (! linked.taken)
                captureLinkedRun (data->capture, data->settings, input, run, linkLatency, end);

            return linked.taken;
        }
    };
}

TEST (CaptureLinkedBlock, ARunTakenInTheBlocksPassLeavesWhatCapturingItAfterTheBlockLeaves)
{
    // The same blocks through two instances: one offers the linked run to the block, the other
    // captures it after the block. Buffers, peaks, the chunks written and the run's last frame
    // come out the same, whether the block takes the run or, where its frames would not land
    // on the block's own slots, leaves it.
    constexpr int numBlocks = 5;
    const struct
    {
        const char* what;
        int input, numSamples, division, latency, channelMode;
        int takenBlocks = numBlocks;
        double firstPpq = 0.37;
        int32_t linkLatency = 0;
        double runPpqLate = 0.0, runSamplesPerBeat = 24000.0;
        uint8_t otherKept = 0;
        bool switchedOff = false, decaying = false;
    } cases[] = {
        { "a beat's cycle, blocks of 512", 1, 512, 2, 0, ScopeSettings::meanOfChannels },
        { "a latency offset, the left channel, short blocks", 0, 300, 5, -333, ScopeSettings::leftChannel },
        { "long blocks, the right channel, a decaying peak", 3, 1000, 4, 100, ScopeSettings::rightChannel, numBlocks, 0.37, 0, 0.0, 24000.0, 0, false, true },
        { "the linked input switched off", 2, 512, 2, 0, ScopeSettings::meanOfChannels, numBlocks, 0.37, 0, 0.0, 24000.0, 0, true },
        { "the first block wraps round the cycle's end", 1, 512, 0, 0, ScopeSettings::meanOfChannels, numBlocks - 1, 5800.0 / 24000.0 },
        { "a position before the song's start", 1, 512, 2, 0, ScopeSettings::meanOfChannels, numBlocks - 1, -1000.0 / 24000.0 },
        { "the link's own latency", 1, 512, 2, 0, ScopeSettings::meanOfChannels, 0, 0.37, 7 },
        { "a run of another block", 1, 512, 2, 0, ScopeSettings::meanOfChannels, 0, 0.37, 0, -512.0 / 24000.0 },
        { "another tempo", 1, 512, 2, 0, ScopeSettings::meanOfChannels, 0, 0.37, 0, 0.0, 22050.0 },
        { "another input kept too", 1, 512, 2, 0, ScopeSettings::meanOfChannels, 0, 0.37, 0, 0.0, 24000.0, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LinkedCapture offered, after;
        const uint8_t kept = (uint8_t) ((1u << c.input) | c.otherKept);

        for (auto* instance : { &offered, &after })
        {
            auto& data = *instance->data;
            data.capture.setSampleRate (48000.0);
            data.settings.setBeatDivision (c.division);
            data.settings.latencyOffsetSamples = c.latency;
            data.settings.channelMode = c.channelMode;
            data.settings.inputEnabled[c.input] = ! c.switchedOff;
            data.capture.peaks[0].decaying = c.decaying;
            data.capture.peaks[c.input + 1].decaying = c.decaying;
            data.capture.peaks[0].level = c.decaying ? 1.5 : 0.0;

            // What the linked buffer held before: louder than any sum, at a few places.
            for (uint32_t slot = 0; slot < 48000; slot += 997)
                data.capture.buffers[c.input + 1][slot] = (float) (slot % 5) - 2.0f;
        }

        std::vector<std::vector<float>> channels (CaptureBlock::numChannels, std::vector<float> ((size_t) c.numSamples));
        std::vector<float> left ((size_t) c.numSamples), right ((size_t) c.numSamples);
        int takenBlocks = 0;

        for (int b = 0; b < numBlocks; ++b)
        {
            for (int i = 0; i < c.numSamples; ++i)
            {
                for (int ch = 0; ch < CaptureBlock::numChannels; ++ch)
                    channels[(size_t) ch][(size_t) i] = 0.3f * std::sin (0.01f * (float) ((b * c.numSamples + i) * (ch + 1)));
                left[(size_t) i] = 0.9f * std::sin (0.003f * (float) (b * c.numSamples + i));
                right[(size_t) i] = i == 77 && b == 2 ? -1.25f : 0.5f * left[(size_t) i];
            }

            const double ppq = c.firstPpq + (double) (b * c.numSamples) / 24000.0;
            LinkedRun run { left.data(), right.data(), c.numSamples, 0, ppq + c.runPpqLate, c.runSamplesPerBeat };
            takenBlocks += offered.capture (channels, c.input, run, c.linkLatency, ppq, kept, true) ? 1 : 0;
            after.capture (channels, c.input, run, c.linkLatency, ppq, kept, false);
        }

        EXPECT_EQ (takenBlocks, c.takenBlocks);

        for (int buffer = 0; buffer < CaptureState::numBuffers; ++buffer)
        {
            int differing = 0;
            for (uint32_t slot = 0; slot < (uint32_t) CaptureState::bufferLength; ++slot)
                differing += offered.data->capture.buffers[buffer][slot] != after.data->capture.buffers[buffer][slot] ? 1 : 0;
            EXPECT_EQ (differing, 0) << "buffer " << buffer;

            const auto &p = offered.data->capture.peaks[buffer], &q = after.data->capture.peaks[buffer];
            EXPECT_EQ (p.level, q.level) << "buffer " << buffer;
            EXPECT_EQ (p.position, q.position) << "buffer " << buffer;
            EXPECT_EQ (p.samplesSincePeak, q.samplesSincePeak) << "buffer " << buffer;
            EXPECT_EQ (p.holdExpired, q.holdExpired) << "buffer " << buffer;
            EXPECT_EQ (p.decaying, q.decaying) << "buffer " << buffer;
        }

        EXPECT_EQ (chunksIn (offered.data->capture.takeWritten()), chunksIn (after.data->capture.takeWritten()));
        EXPECT_TRUE (offered.end.held);
        EXPECT_EQ (offered.end.left, after.end.left);
        EXPECT_EQ (offered.end.right, after.end.right);
        EXPECT_EQ (offered.end.position, after.end.position);
        EXPECT_EQ (offered.end.shift, after.end.shift);
        EXPECT_EQ (offered.end.step, after.end.step);
    }
}
