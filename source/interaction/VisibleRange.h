#pragma once

#include <algorithm>
#include <cmath>

namespace kalmiron
{

/** The part of the capture cycle the scope spreads over its width: `start` to `end` as
    fractions of the cycle, and `span`, its width. The zoom strip owns the one range the view
    draws; the span is kept beside the ends because the strip derives all three from its bar
    in whole pixels.
*/
struct VisibleRange
{
    /** The narrowest range: a millionth of the cycle, under half a sample of the longest one.
        A range never narrows to nothing, so a position always has a place on screen. */
    static constexpr double minSpan = 1.0e-6;

    double start = 0.0;
    double end = 1.0;
    double span = 1.0;

    /** Each end clamped to 0..1, NaN counting as the nearer end of the cycle; a reversed pair
        becomes its mean, and a range narrower than minSpan widens to it about its middle,
        within the cycle. */
    static VisibleRange clamped (double newStart, double newEnd) noexcept
    {
        auto a = std::isnan (newStart) ? 0.0 : fraction (newStart);
        auto b = std::isnan (newEnd) ? 1.0 : fraction (newEnd);

        if (a > b)
            a = b = (a + b) * 0.5;

        if (b - a < minSpan)
        {
            const auto middle = (a + b) * 0.5;
            a = std::clamp (middle - minSpan * 0.5, 0.0, 1.0 - minSpan);
            b = a + minSpan;
        }

        return { a, b, b - a };
    }

    /** A value held within 0..1 (NaN passes through). */
    static constexpr double fraction (double v) noexcept
    {
        return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
    }

    bool operator== (const VisibleRange& other) const noexcept
    {
        return start == other.start && end == other.end && span == other.span;
    }

    bool operator!= (const VisibleRange& other) const noexcept { return ! operator== (other); }
};

} // namespace kalmiron
