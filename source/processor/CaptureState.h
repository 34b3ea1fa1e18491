#pragma once

#include "../common/Relaxed.h"

#include <cstdint>

namespace kalmiron
{

/** The held peak of one capture buffer. Written by the capture, but for `decaying`, which the
    editor's timer sets once the hold has expired.
*/
struct PeakTracker
{
    static constexpr uint32_t defaultHoldSamples = 44100;
    static constexpr double decayPerSample = 0.9999;

    Relaxed<double> level { 0.0 };
    Relaxed<uint32_t> position { 0 };
    Relaxed<uint32_t> holdSamples { defaultHoldSamples };
    Relaxed<uint32_t> samplesSincePeak { 0 };
    Relaxed<bool> holdExpired { false };
    Relaxed<bool> decaying { false };
};

/** What the audio thread writes and the editor reads: the capture buffers, their peaks, and
    the tempo and position of the last block. Every field is a relaxed atomic scalar; nothing
    is locked and nobody waits.

    At about 9 MB it lives inside the processor on the heap, never on a stack.
*/
struct CaptureState
{
    static constexpr int numInputs = 4;
    static constexpr int numBuffers = numInputs + 1;    // 0 is the sum, 1..4 the inputs
    static constexpr int bufferLength = 441000;
    static constexpr uint32_t lastIndex = bufferLength - 1;

    static constexpr double minBpm = 20.0;
    static constexpr double maxBpm = 300.0;

    Relaxed<float> buffers[numBuffers][bufferLength];     // zeroed by construction
    PeakTracker peaks[numBuffers];

    Relaxed<double> sampleRate { 44100.0 };
    Relaxed<int32_t> blockSize { 256 };
    Relaxed<double> bpm { 150.01 };
    Relaxed<double> secondsPerBeat { 0.3715170278637771 };
    Relaxed<double> msPerBeat { 371.5170278637771 };
    Relaxed<double> samplesPerBeat { 16384.0 };
    Relaxed<double> beatPosition { 0.0 };
    Relaxed<double> cycleLengthSamples { 16384.0 };

    /** Takes a tempo, clamped to 20..300 BPM (NaN and anything below 20 become 20), and the
        values derived from it. The same tempo again changes nothing. */
    void setTempo (double newBpm) noexcept;

    /** Takes the host's block length (any length; a negative one is ignored). */
    void setBlockSize (int numSamples) noexcept;

    /** Takes a new sample rate; a rate that is not a positive finite number keeps the old one. */
    void setSampleRate (double newRate) noexcept;
};

} // namespace kalmiron
