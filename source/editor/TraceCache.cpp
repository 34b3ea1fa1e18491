/*
 * Keeps one buffer's trace points between paints. `pointsFor` starts over whenever the buffer or
 * the point layout changes, then computes only the stale points in the requested range.
 * `samplesWritten` marks stale any fresh point whose sample span touches a written chunk, so the
 * next `pointsFor` recomputes it; `pointsReading` reports those points without marking them.
 */
#include "TraceCache.h"

#include <algorithm>

namespace kalmiron
{

// Each point's sample span is stored here, so later chunk checks need no new sampling.
void TraceCache::readFrame (const WaveformTrace::Frame& newFrame) noexcept
{
    frame = newFrame;
    hasFrame = true;

    const WaveformTrace::Sampling sampling (frame);

    for (int i = 0; i < numPoints; ++i)
    {
        spans[i] = WaveformTrace::samplesOfPoint (sampling, i);
        fresh[i] = false;
    }
}

const WaveformTrace::PointValues* TraceCache::pointsFor (const Relaxed<float>* buffer, const WaveformTrace::Frame& wanted,
                                                         WaveformTrace::PointRange needed) noexcept
{
    if (! hasFrame || buffer != source || ! frame.samePoints (wanted))
    {
        source = buffer;
        readFrame (wanted);
    }

    const WaveformTrace::Sampling sampling (frame);
    // `last` is clamped to at least `first`, so a reversed request such as {5, 3} still computes
    // point 5.
    const auto first = std::clamp (needed.first, 0, numPoints - 1);
    const auto last = std::clamp (needed.last, first, numPoints - 1);

    for (int i = first; i <= last; ++i)
    {
        if (! fresh[i])
        {
            points[i] = WaveformTrace::computePoint (buffer, sampling, i);
            fresh[i] = true;
        }
    }

    return points;
}

namespace
{
    bool anyChunkIn (const CaptureState::WrittenChunks& chunks, WaveformTrace::SampleSpan span) noexcept
    {
        // The chunk numbers run inclusively from the span's first sample's chunk to its last's.
        for (auto chunk = (int) (span.first >> CaptureState::writtenChunkShift); chunk <= (int) (span.last >> CaptureState::writtenChunkShift); ++chunk)
            if (chunks.contains (chunk))
                return true;

        return false;
    }
}

void TraceCache::samplesWritten (const CaptureState::WrittenChunks& chunks) noexcept
{
    if (! hasFrame || chunks.empty())
        return;

    for (int i = 0; i < numPoints; ++i)
        if (fresh[i] && anyChunkIn (chunks, spans[i]))
            fresh[i] = false;
}

WaveformTrace::PointRange TraceCache::pointsReading (const CaptureState::WrittenChunks& chunks) const noexcept
{
    // The range starts inverted, so the min and max steps below can widen it.
    WaveformTrace::PointRange range { numPoints, -1 };

    if (! hasFrame || chunks.empty())
        return range;

    for (int i = 0; i < numPoints; ++i)
    {
        if (anyChunkIn (chunks, spans[i]))
        {
            range.first = std::min (range.first, i);
            range.last = std::max (range.last, i);
        }
    }

    return range;
}

} // namespace kalmiron
