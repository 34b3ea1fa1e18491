#include "WaveformTrace.h"
#include "PixelCoordinates.h"
#include "../processor/CaptureState.h"

#include <algorithm>
#include <cmath>

namespace kalmiron
{

namespace
{
    constexpr uint32_t lastIndex = CaptureState::lastIndex;
    constexpr double maxSamplesPerPoint = 512.0;
    constexpr double dotsBelowSamplesPerPoint = 0.25;
    constexpr juce::uint8 barAlpha = 0xB3;

    /** The thickest outline drawn; a restored skin may carry any width. */
    constexpr float maxStrokeWidth = 64.0f;

    /** The outline's thickness, 0 for none: a width that is not a positive number draws none. */
    float outlineThickness (bool drawStroke, float strokeWidth) noexcept
    {
        return drawStroke && strokeWidth > 0.0f && std::isfinite (strokeWidth) ? std::min (strokeWidth, maxStrokeWidth) : 0.0f;
    }

    /** A buffer position, truncated toward zero, held within the buffer. */
    uint32_t sampleIndex (double pos) noexcept
    {
        if (! (pos > 0.0))
            return 0;

        return pos < (double) lastIndex ? (uint32_t) pos : lastIndex;
    }

    float sampleAt (const Relaxed<float>* buffer, int64_t index) noexcept
    {
        return buffer[std::clamp (index, (int64_t) 0, (int64_t) lastIndex)].load();
    }

    int signOf (float s) noexcept
    {
        return s > 0.0f ? 1 : (s < 0.0f ? -1 : 0);
    }
}

WaveformTrace::PointRange WaveformTrace::pointsReachingClip (juce::Rectangle<int> clip, int width, float outlineWidth) noexcept
{
    constexpr int last = numPoints - 1;

    if (width <= 0)
        return { 0, last };

    // Beyond the segments next to the first and last point, their joints (a mitre reaches
    // three widths past the outline's edge), the dots and the anti-aliased pixels around them.
    const auto margin = 3.5 * outlineWidth + 3.0;
    const auto pointsPerPixel = last / (double) width;
    const auto first = std::floor ((clip.getX() - margin) * pointsPerPixel) - 2.0;
    const auto lastNeeded = std::ceil ((clip.getRight() + margin) * pointsPerPixel) + 2.0;

    return { (int) std::clamp (first, 0.0, (double) last), (int) std::clamp (lastNeeded, 0.0, (double) last) };
}

void WaveformTrace::draw (juce::Graphics& g, const Relaxed<float>* buffer, const Frame& frame, const Style& style)
{
    draw (g, buffer, frame, style,
          pointsReachingClip (g.getClipBounds(), frame.width, outlineThickness (style.drawStroke, style.strokeWidth)));
}

void WaveformTrace::draw (juce::Graphics& g, const Relaxed<float>* buffer, const Frame& frame, const Style& style, PointRange points)
{
    const auto cycleLength = frame.cycleLength, span = frame.span, start = frame.start;
    const auto width = frame.width, height = frame.height;
    const auto scale = style.scale;
    const auto drawFill = style.drawFill;

    constexpr int lastPoint = numPoints - 1;

    const auto mid = (float) (height * 0.5);
    const auto step = cycleLength * (1.0 / numPoints) * span;
    const auto first = cycleLength * start;
    const auto stepC = std::min (cycleLength * span * (1.0 / numPoints), maxSamplesPerPoint);
    const auto n = stepC > 2.0 ? (int) std::round (stepC) : 2;

    // The way samples become points, one for the whole trace. Not a number counts as exact.
    const auto interpolate = stepC < 1.0;
    const auto decimate = stepC > 1.0;
    const auto dots = stepC < dotsBelowSamplesPerPoint;

    // The more samples a point stands for, the dimmer its outline.
    const auto dim = std::min (1.0f, (float) (1.0 / (std::pow (stepC, 0.2) * 0.5)));
    const auto traceColour = style.strokeColour.withMultipliedBrightness (dim);
    const auto barColour = traceColour.withAlpha (barAlpha);
    g.setColour (traceColour);

    const auto thickness = outlineThickness (style.drawStroke, style.strokeWidth);
    const auto outline = thickness > 0.0f;
    const auto firstPoint = std::clamp (points.first, 0, lastPoint);
    const auto lastDrawn = std::clamp (points.last, firstPoint, lastPoint);

    const auto pointX = [width] (int i) { return (float) (i * width / (double) lastPoint); };
    const auto pointPos = [step, first] (int i) { return i * step + first; };
    const auto yOf = [height] (double level) { return heldCoordinate (height - (level + 1.0) * height / 2.0); };

    // The zero-crossing count carries the last sample of the point before.
    auto prev = 0.0f;

    if (decimate && firstPoint > 0)
        prev = sampleAt (buffer, (int64_t) sampleIndex (pointPos (firstPoint - 1)) + n - 1);

    juce::Point<float> tracePoints[numPoints];

    for (int i = firstPoint; i <= lastDrawn; ++i)
    {
        const auto x = pointX (i);
        const auto pos = pointPos (i);
        const auto idx = sampleIndex (pos);
        auto v = 0.0f;

        if (interpolate)
        {
            // Past the buffer's end all four neighbours are its last sample, so holding the
            // position there changes nothing but keeps the conversion defined.
            const auto posF = (float) std::clamp (pos, -1.0, (double) lastIndex + 3.0);
            const auto k = (int) posF;
            const auto t = (double) (posF - (float) k);
            const double y0 = sampleAt (buffer, k - 1), y1 = sampleAt (buffer, k);
            const double y2 = sampleAt (buffer, k + 1), y3 = sampleAt (buffer, k + 2);

            v = (float) (y1 + 0.5 * t * ((y2 - y0) + t * ((2.0 * y0 - 5.0 * y1 + 4.0 * y2 - y3)
                                                          + t * (3.0 * (y1 - y2) + y3 - y0))));

            // A dot marks the first point at or after each sample.
            if (dots && (float) (pos - idx) <= stepC)
            {
                auto sample = scale * buffer[idx].load();

                if (std::isnan (sample))
                    sample = 0.0f;

                const auto yd = std::clamp (height - (sample + 1.0) * height / 2.0, 0.0, (double) std::max (0, height));
                g.fillRect ((int) x - 1, (int) yd - 1, 2, 3);
            }
        }
        else if (decimate)
        {
            auto hi = 0.0f, lo = 0.0f;
            auto crossings = 0;

            for (int j = 0; j < n; ++j)
            {
                const auto s = buffer[std::min (idx + (uint32_t) j, lastIndex)].load();

                if (s > hi)
                    hi = s;
                else if (s < lo)
                    lo = s;

                if (signOf (s) != signOf (prev))
                    ++crossings;

                prev = s;
            }

            v = -lo > hi ? lo : hi;

            // Zero-crossing bars are not clamped to the view: they show what the clamped
            // point cannot.
            if (crossings > 1)
            {
                g.setColour (barColour);
                g.drawVerticalLine ((int) x, (float) yOf (hi * scale), (float) yOf (lo * scale));
            }
        }
        else
        {
            v = buffer[idx].load();
        }

        // A sample that is not a number is drawn as silence.
        auto vc = v * scale;
        vc = std::isnan (vc) ? 0.0f : std::clamp (vc, -1.0f, 1.0f);

        tracePoints[i] = { x, (float) ((vc + 1.0) * (0 - height) * 0.5 + height) };
    }

    const auto cutLeft = firstPoint > 0;
    const auto cutRight = lastDrawn < lastPoint;

    if (outline)
    {
        juce::Path trace;
        trace.startNewSubPath (cutLeft ? tracePoints[firstPoint] : juce::Point<float> (0.0f, mid));

        for (int i = cutLeft ? firstPoint + 1 : firstPoint; i <= lastDrawn; ++i)
            trace.lineTo (tracePoints[i]);

        if (! cutRight)
            trace.lineTo ((float) width, mid);

        g.setColour (traceColour);
        g.strokePath (trace, juce::PathStrokeType (thickness));
    }

    if (drawFill)
    {
        // The area between the trace and the centre line. A trace cut short of the view's
        // edges is closed down to the centre line at its first and last points: what is left
        // out lies wholly outside the clip and adds no winding inside it.
        juce::Path area;
        area.startNewSubPath (cutLeft ? pointX (firstPoint) : 0.0f, mid);

        for (int i = firstPoint; i <= lastDrawn; ++i)
            area.lineTo (tracePoints[i]);

        area.lineTo (cutRight ? pointX (lastDrawn) : (float) width, mid);
        area.closeSubPath();

        g.setColour (style.fillColour);
        g.fillPath (area);
    }
}

} // namespace kalmiron
