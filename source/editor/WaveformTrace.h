#pragma once

#include "../common/Relaxed.h"

#include <juce_graphics/juce_graphics.h>

namespace kalmiron
{

/** One capture buffer drawn as a waveform: 1024 points across the view, outlined, filled
    towards the centre line, or both. */
namespace WaveformTrace
{
    inline constexpr int numPoints = 1024;             // points of every trace, whatever the width

    /** Points first..last of the 1024, both included. */
    struct PointRange { int first, last; };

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
    };

    /** The points whose segments, joints, dots and bars can reach the clip, for an outline
        that wide (0 for none). */
    PointRange pointsReachingClip (juce::Rectangle<int> clip, int width, float outlineWidth) noexcept;

    /** The trace of one buffer of bufferLength samples. Only the points whose drawing can reach
        the clip region are computed; the pixels inside it are those of the whole trace. */
    void draw (juce::Graphics& g, const Relaxed<float>* buffer, const Frame& frame, const Style& style);

    /** The trace with only the given points computed: it is cut there and closed along the
        centre line, so that every pixel its drawing reaches from those points is exact. */
    void draw (juce::Graphics& g, const Relaxed<float>* buffer, const Frame& frame, const Style& style, PointRange points);
}

} // namespace kalmiron
