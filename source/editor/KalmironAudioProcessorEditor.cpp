#include "KalmironAudioProcessorEditor.h"

KalmironAudioProcessorEditor::KalmironAudioProcessorEditor (KalmironAudioProcessor& p)
    : AudioProcessorEditor (p)
{
    setOpaque (true);
    setSize (960, 240);
}

void KalmironAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFF303030));
}
