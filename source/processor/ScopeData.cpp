/*
 * Keeps the shared scope block's timing values consistent with tempo, sample rate and block size,
 * and moves the user's settings between the live fields and the saved StateRecord. Each timing
 * setter recomputes samplesPerBeat from the current sampleRate and secondsPerBeat, so the setters
 * may be called in any order. saveToRecord writes the live fields into savedState. loadFromRecord
 * copies a record in and reads each field back, bringing the values it checks into range as it
 * goes.
 */
#include "ScopeData.h"

#include <algorithm>
#include <cmath>

namespace kalmiron
{

void ScopeData::setTempo (double newBpm) noexcept
{
    // Exact equality skips the recomputation, but NaN never compares equal, so it always goes on
    // to the clamp below.
    if (newBpm == bpm)
        return;

    // NaN fails both comparisons of a clamp, so it is caught first.
    const auto clamped = std::isnan (newBpm) ? minBpm : std::clamp (newBpm, minBpm, maxBpm);

    bpm = clamped;
    // For example, 120 BPM gives 0.5 seconds and 500 ms per beat, and at 44100 Hz that is 22050
    // samples per beat.
    secondsPerBeat = 60.0 / clamped;
    msPerBeat = secondsPerBeat * 1000.0;
    samplesPerBeat = secondsPerBeat * sampleRate;
}

void ScopeData::setBlockSize (int numSamples) noexcept
{
    if (numSamples == blockSize || numSamples < 0)
        return;

    blockSize = numSamples;
    samplesPerBeat = sampleRate * secondsPerBeat;
}

void ScopeData::setSampleRate (double newRate) noexcept
{
    if (! std::isfinite (newRate) || newRate <= 0.0 || newRate == sampleRate)
        return;

    sampleRate = newRate;
    // The tempo is kept and only samplesPerBeat follows the new rate: 48000 Hz at 0.5 seconds per
    // beat gives 24000.
    samplesPerBeat = newRate * secondsPerBeat;
}

void ScopeData::setLatencyOffset (int64_t samples) noexcept
{
    // The clamp is done in 64 bits before narrowing, so a negative or oversized request cannot
    // wrap when cast to int32.
    latencyOffsetSamples = (int32_t) std::clamp (samples, (int64_t) 0, (int64_t) maxLatencyOffset);
}

void ScopeData::saveToRecord() noexcept
{
    auto& r = savedState;
    r.setInt (StateRecord::editorWidth, editorWidth);
    r.setInt (StateRecord::editorHeight, editorHeight);
    r.setInt (StateRecord::beatDivisionIndex, settings.beatDivisionIndex);
    r.setInt (StateRecord::latencyOffsetSamples, latencyOffsetSamples);
    r.setInt (StateRecord::displayMode, settings.displayMode);
    r.setInt (StateRecord::paintMode, settings.paintMode);
    r.setFloat (StateRecord::waveformScale, waveformScale);
    r.setFlag (StateRecord::showPlayPosition, settings.showPlayPosition);
    r.setFlag (StateRecord::showValues, settings.showValues);
    r.setInt (StateRecord::soloInput, settings.soloInput);
    r.setInt (StateRecord::channelMode, settings.channelMode);
    // This is written as 1 on every save, and loadFromRecord does not read it.
    r.setInt (StateRecord::stateMarker, 1);

    for (int input = 0; input < numInputs; ++input)
        r.setInt (StateRecord::firstInputOff + 4 * input, inputEnabled[input] ? 0 : 1);

    skin.writeTo (r.bytes + StateRecord::skin);
}

namespace
{
    /** A restored scale must stay drawable: not a number falls back to 1, anything not above
        zero to the smallest scale, infinity to the largest. */
    float drawableScale (float scale) noexcept
    {
        if (std::isnan (scale))
            return 1.0f;

        if (scale <= 0.0f)
            return ScopeData::minWaveformScale;

        return std::isinf (scale) ? ScopeData::maxWaveformScale : scale;
    }
}

void ScopeData::loadFromRecord (const StateRecord& record) noexcept
{
    // The copy is skipped when the given record is savedState itself.
    if (&record != &savedState)
        savedState = record;

    const auto& r = savedState;
    editorWidth = std::clamp (r.getInt (StateRecord::editorWidth), (int32_t) minEditorWidth, (int32_t) maxEditorWidth);
    editorHeight = std::clamp (r.getInt (StateRecord::editorHeight), (int32_t) minEditorHeight, (int32_t) maxEditorHeight);
    settings.setBeatDivision (r.getInt (StateRecord::beatDivisionIndex));
    latencyOffsetSamples = r.getInt (StateRecord::latencyOffsetSamples);
    settings.setDisplayMode (r.getInt (StateRecord::displayMode));
    settings.setPaintMode (r.getInt (StateRecord::paintMode));
    waveformScale = drawableScale (r.getFloat (StateRecord::waveformScale));
    settings.showPlayPosition = r.getFlag (StateRecord::showPlayPosition);
    settings.showValues = r.getFlag (StateRecord::showValues);
    // soloInput is held within 0..numInputs - 1, so it can index the per-input arrays.
    settings.soloInput = std::clamp (r.getInt (StateRecord::soloInput), 0, numInputs - 1);
    settings.channelMode = r.getInt (StateRecord::channelMode);

    for (int input = 0; input < numInputs; ++input)
        inputEnabled[input] = r.getInt (StateRecord::firstInputOff + 4 * input) == 0;

    skin.readFrom (r.bytes + StateRecord::skin);
}

} // namespace kalmiron
