#pragma once

#include "../common/Relaxed.h"

#include <cstdint>

namespace kalmiron
{

/** The colours and outline width the editor draws with.

    One record per plug-in instance, held in ScopeData and copied byte for byte into the
    saved state, so its 204-byte serialised layout is a file format:

        0  firstInputSlot  int32
        4  slotCount       int32
        8  strokeWidth     float32
       12  colours[26]     uint32, 0xAARRGGBB
      116  reserved        88 bytes

    Every field is a relaxed atomic: the skin editor writes it on the message thread while a
    host thread may save or restore it.
*/
struct SkinPalette
{
    enum Slot
    {
        backgroundColour,
        gridColour,
        zeroDbLinesColour,
        peakCrossColour,
        peakTextColour,
        ballColour,
        buttonsAreaColour,
        buttonTextOffColour,
        buttonTextOnColour,
        buttonBorderOverColour,
        mouseVLineColour,
        mouseHLineColour,
        mouseHDataColour,
        dataBackgroundColour,
        dataTextColour,
        playPositionColour,
        sumStrokeColour,
        sumFillColour,
        input0StrokeColour,
        input0FillColour,
        input1StrokeColour,
        input1FillColour,
        input2StrokeColour,
        input2FillColour,
        input3StrokeColour,
        input3FillColour,
        numSlots
    };

    static constexpr int recordSize = 204;
    static constexpr int coloursOffset = 12;
    static constexpr int reservedOffset = 116;
    static constexpr int reservedWords = (recordSize - reservedOffset) / 4;

    static constexpr int defaultFirstInputSlot = input0StrokeColour;
    static constexpr float defaultStrokeWidth = 1.5f;

    /** The outline widths the skin editor offers: minStrokeWidth to maxStrokeWidth in steps
        of strokeWidthStep. */
    static constexpr double minStrokeWidth = 0.5, maxStrokeWidth = 4.0, strokeWidthStep = 0.1;
    static constexpr uint32_t invalidSlotColour = 0xFF808080;

    enum Preset
    {
        dark = 1,
        mid = 2,
        light = 3
    };

    /** The labels the skin editor lists the slots under, leading blank included. */
    static const char* const slotLabels[numSlots];

    Relaxed<int32_t> firstInputSlot { defaultFirstInputSlot };
    Relaxed<int32_t> slotCount { numSlots };
    Relaxed<float> strokeWidth { defaultStrokeWidth };
    Relaxed<uint32_t> colours[numSlots];
    Relaxed<uint32_t> reserved[reservedWords];

    /** The "1_dark" preset with stroke width 1.5 and zeroed reserved bytes. */
    SkinPalette() noexcept;

    /** The colour of a slot 0..25; opaque grey for any other slot. */
    uint32_t getColour (int slot) const noexcept;

    /** 1 "1_dark", 2 "2_mid", 3 "3_light": writes the stroke width and all colours.
        Any other id changes nothing. */
    void applyPreset (int presetId) noexcept;

    /** Packs an HSL colour with alpha as 0xAARRGGBB, every step in single precision and each
        channel truncated to a byte (no rounding, no clamping). */
    static uint32_t hslToArgb (float alpha, float hueDegrees, float saturation, float lightness) noexcept;

    /** The outline width drawn and shown for a stored one, which a restored record may make
        anything: the nearest width the skin editor offers, the default for not a number.
        The stored width itself is kept as it is. */
    static float offeredStrokeWidth (float storedWidth) noexcept;

    /** Serialises the record into recordSize bytes, little-endian. */
    void writeTo (uint8_t* dest) const noexcept;

    /** Takes every field from recordSize serialised bytes, unchecked. */
    void readFrom (const uint8_t* source) noexcept;
};

} // namespace kalmiron
