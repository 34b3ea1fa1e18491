#pragma once

#include "WaveformTrace.h"
#include "../processor/CaptureState.h"

namespace kalmiron
{

/** The trace points of one capture buffer, kept between paints: a point is read from the
    samples again only when the capture wrote one of them since, or when the part of the cycle
    shown or the view's width changed. A paint then costs the drawing, not the reading.

    Message thread only. The samples are read as the paint would read them; a point is
    recomputed from the buffer as it is when a paint needs it.
*/
class TraceCache
{
public:
    TraceCache() = default;

    /** The points a paint of `frame` needs, read again where stale. */
    const WaveformTrace::PointValues* pointsFor (const Relaxed<float>* buffer, const WaveformTrace::Frame& frame,
                                                 WaveformTrace::PointRange needed) noexcept;

    /** The capture wrote these chunks: the points reading them are stale. */
    void samplesWritten (const CaptureState::WrittenChunks& chunks) noexcept;

    /** Every point is stale (the buffer was changed other than by the capture). */
    void invalidate() noexcept { hasFrame = false; }

    /** The points, of the frame last read, that read any of the chunks; first > last when none. */
    WaveformTrace::PointRange pointsReading (const CaptureState::WrittenChunks& chunks) const noexcept;

private:
    static constexpr int numPoints = WaveformTrace::numPoints;

    void readFrame (const WaveformTrace::Frame& frame) noexcept;

    const Relaxed<float>* source = nullptr;
    WaveformTrace::Frame frame;
    bool hasFrame = false;
    WaveformTrace::PointValues points[numPoints];
    WaveformTrace::SampleSpan spans[numPoints] {};
    bool fresh[numPoints] {};

    JUCE_DECLARE_NON_COPYABLE (TraceCache)
};

} // namespace kalmiron
