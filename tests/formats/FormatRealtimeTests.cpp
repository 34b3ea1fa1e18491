// Every format's audio entry point holds the real-time rule as a host meets it: the built
// KALMIRON.vst3, KALMIRON.so and KALMIRON.lv2 are loaded into this process and blocks are run on
// a thread of their own, as a host's audio thread runs them. Around each block's call into the
// plug-in (IAudioProcessor::process, processReplacing, the LV2 run), and only around it,
// RealtimeGuard counts what the thread asks of the allocator and the lock functions.
//
// VST3 is loaded, set up and activated by JUCE's plug-in hosting, then processed straight
// through its IAudioProcessor; VST 2 goes through our headless host's loader, LV2 through lilv.

#include "AtomBuilder.h"
#include "RealtimeGuard.h"
#include "vst2host/Vst2Host.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kalmiron::test;

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512, numBlocks = 32;

    /** A playing transport whose tempo changes now and then, at a block's start. */
    struct Transport
    {
        explicit Transport (int block)
            : bpm (block % 8 < 4 ? 120.0 : 97.0),
              samples ((juce::int64) block * blockSize),
              ppq ((double) samples / sampleRate * 2.0)
        {
        }

        double bpm;
        juce::int64 samples;
        double ppq;
    };

    struct BlockCounts
    {
        int allocations = -1, locks = -1;
    };

    /** Runs the blocks on a thread of their own. `runBlock (block, counted)` sets up one block
        as a host would and hands the plug-in's entry point to `counted`, which calls it once:
        only that call is counted. */
    template <typename RunBlock>
    std::vector<BlockCounts> countPerBlock (RunBlock&& runBlock)
    {
        std::vector<BlockCounts> counts (numBlocks);

        std::thread audioThread ([&]
        {
            for (int block = 0; block < numBlocks; ++block)
            {
                runBlock (block, [&counts, block] (auto&& entryPoint)
                {
                    const RealtimeGuard guard;
                    entryPoint();
                    counts[(size_t) block] = { guard.allocations(), guard.locks() };
                });
            }
        });

        audioThread.join();
        return counts;
    }

    /** No allocation and no lock in any block. JUCE 7.0.5's wrappers took the processor's
        callback lock around processBlock in every block; the build compiles them from copies
        without it (cmake/KalmironJuceWrapperFixes.cmake). */
    void expectNoAllocationNorLock (const std::vector<BlockCounts>& counts, const std::string& what)
    {
        for (size_t block = 0; block < counts.size(); ++block)
        {
            EXPECT_EQ (counts[block].allocations, 0) << what << ", block " << block;
            EXPECT_EQ (counts[block].locks, 0) << what << ", block " << block;
        }
    }

    /** Eight input channels, the four stereo inputs, each with its own signal; two outputs. */
    struct Channels
    {
        juce::AudioBuffer<float> inputs { 8, blockSize }, outputs { 2, blockSize };
        float* inputPointers[8] {};
        float* outputPointers[2] {};

        Channels()
        {
            for (int c = 0; c < 8; ++c)
                inputPointers[c] = inputs.getWritePointer (c);

            for (int c = 0; c < 2; ++c)
                outputPointers[c] = outputs.getWritePointer (c);
        }

        void fill (int block)
        {
            for (int c = 0; c < 8; ++c)
                for (int i = 0; i < blockSize; ++i)
                    inputs.setSample (c, i, 0.5f * std::sin (0.01f * (float) (i + block * blockSize) * (float) (c + 1)));

            outputs.clear();
        }

        bool passedMainInputThrough() const
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    if (outputs.getSample (c, i) != inputs.getSample (c, i))
                        return false;

            return true;
        }
    };

    std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::File& bundle)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle.getFullPathName());

        if (found.isEmpty())
        {
            ADD_FAILURE() << "no VST3 plug-in in " << bundle.getFullPathName();
            return {};
        }

        juce::String error;
        auto instance = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    /** The plug-in's own audio processor behind JUCE's hosting. */
    struct Vst3Processor : juce::ExtensionsVisitor
    {
        explicit Vst3Processor (juce::AudioPluginInstance& instance) { instance.getExtensions (*this); }

        ~Vst3Processor() override
        {
            if (processor != nullptr)
                processor->release();
        }

        void visitVST3Client (const VST3Client& client) override
        {
            if (auto* component = client.getIComponentPtr())
                component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor));
        }

        Steinberg::Vst::IAudioProcessor* processor = nullptr;
    };
}

TEST (FormatRealtime, TheGuardSeesAnAllocationAndALockOnItsThreadOnly)
{
    // The counts below prove nothing unless the guard catches what it is there to catch.
    std::mutex mutex;
    const auto counts = countPerBlock ([&mutex] (int, auto&& counted)
    {
        counted ([&mutex]
        {
            std::vector<int> grown;
            grown.push_back (1);
            const std::lock_guard<std::mutex> lock (mutex);
        });
    });

    for (const auto& c : counts)
    {
        EXPECT_GE (c.allocations, 1);
        EXPECT_GE (c.locks, 1);
    }

    const RealtimeGuard guard;
    EXPECT_EQ (guard.allocations(), 0) << "another thread's counts leaked";
}

// VST3: the main input and three side-chain inputs, each a bus the host may switch off. The
// wrapper maps every bus a block carries, so each layout takes its own path through it. The
// host passes buffers for every bus, as hosts do; the plug-in reads the active ones.
TEST (FormatRealtime, Vst3ProcessWithAnyInputBusesActive)
{
    using namespace Steinberg;

    const struct { const char* name; bool sideChains[3]; } layouts[] = {
        { "all four inputs", { true, true, true } },
        { "main input only", { false, false, false } },
        { "inputs 0 and 2", { false, true, false } },
        { "inputs 0, 1 and 3", { true, false, true } },
    };

    const auto binary = juce::File (KALMIRON_VST3_BINARY);
    const auto bundle = binary.getParentDirectory().getParentDirectory().getParentDirectory();
    ASSERT_TRUE (bundle.hasFileExtension (".vst3")) << bundle.getFullPathName();

    for (const auto& layout : layouts)
    {
        const auto plugin = loadVst3 (bundle);
        ASSERT_NE (plugin, nullptr);
        ASSERT_EQ (plugin->getBusCount (true), 4);

        for (int bus = 1; bus < 4; ++bus)
            ASSERT_TRUE (plugin->getBus (true, bus)->enable (layout.sideChains[bus - 1])) << layout.name << ", bus " << bus;

        plugin->prepareToPlay (sampleRate, blockSize);     // set-up, activation, processing on
        const Vst3Processor vst3 (*plugin);
        ASSERT_NE (vst3.processor, nullptr);

        Channels channels;
        Vst::AudioBusBuffers inputBuses[4] {}, outputBus {};

        for (int bus = 0; bus < 4; ++bus)
        {
            inputBuses[bus].numChannels = 2;
            inputBuses[bus].channelBuffers32 = channels.inputPointers + 2 * bus;
        }

        outputBus.numChannels = 2;
        outputBus.channelBuffers32 = channels.outputPointers;

        Vst::ProcessContext context {};
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = blockSize;
        data.numInputs = 4;
        data.numOutputs = 1;
        data.inputs = inputBuses;
        data.outputs = &outputBus;
        data.processContext = &context;

        bool passedThrough = true;

        const auto counts = countPerBlock ([&] (int block, auto&& counted)
        {
            channels.fill (block);
            const Transport transport (block);
            context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid
                            | Vst::ProcessContext::kProjectTimeMusicValid | Vst::ProcessContext::kTimeSigValid;
            context.sampleRate = sampleRate;
            context.tempo = transport.bpm;
            context.projectTimeSamples = transport.samples;
            context.projectTimeMusic = transport.ppq;
            context.timeSigNumerator = 4;
            context.timeSigDenominator = 4;

            counted ([&] { vst3.processor->process (data); });
            passedThrough = passedThrough && channels.passedMainInputThrough();
        });

        plugin->releaseResources();
        EXPECT_TRUE (passedThrough) << layout.name << ": the blocks did not reach the plug-in";
        expectNoAllocationNorLock (counts, std::string ("VST3, ") + layout.name);
    }
}

// VST 2 has no buses to switch: every block carries all eight input channels.
TEST (FormatRealtime, Vst2ProcessReplacing)
{
    kalmiron::host::Vst2Host host (KALMIRON_VST2_PLUGIN);
    ASSERT_TRUE (host.ok()) << host.error();
    ASSERT_EQ (host.plugin().numInputs, 8);
    host.start (sampleRate, blockSize);

    Channels channels;
    bool passedThrough = true;

    const auto counts = countPerBlock ([&] (int block, auto&& counted)
    {
        channels.fill (block);
        const Transport transport (block);
        host.setTransport (transport.bpm, transport.ppq, (double) transport.samples, true);

        counted ([&] { host.processReplacing (channels.inputPointers, channels.outputPointers, blockSize); });
        passedThrough = passedThrough && channels.passedMainInputThrough();
    });

    host.stop();
    EXPECT_TRUE (passedThrough) << "the blocks did not reach the plug-in";
    expectNoAllocationNorLock (counts, "VST 2");
}

// LV2 connects every port: all four inputs, and the transport as time:Position atoms on every
// other block.
TEST (FormatRealtime, Lv2Run)
{
    Lv2Host host (KALMIRON_LV2_BUNDLE, KALMIRON_LV2_URI);
    ASSERT_TRUE (host.isReady());
    ASSERT_EQ (host.audioInputs.size(), 8u);

    Atoms atoms (host.urids);
    std::vector<HostBuffer> sequences;

    for (int block = 0; block < numBlocks; ++block)
    {
        const double beats = block * (double) blockSize / 24000.0;
        const auto position = atoms.position ({ { LV2_TIME__speed, atoms.floatAtom (1.0f) },
                                                { LV2_TIME__frame, atoms.longAtom (block * blockSize) },
                                                { LV2_TIME__bar, atoms.longAtom ((int64_t) (beats / 4)) },
                                                { LV2_TIME__barBeat, atoms.floatAtom ((float) std::fmod (beats, 4.0)) },
                                                { LV2_TIME__beat, atoms.doubleAtom (beats) },
                                                { LV2_TIME__beatUnit, atoms.intAtom (4) },
                                                { LV2_TIME__beatsPerBar, atoms.floatAtom (4.0f) },
                                                { LV2_TIME__beatsPerMinute, atoms.floatAtom (block % 8 < 4 ? 120.0f : 97.0f) } });
        sequences.push_back (Atoms::buffer (block % 2 == 0 ? atoms.sequence ({ { 0, position } }) : atoms.sequence ({})));
    }

    bool passedThrough = true;

    const auto counts = countPerBlock ([&] (int block, auto&& counted)
    {
        host.run (Lv2Host::maxBlock, sequences[(size_t) block].get(), counted);
        passedThrough = passedThrough && host.passedMainInputThrough();
    });

    EXPECT_TRUE (passedThrough) << "the blocks did not reach the plug-in";
    expectNoAllocationNorLock (counts, "LV2");
}

// A host that runs more samples than the largest block it announced: no allocation either, and
// every sample of the long block still passes through.
TEST (FormatRealtime, Lv2RunLongerThanAnnounced)
{
    Lv2Host host (KALMIRON_LV2_BUNDLE, KALMIRON_LV2_URI);
    ASSERT_TRUE (host.isReady());

    Atoms atoms (host.urids);
    const auto nothing = Atoms::buffer (atoms.sequence ({}));
    bool passedThrough = true;

    const auto counts = countPerBlock ([&] (int block, auto&& counted)
    {
        host.run (block % 2 == 0 ? Lv2Host::bufferFrames : Lv2Host::maxBlock + 1, nothing.get(), counted);
        passedThrough = passedThrough && host.passedMainInputThrough();
    });

    EXPECT_TRUE (passedThrough) << "a long block did not pass through whole";
    expectNoAllocationNorLock (counts, "LV2, blocks longer than announced");
}
