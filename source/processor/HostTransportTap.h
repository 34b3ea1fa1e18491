#pragma once

#include "TransportFollower.h"

namespace kalmiron
{

/** The transport reports a host sends beside the audio, taken before the plug-in framework
    sees them, for hosts whose reports the framework reads only in part (LV2's time:Position
    carries the bar and the beat within it, which the framework drops).

    Written and read on the audio thread only: the format's entry point fills `pending` just
    before the block is processed, and the processor takes it.
*/
struct HostTransportTap
{
    HostTransport pending;

    HostTransport take() noexcept
    {
        const auto report = pending;
        pending.isNew = false;
        return report;
    }
};

/** Set by a format's entry point while the framework creates a processor for it, so that the
    new processor finds its tap; null otherwise. One per thread: instances may be created on
    several threads at once. */
extern thread_local HostTransportTap* tapForNextProcessor;

} // namespace kalmiron
