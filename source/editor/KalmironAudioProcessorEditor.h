#pragma once

#include "BeatHeader.h"
#include "DragTracker.h"
#include "../processor/KalmironAudioProcessor.h"

/** The editor window: a frame around the scope view with a status bar under it (the last hint
    on the left, the title on the right). It keeps the window's size rules, moves the play
    cursor every 33 ms, measures every drag made inside the window and installs the plug-in's
    look and feel. Everything it shows comes from the processor's ScopeData. */
class KalmironAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     public juce::Timer
{
public:
    static constexpr int timerPeriodMs = 33;
    static constexpr int statusBarHeight = 15;
    static constexpr juce::uint32 statusFill = 0xFF272727;

    explicit KalmironAudioProcessorEditor (KalmironAudioProcessor&);
    ~KalmironAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override {}

    /** One play-position tick: moves the cursor and repaints the strip it swept, or the whole
        waveform area when the cycle wrapped (or the transport stands), releasing the shown
        peak's hold then. */
    void timerCallback() override;

    juce::Rectangle<int> viewArea;
    int32_t lastWidth = 0;
    int32_t lastHeight = 0;
    kalmiron::DragTracker dragTracker;
    kalmiron::ScopeData* scopeData;
    kalmiron::BEAT_HEADER scope;
    juce::Rectangle<int> statusArea;
    juce::String hintText;
    juce::Colour statusTextColour { juce::Colour::fromHSV (0.555f, 0.3f, 0.55f, 1.0f) };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KalmironAudioProcessorEditor)
};
