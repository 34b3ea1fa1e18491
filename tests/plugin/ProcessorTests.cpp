/*
 * Tests the plugin processor without an editor: its name and buses, audio passed through bit for
 * bit while a mono mix of each stereo input is captured at the cycle phase the host transport
 * gives, and how prepare calls, a silent or missing transport, a mono bus, state records, bypass
 * and the freeze vendor call affect the capture. Most tests drive a HostedProcessor, setting the
 * fields of its play head before each process call. Others build a processor on the heap and call
 * its entry points directly. Two tests walk tables of NaN, infinite and extreme values, then check
 * that the audio is unchanged and that every published capture value stays finite and in range.
 */
#include "HostSimulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

#if defined (__linux__)
 #include <pthread.h>
 #include <sched.h>
#endif

using kalmiron::StateRecord;
using kalmiron::test::HostedProcessor;

namespace
{
    // Seeding the Mersenne twister makes each run produce the same samples for a given seed, while
    // different seeds give different buffers.
    void fillNoise (juce::AudioBuffer<float>& buffer, unsigned seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> value (-1.0f, 1.0f);

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, value (random));
    }

    // Compares with memcmp rather than ==, so a NaN sample equals itself and any changed bit, even
    // the sign of a zero, counts as a difference.
    bool sameContents (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        // Buffers of different shapes never match; checking this first lets the loop read both
        // with a's sizes.
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;

        // A channel of zero samples has nothing to compare, so buffers that match in shape but are
        // empty count as equal.
        for (int c = 0; c < a.getNumChannels(); ++c)
            if (a.getNumSamples() > 0
                && std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;

        return true;
    }

    // Returns the block a host would store; tests compare these byte for byte to see whether a
    // restore changed anything.
    juce::MemoryBlock stateOf (KalmironAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }
}

TEST (Processor, IdentityAndBuses)
{
    auto owner = std::make_unique<KalmironAudioProcessor>();   // ~9 MB: never on the stack
    auto& p = *owner;
    EXPECT_EQ (p.getName(), "KALMIRON");
    EXPECT_EQ (p.getTotalNumInputChannels(), 8);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    // Four stereo input buses make the eight input channels checked above, against the single
    // stereo output.
    ASSERT_EQ (p.getBusCount (true), 4);
    ASSERT_EQ (p.getBusCount (false), 1);

    const char* const names[] = { "Input 1-2", "3-4", "5-6", "7-8" };
    for (int bus = 0; bus < 4; ++bus)
    {
        EXPECT_EQ (p.getBus (true, bus)->getName(), names[bus]);
        EXPECT_EQ (p.getBus (true, bus)->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE (p.getBus (true, bus)->isEnabled());
    }

    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_TRUE (p.getProgramName (0).isEmpty());
    // No host parameters are exposed, so settings can only travel in the state record tested
    // below.
    EXPECT_EQ (p.getParameters().size(), 0);
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
}

TEST (Processor, LayoutRule)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool accepted; };
    // Only matching mono or stereo on the main input and output is accepted; a mismatch in either
    // direction, or a multichannel set, is refused.
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
    };

    auto owner = std::make_unique<KalmironAudioProcessor>();
    auto& p = *owner;
    for (const auto& c : cases)
    {
        // Only bus 0 changes in each case; the other input buses keep their stereo defaults.
        auto layout = p.getBusesLayout();
        layout.inputBuses.getReference (0) = c.in;
        layout.outputBuses.getReference (0) = c.out;
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (Processor, PassesAudioThroughUntouchedAndCapturesAtTheHostPosition)
{
    HostedProcessor host (48000.0, 512);
    // At 120 BPM and 48 kHz a beat is 24000 samples. At 10.25 beats in, the 0.25 remainder puts
    // the phase at 0.25 x 24000 = 6000, where the block's first sample lands.
    host.playHead.bpm = 120.0;
    host.playHead.ppq = 10.25;

    juce::AudioBuffer<float> buffer (8, 512);
    fillNoise (buffer, 7);
    const auto original = buffer;
    host.process (buffer);

    EXPECT_TRUE (sameContents (buffer, original));

    auto& data = host.processor->state;
    EXPECT_EQ (data.capture.bpm, 120.0);
    EXPECT_EQ (data.capture.beatPosition, 10.25);
    EXPECT_EQ (data.capture.cycleLengthSamples, 24000.0);
    EXPECT_EQ (host.processor->cyclePhaseSamples, 6000.0);

    // Input i is the average of channels 2i and 2i + 1, stored in buffers[i + 1]; sample 3 of the
    // block lands at 6000 + 3.
    for (int input = 0; input < 4; ++input)
        EXPECT_FLOAT_EQ (data.capture.buffers[input + 1][6000 + 3],
                         (original.getSample (2 * input, 3) + original.getSample (2 * input + 1, 3)) * 0.5f);
}

TEST (Processor, PrepareTakesEveryRateAndBlockSize)
{
    HostedProcessor host (44100.0, 512);
    // A later prepare replaces both the rate and the block size taken at construction.
    host.processor->prepareToPlay (96000.0, 4096);
    EXPECT_EQ (host.processor->state.capture.sampleRate, 96000.0);
    EXPECT_EQ (host.processor->state.capture.blockSize, 4096);

    // A zero or NaN rate is not taken; the last usable rate, 96000, stays.
    host.processor->prepareToPlay (0.0, 256);
    EXPECT_EQ (host.processor->state.capture.sampleRate, 96000.0);
    host.processor->prepareToPlay (std::numeric_limits<double>::quiet_NaN(), 256);
    EXPECT_EQ (host.processor->state.capture.sampleRate, 96000.0);
}

#if defined (__linux__)
TEST (Processor, PreparedOnTheAudioThreadItLeavesThePagesToTheCapture)
{
    // JUCE's VST 2 wrapper prepares from the first block when the host never resumed: on the
    // host's audio thread, scheduled for real time.
    auto processor = std::make_unique<KalmironAudioProcessor>();
    bool realtime = false;

    std::thread audio ([&] {
        sched_param priority {};
        priority.sched_priority = sched_get_priority_min (SCHED_FIFO);
        // The lowest FIFO priority is enough to make the thread real-time. Without the privilege
        // the call fails and the test skips instead of failing.
        realtime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &priority) == 0;

        if (! realtime)
            return;

        // A prepare from this real-time thread is expected to leave the capture pages untouched,
        // while the block that follows still captures into them.
        processor->prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (8, 512);
        fillNoise (buffer, 5);
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
    });
    audio.join();

    if (! realtime)
        GTEST_SKIP() << "no real-time scheduling for this process";

    auto& buffers = processor->state.capture.buffers;
    EXPECT_FALSE (buffers.isPrefaulted()) << "the audio thread touched every page";
    EXPECT_NE (buffers[1][0], 0.0f) << "the block was captured";

    // Prepared again off the audio thread: every page is touched, and the capture stays.
    const float captured = buffers[1][0];
    // Off the real-time thread, prepare touches every page and keeps the sample already captured.
    processor->prepareToPlay (48000.0, 512);
    EXPECT_TRUE (buffers.isPrefaulted());
    EXPECT_EQ (buffers[1][0], captured);
}
#endif

TEST (Processor, BetweenHostReportsThePositionRunsOnWhilePlaying)
{
    HostedProcessor host (48000.0, 64);
    host.playHead.bpm = 90.0;
    host.playHead.ppq = 2.5;
    juce::AudioBuffer<float> buffer (8, 64);
    buffer.clear();
    // A first block while the transport reports sets 90 BPM and 2.5 beats.
    host.process (buffer);

    // The host stops reporting: two blocks later the position has run on by their length.
    host.playHead.supplies = false;
    // Two blocks of 64 samples arrive with no report. The position runs on by 128 samples: 128 x
    // 90 / 60 / 48000 = 0.004 beats.
    host.process (buffer);
    host.process (buffer);
    EXPECT_EQ (host.processor->state.capture.bpm, 90.0);
    EXPECT_DOUBLE_EQ (host.processor->state.capture.beatPosition, 2.5 + 128.0 * 90.0 / 60.0 / 48000.0);

    // Stopped at a place: held there.
    host.playHead.supplies = true;
    // A stopped report at 8.0 followed by silence holds the position at 8.0 rather than advancing
    // it.
    host.playHead.playing = false;
    host.playHead.ppq = 8.0;
    host.process (buffer);
    host.playHead.supplies = false;
    host.process (buffer);
    EXPECT_EQ (host.processor->state.capture.beatPosition, 8.0);

    // No play head at all: the tempo keeps its values too.
    host.processor->setPlayHead (nullptr);
    // With no play head the tempo from the last report stays at 90.
    host.process (buffer);
    EXPECT_EQ (host.processor->state.capture.bpm, 90.0);
}

TEST (Processor, MonoMainBusFeedsBothSidesOfInputOne)
{
    HostedProcessor host;
    auto layout = host.processor->getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (host.processor->setBusesLayout (layout));
    // Right side chosen. On a mono bus the single channel feeds both sides, so input 1 receives
    // the full 0.5 rather than half of it or silence.
    host.processor->state.settings.channelMode = 1;   // the right side
    // Position 0 puts the block's first sample at capture index 0.
    host.playHead.ppq = 0.0;

    juce::AudioBuffer<float> buffer (host.processor->getTotalNumInputChannels(), 4);
    buffer.clear();
    buffer.setSample (0, 0, 0.5f);
    host.process (buffer);
    EXPECT_EQ (host.processor->state.capture.buffers[1][0], 0.5f);
}

TEST (Processor, StateChunkIsTheRecordAndOtherSizesAreIgnored)
{
    auto sourceOwner = std::make_unique<KalmironAudioProcessor>();
    auto& source = *sourceOwner;
    source.state.settings.setBeatDivision (5);
    source.state.settings.inputEnabled[2] = false;
    source.state.settings.skin.applyPreset (kalmiron::SkinPalette::light);
    const auto saved = stateOf (source);
    // The record is exactly 632 bytes, whatever settings it holds.
    ASSERT_EQ (saved.getSize(), 632u);

    auto targetOwner = std::make_unique<KalmironAudioProcessor>();
    auto& target = *targetOwner;
    const auto untouched = stateOf (target);
    std::vector<uint8_t> bytes (2000, 0x5A);

    // Any other size, from empty to twice the record, leaves the state as it was, even with bytes
    // that are all 0x5A.
    for (int size : { 0, 1, 631, 633, 1264, 2000 })
    {
        target.setStateInformation (bytes.data(), size);
        EXPECT_EQ (stateOf (target), untouched) << size;
    }

    // A null pointer is ignored even when given with the right size.
    target.setStateInformation (nullptr, 632);
    EXPECT_EQ (stateOf (target), untouched);

    // The saved record restores the beat division and the disabled input, and it saves back to the
    // identical bytes.
    target.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (target.state.settings.beatDivisionIndex, 5);
    EXPECT_FALSE (target.state.settings.inputEnabled[2]);
    EXPECT_EQ (stateOf (target), saved);

    // A host block of another size is resized to the record.
    juce::MemoryBlock big (5000, true);
    // A 5000-byte zero-filled block is cut to the 632-byte record, so it equals the saved block.
    source.getStateInformation (big);
    EXPECT_EQ (big, saved);
}

TEST (Processor, HostileBlocksLeaveItRunningAndAudioUntouched)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Each table mixes a sane value with NaN, infinities, zero and magnitudes no host should send.
    const double tempos[] = { 120.0, nan, inf, -inf, 0.0, 1.0e300, -1.0e300 };
    const double positions[] = { 0.0, nan, inf, -inf, 1.0e300, -1.0e300, -0.25, 1.0e18 };
    const double rates[] = { 44100.0, 8000.0, 384000.0, 0.0, -1.0, nan, 1.0e300 };
    const int lengths[] = { 0, 1, 4096, 65536 };

    HostedProcessor host;
    unsigned seed = 1;

    for (int channels = 1; channels <= 8; ++channels)
        for (int length : lengths)
        {
            // seed indexes each table modulo its length, so successive blocks combine different
            // rates, tempos and division choices; positions change only every third block.
            host.processor->prepareToPlay (rates[seed % std::size (rates)], length);
            host.playHead.bpm = tempos[seed % std::size (tempos)];
            host.playHead.ppq = positions[(seed / 3) % std::size (positions)];
            // The product wraps in unsigned arithmetic and is cast to int32_t, which spreads
            // offsets over the whole int32 range, negatives included.
            host.processor->state.settings.latencyOffsetSamples = (int32_t) (seed * 2654435761u);
            host.processor->state.settings.setBeatDivision ((int) seed % 6);
            ++seed;

            juce::AudioBuffer<float> buffer (channels, length);
            fillNoise (buffer, seed);
            // A NaN first sample must come back as the same bits too; sameContents compares with
            // memcmp, so it matches.
            if (length > 0)
                buffer.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
            const auto original = buffer;

            host.process (buffer);
            EXPECT_TRUE (sameContents (buffer, original)) << channels << " channels, " << length << " samples";
        }

    // After every block, the published tempo is still clamped between 20 and 300 BPM.
    EXPECT_GE (host.processor->state.capture.bpm, 20.0);
    EXPECT_LE (host.processor->state.capture.bpm, 300.0);
}

namespace
{
    /** A host's transport with every field set, however absurd. */
    struct AnyPlayHead : juce::AudioPlayHead
    {
        // Returns every field, so the processor sees whatever absurd tempo, position, frame count
        // or time signature a test stores here.
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (bpm);
            info.setPpqPosition (ppq);
            info.setTimeInSamples (samples);
            info.setTimeSignature (TimeSignature { numerator, denominator });
            info.setIsPlaying (playing);
            return info;
        }

        double bpm = 120.0, ppq = 0.0;
        int64_t samples = 0;
        int numerator = 4, denominator = 4;
        bool playing = true;
    };

    /** Every value the capture publishes for the editor is a finite number in its range. */
    void expectPublishedValuesSane (const KalmironAudioProcessor& p, const std::string& where)
    {
        // Checks the rate, tempo and derived beat lengths the capture publishes, then the peaks
        // and the settings that a record can set.
        const auto& c = p.state.capture;
        EXPECT_TRUE (c.sampleRate >= kalmiron::CaptureState::minSampleRate && c.sampleRate <= kalmiron::CaptureState::maxSampleRate) << where;
        EXPECT_TRUE (c.bpm >= 20.0 && c.bpm <= 300.0) << where;

        for (double v : { c.secondsPerBeat.load(), c.msPerBeat.load(), c.samplesPerBeat.load(), c.cycleLengthSamples.load() })
            EXPECT_TRUE (std::isfinite (v) && v > 0.0) << where;

        EXPECT_TRUE (std::isfinite (c.beatPosition)) << where;
        EXPECT_TRUE (std::isfinite (p.cyclePhaseSamples)) << where;
        // Below 2^31 samples, so the cycle length fits a signed 32-bit count.
        EXPECT_LT (c.cycleLengthSamples, 2147483648.0) << where;

        for (const auto& peak : c.peaks)
        {
            EXPECT_TRUE (std::isfinite (peak.level) && peak.level >= 0.0) << where;
            // Each peak position must point inside the capture buffer.
            EXPECT_LE (peak.position, kalmiron::CaptureState::lastIndex) << where;
        }

        const auto& s = p.state.settings;
        // Settings are checked as well, since each round restores a record with one hostile field
        // before processing.
        EXPECT_TRUE (s.soloInput >= 0 && s.soloInput <= 3) << where;
        EXPECT_TRUE (s.displayMode >= 0 && s.displayMode <= 5) << where;
        EXPECT_TRUE (s.beatsPerCycle >= 0.25 && s.beatsPerCycle <= 8.0) << where;
        EXPECT_TRUE (std::isfinite (s.waveformScale) && s.waveformScale > 0.0f) << where;
    }
}

TEST (Processor, HostileHostValuesAndRecordsKeepTheCaptureSane)
{
    // Whatever the host hands over, through the processor's own entry points: sample rates and
    // block sizes to prepare with, transports, block lengths and channel counts, and records.
    // Nothing crashes or reads out of bounds (the sanitizer builds watch every conversion), the
    // audio passes through, and every value the editor reads stays finite and in range.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // maxBlocks includes 0, negatives and INT_MAX for prepare; frames and signatures include the
    // int64 and int extremes.
    const double rates[] = { 48000.0, 0.0, -48000.0, nan, inf, 1.0e-300, 999.0, 1.0e12, 1.0e300, 192000.0 };
    const int maxBlocks[] = { 512, 0, 1, -5, std::numeric_limits<int>::max(), 1 << 20 };
    const double tempos[] = { 120.0, nan, inf, -inf, 0.0, -120.0, 1.0e300, 1.0e-300, 5.0e-324, 999.0 };
    const double positions[] = { 10.25, nan, inf, -inf, 1.0e300, -1.0e300, -0.25, 1.0e18, 5.0e-324, -0.0 };
    const int64_t frames[] = { 0, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), -1 };
    const int signatures[][2] = { { 4, 4 }, { 0, 0 }, { -3, 4 }, { std::numeric_limits<int>::min(), std::numeric_limits<int>::min() } };
    const int lengths[] = { 0, 1, 64, 4096 };

    // Records with one hostile field each: offset, int32 bits.
    const float nanf = std::numeric_limits<float>::quiet_NaN(), inff = std::numeric_limits<float>::infinity();
    // memcpy moves a float's exact bits into an int32, so NaN, -inf and -0.0 reach the record
    // unchanged.
    const auto bitsOf = [] (float f) { int32_t i; std::memcpy (&i, &f, sizeof i); return i; };
    // Each pair is a byte offset into the record and the raw int32 to write there.
    const std::pair<int, int32_t> recordFields[] = {
        { StateRecord::latencyOffsetSamples, INT32_MIN }, { StateRecord::latencyOffsetSamples, INT32_MAX },
        { StateRecord::channelMode, 42 }, { StateRecord::channelMode, -1 },
        { StateRecord::beatDivisionIndex, INT32_MIN }, { StateRecord::beatDivisionIndex, INT32_MAX },
        { StateRecord::displayMode, -1 }, { StateRecord::soloInput, 1000000000 }, { StateRecord::soloInput, INT32_MIN },
        { StateRecord::waveformScale, bitsOf (nanf) }, { StateRecord::waveformScale, bitsOf (-inff) },
        { StateRecord::waveformScale, bitsOf (-0.0f) }, { StateRecord::waveformScale, bitsOf (3.0e38f) },
        { StateRecord::editorWidth, INT32_MIN }, { StateRecord::editorHeight, INT32_MAX },
        { StateRecord::firstInputOff + 8, -1 }, { StateRecord::skin, INT32_MIN }, { StateRecord::skin + 4, -1 },
        { StateRecord::skin + 8, bitsOf (nanf) }, { StateRecord::skin + 8, bitsOf (1.0e30f) },
    };

    HostedProcessor host;
    AnyPlayHead playHead;
    host.processor->setPlayHead (&playHead);
    auto& p = *host.processor;

    for (unsigned round = 0; round < 400; ++round)
    {
        // Indexes a table by round x salt + round / 7. Each table steps at its own stride, so the
        // combinations vary from round to round.
        const auto pick = [round] (const auto& table, unsigned salt) { return table[(round * salt + round / 7) % std::size (table)]; };
        const auto rate = pick (rates, 3), bpm = pick (tempos, 7), ppq = pick (positions, 11);
        const auto maxBlock = pick (maxBlocks, 5);
        const auto length = pick (lengths, 13);
        const auto channels = 1 + (int) (round % 8);
        const auto* signature = pick (signatures, 17);
        const auto field = pick (recordFields, 19);

        // A default record with one field overwritten is restored before prepare, so the settings
        // also take hostile values.
        StateRecord record;
        record.setInt (field.first, field.second);
        p.setStateInformation (record.bytes, StateRecord::size);

        p.prepareToPlay (rate, maxBlock);
        playHead.bpm = bpm;
        playHead.ppq = ppq;
        playHead.samples = pick (frames, 23);
        playHead.numerator = signature[0];
        playHead.denominator = signature[1];
        // Every third round reports the transport as stopped.
        playHead.playing = round % 3 != 0;

        juce::AudioBuffer<float> buffer (channels, length);
        fillNoise (buffer, round);
        // Every fourth round adds +inf and a negated NaN, which must also pass through bit for
        // bit.
        if (length > 2 && round % 4 == 0)
        {
            buffer.setSample (0, 1, std::numeric_limits<float>::infinity());
            buffer.setSample (0, 2, -std::numeric_limits<float>::quiet_NaN());
        }
        const auto original = buffer;
        host.process (buffer);

        const auto where = (testing::Message() << "round " << round << ": rate " << rate << ", max block " << maxBlock << ", bpm " << bpm
                                               << ", ppq " << ppq << ", " << channels << " x " << length << ", record field at " << field.first).GetString();
        EXPECT_TRUE (sameContents (buffer, original)) << where;
        expectPublishedValuesSane (p, where);
    }

    // A sane host afterwards is followed exactly: 120 BPM at 48 kHz, "beat", 10.25 beats in.
    StateRecord defaults;
    // Default settings, 120 BPM and 10.25 beats give a 24000-sample cycle and phase 6000. Channels
    // 2 and 3 at 0.5 each average to 0.5 in input 1's buffer at that index.
    p.setStateInformation (defaults.bytes, StateRecord::size);
    p.prepareToPlay (48000.0, 512);
    playHead.bpm = 120.0;
    playHead.ppq = 10.25;
    playHead.playing = true;
    juce::AudioBuffer<float> buffer (8, 512);
    buffer.clear();
    buffer.setSample (2, 0, 0.5f);
    buffer.setSample (3, 0, 0.5f);
    host.process (buffer);
    EXPECT_EQ (p.state.capture.cycleLengthSamples, 24000.0);
    EXPECT_EQ (p.state.capture.buffers[2][6000], 0.5f);
}

TEST (Processor, BypassFreezesTheCapture)
{
    HostedProcessor host;
    juce::AudioBuffer<float> buffer (8, 256);
    fillNoise (buffer, 3);
    juce::MidiBuffer midi;
    // A bypassed block captures nothing: the first peak level and the first captured sample stay
    // at their initial zero.
    host.processor->processBlockBypassed (buffer, midi);
    EXPECT_EQ (host.processor->state.capture.peaks[0].level, 0.0);
    EXPECT_EQ (host.processor->state.capture.buffers[1][0], 0.0f);
}

TEST (Processor, FreezeIsNotSavedAndARestoreLeavesIt)
{
    auto processor = std::make_unique<KalmironAudioProcessor>();
    auto& capture = processor->state.capture;
    processor->state.settings.setBeatDivision (4);
    const auto saved = stateOf (*processor);

    // Held through the host's vendor call, as the editor's control holds it.
    EXPECT_EQ (processor->handleVstManufacturerSpecific (kalmiron::vendorCalls::freeze, 1, nullptr, 0.0f), 1);
    // The freeze call with value 1 answers 1 and holds the capture.
    ASSERT_TRUE (capture.frozen);
    EXPECT_EQ (stateOf (*processor), saved) << "the record does not know";

    // Restoring into the same processor leaves the freeze flag alone, because the record carries
    // no freeze.
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_TRUE (capture.frozen) << "a restore leaves the picture held";

    // A fresh processor restored from the same record starts unfrozen.
    auto another = std::make_unique<KalmironAudioProcessor>();
    another->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_FALSE (another->state.capture.frozen) << "a project opens with the picture live";

    // Other vendor calls are not ours and change nothing.
    EXPECT_EQ (processor->handleVstManufacturerSpecific (0x50726553, 0, nullptr, 0.0f), 0);
    // The unrelated vendor call answered 0 and did not release the freeze.
    EXPECT_TRUE (capture.frozen);
    // Value 0 on the freeze call answers 1 and releases the capture.
    EXPECT_EQ (processor->handleVstManufacturerSpecific (kalmiron::vendorCalls::freeze, 0, nullptr, 0.0f), 1);
    EXPECT_FALSE (capture.frozen);
}
