#pragma once

#include <cstdint>

namespace kalmiron
{

/** The VST 2 vendor-specific calls (effVendorSpecific) the plug-in answers, for hosts and tools
    that drive it without a hand on the editor. */
namespace vendorCalls
{
    /** Index "KzFr": holds the picture (value 1) or lets it go (value 0), as the editor's freeze
        control does. Answers 1. */
    constexpr int32_t freeze = 0x4B7A4672;

    /** Index "KzPx": copies the picture of one capture buffer (value: 0 the sum, 1..4 the
        inputs) as the scope draws it, the current cycle's samples from its start, into the
        float array at ptr, which has room for opt samples. Answers how many it copied. */
    constexpr int32_t readPicture = 0x4B7A5078;

    /** Index "KzMe": measures every input against input `value` (0..3) over the whole captured
        cycle, with the search limit the measure control's menu set (20 ms unless changed), and
        writes what the editor's labels would say, a line per input ("input N: " and the label's
        lines joined by "; "), into the char array at ptr, which has room for opt bytes, NUL
        ended. Answers how many bytes it wrote before the NUL; 0 for a bad reference, pointer or
        room. Runs on the caller's thread and takes up to a second: never the audio thread. */
    constexpr int32_t measureLayers = 0x4B7A4D65;

    /** Index "KzMs": switches the editor's measuring on (value 1) or off (value 0), as its
        status-bar control does. Answers 1. */
    constexpr int32_t measuring = 0x4B7A4D73;
}

} // namespace kalmiron
