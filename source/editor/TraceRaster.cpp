#include "TraceRaster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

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

        /** The runs of a finished column, the last at level 0 (none when nothing covers it),
            followed by one more that starts after every row. */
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
            : numRows (std::max (rows, 1)),
              endRows ((size_t) (numRows + bitsPerWord - 1) / bitsPerWord)
        {
            reserve (16);
        }

        /** Rows are the clip's, from 0 at its top; a span may reach beyond them. */
        forcedinline void add (double top, double bottom, double weight)
        {
            top = std::max (top, 0.0);
            bottom = std::min (bottom, (double) numRows);

            if (! (top < bottom)) // an empty span, one beyond the rows, or not a number
                return;

            if (numSpans == capacity)
                reserve (2 * numSpans);

            tops[numSpans] = top;
            bottoms[numSpans] = bottom;
            weights[numSpans] = weight;
            ++numSpans;
        }

        bool isEmpty() const noexcept { return numSpans == 0; }

        /** Turns the spans into runs, the last at level 0; empties the spans. */
        Runs finishColumn()
        {
            if (numSpans == 0)
            {
                runs[0] = { std::numeric_limits<int>::max(), 0 };
                return { runs.data(), 0 };
            }

            // The rows where spans end, marked in a row of bits and read back in order, each once.
            auto lowest = numRows, highest = -1;

            const auto mark = [&] (int row) {
                endRows[(size_t) row / bitsPerWord] |= (uint64_t) 1 << ((unsigned) row % bitsPerWord);
                lowest = std::min (lowest, row);
                highest = std::max (highest, row);
            };

            for (size_t i = 0; i < numSpans; ++i)
            {
                mark ((int) tops[i]);
                mark (std::min ((int) bottoms[i], numRows - 1));
            }

#if defined(__SSE2__) || defined(_M_X64)
            // Four spans, one a sub-column, is the outline's and the fill's usual column.
            if (numSpans == 4)
                return levelRuns (lowest, highest, FourSpans (*this));
#endif

            return levelRuns (lowest, highest, [this] (int row) noexcept {
                const auto top = (double) row, bottom = top + 1.0;
                auto coverage = 0.0;

                for (size_t i = 0; i < numSpans; ++i)
                    coverage += weights[i] * std::max (0.0, std::min (bottoms[i], bottom) - std::max (tops[i], top));

                return coverage;
            });
        }

    private:
        /** The runs of the marked rows, from the lowest to the highest; empties the marks and
            the spans. The rows whose levels start runs are each end, and the row after it where
            the next end lies further on: every row between two ends is covered alike. */
        template<typename CoverageOfRow>
        Runs levelRuns (int lowest, int highest, CoverageOfRow coverageOf) noexcept
        {
            // A run for each change of level, after one whose level is none.
            auto* const guard = runs.data();
            auto* last = guard;
            *guard = { -1, -1 };

            const auto append = [&last] (int row, int level) {
                if (last->level != level)
                    *++last = { row, level };
            };

            auto previous = lowest - 1;

            for (auto word = lowest / bitsPerWord; word <= highest / bitsPerWord; ++word)
            {
                for (auto bits = endRows[(size_t) word]; bits != 0; bits &= bits - 1)
                {
                    const auto row = word * bitsPerWord + lowestBit (bits);

                    if (previous + 1 < row)
                        append (previous + 1, coverageLevel (coverageOf (previous + 1)));

                    append (row, coverageLevel (coverageOf (row)));
                    previous = row;
                }

                endRows[(size_t) word] = 0;
            }

            append (previous + 1, 0);

            // Past the last run, one that starts after every row.
            last[1] = { std::numeric_limits<int>::max(), 0 };
            numSpans = 0;
            return { guard + 1, (size_t) (last - guard) };
        }

#if defined(__SSE2__) || defined(_M_X64)
        /** The coverage of a row by four spans, two spans at a time: each product the scalar
            loop's, summed in the same order. */
        struct FourSpans
        {
            explicit FourSpans (const ColumnCoverage& c) noexcept
                : tops01 (_mm_loadu_pd (c.tops.data())),
                  tops23 (_mm_loadu_pd (c.tops.data() + 2)),
                  bottoms01 (_mm_loadu_pd (c.bottoms.data())),
                  bottoms23 (_mm_loadu_pd (c.bottoms.data() + 2)),
                  weights01 (_mm_loadu_pd (c.weights.data())),
                  weights23 (_mm_loadu_pd (c.weights.data() + 2))
            {
            }

            double operator() (int row) const noexcept
            {
                const auto top = (double) row;
                const auto rowTop = _mm_set1_pd (top), rowBottom = _mm_set1_pd (top + 1.0);
                const auto zero = _mm_setzero_pd();
                const auto shares = [&] (__m128d spanTops, __m128d spanBottoms, __m128d spanWeights) {
                    return _mm_mul_pd (spanWeights, _mm_max_pd (_mm_sub_pd (_mm_min_pd (spanBottoms, rowBottom), _mm_max_pd (spanTops, rowTop)), zero));
                };
                const auto first = shares (tops01, bottoms01, weights01), second = shares (tops23, bottoms23, weights23);

                auto coverage = _mm_cvtsd_f64 (first);
                coverage += _mm_cvtsd_f64 (_mm_unpackhi_pd (first, first));
                coverage += _mm_cvtsd_f64 (second);
                coverage += _mm_cvtsd_f64 (_mm_unpackhi_pd (second, second));
                return coverage;
            }

            const __m128d tops01, tops23, bottoms01, bottoms23, weights01, weights23;
        };
#endif

        static constexpr int bitsPerWord = 64;

        static int lowestBit (uint64_t bits) noexcept
        {
#if defined(__GNUC__) || defined(__clang__)
            return __builtin_ctzll (bits);
#else
            int bit = 0;

            while ((bits & 1) == 0)
            {
                bits >>= 1;
                ++bit;
            }

            return bit;
#endif
        }

        /** Room for `count` spans, and for the runs of their ends: two ends a span, a level at
            and after each, one more at the end, one before them all and one after. The room
            only grows. */
        void reserve (size_t count)
        {
            capacity = std::max (count, (size_t) 2);
            tops.resize (capacity);
            bottoms.resize (capacity);
            weights.resize (capacity);
            runs.resize (4 * capacity + 3);
        }

        const int numRows;
        std::vector<double> tops, bottoms, weights;
        size_t numSpans = 0, capacity = 0;
        std::vector<uint64_t> endRows;
        std::vector<Run> runs;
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

#if defined(__SSE2__) || defined(_M_X64)
    /** A colour as it is blended: its four channels, alpha last, as 16-bit lanes, twice over so
        that it lies over two unpacked pixels at once. */
    using BlendColour = __m128i;

    BlendColour toBlendColour (juce::PixelARGB colour) noexcept
    {
        const auto lanes = _mm_unpacklo_epi8 (_mm_cvtsi32_si128 ((int) colour.getNativeARGB()), _mm_setzero_si128());
        return _mm_unpacklo_epi64 (lanes, lanes);
    }

    /** 256 - the colour's alpha, in every lane: what a pixel under it is multiplied by. */
    __m128i inverseAlpha (BlendColour colour) noexcept
    {
        return _mm_sub_epi16 (_mm_set1_epi16 (0x100), _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (colour, 0xff), 0xff));
    }

    /** juce::PixelARGB::blend, on lanes: every channel becomes the colour's plus the pixel's
        times (256 - the colour's alpha) / 256, held at 255. */
    BlendColour blendLanes (BlendColour colour, __m128i pixelLanes) noexcept
    {
        return _mm_min_epi16 (_mm_add_epi16 (colour, _mm_srli_epi16 (_mm_mullo_epi16 (pixelLanes, inverseAlpha (colour)), 8)), _mm_set1_epi16 (0xff));
    }

    int alphaOf (BlendColour colour) noexcept { return _mm_extract_epi16 (colour, 3); }

    juce::PixelARGB toPixel (BlendColour colour) noexcept
    {
        juce::PixelARGB pixel;
        const auto native = _mm_cvtsi128_si32 (_mm_packus_epi16 (colour, colour));
        std::memcpy (static_cast<void*> (&pixel), &native, sizeof (pixel));
        return pixel;
    }

    /** Blends one colour over a run of pixels, as juce::PixelARGB::blend does each of them, four
        at a time; the pack back to bytes holds every channel at 255. */
    forcedinline void blendRun (juce::PixelARGB* pixels, int count, BlendColour colour) noexcept
    {
        const auto zero = _mm_setzero_si128();
        const auto alpha = inverseAlpha (colour);
        const auto blendWords = [&] (__m128i destination) { return _mm_add_epi16 (colour, _mm_srli_epi16 (_mm_mullo_epi16 (destination, alpha), 8)); };
        int i = 0;

        for (; i + 4 <= count; i += 4)
        {
            auto* at = reinterpret_cast<__m128i*> (pixels + i);
            const auto four = _mm_loadu_si128 (at);
            _mm_storeu_si128 (at, _mm_packus_epi16 (blendWords (_mm_unpacklo_epi8 (four, zero)), blendWords (_mm_unpackhi_epi8 (four, zero))));
        }

        if (i + 2 <= count)
        {
            auto* at = reinterpret_cast<__m128i*> (pixels + i);
            _mm_storel_epi64 (at, _mm_packus_epi16 (blendWords (_mm_unpacklo_epi8 (_mm_loadl_epi64 (at), zero)), zero));
            i += 2;
        }

        if (i < count)
        {
            const auto blended = _mm_cvtsi128_si32 (_mm_packus_epi16 (blendWords (_mm_unpacklo_epi8 (_mm_cvtsi32_si128 ((int) pixels[i].getNativeARGB()), zero)), zero));
            std::memcpy (static_cast<void*> (pixels + i), &blended, sizeof (juce::PixelARGB));
        }
    }
#else
    using BlendColour = juce::PixelARGB;

    BlendColour toBlendColour (juce::PixelARGB colour) noexcept { return colour; }

    BlendColour blendLanes (BlendColour colour, BlendColour pixel) noexcept
    {
        pixel.blend (colour);
        return pixel;
    }

    int alphaOf (BlendColour colour) noexcept { return colour.getAlpha(); }
    juce::PixelARGB toPixel (BlendColour colour) noexcept { return colour; }

    forcedinline void blendRun (juce::PixelARGB* pixels, int count, BlendColour colour) noexcept
    {
        for (int i = 0; i < count; ++i)
            pixels[i].blend (colour);
    }
#endif

    /** A colour at every coverage level, as blended over a transparent pixel. Blending one of
        these over a pixel is, to the last bit, blending the colour at that level:
        juce::PixelARGB::blend scales the colour by the level exactly as here before it blends. */
    class LevelledColour
    {
    public:
        explicit LevelledColour (juce::PixelARGB colour) noexcept
        {
            for (int i = 0; i < fullLevel; ++i)
            {
                auto level = juce::PixelARGB (0, 0, 0, 0);
                level.blend (colour, (juce::uint32) i);
                levels[i] = toBlendColour (level);
            }

            levels[fullLevel] = toBlendColour (colour);
        }

        /** The colour at a level from 0 to 255, as blended. */
        const BlendColour& at (int level) const noexcept { return levels[level]; }

    private:
        BlendColour levels[fullLevel + 1];
    };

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

            double xs[subColumns];

            for (int sub = 0; sub < subColumns; ++sub)
                xs[sub] = left + (sub + 0.5) * subColumnWeight;

            if (drawOutline)
            {
#if defined(__SSE2__) || defined(_M_X64)
                addOutlines (xs[0], xs[1]);
                addOutlines (xs[2], xs[3]);
#else
                for (const auto x : xs)
                    addOutline (x);
#endif
            }

            if (drawFill)
                for (const auto x : xs)
                    addFill (x);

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

        /** Blends the covered column over `pixels`, its copy from the clip's top row on. */
        void blendOver (juce::PixelARGB* pixels, int endRow) const noexcept
        {
            // The dots first, on their own, as a painter would put them down before the trace.
            int level = 0;

            for (size_t i = 0; i < dotRuns.size(); ++i)
            {
                const auto from = dotRuns[i].first;
                const auto to = i + 1 < dotRuns.size() ? dotRuns[i + 1].first : endRow;
                level = dotRuns[i].level;

                if (level > 0)
                    blendRun (pixels + from, to - from, outlineColour.at (level));
            }

            // Then the stretches; most columns have no bar.
            if (barRuns.empty())
                blendStretches<false> (pixels, endRow);
            else
                blendStretches<true> (pixels, endRow);
        }

    private:
        /** Each stretch of rows where no level of bar, outline or fill changes, drawn with one
            colour, its bar, outline and fill at their levels composed once. Runs start on rows
            that only grow, and each stretch ends where one of them starts: a stretch enters at
            most one new run of each layer. Without bars, the bar's layer is transparent. */
        template<bool withBars>
        void blendStretches (juce::PixelARGB* pixels, int endRow) const noexcept
        {
            const auto* barRun = barRuns.runs;
            const auto* outlineRun = outlineRuns.runs;
            const auto* fillRun = fillRuns.runs;
            int barLevel = 0, outlineLevel = 0, fillLevel = 0;
            const auto enter = [] (const ColumnCoverage::Run*& run, int row, int& runLevel) {
                const auto entered = run->first <= row;
                runLevel = entered ? run->level : runLevel;
                run += entered ? 1 : 0;
            };

            auto row = std::min (outlineRun->first, fillRun->first);

            if constexpr (withBars)
                row = std::min (row, barRun->first);

            while (row < endRow)
            {
                enter (outlineRun, row, outlineLevel);
                enter (fillRun, row, fillLevel);
                auto end = std::min (std::min (outlineRun->first, fillRun->first), endRow);

                // A layer at level 0 is transparent, and a blend over a transparent pixel is a
                // copy: each layer is blended over the ones below, whatever they hold.
                auto stack = outlineColour.at (outlineLevel);

                if constexpr (withBars)
                {
                    enter (barRun, row, barLevel);
                    end = std::min (end, barRun->first);
                    stack = blendLanes (stack, barColour.at (barLevel));
                }

                stack = blendLanes (fillColour.at (fillLevel), stack);
                const auto alpha = alphaOf (stack);

                // An opaque colour blended over a pixel replaces it, to the last bit.
                if (alpha == 0xff)
                    std::fill (pixels + row, pixels + end, toPixel (stack));
                else if (alpha != 0)
                    blendRun (pixels + row, end - row, stack);

                row = end;
            }
        }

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

#if defined(__SSE2__) || defined(_M_X64)
        /** What capsuleSpan works out of a segment alone, each value in both lanes, with the
            scalars its branches look at. */
        struct SegmentValues
        {
            int index = -1;
            __m128d startX, startY, endX, endY, ux, uys, length2s, reach;
            double uy, length2;
            bool uxPositive;
        };

        /** The values of segment s, kept for the last few segments looked at: the walk comes
            back to each of them from several sub-columns. */
        const SegmentValues& segmentValues (int s) noexcept
        {
            auto& values = nearSegments[(size_t) s % std::size (nearSegments)];

            if (values.index != s)
            {
                const auto& a = outlineWalk.points[s];
                const auto& b = s + 1 < outlineWalk.count ? outlineWalk.points[s + 1] : a;
                const auto ux = b.x - a.x, uy = b.y - a.y;
                const auto length2 = ux * ux + uy * uy;

                values.index = s;
                values.startX = _mm_set1_pd (a.x);
                values.startY = _mm_set1_pd (a.y);
                values.endX = _mm_set1_pd (b.x);
                values.endY = _mm_set1_pd (b.y);
                values.ux = _mm_set1_pd (ux);
                values.uys = _mm_set1_pd (uy);
                values.length2s = _mm_set1_pd (length2);
                values.reach = _mm_set1_pd (shape.halfWidth * std::sqrt (length2));
                values.uy = uy;
                values.length2 = length2;
                values.uxPositive = ux > 0.0;
            }

            return values;
        }

        /** addOutline at two sub-columns at once, one in each lane: every segment's capsule is
            worked out for both with the arithmetic of capsuleSpan, and each lane takes the
            segments addOutline takes at its x. */
        void addOutlines (double firstX, double secondX)
        {
            const auto radius = shape.halfWidth;
            auto& walk = outlineWalk;
            const auto* const points = walk.points;
            const auto count = walk.count;

            while (walk.segment + 1 < count && points[walk.segment + 1].x < firstX - radius)
                ++walk.segment;

            // Where the second sub-column's segments start.
            auto secondStart = walk.segment;

            while (secondStart + 1 < count && points[secondStart + 1].x < secondX - radius)
                ++secondStart;

            const auto select = [] (__m128d mask, __m128d ifSet, __m128d otherwise) { return _mm_or_pd (_mm_and_pd (mask, ifSet), _mm_andnot_pd (mask, otherwise)); };
            const auto absolute = [] (__m128d v) { return _mm_andnot_pd (_mm_set1_pd (-0.0), v); };

            const auto xs = _mm_setr_pd (firstX, secondX);
            const auto radii = _mm_set1_pd (radius);
            const auto reachedUpTo = _mm_setr_pd (firstX + radius, secondX + radius);
            const auto radiusSquared = _mm_set1_pd (radius * radius);
            const auto infinities = _mm_set1_pd (infinity);
            const auto secondLane = _mm_castsi128_pd (_mm_setr_epi32 (0, 0, -1, -1));
            auto running = _mm_castsi128_pd (_mm_set1_epi32 (-1));
            auto top = infinities, bottom = _mm_set1_pd (-infinity);

            // std::min (top, v) and std::max (bottom, v), lane by lane where the mask is set.
            const auto addSpan = [&] (__m128d mask, __m128d spanTop, __m128d spanBottom) {
                top = select (mask, _mm_min_pd (spanTop, top), top);
                bottom = select (mask, _mm_max_pd (spanBottom, bottom), bottom);
            };

            const auto addDisc = [&] (__m128d mask, __m128d centreX, __m128d centreY) {
                const auto dx = _mm_sub_pd (xs, centreX);
                const auto inside = _mm_and_pd (mask, _mm_cmple_pd (absolute (dx), radii));
                const auto d = _mm_sqrt_pd (_mm_max_pd (_mm_sub_pd (radiusSquared, _mm_mul_pd (dx, dx)), _mm_setzero_pd()));
                addSpan (inside, _mm_sub_pd (centreY, d), _mm_add_pd (centreY, d));
            };

            for (int s = walk.segment; s < count; ++s)
            {
                const auto& segment = segmentValues (s);

                // A lane runs from its first segment until the first that starts beyond its reach.
                const auto within = _mm_cmple_pd (segment.startX, reachedUpTo);
                running = _mm_and_pd (running, s >= secondStart ? within : _mm_or_pd (within, secondLane));

                if (_mm_movemask_pd (running) == 0)
                    break;

                const auto taken = s >= secondStart ? running : _mm_andnot_pd (secondLane, running);

                // The disc at a segment's start is the end disc of the one before, where a lane
                // takes that one too.
                if (s == walk.segment || s == secondStart)
                    addDisc (taken, segment.startX, segment.startY);

                addDisc (taken, segment.endX, segment.endY);

                if (segment.length2 > 0.0)
                {
                    // Points whose projection falls on the segment ...
                    const auto offsets = _mm_sub_pd (xs, segment.startX);
                    const auto along = _mm_mul_pd (offsets, segment.ux);
                    const auto ay = segment.startY;
                    auto bodyTop = _mm_set1_pd (-infinity), bodyBottom = infinities;

                    if (segment.uy > 0.0 || segment.uy < 0.0)
                    {
                        const auto fromStart = _mm_sub_pd (ay, _mm_div_pd (along, segment.uys));
                        const auto fromEnd = _mm_add_pd (ay, _mm_div_pd (_mm_sub_pd (segment.length2s, along), segment.uys));
                        bodyTop = segment.uy > 0.0 ? fromStart : fromEnd;
                        bodyBottom = segment.uy > 0.0 ? fromEnd : fromStart;
                    }
                    else
                    {
                        const auto off = _mm_or_pd (_mm_cmplt_pd (along, _mm_setzero_pd()), _mm_cmpgt_pd (along, segment.length2s));
                        bodyTop = select (off, infinities, bodyTop);
                    }

                    // ... and that lie within the radius of its line.
                    const auto across = _mm_mul_pd (offsets, segment.uys);

                    if (segment.uxPositive)
                    {
                        bodyTop = _mm_max_pd (_mm_add_pd (ay, _mm_div_pd (_mm_sub_pd (across, segment.reach), segment.ux)), bodyTop);
                        bodyBottom = _mm_min_pd (_mm_add_pd (ay, _mm_div_pd (_mm_add_pd (across, segment.reach), segment.ux)), bodyBottom);
                    }
                    else
                    {
                        bodyTop = select (_mm_cmpgt_pd (absolute (across), segment.reach), infinities, bodyTop);
                    }

                    addSpan (_mm_and_pd (taken, _mm_cmple_pd (bodyTop, bodyBottom)), bodyTop, bodyBottom);
                }

                if (s + 1 >= count)
                    break;
            }

            alignas (16) double tops[2], bottoms[2];
            _mm_store_pd (tops, top);
            _mm_store_pd (bottoms, bottom);

            for (int lane = 0; lane < 2; ++lane)
                if (tops[lane] <= bottoms[lane])
                    outline.add (tops[lane] - clipTop, bottoms[lane] - clipTop, subColumnWeight);
        }
#endif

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
        const LevelledColour outlineColour, fillColour, barColour;
        const bool drawOutline, drawFill;
        Walk outlineWalk, fillWalk;
        int firstBar = 0, firstDot = 0;
#if defined(__SSE2__) || defined(_M_X64)
        SegmentValues nearSegments[8];
#endif
    };
}

namespace
{
    /** How one format's pixels are read into ARGB and written back: one at a time, and where
        `eightAtOnce`, eight neighbours of a row into eight columns of copies `columnStride`
        pixels apart. */
    struct ARGBPixels
    {
        static constexpr bool eightAtOnce = false;

        static juce::PixelARGB read (const juce::uint8* pixel) noexcept { return *reinterpret_cast<const juce::PixelARGB*> (pixel); }
        static void write (juce::uint8* pixel, juce::PixelARGB value) noexcept { *reinterpret_cast<juce::PixelARGB*> (pixel) = value; }
    };

    /** An opaque pixel becomes an ARGB one of full alpha; written back, its alpha is dropped. */
    struct RGBPixels
    {
        static juce::PixelARGB read (const juce::uint8* pixel) noexcept
        {
            juce::PixelARGB value;
            value.set (*reinterpret_cast<const juce::PixelRGB*> (pixel));
            return value;
        }

        static void write (juce::uint8* pixel, juce::PixelARGB value) noexcept { reinterpret_cast<juce::PixelRGB*> (pixel)->set (value); }

#if ! JUCE_MAC && ! JUCE_ANDROID && ! JUCE_BIG_ENDIAN
        // An RGB pixel's bytes lie in the order of an ARGB pixel's colour bytes (blue, green,
        // red): each of a row's eight pixels is read and written as the four bytes from its
        // first on, the fourth being the next pixel's first. The last pixel's three are the top
        // of the four bytes before them, so nothing past the eight is touched.
        static constexpr bool eightAtOnce = true;

        /** Calls `f (c)` for each of the first seven pixels, c from 0 to 6, written out. */
        template<typename Function>
        static void forTheFirstSeven (Function&& f) noexcept
        {
            forEach (f, std::make_index_sequence<7>());
        }

        template<typename Function, size_t... c>
        static void forEach (Function& f, std::index_sequence<c...>) noexcept
        {
            (f (c), ...);
        }

        static void readEight (const juce::uint8* pixels, juce::PixelARGB* columns, size_t columnStride) noexcept
        {
            // The byte after each pixel's three gives way to full alpha.
            const auto store = [columns, columnStride] (size_t c, juce::uint32 colour) {
                const auto native = colour | 0xff000000u;
                std::memcpy (static_cast<void*> (columns + c * columnStride), &native, sizeof (native));
            };

            const auto fourFrom = [pixels] (size_t offset) {
                juce::uint32 four;
                std::memcpy (&four, pixels + offset, sizeof (four));
                return four;
            };

            forTheFirstSeven ([&] (size_t c) { store (c, fourFrom (3 * c)); });
            store (7, fourFrom (20) >> 8);
        }

        static void writeEight (const juce::PixelARGB* columns, size_t columnStride, juce::uint8* pixels) noexcept
        {
            // In order, each pixel's fourth byte is overwritten by the next pixel's first.
            const auto colour = [columns, columnStride] (size_t c) { return columns[c * columnStride].getNativeARGB(); };

            const auto fourAt = [pixels] (size_t offset, juce::uint32 four) { std::memcpy (pixels + offset, &four, sizeof (four)); };

            forTheFirstSeven ([&] (size_t c) { fourAt (3 * c, colour (c)); });
            fourAt (20, ((colour (6) >> 16) & 0xffu) | (colour (7) << 8));
        }
#else
        static constexpr bool eightAtOnce = false;
#endif
    };

    /** The pixels of a few neighbouring columns, copied out as their traces come to need them
        and written back together. Every row is read and written a few pixels at a time, not a
        pixel per column: an image's column is a row's length apart from one pixel to the next. */
    template<typename Pixels>
    class ColumnBlock
    {
    public:
        static constexpr int maxColumns = 8; // as many as a row is read and written at once

        ColumnBlock (const juce::Image::BitmapData& image, juce::Rectangle<int> clipArea)
            : data (image.data),
              lineStride (image.lineStride),
              pixelStride (image.pixelStride),
              clip (clipArea),
              pixels ((size_t) (maxColumns * clipArea.getHeight()))
        {
        }

        /** Starts the block of columns from x on, `count` of them, none loaded. */
        void start (int x, int count) noexcept
        {
            left = x;
            numColumns = count;
            loadedFirst = loadedEnd = 0;
        }

        /** The copy of column `index` of the block, from the clip's top row, with rows first to
            before last loaded. */
        juce::PixelARGB* column (int index, int first, int last) noexcept
        {
            if (loadedFirst >= loadedEnd)
                loadedFirst = loadedEnd = first;

            if (first < loadedFirst)
                load (first, loadedFirst);

            if (last > loadedEnd)
                load (loadedEnd, last);

            loadedFirst = std::min (loadedFirst, first);
            loadedEnd = std::max (loadedEnd, last);

            return pixels.data() + (size_t) (index * clip.getHeight());
        }

        /** Writes the loaded rows of every column back. */
        void finish() noexcept
        {
            copyRows<true> (loadedFirst, loadedEnd);
            loadedFirst = loadedEnd = 0;
        }

    private:
        void load (int first, int last) noexcept { copyRows<false> (first, last); }

        /** Copies the rows from `first` to before `last` of every column, out of the image or
            back into it. */
        template<bool intoImage>
        void copyRows (int first, int last) noexcept
        {
            const auto columnStride = (size_t) clip.getHeight();
            auto* row = data + (size_t) (clip.getY() + first) * (size_t) lineStride + (size_t) left * (size_t) pixelStride;
            auto* copies = pixels.data() + first;

            for (int r = first; r < last; ++r, row += lineStride, ++copies)
            {
                if constexpr (Pixels::eightAtOnce)
                {
                    if (numColumns == maxColumns)
                    {
                        if constexpr (intoImage)
                            Pixels::writeEight (copies, columnStride, row);
                        else
                            Pixels::readEight (row, copies, columnStride);

                        continue;
                    }
                }

                auto* pixel = row;

                for (size_t c = 0; c < (size_t) numColumns; ++c, pixel += pixelStride)
                {
                    if constexpr (intoImage)
                        Pixels::write (pixel, copies[c * columnStride]);
                    else
                        copies[c * columnStride] = Pixels::read (pixel);
                }
            }
        }

        juce::uint8* const data;
        const int lineStride, pixelStride;
        const juce::Rectangle<int> clip;
        std::vector<juce::PixelARGB> pixels;
        int left = 0, numColumns = 0;
        int loadedFirst = 0, loadedEnd = 0;
    };

    template<typename Pixels>
    void drawColumns (const juce::Image::BitmapData& image, juce::Rectangle<int> clip, std::vector<TraceColumns>& traces)
    {
        const auto rows = clip.getHeight();
        ColumnBlock<Pixels> block (image, clip);
        std::vector<TraceColumns*> covering;
        covering.reserve (traces.size());

        for (int blockLeft = clip.getX(); blockLeft < clip.getRight(); blockLeft += ColumnBlock<Pixels>::maxColumns)
        {
            const auto count = std::min (ColumnBlock<Pixels>::maxColumns, clip.getRight() - blockLeft);
            block.start (blockLeft, count);

            for (int c = 0; c < count; ++c)
            {
                covering.clear();
                auto first = rows, end = 0;

                for (auto& trace : traces)
                {
                    if (trace.cover (blockLeft + c))
                    {
                        covering.push_back (&trace);
                        trace.extendRows (first, end);
                    }
                }

                first = std::max (first, 0);
                end = std::min (end, rows);

                if (first >= end)
                    continue;

                auto* column = block.column (c, first, end);

                for (const auto* trace : covering)
                    trace->blendOver (column, end);
            }

            block.finish();
        }
    }
}

void TraceRaster::draw (TraceCanvas& canvas, const Trace* traces, int numTraces)
{
    const auto clip = canvas.clip.getIntersection ({ canvas.pixels.width, canvas.pixels.height });
    const auto format = canvas.pixels.pixelFormat;

    if (clip.isEmpty() || numTraces <= 0 || (format != juce::Image::ARGB && format != juce::Image::RGB))
        return;

    std::vector<TraceColumns> columns;
    columns.reserve ((size_t) numTraces);

    for (int t = 0; t < numTraces; ++t)
        columns.emplace_back (traces[t], clip.getHeight(), (double) clip.getY());

    // An opaque image's pixels are blended as opaque ARGB ones: the colour channels come out
    // as an RGB pixel's own blend gives them.
    if (format == juce::Image::RGB)
        drawColumns<RGBPixels> (canvas.pixels, clip, columns);
    else
        drawColumns<ARGBPixels> (canvas.pixels, clip, columns);
}

} // namespace kalmiron
