#pragma once

#include <string>
#include <string_view>

namespace kalmiron
{

/** The name an instance publishes its input under, and the name a link asks for: at most
    `maxBytes` bytes of UTF-8 without control characters, as the saved record holds it (with a
    terminator). Whatever comes in is cleaned on the way: invalid UTF-8 and control characters
    are dropped, spaces at either end trimmed, and the rest cut at a character boundary. */
struct SourceName
{
    static constexpr int maxBytes = 29;

    /** The cleaned name; empty when nothing usable was left. */
    static std::string clean (std::string_view text);

    /** `base` with " 2", " 3", ... as `number` asks (1 gives the base), the base cut to make room. */
    static std::string numbered (std::string_view base, int number);
};

} // namespace kalmiron
