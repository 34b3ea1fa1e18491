#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kalmiron
{

struct ScopeData;

/** The skin editor panel over the right half of the scope, hidden until asked for. For now an
    empty panel with the connections the scope view makes to it: its data block and the
    callback it fires when it changes the palette. */
class COLOR_SELECTOR : public juce::Component
{
public:
    COLOR_SELECTOR() = default;
    ~COLOR_SELECTOR() override = default;

    ScopeData* scopeData = nullptr;
    std::function<void()> onPaletteChange;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (COLOR_SELECTOR)
};

} // namespace kalmiron
