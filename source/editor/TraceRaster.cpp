#include "TraceRaster.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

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

        /** The runs of a finished column, the last at level 0 (none when nothing covers it). */
        struct Runs
        {
            const Run* runs = nullptr;
            size_t count = 0;

            bool empty() const noexcept { return count == 0; }
            size_t size() const noexcept { return count; }
            const Run& operator[] (size_t i) const noexcept { return runs[i]; }
            const Run& front() const noexcept { return runs[0]; }
            const Run& back() const noexcept { return runs[count - 1]; }
        };

        explicit ColumnCoverage (int rows)
            : numRows (rows)
        {
            spans.reserve (16);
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
        Runs finishColumn()
        {
            // Two ends a span, and a run at and after each end: the room only grows.
            const auto most = 2 * spans.size();

            if (ends.size() < most)
            {
                ends.resize (most);
                runs.resize (2 * most + 1);
            }

            // The rows where spans end, in order, each once (a handful: sorted by insertion).
            size_t numEnds = 0;

            const auto insert = [&] (int row) {
                auto i = numEnds;

                while (i > 0 && ends[i - 1] > row)
                {
                    ends[i] = ends[i - 1];
                    --i;
                }

                if (i > 0 && ends[i - 1] == row)
                {
                    // Already there: close the gap again.
                    for (auto j = i; j < numEnds; ++j)
                        ends[j] = ends[j + 1];

                    return;
                }

                ends[i] = row;
                ++numEnds;
            };

            for (const auto& span : spans)
            {
                insert ((int) span.top);
                insert (std::min ((int) span.bottom, numRows - 1));
            }

            numRuns = 0;

            for (size_t i = 0; i < numEnds; ++i)
            {
                const auto row = ends[i];
                append (row, levelOf (row));

                if (i + 1 < numEnds && row + 1 < ends[i + 1])
                    append (row + 1, levelOf (row + 1));
            }

            if (numEnds > 0)
                append (ends[numEnds - 1] + 1, 0);

            spans.clear();
            return { runs.data(), numRuns };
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

        void append (int row, int level) noexcept
        {
            if (numRuns == 0 || runs[numRuns - 1].level != level)
                runs[numRuns++] = { row, level };
        }

        int numRows;
        std::vector<Span> spans;
        std::vector<int> ends;
        std::vector<Run> runs;
        size_t numRuns = 0;
    };

    /** Where the vertical line at x crosses the points within `radius` of the segment a–b (a
        capsule: the segment's band and a disc at each end), or false where it misses. The disc
        at a may be left out where the segment before, ending there, has added it already. */
    bool capsuleSpan (Point a, Point b, double x, double radius, bool withStartDisc, double& top, double& bottom) noexcept
    {
        auto lo = infinity, hi = -infinity;

        const auto addDisc = [&] (Point centre) {
            const auto dx = x - centre.x;

            if (std::abs (dx) <= radius)
            {
                const auto d = std::sqrt (radius * radius - dx * dx);
                lo = std::min (lo, centre.y - d);
                hi = std::max (hi, centre.y + d);
            }
        };

        if (withStartDisc)
            addDisc (a);

        addDisc (b);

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

    /** Blends one colour over a run of pixels, as juce::PixelARGB::blend does each of them: every
        channel becomes the colour's plus the pixel's times (256 - the colour's alpha) / 256,
        held at 255. Two pixels at a time where the processor has SSE2. */
    void blendRun (juce::PixelARGB* pixels, int count, juce::PixelARGB colour) noexcept
    {
        int i = 0;

#if defined(__SSE2__) || defined(_M_X64)
        const auto zero = _mm_setzero_si128();
        const auto source = _mm_unpacklo_epi8 (_mm_set1_epi32 ((int) colour.getNativeARGB()), zero);
        const auto alpha = _mm_set1_epi16 ((short) (0x100 - colour.getAlpha()));

        for (; i + 2 <= count; i += 2)
        {
            auto* at = reinterpret_cast<__m128i*> (pixels + i);
            const auto destination = _mm_unpacklo_epi8 (_mm_loadl_epi64 (at), zero);
            const auto blended = _mm_add_epi16 (source, _mm_srli_epi16 (_mm_mullo_epi16 (destination, alpha), 8));
            _mm_storel_epi64 (at, _mm_packus_epi16 (blended, zero));
        }
#endif

        for (; i < count; ++i)
            pixels[i].blend (colour);
    }

    /** The polyline's vertices, walked by a position that never moves left. */
    struct Walk
    {
        const Point* points;
        int count;
        int segment = 0;
    };

    /** One trace on its way through the columns: what covers the column at hand, and that
        coverage blended over a copy of the column's pixels. */
    class TraceColumns
    {
    public:
        TraceColumns (const TraceRaster::Trace& trace, int rows, double topOfClip)
            : shape (trace.shape),
              clipTop (topOfClip),
              dots (rows),
              bars (rows),
              outline (rows),
              fill (rows),
              outlineColour (trace.colours.outline.getPixelARGB()),
              fillColour (trace.colours.fill.getPixelARGB()),
              barColour (trace.colours.bar.getPixelARGB()),
              drawOutline (shape.halfWidth > 0.0 && shape.outlinePoints > 0),
              drawFill (shape.filledPoints > 1),
              outlineWalk { shape.outline, shape.outlinePoints },
              fillWalk { shape.filled, shape.filledPoints }
        {
        }

        /** Finds what covers the column; false when nothing does. Columns come left to right. */
        bool cover (int column)
        {
            const auto left = (double) column, right = left + 1.0;

            addRectangles (dots, shape.dots, shape.numDots, firstDot, left, right);
            addRectangles (bars, shape.bars, shape.numBars, firstBar, left, right);

            for (int sub = 0; sub < subColumns; ++sub)
            {
                const auto x = left + (sub + 0.5) * subColumnWeight;

                if (drawOutline)
                    addOutline (x);

                if (drawFill)
                    addFill (x);
            }

            if (dots.isEmpty() && bars.isEmpty() && outline.isEmpty() && fill.isEmpty())
                return false;

            dotRuns = dots.finishColumn();
            barRuns = bars.finishColumn();
            outlineRuns = outline.finishColumn();
            fillRuns = fill.finishColumn();
            return true;
        }

        /** The rows the covered column reaches, from `first` to before `end`. */
        void extendRows (int& first, int& end) const noexcept
        {
            for (const auto* runs : { &dotRuns, &barRuns, &outlineRuns, &fillRuns })
            {
                if (! runs->empty())
                {
                    first = std::min (first, runs->front().first);
                    end = std::max (end, runs->back().first);
                }
            }
        }

        /** Blends the covered column over `pixels`, which hold the rows from `firstRow` on. */
        void blendOver (juce::PixelARGB* pixels, int firstRow, int endRow) const noexcept
        {
            // The dots first, on their own, as a painter would put them down before the trace.
            int level = 0;

            for (size_t i = 0; i < dotRuns.size(); ++i)
            {
                const auto from = dotRuns[i].first;
                const auto to = i + 1 < dotRuns.size() ? dotRuns[i + 1].first : endRow;
                level = dotRuns[i].level;

                if (level > 0)
                    for (auto r = from; r < to; ++r)
                        blendAt (pixels[r - firstRow], outlineColour, level);
            }

            // Then each stretch of rows where no level of bar, outline or fill changes, drawn
            // with one colour, its bar, outline and fill at their levels composed once.
            size_t nextBar = 0, nextOutline = 0, nextFill = 0;
            int barLevel = 0, outlineLevel = 0, fillLevel = 0;
            const auto startOf = [] (const ColumnCoverage::Runs& runs, size_t next) {
                return next < runs.size() ? runs[next].first : std::numeric_limits<int>::max();
            };
            const auto enter = [] (const ColumnCoverage::Runs& runs, int row, size_t& next, int& runLevel) {
                while (next < runs.size() && runs[next].first <= row)
                    runLevel = runs[next++].level;
            };

            auto row = std::min ({ startOf (barRuns, 0), startOf (outlineRuns, 0), startOf (fillRuns, 0) });

            while (row < endRow)
            {
                enter (barRuns, row, nextBar, barLevel);
                enter (outlineRuns, row, nextOutline, outlineLevel);
                enter (fillRuns, row, nextFill, fillLevel);

                const auto end = std::min ({ startOf (barRuns, nextBar), startOf (outlineRuns, nextOutline), startOf (fillRuns, nextFill), endRow });

                juce::PixelARGB stack (0, 0, 0, 0);
                blendAt (stack, barColour, barLevel);
                blendAt (stack, outlineColour, outlineLevel);
                blendAt (stack, fillColour, fillLevel);

                // An opaque colour blended over a pixel replaces it, to the last bit.
                if (stack.getAlpha() == 0xff)
                    std::fill (pixels + (row - firstRow), pixels + (end - firstRow), stack);
                else if (stack.getAlpha() != 0)
                    blendRun (pixels + (row - firstRow), end - row, stack);

                row = end;
            }
        }

    private:
        /** Rectangles: their share of the column's width. */
        void addRectangles (ColumnCoverage& coverage, const TraceRaster::Bar* rectangles, int count, int& first, double left, double right)
        {
            while (first < count && rectangles[first].right <= left)
                ++first;

            for (int b = first; b < count && rectangles[b].left < right; ++b)
            {
                const auto& bar = rectangles[b];
                const auto share = std::min (bar.right, right) - std::max (bar.left, left);

                if (share > 0.0)
                    coverage.add (bar.top - clipTop, bar.bottom - clipTop, share);
            }
        }

        void addOutline (double x)
        {
            const auto radius = shape.halfWidth;
            auto& walk = outlineWalk;

            while (walk.segment + 1 < walk.count && walk.points[walk.segment + 1].x < x - radius)
                ++walk.segment;

            auto top = infinity, bottom = -infinity;

            for (int s = walk.segment; s < walk.count && walk.points[s].x <= x + radius; ++s)
            {
                const auto& a = walk.points[s];
                const auto& b = s + 1 < walk.count ? walk.points[s + 1] : a;
                double segmentTop, segmentBottom;

                if (capsuleSpan (a, b, x, radius, s == walk.segment, segmentTop, segmentBottom))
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

        void addFill (double x)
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

        const TraceRaster::Shape& shape;
        const double clipTop;
        ColumnCoverage dots, bars, outline, fill;
        ColumnCoverage::Runs dotRuns, barRuns, outlineRuns, fillRuns;
        const juce::PixelARGB outlineColour, fillColour, barColour;
        const bool drawOutline, drawFill;
        Walk outlineWalk, fillWalk;
        int firstBar = 0, firstDot = 0;
    };
}

namespace
{
    /** Copies a column's pixels from `top` down into `column`, and back. */
    template<typename ImagePixel>
    struct ColumnCopy
    {
        static void read (const juce::uint8* top, int stride, juce::PixelARGB* column, int count) noexcept
        {
            for (int r = 0; r < count; ++r, top += stride)
                column[r].set (*reinterpret_cast<const ImagePixel*> (top));
        }

        static void write (const juce::PixelARGB* column, juce::uint8* top, int stride, int count) noexcept
        {
            for (int r = 0; r < count; ++r, top += stride)
                reinterpret_cast<ImagePixel*> (top)->set (column[r]);
        }
    };
}

void TraceRaster::draw (TraceCanvas& canvas, const Trace* traces, int numTraces)
{
    const auto clip = canvas.clip.getIntersection ({ canvas.pixels.width, canvas.pixels.height });
    const auto format = canvas.pixels.pixelFormat;

    if (clip.isEmpty() || numTraces <= 0 || (format != juce::Image::ARGB && format != juce::Image::RGB))
        return;

    // An opaque image's pixels are blended as opaque ARGB ones: the colour channels come out
    // as an RGB pixel's own blend gives them.
    const auto read = format == juce::Image::RGB ? ColumnCopy<juce::PixelRGB>::read : ColumnCopy<juce::PixelARGB>::read;
    const auto write = format == juce::Image::RGB ? ColumnCopy<juce::PixelRGB>::write : ColumnCopy<juce::PixelARGB>::write;

    const auto rows = clip.getHeight();
    std::vector<TraceColumns> columns;
    std::vector<TraceColumns*> covering;
    columns.reserve ((size_t) numTraces);
    covering.reserve ((size_t) numTraces);

    for (int t = 0; t < numTraces; ++t)
        columns.emplace_back (traces[t], rows, (double) clip.getY());

    // One column of pixels, copied out while the traces blend over it.
    std::vector<juce::PixelARGB> column ((size_t) rows);
    const auto stride = canvas.pixels.lineStride;

    for (int x = clip.getX(); x < clip.getRight(); ++x)
    {
        covering.clear();
        auto first = rows, end = 0;

        for (auto& trace : columns)
        {
            if (trace.cover (x))
            {
                covering.push_back (&trace);
                trace.extendRows (first, end);
            }
        }

        first = std::max (first, 0);
        end = std::min (end, rows);

        if (first >= end)
            continue;

        auto* top = canvas.pixels.getPixelPointer (x, clip.getY() + first);
        read (top, stride, column.data(), end - first);

        for (const auto* trace : covering)
            trace->blendOver (column.data(), first, end);

        write (column.data(), top, stride, end - first);
    }
}

} // namespace kalmiron
