#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace kalmiron
{

/** Where traces are drawn: the pixels of an ARGB image, the part of them that may change, and
    how many of them one of the view's pixels spans. */
struct TraceCanvas
{
    juce::Image::BitmapData& pixels;
    juce::Rectangle<int> clip;
    float scale = 1.0f;
};

/** A trace drawn straight into an image's pixels, one column at a time.

    A dense trace is a polyline of a thousand steep segments: a general path renderer spends
    most of its time sorting their crossings of every scan line. Here each pixel column is
    looked at across four sub-columns: at each, the outline covers the span of all points within
    its half-width (round ends and joints, the union of the segments' capsules), the fill the
    span between the polyline and the centre line, and the bars their rectangles. Each pixel's
    coverage is the mean of the four spans' overlaps with it, so every column's pixels depend on
    the shape alone, never on which part of the image is being drawn.

    The layers blend in the order a painter would draw them: bars, outline, fill. */
namespace TraceRaster
{
    /** A vertical bar, in the image's pixels. */
    struct Bar
    {
        float left, right, top, bottom;
    };

    /** One trace's geometry in the image's pixels: an outline through `outline` (x never
        decreasing), a fill between the polyline through `filled` and the centre line, and bars
        sorted by their left edge. */
    struct Shape
    {
        const juce::Point<double>* outline = nullptr;
        int outlinePoints = 0;
        double halfWidth = 0.0;

        const juce::Point<double>* filled = nullptr;
        int filledPoints = 0;
        double centreY = 0.0;

        const Bar* bars = nullptr;
        int numBars = 0;
    };

    struct Colours
    {
        juce::Colour outline, fill, bar;
    };

    void draw (TraceCanvas& canvas, const Shape& shape, const Colours& colours);

    /** A rectangle with anti-aliased edges, in the image's pixels. */
    void fillRectangle (TraceCanvas& canvas, juce::Rectangle<double> area, juce::Colour colour);
}

} // namespace kalmiron
