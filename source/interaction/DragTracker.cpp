/*
 * Measures mouse drags. `press` sets the start point and clears the history. Each `drag` then
 * finds the movement since the previous event, in pixels and as a fraction of the editor's size,
 * and stores its magnitudes in a 16-slot ring. The sums over the ring decide whether the drag
 * counts as vertical or horizontal.
 */
#include "DragTracker.h"

#include <algorithm>
#include <cstdlib>

namespace kalmiron
{

void DragTracker::press (juce::Point<float> position) noexcept
{
    x = lastX = (int32_t) position.x;
    y = lastY = (int32_t) position.y;
    std::fill (std::begin (absDx), std::end (absDx), 0);
    std::fill (std::begin (absDy), std::end (absDy), 0);
    dxPixels = dyPixels = 0;
    dxNorm = dyNorm = 0.0f;
}

void DragTracker::drag (juce::Point<float> position, int editorWidth, int editorHeight) noexcept
{
    // The slot advances before it is written, so the newest movement replaces the oldest.
    ringIndex = (ringIndex + 1) % ringSize;

    x = (int32_t) position.x;
    y = (int32_t) position.y;
    dxPixels = x - lastX;
    dyPixels = y - lastY;
    lastX = x;
    lastY = y;

    dxNorm = (float) dxPixels / (float) editorWidth;
    dyNorm = (float) dyPixels / (float) editorHeight;

    absDx[ringIndex] = std::abs (dxPixels);
    absDy[ringIndex] = std::abs (dyPixels);

    int64_t sumX = 0, sumY = 0;

    for (int i = 0; i < ringSize; ++i)
    {
        sumX += absDx[i];
        sumY += absDy[i];
    }

    // Example: ring sums of 30 across and 45 down give vertical; 40 and 40 give horizontal.
    vertical = sumX < sumY;
    horizontal = ! vertical;
}

} // namespace kalmiron
