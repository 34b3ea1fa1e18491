#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kalmiron
{

/** The dark grey look of the framework's widgets around the scope: the editor's background,
    popup menus, value dialogs and the skin editor's controls. Colours only; drawing and
    metrics are LookAndFeel_V4's.

    It also decides which face "arial" is: the editor's texts ask for it in bold and bold
    italic, and on systems without it the metric-compatible Liberation Sans is used with the
    same style, so the texts look alike everywhere.
*/
class NUSK_LOOK : public juce::LookAndFeel_V4
{
public:
    NUSK_LOOK();
    ~NUSK_LOOK() override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    static constexpr const char* arialName = "arial";
    static constexpr const char* arialSubstitute = "Liberation Sans";
};

/** The editor's own text face: "arial" at height 12 in "Bold" or "Bold Italic". */
inline juce::Font arialFont (const char* style)
{
    return { NUSK_LOOK::arialName, style, 12.0f };
}

/** The one instance, built when the library loads; every editor makes it the default. */
extern NUSK_LOOK globalLook;

} // namespace kalmiron
