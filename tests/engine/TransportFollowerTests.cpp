/*
 * Drives TransportFollower block by block with HostTransport reports and checks the quarter-note
 * position and tempo that next() returns for each block's start. A report may give a quarter-note
 * position directly, or a frame, bar, beat within the bar and time signature as an LV2 host does.
 * Blocks are 256 samples at 48 kHz, so at 120 BPM one quarter note is 24000 samples, the divisor
 * many expectations use. Between reports the follower must advance by the block's length at the
 * last tempo while playing, hold while stopped, and move to the place a new report gives.
 */
#include "processor/TransportFollower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

using kalmiron::HostTransport;
using kalmiron::TransportFollower;

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;

    /** A report as an LV2 host sends it: frame, speed, bar and beat in the bar, signature, tempo. */
    HostTransport lv2Report (double bpm, double frame, double bar, double barBeat, bool rolling,
                             double beatsPerBar = 4.0, double beatUnit = 4.0)
    {
        // Every field is set together with its has flag, and the quarter-note position is left
        // out, so the follower must work the place out from frame, bar and beat.
        HostTransport r;
        r.isNew = true;
        r.hasBpm = true;            r.bpm = bpm;
        r.hasFrame = true;          r.frame = frame;
        r.hasBar = true;            r.bar = bar;
        r.hasBarBeat = true;        r.barBeat = barBeat;
        r.hasTimeSignature = true;  r.beatsPerBar = beatsPerBar; r.beatUnit = beatUnit;
        r.hasPlaying = true;        r.playing = rolling;
        return r;
    }

    /** Plays `numBlocks` blocks; reports[k] is what the host says at block k (nothing elsewhere).
        Returns each block's start in quarter notes. */
    std::vector<double> play (TransportFollower& follower, int numBlocks, const std::map<int, HostTransport>& reports)
    {
        std::vector<double> starts;
        for (int block = 0; block < numBlocks; ++block)
        {
            const auto found = reports.find (block);
            // A block with no entry gets a default HostTransport with no has flags set, as when
            // the host says nothing.
            const auto report = found != reports.end() ? found->second : HostTransport {};
            starts.push_back (follower.next (report, blockSize, sampleRate).ppqPosition);
        }
        return starts;
    }

    /** Within a thousandth of a sample of the musical time, at `bpm`. */
    void expectAt (double ppq, double expected, double bpm, const std::string& what)
    {
        // Both sides are turned into samples, so the tolerance is a thousandth of a sample at any
        // tempo; at 97 BPM one quarter note is about 29690.7 samples.
        const double samplesPerQuarter = sampleRate * 60.0 / bpm;
        EXPECT_NEAR (ppq * samplesPerQuarter, expected * samplesPerQuarter, 1.0e-3) << what;
    }
}

TEST (TransportFollower, PerBlockPositionsAreTakenExactly)
{
    TransportFollower follower;
    // Negative, huge and repeated positions, while playing or not (blocks 0, 3 and 6 are stopped),
    // must come back exactly, with no smoothing or checks.
    const double positions[] = { 0.0, 0.0053, -0.25, 1.0e300, 7.0, 7.0, 7.0, 123.456 };
    int block = 0;

    for (double ppq : positions)
    {
        HostTransport r;
        r.isNew = true;
        r.hasBpm = true;  r.bpm = 97.0 + block;
        r.hasPpq = true;  r.ppq = ppq;
        r.hasPlaying = true; r.playing = block % 3 != 0;
        const auto position = follower.next (r, blockSize, sampleRate);
        EXPECT_EQ (position.ppqPosition, ppq) << "block " << block;
        EXPECT_EQ (position.bpm, 97.0 + block);
        ++block;
    }
}

TEST (TransportFollower, PositionOnlyAtTheStartRunsOnWithTheBlocks)
{
    TransportFollower follower;
    const auto starts = play (follower, 400, { { 0, lv2Report (97.0, 0.0, 0.0, 0.0, true) } });

    // Block k starts at k * 256 samples, for example block 60 at 15360 samples, which is 0.32 s
    // and about 0.5173 quarter notes at 97 BPM.
    for (int block = 0; block < 400; ++block)
        expectAt (starts[(size_t) block], block * blockSize / sampleRate * 97.0 / 60.0, 97.0, "block " + std::to_string (block));
}

TEST (TransportFollower, PositionsFromWhatTheHostGives)
{
    struct Case { const char* what; HostTransport report; double expected; };

    HostTransport frameOnly;
    frameOnly.isNew = true;
    frameOnly.hasBpm = true;     frameOnly.bpm = 97.0;
    frameOnly.hasFrame = true;   frameOnly.frame = 123456.0;
    frameOnly.hasPlaying = true; frameOnly.playing = true;

    auto withBeat = lv2Report (120.0, 999.0, 3.0, 2.0, true);
    withBeat.hasPpq = true;
    withBeat.ppq = 77.25;

    auto badSignature = lv2Report (120.0, 0.0, 2.0, 1.0, true, 0.0, std::numeric_limits<double>::quiet_NaN());

    // Bar 5 at beat 1.5 is 5 * 4 + 1.5 = 21.5 in 4/4 and 5 * 3 + 1.5 = 16.5 in 3/4. In 6/8 the
    // beats are eighths, so 2 * 6 + 3 = 15 eighths, 7.5 quarters. The bad signature counts bar 2,
    // beat 1 as 2 * 4 + 1 = 9. In withBeat the given 77.25 wins over bar 3, beat 2, which would
    // make 14.
    const Case cases[] = {
        { "frame without a beat", frameOnly, 123456.0 / sampleRate * 97.0 / 60.0 },
        { "bar and beat in 4/4", lv2Report (120.0, 0.0, 5.0, 1.5, true), 21.5 },
        { "bar and beat in 3/4", lv2Report (120.0, 0.0, 5.0, 1.5, true, 3.0, 4.0), 16.5 },
        { "bar and beat in 6/8", lv2Report (120.0, 0.0, 2.0, 3.0, true, 6.0, 8.0), 7.5 },
        { "a quarter-note position wins", withBeat, 77.25 },
        { "a broken signature counts as 4/4", badSignature, 9.0 },
    };

    for (const auto& c : cases)
    {
        TransportFollower follower;
        EXPECT_DOUBLE_EQ (follower.next (c.report, blockSize, sampleRate).ppqPosition, c.expected) << c.what;
    }
}

TEST (TransportFollower, TickRoundedBeatsGiveWayToTheSampleTimeThatAgrees)
{
    // Hosts round the beat within the bar to 1920 ticks a beat: at 120 BPM up to 6 samples off.
    const double tick = 1.0 / 1920.0;
    for (double frame : { 1024.0, 7168.0, 100000.0, 2000000.0 })
    {
        const double exact = frame / 24000.0;
        const double bar = std::floor (exact / 4.0);
        // For frame 7168: exact = 0.298667 quarters, 573.44 ticks rounded to 573, so the beat is
        // 0.0002292 quarters, about 5.5 samples, short; the follower must still give exact within
        // a thousandth of a sample.
        const double rounded = std::round ((exact - 4.0 * bar) / tick) * tick;

        TransportFollower follower;
        const auto ppq = follower.next (lv2Report (120.0, frame, bar, rounded, true), blockSize, sampleRate).ppqPosition;
        expectAt (ppq, exact, 120.0, "frame " + std::to_string (frame));
    }

    // After a tempo change the sample time no longer agrees: the bar and beat hold.
    TransportFollower follower;
    // Frame 480000 is 20 quarters by sample time, but bar 3 beat 1 is 13; they differ by far more
    // than a tick, so the bar and beat must win.
    expectAt (follower.next (lv2Report (120.0, 480000.0, 3.0, 1.0, true), blockSize, sampleRate).ppqPosition, 13.0, 120.0,
              "bar and beat where the sample time disagrees");
}

TEST (TransportFollower, RelocationWhilePlaying)
{
    TransportFollower follower;
    const auto starts = play (follower, 100, { { 0, lv2Report (120.0, 0.0, 0.0, 0.0, true) },
                                               { 50, lv2Report (120.0, 480000.0, 10.0, 0.0, true) } });

    expectAt (starts[49], 49 * blockSize / 24000.0, 120.0, "before the jump");
    // Bar 10 in 4/4 is 40 quarters; the frame 480000 would give 20, so the bar and beat set the
    // new place.
    expectAt (starts[50], 40.0, 120.0, "at the new place");
    expectAt (starts[99], 40.0 + 49 * blockSize / 24000.0, 120.0, "running on from there");
}

TEST (TransportFollower, StopHoldsAndRestartRunsOn)
{
    TransportFollower follower;
    // 20 blocks at 120 BPM are 5120 samples, 0.21333 quarters. The stop report at block 20 states
    // that place; the restart at 40 states it again, so block 40 still starts there and block 59
    // is 19 blocks on.
    const double stopAt = 20 * blockSize / 24000.0;
    const auto starts = play (follower, 60, { { 0, lv2Report (120.0, 0.0, 0.0, 0.0, true) },
                                              { 20, lv2Report (120.0, 20.0 * blockSize, 0.0, stopAt, false) },
                                              { 40, lv2Report (120.0, 20.0 * blockSize, 0.0, stopAt, true) } });

    for (int block = 20; block <= 40; ++block)
        expectAt (starts[(size_t) block], stopAt, 120.0, "held at block " + std::to_string (block));

    expectAt (starts[59], stopAt + 19 * blockSize / 24000.0, 120.0, "rolling again");
    EXPECT_TRUE (follower.isPlaying());
}

TEST (TransportFollower, TempoChangeKeepsThePlaceAndRunsOnAtTheNewTempo)
{
    TransportFollower follower;
    HostTransport faster;
    faster.isNew = true;
    faster.hasBpm = true;
    faster.bpm = 150.0;

    // The report at block 20 gives only a tempo, so the place is kept; after that each block adds
    // 256 * 150 / 60 / 48000, about 0.01333 quarters.
    const auto starts = play (follower, 40, { { 0, lv2Report (120.0, 0.0, 0.0, 0.0, true) }, { 20, faster } });
    const double reached = 20 * blockSize / 24000.0;
    expectAt (starts[20], reached, 120.0, "the tempo change keeps the place");
    expectAt (starts[39], reached + 19 * blockSize * 150.0 / 60.0 / sampleRate, 150.0, "then runs at 150 BPM");
}

TEST (TransportFollower, AReportInsideTheBlockMovesItsStartBack)
{
    TransportFollower follower;
    auto r = lv2Report (120.0, 0.0, 1.0, 0.0, true);
    r.offsetSamples = 100;
    // The report holds 100 samples into the block: bar 1 is 4 quarters there, so the block starts
    // 100 / 24000, about 0.00417 quarters, earlier.
    expectAt (follower.next (r, blockSize, sampleRate).ppqPosition, 4.0 - 100.0 / 24000.0, 120.0, "offset 100");
}

TEST (TransportFollower, NothingEverSaidHoldsAtZero)
{
    TransportFollower follower;
    // With no report ever, every block starts at 0, which also means a follower that was never
    // told it is playing does not advance.
    const auto starts = play (follower, 10, {});
    for (double s : starts)
        EXPECT_EQ (s, 0.0);
}
