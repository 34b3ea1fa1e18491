#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kalmiron
{

/** Where the scope view puts its parts, set on every resize: the whole view, and the waveform
    area above the zoom strip with its centre line. */
struct ScopeLayout
{
    static constexpr int zoomStripHeight = 20;

    juce::Rectangle<int> bounds;
    juce::Rectangle<int> scopeArea;
    int scopeWidth = 0;
    int scopeHeight = 0;
    float centreY = 0.0f;
};

} // namespace kalmiron
