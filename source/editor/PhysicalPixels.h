#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace kalmiron
{

/** Pictures kept at the display's own pixels: at a display scale other than 1 a logical
    pixel covers several physical ones, or a fraction of them. */
namespace PhysicalPixels
{
    /** The physical pixels a logical area covers, whole pixels, rounded outwards. */
    inline juce::Rectangle<int> covering (juce::Rectangle<int> area, float scale) noexcept
    {
        return (area.toFloat() * scale).getSmallestIntegerContainer();
    }

    /** The logical pixels a physical area covers, whole pixels, rounded outwards. */
    inline juce::Rectangle<int> coveredBy (juce::Rectangle<int> pixels, float scale) noexcept
    {
        return (pixels.toDouble() / (double) scale).getSmallestIntegerContainer();
    }

    /** The inverse of a display scale, nudged so that the two multiply to exactly 1 in single
        precision: an image of physical pixels drawn through both lands on the display pixel
        for pixel instead of being resampled. */
    inline float exactInverse (float scale) noexcept
    {
        constexpr int maxNudges = 4;
        auto inverse = 1.0f / scale;

        for (int nudge = 0; nudge < maxNudges && inverse * scale != 1.0f; ++nudge)
            inverse = std::nextafter (inverse, inverse * scale > 1.0f ? 0.0f : 2.0f);

        return inverse;
    }

    /** Draws an image of physical pixels at the origin of a context of logical ones. */
    inline void drawAtOrigin (juce::Graphics& g, const juce::Image& image, float scale)
    {
        if (scale == 1.0f)
            g.drawImageAt (image, 0, 0);
        else
            g.drawImageTransformed (image, juce::AffineTransform::scale (exactInverse (scale)), false);
    }
}

} // namespace kalmiron
