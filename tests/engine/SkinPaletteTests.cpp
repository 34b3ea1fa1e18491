/*
 * Checks SkinPalette's three colour presets, its default, out-of-range slot lookup, HSL conversion
 * and byte serialisation. bytesOf writes a palette into a recordSize array, so comparing two
 * arrays covers slot layout, colours, stroke width and reserve at once. presetColours holds the
 * expected slots, indexed by preset id minus one.
 */
#include "skin/SkinPalette.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

using kalmiron::SkinPalette;

namespace
{
    std::array<uint8_t, SkinPalette::recordSize> bytesOf (const SkinPalette& skin)
    {
        // The array starts zeroed, so any byte writeTo leaves alone compares as zero.
        std::array<uint8_t, SkinPalette::recordSize> bytes {};
        skin.writeTo (bytes.data());
        return bytes;
    }

    // Every slot of every preset, as the display must show them.
    constexpr uint32_t presetColours[3][SkinPalette::numSlots] = {
        { 0xFF262929, 0xFF454545, 0xFF454545, 0xAAFF0000, 0xFFAA8000, 0xAA00FF00, 0xDD202020, 0xFF505050, 0xFF909090,
          0x80808080, 0xAA00FF00, 0x2000FFFF, 0x5000FFFF, 0x80000000, 0xAA00FF00, 0xAA0080FF,
          0xFF38B9F9, 0x66477084, 0xFFF93838, 0x66844747, 0xFF99F938, 0x66668447, 0xFF38F999, 0x66478466, 0xFF9938F9, 0x66664784 },
        { 0xFF404040, 0xFF303030, 0xFF303030, 0xAAFF0000, 0xFF404040, 0xFFBBBB00, 0x80505050, 0xFF303030, 0xFFBBBBBB,
          0xFFBBBB00, 0xFF252525, 0x80000000, 0x80000000, 0x30000000, 0xFFBBBB00, 0xAA0080FF,
          0xFF3DB7F4, 0x4C337799, 0xFFF76D6D, 0x3FB24C4C, 0xFFB2F76D, 0x3F7FB24C, 0xFF6DF7B2, 0x3F4CB27F, 0xFFB26DF7, 0x3F7F4CB2 },
        { 0xFFBBBBBB, 0xFF909090, 0xFF909090, 0xAAFF0000, 0xFF404040, 0xFF252525, 0xDD505050, 0xFF303030, 0xFFBBBBBB,
          0xFFBBBB00, 0xFF252525, 0x80000000, 0x80000000, 0x30000000, 0xFF202020, 0xAA0080FF,
          0xFF2D566B, 0x66477084, 0x99471E1E, 0x4C8E3D3D, 0x9933471E, 0x4C668E3D, 0x991E4733, 0x4C3D8E66, 0x99331E47, 0x4C663D8E },
    };
}

TEST (SkinPalette, PresetsProduceTheirExactColours)
{
    // Preset ids are 1-based, from dark to light, hence presetColours[preset - 1]. The next test
    // shows 0 and 4 are unknown.
    for (int preset = SkinPalette::dark; preset <= SkinPalette::light; ++preset)
    {
        SkinPalette skin;
        // A non-default width shows that applyPreset resets the stroke width to 1.5.
        skin.strokeWidth = 3.0f;
        skin.applyPreset (preset);

        EXPECT_EQ (skin.strokeWidth, 1.5f);

        for (int slot = 0; slot < SkinPalette::numSlots; ++slot)
            EXPECT_EQ (skin.colours[slot], presetColours[preset - 1][slot]) << "preset " << preset << " slot " << slot;
    }
}

TEST (SkinPalette, DefaultIsTheDarkPresetWithZeroedReserve)
{
    const SkinPalette skin;
    EXPECT_EQ (skin.firstInputSlot, 18);
    EXPECT_EQ (skin.slotCount, 26);
    EXPECT_EQ (skin.strokeWidth, 1.5f);

    for (int slot = 0; slot < SkinPalette::numSlots; ++slot)
        EXPECT_EQ (skin.colours[slot], presetColours[0][slot]);

    const auto bytes = bytesOf (skin);
    // Every byte from reservedOffset to the end of the record must be zero in a default palette.
    for (int i = SkinPalette::reservedOffset; i < SkinPalette::recordSize; ++i)
        EXPECT_EQ (bytes[(size_t) i], 0) << i;

    SkinPalette again;
    again.applyPreset (SkinPalette::dark);
    // Applying dark to a default palette must change no byte.
    EXPECT_EQ (bytesOf (again), bytes);
}

TEST (SkinPalette, PresetsLeaveSlotLayoutAndReserveAloneAndUnknownIdsChangeNothing)
{
    SkinPalette skin;
    skin.firstInputSlot = 30;
    skin.reserved[3] = 0xDEADBEEF;
    skin.colours[4] = 0x12345678;
    // Unknown ids must leave every byte as it was, including the custom colour in slot 4.
    const auto before = bytesOf (skin);

    for (int id : { 0, 4, -1, 1000 })
    {
        skin.applyPreset (id);
        EXPECT_EQ (bytesOf (skin), before) << id;
    }

    skin.applyPreset (SkinPalette::mid);
    skin.applyPreset (SkinPalette::dark);
    // Presets leave firstInputSlot and the reserve alone, but overwrite every colour, so slot 4
    // gets dark's value back.
    EXPECT_EQ (skin.firstInputSlot, 30);
    EXPECT_EQ (skin.reserved[3], 0xDEADBEEFu);
    EXPECT_EQ (skin.colours[4], 0xFFAA8000u);
}

TEST (SkinPalette, GetColourGivesGreyOutsideTheSlots)
{
    const SkinPalette skin;
    // Any index outside 0..25, INT32_MIN included, gives opaque mid grey.
    for (int slot : { -1, 26, 1000, INT32_MIN })
        EXPECT_EQ (skin.getColour (slot), 0xFF808080u) << slot;

    EXPECT_EQ (skin.getColour (25), 0x66664784u);
    EXPECT_EQ (skin.getColour (0), 0xFF262929u);
}

TEST (SkinPalette, HslToArgb)
{
    struct Case { float a, h, s, l; uint32_t expected; };
    // Alpha maps to the top byte, so 0.4 * 255 = 102 = 0x66 and 0.6 gives 0x99. Hue wraps modulo
    // 360, so -160 and 560 both give the result for 200.
    const Case cases[] = {
        { 0.4f, 200.0f, 0.3f, 0.4f, 0x66477084 },
        { 1.0f, 0.0f, 0.95f, 0.6f, 0xFFF93838 },
        { 0.6f, 270.0f, 0.4f, 0.2f, 0x99331E47 },
        { 0.4f, -160.0f, 0.3f, 0.4f, 0x66477084 },  // hues wrap onto 200
        { 0.4f, 560.0f, 0.3f, 0.4f, 0x66477084 },
        { 1.0f, 360.0f, 0.95f, 0.6f, 0xFFF93838 },  // 360 stays 360, the same colour as 0
    };

    for (const auto& c : cases)
        EXPECT_EQ (SkinPalette::hslToArgb (c.a, c.h, c.s, c.l), c.expected) << c.h;
}

TEST (SkinPalette, HslToArgbSurvivesAbsurdInput)
{
    // Nothing here may hang, trap or be undefined; the values are whatever the arithmetic gives.
    const float absurd[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f, -5.0f };
    for (float x : absurd)
    {
        (void) SkinPalette::hslToArgb (x, 200.0f, 0.5f, 0.5f);
        (void) SkinPalette::hslToArgb (1.0f, x, 0.5f, 0.5f);
        (void) SkinPalette::hslToArgb (1.0f, 200.0f, x, 0.5f);
        (void) SkinPalette::hslToArgb (1.0f, 200.0f, 0.5f, x);
    }

    // With saturation 0 the hue has no effect, and alpha 1.0 still yields a 0xFF top byte.
    EXPECT_EQ (SkinPalette::hslToArgb (1.0f, 1.0e30f, 0.0f, 0.5f) >> 24, 0xFFu);
}

TEST (SkinPalette, SerialisedLayoutRoundTrips)
{
    SkinPalette skin;
    skin.applyPreset (SkinPalette::light);
    skin.firstInputSlot = -7;
    skin.strokeWidth = 2.25f;
    skin.colours[SkinPalette::input3FillColour] = 0x01020304;
    skin.reserved[SkinPalette::reservedWords - 1] = 0xA1B2C3D4;

    const auto bytes = bytesOf (skin);
    // -7 is stored as 0xFFFFFFF9 little-endian, so byte 0 is 0xF9 and byte 3 is 0xFF. slotCount 26
    // starts at byte 4.
    EXPECT_EQ (bytes[0], 0xF9);                     // -7 little-endian
    EXPECT_EQ (bytes[3], 0xFF);
    EXPECT_EQ (bytes[4], 26);
    const uint8_t lastSlot[] = { 0x04, 0x03, 0x02, 0x01 };   // blue, green, red, alpha
    // Colours start at byte 12, four little-endian bytes each. input3FillColour is slot 25, so
    // 0x01020304 appears as 04 03 02 01.
    EXPECT_EQ (std::memcmp (bytes.data() + 12 + 4 * 25, lastSlot, 4), 0);
    // Byte 203 is the high byte of the last reserved word, 0xA1B2C3D4.
    EXPECT_EQ (bytes[203], 0xA1);

    SkinPalette restored;
    restored.readFrom (bytes.data());
    EXPECT_EQ (bytesOf (restored), bytes);
    EXPECT_EQ (restored.strokeWidth, 2.25f);
}
