/*
 * Shared behaviour of status-bar switches: a hint on hover, painting by state, and a record of the
 * last painted state. showCurrentState compares that record with isOn to repaint only on a change.
 */
#include "StatusSwitch.h"
#include "../editor/DarkLook.h"

namespace kalmiron
{

StatusSwitch::StatusSwitch (juce::Colour text, juce::Colour fill, const char* hintText)
    : textColour (text),
      fillColour (fill),
      hint (hintText)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void StatusSwitch::mouseEnter (const juce::MouseEvent&)
{
    if (onHint)
        onHint (hint);
}

void StatusSwitch::showCurrentState()
{
    if (isOn() != shownOn)
        repaint();
}

bool StatusSwitch::stateToPaint()
{
    // Noting the state during paint keeps showCurrentState from repainting again until isOn
    // changes.
    shownOn = isOn();
    return shownOn;
}

void StatusSwitch::paintSwitch (juce::Graphics& g, bool on, const char* offName, const char* onName)
{
    g.fillAll (on ? textColour : fillColour);
    g.setFont (arialFont ("Bold Italic"));
    g.setColour (on ? fillColour : textColour);
    g.drawText (on ? onName : offName, getLocalBounds(), juce::Justification::centred, true);
}

} // namespace kalmiron
