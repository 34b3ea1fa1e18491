// The LV2 entry point's time:Position reading, watched through the capture probe of a test
// build: the plug-in writes its tempo, its cycle length and where input 1's clicks landed to a
// file when it goes. JUCE's own play head drops the bar and the beat within it; a capture that
// places a click by them has read the host's reports through our entry point.

#include "AtomBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace kalmiron::test;

namespace
{
    constexpr uint32_t blockSize = 256;
    constexpr double samplesPerQuarter = Lv2Host::sampleRate * 60.0 / 120.0;

    /** Bar 1, 2.3 beats in, at 120 BPM in 4/4 and playing: quarter note 6.3. No quarter-note
        position and no time in samples, so only the bar and beat can place it. */
    Atom barAndBeat (Atoms& a, float bpm = 120.0f)
    {
        return a.position ({ { LV2_TIME__speed, a.floatAtom (1.0f) },
                             { LV2_TIME__bar, a.longAtom (1) },
                             { LV2_TIME__barBeat, a.doubleAtom (2.3) },
                             { LV2_TIME__beatUnit, a.intAtom (4) },
                             { LV2_TIME__beatsPerBar, a.floatAtom (4.0f) },
                             { LV2_TIME__beatsPerMinute, a.floatAtom (bpm) } });
    }

    constexpr double reportedQuarterNotes = 6.3;

    struct ProbeLine
    {
        double bpm = 0.0, cycle = 0.0;
        std::vector<double> clicks;
    };

    std::streamoff probeFileSize()
    {
        std::ifstream file (KALMIRON_CAPTURE_PROBE_FILE, std::ios::binary | std::ios::ate);
        return file ? (std::streamoff) file.tellg() : 0;
    }

    /** The LV2 instance's line written to the probe file after `from`. */
    std::optional<ProbeLine> probeLineAfter (std::streamoff from)
    {
        std::ifstream file (KALMIRON_CAPTURE_PROBE_FILE, std::ios::binary);
        file.seekg (from);
        std::string text, word;
        std::optional<ProbeLine> found;

        while (std::getline (file, text))
        {
            std::istringstream words (text);
            words >> word;

            if (word != "LV2")
                continue;

            ProbeLine line;
            bool inClicks = false;

            while (words >> word)
            {
                if (word == "bpm")          words >> line.bpm;
                else if (word == "cycle")   words >> line.cycle;
                else if (word == "clicks")  inClicks = true;
                else if (inClicks)          line.clicks.push_back (std::stod (word));
            }

            found = line;
        }

        return found;
    }

    /** Runs an instance that hears one click, on the first sample, and a position in the
        first block; then `later` for the second block, and empty sequences after. */
    std::optional<ProbeLine> runOneClick (const std::function<Bytes (Atoms&)>& first,
                                          const std::function<Bytes (Atoms&)>& later = {})
    {
        const auto before = probeFileSize();
        {
            Lv2Host host (KALMIRON_LV2_BUNDLE, KALMIRON_LV2_URI);

            if (! host.isReady())
                return {};

            host.input = [] (size_t c, uint64_t sample) { return c < 2 && sample == 0 ? 0.5f : 0.0f; };
            Atoms atoms (host.urids);

            const auto firstBlock = Atoms::buffer (first (atoms));
            const auto secondBlock = Atoms::buffer (later ? later (atoms) : atoms.sequence ({}));
            const auto nothing = Atoms::buffer (atoms.sequence ({}));

            host.run (blockSize, firstBlock.get());
            host.run (blockSize, secondBlock.get());

            for (int block = 0; block < 8; ++block)
                host.run (blockSize, nothing.get());
        }
        return probeLineAfter (before);
    }

    Bytes laterTempo (Atoms& a) { return a.sequence ({ { 0, barAndBeat (a, 150.0f) } }); }

    double expectedIndex (double cycle, int offsetInBlock)
    {
        return std::fmod (reportedQuarterNotes * samplesPerQuarter - offsetInBlock, cycle);
    }
}

TEST (Lv2EntryProbe, TheBarAndBeatOfAPositionPlaceTheCapture)
{
    // An event's time says which sample of the block the position is that of; a time outside
    // the block is taken as its nearest sample.
    const struct { int64_t frames; int offsetInBlock; } cases[] {
        { 0, 0 }, { 100, 100 }, { -7, 0 }, { blockSize, blockSize - 1 }, { 1000000, blockSize - 1 },
        { std::numeric_limits<int64_t>::max(), blockSize - 1 }, { std::numeric_limits<int64_t>::min(), 0 },
    };

    for (const auto& c : cases)
    {
        const auto line = runOneClick ([&] (Atoms& a) { return a.sequence ({ { c.frames, barAndBeat (a) } }); });
        ASSERT_TRUE (line.has_value()) << "no probe line";
        EXPECT_EQ (line->bpm, 120.0);
        ASSERT_EQ (line->clicks.size(), 1u) << "event at " << c.frames;
        EXPECT_NEAR (line->clicks[0], expectedIndex (line->cycle, c.offsetInBlock), 1.0) << "event at " << c.frames;
    }
}

TEST (Lv2EntryProbe, APositionInASequenceThatIsNotWholeIsNotTaken)
{
    const struct { const char* name; std::function<Bytes (Atoms&)> later; double bpm; } cases[] {
        { "whole", laterTempo, 150.0 },
        { "not a sequence", [] (Atoms& a) { return a.sequence ({ { 0, barAndBeat (a, 150.0f) } }, {}, LV2_ATOM__Chunk); }, 120.0 },
        { "cut in the next event", [] (Atoms& a)
            {
                const auto whole = laterTempo (a);
                const auto size = (uint32_t) (whole.size() - sizeof (LV2_Atom));
                return a.sequence ({ { 0, barAndBeat (a, 150.0f) }, { 1, barAndBeat (a, 150.0f) } }, size + 16 + 8);
            }, 120.0 },
    };

    for (const auto& c : cases)
    {
        const auto line = runOneClick ([] (Atoms& a) { return a.sequence ({ { 0, barAndBeat (a) } }); }, c.later);
        ASSERT_TRUE (line.has_value()) << c.name << ": no probe line";
        EXPECT_EQ (line->bpm, c.bpm) << c.name;
    }
}
