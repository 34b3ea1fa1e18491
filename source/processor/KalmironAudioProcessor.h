#pragma once

#include "Capture.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The plug-in's audio processor: passes the main input through untouched and records all
    four stereo inputs into tempo-locked capture buffers in `data`.
*/
class KalmironAudioProcessor : public juce::AudioProcessor
{
public:
    KalmironAudioProcessor();
    ~KalmironAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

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

    kalmiron::ScopeData data;

    /** Where within the cycle the current block's first sample was written. Audio thread only. */
    double cyclePhaseSamples = 0.0;

    /** The last tempo and position the host supplied; kept when it supplies none. Audio thread only. */
    kalmiron::BlockPosition positionInfo;

private:
    static BusesProperties kalmironBuses();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KalmironAudioProcessor)
};
