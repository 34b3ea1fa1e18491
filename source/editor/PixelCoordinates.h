#pragma once

#include <cmath>

namespace kalmiron
{

/** Coordinates far outside any editor: values computed from stored samples, peaks or a
    restored record (an infinite sample, a zero-width zoom range) are held here so that every
    conversion to int is defined and the renderer never sees a coordinate it cannot handle.
    Within ±farOutside nothing changes, so every picture that fits a window is drawn exactly. */
inline constexpr double farOutside = 1.0e6;

/** The value held within ±farOutside; not a number goes far off to the left and top, where
    nothing is drawn. */
inline double heldCoordinate (double v) noexcept
{
    if (std::isnan (v))
        return -farOutside;

    return v < -farOutside ? -farOutside : (v > farOutside ? farOutside : v);
}

/** A pixel position truncated toward zero, like a cast to int of a drawable value. */
inline int toPixel (double v) noexcept
{
    return (int) heldCoordinate (v);
}

} // namespace kalmiron
