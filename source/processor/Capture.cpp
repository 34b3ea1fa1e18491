#include "Capture.h"

#include <algorithm>
#include <cmath>

namespace kalmiron
{

namespace
{
    /** A tracker's fields held in registers for the length of a block. */
    struct HeldPeak
    {
        explicit HeldPeak (const PeakTracker& t) noexcept
            : level (t.level), position (t.position), holdSamples (t.holdSamples),
              samplesSincePeak (t.samplesSincePeak), holdExpired (t.holdExpired), decaying (t.decaying)
        {
        }

        void update (double magnitude, uint32_t index) noexcept
        {
            ++samplesSincePeak;

            if (magnitude > level)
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
    };

    float channelSample (const CaptureBlock& block, int channel, int sample) noexcept
    {
        const float* samples = block.channels[channel];
        return samples != nullptr ? samples[sample] : 0.0f;
    }

    float inputSample (const CaptureBlock& block, int input, int sample, int channelMode) noexcept
    {
        const float left = channelSample (block, 2 * input, sample);
        const float right = channelSample (block, 2 * input + 1, sample);

        switch (channelMode)
        {
            case ScopeSettings::leftChannel:    return left;
            case ScopeSettings::rightChannel:   return right;
            case ScopeSettings::meanOfChannels: return (left + right) * 0.5f;
            default:                           return 0.0f;
        }
    }
}

uint32_t captureIndex (double positionInCycle) noexcept
{
    const double rounded = std::round (positionInCycle);

    // Negative positions and NaN fail the first test.
    if (! (rounded >= 0.0) || rounded >= (double) CaptureState::lastIndex)
        return CaptureState::lastIndex;

    return (uint32_t) rounded;
}

void captureBlock (CaptureState& data, const ScopeSettings& settings, double& cyclePhaseSamples, const CaptureBlock& block,
                   const BlockPosition& position, bool hasTempo) noexcept
{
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

    // Adding the shift moves every write |offset| samples earlier in the cycle; an offset of
    // zero shifts by one whole cycle, which changes nothing.
    const double latency = std::abs ((double) settings.latencyOffsetSamples.load());
    const double shift = std::max (0.0, cycleLength - std::fmod (latency, cycleLength));

    HeldPeak peaks[CaptureState::numBuffers] { HeldPeak (data.peaks[0]), HeldPeak (data.peaks[1]), HeldPeak (data.peaks[2]),
                                            HeldPeak (data.peaks[3]), HeldPeak (data.peaks[4]) };

    const int numSamples = std::max (0, block.numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        // The remainder is taken towards minus infinity: a sample ahead of the cycle's start
        // (a count-in shifted by the offset) lands where it belongs, not in the last slot.
        double positionInCycle = std::fmod ((double) i + cyclePhaseSamples + shift, cycleLength);

        if (positionInCycle < 0.0)
            positionInCycle += cycleLength;

        const auto index = captureIndex (positionInCycle);
        float sum = 0.0f;

        for (int input = 0; input < CaptureState::numInputs; ++input)
        {
            const float value = settings.inputEnabled[input] ? inputSample (block, input, i, settings.channelMode)
                                                         : 0.0f;
            data.buffers[input + 1][index] = value;
            peaks[input + 1].update (std::abs ((double) value), index);
            sum += value;
        }

        data.buffers[0][index] = sum;
        peaks[0].update (std::abs ((double) sum), index);
    }

    for (int buffer = 0; buffer < CaptureState::numBuffers; ++buffer)
        peaks[buffer].storeTo (data.peaks[buffer]);
}

} // namespace kalmiron
