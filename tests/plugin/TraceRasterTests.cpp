// The trace renderer's coverage: drawn in opaque white into a transparent image, a pixel's alpha
// is the share of it a shape covers, so the alpha summed along a column or a row is the shape's
// extent there, which the geometry fixes.

#include "editor/TraceRaster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace kalmiron;

namespace
{
    constexpr int size = 120;

    struct Drawing
    {
        juce::Image image { juce::Image::ARGB, size, size, true };

        void draw (const TraceRaster::Shape& shape, juce::Rectangle<int> clip = { size, size }, juce::Colour colour = juce::Colours::white)
        {
            juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
            TraceCanvas canvas { pixels, clip, 1.0f };
            TraceRaster::draw (canvas, shape, { colour, colour, colour });
        }

        /** A pixel as stored: premultiplied, to the last bit. */
        juce::uint32 rawAt (int x, int y) const
        {
            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
            return reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer (x, y))->getNativeARGB();
        }

        double alphaAt (int x, int y) const { return image.getPixelAt (x, y).getAlpha() / 255.0; }

        double column (int x) const
        {
            auto sum = 0.0;
            for (int y = 0; y < size; ++y)
                sum += alphaAt (x, y);
            return sum;
        }

        double row (int y) const
        {
            auto sum = 0.0;
            for (int x = 0; x < size; ++x)
                sum += alphaAt (x, y);
            return sum;
        }
    };

    using Points = std::vector<juce::Point<double>>;

    TraceRaster::Shape outlineOf (const Points& points, double width)
    {
        TraceRaster::Shape shape;
        shape.outline = points.data();
        shape.outlinePoints = (int) points.size();
        shape.halfWidth = width / 2.0;
        return shape;
    }
}

TEST (TraceRaster, CoverageAddsUpToTheShapesExtent)
{
    // Levels are 256ths, so a pixel may come out up to 1/256 short; a column or row of pixels
    // adds that up.
    constexpr double levelStep = 1.0 / 256.0;

    struct Case
    {
        std::string what;
        Points points;
        double width;
        bool alongColumns; // the extent measured down each column, or across each row
        int from, to;      // the columns or rows measured
        double extent;
    };

    const std::vector<Case> cases {
        { "level line, width 1.5", { { 0, 50.3 }, { 120, 50.3 } }, 1.5, true, 5, 115, 1.5 },
        { "level line, width 4", { { 0, 60.5 }, { 120, 60.5 } }, 4.0, true, 5, 115, 4.0 },
        { "upright line, width 1.5", { { 60.25, 10 }, { 60.25, 110 } }, 1.5, false, 15, 105, 1.5 },
        { "upright line, width 3", { { 40.5, 10 }, { 40.5, 110 } }, 3.0, false, 15, 105, 3.0 },
        // A line at 45 degrees is sqrt 2 times its width tall in every column.
        { "slope 1, width 2", { { 0, 0 }, { 120, 120 } }, 2.0, true, 10, 110, 2.0 * std::sqrt (2.0) },
    };

    for (const auto& c : cases)
    {
        Drawing d;
        d.draw (outlineOf (c.points, c.width));

        for (int i = c.from; i < c.to; ++i)
        {
            const auto measured = c.alongColumns ? d.column (i) : d.row (i);
            EXPECT_NEAR (measured, c.extent, 0.1 + 8 * levelStep) << c.what << " at " << i;
        }
    }
}

TEST (TraceRaster, FillLiesBetweenTheTraceAndTheCentreLineOnEitherSide)
{
    struct Case
    {
        double traceY, centreY;
    };

    for (const auto c : { Case { 30.25, 60.0 }, Case { 90.75, 60.0 }, Case { 60.0, 60.0 } })
    {
        const Points points { { 0, c.traceY }, { 120, c.traceY } };
        TraceRaster::Shape shape;
        shape.filled = points.data();
        shape.filledPoints = 2;
        shape.centreY = c.centreY;

        Drawing d;
        d.draw (shape);

        for (int x = 0; x < size; ++x)
            EXPECT_NEAR (d.column (x), std::abs (c.traceY - c.centreY), 0.02) << "trace at " << c.traceY << ", column " << x;

        // Nothing beyond the trace or past the centre line.
        const auto top = (int) std::min (c.traceY, c.centreY), bottom = (int) std::max (c.traceY, c.centreY);
        EXPECT_EQ (d.alphaAt (50, top - 1), 0.0);
        EXPECT_EQ (d.alphaAt (50, bottom + 1), 0.0);
    }
}

TEST (TraceRaster, BarsCoverTheirRectanglesAndOverlappingBarsDoNotStack)
{
    const std::vector<TraceRaster::Bar> bars { { 10.0f, 11.0f, 20.25f, 40.75f }, { 30.5f, 31.5f, 5.0f, 15.0f },
                                               { 50.0f, 51.0f, 5.0f, 15.0f }, { 50.0f, 51.0f, 5.0f, 15.0f } };
    TraceRaster::Shape shape;
    shape.bars = bars.data();
    shape.numBars = (int) bars.size();

    Drawing d;
    d.draw (shape, { size, size }, juce::Colours::white.withAlpha (0.5f));

    EXPECT_NEAR (d.column (10), 0.5 * 20.5, 0.1);
    EXPECT_EQ (d.column (9), 0.0);
    EXPECT_EQ (d.column (11), 0.0);

    // Half in each of two columns.
    EXPECT_NEAR (d.column (30), 0.5 * 5.0, 0.05);
    EXPECT_NEAR (d.column (31), 0.5 * 5.0, 0.05);

    // Bars of points that share a pixel column cover it once, as one bar would.
    EXPECT_NEAR (d.alphaAt (50, 10), 0.5, 0.01);
}

TEST (TraceRaster, AClippedDrawingIsTheWholeDrawingInsideTheClip)
{
    // A dense zigzag, as a trace of many samples a point draws.
    Points points;
    for (int i = 0; i <= 80; ++i)
        points.push_back ({ i * 1.5, i % 2 == 0 ? 10.0 + i % 7 : 100.0 - i % 5 });

    auto shape = outlineOf (points, 1.5);
    shape.filled = points.data();
    shape.filledPoints = (int) points.size();
    shape.centreY = 55.0;

    Drawing whole;
    whole.draw (shape);

    for (const auto clip : { juce::Rectangle<int> (0, 0, 7, size), { 33, 20, 19, 61 }, { 90, 0, 30, 3 }, { 50, 50, 1, 1 } })
    {
        Drawing part;
        part.draw (shape, clip);

        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                ASSERT_EQ (part.image.getPixelAt (x, y), clip.contains (x, y) ? whole.image.getPixelAt (x, y) : juce::Colour())
                    << "clip " << clip.toString() << " at " << x << ", " << y;
    }
}

TEST (TraceRaster, HostileGeometryDrawsNothingOutsideItsClipAndReturns)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const Points points { { -1.0e6, nan }, { 0, inf }, { 10, -inf }, { 10, 1.0e9 }, { 1.0e6, 20 } };
    const std::vector<TraceRaster::Bar> bars { { -5.0f, 1.0e9f, -1.0e9f, 1.0e9f }, { 5.0f, 6.0f, (float) nan, 10.0f } };

    for (const auto width : { 1.5, 1000.0, nan })
    {
        auto shape = outlineOf (points, width);
        shape.filled = points.data();
        shape.filledPoints = (int) points.size();
        shape.centreY = nan;
        shape.bars = bars.data();
        shape.numBars = (int) bars.size();

        // A clip reaching past the image on every side: what lies outside is never touched
        // (AddressSanitizer watches the image's memory).
        Drawing beyond;
        beyond.draw (shape, { -50, -50, 400, 400 });

        // A clip inside it: every pixel outside stays as it was.
        const juce::Rectangle<int> clip { 20, 30, 40, 50 };
        Drawing inside;
        inside.draw (shape, clip);

        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                if (! clip.contains (x, y))
                {
                    ASSERT_EQ (inside.image.getPixelAt (x, y), juce::Colour()) << "width " << width << " at " << x << ", " << y;
                }
            }

        // The bar that spans the view covers the clip.
        EXPECT_EQ (inside.image.getPixelAt (30, 40).getAlpha(), 255);
    }
}

TEST (TraceRaster, TracesDrawnTogetherEqualTracesDrawnOneAfterAnother)
{
    // Three translucent traces over each other (a zigzag with its fill, a bar and a dot each),
    // drawn in one call and one call each, into a picture with a background of its own.
    std::vector<Points> points (3);
    std::vector<std::vector<TraceRaster::Bar>> rectangles (3);
    std::vector<TraceRaster::Trace> traces;

    for (int t = 0; t < 3; ++t)
    {
        for (int i = 0; i <= 60; ++i)
            points[(size_t) t].push_back ({ i * 2.0, 60.0 + (i % 2 == 0 ? -1.0 : 1.0) * (10.0 + 13.0 * t + i % 9) });

        rectangles[(size_t) t] = { { 20.0 + t, 21.0 + t, 10.5, 70.25 }, { 40.0 + t, 42.0 + t, 30.0 + t, 33.0 + t } };

        auto shape = outlineOf (points[(size_t) t], 1.0 + t);
        shape.filled = points[(size_t) t].data();
        shape.filledPoints = (int) points[(size_t) t].size();
        shape.centreY = 60.0;
        shape.bars = rectangles[(size_t) t].data();
        shape.numBars = 1;
        shape.dots = rectangles[(size_t) t].data() + 1;
        shape.numDots = 1;

        const auto alpha = (float) (0.3 + 0.2 * t);
        traces.push_back ({ shape, { juce::Colour (0xff30c0f0).withAlpha (alpha), juce::Colour (0xfff08020).withAlpha (0.25f), juce::Colours::white.withAlpha (alpha) } });
    }

    for (const auto format : { juce::Image::ARGB, juce::Image::RGB })
    {
        const auto backdrop = [format] {
            juce::Image image (format, size, size, true);
            juce::Graphics g (image);
            g.fillAll (juce::Colour (0xff262929));
            g.setColour (juce::Colour (0xff909090));
            g.drawHorizontalLine (60, 0.0f, (float) size);
            return image;
        };

        auto together = backdrop(), inTurn = backdrop();
        {
            juce::Image::BitmapData pixels (together, juce::Image::BitmapData::readWrite);
            TraceCanvas canvas { pixels, { size, size }, 1.0f };
            TraceRaster::draw (canvas, traces.data(), (int) traces.size());
        }

        for (const auto& trace : traces)
        {
            juce::Image::BitmapData pixels (inTurn, juce::Image::BitmapData::readWrite);
            TraceCanvas canvas { pixels, { size, size }, 1.0f };
            TraceRaster::draw (canvas, &trace, 1);
        }

        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                ASSERT_EQ (together.getPixelAt (x, y), inTurn.getPixelAt (x, y)) << (format == juce::Image::RGB ? "RGB" : "ARGB") << " at " << x << ", " << y;
    }
}

TEST (TraceRaster, AFullyCoveredRunBlendsEveryPixelAsTheFrameworkBlendsOne)
{
    // Bars on whole pixels cover their rows fully: each pixel is the colour blended over what
    // was there, whatever the run's length (odd and even, long and short).
    const juce::Colour backgrounds[] { juce::Colour (0xff262929), juce::Colour (0x80ff00ff), juce::Colour (0x00000000), juce::Colour (0xffffffff) };
    const juce::Colour colours[] { juce::Colour (0xaa00ff00), juce::Colour (0x2000ffff), juce::Colour (0xfff0f0f0), juce::Colour (0x01ffffff) };

    for (const auto background : backgrounds)
        for (const auto colour : colours)
            for (const auto rows : { 1, 2, 3, 7, 64 })
            {
                const std::vector<TraceRaster::Bar> bars { { 5.0, 6.0, 10.0, 10.0 + rows } };
                TraceRaster::Shape shape;
                shape.bars = bars.data();
                shape.numBars = 1;

                Drawing d;
                d.image.clear (d.image.getBounds(), background);
                const auto before = d.rawAt (5, 9);
                d.draw (shape, { size, size }, colour);

                juce::PixelARGB expected ((juce::uint8) (before >> 24), (juce::uint8) (before >> 16), (juce::uint8) (before >> 8), (juce::uint8) before);
                expected.blend (colour.getPixelARGB());

                for (int y = 10; y < 10 + rows; ++y)
                    ASSERT_EQ (d.rawAt (5, y), expected.getNativeARGB()) << background.toString() << " under " << colour.toString() << ", " << rows << " rows, at row " << y;

                EXPECT_EQ (d.rawAt (5, 9), before);
                EXPECT_EQ (d.rawAt (5, 10 + rows), before);
            }
}

TEST (TraceRaster, AnOpaquePictureGetsTheColoursOfAnARGBOne)
{
    // An RGB picture is drawn through ARGB copies of its pixels, eight neighbouring columns at
    // a time: whatever the clip's width and place, every pixel matches the ARGB picture's,
    // and nothing outside the clip changes. The zigzag reaches the picture's last pixel.
    Points points;
    for (int i = 0; i <= 60; ++i)
        points.push_back ({ i * 2.0, i % 2 == 0 ? 8.0 + i % 5 : (double) size - 0.5 });

    const std::vector<TraceRaster::Bar> bars { { 50.0, 51.0, 0.0, (double) size }, { 118.5, 120.0, 100.0, (double) size } };
    auto shape = outlineOf (points, 2.5);
    shape.filled = points.data();
    shape.filledPoints = (int) points.size();
    shape.centreY = 60.0;
    shape.bars = bars.data();
    shape.numBars = (int) bars.size();
    const TraceRaster::Trace trace { shape, { juce::Colour (0xc030c0f0), juce::Colour (0x60f08020), juce::Colour (0x90ffffff) } };

    for (const auto clip : { juce::Rectangle<int> (0, 0, size, size), { 3, 5, 13, 50 }, { 112, 0, 8, size }, { 117, 90, 3, 30 }, { 0, 119, size, 1 } })
    {
        std::map<juce::Image::PixelFormat, juce::Image> pictures;

        for (const auto format : { juce::Image::ARGB, juce::Image::RGB })
        {
            juce::Image image (format, size, size, true);
            image.clear (image.getBounds(), juce::Colour (0xff262929));
            juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
            TraceCanvas canvas { pixels, clip, 1.0f };
            TraceRaster::draw (canvas, &trace, 1);
            pictures[format] = image;
        }

        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                const auto expected = clip.contains (x, y) ? pictures[juce::Image::ARGB].getPixelAt (x, y) : juce::Colour (0xff262929);
                ASSERT_EQ (pictures[juce::Image::RGB].getPixelAt (x, y), expected) << "clip " << clip.toString() << " at " << x << ", " << y;
            }
    }
}
