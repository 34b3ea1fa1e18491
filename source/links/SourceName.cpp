/*
 * Turns arbitrary text into a source name: valid UTF-8 with no control characters, trimmed of
 * spaces and at most maxBytes long, cut only at a character boundary. clean walks the text one
 * decoded character at a time, and numbered builds on it to add a " N" suffix that still fits the
 * byte limit.
 */
#include "SourceName.h"

#include <cstdint>

namespace kalmiron
{

namespace
{
    /** The length of the valid UTF-8 sequence at text[i] and its code point; 0 when invalid. */
    int decode (std::string_view text, size_t i, uint32_t& codePoint) noexcept
    {
        const auto lead = (uint8_t) text[i];

        if (lead < 0x80)
        {
            codePoint = lead;
            return 1;
        }

        int length = 0;
        uint32_t minimum = 0;

        if ((lead & 0xE0) == 0xC0)
        {
            length = 2;
            codePoint = lead & 0x1Fu;
            minimum = 0x80;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            length = 3;
            codePoint = lead & 0x0Fu;
            minimum = 0x800;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            length = 4;
            codePoint = lead & 0x07u;
            minimum = 0x10000;
        }
        else
        {
            return 0;
        }

        if (i + (size_t) length > text.size())
            return 0;

        for (int k = 1; k < length; ++k)
        {
            const auto next = (uint8_t) text[i + (size_t) k];

            // Each following byte must have the continuation form 10xxxxxx.
            if ((next & 0xC0) != 0x80)
                return 0;

            codePoint = (codePoint << 6) | (next & 0x3Fu);
        }

        const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
        // Rejects overlong forms (C0 80 decodes to 0, below the 0x80 minimum), UTF-16 surrogates
        // and code points beyond 0x10FFFF.
        return codePoint < minimum || surrogate || codePoint > 0x10FFFF ? 0 : length;
    }

    bool isControl (uint32_t c) noexcept { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

    /** Cut at the last character boundary within `limit` bytes of valid UTF-8. */
    std::string cutTo (std::string text, size_t limit)
    {
        if (text.size() <= limit)
            return text;

        size_t end = limit;

        // Backs up over continuation bytes so that a character straddling the limit is dropped
        // whole. With limit 5 and a two-byte character at bytes 4..5, text[5] is a continuation
        // byte and 4 bytes are kept.
        while (end > 0 && ((uint8_t) text[end] & 0xC0) == 0x80)
            --end;

        text.resize (end);
        return text;
    }

    std::string trimmed (const std::string& text)
    {
        const auto first = text.find_first_not_of (' ');

        if (first == std::string::npos)
            return {};

        return text.substr (first, text.find_last_not_of (' ') - first + 1);
    }
}

std::string SourceName::clean (std::string_view text)
{
    std::string kept;

    for (size_t i = 0; i < text.size();)
    {
        uint32_t codePoint = 0;
        const int length = decode (text, i, codePoint);

        // An invalid byte is skipped by itself, and decoding resumes at the next byte.
        if (length == 0)
        {
            ++i;
            continue;
        }

        if (! isControl (codePoint))
            kept.append (text.substr (i, (size_t) length));

        i += (size_t) length;
    }

    // Trims again because the cut may leave a space at the end.
    return trimmed (cutTo (trimmed (kept), (size_t) maxBytes));
}

std::string SourceName::numbered (std::string_view base, int number)
{
    if (number <= 1)
        return clean (base);

    const auto suffix = " " + std::to_string (number);
    // The base is cut to leave room for the suffix. With number 12, the suffix " 12" takes 3
    // bytes, so the base keeps at most maxBytes - 3.
    return trimmed (cutTo (clean (base), (size_t) maxBytes - suffix.size())) + suffix;
}

} // namespace kalmiron
