/*
 * Links the status bar's measure switch to the shared MeasureSettings. A left click toggles
 * measuring, and a right click opens an asynchronous menu built from the current settings. Every
 * path goes through choose, which maps an item id back to a setting and repaints. Painting reads
 * the state through stateToPaint, so a later showCurrentState can spot a switch made elsewhere.
 */
#include "MeasureControl.h"

namespace kalmiron
{

MeasureControl::MeasureControl (MeasureSettings& measureSettings, juce::Colour text, juce::Colour fill)
    : StatusSwitch (text, fill, hintText),
      settings (measureSettings)
{
}

bool MeasureControl::isOn() const
{
    return settings.on;
}

void MeasureControl::paint (juce::Graphics& g)
{
    const bool on = stateToPaint();

    // Off and without the pointer it leaves the bar as it was: the picture of a scope that
    // does not measure is the one it always had.
    if (on || isMouseOver())
        paintSwitch (g, on, "measure", "measuring");
}

void MeasureControl::mouseEnter (const juce::MouseEvent& e)
{
    StatusSwitch::mouseEnter (e);
    repaint();
}

void MeasureControl::mouseExit (const juce::MouseEvent&)
{
    repaint();
}

void MeasureControl::mouseDown (const juce::MouseEvent& e)
{
    // The popup-menu click is checked first and returns, so a right click never also toggles the
    // switch below.
    if (e.mods.isPopupMenu())
    {
        // The SafePointer becomes null if the control is deleted before the menu answers, so a
        // late answer is dropped.
        juce::Component::SafePointer<MeasureControl> self (this);
        menu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this), [self] (int id) {
            if (self != nullptr)
                self->choose (id);
        });
        return;
    }

    if (e.mods.isLeftButtonDown())
        choose (switchId);
}

// Each submenu ticks the item equal to the current reference or limit.
juce::PopupMenu MeasureControl::menu() const
{
    juce::PopupMenu menu, references, limits;

    for (int input = 0; input < CaptureState::numInputs; ++input)
        references.addItem (referenceIdsStart + input, "input " + juce::String (input), true, settings.reference() == input);

    for (int i = 0; i < (int) std::size (MeasureSettings::searchLimitsMs); ++i)
    {
        const auto limit = MeasureSettings::searchLimitsMs[i];
        limits.addItem (limitIdsStart + i, juce::String (limit) + " ms", true, settings.limitMs() == limit);
    }

    menu.addItem (switchId, "Measure layers", true, settings.on);
    menu.addSubMenu ("Reference", references);
    menu.addSubMenu ("Search offsets up to", limits);
    return menu;
}

// An id outside every range, such as 0 from a dismissed menu, changes nothing but still repaints.
// Example: limitIdsStart + 1 picks searchLimitsMs[1].
void MeasureControl::choose (int id)
{
    if (id == switchId)
        settings.on = ! settings.on;
    else if (id >= referenceIdsStart && id < referenceIdsStart + CaptureState::numInputs)
        settings.referenceInput = id - referenceIdsStart;
    else if (id >= limitIdsStart && id < limitIdsStart + (int) std::size (MeasureSettings::searchLimitsMs))
        settings.searchLimitMs = MeasureSettings::searchLimitsMs[id - limitIdsStart];

    repaint();
}

} // namespace kalmiron
