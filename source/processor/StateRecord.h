#pragma once

#include <cstdint>

namespace kalmiron
{

struct ScopeSettings;

/** The 632-byte record the host keeps with its project: little-endian, no header, no version,
    no checksum. Bytes the plug-in does not use are carried through from the last restored
    record into every later save.
*/
struct StateRecord
{
    static constexpr int size = 632;

    enum Offset
    {
        stateMarker = 64,
        editorWidth = 68,
        editorHeight = 72,
        soloInput = 140,
        waveformScale = 144,
        showValues = 148,
        showPlayPosition = 149,
        displayMode = 152,
        beatDivisionIndex = 156,
        channelMode = 160,
        paintMode = 164,
        latencyOffsetSamples = 168,
        firstInputOff = 172, // one int32 per input, 1 when that input is switched off
        inputOffStride = 4,
        links = 188, // 176 bytes: the links, when the range holds them (LinkRecord)
        skin = 364, // the 204-byte SkinPalette
        endOfSkin = 568
    };

    uint8_t bytes[size];

    /** Zeroed, with the settings, editor size and skin of a new instance. */
    StateRecord() noexcept;

    /** Writes every setting at its offset; the bytes no setting uses are left as they are. */
    void store (const ScopeSettings&) noexcept;

    /** Applies the record to the settings. Values no control could produce are brought into
        range as they are applied; the record keeps them as given. */
    void applyTo (ScopeSettings&) const noexcept;

    int32_t getInt (int offset) const noexcept;
    void setInt (int offset, int32_t value) noexcept;
    float getFloat (int offset) const noexcept;
    void setFloat (int offset, float value) noexcept;
    bool getFlag (int offset) const noexcept { return bytes[offset] != 0; }
    void setFlag (int offset, bool value) noexcept { bytes[offset] = value ? 1 : 0; }
};

static_assert (sizeof (StateRecord) == StateRecord::size);

} // namespace kalmiron
