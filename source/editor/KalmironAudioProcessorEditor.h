#pragma once

#include "../processor/KalmironAudioProcessor.h"

/** The plug-in's editor window: for now an empty 960 x 240 frame the host can open. */
class KalmironAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit KalmironAudioProcessorEditor (KalmironAudioProcessor&);

    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KalmironAudioProcessorEditor)
};
