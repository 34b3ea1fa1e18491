#include "MeasureRunner.h"

#include <algorithm>

namespace kalmiron
{

MeasureRunner::MeasureRunner (const CaptureState& captureState)
    : juce::Thread ("Kalmiron measuring"),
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
    WindowSamples samples, measured;
    MeasureRequest measuredRequest;
    bool measuredOnce = false;

    while (! threadShouldExit())
    {
        MeasureRequest now;
        bool ready;

        {
            const std::lock_guard<std::mutex> held (lock);
            now = wanted;
            ready = hasRequest;
        }

        auto pauseMs = minIntervalMs;

        if (ready)
        {
            samples.copyFrom (capture, now);

            if (! measuredOnce || now != measuredRequest || ! (samples == measured))
            {
                const auto started = juce::Time::getMillisecondCounterHiRes();
                auto report = measureWindow (samples, now, measurer, [this] { return threadShouldExit(); });

                if (threadShouldExit())
                    break;

                const auto tookMs = juce::Time::getMillisecondCounterHiRes() - started;

                {
                    const std::lock_guard<std::mutex> held (lock);
                    latest = std::move (report);
                    fresh = true;
                }

                std::swap (samples, measured);
                measuredRequest = now;
                measuredOnce = true;
                ++made;
                pauseMs = std::max (minIntervalMs, (int) std::min (60000.0, tookMs * costFactor));
            }
        }

        // The pause is kept whole, a new request or not: at most one measurement per interval.
        const auto resume = juce::Time::getMillisecondCounterHiRes() + pauseMs;

        while (! threadShouldExit() && juce::Time::getMillisecondCounterHiRes() < resume)
            wait ((int) std::max (1.0, resume - juce::Time::getMillisecondCounterHiRes()));
    }
}

} // namespace kalmiron
