#pragma once

#include "PictureSnapshot.h"
#include "../measure/CaptureMeasurement.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace kalmiron
{

/** The measurement's labels over the waveform area: one per layer shown, in the layer's outline
    colour, giving its offset, polarity and likeness against the reference, its levels and its
    dip under the reference's hits. They sit in a row along the top, at the place across the
    window where the traces stay lowest (clear of the peak's text at the top right), so that
    they hide no trace where the picture leaves room.

    A component of its own over the scope view, drawn only while measuring is on: the view's
    picture is the same with or without it. It takes no mouse event. */
class MeasureLabels : public juce::Component
{
public:
    static constexpr int lineHeight = 12, labelWidth = 270, gap = 8, margin = 4;

    struct Label
    {
        int input = 0;
        juce::Colour colour;
        juce::StringArray lines;
        juce::Rectangle<int> area;
    };

    MeasureLabels();

    /** Labels for a report, for the layers `shown` draws, over a waveform area of this
        component's size; `reservedRight` pixels at the top right stay free. */
    void show (const MeasureReport& report, const PictureSnapshot& shown, int reservedRight);

    /** No labels. */
    void clear();

    void paint (juce::Graphics&) override;

    const std::vector<Label>& getLabels() const noexcept { return labels; }

private:
    std::vector<Label> labels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeasureLabels)
};

} // namespace kalmiron
