#pragma once

#include "CaptureMeasurement.h"

#include <juce_core/juce_core.h>

#include <mutex>

namespace kalmiron
{

/** Measures the capture on a thread of its own, for the editor: the message thread asks for a
    window (`request`, cheap) and picks up the newest report (`takeReport`, a copy under a lock
    held only for the copy); the measuring itself, the copy of the window's samples included,
    never runs on the message thread or the audio thread.

    At most one measurement every `minIntervalMs`, and none while the request and the window's
    samples are what the last report was made from. A measurement that took long spaces the
    next ones out: one for a new window, reference or freeze waits `requestCostFactor` times
    the last one's duration, one for samples the capture rewrote (the music playing on)
    `captureCostFactor` times it, so that measuring live input takes a third of a hundredth of
    a core whatever the window (beside an editor that costs about one), and the labels follow
    the user's own changes thirty times sooner.
    Exists only while measuring is on: destroying it stops the thread, which leaves a
    measurement between two of its stages (a transform, a layer's dips), so that switching
    measuring off never holds the message thread for more than one of them.
*/
class MeasureRunner : private juce::Thread
{
public:
    static constexpr int minIntervalMs = 100;
    static constexpr int requestCostFactor = 10;
    static constexpr int captureCostFactor = 300;

    explicit MeasureRunner (const CaptureState& capture);
    ~MeasureRunner() override;

    /** The window to measure from now on. */
    void request (const MeasureRequest& wanted);

    /** The report made since the last call, if any. */
    bool takeReport (MeasureReport& report);

    /** How many measurements were made (not skipped), for tests. */
    int measurementsMade() const noexcept { return made.load(); }

    /** How many times the thread found the last report still current: made from the request
        and the samples in the window that hold now (it looks once a measurement is due). Two
        more than when a caller last changed the capture mean the report it takes next is of
        what the capture holds. */
    int checksFoundCurrent() const noexcept { return checksCurrent.load(); }

    /** Off, every runner measures as soon as anything changed and looks every millisecond: for
        tests that compare what measuring shows with what it should. */
    static inline std::atomic<bool> paced { true };

    /** How long the last measurement took, in milliseconds (0 before the first). */
    double lastMeasurementMs() const noexcept { return lastCostMs.load(); }

private:
    void run() override;

    const CaptureState& capture;
    std::mutex lock;
    MeasureRequest wanted;
    bool hasRequest = false;
    MeasureReport latest;
    bool fresh = false;
    std::atomic<int> made { 0 };
    std::atomic<double> lastCostMs { 0.0 };
    std::atomic<int> checksCurrent { 0 };
};

} // namespace kalmiron
