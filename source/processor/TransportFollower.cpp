#include "TransportFollower.h"

#include <algorithm>
#include <cmath>

namespace kalmiron
{

namespace
{
    /** Two positions closer than this (a few ticks of a 960-per-quarter grid) are one place. */
    constexpr double samePlaceTolerance = 4.0 / 960.0;

    bool positive (double x) noexcept { return std::isfinite (x) && x > 0.0; }

    /** The report's position in quarter notes, from the most musical field it carries. */
    bool reportedPosition (const HostTransport& r, double bpm, double sampleRate, double& ppq) noexcept
    {
        if (r.hasPpq && std::isfinite (r.ppq))
        {
            ppq = r.ppq;
            return true;
        }

        const bool hasFramePosition = r.hasFrame && std::isfinite (r.frame) && positive (bpm) && positive (sampleRate);
        const double framePpq = hasFramePosition ? r.frame / sampleRate * bpm / 60.0 : 0.0;

        if (r.hasBar && r.hasBarBeat && std::isfinite (r.bar) && std::isfinite (r.barBeat))
        {
            const bool validSignature = r.hasTimeSignature && positive (r.beatsPerBar) && positive (r.beatUnit);
            const double beatsPerBar = validSignature ? r.beatsPerBar : 4.0;
            const double quarterNotesPerBeat = validSignature ? 4.0 / r.beatUnit : 1.0;
            ppq = (r.bar * beatsPerBar + r.barBeat) * quarterNotesPerBeat;

            // Hosts round the beat within the bar to their tick grid. Where the time in samples
            // at the current tempo tells the same place, it tells it to the sample: the tempo
            // has not changed since the start.
            if (hasFramePosition && std::abs (framePpq - ppq) < samePlaceTolerance)
                ppq = framePpq;

            return true;
        }

        if (hasFramePosition)
        {
            ppq = framePpq;
            return true;
        }

        return false;
    }
}

double TransportFollower::quarterNotesPerSample (double sampleRate) const noexcept
{
    return positive (bpm) && positive (sampleRate) ? bpm / 60.0 / sampleRate : 0.0;
}

BlockPosition TransportFollower::next (const HostTransport& report, int numSamples, double sampleRate) noexcept
{
    if (report.isNew)
    {
        if (report.hasBpm && report.bpm != bpm)
        {
            // Keep the place reached at the old tempo; from here on the new one counts.
            anchorPpq += (double) samplesSinceAnchor * quarterNotesPerSample (sampleRate);
            samplesSinceAnchor = 0;
            bpm = report.bpm;
        }

        if (report.hasPlaying)
            playing = report.playing;

        double ppq = 0.0;

        if (reportedPosition (report, bpm, sampleRate, ppq))
        {
            // The report speaks of a sample inside the block: the block started that much earlier.
            anchorPpq = ppq;
            samplesSinceAnchor = playing ? -(int64_t) std::max (0, report.offsetSamples) : 0;
        }
    }

    const double qnps = quarterNotesPerSample (sampleRate);
    const BlockPosition position { bpm, samplesSinceAnchor == 0 ? anchorPpq : anchorPpq + (double) samplesSinceAnchor * qnps };

    if (playing)
        samplesSinceAnchor += std::max (0, numSamples);

    return position;
}

} // namespace kalmiron
