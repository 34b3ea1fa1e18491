#pragma once

#include "Capture.h"
#include "HostTransportTap.h"
#include "ScopeState.h"
#include "VendorCalls.h"
#include "../measure/CaptureMeasurement.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The plug-in's audio processor: passes the main input through untouched and records all
    four stereo inputs into tempo-locked capture buffers in `state`.

    Never call suspendProcessing(): the format wrappers are built without the callback lock it
    synchronises with (cmake/KalmironJuceWrapperFixes.cmake).
*/
class KalmironAudioProcessor : public juce::AudioProcessor,
                               public juce::VSTCallbackHandler
{
public:
    KalmironAudioProcessor();
    ~KalmironAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    void updateTrackProperties (const TrackProperties& properties) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* sourceData, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The VST 2 host's vendor-specific calls: vendorCalls::freeze, readPicture, measuring and
        measureLayers; 0 for any other. */
    juce::pointer_sized_int handleVstManufacturerSpecific (juce::int32 index, juce::pointer_sized_int value, void* ptr, float opt) override;

    kalmiron::ScopeState state;

    /** Measuring's switch, reference and search limit: for the session only, not in the record. */
    kalmiron::MeasureSettings measureSettings;

    /** Where within the cycle the current block's first sample was written. Audio thread only. */
    double cyclePhaseSamples = 0.0;

    /** The tempo and position of the current block, as the transport follower gave them. Audio thread only. */
    kalmiron::BlockPosition positionInfo;

    /** Turns what the host says of its transport into a position for every block. Audio thread only. */
    kalmiron::TransportFollower transport;

    /** Where the format's entry point leaves the host's transport reports, when it reads them
        itself (LV2); null when the play head tells all (VST 2, VST3). */
    kalmiron::HostTransportTap* const transportTap;

private:
    static BusesProperties kalmironBuses();

    /** vendorCalls::measureLayers: the whole cycle measured against `reference`, as text. */
    juce::pointer_sized_int answerMeasurement (int reference, char* text, float room) const;

#if KALMIRON_CAPTURE_PROBE
    /** Test builds only: the buffer index of every click that input 1 brought, written to a
        file when the processor goes, with the source name, the links and where clicks start
        in each input's picture, so a test can watch the capture inside a real host. */
    struct CaptureProbe
    {
        static constexpr int capacity = 8192;
        uint32_t indices[capacity] {};
        int count = 0;
        int64_t samplesSinceClick = 1 << 30;

        void listen (const float* samples, int numSamples, double cyclePhase, double cycleLength) noexcept;
        void write (const KalmironAudioProcessor&) const;
    };

    CaptureProbe probe;

    /** Test builds only: links a session's tracks as a user would in the links dialog, from
        KALMIRON_PROBE_LINKS, read when the processor is made: entries "TRACK:LAYER=SOURCE"
        separated by ';', LAYER 1..4. An instance takes its entries once the host names its
        track TRACK. */
    juce::StringArray probeLinks;
#endif

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KalmironAudioProcessor)
};
