/*
 * Builds the plug-in's dark colour scheme and shares it. The constructor copies a table of colour
 * IDs and ARGB values into the look's colour map, arialFont picks the editor's typeface once per
 * process, and darkLook hands out a single instance built on first use.
 */
#include "DarkLook.h"

namespace kalmiron
{

DarkLook::DarkLook()
{
    using namespace juce;

    // Pairs of framework colour ID and 32-bit ARGB value, applied in order; a later entry for the
    // same ID would overwrite an earlier one.
    static constexpr struct
    {
        int id;
        uint32 argb;
    } table[] = {
        { ResizableWindow::backgroundColourId, 0xFF303030 },
        { AlertWindow::backgroundColourId, 0xFF252525 },
        { AlertWindow::outlineColourId, 0xFF151515 },
        { AlertWindow::textColourId, 0xFFA0A0A0 },
        { TextEditor::backgroundColourId, 0xFF252525 },
        { TextEditor::outlineColourId, 0xFF555555 },
        { TextEditor::highlightedTextColourId, 0xFFBBBBBB },
        { TextEditor::textColourId, 0xFFA0A0A0 },
        { Label::backgroundColourId, 0xFF303030 },
        { Label::textColourId, 0xFFA0A0A0 },
        { ComboBox::backgroundColourId, 0xFF303030 },
        { ComboBox::outlineColourId, 0xFF555555 },
        { ComboBox::textColourId, 0xFFA0A0A0 },
        { ComboBox::arrowColourId, 0xFF808080 },
        { ListBox::backgroundColourId, 0xFF303030 },
        { ListBox::outlineColourId, 0xFF555555 },
        { ListBox::textColourId, 0xFFA0A0A0 },
        { PopupMenu::backgroundColourId, 0xEE303030 },
        { PopupMenu::textColourId, 0xFFA0A0A0 },
        { PopupMenu::headerTextColourId, 0xFF808000 },
        { PopupMenu::highlightedBackgroundColourId, 0xFF252525 },
        { PopupMenu::highlightedTextColourId, 0xFF00FF50 },
        { TextButton::buttonColourId, 0xFF303030 },
        { TextButton::buttonOnColourId, 0xFF306030 },
        { TextButton::textColourOffId, 0xFFA0A0A0 },
        { TextButton::textColourOnId, 0xFF80AA80 },
        { ToggleButton::textColourId, 0xFFA0A0A0 },
        { ToggleButton::tickColourId, 0xFF808080 },
        { ScrollBar::thumbColourId, 0xFF505050 },
        { Slider::textBoxOutlineColourId, 0xFF454545 },
        { Slider::textBoxTextColourId, 0xFFA0A0A0 },
        { Slider::backgroundColourId, 0xFF202020 },
        { Slider::textBoxBackgroundColourId, 0xFF202020 },
        { Slider::trackColourId, 0xFF404040 },
        { PropertyComponent::labelTextColourId, 0xFFA0A0A0 },
        { PropertyComponent::backgroundColourId, 0xFF303030 },
        { TextPropertyComponent::backgroundColourId, 0xFF252525 },
        { TextPropertyComponent::textColourId, 0xFFA0A0A0 },
        { TextPropertyComponent::outlineColourId, 0xFF555555 },
        { BooleanPropertyComponent::backgroundColourId, 0xFF303030 },
        { BooleanPropertyComponent::outlineColourId, 0xFF555555 },
        { BubbleComponent::backgroundColourId, 0xEE454545 },
        { BubbleComponent::outlineColourId, 0xFF252525 },
    };

    // setColour stores each pair on this look only, so widgets see these colours only where this
    // look is set on them or on a parent.
    for (const auto& c : table)
        setColour (c.id, Colour (c.argb));
}

DarkLook::~DarkLook() = default;

juce::Font arialFont (const char* style)
{
    static constexpr const char* arialName = "arial";
    static constexpr const char* arialSubstitute = "Liberation Sans";
    // The installed typeface names are scanned only on the first call, and the match ignores case.
    static const bool substituteInstalled = juce::Font::findAllTypefaceNames().contains (arialSubstitute, true);

    // When the substitute is present it wins. Otherwise the font asks for arial by name and the
    // framework resolves whatever that finds.
    return { substituteInstalled ? arialSubstitute : arialName, style, 12.0f };
}

DarkLook& darkLook()
{
    // A function-local static is built on first use with thread-safe initialisation, and it lives
    // until static destruction.
    static DarkLook look;
    return look;
}

} // namespace kalmiron
