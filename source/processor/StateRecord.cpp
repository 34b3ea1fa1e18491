/*
 * Converts between the 632-byte little-endian record and the settings. The constructor zeroes the
 * record and writes the defaults of a new instance. store writes each setting at its fixed offset
 * and leaves every other byte as it was, so carried-through ranges survive. applyTo reads the
 * offsets back and brings out-of-range values into range on the settings only.
 */
#include "StateRecord.h"

#include "ScopeSettings.h"
#include "../common/LittleEndian.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kalmiron
{

static_assert (StateRecord::endOfSkin - StateRecord::skin == SkinPalette::recordSize);

StateRecord::StateRecord() noexcept
{
    // Zeroing first makes every byte that no default writes read as zero, the link range included.
    std::memset (bytes, 0, sizeof (bytes));

    setInt (editorWidth, ScopeSettings::defaultEditorWidth);
    setInt (editorHeight, ScopeSettings::defaultEditorHeight);
    setFloat (waveformScale, 1.0f);
    setFlag (showValues, true);
    setInt (beatDivisionIndex, 2);
    setInt (channelMode, 2);
    setInt (paintMode, 2);

    SkinPalette().writeTo (bytes + skin);
}

int32_t StateRecord::getInt (int offset) const noexcept { return le::readI32 (bytes + offset); }
void StateRecord::setInt (int offset, int32_t value) noexcept { le::writeI32 (bytes + offset, value); }
float StateRecord::getFloat (int offset) const noexcept { return le::readF32 (bytes + offset); }
void StateRecord::setFloat (int offset, float value) noexcept { le::writeF32 (bytes + offset, value); }

void StateRecord::store (const ScopeSettings& settings) noexcept
{
    setInt (editorWidth, settings.editorWidth);
    setInt (editorHeight, settings.editorHeight);
    setInt (beatDivisionIndex, settings.beatDivisionIndex);
    setInt (latencyOffsetSamples, settings.latencyOffsetSamples);
    setInt (displayMode, settings.displayMode);
    setInt (paintMode, settings.paintMode);
    setFloat (waveformScale, settings.waveformScale);
    setFlag (showPlayPosition, settings.showPlayPosition);
    setFlag (showValues, settings.showValues);
    setInt (soloInput, settings.soloInput);
    setInt (channelMode, settings.channelMode);
    // The marker is written as 1 on every store, and applyTo never reads it back.
    setInt (stateMarker, 1);

    for (int input = 0; input < ScopeSettings::numInputs; ++input)
        setInt (firstInputOff + inputOffStride * input, settings.inputEnabled[input] ? 0 : 1);

    settings.skin.writeTo (bytes + skin);
}

namespace
{
    /** A restored scale must stay drawable: not a number falls back to 1, anything not above
        zero to the smallest scale, infinity to the largest. */
    float drawableScale (float scale) noexcept
    {
        // NaN is tested first because it fails both later tests and would otherwise come back
        // unchanged. Minus infinity is caught by the next test and gets the smallest scale.
        if (std::isnan (scale))
            return 1.0f;

        if (scale <= 0.0f)
            return ScopeSettings::minWaveformScale;

        return std::isinf (scale) ? ScopeSettings::maxWaveformScale : scale;
    }
}

void StateRecord::applyTo (ScopeSettings& settings) const noexcept
{
    // The clamp works in int32, so a stored 0 or a negative width becomes minEditorWidth.
    settings.editorWidth = std::clamp (getInt (editorWidth), (int32_t) ScopeSettings::minEditorWidth, (int32_t) ScopeSettings::maxEditorWidth);
    settings.editorHeight = std::clamp (getInt (editorHeight), (int32_t) ScopeSettings::minEditorHeight, (int32_t) ScopeSettings::maxEditorHeight);
    settings.setBeatDivision (getInt (beatDivisionIndex));
    // The latency offset is applied as stored, with no range check.
    settings.latencyOffsetSamples = getInt (latencyOffsetSamples);
    settings.setDisplayMode (getInt (displayMode));
    settings.setPaintMode (getInt (paintMode));
    settings.waveformScale = drawableScale (getFloat (waveformScale));
    settings.showPlayPosition = getFlag (showPlayPosition);
    settings.showValues = getFlag (showValues);
    settings.soloInput = std::clamp (getInt (soloInput), 0, ScopeSettings::numInputs - 1);
    settings.channelMode = getInt (channelMode);

    for (int input = 0; input < ScopeSettings::numInputs; ++input)
        settings.inputEnabled[input] = getInt (firstInputOff + inputOffStride * input) == 0;

    settings.skin.readFrom (bytes + skin);
}

} // namespace kalmiron
