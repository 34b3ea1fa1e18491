#pragma once

#include "../common/Relaxed.h"
#include "../skin/SkinPalette.h"
#include "StateRecord.h"
#include "ViewSettings.h"

#include <cstdint>
#include <functional>

namespace juce { class String; }

namespace kalmiron
{

struct DragTracker;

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

/** Everything the plug-in knows, in one block the processor owns and the editor's views read
    and write in place through a pointer. Every field shared between the audio thread and the
    message thread is a relaxed atomic scalar; nothing is locked and nobody waits.

    At about 9 MB it lives inside the processor on the heap, never on a stack.
*/
struct ScopeData
{
    static constexpr int numInputs = ViewSettings::numInputs;
    static constexpr int numBuffers = numInputs + 1;    // 0 is the sum, 1..4 the inputs
    static constexpr int bufferLength = 441000;
    static constexpr uint32_t lastIndex = bufferLength - 1;

    static constexpr double minBpm = 20.0;
    static constexpr double maxBpm = 300.0;
    static constexpr int32_t maxLatencyOffset = 16777215;
    static constexpr float minWaveformScale = 0.2f;
    static constexpr float maxWaveformScale = 6.0f;
    static constexpr int minEditorWidth = 720, minEditorHeight = 180;
    static constexpr int maxEditorWidth = 1920, maxEditorHeight = 480;

    Relaxed<float> buffers[numBuffers][bufferLength];     // zeroed by construction
    Relaxed<bool> editorOpen { false };
    DragTracker* editorDragState = nullptr;
    Relaxed<double> sampleRate { 44100.0 };
    Relaxed<int32_t> blockSize { 256 };
    Relaxed<double> bpm { 150.01 };
    Relaxed<double> secondsPerBeat { 0.3715170278637771 };
    Relaxed<double> msPerBeat { 371.5170278637771 };
    Relaxed<double> samplesPerBeat { 16384.0 };
    Relaxed<double> beatPosition { 0.0 };
    Relaxed<double> cycleLengthSamples { 16384.0 };
    std::function<void (const juce::String&, int)> hintCallback;
    Relaxed<int32_t> latencyOffsetSamples { 0 };
    ViewSettings settings;
    Relaxed<float> waveformScale { 1.0f };
    Relaxed<int32_t> editorWidth { 960 };
    Relaxed<int32_t> editorHeight { 240 };
    PeakTracker peaks[numBuffers];
    Relaxed<bool> inputEnabled[numInputs] { true, true, true, true };
    SkinPalette skin;
    StateRecord savedState;

    /** Takes a tempo, clamped to 20..300 BPM (NaN and anything below 20 become 20), and the
        values derived from it. The same tempo again changes nothing. */
    void setTempo (double newBpm) noexcept;

    /** Takes the host's block length (any length; a negative one is ignored). */
    void setBlockSize (int numSamples) noexcept;

    /** Takes a new sample rate; a rate that is not a positive finite number keeps the old one. */
    void setSampleRate (double newRate) noexcept;

    /** Takes a latency offset set in the editor, kept within 0..maxLatencyOffset samples. */
    void setLatencyOffset (int64_t samples) noexcept;

    /** Copies the live settings, editor size and skin into savedState. */
    void saveToRecord() noexcept;

    /** Copies a record into savedState and applies it to the live settings. Values no control
        could produce are brought into range as they are applied; savedState keeps them as given. */
    void loadFromRecord (const StateRecord& record) noexcept;
};

} // namespace kalmiron
