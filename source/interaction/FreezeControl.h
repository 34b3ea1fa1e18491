#pragma once

#include "StatusSwitch.h"

namespace kalmiron
{

struct CaptureState;

/** The status bar's "freeze" control: a click holds the picture (the capture writes nothing
    while the music plays on, CaptureState::frozen), the next click lets it go on from where
    the music is. It reads "freeze" in the status bar's text colour, and "frozen" in the bar's
    fill on a ground of the text colour while the picture is held, whoever held it.
*/
class FreezeControl : public StatusSwitch
{
public:
    static constexpr int width = 50;
    static constexpr const char* hintText = " Freeze: hold the picture while the music plays on";

    FreezeControl (CaptureState& capture, juce::Colour textColour, juce::Colour fillColour);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    bool isOn() const override;

    CaptureState& capture;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FreezeControl)
};

} // namespace kalmiron
