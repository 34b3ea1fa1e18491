#include "WaveformTrace.h"
#include "PhysicalPixels.h"
#include "PixelCoordinates.h"
#include "TraceRaster.h"
#include "../processor/CaptureState.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#include <emmintrin.h>
#endif
#include <memory>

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
        return (s > 0.0f ? 1 : 0) - (s < 0.0f ? 1 : 0);
    }

    struct Extremes
    {
        float high = 0.0f, low = 0.0f;
        int signChanges = 0;
    };

    /** The highest and lowest of `count` samples (never below or above 0, and a sample that is
        not a number moves neither), and how often the sign changes from the sample before them
        on, zero and not a number counting as a sign of their own. */
    Extremes scanSamples (const Relaxed<float>* samples, int count, float before) noexcept
    {
        Extremes result;
        auto prevSign = signOf (before);
        int k = 0;

#if defined(__SSE2__) || defined(_M_X64)
        // Four samples at a time, each still read on its own. The lanes' extremes are those of
        // the scalar loop below: the maximum and minimum keep the value they hold when a
        // sample equals it or is not a number, and no lane ever holds one that is not.
        if (count >= 4)
        {
            const auto zero = _mm_setzero_ps();
            auto high = zero, low = zero;
            auto lastPositive = _mm_castsi128_ps (_mm_set_epi32 (prevSign > 0 ? -1 : 0, 0, 0, 0));
            auto lastNegative = _mm_castsi128_ps (_mm_set_epi32 (prevSign < 0 ? -1 : 0, 0, 0, 0));
            auto changes = _mm_setzero_si128(); // per lane: a changed lane is all ones, -1

            for (; k + 4 <= count; k += 4)
            {
                const auto s = _mm_set_ps (samples[k + 3].load(), samples[k + 2].load(), samples[k + 1].load(), samples[k].load());
                high = _mm_max_ps (s, high);
                low = _mm_min_ps (s, low);

                // Each sample's sign against the one before it: the last lane of the group
                // before moves in at the front.
                const auto positive = _mm_cmpgt_ps (s, zero), negative = _mm_cmplt_ps (s, zero);
                const auto positiveBefore = _mm_castsi128_ps (_mm_or_si128 (_mm_slli_si128 (_mm_castps_si128 (positive), 4), _mm_srli_si128 (_mm_castps_si128 (lastPositive), 12)));
                const auto negativeBefore = _mm_castsi128_ps (_mm_or_si128 (_mm_slli_si128 (_mm_castps_si128 (negative), 4), _mm_srli_si128 (_mm_castps_si128 (lastNegative), 12)));
                const auto changed = _mm_or_ps (_mm_xor_ps (positive, positiveBefore), _mm_xor_ps (negative, negativeBefore));
                changes = _mm_sub_epi32 (changes, _mm_castps_si128 (changed));
                lastPositive = positive;
                lastNegative = negative;
            }

            float highs[4], lows[4];
            int32_t changed[4];
            _mm_storeu_ps (highs, high);
            _mm_storeu_ps (lows, low);
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (changed), changes);

            for (int lane = 0; lane < 4; ++lane)
            {
                result.high = std::max (result.high, highs[lane]);
                result.low = std::min (result.low, lows[lane]);
                result.signChanges += changed[lane];
            }

            prevSign = (_mm_movemask_ps (lastPositive) >> 3) - (_mm_movemask_ps (lastNegative) >> 3);
        }
#endif

        for (; k < count; ++k)
        {
            const auto s = samples[k].load();
            result.high = s > result.high ? s : result.high;
            result.low = s < result.low ? s : result.low;

            const auto sign = signOf (s);
            result.signChanges += sign != prevSign ? 1 : 0;
            prevSign = sign;
        }

        return result;
    }
}

WaveformTrace::PointRange WaveformTrace::pointsReachingClip (juce::Rectangle<int> clip, int width, float outlineWidth) noexcept
{
    constexpr int last = numPoints - 1;

    if (width <= 0)
        return { 0, last };

    // Beyond the segments next to the first and last point, their round joints (half a width
    // past a point), the dots and the anti-aliased pixels around them, with room to spare: the
    // margin is the one a mitred joint, three widths long, needed.
    const auto margin = 3.5 * outlineWidth + 3.0;
    const auto pointsPerPixel = last / (double) width;
    const auto first = std::floor ((clip.getX() - margin) * pointsPerPixel) - 2.0;
    const auto lastNeeded = std::ceil ((clip.getRight() + margin) * pointsPerPixel) + 2.0;

    return { (int) std::clamp (first, 0.0, (double) last), (int) std::clamp (lastNeeded, 0.0, (double) last) };
}

WaveformTrace::Sampling::Sampling (const Frame& frame) noexcept
    : step (frame.cycleLength * (1.0 / numPoints) * frame.span),
      first (frame.cycleLength * frame.start),
      samplesPerPoint (std::min (frame.cycleLength * frame.span * (1.0 / numPoints), maxSamplesPerPoint)),
      samplesRead (samplesPerPoint > 2.0 ? (int) std::round (samplesPerPoint) : 2),
      interpolate (samplesPerPoint < 1.0),
      decimate (samplesPerPoint > 1.0),
      dots (samplesPerPoint < dotsBelowSamplesPerPoint)
{
    // The way samples become points, one for the whole trace. Not a number counts as exact.
}

WaveformTrace::PointValues WaveformTrace::computePoint (const Relaxed<float>* buffer, const Sampling& sampling, int i) noexcept
{
    PointValues point;
    const auto pos = i * sampling.step + sampling.first;
    const auto idx = sampleIndex (pos);

    if (sampling.interpolate)
    {
        // Past the buffer's end all four neighbours are its last sample, so holding the
        // position there changes nothing but keeps the conversion defined.
        const auto posF = (float) std::clamp (pos, -1.0, (double) lastIndex + 3.0);
        const auto k = (int) posF;
        const auto t = (double) (posF - (float) k);
        const double y0 = sampleAt (buffer, k - 1), y1 = sampleAt (buffer, k);
        const double y2 = sampleAt (buffer, k + 1), y3 = sampleAt (buffer, k + 2);

        point.value = (float) (y1 + 0.5 * t * ((y2 - y0) + t * ((2.0 * y0 - 5.0 * y1 + 4.0 * y2 - y3) + t * (3.0 * (y1 - y2) + y3 - y0))));

        // A dot marks the first point at or after each sample.
        if (sampling.dots && (float) (pos - idx) <= sampling.samplesPerPoint)
        {
            point.dot = true;
            point.dotSample = buffer[idx].load();
        }
    }
    else if (sampling.decimate)
    {
        // The zero-crossing count carries the last sample of the point before.
        const auto before = i > 0 ? sampleAt (buffer, (int64_t) sampleIndex ((i - 1) * sampling.step + sampling.first) + sampling.samplesRead - 1) : 0.0f;
        // Past the buffer's end every read is its last sample again, which moves neither an
        // extreme nor the sign: those reads are left out.
        const auto end = std::min ((uint64_t) idx + (uint64_t) sampling.samplesRead, (uint64_t) lastIndex + 1);
        const auto extremes = scanSamples (buffer + idx, (int) (end - idx), before);
        const auto hi = extremes.high, lo = extremes.low;
        const auto crossings = extremes.signChanges;

        point.value = -lo > hi ? lo : hi;
        point.high = hi;
        point.low = lo;
        point.bar = crossings > 1;
    }
    else
    {
        point.value = buffer[idx].load();
    }

    return point;
}

WaveformTrace::SampleSpan WaveformTrace::samplesOfPoint (const Sampling& sampling, int i) noexcept
{
    const auto pos = i * sampling.step + sampling.first;
    const auto idx = sampleIndex (pos);

    if (sampling.interpolate)
    {
        const auto k = (int64_t) (float) std::clamp (pos, -1.0, (double) lastIndex + 3.0);
        const auto clampIndex = [] (int64_t v) { return (uint32_t) std::clamp (v, (int64_t) 0, (int64_t) lastIndex); };
        return { std::min (clampIndex (k - 1), idx), std::max (clampIndex (k + 2), idx) };
    }

    if (sampling.decimate)
    {
        const auto before = i > 0 ? (int64_t) sampleIndex ((i - 1) * sampling.step + sampling.first) + sampling.samplesRead - 1 : (int64_t) idx;
        const auto from = (uint32_t) std::clamp (std::min (before, (int64_t) idx), (int64_t) 0, (int64_t) lastIndex);
        return { from, std::min (idx + (uint32_t) (sampling.samplesRead - 1), lastIndex) };
    }

    return { idx, idx };
}

void WaveformTrace::draw (TraceCanvas& canvas, const Relaxed<float>* buffer, const Frame& frame, const Style& style)
{
    draw (canvas, buffer, frame, style, pointsReachingClip (PhysicalPixels::coveredBy (canvas.clip, canvas.scale), frame.width, outlineWidth (style)));
}

void WaveformTrace::draw (TraceCanvas& canvas, const Relaxed<float>* buffer, const Frame& frame, const Style& style, PointRange points)
{
    const Sampling sampling (frame);
    PointValues values[numPoints];
    const auto firstPoint = std::clamp (points.first, 0, numPoints - 1);
    const auto lastDrawn = std::clamp (points.last, firstPoint, numPoints - 1);

    for (int i = firstPoint; i <= lastDrawn; ++i)
        values[i] = computePoint (buffer, sampling, i);

    drawPoints (canvas, values, frame, style, points);
}

float WaveformTrace::outlineWidth (const Style& style) noexcept
{
    return outlineThickness (style.drawStroke, style.strokeWidth);
}

void WaveformTrace::drawPoints (TraceCanvas& canvas, const PointValues* values, const Frame& frame, const Style& style, PointRange points)
{
    const auto geometry = std::make_unique<Geometry>();
    const auto trace = shapePoints (*geometry, canvas.scale, values, frame, style, points);
    TraceRaster::draw (canvas, &trace, 1);
}

TraceRaster::Trace WaveformTrace::shapePoints (Geometry& geometry, float canvasScale, const PointValues* values, const Frame& frame, const Style& style,
                                               PointRange points)
{
    constexpr int lastPoint = numPoints - 1;

    const Sampling sampling (frame);
    const auto width = frame.width, height = frame.height;
    const auto scale = style.scale;
    const auto mid = (float) (height * 0.5);
    const auto pixelScale = (double) canvasScale;

    // The more samples a point stands for, the dimmer its outline.
    const auto dim = std::min (1.0f, (float) (1.0 / (std::pow (sampling.samplesPerPoint, 0.2) * 0.5)));
    const auto traceColour = style.strokeColour.withMultipliedBrightness (dim);
    const auto barColour = traceColour.withAlpha (barAlpha);

    const auto thickness = outlineThickness (style.drawStroke, style.strokeWidth);
    const auto firstPoint = std::clamp (points.first, 0, lastPoint);
    const auto lastDrawn = std::clamp (points.last, firstPoint, lastPoint);

    const auto pointX = [width] (int i) { return (float) (i * width / (double) lastPoint); };
    const auto yOf = [height] (double level) { return heldCoordinate (height - (level + 1.0) * height / 2.0); };
    const auto physical = [pixelScale] (double x, double y) { return juce::Point<double> (x * pixelScale, y * pixelScale); };

    // The outline runs from the centre line at the left edge through the points to the centre
    // line at the right edge; a trace cut short starts or ends at its first or last point.
    const auto cutLeft = firstPoint > 0;
    const auto cutRight = lastDrawn < lastPoint;
    auto* const outline = geometry.outline;
    int outlinePoints = 0;
    auto* const bars = geometry.bars;
    int numBars = 0;
    auto* const dots = geometry.dots;
    int numDots = 0;

    if (! cutLeft)
        outline[outlinePoints++] = physical (0.0, mid);

    for (int i = firstPoint; i <= lastDrawn; ++i)
    {
        const auto& point = values[i];
        const auto x = pointX (i);

        if (point.dot)
        {
            auto sample = scale * point.dotSample;

            if (std::isnan (sample))
                sample = 0.0f;

            const auto yd = std::clamp (height - (sample + 1.0) * height / 2.0, 0.0, (double) std::max (0, height));
            const auto dotX = (double) ((int) x - 1), dotY = (double) ((int) yd - 1);
            dots[numDots++] = { dotX * pixelScale, dotX * pixelScale + 2.0 * pixelScale, dotY * pixelScale, dotY * pixelScale + 3.0 * pixelScale };
        }

        // Zero-crossing bars are not clamped to the view: they show what the clamped point
        // cannot. One pixel wide, at the point's pixel.
        if (point.bar)
        {
            const auto top = yOf (point.high * scale), bottom = yOf (point.low * scale);

            if (top < bottom)
                bars[numBars++] = { (float) ((int) x * pixelScale), (float) (((int) x + 1) * pixelScale),
                                    (float) (top * pixelScale), (float) (bottom * pixelScale) };
        }

        // A sample that is not a number is drawn as silence.
        auto vc = point.value * scale;
        vc = std::isnan (vc) ? 0.0f : std::clamp (vc, -1.0f, 1.0f);

        outline[outlinePoints++] = physical (x, (float) ((vc + 1.0) * (0 - height) * 0.5 + height));
    }

    if (! cutRight)
        outline[outlinePoints++] = physical ((float) width, mid);

    // The fill lies between the points and the centre line, from the first point to the last.
    const auto* filled = outline + (cutLeft ? 0 : 1);
    const auto filledPoints = lastDrawn - firstPoint + 1;

    TraceRaster::Shape shape;
    shape.outline = outline;
    shape.outlinePoints = thickness > 0.0f ? outlinePoints : 0;
    shape.halfWidth = thickness * 0.5 * pixelScale;
    shape.filled = filled;
    shape.filledPoints = style.drawFill ? filledPoints : 0;
    shape.centreY = mid * pixelScale;
    shape.bars = bars;
    shape.numBars = numBars;
    shape.dots = dots;
    shape.numDots = numDots;

    return { shape, { traceColour, style.fillColour, barColour } };
}

} // namespace kalmiron
