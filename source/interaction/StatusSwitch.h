#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kalmiron
{

/** A switch in the status bar: its name in the bar's text colour while off, and its other name
    in the bar's fill on a ground of the text colour while on, whoever switched it. It gives its
    hint when the pointer comes over it, and `showCurrentState` repaints it when what it shows
    was switched elsewhere since its last paint. A switch says what on is (`isOn`) and paints
    itself through `paintSwitch`. */
class StatusSwitch : public juce::Component
{
public:
    StatusSwitch (juce::Colour textColour, juce::Colour fillColour, const char* hintText);

    void mouseEnter (const juce::MouseEvent&) override;

    /** Repaints when the switch was switched elsewhere since the last paint (the editor's timer
        asks). */
    void showCurrentState();

    /** Where the hint goes when the pointer comes over the switch; the owner sets it. */
    std::function<void (const juce::String&)> onHint;

protected:
    virtual bool isOn() const = 0;

    /** Whether the switch is on, noted as what the paint about to be made shows. */
    bool stateToPaint();

    /** The whole switch, on or off, under its name for that state. */
    void paintSwitch (juce::Graphics&, bool on, const char* offName, const char* onName);

private:
    const juce::Colour textColour, fillColour;
    const char* const hint;
    bool shownOn = false;
};

} // namespace kalmiron
