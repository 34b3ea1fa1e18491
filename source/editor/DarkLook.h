#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kalmiron
{

/** The dark grey look of the framework's widgets around the scope: the editor's background,
    popup menus, value dialogs and the skin editor's controls. Colours only; drawing and
    metrics are LookAndFeel_V4's. The editor sets it on itself, its menus and its dialogs; it
    is never made the process's default.
*/
class DarkLook : public juce::LookAndFeel_V4
{
public:
    DarkLook();
    ~DarkLook() override;
};

/** The editor's own text face: "arial" at height 12 in "Bold" or "Bold Italic". On systems
    without Arial the metric-compatible Liberation Sans is used with the same style (always,
    even where Arial is installed, so that every machine draws the same glyphs); without
    either, the framework's own fallback applies. */
juce::Font arialFont (const char* style);

/** The one instance every editor, menu and dialog of the plug-in uses. */
DarkLook& darkLook();

} // namespace kalmiron
