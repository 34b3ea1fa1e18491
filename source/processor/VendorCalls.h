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
}

} // namespace kalmiron
