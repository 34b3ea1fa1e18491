#pragma once

#include "PictureSnapshot.h"
#include "../measure/CaptureMeasurement.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

namespace kalmiron
{

/** The measurement's labels over the waveform area: one per layer shown, in the layer's outline
    colour, giving its offset, polarity and likeness against the reference, its levels and its
    dip under the reference's hits. They sit in a row along the top, at the place across the
    window where the traces stay lowest (clear of the peak's text at the top right), so that
    they hide no trace where the picture leaves room.

    A linked layer (which has a latency offset of its own) with a clear offset gets one more
    line, "click: line up"; a click on that label asks `onApply` to move the link's latency by
    the offset, so that the layer lines up with the reference.

    A component of its own over the scope view, drawn only while measuring is on: the view's
    picture is the same with or without it. It takes the mouse only over the labels that apply. */
class MeasureLabels : public juce::Component
{
public:
    static constexpr int lineHeight = 12, labelWidth = 300, gap = 8, margin = 4;

    /** How much of the scope's background lies under a label's text, for the text to read over a trace. */
    static constexpr float groundAlpha = 0.7f;

    struct Label
    {
        int input = 0;
        juce::Colour colour;
        juce::StringArray lines;
        juce::Rectangle<int> area;
        bool applies = false; // a linked layer with a clear offset
        double offsetSamples = 0.0;

        bool operator== (const Label& other) const
        {
            return input == other.input && colour == other.colour && lines == other.lines && area == other.area && applies == other.applies && offsetSamples == other.offsetSamples;
        }
        bool operator!= (const Label& other) const { return ! operator== (other); }
    };

    MeasureLabels();

    /** Labels for a report, for the layers `shown` draws, over a waveform area of this
        component's size; `reservedRight` pixels at the top right stay free. Repaints only when
        the labels come out otherwise than they stand, and only where they were and are. */
    void show (const MeasureReport& report, const PictureSnapshot& shown, int reservedRight,
               const std::array<bool, CaptureState::numInputs>& linked = {});

    /** A click on the label of linked input `input`: its offset in samples against the reference. */
    std::function<void (int input, double offsetSamples)> onApply;

    bool hitTest (int x, int y) override;
    void mouseDown (const juce::MouseEvent&) override;

    /** No labels. */
    void clear();

    void paint (juce::Graphics&) override;

    const std::vector<Label>& getLabels() const noexcept { return labels; }

private:
    /** The ground under a label's text, a little wider than its lines. */
    static juce::Rectangle<int> groundOf (const Label& label) { return label.area.expanded (2, 1); }

    /** What the labels' grounds cover: what a change of them repaints. */
    static juce::Rectangle<int> areaOf (const std::vector<Label>& some);

    std::vector<Label> labels;
    juce::Colour ground;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeasureLabels)
};

} // namespace kalmiron
