#pragma once

#include "../common/Relaxed.h"
#include "TraceRaster.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace kalmiron
{

/** One capture buffer drawn as a waveform: 1024 points across the view, outlined, filled
    towards the centre line, or both. */
namespace WaveformTrace
{
    inline constexpr int numPoints = 1024; // points of every trace, whatever the width

    /** Points first..last of the 1024, both included. */
    struct PointRange
    {
        int first, last;
    };

    /** How one trace is drawn. */
    struct Style
    {
        juce::Colour strokeColour, fillColour;
        float scale = 1.0f;
        bool drawStroke = true, drawFill = true;
        float strokeWidth = 1.5f;
    };

    /** The part of the cycle the view shows and the size it is drawn at. */
    struct Frame
    {
        double cycleLength = 0.0;
        double span = 1.0, start = 0.0;
        int width = 0, height = 0;

        /** The same points: equal but for the height, which only the drawing uses. */
        bool samePoints (const Frame& other) const noexcept
        {
            return cycleLength == other.cycleLength && span == other.span && start == other.start && width == other.width;
        }
    };

    /** How the samples of a frame become points: the positions of the points in the buffer,
        how many samples a point stands for, and so whether points interpolate between
        samples (with a dot at each sample when they are far apart), take the extremes of
        several, or take one each. */
    struct Sampling
    {
        explicit Sampling (const Frame& frame) noexcept;

        double step, first;
        double samplesPerPoint;
        int samplesRead;
        bool interpolate, decimate, dots;
    };

    /** What a trace draws at one point, read from the samples it stands for, before the
        scale is applied: the value, the extremes and whether a zero-crossing bar joins them,
        and the sample a dot marks. */
    struct PointValues
    {
        float value = 0.0f;
        float high = 0.0f, low = 0.0f;
        bool bar = false;
        bool dot = false;
        float dotSample = 0.0f;
    };

    /** The first and last sample slot a point reads, both included. */
    struct SampleSpan
    {
        uint32_t first, last;
    };

    PointValues computePoint (const Relaxed<float>* buffer, const Sampling& sampling, int point) noexcept;
    SampleSpan samplesOfPoint (const Sampling& sampling, int point) noexcept;

    /** The outline's thickness a style draws, 0 for none. */
    float outlineWidth (const Style& style) noexcept;

    /** The points whose segments, joints, dots and bars can reach the clip, for an outline
        that wide (0 for none). */
    PointRange pointsReachingClip (juce::Rectangle<int> clip, int width, float outlineWidth) noexcept;

    /** The trace of one buffer. Only the points whose drawing can reach the canvas's clip are
        computed; the pixels inside it are those of the whole trace. */
    void draw (TraceCanvas& canvas, const Relaxed<float>* buffer, const Frame& frame, const Style& style);

    /** The trace with only the given points computed: it is cut there, so that every pixel its
        drawing reaches from those points is exact. */
    void draw (TraceCanvas& canvas, const Relaxed<float>* buffer, const Frame& frame, const Style& style, PointRange points);

    /** The trace drawn from points already read, 1024 of them, of which those in `points`
        are used: dots, bars, then the outline, then the fill. */
    void drawPoints (TraceCanvas& canvas, const PointValues* values, const Frame& frame, const Style& style, PointRange points);

    /** Room for one trace's geometry: every point of the outline with its two ends on the
        centre line, and a bar and a dot at each point. */
    struct Geometry
    {
        juce::Point<double> outline[numPoints + 2];
        TraceRaster::Bar bars[numPoints];
        TraceRaster::Bar dots[numPoints];
    };

    /** The trace of `drawPoints` as geometry in the pixels of a canvas of that scale, kept in
        `geometry`, for TraceRaster to draw with others. */
    TraceRaster::Trace shapePoints (Geometry& geometry, float canvasScale, const PointValues* values, const Frame& frame, const Style& style, PointRange points);
}

} // namespace kalmiron
