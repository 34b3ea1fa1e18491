/*
 * Turns a view's window into a MeasureRequest in buffer slots, copies that window of every input
 * out of the capture, and measures the copy against the reference through a LayerMeasurer. It then
 * renders the report as label lines. The intended order is forWindow, then copyFrom, then
 * measureWindow. matches lets a caller see whether a copy still equals what the capture holds
 * before copying again. Inputs are read from capture buffers 1 onward.
 */
#include "CaptureMeasurement.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <utility>

namespace kalmiron
{

int MeasureSettings::reference() const noexcept
{
    return std::clamp ((int) referenceInput, 0, CaptureState::numInputs - 1);
}

int MeasureSettings::limitMs() const noexcept
{
    // Read once, so the value compared is the value returned.
    const int wanted = searchLimitMs;

    for (auto offered : searchLimitsMs)
        if (offered == wanted)
            return wanted;

    // Anything not offered falls back, e.g. 30 gives 20.
    return defaultSearchLimitMs;
}

MeasureRequest MeasureRequest::forWindow (double start, double span, double cycleLength, const MeasureSettings& settings, double sampleRate) noexcept
{
    MeasureRequest request;
    request.referenceInput = settings.reference();
    request.searchLimitMs = settings.limitMs();
    request.sampleRate = sampleRate;

    // A cycle longer than the buffers is cut to what they hold; the window never reaches past
    // held.
    const auto held = std::min (cycleLength, (double) CaptureState::bufferLength);
    // Example: start 0.25, span 0.5, cycleLength 1000 give first 250 and last 750, so firstSample
    // 250 and numSamples 500.
    const auto first = std::floor (start * cycleLength);
    const auto last = std::ceil ((start + span) * cycleLength);

    // On bad input the request keeps an empty window at slot 0, but its reference, limit and rate
    // are already set.
    if (! (std::isfinite (first) && std::isfinite (last) && std::isfinite (held) && held >= 1.0))
        return request;

    request.firstSample = (int) std::clamp (first, 0.0, held);
    request.numSamples = (int) std::clamp (last, 0.0, held) - request.firstSample;
    // A negative span would otherwise leave a negative count.
    request.numSamples = std::max (0, request.numSamples);
    // Example: cycleLength 1000.5 with larger buffers: last is ceil(1000.5) = 1001, clamped to
    // 1000.5, so numSamples is 1000, which is at least floor(1000.5), so the window counts as the
    // whole cycle.
    request.wholeCycle = request.firstSample == 0 && (double) request.numSamples >= std::floor (cycleLength) && cycleLength <= held;
    return request;
}

namespace
{
    /** A request's window as the buffers hold it: its first slot and how many follow. */
    std::pair<size_t, size_t> slotsOf (const MeasureRequest& request) noexcept
    {
        // Clamped again, so a request not built by forWindow cannot read past bufferLength.
        const auto first = std::clamp (request.firstSample, 0, CaptureState::bufferLength);
        return { (size_t) first, (size_t) std::clamp (request.numSamples, 0, CaptureState::bufferLength - first) };
    }
} // namespace

void WindowSamples::copyFrom (const CaptureState& capture, const MeasureRequest& request)
{
    const auto [first, count] = slotsOf (request);

    for (int input = 0; input < CaptureState::numInputs; ++input)
    {
        // Input n lives in buffer n + 1.
        const auto buffer = capture.buffers[1 + input];
        auto& copy = inputs[(size_t) input];
        copy.resize (count);

        for (size_t i = 0; i < count; ++i)
            copy[i] = buffer[first + i].load();
    }
}

bool WindowSamples::matches (const CaptureState& capture, const MeasureRequest& request) const noexcept
{
    const auto [first, count] = slotsOf (request);

    for (int input = 0; input < CaptureState::numInputs; ++input)
    {
        const auto buffer = capture.buffers[1 + input];
        const auto& copy = inputs[(size_t) input];

        // A different length means a different window, so it is no match.
        if (copy.size() != count)
            return false;

        // Bit for bit: a NaN the capture holds matches its copy.
        for (size_t i = 0; i < count; ++i)
        {
            const float value = buffer[first + i].load();

            // memcmp rather than ==: a NaN equals its copy, and -0 and +0 count as different.
            if (std::memcmp (&value, &copy[i], sizeof (float)) != 0)
                return false;
        }
    }

    return true;
}

MeasureReport measureWindow (const WindowSamples& samples, const MeasureRequest& request, LayerMeasurer& measurer,
                             const std::function<bool()>& shouldStop)
{
    MeasureReport report;
    report.request = request;
    const auto reference = std::clamp (request.referenceInput, 0, CaptureState::numInputs - 1);
    std::vector<const std::vector<float>*> others;

    // The others go in input order, skipping the reference, so measured[next] below lines up with
    // each non-reference input.
    for (int input = 0; input < CaptureState::numInputs; ++input)
        if (input != reference)
            others.push_back (&samples.inputs[(size_t) input]);

    const auto measured = measurer.measure (samples.inputs[(size_t) reference], others, request.sampleRate, request.searchLimitMs, request.wholeCycle, shouldStop);

    for (int input = 0, next = 0; input < CaptureState::numInputs; ++input)
    {
        if (input == reference)
            report.inputs[(size_t) input].level = LayerMeasurer::levels (samples.inputs[(size_t) input]);
        else
            report.inputs[(size_t) input] = measured[(size_t) next++];

        const auto& values = samples.inputs[(size_t) input];

        // Column c holds the samples i with i * numColumns / size == c.
        for (size_t column = 0, i = 0; column < (size_t) MeasureReport::numColumns; ++column)
        {
            // This is ceil((column + 1) * size / numColumns). With 100 samples, column 0 ends at
            // 2, since 0 * 64 / 100 and 1 * 64 / 100 are 0. With fewer samples than columns, some
            // columns stay empty.
            const auto end = ((column + 1) * values.size() + MeasureReport::numColumns - 1) / MeasureReport::numColumns;
            // Starts from what earlier inputs left, so each column ends up with the peak over all
            // inputs.
            auto peak = report.columnPeaks[column];

            for (; i < std::min (end, values.size()); ++i)
            {
                const auto magnitude = std::abs (values[i]);

                // NaN fails the comparison, and infinity exceeds max.
                if (magnitude <= std::numeric_limits<float>::max()) // not NaN, not infinite
                    peak = std::max (peak, magnitude);
            }

            report.columnPeaks[column] = peak;
        }
    }

    return report;
}

namespace
{
    /** A number with a fixed count of decimals, and its sign when `signed` (+0.00 for zero). */
    std::string number (double value, int decimals, bool withSign = false)
    {
        // What rounds to zero reads as zero, never "-0.00".
        if (std::abs (value) < 0.5 * std::pow (10.0, -decimals))
            value = 0.0;

        std::ostringstream text;
        // The classic locale keeps '.' as the decimal point whatever the global locale is.
        text.imbue (std::locale::classic());
        text << std::fixed << std::setprecision (decimals) << (withSign ? std::showpos : std::noshowpos) << value;
        return text.str();
    }

    std::string levelText (double db, bool silent)
    {
        return silent ? std::string ("-inf") : number (db, 1);
    }
} // namespace

std::vector<std::string> describeInput (const MeasureReport& report, int input)
{
    std::vector<std::string> lines;

    // An input out of range gets no lines.
    if (input < 0 || input >= CaptureState::numInputs)
        return lines;

    const auto& m = report.inputs[(size_t) input];
    const auto reference = std::clamp (report.request.referenceInput, 0, CaptureState::numInputs - 1);

    if (input == reference)
        lines.push_back ("reference");
    else if (! m.offset.clear)
        lines.push_back ("no clear offset");
    else
        lines.push_back (number (m.offset.milliseconds, 2, true) + " ms (" + number (m.offset.samples, 1, true) + " smp) " + (m.offset.inverted ? "inverted" : "in phase") + ", alike " + number (m.offset.similarity, 2) + " (" + number (m.offset.similarityAtZero, 2) + " at 0)");

    lines.push_back ("peak " + levelText (m.level.peakDb, m.level.silent) + " dBFS, RMS " + levelText (m.level.rmsDb, m.level.silent) + " dBFS");

    if (input != reference)
    {
        const auto& d = m.ducking;

        // Checked in this order: no hits, then no usable level before any hit, then no recovery,
        // then the full dip and recovery time.
        if (d.hits == 0)
            lines.push_back ("no hits");
        else if (d.measured == 0)
            lines.push_back ("no level before the hits (" + std::to_string (d.hits) + " hits)");
        else if (d.recovered == 0)
            lines.push_back ("dip " + number (d.depthDb, 1) + " dB, not back within 1 dB (" + std::to_string (d.hits) + " hits)");
        else
            lines.push_back ("dip " + number (d.depthDb, 1) + " dB, back in " + number (d.recoveryMs, 0) + " ms (" + std::to_string (d.hits) + " hits)");
    }

    return lines;
}

std::string describeReport (const MeasureReport& report)
{
    std::string text;

    for (int input = 0; input < CaptureState::numInputs; ++input)
    {
        text += "input " + std::to_string (input) + ": ";
        const auto lines = describeInput (report, input);

        // The first line goes in bare; each later one is preceded by "; ".
        for (size_t i = 0; i < lines.size(); ++i)
            text += (i > 0 ? "; " : "") + lines[i];

        text += "\n";
    }

    return text;
}

} // namespace kalmiron
