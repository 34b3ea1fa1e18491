#pragma once

#include "BeatHeader.h"
#include "../processor/KalmironAudioProcessor.h"

namespace kalmiron
{

/** The editor's measurement of the current mouse drag, made from the events of the editor and
    of every component inside it: the last movement in pixels and as a fraction of the editor's
    size, and the dominant direction of the last 16 movements. The views' drag gestures read
    it; only the editor writes it. */
struct DragTracker
{
    static constexpr int ringSize = 16;

    int32_t x = 0, y = 0;
    int32_t lastX = 0, lastY = 0;
    int32_t dxPixels = 0, dyPixels = 0;
    float dxNorm = 0.0f, dyNorm = 0.0f;
    bool horizontal = false, vertical = false;
    int32_t ringIndex = 0;
    int32_t absDx[ringSize] {};
    int32_t absDy[ringSize] {};

    /** A press: the start of a new measurement. The ring slot and the direction carry over. */
    void press (juce::Point<float> position) noexcept;

    /** One drag event, normalised by the editor's size. A tie of the summed movements counts
        as horizontal. */
    void drag (juce::Point<float> position, int editorWidth, int editorHeight) noexcept;
};

} // namespace kalmiron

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
