/*
 * Packs an instance's links into the fixed byte range and reads them back. writeTo zero-fills the
 * whole range before filling it, so unused bytes are fixed and the FNV-1a checksum over everything
 * before the checksum field can be reproduced. readFrom rejects any range whose tag or checksum
 * does not match. Names are cleaned and latencies clamped on both paths.
 */
#include "LinkRecord.h"

#include "SourceName.h"
#include "../common/LittleEndian.h"

#include <algorithm>
#include <cstring>

namespace kalmiron
{

// The checksum fills the last four bytes, and the link names end exactly where it starts, so the
// hash covers every other field.
static_assert (LinkRecord::checksum + 4 == LinkRecord::size);
static_assert (LinkRecord::linkNames + LinkRecord::numLayers * LinkRecord::nameBytes == LinkRecord::checksum);
// A cleaned name always fits with room for its zero terminator.
static_assert (SourceName::maxBytes < LinkRecord::nameBytes);

namespace
{
    constexpr uint8_t tagBytes[4] = { 'K', 'L', 'N', 'K' };

    uint32_t fnv1a (const uint8_t* bytes, int n) noexcept
    {
        uint32_t hash = 2166136261u;

        for (int i = 0; i < n; ++i)
            hash = (hash ^ bytes[i]) * 16777619u;

        return hash;
    }

    std::string readName (const uint8_t* field)
    {
        // A field with no zero byte in its 30 bytes is not a terminated name and reads as empty.
        const auto* end = static_cast<const uint8_t*> (std::memchr (field, 0, LinkRecord::nameBytes));

        if (end == nullptr)
            return {};

        return SourceName::clean (std::string (reinterpret_cast<const char*> (field), (size_t) (end - field)));
    }

    void writeName (uint8_t* field, const std::string& name)
    {
        const auto cleaned = SourceName::clean (name);
        std::memset (field, 0, LinkRecord::nameBytes);
        // Copies at most nameBytes - 1 bytes, so the last byte keeps the zero from the memset.
        std::memcpy (field, cleaned.data(), std::min (cleaned.size(), (size_t) LinkRecord::nameBytes - 1));
    }
}

bool LinkRecord::anyLink() const noexcept
{
    return std::any_of (std::begin (links), std::end (links), [] (const std::string& name) { return ! name.empty(); });
}

bool LinkRecord::holdsLinks (const uint8_t* bytes) noexcept
{
    return std::memcmp (bytes + tag, tagBytes, sizeof (tagBytes)) == 0 && le::readU32 (bytes + checksum) == fnv1a (bytes, checksum);
}

bool LinkRecord::readFrom (const uint8_t* bytes)
{
    if (! holdsLinks (bytes))
        return false;

    sourceName = readName (bytes + ownName);
    // The user flag counts only when the name is not empty.
    sourceNameFromUser = (bytes[flags] & nameFromUser) != 0 && ! sourceName.empty();

    for (int layer = 0; layer < numLayers; ++layer)
    {
        links[layer] = readName (bytes + linkNames + layer * nameBytes);
        latency[layer] = std::clamp (le::readI32 (bytes + latencies + 4 * layer), -maxLatency, maxLatency);
    }

    return true;
}

void LinkRecord::writeTo (uint8_t* bytes) const
{
    std::memset (bytes, 0, size);
    std::memcpy (bytes + tag, tagBytes, sizeof (tagBytes));
    bytes[flags] = sourceNameFromUser ? nameFromUser : 0;
    writeName (bytes + ownName, sourceName);

    for (int layer = 0; layer < numLayers; ++layer)
    {
        le::writeI32 (bytes + latencies + 4 * layer, std::clamp (latency[layer], -maxLatency, maxLatency));
        writeName (bytes + linkNames + layer * nameBytes, links[layer]);
    }

    le::writeU32 (bytes + checksum, fnv1a (bytes, checksum));
}

} // namespace kalmiron
