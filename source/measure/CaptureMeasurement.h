#pragma once

#include "LayerMeasurement.h"
#include "../common/Relaxed.h"
#include "../processor/CaptureState.h"

#include <array>
#include <string>
#include <vector>

namespace kalmiron
{

/** What the user sets for measuring: whether it runs, the reference input and the longest
    offset searched. Kept by the processor for the session only (the saved record has no room
    for it): a project always opens with measuring off. */
struct MeasureSettings
{
    static constexpr int searchLimitsMs[] = { 5, 20, 50 };
    static constexpr int defaultSearchLimitMs = 20;

    Relaxed<bool> on { false };
    Relaxed<int> referenceInput { 0 };
    Relaxed<int> searchLimitMs { defaultSearchLimitMs };

    /** The reference clamped to an input, the limit to one offered. */
    int reference() const noexcept;
    int limitMs() const noexcept;
};

/** One measurement to make: a window of the capture buffers (in buffer slots), the reference
    input, the limit and the rate. Two requests are equal when they measure the same thing. */
struct MeasureRequest
{
    int firstSample = 0, numSamples = 0;
    bool wholeCycle = false; // the window is the cycle, which wraps round
    int referenceInput = 0;
    double searchLimitMs = MeasureSettings::defaultSearchLimitMs;
    double sampleRate = 48000.0;

    bool operator== (const MeasureRequest& other) const noexcept
    {
        return firstSample == other.firstSample && numSamples == other.numSamples && wholeCycle == other.wholeCycle && referenceInput == other.referenceInput && searchLimitMs == other.searchLimitMs && sampleRate == other.sampleRate;
    }
    bool operator!= (const MeasureRequest& other) const noexcept { return ! operator== (other); }

    /** The window a view shows: `start` and `span` fractions of a cycle of `cycleLength`
        samples, within what the buffers hold. Non-finite values give an empty window. */
    static MeasureRequest forWindow (double start, double span, double cycleLength, const MeasureSettings&, double sampleRate) noexcept;
};

/** The measurement of every input against the reference over one window. `inputs[reference]`
    holds the reference's own levels and no offset. */
struct MeasureReport
{
    /** The window cut into this many columns, for placing labels clear of the traces. */
    static constexpr int numColumns = 64;

    MeasureRequest request;
    std::array<LayerMeasurement, CaptureState::numInputs> inputs {};

    /** The loudest sample of any input in each column of the window (finite, 0 for none). */
    std::array<float, numColumns> columnPeaks {};
};

/** The samples of every input's buffer in a window, copied out of the capture. */
struct WindowSamples
{
    std::array<std::vector<float>, CaptureState::numInputs> inputs;

    void copyFrom (const CaptureState& capture, const MeasureRequest& request);

    /** Whether these are the samples the capture holds in the request's window now: stops at
        the first that differs, so that a capture the music keeps rewriting costs a few reads. */
    bool matches (const CaptureState& capture, const MeasureRequest& request) const noexcept;
};

/** Measures a window's copy; the caller's measurer keeps its work space. `shouldStop` as for
    LayerMeasurer::measure. */
MeasureReport measureWindow (const WindowSamples& samples, const MeasureRequest& request, LayerMeasurer& measurer,
                             const std::function<bool()>& shouldStop = {});

/** What a label says of an input, line by line: the offset, polarity and likeness ("no clear
    offset" when there is none, "reference" for the reference itself), the levels, and the
    ducking under the reference's hits ("no hits" when it has none). */
std::vector<std::string> describeInput (const MeasureReport& report, int input);

/** All inputs in one text, a line each: "input N: " and its label's lines joined by "; ". */
std::string describeReport (const MeasureReport& report);

} // namespace kalmiron
