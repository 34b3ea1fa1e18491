#pragma once

#include <cstdint>
#include <string>

namespace kalmiron
{

/** The links of one instance as the saved record keeps them, in the 176 bytes from offset 188
    that builds without links carry through untouched:

    | offset | size | what |
    |---|---|---|
    | 188 | 4 | tag "KLNK" |
    | 192 | 1 | flags: bit 0, the source name was given by the user |
    | 193 | 1 | zero |
    | 194 | 16 | four int32: each layer's link latency offset in samples |
    | 210 | 30 | this instance's source name, UTF-8, zero-terminated and zero-filled |
    | 240 | 120 | four link names of 30 bytes like it, one per layer; empty: the layer's own input |
    | 360 | 4 | uint32 FNV-1a of bytes 188..359 |

    A range without the tag and a matching checksum (whatever older saves left there) holds no
    links. Names are cleaned as they are read (SourceName), a name without its terminator is
    dropped, offsets are held within the latency range.
*/
struct LinkRecord
{
    static constexpr int numLayers = 4;
    static constexpr int offset = 188;
    static constexpr int size = 176;
    static constexpr int nameBytes = 30;
    static constexpr int32_t maxLatency = 16777215;

    enum Field
    {
        tag = 0,
        flags = 4,
        latencies = 6,
        ownName = 22,
        linkNames = 52,
        checksum = 172
    };

    static constexpr uint8_t nameFromUser = 1;

    std::string sourceName;
    bool sourceNameFromUser = false;
    std::string links[numLayers];
    int32_t latency[numLayers] {};

    bool anyLink() const noexcept;

    /** Reads the range at `bytes` (size bytes); false, with nothing read, when it holds no links. */
    bool readFrom (const uint8_t* bytes);

    /** Writes the whole range at `bytes`, tag and checksum included. */
    void writeTo (uint8_t* bytes) const;

    /** Whether the range at `bytes` carries the tag and a matching checksum. */
    static bool holdsLinks (const uint8_t* bytes) noexcept;
};

} // namespace kalmiron
