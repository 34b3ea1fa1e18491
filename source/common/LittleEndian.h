/*
 * Turns 32-bit unsigned, signed and float values into four little-endian bytes and back using
 * shifts, so the result is the same on any machine. Every pointer passed in must reach four bytes.
 */
#pragma once

#include <cstdint>
#include <cstring>

namespace kalmiron::le
{

/** Reads and writes 32-bit values in little-endian byte order, whatever the machine's order. */
inline uint32_t readU32 (const uint8_t* p) noexcept
{
    // Example: the bytes 01 02 03 04 read as 0x04030201.
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

inline void writeU32 (uint8_t* p, uint32_t v) noexcept
{
    p[0] = (uint8_t) v;
    p[1] = (uint8_t) (v >> 8);
    p[2] = (uint8_t) (v >> 16);
    p[3] = (uint8_t) (v >> 24);
}

inline int32_t readI32 (const uint8_t* p) noexcept { return (int32_t) readU32 (p); }
inline void writeI32 (uint8_t* p, int32_t v) noexcept { writeU32 (p, (uint32_t) v); }

inline float readF32 (const uint8_t* p) noexcept
{
    const auto bits = readU32 (p);
    float f;
    // memcpy copies the bit pattern as it is, where casting the pointer would break the aliasing
    // rules.
    std::memcpy (&f, &bits, sizeof (f));
    return f;
}

inline void writeF32 (uint8_t* p, float f) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &f, sizeof (bits));
    writeU32 (p, bits);
}

} // namespace kalmiron::le
