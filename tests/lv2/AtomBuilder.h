#pragma once

// Builds atom sequences byte by byte, as a host lays them out, with room to lie: every atom
// may declare a size other than what it carries, and the host's buffer ends exactly where the
// sequence says it does, so a reader that trusts a size it should not reads past the buffer.

#include "Lv2Host.h"

#include <lv2/atom/atom.h>
#include <lv2/time/time.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace kalmiron::test
{

using Bytes = std::vector<uint8_t>;

template <typename T>
void append (Bytes& bytes, const T& value)
{
    const auto* p = reinterpret_cast<const uint8_t*> (&value);
    bytes.insert (bytes.end(), p, p + sizeof (T));
}

inline void padTo8 (Bytes& bytes) { bytes.resize ((bytes.size() + 7) & ~(size_t) 7); }

/** An atom: its type, the body it carries and, if it lies, the size it declares. */
struct Atom
{
    LV2_URID type = 0;
    Bytes body;
    std::optional<uint32_t> declaredSize;

    uint32_t size() const { return declaredSize.value_or ((uint32_t) body.size()); }
};

struct Property
{
    LV2_URID key;
    Atom value;
};

struct Event
{
    int64_t frames;
    Atom body;
};

/** The host's buffer for one block's atom input: exactly as long as the sequence says. */
using HostBuffer = std::unique_ptr<uint8_t[]>;

class Atoms
{
public:
    explicit Atoms (UridMap& map) : urids (map) {}

    LV2_URID urid (const char* uri) { return urids.map (uri); }

    template <typename T>
    Atom number (const char* typeUri, T value)
    {
        Atom a { urid (typeUri), {}, {} };
        append (a.body, value);
        return a;
    }

    Atom floatAtom (float v)     { return number (LV2_ATOM__Float, v); }
    Atom doubleAtom (double v)   { return number (LV2_ATOM__Double, v); }
    Atom intAtom (int32_t v)     { return number (LV2_ATOM__Int, v); }
    Atom longAtom (int64_t v)    { return number (LV2_ATOM__Long, v); }

    Atom object (LV2_URID otype, const std::vector<Property>& properties, const char* typeUri = LV2_ATOM__Object)
    {
        Atom a { urid (typeUri), {}, {} };
        append (a.body, LV2_Atom_Object_Body { 0, otype });

        for (const auto& p : properties)
        {
            append (a.body, p.key);
            append (a.body, (uint32_t) 0);   // context
            append (a.body, LV2_Atom { p.value.size(), p.value.type });
            a.body.insert (a.body.end(), p.value.body.begin(), p.value.body.end());
            padTo8 (a.body);
        }

        return a;
    }

    /** A time:Position with the given fields, by their time: names (LV2_TIME__bar, ...). */
    Atom position (const std::vector<std::pair<const char*, Atom>>& fields)
    {
        std::vector<Property> properties;

        for (const auto& [key, value] : fields)
            properties.push_back ({ urid (key), value });

        return object (urid (LV2_TIME__Position), properties);
    }

    /** A sequence of the given type holding the events; `declaredSize` cuts it short (or
        claims more than it carries). */
    Bytes sequence (const std::vector<Event>& events, std::optional<uint32_t> declaredSize = {},
                    const char* typeUri = LV2_ATOM__Sequence, LV2_URID unit = 0)
    {
        Bytes content;
        append (content, LV2_Atom_Sequence_Body { unit, 0 });

        for (const auto& e : events)
        {
            append (content, e.frames);
            append (content, LV2_Atom { e.body.size(), e.body.type });
            content.insert (content.end(), e.body.body.begin(), e.body.body.end());
            padTo8 (content);
        }

        const uint32_t size = declaredSize.value_or ((uint32_t) content.size());
        Bytes bytes;
        append (bytes, LV2_Atom { size, urid (typeUri) });
        bytes.insert (bytes.end(), content.begin(), content.end());
        bytes.resize (sizeof (LV2_Atom) + size);
        return bytes;
    }

    static HostBuffer buffer (const Bytes& bytes)
    {
        HostBuffer b (new uint8_t[bytes.size()]);
        std::memcpy (b.get(), bytes.data(), bytes.size());
        return b;
    }

private:
    UridMap& urids;
};

} // namespace kalmiron::test
