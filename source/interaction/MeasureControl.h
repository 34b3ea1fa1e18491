#pragma once

#include "StatusSwitch.h"
#include "../measure/CaptureMeasurement.h"

namespace kalmiron
{

/** The status bar's "measure" control, left of "links": a click switches measuring on or off
    (the labels with each layer's offset, polarity and levels against the reference, in layers
    mode); a right click opens its menu: on or off, the reference input and the longest offset
    searched. While on it reads "measuring" in the bar's fill on a ground of the text colour;
    while off it shows "measure" in the text colour only under the pointer, and otherwise leaves
    the bar untouched.

    The menu is asynchronous and tied to this component: an answer that arrives after it went
    is dropped. */
class MeasureControl : public StatusSwitch
{
public:
    static constexpr int width = 64;
    static constexpr const char* hintText = " Measure: offset, polarity and levels of each layer against a reference. R clic for the reference and the search limit";

    MeasureControl (MeasureSettings& settings, juce::Colour textColour, juce::Colour fillColour);

    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;

    /** The menu a right click opens, as it stands now. */
    juce::PopupMenu menu() const;

    /** Carries out a menu item's id (0: none). */
    void choose (int id);

    enum ItemIds
    {
        switchId = 1,
        referenceIdsStart = 10, // + input
        limitIdsStart = 20 // + index in MeasureSettings::searchLimitsMs
    };

private:
    bool isOn() const override;

    MeasureSettings& settings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeasureControl)
};

} // namespace kalmiron
