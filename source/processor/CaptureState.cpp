#include "CaptureState.h"

#include <algorithm>
#include <cmath>

namespace kalmiron
{

void CaptureState::setTempo (double newBpm) noexcept
{
    if (newBpm == bpm)
        return;

    // NaN fails both comparisons of a clamp, so it is caught first.
    const auto clamped = std::isnan (newBpm) ? minBpm : std::clamp (newBpm, minBpm, maxBpm);

    bpm = clamped;
    secondsPerBeat = 60.0 / clamped;
    msPerBeat = secondsPerBeat * 1000.0;
    samplesPerBeat = secondsPerBeat * sampleRate;
}

void CaptureState::setBlockSize (int numSamples) noexcept
{
    if (numSamples == blockSize || numSamples < 0)
        return;

    blockSize = numSamples;
    samplesPerBeat = sampleRate * secondsPerBeat;
}

void CaptureState::setSampleRate (double newRate) noexcept
{
    if (! std::isfinite (newRate) || newRate <= 0.0 || newRate == sampleRate)
        return;

    sampleRate = newRate;
    samplesPerBeat = newRate * secondsPerBeat;
}

} // namespace kalmiron
