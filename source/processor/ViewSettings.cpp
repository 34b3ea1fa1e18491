/*
 * Setters that clamp a stored index and keep the flags the drawing reads in step with it.
 */
#include "ViewSettings.h"

#include <algorithm>

namespace kalmiron
{

void ViewSettings::setDisplayMode (int mode) noexcept
{
    // The unsigned cast turns a negative mode into a huge value, so -1 becomes lastSingleInput.
    const auto clamped = (int32_t) std::min ((uint32_t) mode, (uint32_t) lastSingleInput);

    displayMode = clamped;
    showSum = clamped == summing;
    showLayers = clamped == layers;
    showSingle = clamped >= firstSingleInput;

    // Only single-input modes move soloInput; the other modes keep the earlier solo.
    if (clamped >= firstSingleInput)
        soloInput = clamped - firstSingleInput;
}

void ViewSettings::setPaintMode (int mode) noexcept
{
    const auto clamped = std::clamp (mode, (int) strokeOnly, (int) strokeAndFill);

    paintMode = clamped;
    paintStroke = clamped != fillOnly;
    // For example, fillOnly gives no stroke and a fill.
    paintFill = clamped != strokeOnly;
}

void ViewSettings::setBeatDivision (int index) noexcept
{
    const auto clamped = std::clamp (index, 0, numBeatDivisions - 1);

    beatDivisionIndex = clamped;
    beatsPerCycle = beatDivisionBeats[clamped];
}

int ViewSettings::shownInput() const noexcept
{
    return std::clamp ((int) soloInput, 0, numInputs - 1);
}

} // namespace kalmiron
