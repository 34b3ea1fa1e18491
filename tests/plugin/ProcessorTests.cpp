#include "HostSimulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using kalmiron::StateRecord;
using kalmiron::test::HostedProcessor;

namespace
{
    void fillNoise (juce::AudioBuffer<float>& buffer, unsigned seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> value (-1.0f, 1.0f);

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, value (random));
    }

    bool sameContents (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;

        for (int c = 0; c < a.getNumChannels(); ++c)
            if (a.getNumSamples() > 0
                && std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;

        return true;
    }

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
    EXPECT_EQ (p.getParameters().size(), 0);
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
}

TEST (Processor, LayoutRule)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool accepted; };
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
        auto layout = p.getBusesLayout();
        layout.inputBuses.getReference (0) = c.in;
        layout.outputBuses.getReference (0) = c.out;
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (Processor, PassesAudioThroughUntouchedAndCapturesAtTheHostPosition)
{
    HostedProcessor host (48000.0, 512);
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

    for (int input = 0; input < 4; ++input)
        EXPECT_FLOAT_EQ (data.capture.buffers[input + 1][6000 + 3],
                         (original.getSample (2 * input, 3) + original.getSample (2 * input + 1, 3)) * 0.5f);
}

TEST (Processor, PrepareTakesEveryRateAndBlockSize)
{
    HostedProcessor host (44100.0, 512);
    host.processor->prepareToPlay (96000.0, 4096);
    EXPECT_EQ (host.processor->state.capture.sampleRate, 96000.0);
    EXPECT_EQ (host.processor->state.capture.blockSize, 4096);

    host.processor->prepareToPlay (0.0, 256);
    EXPECT_EQ (host.processor->state.capture.sampleRate, 96000.0);
    host.processor->prepareToPlay (std::numeric_limits<double>::quiet_NaN(), 256);
    EXPECT_EQ (host.processor->state.capture.sampleRate, 96000.0);
}

TEST (Processor, BetweenHostReportsThePositionRunsOnWhilePlaying)
{
    HostedProcessor host (48000.0, 64);
    host.playHead.bpm = 90.0;
    host.playHead.ppq = 2.5;
    juce::AudioBuffer<float> buffer (8, 64);
    buffer.clear();
    host.process (buffer);

    // The host stops reporting: two blocks later the position has run on by their length.
    host.playHead.supplies = false;
    host.process (buffer);
    host.process (buffer);
    EXPECT_EQ (host.processor->state.capture.bpm, 90.0);
    EXPECT_DOUBLE_EQ (host.processor->state.capture.beatPosition, 2.5 + 128.0 * 90.0 / 60.0 / 48000.0);

    // Stopped at a place: held there.
    host.playHead.supplies = true;
    host.playHead.playing = false;
    host.playHead.ppq = 8.0;
    host.process (buffer);
    host.playHead.supplies = false;
    host.process (buffer);
    EXPECT_EQ (host.processor->state.capture.beatPosition, 8.0);

    // No play head at all: the tempo keeps its values too.
    host.processor->setPlayHead (nullptr);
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
    host.processor->state.settings.channelMode = 1;   // the right side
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
    ASSERT_EQ (saved.getSize(), 632u);

    auto targetOwner = std::make_unique<KalmironAudioProcessor>();
    auto& target = *targetOwner;
    const auto untouched = stateOf (target);
    std::vector<uint8_t> bytes (2000, 0x5A);

    for (int size : { 0, 1, 631, 633, 1264, 2000 })
    {
        target.setStateInformation (bytes.data(), size);
        EXPECT_EQ (stateOf (target), untouched) << size;
    }

    target.setStateInformation (nullptr, 632);
    EXPECT_EQ (stateOf (target), untouched);

    target.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (target.state.settings.beatDivisionIndex, 5);
    EXPECT_FALSE (target.state.settings.inputEnabled[2]);
    EXPECT_EQ (stateOf (target), saved);

    // A host block of another size is resized to the record.
    juce::MemoryBlock big (5000, true);
    source.getStateInformation (big);
    EXPECT_EQ (big, saved);
}

TEST (Processor, HostileBlocksLeaveItRunningAndAudioUntouched)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const double tempos[] = { 120.0, nan, inf, -inf, 0.0, 1.0e300, -1.0e300 };
    const double positions[] = { 0.0, nan, inf, -inf, 1.0e300, -1.0e300, -0.25, 1.0e18 };
    const double rates[] = { 44100.0, 8000.0, 384000.0, 0.0, -1.0, nan, 1.0e300 };
    const int lengths[] = { 0, 1, 4096, 65536 };

    HostedProcessor host;
    unsigned seed = 1;

    for (int channels = 1; channels <= 8; ++channels)
        for (int length : lengths)
        {
            host.processor->prepareToPlay (rates[seed % std::size (rates)], length);
            host.playHead.bpm = tempos[seed % std::size (tempos)];
            host.playHead.ppq = positions[(seed / 3) % std::size (positions)];
            host.processor->state.settings.latencyOffsetSamples = (int32_t) (seed * 2654435761u);
            host.processor->state.settings.setBeatDivision ((int) seed % 6);
            ++seed;

            juce::AudioBuffer<float> buffer (channels, length);
            fillNoise (buffer, seed);
            if (length > 0)
                buffer.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
            const auto original = buffer;

            host.process (buffer);
            EXPECT_TRUE (sameContents (buffer, original)) << channels << " channels, " << length << " samples";
        }

    EXPECT_GE (host.processor->state.capture.bpm, 20.0);
    EXPECT_LE (host.processor->state.capture.bpm, 300.0);
}

TEST (Processor, BypassFreezesTheCapture)
{
    HostedProcessor host;
    juce::AudioBuffer<float> buffer (8, 256);
    fillNoise (buffer, 3);
    juce::MidiBuffer midi;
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
    ASSERT_TRUE (capture.frozen);
    EXPECT_EQ (stateOf (*processor), saved) << "the record does not know";

    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_TRUE (capture.frozen) << "a restore leaves the picture held";

    auto another = std::make_unique<KalmironAudioProcessor>();
    another->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_FALSE (another->state.capture.frozen) << "a project opens with the picture live";

    // Other vendor calls are not ours and change nothing.
    EXPECT_EQ (processor->handleVstManufacturerSpecific (0x50726553, 0, nullptr, 0.0f), 0);
    EXPECT_TRUE (capture.frozen);
    EXPECT_EQ (processor->handleVstManufacturerSpecific (kalmiron::vendorCalls::freeze, 0, nullptr, 0.0f), 1);
    EXPECT_FALSE (capture.frozen);
}
