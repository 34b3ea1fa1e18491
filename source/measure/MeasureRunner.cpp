#include "MeasureRunner.h"

#include <algorithm>

namespace kalmiron
{

MeasureRunner::MeasureRunner (const CaptureState& captureState)
    : juce::Thread ("Kalmiron meter"), // Linux keeps a thread's name only up to 15 characters
      capture (captureState)
{
    startThread (juce::Thread::Priority::low);
}

MeasureRunner::~MeasureRunner()
{
    signalThreadShouldExit();
    notify();
    stopThread (4000);
}

void MeasureRunner::request (const MeasureRequest& newRequest)
{
    bool changed;

    {
        const std::lock_guard<std::mutex> held (lock);
        changed = ! hasRequest || newRequest != wanted;
        wanted = newRequest;
        hasRequest = true;
    }

    if (changed)
        notify();
}

bool MeasureRunner::takeReport (MeasureReport& report)
{
    const std::lock_guard<std::mutex> held (lock);

    if (! fresh)
        return false;

    report = latest;
    fresh = false;
    return true;
}

void MeasureRunner::run()
{
    LayerMeasurer measurer;
    WindowSamples measured, samples; // the last measurement's copy, and room for the next
    MeasureRequest measuredRequest;
    bool measuredOnce = false, measuredFrozen = false;
    // When the next measurement may start, for a change of the request and for the samples alone.
    double requestAgain = 0.0, samplesAgain = 0.0;

    while (! threadShouldExit())
    {
        MeasureRequest now;
        bool ready;

        {
            const std::lock_guard<std::mutex> held (lock);
            now = wanted;
            ready = hasRequest;
        }

        const auto time = juce::Time::getMillisecondCounterHiRes();
        const bool frozen = capture.frozen;
        const auto requestChanged = ! measuredOnce || now != measuredRequest || frozen != measuredFrozen;
        const auto pacedNow = paced.load();
        const auto due = ! pacedNow || time >= (requestChanged ? requestAgain : samplesAgain);

        // The window is compared with the last copy only when a measurement may follow: while
        // the music rewrites it, once a pause rather than at every look.
        if (ready && due && ! requestChanged && measured.matches (capture, now))
        {
            ++checksCurrent; // what is shown is what the capture holds
        }
        else if (ready && due)
        {
            samples.copyFrom (capture, now);
            auto report = measureWindow (samples, now, measurer, [this] { return threadShouldExit(); });

            if (threadShouldExit())
                break;

            const auto finished = juce::Time::getMillisecondCounterHiRes();
            const auto tookMs = std::min (6000.0, finished - time);

            {
                const std::lock_guard<std::mutex> held (lock);
                latest = std::move (report);
                fresh = true;
            }

            std::swap (measured, samples);
            measuredRequest = now;
            measuredFrozen = frozen;
            measuredOnce = true;
            lastCostMs = tookMs;
            ++made;
            requestAgain = finished + std::max ((double) minIntervalMs, tookMs * requestCostFactor);
            // A measurement that built its transform cost more than the next ones will.
            samplesAgain = measurer.rebuiltTransform() ? requestAgain : finished + std::max ((double) minIntervalMs, tookMs * captureCostFactor);
        }

        // Looks again at the next interval, or at once for a new request (which waits for its
        // own time above).
        wait (pacedNow ? minIntervalMs : 1);
    }
}

} // namespace kalmiron
