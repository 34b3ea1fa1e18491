/*
 * Builds and stores the editor's colour palette. Slots 0 to 15 are copied from per-preset tables.
 * The sum and input slots are computed from each preset's alpha, saturation and lightness, with a
 * fixed hue per slot, through hslToArgb. The record is written to and read from a fixed
 * little-endian byte layout. readFrom accepts any stored values, so offeredStrokeWidth maps
 * whatever width was restored onto one the skin editor offers.
 */
#include "SkinPalette.h"

#include "../common/LittleEndian.h"

#include <algorithm>
#include <cmath>

namespace kalmiron
{

const char* const SkinPalette::slotLabels[numSlots] = {
    " Background", " Grid", " 0 dB lines", " Peak cross", " Peak txt",
    " Ball", " Buttons area", " Buttons txt off", " Buttons txt on", " Buttons border over",
    " Mouse V line", " Mouse H line", " Mouse H datas", " Datas bg", " Datas txt",
    " Play pos", " Sum stroke", " Sum fill", " 0 | stroke", " 0 | fill",
    " 1 | stroke", " 1 | fill", " 2 | stroke", " 2 | fill", " 3 | stroke",
    " 3 | fill"
};

namespace
{
    constexpr int numPresets = 3;
    // Equals sumStrokeColour, which is 16, so the fixed table covers exactly the slots before the
    // first computed one.
    constexpr int numFixedSlots = SkinPalette::sumStrokeColour;
    constexpr int numInputs = 4;

    /** Slots 0..15 of each preset, in preset order. */
    constexpr uint32_t fixedColours[numPresets][numFixedSlots] = {
        { 0xFF262929, 0xFF454545, 0xFF454545, 0xAAFF0000, 0xFFAA8000, 0xAA00FF00, 0xDD202020, 0xFF505050,
          0xFF909090, 0x80808080, 0xAA00FF00, 0x2000FFFF, 0x5000FFFF, 0x80000000, 0xAA00FF00, 0xAA0080FF },
        { 0xFF404040, 0xFF303030, 0xFF303030, 0xAAFF0000, 0xFF404040, 0xFFBBBB00, 0x80505050, 0xFF303030,
          0xFFBBBBBB, 0xFFBBBB00, 0xFF252525, 0x80000000, 0x80000000, 0x30000000, 0xFFBBBB00, 0xAA0080FF },
        { 0xFFBBBBBB, 0xFF909090, 0xFF909090, 0xAAFF0000, 0xFF404040, 0xFF252525, 0xDD505050, 0xFF303030,
          0xFFBBBBBB, 0xFFBBBB00, 0xFF252525, 0x80000000, 0x80000000, 0x30000000, 0xFF202020, 0xAA0080FF },
    };

    /** Alpha, saturation and lightness of a computed colour; the hue comes from the slot. */
    struct Asl
    {
        float alpha, saturation, lightness;
    };

    struct ComputedColours
    {
        Asl sumStroke, sumFill, inputStroke, inputFill;
    };

    constexpr ComputedColours computedColours[numPresets] = {
        { { 1.0f, 0.95f, 0.6f }, { 0.4f, 0.3f, 0.4f }, { 1.0f, 0.95f, 0.6f }, { 0.4f, 0.3f, 0.4f } },
        { { 1.0f, 0.9f, 0.6f }, { 0.3f, 0.5f, 0.4f }, { 1.0f, 0.9f, 0.7f }, { 0.25f, 0.4f, 0.5f } },
        { { 1.0f, 0.4f, 0.3f }, { 0.4f, 0.3f, 0.4f }, { 0.6f, 0.4f, 0.2f }, { 0.3f, 0.4f, 0.4f } },
    };

    constexpr float sumHue = 200.0f;
    constexpr float inputHues[numInputs] = { 0.0f, 90.0f, 150.0f, 270.0f };

    uint32_t fromAsl (Asl c, float hue) noexcept
    {
        return SkinPalette::hslToArgb (c.alpha, hue, c.saturation, c.lightness);
    }

    /** A channel value times 255, truncated toward zero; wraps like the packed sum it feeds
        instead of overflowing for inputs far outside 0..1. */
    uint32_t channelByte (float value) noexcept
    {
        // Truncation, not rounding: 0.5 gives 127.5, which becomes 127, not 128.
        const float scaled = value * 255.0f;

        if (! std::isfinite (scaled))
            return 0;

        // Keeps the value inside the int64 range, so the float-to-integer conversion is defined;
        // the uint32 cast then keeps the low 32 bits, so -0.1 becomes -25 and wraps to 0xFFFFFFE7.
        constexpr float limit = 9.0e18f;
        return (uint32_t) (int64_t) std::clamp (scaled, -limit, limit);
    }
}

SkinPalette::SkinPalette() noexcept
{
    // applyPreset never touches reserved, firstInputSlot or slotCount, so they keep the values set
    // here or by their initialisers.
    for (auto& word : reserved)
        word = 0u;

    applyPreset (dark);
}

uint32_t SkinPalette::getColour (int slot) const noexcept
{
    // A negative or too-large slot returns invalidSlotColour instead of reading outside the
    // colours array.
    if (slot < 0 || slot >= numSlots)
        return invalidSlotColour;

    return colours[slot];
}

void SkinPalette::applyPreset (int presetId) noexcept
{
    // Ids run from dark (1) to light (3); the table index below is the id minus one.
    if (presetId < dark || presetId > light)
        return;

    const auto index = presetId - dark;
    strokeWidth = defaultStrokeWidth;

    for (int slot = 0; slot < numFixedSlots; ++slot)
        colours[slot] = fixedColours[index][slot];

    const auto& computed = computedColours[index];
    colours[sumStrokeColour] = fromAsl (computed.sumStroke, sumHue);
    colours[sumFillColour] = fromAsl (computed.sumFill, sumHue);

    for (int input = 0; input < numInputs; ++input)
    {
        // Stroke and fill alternate per input, so input 2 writes slots 22 and 23.
        colours[input0StrokeColour + 2 * input] = fromAsl (computed.inputStroke, inputHues[input]);
        colours[input0FillColour + 2 * input] = fromAsl (computed.inputFill, inputHues[input]);
    }
}

uint32_t SkinPalette::hslToArgb (float alpha, float hue, float saturation, float lightness) noexcept
{
    if (! std::isfinite (hue))
        hue = 0.0f;

    // Far-out hues are brought near the range first, so the stepping below stays short.
    constexpr float stepLimit = 36000.0f;
    // fmod keeps the sign, so the loops below still finish the wrap; for example, -30 becomes 330.
    if (std::abs (hue) > stepLimit)
        hue = std::fmod (hue, 360.0f);

    while (hue < 0.0f)
        hue += 360.0f;

    // A hue of exactly 360 stays and takes the last branch, where the red weight of 2 clamps to 1,
    // giving the same colour as 0.
    while (hue > 360.0f)
        hue -= 360.0f;

    float weights[3];

    if (hue < 120.0f)
    {
        weights[0] = (120.0f - hue) / 60.0f;
        weights[1] = hue / 60.0f;
        weights[2] = 0.0f;
    }
    else if (hue < 240.0f)
    {
        weights[0] = 0.0f;
        weights[1] = (240.0f - hue) / 60.0f;
        weights[2] = (hue - 120.0f) / 60.0f;
    }
    else
    {
        weights[0] = (hue - 240.0f) / 60.0f;
        weights[1] = 0.0f;
        weights[2] = (360.0f - hue) / 60.0f;
    }

    // Channels are added rather than ORed, so a channel value beyond 255 carries into the byte
    // above it.
    uint32_t packed = channelByte (alpha) << 24;

    for (int channel = 0; channel < 3; ++channel)
    {
        const float weight = std::min (weights[channel], 1.0f);
        const float factor = 2.0f * saturation * weight + (1.0f - saturation);
        // Worked case, the dark sum stroke at hue 200 with saturation 0.95 and lightness 0.6: the
        // weights are 0, 0.67 and 1.33 (clamped to 1). Red is 0.4 × 0.05 + 0.2, which becomes 56.
        // Green is about 0.73, which becomes 185. Blue is 0.4 × 1.95 + 0.2, which becomes 249.
        const float value = lightness < 0.5f ? lightness * factor
                                             : (1.0f - lightness) * factor + 2.0f * lightness - 1.0f;
        packed += channelByte (value) << (8 * (2 - channel));
    }

    return packed;
}

void SkinPalette::writeTo (uint8_t* dest) const noexcept
{
    // dest must hold recordSize (204) bytes: three 4-byte fields, 26 colours ending at offset 116,
    // then 22 reserved words.
    le::writeI32 (dest, firstInputSlot);
    le::writeI32 (dest + 4, slotCount);
    le::writeF32 (dest + 8, strokeWidth);

    for (int slot = 0; slot < numSlots; ++slot)
        le::writeU32 (dest + coloursOffset + 4 * slot, colours[slot]);

    for (int word = 0; word < reservedWords; ++word)
        le::writeU32 (dest + reservedOffset + 4 * word, reserved[word]);
}

void SkinPalette::readFrom (const uint8_t* source) noexcept
{
    // No field is range-checked, so the stroke width, slot count and colours may hold anything the
    // bytes say.
    firstInputSlot = le::readI32 (source);
    slotCount = le::readI32 (source + 4);
    strokeWidth = le::readF32 (source + 8);

    for (int slot = 0; slot < numSlots; ++slot)
        colours[slot] = le::readU32 (source + coloursOffset + 4 * slot);

    for (int word = 0; word < reservedWords; ++word)
        reserved[word] = le::readU32 (source + reservedOffset + 4 * word);
}

float SkinPalette::offeredStrokeWidth (float storedWidth) noexcept
{
    // std::clamp would pass a NaN through unchanged, so NaN is handled first; infinities clamp to
    // the limits.
    if (std::isnan (storedWidth))
        return defaultStrokeWidth;

    // The slider's own snapping: its minimum plus a whole number of steps.
    const auto width = std::clamp ((double) storedWidth, minStrokeWidth, maxStrokeWidth);
    // Worked case: 1.26 gives (1.26 - 0.5) / 0.1 + 0.5 = 8.1, which floors to 8, so the result is
    // 0.5 + 0.8 = 1.3.
    return (float) (minStrokeWidth + strokeWidthStep * std::floor ((width - minStrokeWidth) / strokeWidthStep + 0.5));
}

} // namespace kalmiron
