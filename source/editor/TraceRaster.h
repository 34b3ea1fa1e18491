#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kalmiron
{

/** Where traces are drawn: the pixels of an ARGB or RGB image, the part of them that may change, and
    how many of them one of the view's pixels spans. */
struct TraceCanvas
{
    juce::Image::BitmapData& pixels;
    juce::Rectangle<int> clip;
    float scale = 1.0f;
};

/** Traces drawn straight into an image's pixels, one column at a time.

    A dense trace is a polyline of a thousand steep segments: a general path renderer spends
    most of its time sorting their crossings of every scan line. Here each pixel column is
    looked at across four sub-columns: at each, the outline covers the span of all points within
    its half-width (round ends and joints, the union of the segments' capsules), the fill the
    span between the polyline and the centre line, and the bars and dots their rectangles. Each
    pixel's coverage is the mean of the four spans' overlaps with it, so every column's pixels
    depend on the shape alone, never on which part of the image is being drawn.

    Several traces are drawn together, column by column: the pixels of eight neighbouring
    columns are copied out row by row, every trace is blended over each column's copy in
    order, and the copies go back, so a pixel that four traces cover is fetched and stored once. Within a trace the layers blend in the order a
    painter would draw them: dots, then bars, outline and fill. */
namespace TraceRaster
{
    /** A rectangle in the image's pixels: a vertical bar or a dot. */
    struct Bar
    {
        double left, right, top, bottom;
    };

    /** One trace's geometry in the image's pixels: an outline through `outline` (x never
        decreasing), a fill between the polyline through `filled` and the centre line, and bars
        and dots each sorted by their left edge. */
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

        const Bar* dots = nullptr;
        int numDots = 0;
    };

    /** Dots are drawn in the outline's colour. */
    struct Colours
    {
        juce::Colour outline, fill, bar;
    };

    struct Trace
    {
        Shape shape;
        Colours colours;
    };

    /** Draws the traces in order, each over those before it. */
    void draw (TraceCanvas& canvas, const Trace* traces, int numTraces);

    inline void draw (TraceCanvas& canvas, const Shape& shape, const Colours& colours)
    {
        const Trace trace { shape, colours };
        draw (canvas, &trace, 1);
    }
}

} // namespace kalmiron
