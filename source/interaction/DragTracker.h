#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace kalmiron
{

/** The editor's measurement of the current mouse drag, made from the events of the editor and
    of every component inside it: the last movement in pixels and as a fraction of the editor's
    size, and the dominant direction of the last 16 movements. The views' drag gestures read
    it; only the editor writes it. */
struct DragTracker
{
    static constexpr int ringSize = 16;

    int32_t x = 0, y = 0;
    int32_t lastX = 0, lastY = 0;
    int32_t dxPixels = 0, dyPixels = 0;
    float dxNorm = 0.0f, dyNorm = 0.0f;
    bool horizontal = false, vertical = false;
    int32_t ringIndex = 0;
    int32_t absDx[ringSize] {};
    int32_t absDy[ringSize] {};

    /** A press: the start of a new measurement. The ring slot and the direction carry over. */
    void press (juce::Point<float> position) noexcept;

    /** One drag event, normalised by the editor's size. A tie of the summed movements counts
        as horizontal. */
    void drag (juce::Point<float> position, int editorWidth, int editorHeight) noexcept;
};

} // namespace kalmiron
