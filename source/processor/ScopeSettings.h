#pragma once

#include "../common/Relaxed.h"
#include "../skin/SkinPalette.h"

#include <cstdint>

namespace kalmiron
{

/** Everything the user sets and the saved record keeps: what the scope shows, how the
    capture picks its channels, the latency offset, the waveform scale, the editor's size,
    the inputs switched off and the skin. Each setter keeps its value within the range the
    controls can produce.

    Modes are int32 values with their derived flags stored beside them; one operation sets
    each mode together with its flags. Every field is a relaxed atomic: the editor writes on
    the message thread while the audio thread and host threads read.
*/
struct ScopeSettings
{
    static constexpr int numBeatDivisions = 6;
    static constexpr double beatDivisionBeats[numBeatDivisions] = { 0.25, 0.5, 1.0, 2.0, 4.0, 8.0 };
    static constexpr const char* beatDivisionNames[numBeatDivisions] = { "1/16", "1/8", "beat", "2 beats", "bar", "2 bars" };

    static constexpr int numPaintModes = 3;
    static constexpr const char* paintModeNames[numPaintModes] = { "stroke", "fill", "both" };

    enum DisplayMode
    {
        summing = 0,
        layers = 1,
        firstSingleInput = 2,
        lastSingleInput = 5
    };
    enum ChannelMode
    {
        leftChannel = 0,
        rightChannel = 1,
        meanOfChannels = 2
    };
    enum PaintMode
    {
        strokeOnly = 0,
        fillOnly = 1,
        strokeAndFill = 2
    };

    static constexpr int numInputs = 4;

    static constexpr int32_t maxLatencyOffset = 16777215;
    static constexpr float minWaveformScale = 0.2f;
    static constexpr float maxWaveformScale = 6.0f;
    static constexpr int defaultEditorWidth = 960, defaultEditorHeight = 240;
    static constexpr int minEditorWidth = 720, minEditorHeight = 180;
    static constexpr int maxEditorWidth = 1920, maxEditorHeight = 480;

    Relaxed<int32_t> beatDivisionIndex { 2 };
    Relaxed<double> beatsPerCycle { 1.0 };
    Relaxed<int32_t> displayMode { summing };
    Relaxed<int32_t> soloInput { 0 };
    Relaxed<bool> showSum { true };
    Relaxed<bool> showLayers { false };
    Relaxed<bool> showSingle { false };
    Relaxed<bool> showValues { true };
    Relaxed<bool> showPlayPosition { false };
    Relaxed<int32_t> channelMode { meanOfChannels };
    Relaxed<int32_t> paintMode { strokeAndFill };
    Relaxed<bool> paintStroke { true };
    Relaxed<bool> paintFill { true };
    Relaxed<int32_t> latencyOffsetSamples { 0 };
    Relaxed<float> waveformScale { 1.0f };
    Relaxed<int32_t> editorWidth { defaultEditorWidth };
    Relaxed<int32_t> editorHeight { defaultEditorHeight };
    Relaxed<bool> inputEnabled[numInputs] { true, true, true, true };
    SkinPalette skin;

    /** 0 summing, 1 layers, 2..5 input 0..3 alone (which also selects soloInput).
        Taken as unsigned, so anything past 5 (negatives too) is held at 5. */
    void setDisplayMode (int mode) noexcept;

    /** 0 "stroke", 1 "fill", 2 "both"; clamped to that range. */
    void setPaintMode (int mode) noexcept;

    /** Cycle length choice 0..5 ("1/16" .. "2 bars"), clamped; effective from the next block. */
    void setBeatDivision (int index) noexcept;

    /** soloInput kept within 0..3: the one safe input number to index buffers and trackers with. */
    int shownInput() const noexcept;

    /** Takes a latency offset set in the editor, kept within 0..maxLatencyOffset samples. */
    void setLatencyOffset (int64_t samples) noexcept;

    /** The scale drawn and shown for a stored one, which a restored record may make anything:
        held within minWaveformScale..maxWaveformScale, not a number as 1. */
    static float shownWaveformScale (float storedScale) noexcept;

    /** Takes a waveform scale set in the editor, kept within minWaveformScale..maxWaveformScale;
        a value that is not a finite number changes nothing. */
    void setWaveformScale (float scale) noexcept;
};

} // namespace kalmiron
