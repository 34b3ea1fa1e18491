#pragma once

#include "Capture.h"

#include <cstdint>

namespace kalmiron
{

/** What the host said about its transport for one block. Every field may be missing.

    Hosts of some formats report on every block (VST 2, VST3: `isNew` every time, with a
    quarter-note position); others send a report only when something changes (LV2 hosts send
    time:Position objects, often without a quarter-note position at all).
*/
struct HostTransport
{
    bool isNew = false; // a report arrived for this block; otherwise nothing was said

    bool hasBpm = false;
    double bpm = 0.0;
    bool hasPpq = false;
    double ppq = 0.0; // quarter notes from the start
    bool hasBar = false;
    double bar = 0.0; // whole bars from the start
    bool hasBarBeat = false;
    double barBeat = 0.0; // beats (of beatUnit) into the bar
    bool hasTimeSignature = false;
    double beatsPerBar = 4.0, beatUnit = 4.0;
    bool hasFrame = false;
    double frame = 0.0; // samples from the start
    bool hasPlaying = false;
    bool playing = false;

    /** Where in the block the report applies, in samples from its first sample. */
    int offsetSamples = 0;
};

/** Gives the capture the musical position of every block's first sample, in every format.

    A host's quarter-note position is taken as it is. Without one, the position is derived
    from what the host does give: bar and beat within the bar with the time signature, else
    its time in samples at the tempo. Between reports the position runs on by each block's
    length at the current tempo while the transport plays, and holds while it stands.

    Audio thread only; no allocation.
*/
class TransportFollower
{
public:
    BlockPosition next (const HostTransport& report, int numSamples, double sampleRate) noexcept;

    bool isPlaying() const noexcept { return playing; }

private:
    double quarterNotesPerSample (double sampleRate) const noexcept;

    double anchorPpq = 0.0; // a known position ...
    int64_t samplesSinceAnchor = 0; // ... and the samples played since
    double bpm = 0.0;
    bool playing = false;
};

} // namespace kalmiron
