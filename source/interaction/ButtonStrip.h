#pragma once

#include "ValueDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kalmiron
{

class ScopeState;
class ViewServices;

/** The strip of 17 text buttons along the bottom of the scope's waveform area: their texts
    and colours, the hover outline and hints, the commands of a press, the menus of the cycle
    length and the paint mode, the scale and latency drags and their value dialogs.

    It is drawn by the scope view as part of its own picture and gets the view's mouse events
    while the pointer is over it. Menus and dialogs are shown without a modal loop; an answer
    that comes after the view has gone is dropped, and the strip's end closes them at once.
*/
class ButtonStrip
{
public:
    static constexpr int numButtons = 17;
    static constexpr int height = 20;

    enum Button
    {
        scaleButton = 0,
        clearButton,
        cursorButton,
        valuesButton,
        summingButton,
        layersButton,
        firstInputButton,
        lastInputButton = firstInputButton + 3,
        beatButton,
        leftButton,
        rightButton,
        bothButton,
        latencyButton,
        modeButton,
        skinButton
    };

    ButtonStrip (ScopeState& state, juce::Component& view, ViewServices& services, juce::LookAndFeel& look);
    ~ButtonStrip();

    /** Lays the buttons out along the bottom of a waveform area that wide and high. */
    void layout (int width, int scopeHeight);

    /** The strip from its first button to the view's right edge. */
    juce::Rectangle<int> area() const noexcept { return stripArea; }

    juce::Rectangle<int> buttonArea (int index) const noexcept;
    juce::String shownText (int index) const;
    juce::Colour shownTextColour (int index) const;

    /** Draws the strip: its ground, every button whose text reaches the clip, the hover outline. */
    void paint (juce::Graphics&) const;

    /** Takes every button's text and colour from the settings. */
    void updateAllButtons();
    void updateButton (int index);

    /** The pointer over the strip: the button under it is hovered (in the gaps the last one
        stays) and its hint shown once. */
    void hover (juce::Point<int> position);

    /** The pointer moved from the strip onto the waveforms: no button hovered, the strip
        repainted. */
    void leave();

    /** The pointer entered or left the view, or moves over the waveforms: no button hovered.
        `outsideStrip` also ends the strip's hover outline. */
    void forgetHover (bool outsideStrip) noexcept;

    bool isHovered() const noexcept { return mouseInStrip; }
    int hoveredButton() const noexcept { return hovered; }

    void mouseDown (const juce::MouseEvent&);
    void mouseDrag (const juce::MouseEvent&);
    void mouseDoubleClick (const juce::MouseEvent&);

    /** A menu of the strip: a header, a separator and the items, the current one ticked; item
        ids count from 1. */
    static juce::PopupMenu menuFor (const juce::String& header, const char* const* names, int numNames, int current);

    /** Zeroes the buffers of what is shown: the sum, the four inputs, or the one input. */
    void clearShownBuffers();

private:
    struct StripButton
    {
        juce::Rectangle<int> area;
        juce::String text;
        juce::Colour textColour { 0xFF505050 };
    };

    juce::String buttonText (int index) const;
    juce::Colour buttonTextColour (int index) const;

    /** Shows a menu at the pointer; `onChosen` gets the chosen item's index, or -1 when the menu was dismissed. It
        is not called once the view has gone. */
    void showMenu (const juce::String& header, const char* const* names, int numNames, int current,
                   std::function<void (int)> onChosen);

    /** Runs `change` on a dialog's answer while the view is still there, then shows it. */
    std::function<void (double)> whileViewExists (std::function<void (double)> change);

    ScopeState& state;
    juce::Component& view;
    ViewServices& services;
    juce::LookAndFeel& look;

    StripButton buttons[numButtons];
    juce::Rectangle<int> stripArea;
    int borderedButton = -1; // the last button hovered, which keeps its border in the gaps
    int hovered = 0;
    int lastHintButton = -1;
    bool mouseInStrip = false;
    ValueDialog openDialog;
    juce::Component::SafePointer<juce::Component> openMenu;

    JUCE_DECLARE_NON_COPYABLE (ButtonStrip)
};

} // namespace kalmiron
