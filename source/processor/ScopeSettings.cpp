/*
 * Setters that hold user-chosen modes and values within the ranges the controls can produce, and
 * that store each mode's derived flags beside it in the same call.
 */
#include "ScopeSettings.h"

#include <algorithm>
#include <cmath>

namespace kalmiron
{

void ScopeSettings::setDisplayMode (int mode) noexcept
{
    // A negative mode cast to unsigned becomes huge and is held at 5. For example, 3 sets
    // showSingle and soloInput 1, while -1 gives 5 and soloInput 3.
    const auto clamped = (int32_t) std::min ((uint32_t) mode, (uint32_t) lastSingleInput);

    displayMode = clamped;
    showSum = clamped == summing;
    showLayers = clamped == layers;
    showSingle = clamped >= firstSingleInput;

    if (clamped >= firstSingleInput)
        soloInput = clamped - firstSingleInput;
}

void ScopeSettings::setPaintMode (int mode) noexcept
{
    const auto clamped = std::clamp (mode, (int) strokeOnly, (int) strokeAndFill);

    paintMode = clamped;
    // Mode 0 paints the stroke only, mode 1 the fill only, and mode 2 both.
    paintStroke = clamped != fillOnly;
    paintFill = clamped != strokeOnly;
}

void ScopeSettings::setBeatDivision (int index) noexcept
{
    const auto clamped = std::clamp (index, 0, numBeatDivisions - 1);

    beatDivisionIndex = clamped;
    // For example, index 4 gives 4.0 beats per cycle.
    beatsPerCycle = beatDivisionBeats[clamped];
}

int ScopeSettings::shownInput() const noexcept
{
    return std::clamp ((int) soloInput, 0, numInputs - 1);
}

void ScopeSettings::setLatencyOffset (int64_t samples) noexcept
{
    latencyOffsetSamples = (int32_t) std::clamp (samples, (int64_t) 0, (int64_t) maxLatencyOffset);
}

float ScopeSettings::shownWaveformScale (float storedScale) noexcept
{
    if (std::isnan (storedScale))
        return 1.0f;

    // std::clamp also holds infinities at the nearest end of the range.
    return std::clamp (storedScale, minWaveformScale, maxWaveformScale);
}

void ScopeSettings::setWaveformScale (float scale) noexcept
{
    if (std::isfinite (scale))
        waveformScale = std::clamp (scale, minWaveformScale, maxWaveformScale);
}

} // namespace kalmiron
