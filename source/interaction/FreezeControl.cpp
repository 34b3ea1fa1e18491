#include "FreezeControl.h"
#include "../editor/DarkLook.h"
#include "../processor/CaptureState.h"

namespace kalmiron
{

FreezeControl::FreezeControl (CaptureState& captureState, juce::Colour text, juce::Colour fill)
    : capture (captureState),
      textColour (text),
      fillColour (fill)
{
    setOpaque (true);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void FreezeControl::paint (juce::Graphics& g)
{
    shownFrozen = capture.frozen;

    g.fillAll (shownFrozen ? textColour : fillColour);
    g.setFont (arialFont ("Bold Italic"));
    g.setColour (shownFrozen ? fillColour : textColour);
    g.drawText (shownFrozen ? "frozen" : "freeze", getLocalBounds(), juce::Justification::centred, true);
}

void FreezeControl::mouseEnter (const juce::MouseEvent&)
{
    if (onHint)
        onHint (hintText);
}

void FreezeControl::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown())
        return;

    capture.frozen = ! capture.frozen;
    repaint();
}

void FreezeControl::showCurrentState()
{
    if (capture.frozen != shownFrozen)
        repaint();
}

} // namespace kalmiron
