/*
 * Shows and toggles the capture's frozen flag, which it reads back for the switch's state each
 * time it paints.
 */
#include "FreezeControl.h"
#include "../processor/CaptureState.h"

namespace kalmiron
{

FreezeControl::FreezeControl (CaptureState& captureState, juce::Colour text, juce::Colour fill)
    : StatusSwitch (text, fill, hintText),
      capture (captureState)
{
    setOpaque (true);
}

bool FreezeControl::isOn() const
{
    return capture.frozen;
}

void FreezeControl::paint (juce::Graphics& g)
{
    paintSwitch (g, stateToPaint(), "freeze", "frozen");
}

void FreezeControl::mouseDown (const juce::MouseEvent& e)
{
    // Only a left press toggles; right and middle presses are ignored.
    if (! e.mods.isLeftButtonDown())
        return;

    capture.frozen = ! capture.frozen;
    repaint();
}

} // namespace kalmiron
