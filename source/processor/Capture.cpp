#include "Capture.h"

#include "FloatPairs.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace kalmiron
{

namespace
{
    /** Samples handled together; their slots and values live on the stack (6 KB). */
    constexpr int stepLength = 256;

    using FullStep = std::integral_constant<int, stepLength>;

    /** The steps of the longest block that takes a linked run in its own pass (a source
        publishes runs of 4096 frames at the most). */
    constexpr int maxLinkedSteps = 16;

    /** From here on a position rounds to the last slot or beyond. */
    constexpr double lastSlotFrom = CaptureState::lastIndex - 0.5;

    /** The slot of a position in the cycle that is not negative (NaN: the last slot), rounded
        as captureIndex rounds, halves away from zero. A position less its whole part is exact,
        and so is the comparison of that with one half. */
    uint32_t slotOf (double position) noexcept
    {
        const double clamped = position < lastSlotFrom ? position : lastSlotFrom;
        const auto whole = (int32_t) clamped;
        return (uint32_t) whole + (clamped - (double) whole >= 0.5 ? 1u : 0u);
    }

    /** first, first + 1, ... into n slots, four at a time. */
    void countFrom (uint32_t first, uint32_t* slots, int n) noexcept
    {
        int j = 0;

#if defined(__SSE2__) || defined(_M_X64)
        const __m128i four = _mm_set1_epi32 (4);
        __m128i next = _mm_add_epi32 (_mm_set1_epi32 ((int) first), _mm_setr_epi32 (0, 1, 2, 3));

        for (; j + 4 <= n; j += 4)
        {
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (slots + j), next);
            next = _mm_add_epi32 (next, four);
        }
#endif

        for (; j < n; ++j)
            slots[j] = first + (uint32_t) j;
    }

    /** Where the samples of one block go. Sample i's position is (i + phase) + shift, added in
        that order in double precision; its place in the cycle is the remainder of that by the
        cycle length, taken towards minus infinity and rounded to a slot.

        The remainder comes from comparisons and at most two subtractions of one or two cycle
        lengths, each exact (the operands lie within a factor of two of each other), so it is
        the very number fmod gives; positions further out than that take fmod itself. Positions
        never fall as the sample number rises, so a block splits into runs of samples within
        one range, found by binary search.

        Within a run the slots rise by one per sample, unless a rounding error could carry a
        position across a half: the positions of samples i and j differ from j - i by at most
        a few units in the last place of numbers below 2^34 (the cycle length is held below
        2^31, and so is a block), less than 2^-18 of a sample. So when the run's first position
        lies at least `stepMargin` from a half, every later slot is the first plus the samples
        since; otherwise each position is rounded on its own.
    */
    class CycleSlots
    {
    public:
        CycleSlots (double phase, double shift, double length) noexcept
            : phaseSamples (phase),
              shiftSamples (shift),
              cycleLength (length),
              twoCycles (2.0 * length),
              fourCycles (4.0 * length),
              stepsExactly (length < 2147483648.0)
        {
        }

        /** The slots of the block's samples first .. first + n - 1, into slots[0, n); adds the
            chunks they fall in to `written`. True when the slots follow each other, from slots[0]
            on. */
        bool fill (int first, int n, uint32_t* slots, CaptureState::WrittenChunks& written) const noexcept
        {
            bool consecutive = true;

            for (int from = 0; from < n;)
            {
                const auto range = rangeOf (position (first + from));
                int end = n;

                if (rangeOf (position (first + n - 1)) != range)
                {
                    int inside = from, outside = n - 1;

                    while (outside - inside > 1)
                    {
                        const int middle = inside + (outside - inside) / 2;
                        (rangeOf (position (first + middle)) == range ? inside : outside) = middle;
                    }

                    end = outside;
                }

                if (range == farBelow || range == farAbove)
                {
                    // Remainders of positions this far out wrap more than once within the run.
                    for (int j = from; j < end; ++j)
                    {
                        slots[j] = slotOf (remainder (range, position (first + j)));
                        written.add (slots[j], slots[j]);
                    }

                    consecutive = false;
                }
                else
                {
                    const double start = remainder (range, position (first + from));
                    const auto startSlot = slotOf (start);

                    if (stepsExactly && std::abs (start - std::floor (start) - 0.5) >= stepMargin)
                    {
                        const int rising = (int) std::min ((uint32_t) (end - from), CaptureState::lastIndex - startSlot);

                        countFrom (startSlot, slots + from, rising);

                        for (int j = from + rising; j < end; ++j)
                            slots[j] = CaptureState::lastIndex;

                        consecutive = consecutive && from == 0 && end == n && rising == n;
                    }
                    else
                    {
                        for (int j = from; j < end; ++j)
                            slots[j] = slotOf (remainder (range, position (first + j)));

                        consecutive = false;
                    }

                    written.add (slots[from], slots[end - 1]);
                }

                from = end;
            }

            return consecutive;
        }

        /** Whether the slots of the block's samples first .. first + n - 1 (n > 0) follow each
            other, the first being `startSlot`, as `fill` finds them: within one range of the
            cycle, the first position far enough from a half, the last slot not reached. */
        bool risesFrom (int first, int n, uint32_t& startSlot) const noexcept
        {
            const auto range = rangeOf (position (first));

            if (! stepsExactly || range == farBelow || range == farAbove || rangeOf (position (first + n - 1)) != range)
                return false;

            const double start = remainder (range, position (first));
            startSlot = slotOf (start);
            return std::abs (start - std::floor (start) - 0.5) >= stepMargin && CaptureState::lastIndex - startSlot >= (uint32_t) n;
        }

    private:
        static constexpr double stepMargin = 1.0 / 1024.0;

        enum Range
        {
            farBelow,
            beforeStart,
            firstCycle,
            secondCycle,
            thirdCycle,
            fourthCycle,
            farAbove
        };

        double position (int sample) const noexcept { return ((double) sample + phaseSamples) + shiftSamples; }

        Range rangeOf (double x) const noexcept
        {
            if (! (x > -cycleLength))
                return farBelow;
            if (x < 0.0)
                return beforeStart;
            if (x < cycleLength)
                return firstCycle;
            if (x < twoCycles)
                return secondCycle;
            if (x < fourCycles)
                return x - twoCycles < cycleLength ? thirdCycle : fourthCycle;
            return farAbove;
        }

        double remainder (Range range, double x) const noexcept
        {
            switch (range)
            {
                case beforeStart: return x + cycleLength; // fmod gives x itself here
                case firstCycle: return x;
                case secondCycle: return x - cycleLength;
                case thirdCycle: return x - twoCycles;
                case fourthCycle: return (x - twoCycles) - cycleLength;
                case farBelow:
                case farAbove:
                default:
                {
                    const double r = std::fmod (x, cycleLength);
                    return r < 0.0 ? r + cycleLength : r;
                }
            }
        }

        double phaseSamples, shiftSamples, cycleLength, twoCycles, fourCycles;
        bool stepsExactly;
    };

    // The loops over a block's samples: with a fixed length (a full step) the compiler turns
    // them into vector code.
    template<typename Length>
    void copySamples (const float* __restrict source, float* __restrict values, Length n) noexcept
    {
        for (int j = 0; j < n; ++j)
            values[j] = source[j];
    }

    template<typename Length>
    void meanOfSamples (const float* __restrict left, const float* __restrict right, float* __restrict values, Length n) noexcept
    {
        for (int j = 0; j < n; ++j)
            values[j] = (left[j] + right[j]) * 0.5f;
    }

    template<typename Length>
    void halfOfSamples (const float* __restrict source, float* __restrict values, Length n) noexcept
    {
        for (int j = 0; j < n; ++j)
            values[j] = (source[j] + 0.0f) * 0.5f;
    }

    /** The sum of the four inputs' values, added in their order. */
    template<typename Length>
    void sumOfInputs (const float* __restrict first, const float* __restrict second, const float* __restrict third,
                      const float* __restrict fourth, float* __restrict sums, Length n) noexcept
    {
        for (int j = 0; j < n; ++j)
            sums[j] = (((0.0f + first[j]) + second[j]) + third[j]) + fourth[j];
    }

    // The loops between the values on the stack and the shared buffers, whose samples are
    // relaxed atomics: the compiler neither vectorises nor unrolls atomic accesses, and one
    // per turn of a loop costs about twice what eight to a turn do. Where it can, a loop moves
    // two neighbouring samples with one 64-bit access (FloatPairs), the pairs starting at the
    // first of the buffer's samples that lies at a multiple of eight bytes.

    /** Two of a buffer's samples at `to` from two values at `from`, or the other way round. */
    inline void transferPair (Relaxed<float>* to, const float* from) noexcept
    {
        FloatPairs::storePair<std::memory_order_relaxed> (to, from);
    }

    inline void transferPair (float* to, const Relaxed<float>* from) noexcept
    {
        FloatPairs::loadPair<std::memory_order_relaxed> (from, to);
    }

    /** source[0, n) into target[0, n): values into a buffer's samples, or samples into values. */
    template<typename Target, typename Source, typename Length>
    void transferSamples (Target* target, const Source* source, Length n) noexcept
    {
        static_assert (std::is_same_v<Target, float> != std::is_same_v<Source, float>);

        const int count = n;
        int j = 0;

        if constexpr (FloatPairs::widePairs)
        {
            const void* buffer = std::is_same_v<Target, float> ? static_cast<const void*> (source) : static_cast<const void*> (target);

            if (count > 0 && ! FloatPairs::pairAligned (buffer))
            {
                target[0] = source[0];
                j = 1;
            }

            for (; j + 8 <= count; j += 8)
            {
#pragma GCC unroll 4
                for (int k = 0; k < 8; k += 2)
                    transferPair (target + j + k, source + j + k);
            }

            for (; j + 2 <= count; j += 2)
                transferPair (target + j, source + j);
        }
        else
        {
            for (; j + 8 <= count; j += 8)
            {
#pragma GCC unroll 8
                for (int k = 0; k < 8; ++k)
                    target[j + k] = source[j + k];
            }
        }

        for (; j < count; ++j)
            target[j] = source[j];
    }

    /** Slots that follow each other from `first` on, read as an array of them. */
    struct RisingSlots
    {
        uint32_t first;

        uint32_t operator[] (int j) const noexcept { return first + (uint32_t) j; }
    };

    /** values[j] into samples[slots[j]], j from 0 to n - 1 in turn. */
    template<typename Length>
    void storeSamples (Relaxed<float>* samples, const uint32_t* slots, const float* values, Length n) noexcept
    {
        const int count = n;

#pragma GCC unroll 8
        for (int j = 0; j < count; ++j)
            samples[slots[j]] = values[j];
    }

    template<typename Length>
    void storeSamples (Relaxed<float>* samples, RisingSlots slots, const float* values, Length n) noexcept
    {
        transferSamples (samples + slots.first, values, n);
    }

    /** samples[slots[j]] into values[j], j from 0 to n - 1. */
    template<typename Length>
    void loadSamples (const Relaxed<float>* samples, const uint32_t* slots, float* values, Length n) noexcept
    {
        const int count = n;

#pragma GCC unroll 8
        for (int j = 0; j < count; ++j)
            values[j] = samples[slots[j]];
    }

    template<typename Length>
    void loadSamples (const Relaxed<float>* samples, RisingSlots slots, float* values, Length n) noexcept
    {
        transferSamples (values, samples + slots.first, n);
    }

#if defined(__SSE2__) || defined(_M_X64)
    /** The largest of `lanesOf` over the first 4 * (n / 4) samples, -infinity when there are
        none; `j` is set to the first sample left. `lanesOf` gives no NaN but where maxps
        passes it over: maxps(a, b) is a > b ? a : b, b when either is NaN. Four chains run side
        by side, as maxps waits for the one before. */
    template<typename Lanes>
    float largestOfLanes (const float* values, int n, int& j, Lanes lanesOf) noexcept
    {
        __m128 first = _mm_set1_ps (-std::numeric_limits<float>::infinity()), second = first, third = first, fourth = first;
        j = 0;

        for (; j + 16 <= n; j += 16)
        {
            first = _mm_max_ps (lanesOf (_mm_loadu_ps (values + j)), first);
            second = _mm_max_ps (lanesOf (_mm_loadu_ps (values + j + 4)), second);
            third = _mm_max_ps (lanesOf (_mm_loadu_ps (values + j + 8)), third);
            fourth = _mm_max_ps (lanesOf (_mm_loadu_ps (values + j + 12)), fourth);
        }

        for (; j + 4 <= n; j += 4)
            first = _mm_max_ps (lanesOf (_mm_loadu_ps (values + j)), first);

        // No lane holds NaN: the largest comes out whatever the order.
        __m128 lanes = _mm_max_ps (_mm_max_ps (first, second), _mm_max_ps (third, fourth));
        lanes = _mm_max_ps (lanes, _mm_movehl_ps (lanes, lanes));
        lanes = _mm_max_ps (lanes, _mm_shuffle_ps (lanes, lanes, _MM_SHUFFLE (1, 1, 1, 1)));
        return _mm_cvtss_f32 (lanes);
    }
#endif

    /** The largest finite magnitude among n samples, NaN and infinities left out (they read
        as 0, but in the last n % 4): -infinity when n is 0. */
    float largestMagnitude (const float* values, int n) noexcept
    {
        constexpr float infinity = std::numeric_limits<float>::infinity();
        int j = 0;

#if defined(__SSE2__) || defined(_M_X64)
        // The magnitudes alone, NaN passed over: where none is infinite, the largest is what
        // reading NaN as 0 gives, but when every one is NaN (that is 0 then).
        const __m128 magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7FFFFFFF));
        const auto magnitude = [&] (__m128 v) noexcept { return _mm_and_ps (v, magnitudeBits); };
        float largest = largestOfLanes (values, n, j, magnitude);

        if (largest == -infinity && j > 0)
        {
            largest = 0.0f;
        }
        else if (largest == infinity)
        {
            // A magnitude below infinity keeps its bits, any other (NaN too) becomes 0.
            const __m128 infinities = _mm_set1_ps (infinity);
            const auto finiteMagnitude = [&] (__m128 v) noexcept { return _mm_and_ps (magnitude (v), _mm_cmplt_ps (magnitude (v), infinities)); };
            largest = largestOfLanes (values, n, j, finiteMagnitude);
        }
#else
        float largest = -infinity;
#endif

        for (; j < n; ++j)
        {
            const float m = std::abs (values[j]);
            largest = m > largest && m < infinity ? m : largest;
        }

        return largest;
    }

    /** How the capture reads one input for a whole block: its switch and the channel mode,
        taken once, and the channels the block carries (a missing one reads as silence). */
    struct InputReader
    {
        enum Kind
        {
            silent,
            copyOne,
            meanOfTwo,
            halfOfOne
        };

        InputReader() = default;

        InputReader (const CaptureBlock& block, int input, bool enabled, int channelMode) noexcept
        {
            const float* left = block.channels[2 * input];
            const float* right = block.channels[2 * input + 1];

            if (! enabled)
                return;

            switch (channelMode)
            {
                case ScopeSettings::leftChannel: set (left != nullptr ? copyOne : silent, left); break;
                case ScopeSettings::rightChannel: set (right != nullptr ? copyOne : silent, right); break;
                case ScopeSettings::meanOfChannels:
                    if (left != nullptr && right != nullptr)
                        set (meanOfTwo, left, right);
                    else if (left != nullptr || right != nullptr)
                        set (halfOfOne, left != nullptr ? left : right); // (x + 0) * 0.5, as a missing side reads
                    break;
                default: break;
            }
        }

        template<typename Length>
        void read (int first, Length n, float* values) const noexcept
        {
            switch (kind)
            {
                case copyOne: copySamples (channelA + first, values, n); break;
                case meanOfTwo: meanOfSamples (channelA + first, channelB + first, values, n); break;
                case halfOfOne: halfOfSamples (channelA + first, values, n); break;
                case silent:
                default: std::fill (values, values + (int) n, 0.0f); break;
            }
        }

    private:
        void set (Kind k, const float* a, const float* b = nullptr) noexcept
        {
            kind = k;
            channelA = a;
            channelB = b;
        }

        Kind kind = silent;
        const float* channelA = nullptr;
        const float* channelB = nullptr;
    };

    /** A tracker's fields held in registers for the length of a block. */
    struct HeldPeak
    {
        explicit HeldPeak (const PeakTracker& t) noexcept
            : level (t.level),
              position (t.position),
              holdSamples (t.holdSamples),
              samplesSincePeak (t.samplesSincePeak),
              holdExpired (t.holdExpired),
              decaying (t.decaying)
        {
        }

        /** One sample of magnitude `magnitude` written at `index`. An infinite one is no peak:
            the held level stays a finite number, and louder samples can still take over. */
        void update (double magnitude, uint32_t index) noexcept
        {
            ++samplesSincePeak;

            if (magnitude > level && magnitude < std::numeric_limits<double>::infinity())
            {
                level = magnitude;
                position = index;
                samplesSincePeak = 0;
                holdExpired = false;
                decaying = false;
                tookNewPeak = true;
            }

            if (samplesSincePeak > holdSamples)
                holdExpired = true;

            if (decaying)
                level *= PeakTracker::decayPerSample;
        }

        /** `update` for each of n samples in turn, with the same result. While the level does
            not decay it only rises: to the largest magnitude of the samples, at its first
            occurrence, if that is above the level. */
        template<typename Slots, typename Length>
        void take (const float* values, const Slots& slots, Length n) noexcept
        {
            if (decaying)
            {
                int j = 0;

                for (; j < n && decaying; ++j)
                    update (std::abs ((double) values[j]), slots[j]);

                if (j < n)
                    rise (values, slots, j, (int) n, largestMagnitude (values + j, (int) n - j));
            }
            else
            {
                rise (values, slots, 0, (int) n, largestMagnitude (values, (int) n));
            }
        }

        /** `update` for samples j .. n - 1 while the level does not decay, their largest
            magnitude given. */
        template<typename Slots>
        void rise (const float* values, const Slots& slots, int j, int n, float largest) noexcept
        {
            if ((double) largest > level)
            {
                int k = j;

                while (k < n - 1 && std::abs (values[k]) != largest)
                    ++k;

                level = largest;
                position = slots[k];
                samplesSincePeak = (uint32_t) (n - 1 - k);
                holdExpired = samplesSincePeak > holdSamples;
                decaying = false;
                tookNewPeak = true;
            }
            else
            {
                const auto count = (uint32_t) (n - j);
                holdExpired = holdExpired || countPassesHold (samplesSincePeak, count);
                samplesSincePeak += count;
            }
        }

        void storeTo (PeakTracker& t) const noexcept
        {
            t.level = level;
            t.position = position;
            t.samplesSincePeak = samplesSincePeak;
            t.holdExpired = holdExpired;

            // The editor may have set `decaying` while this block ran; only a new peak clears it.
            if (tookNewPeak)
                t.decaying = false;
        }

        double level;
        uint32_t position, holdSamples, samplesSincePeak;
        bool holdExpired, decaying, tookNewPeak = false;

    private:
        /** Whether counting `count` samples on from `start` (modulo 2^32, as the counter
            wraps) passes a value above the hold. */
        bool countPassesHold (uint32_t start, uint32_t count) const noexcept
        {
            constexpr uint64_t wrap = uint64_t { 1 } << 32;
            const uint64_t last = (uint64_t) start + count;

            if (last < wrap)
                return last > holdSamples;

            return (start != UINT32_MAX && UINT32_MAX > holdSamples) || last - wrap > holdSamples;
        }
    };

    /** The remainder of a position by the cycle's length, towards minus infinity, as fmod gives
        it (a subtraction of one length is exact where it is taken). */
    double inCycle (double x, double cycleLength) noexcept
    {
        if (x >= 0.0 && x < cycleLength)
            return x;

        if (x >= cycleLength && x < 2.0 * cycleLength)
            return x - cycleLength;

        const double r = std::fmod (x, cycleLength);
        return r < 0.0 ? r + cycleLength : r; // x itself when x lies within one cycle below zero, as the capture takes it
    }

    /** Where a cycle of `cycleLength` places its first slot for writes moved `latency` samples
        earlier: a shift of one whole cycle for no latency, which changes nothing. */
    double shiftFor (double latency, double cycleLength) noexcept
    {
        return std::max (0.0, cycleLength - std::fmod (latency, cycleLength));
    }

    /** A run's last frame as captureLinkedRun leaves it for the next run to join: frame j lands
        at (sampleInBlock + j) * step + phase, plus the shift, in the cycle. */
    LinkedRunEnd lastFrameOf (const LinkedRun& run, double phase, double shift, double step, double cycleLength) noexcept
    {
        const int last = run.numFrames - 1;
        const double position = inCycle (((double) (run.sampleInBlock + last) * step + phase) + shift, cycleLength);
        return { true, run.left != nullptr ? run.left[last] : 0.0f, run.right != nullptr ? run.right[last] : 0.0f, position, cycleLength, shift, step };
    }

    /** The capture's working set for one block: the settings it reads, taken once. */
    struct BlockCapture
    {
        BlockCapture (CaptureState& state, const ScopeSettings& settings, const CaptureBlock& block, const CycleSlots& slotsOfCycle,
                      LayerFeeds feeds) noexcept
            : data (state),
              cycle (slotsOfCycle),
              kept (feeds.kept),
              peaks { HeldPeak (state.peaks[0]), HeldPeak (state.peaks[1]), HeldPeak (state.peaks[2]),
                      HeldPeak (state.peaks[3]), HeldPeak (state.peaks[4]) }
        {
            const int channelMode = settings.channelMode;

            for (int input = 0; input < CaptureState::numInputs; ++input)
            {
                const bool silenced = (feeds.silenced >> input) & 1;
                inputs[input] = InputReader (block, input, settings.inputEnabled[input] && ! silenced, channelMode);
            }
        }

        /** Kept input `input` takes its samples from `run` (which covers the block) as it reads
            its own: its buffer and peak as captureLinkedRun writes them after the block. The
            sum's peak follows the sums formed with what the buffer held before, as the block
            forms them for a kept input; the sums stored are formed with the run's samples, kept
            in `sums` (room for the block), whose peak `followSumsAgain` takes after the whole
            block, as captureLinkedRun does. */
        void takeLinked (int input, const LinkedRun& run, float* sums, const ScopeSettings& settings) noexcept
        {
            linkedSums = sums;
            CaptureBlock frames;
            frames.channels[2 * input] = run.left;
            frames.channels[2 * input + 1] = run.right;
            inputs[input] = InputReader (frames, input, settings.inputEnabled[input], settings.channelMode);
            kept = (uint8_t) (kept & ~(1u << input));
            linkedInput = input;
        }

        bool isKept (int buffer) const noexcept { return buffer > 0 && ((kept >> (buffer - 1)) & 1) != 0; }

        CaptureState& data;
        const CycleSlots& cycle;
        uint8_t kept;
        int linkedInput = -1;
        InputReader inputs[CaptureState::numInputs];
        HeldPeak peaks[CaptureState::numBuffers];
        CaptureState::WrittenChunks written;

        // Filled by each step before they are read.
        uint32_t slots[stepLength];
        float values[CaptureState::numBuffers][stepLength]; // 0 the sum, 1..4 the inputs
        float* linkedSums = nullptr; // the block's sums with a linked input's new samples
        uint32_t linkedStarts[maxLinkedSteps]; // each step's first slot, found by takesWhole

        template<typename Length>
        void step (int first, Length n) noexcept
        {
            if (linkedInput >= 0)
            {
                const uint32_t startSlot = linkedStarts[first / stepLength];
                written.add (startSlot, startSlot + (uint32_t) (n - 1));
                stepInto (RisingSlots { startSlot }, first, n);
            }
            else if (uint32_t startSlot = 0; cycle.risesFrom (first, n, startSlot))
            {
                written.add (startSlot, startSlot + (uint32_t) (n - 1));
                stepInto (RisingSlots { startSlot }, first, n);
            }
            else
            {
                cycle.fill (first, n, slots, written);
                stepInto (static_cast<const uint32_t*> (slots), first, n);
            }
        }

        /** A step whose samples go to `into`: the slots that follow each other from one on, or
            those `fill` found. */
        template<typename Slots, typename Length>
        void stepInto (const Slots& into, int first, Length n) noexcept
        {
            for (int input = 0; input < CaptureState::numInputs; ++input)
            {
                if (isKept (input + 1) || input == linkedInput)
                    loadSamples (data.buffers[input + 1].data(), into, values[input + 1], n); // the sum takes what its buffer holds
                else
                    inputs[input].read (first, n, values[input + 1]);
            }

            sumOfInputs (values[1], values[2], values[3], values[4], values[0], n);
            float* sums = values[0];

            if (linkedInput >= 0)
            {
                inputs[linkedInput].read (first, n, values[linkedInput + 1]);
                sums = linkedSums + first;
                sumOfInputs (values[1], values[2], values[3], values[4], sums, n);
            }

            for (int buffer = 0; buffer < CaptureState::numBuffers; ++buffer)
            {
                if (isKept (buffer))
                    continue;

                storeSamples (data.buffers[buffer].data(), into, buffer == 0 ? sums : values[buffer], n);
                peaks[buffer].take (values[buffer], into, n);
            }
        }

        /** The sum's peak over the sums a step stored with a linked input's samples, whose slots
            follow each other. */
        void followSumsAgain (int first, int n) noexcept
        {
            peaks[0].take (linkedSums + first, RisingSlots { linkedStarts[first / stepLength] }, n);
        }
    };

    /** Whether a block of `numSamples` at `position` takes `linked` in its own pass: the only
        kept input's run, covering the block, each frame landing where the block's sample lands
        (the same samples per beat, position and shift), and every step's slots new ones. */
    bool takesWhole (const LinkedBlockRun& linked, LayerFeeds feeds, int numSamples, const BlockPosition& position, double samplesPerBeat,
                     double latency, double shift, double cycleLength, const CycleSlots& cycle, uint32_t* stepStarts) noexcept
    {
        const auto& run = linked.run;

        if (linked.input < 0 || linked.input >= CaptureState::numInputs || linked.end == nullptr || linked.sums == nullptr || numSamples > maxLinkedSteps * stepLength)
            return false;

        // The only kept input's run, from the block's first sample to its last.
        if (feeds.kept != (1u << linked.input) || numSamples <= 0 || run.sampleInBlock != 0 || run.numFrames != numSamples)
            return false;

        // Each frame lands where the block's sample does: the same position, samples per beat and shift.
        if (run.ppqPosition != position.ppqPosition || samplesPerBeat / run.samplesPerBeat != 1.0 || shiftFor (latency + (double) linked.linkLatency, cycleLength) != shift)
            return false;

        for (int first = 0; first < numSamples; first += stepLength)
            if (! cycle.risesFrom (first, std::min (stepLength, numSamples - first), stepStarts[first / stepLength]))
                return false;

        return true;
    }
}

uint32_t captureIndex (double positionInCycle) noexcept
{
    // Rounded, -0.5 is the first position below slot 0; NaN fails the test too.
    return positionInCycle > -0.5 ? slotOf (positionInCycle) : CaptureState::lastIndex;
}

void captureBlock (CaptureState& data, const ScopeSettings& settings, double& cyclePhaseSamples, const CaptureBlock& block,
                   const BlockPosition& position, bool hasTempo, LayerFeeds feeds, LinkedBlockRun* linkedRun) noexcept
{
    if (data.frozen)
        return;

    data.setBlockSize (block.numSamples);

    if (hasTempo)
        data.setTempo (position.bpm);

    const double beatsPerCycle = settings.beatsPerCycle;
    const double samplesPerBeat = data.samplesPerBeat;
    const double cycleLength = samplesPerBeat * beatsPerCycle;
    data.cycleLengthSamples = cycleLength;

    if (! std::isfinite (position.ppqPosition) || ! std::isfinite (cycleLength) || ! (cycleLength > 0.0))
        return;

    data.beatPosition = position.ppqPosition;
    cyclePhaseSamples = std::fmod (position.ppqPosition, beatsPerCycle) * samplesPerBeat;

    // Adding the shift moves every write |offset| samples earlier in the cycle.
    const double latency = std::abs ((double) settings.latencyOffsetSamples.load());
    const double shift = shiftFor (latency, cycleLength);

    const CycleSlots cycle (cyclePhaseSamples, shift, cycleLength);
    BlockCapture capture (data, settings, block, cycle, feeds);
    const int numSamples = std::max (0, block.numSamples);
    const bool takesLinkedRun = linkedRun != nullptr && takesWhole (*linkedRun, feeds, numSamples, position, samplesPerBeat, latency, shift, cycleLength, cycle, capture.linkedStarts);
    int first = 0;

    if (takesLinkedRun)
        capture.takeLinked (linkedRun->input, linkedRun->run, linkedRun->sums, settings);

    for (; numSamples - first >= stepLength; first += stepLength)
        capture.step (first, FullStep {});

    if (first < numSamples)
        capture.step (first, numSamples - first);

    if (takesLinkedRun)
    {
        for (first = 0; first < numSamples; first += stepLength)
            capture.followSumsAgain (first, std::min (stepLength, numSamples - first));

        *linkedRun->end = lastFrameOf (linkedRun->run, cyclePhaseSamples, shift, 1.0, cycleLength);
        linkedRun->taken = true;
    }

    data.publishWritten (capture.written);

    for (int buffer = 0; buffer < CaptureState::numBuffers; ++buffer)
        capture.peaks[buffer].storeTo (data.peaks[buffer]);
}

namespace
{
    /** Writes the slots of one linked input: each slot's sum is formed again from the four
        buffers; the two peaks and the chunks written follow, and are stored by `finish`. */
    class LinkedInputWriter
    {
    public:
        LinkedInputWriter (CaptureState& state, int linkedInput) noexcept
            : data (state),
              input (linkedInput),
              layer (state.buffers[linkedInput + 1]),
              layerPeak (state.peaks[linkedInput + 1]),
              sumPeak (state.peaks[0])
        {
        }

        /** Samples first .. first + n - 1 of a block placed as `cycle` places them, their values
            in `values`. */
        void writeSamples (const CycleSlots& cycle, int first, int n, const float* values) noexcept
        {
            const bool consecutive = cycle.fill (first, n, slots, written);

            if (! consecutive)
            {
                // Slots that wrap or repeat: one at a time, each sum after its layer's sample.
                for (int j = 0; j < n; ++j)
                    write (slots[j], values[j]);

                return;
            }

            transferSamples (layer.data() + slots[0], values, n);

            const auto* b1 = data.buffers[1].data() + slots[0];
            const auto* b2 = data.buffers[2].data() + slots[0];
            const auto* b3 = data.buffers[3].data() + slots[0];
            const auto* b4 = data.buffers[4].data() + slots[0];
            auto* sumTarget = data.buffers[0].data() + slots[0];

            for (int j = 0; j < n; ++j)
            {
                sums[j] = (((0.0f + b1[j]) + b2[j]) + b3[j]) + b4[j];
                sumTarget[j] = sums[j];
            }

            layerPeak.take (values, slots, n);
            sumPeak.take (sums, slots, n);
        }

        /** One slot, on its own: its chunk is marked too. */
        void writeOne (uint32_t slot, float v) noexcept
        {
            write (slot, v);
            written.add (slot, slot);
        }

        /** The slots at whole positions after `from` up to `to` (both within 0..cycleLength; a
            `to` below `from` wraps round the cycle's end): the line from `a` at `from` to `b` at
            `to`, at each. A slot right at `to` takes `b` itself. */
        void interpolate (double from, float a, double to, float b, double cycleLength) noexcept
        {
            const bool wraps = to < from;
            const double distance = wraps ? (to + cycleLength) - from : to - from;
            const double lastInCycle = std::ceil (cycleLength) - 1.0; // the last whole position below the cycle's length

            if (! (distance > 0.0))
                return;

            if (wraps)
                line (std::floor (from) + 1.0, lastInCycle, to + cycleLength, a, b, distance);

            line (wraps ? 0.0 : std::floor (from) + 1.0, std::min (std::floor (to), lastInCycle), to, a, b, distance);
        }

        void finish() noexcept
        {
            data.publishWritten (written);
            layerPeak.storeTo (data.peaks[input + 1]);
            sumPeak.storeTo (data.peaks[0]);
        }

    private:
        void write (uint32_t slot, float v) noexcept
        {
            layer[slot] = v;
            layerPeak.update (std::abs ((double) v), slot);

            const float sum = (((0.0f + data.buffers[1][slot]) + data.buffers[2][slot]) + data.buffers[3][slot]) + data.buffers[4][slot];
            data.buffers[0][slot] = sum;
            sumPeak.update (std::abs ((double) sum), slot);
        }

        /** Slots first..last (whole numbers, up to the buffer's end) on the line that ends at
            `end` with `b`, `distance` after `a`. */
        void line (double first, double last, double end, float a, float b, double distance) noexcept
        {
            last = std::min (last, (double) CaptureState::lastIndex);

            if (first > last)
                return;

            for (double slot = first; slot <= last; slot += 1.0)
                write ((uint32_t) slot, b - (b - a) * (float) ((end - slot) / distance));

            written.add ((uint32_t) first, (uint32_t) last);
        }

        CaptureState& data;
        const int input;
        CaptureBuffers::Buffer<Relaxed<float>> layer;
        HeldPeak layerPeak, sumPeak;
        CaptureState::WrittenChunks written;

        // Filled by writeSamples before they are read.
        uint32_t slots[stepLength];
        float sums[stepLength];
    };

    /** A later run joins the last frame placed when it starts within this many steps of it. */
    constexpr double joinReach = 1.5;
}

void captureLinkedRun (CaptureState& data, const ScopeSettings& settings, int input, const LinkedRun& run,
                       int32_t linkLatency, LinkedRunEnd& end) noexcept
{
    if (input < 0 || input >= CaptureState::numInputs || run.numFrames <= 0)
        return;

    // The cycle and the shift as captureBlock forms them for this instance's blocks; a frame
    // `step` of this instance's samples after the one before it.
    const double beatsPerCycle = settings.beatsPerCycle;
    const double samplesPerBeat = data.samplesPerBeat;
    const double cycleLength = samplesPerBeat * beatsPerCycle;
    const double step = samplesPerBeat / run.samplesPerBeat;

    if (! std::isfinite (run.ppqPosition) || ! std::isfinite (cycleLength) || ! (cycleLength > 0.0) || ! std::isfinite (step) || ! (step > 0.0))
    {
        end.held = false;
        return;
    }

    const double phase = std::fmod (run.ppqPosition, beatsPerCycle) * samplesPerBeat;
    const double latency = std::abs ((double) settings.latencyOffsetSamples.load()) + (double) linkLatency;
    const double shift = shiftFor (latency, cycleLength);

    // Frames as input `input` of a block reads them, the settings' switch and channel mode applied.
    const auto readerOf = [&] (const float* left, const float* right) noexcept {
        CaptureBlock frames;
        frames.channels[2 * input] = left;
        frames.channels[2 * input + 1] = right;
        return InputReader (frames, input, settings.inputEnabled[input], settings.channelMode);
    };
    const auto reader = readerOf (run.left, run.right);
    float values[stepLength];

    // Where frame j lands in the cycle: at a step of 1 exactly where the sample of this
    // instance's block at that position lands.
    const auto positionOf = [&] (int j) noexcept { return inCycle (((double) (run.sampleInBlock + j) * step + phase) + shift, cycleLength); };

    LinkedInputWriter writer (data, input);

    if (step == 1.0)
    {
        const CycleSlots cycle (phase, shift, cycleLength);

        for (int first = 0; first < run.numFrames; first += stepLength)
        {
            const int n = std::min (stepLength, run.numFrames - first);
            reader.read (first, n, values);
            writer.writeSamples (cycle, run.sampleInBlock + first, n, values);
        }
    }
    else
    {
        // Frames more than a cycle before the run's last are written over within the run.
        const double framesPerCycle = cycleLength / step;
        const int first = (double) run.numFrames > framesPerCycle + 2.0 ? run.numFrames - 2 - (int) framesPerCycle : 0;

        double from = positionOf (first);
        float fromValue = 0.0f;
        reader.read (first, 1, &fromValue);

        // The last run's frame joins this one's first when the run goes on from there.
        const double gap = from >= end.position ? from - end.position : (from + cycleLength) - end.position;

        if (first == 0 && end.held && end.cycleLength == cycleLength && end.shift == shift && gap > 0.0 && gap <= joinReach * std::max (step, end.step))
        {
            float endValue = 0.0f;
            readerOf (&end.left, &end.right).read (0, 1, &endValue);
            writer.interpolate (end.position, endValue, from, fromValue, cycleLength);
        }
        else
        {
            writer.writeOne (slotOf (from), fromValue);
        }

        for (int done = first + 1; done < run.numFrames; done += stepLength)
        {
            const int n = std::min (stepLength, run.numFrames - done);
            reader.read (done, n, values);

            for (int j = 0; j < n; ++j)
            {
                const double to = positionOf (done + j);
                writer.interpolate (from, fromValue, to, values[j], cycleLength);
                from = to;
                fromValue = values[j];
            }
        }
    }

    end = lastFrameOf (run, phase, shift, step, cycleLength);
    writer.finish();
}

} // namespace kalmiron
