#include "TraceRaster.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kalmiron
{

namespace
{
    using Point = juce::Point<double>;

    constexpr int subColumns = 4;
    constexpr double subColumnWeight = 1.0 / subColumns;
    constexpr double infinity = std::numeric_limits<double>::infinity();
    constexpr int fullLevel = 255;

    /** A pixel's coverage as a level, in 256ths as a path renderer's edge table counts it;
        full from 255 on. */
    int coverageLevel (double coverage) noexcept
    {
        return coverage > 0.0 ? (int) std::min (coverage * 256.0, (double) fullLevel) : 0;
    }

    /** The coverage of one column's rows, from weighted spans: as runs of rows at one level.
        Between the rows where spans end, every row is covered by the same spans, so a column
        of hundreds of rows is a handful of runs. */
    class ColumnCoverage
    {
    public:
        struct Run
        {
            int first, level; // from row `first` to the next run's first row
        };

        explicit ColumnCoverage (int rows)
            : numRows (rows)
        {
            spans.reserve (16);
            runs.reserve (64);
            ends.reserve (32);
        }

        /** Rows are the clip's, from 0 at its top; a span may reach beyond them. */
        void add (double top, double bottom, double weight)
        {
            top = std::max (top, 0.0);
            bottom = std::min (bottom, (double) numRows);

            if (top < bottom) // not an empty span, one beyond the rows, or not a number
                spans.push_back ({ top, bottom, weight });
        }

        bool isEmpty() const noexcept { return spans.empty(); }

        /** Turns the spans into runs, the last at level 0; empties the spans. */
        const std::vector<Run>& finishColumn()
        {
            runs.clear();
            ends.clear();

            for (const auto& span : spans)
            {
                ends.push_back ((int) span.top);
                ends.push_back (std::min ((int) span.bottom, numRows - 1));
            }

            std::sort (ends.begin(), ends.end());
            ends.erase (std::unique (ends.begin(), ends.end()), ends.end());

            for (size_t i = 0; i < ends.size(); ++i)
            {
                const auto row = ends[i];
                append (row, levelOf (row));

                if (i + 1 < ends.size() && row + 1 < ends[i + 1])
                    append (row + 1, levelOf (row + 1));
            }

            if (! ends.empty())
                append (ends.back() + 1, 0);

            spans.clear();
            return runs;
        }

    private:
        struct Span
        {
            double top, bottom, weight;
        };

        int levelOf (int row) const noexcept
        {
            auto coverage = 0.0;

            for (const auto& span : spans)
                coverage += span.weight * std::max (0.0, std::min (span.bottom, row + 1.0) - std::max (span.top, (double) row));

            return coverageLevel (coverage);
        }

        void append (int row, int level)
        {
            if (runs.empty() || runs.back().level != level)
                runs.push_back ({ row, level });
        }

        int numRows;
        std::vector<Span> spans;
        std::vector<Run> runs;
        std::vector<int> ends;
    };

    /** Where the vertical line at x crosses the points within `radius` of the segment a–b (a
        capsule: the segment's band and a disc at each end), or false where it misses. */
    bool capsuleSpan (Point a, Point b, double x, double radius, double& top, double& bottom) noexcept
    {
        auto lo = infinity, hi = -infinity;

        for (const auto end : { a, b })
        {
            const auto dx = x - end.x;

            if (std::abs (dx) <= radius)
            {
                const auto d = std::sqrt (radius * radius - dx * dx);
                lo = std::min (lo, end.y - d);
                hi = std::max (hi, end.y + d);
            }
        }

        const auto ux = b.x - a.x, uy = b.y - a.y;
        const auto length2 = ux * ux + uy * uy;

        if (length2 > 0.0)
        {
            // Points (x, y) whose projection falls on the segment ...
            const auto along = (x - a.x) * ux;
            auto bodyTop = -infinity, bodyBottom = infinity;

            if (uy > 0.0)
            {
                bodyTop = a.y - along / uy;
                bodyBottom = a.y + (length2 - along) / uy;
            }
            else if (uy < 0.0)
            {
                bodyTop = a.y + (length2 - along) / uy;
                bodyBottom = a.y - along / uy;
            }
            else if (along < 0.0 || along > length2)
            {
                bodyTop = infinity;
            }

            // ... and that lie within the radius of its line.
            const auto across = (x - a.x) * uy;
            const auto reach = radius * std::sqrt (length2);

            if (ux > 0.0)
            {
                bodyTop = std::max (bodyTop, a.y + (across - reach) / ux);
                bodyBottom = std::min (bodyBottom, a.y + (across + reach) / ux);
            }
            else if (std::abs (across) > reach)
            {
                bodyTop = infinity;
            }

            if (bodyTop <= bodyBottom)
            {
                lo = std::min (lo, bodyTop);
                hi = std::max (hi, bodyBottom);
            }
        }

        top = lo;
        bottom = hi;
        return lo <= hi;
    }

    /** Blends a colour over a pixel at a coverage level. */
    forcedinline void blendAt (juce::PixelARGB& pixel, const juce::PixelARGB& colour, int level) noexcept
    {
        if (level >= fullLevel)
            pixel.blend (colour);
        else if (level > 0)
            pixel.blend (colour, (juce::uint32) level);
    }

    /** The polyline's vertices, walked by a position that never moves left. */
    struct Walk
    {
        const Point* points;
        int count;
        int segment = 0;
    };
}

void TraceRaster::draw (TraceCanvas& canvas, const Shape& shape, const Colours& colours)
{
    const auto clip = canvas.clip.getIntersection ({ canvas.pixels.width, canvas.pixels.height });

    if (clip.isEmpty() || canvas.pixels.pixelFormat != juce::Image::ARGB)
        return;

    const auto rows = clip.getHeight();
    const auto clipTop = (double) clip.getY();
    ColumnCoverage bars (rows), outline (rows), fill (rows);

    const auto barColour = colours.bar.getPixelARGB();
    const auto outlineColour = colours.outline.getPixelARGB();
    const auto fillColour = colours.fill.getPixelARGB();

    const auto radius = shape.halfWidth;
    const auto drawOutline = radius > 0.0 && shape.outlinePoints > 0;
    const auto drawFill = shape.filledPoints > 1;
    Walk outlineWalk { shape.outline, shape.outlinePoints };
    Walk fillWalk { shape.filled, shape.filledPoints };
    int firstBar = 0;

    for (int column = clip.getX(); column < clip.getRight(); ++column)
    {
        const auto left = (double) column, right = left + 1.0;

        // Bars: their share of the column's width.
        while (firstBar < shape.numBars && shape.bars[firstBar].right <= left)
            ++firstBar;

        for (int b = firstBar; b < shape.numBars && shape.bars[b].left < right; ++b)
        {
            const auto& bar = shape.bars[b];
            const auto share = std::min ((double) bar.right, right) - std::max ((double) bar.left, left);

            if (share > 0.0)
                bars.add (bar.top - clipTop, bar.bottom - clipTop, share);
        }

        for (int sub = 0; sub < subColumns; ++sub)
        {
            const auto x = left + (sub + 0.5) * subColumnWeight;

            if (drawOutline)
            {
                auto& walk = outlineWalk;

                while (walk.segment + 1 < walk.count && walk.points[walk.segment + 1].x < x - radius)
                    ++walk.segment;

                auto top = infinity, bottom = -infinity;

                for (int s = walk.segment; s < walk.count && walk.points[s].x <= x + radius; ++s)
                {
                    const auto& a = walk.points[s];
                    const auto& b = s + 1 < walk.count ? walk.points[s + 1] : a;
                    double segmentTop, segmentBottom;

                    if (capsuleSpan (a, b, x, radius, segmentTop, segmentBottom))
                    {
                        top = std::min (top, segmentTop);
                        bottom = std::max (bottom, segmentBottom);
                    }

                    if (s + 1 >= walk.count)
                        break;
                }

                if (top <= bottom)
                    outline.add (top - clipTop, bottom - clipTop, subColumnWeight);
            }

            if (drawFill)
            {
                auto& walk = fillWalk;

                while (walk.segment + 2 < walk.count && walk.points[walk.segment + 1].x < x)
                    ++walk.segment;

                const auto& a = walk.points[walk.segment];
                const auto& b = walk.points[walk.segment + 1];

                if (x >= a.x && x <= b.x)
                {
                    const auto y = b.x > a.x ? a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x) : b.y;
                    fill.add (std::min (y, shape.centreY) - clipTop, std::max (y, shape.centreY) - clipTop, subColumnWeight);
                }
            }
        }

        if (bars.isEmpty() && outline.isEmpty() && fill.isEmpty())
            continue;

        const auto& barRuns = bars.finishColumn();
        const auto& outlineRuns = outline.finishColumn();
        const auto& fillRuns = fill.finishColumn();

        // Walks the three run lists together: each stretch of rows where no level changes is
        // drawn with one colour, its bar, outline and fill at their levels composed once.
        size_t nextBar = 0, nextOutline = 0, nextFill = 0;
        int barLevel = 0, outlineLevel = 0, fillLevel = 0;
        const auto startOf = [] (const std::vector<ColumnCoverage::Run>& runs, size_t next) {
            return next < runs.size() ? runs[next].first : std::numeric_limits<int>::max();
        };
        const auto enter = [] (const std::vector<ColumnCoverage::Run>& runs, int row, size_t& next, int& level) {
            while (next < runs.size() && runs[next].first <= row)
                level = runs[next++].level;
        };

        auto row = std::min ({ startOf (barRuns, 0), startOf (outlineRuns, 0), startOf (fillRuns, 0) });
        const auto stride = canvas.pixels.lineStride;

        while (row < rows)
        {
            enter (barRuns, row, nextBar, barLevel);
            enter (outlineRuns, row, nextOutline, outlineLevel);
            enter (fillRuns, row, nextFill, fillLevel);

            const auto end = std::min ({ startOf (barRuns, nextBar), startOf (outlineRuns, nextOutline), startOf (fillRuns, nextFill), rows });
            auto* pixel = reinterpret_cast<juce::PixelARGB*> (canvas.pixels.getPixelPointer (column, clip.getY() + row));

            juce::PixelARGB stack (0, 0, 0, 0);
            blendAt (stack, barColour, barLevel);
            blendAt (stack, outlineColour, outlineLevel);
            blendAt (stack, fillColour, fillLevel);

            // An opaque colour blended over a pixel replaces it, to the last bit.
            if (stack.getAlpha() == 0xff)
            {
                for (auto r = row; r < end; ++r, pixel = juce::addBytesToPointer (pixel, stride))
                    pixel->set (stack);
            }
            else if (stack.getAlpha() != 0)
            {
                for (auto r = row; r < end; ++r, pixel = juce::addBytesToPointer (pixel, stride))
                    pixel->blend (stack);
            }

            row = end;
        }
    }
}

void TraceRaster::fillRectangle (TraceCanvas& canvas, juce::Rectangle<double> area, juce::Colour colour)
{
    const auto clip = canvas.clip.getIntersection ({ canvas.pixels.width, canvas.pixels.height })
                          .getIntersection (area.getSmallestIntegerContainer());

    if (clip.isEmpty() || canvas.pixels.pixelFormat != juce::Image::ARGB)
        return;

    const auto source = colour.getPixelARGB();
    const auto overlap = [] (double from, double to, int pixel) {
        return std::clamp (std::min (to, pixel + 1.0) - std::max (from, (double) pixel), 0.0, 1.0);
    };

    for (int y = clip.getY(); y < clip.getBottom(); ++y)
    {
        const auto rowShare = overlap (area.getY(), area.getBottom(), y);
        auto* pixel = reinterpret_cast<juce::PixelARGB*> (canvas.pixels.getPixelPointer (clip.getX(), y));

        for (int x = clip.getX(); x < clip.getRight(); ++x, ++pixel)
        {
            const auto coverage = rowShare * overlap (area.getX(), area.getRight(), x);
            blendAt (*pixel, source, coverageLevel (coverage));
        }
    }
}

} // namespace kalmiron
