/*
 * Checks the defaults and clamping setters of ScopeSettings and CaptureState, then, on Linux, how
 * the capture buffers' memory is mapped and first touched. The settings and tempo tests feed
 * in-range, out-of-range and non-finite values and compare the stored and derived fields. The
 * buffer tests count this thread's minor page faults around construction and prefault(). They also
 * make the pages read-only under a SIGSEGV handler to catch each first write, check that reused
 * memory reads zero, and read /proc/self/smaps for huge page eligibility. Each test builds its own
 * ScopeState, and only WriteDuringTouch keeps static state between calls.
 */
#include "processor/ScopeState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#if defined (__linux__) && ! defined (__SANITIZE_ADDRESS__) && ! defined (__SANITIZE_THREAD__)
 #include <sys/resource.h>
#endif

#if defined (__linux__)
 #include <algorithm>
 #include <cinttypes>
 #include <csignal>
 #include <cstdio>
 #include <cstdlib>
 #include <cstring>
 #include <fstream>
 #include <set>
 #include <string>
 #include <sys/mman.h>
 #include <tuple>
 #include <unistd.h>
 #include <vector>
#endif

using kalmiron::ScopeState;
using kalmiron::ScopeSettings;
using kalmiron::CaptureState;

namespace
{
    // Non-finite inputs show whether a setter clamps them or refuses them instead of storing them.
    constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
}

TEST (ScopeState, NewInstanceDefaults)
{
    const auto data = std::make_unique<ScopeState>();
    const auto& s = data->settings;

    EXPECT_TRUE (s.showSum);
    EXPECT_FALSE (s.showLayers);
    EXPECT_FALSE (s.showSingle);
    EXPECT_EQ (s.paintMode, 2);
    EXPECT_TRUE (s.paintStroke && s.paintFill);
    EXPECT_EQ (s.channelMode, 2);
    EXPECT_EQ (s.beatDivisionIndex, 2);
    EXPECT_EQ (s.beatsPerCycle, 1.0);
    EXPECT_TRUE (s.showValues);
    EXPECT_FALSE (s.showPlayPosition);
    EXPECT_EQ (data->settings.waveformScale, 1.0f);
    EXPECT_EQ (data->settings.editorWidth, 960);
    EXPECT_EQ (data->settings.editorHeight, 240);
    EXPECT_EQ (data->capture.blockSize, 256);
    // These derived values do not follow from bpm: 44100 * 60 / 150.01 is about 17639, not 16384.
    // The defaults stand as given until a setter recomputes them.
    EXPECT_EQ (data->capture.bpm, 150.01);
    EXPECT_EQ (data->capture.samplesPerBeat, 16384.0);
    EXPECT_EQ (data->capture.cycleLengthSamples, 16384.0);
    // 44100 hold samples match the default sample rate of 44100, which the rate test below relies
    // on.
    EXPECT_EQ (data->capture.peaks[0].holdSamples, 44100u);

    for (int input = 0; input < ScopeState::numInputs; ++input)
        EXPECT_TRUE (data->settings.inputEnabled[input]);

    // lastIndex is a valid index, so this reads the final sample of every buffer, which a new
    // instance must hold as zero.
    for (int b = 0; b < CaptureState::numBuffers; ++b)
        EXPECT_EQ (data->capture.buffers[b][CaptureState::lastIndex], 0.0f);
}

TEST (ScopeSettings, DisplayModes)
{
    struct Case { int mode; int expectedMode; bool sum, layers, single; int solo; };
    const Case cases[] = {
        { 0, 0, true, false, false, 0 },
        { 3, 3, false, false, true, 1 },
        { 1, 1, false, true, false, 1 },    // layers keeps the solo input chosen before
        { 5, 5, false, false, true, 3 },
        { 6, 5, false, false, true, 3 },    // beyond the last input: held at input 3
        { -1, 5, false, false, true, 3 },   // taken as unsigned
        { 2, 2, false, false, true, 0 },
    };

    // One instance serves every case in order, so each case starts from the previous soloInput.
    // Mode 1 expects solo 1 only because mode 3 set it. Modes 2 to 5 pick the single view with
    // solo = mode - 2, for example mode 5 gives input 3.
    ScopeSettings s;
    for (const auto& c : cases)
    {
        // Out-of-range modes clamp to the top, 5. A -1 read as unsigned is huge, so it also lands
        // on 5 rather than 0.
        s.setDisplayMode (c.mode);
        EXPECT_EQ (s.displayMode, c.expectedMode) << c.mode;
        EXPECT_EQ (s.showSum, c.sum) << c.mode;
        EXPECT_EQ (s.showLayers, c.layers) << c.mode;
        EXPECT_EQ (s.showSingle, c.single) << c.mode;
        EXPECT_EQ (s.soloInput, c.solo) << c.mode;
    }
}

TEST (ScopeSettings, PaintModesAndDivisionsClamp)
{
    struct PaintCase { int mode, expected; bool stroke, fill; };
    for (auto c : { PaintCase { 0, 0, true, false }, PaintCase { 1, 1, false, true }, PaintCase { 2, 2, true, true },
                    PaintCase { 7, 2, true, true }, PaintCase { -1, 0, true, false } })
    {
        // A fresh instance per case keeps defaults from carrying over. Modes above 2 hold at 2
        // ("both"), while a negative mode falls to 0, unlike display modes.
        ScopeSettings s;
        s.setPaintMode (c.mode);
        EXPECT_EQ (s.paintMode, c.expected) << c.mode;
        EXPECT_EQ (s.paintStroke, c.stroke) << c.mode;
        EXPECT_EQ (s.paintFill, c.fill) << c.mode;
    }

    struct DivisionCase { int index, expected; double beats; };
    for (auto c : { DivisionCase { 0, 0, 0.25 }, DivisionCase { 4, 4, 4.0 }, DivisionCase { 9, 5, 8.0 },
                    DivisionCase { -3, 0, 0.25 }, DivisionCase { INT32_MIN, 0, 0.25 } })
    {
        ScopeSettings s;
        // Indices clamp to 0..5. Index 9 gives 5, which is 8 beats, and both -3 and INT32_MIN give
        // 0, which is 0.25 beats.
        s.setBeatDivision (c.index);
        EXPECT_EQ (s.beatDivisionIndex, c.expected) << c.index;
        EXPECT_EQ (s.beatsPerCycle, c.beats) << c.index;
    }
}

TEST (ScopeSettings, NamesOfTheChoices)
{
    // The names follow setBeatDivision's indices: 0 "1/16" is 0.25 beats, 2 "beat" is 1.0, 4 "bar"
    // is 4.0 and 5 "2 bars" is 8.0.
    const char* const divisions[] = { "1/16", "1/8", "beat", "2 beats", "bar", "2 bars" };
    for (int i = 0; i < ScopeSettings::numBeatDivisions; ++i)
        EXPECT_STREQ (ScopeSettings::beatDivisionNames[i], divisions[i]);

    EXPECT_STREQ (ScopeSettings::paintModeNames[0], "stroke");
    EXPECT_STREQ (ScopeSettings::paintModeNames[1], "fill");
    EXPECT_STREQ (ScopeSettings::paintModeNames[2], "both");
}

TEST (ScopeState, SetTempoClampsAndDerives)
{
    struct Case { double asked, bpm; };
    // Tempo clamps to 20..300 bpm. NaN and -inf land on 20, while inf and 1e300 land on 300.
    const Case cases[] = { { 120.0, 120.0 }, { 0.0, 20.0 }, { -5.0, 20.0 }, { 999.0, 300.0 },
                           { notANumber, 20.0 }, { inf, 300.0 }, { -inf, 20.0 }, { 1.0e300, 300.0 } };

    for (const auto& c : cases)
    {
        const auto data = std::make_unique<ScopeState>();
        // The rate is set first, so samplesPerBeat uses 48000. For example, 120 bpm gives 0.5 s,
        // 500 ms and 24000 samples.
        data->capture.setSampleRate (48000.0);
        data->capture.setTempo (c.asked);
        EXPECT_EQ (data->capture.bpm, c.bpm) << c.asked;
        EXPECT_DOUBLE_EQ (data->capture.secondsPerBeat, 60.0 / c.bpm);
        EXPECT_DOUBLE_EQ (data->capture.msPerBeat, 60000.0 / c.bpm);
        EXPECT_DOUBLE_EQ (data->capture.samplesPerBeat, 48000.0 * 60.0 / c.bpm);
    }
}

TEST (ScopeState, InitialTempoValuesStandUntilAnotherTempoArrives)
{
    const auto data = std::make_unique<ScopeState>();
    // The default bpm is asked for again, and the expected values are not 60 / 150.01 (about
    // 0.39997). A request for the bpm already held leaves the initial derived values in place.
    data->capture.setTempo (150.01);
    EXPECT_EQ (data->capture.secondsPerBeat, 0.3715170278637771);
    EXPECT_EQ (data->capture.msPerBeat, 371.5170278637771);
}

TEST (ScopeState, SampleRateAndBlockSize)
{
    const auto data = std::make_unique<ScopeState>();
    // At 120 bpm the default 44100 rate gives 22050 samples per beat, which every refused rate
    // below must leave unchanged.
    data->capture.setTempo (120.0);

    // Rates no interface runs at are refused: the old one stays.
    for (double bad : { 0.0, -44100.0, notANumber, inf, -inf, 1.0e-300, 999.0, 10000000.5, 1.0e12, 1.0e300 })
    {
        // Accepted rates run from 1000 to 10000000 inclusive. 999, 10000000.5 and the tiny
        // positive 1e-300 fall just outside, and NaN and the infinities are refused too.
        data->capture.setSampleRate (bad);
        EXPECT_EQ (data->capture.sampleRate, 44100.0) << bad;
        EXPECT_DOUBLE_EQ (data->capture.samplesPerBeat, 22050.0) << bad;
    }

    for (double edge : { 1000.0, 10000000.0 })
    {
        data->capture.setSampleRate (edge);
        EXPECT_EQ (data->capture.sampleRate, edge);
    }

    data->capture.setSampleRate (96000.0);
    EXPECT_EQ (data->capture.sampleRate, 96000.0);
    // 96000 * 60 / 120 = 48000.
    EXPECT_EQ (data->capture.samplesPerBeat, 48000.0);

    // Any host block length is taken, large ones included; a negative one is not.
    for (int size : { 4096, 65536, 0, 1 })
    {
        data->capture.setBlockSize (size);
        EXPECT_EQ (data->capture.blockSize, size);
    }

    // The last size taken in the loop was 1, so refusing -1 leaves 1 in place.
    data->capture.setBlockSize (-1);
    EXPECT_EQ (data->capture.blockSize, 1);
}

// The sanitizers' runtimes own the allocator and write shadow memory for every page the test
// writes: page faults are counted in the plain build only.
#if defined (__linux__) && ! defined (__SANITIZE_ADDRESS__) && ! defined (__SANITIZE_THREAD__)
namespace
{
    // RUSAGE_THREAD counts only this thread's faults. Minor faults are the ones served without
    // disk I/O, such as the first touch of a fresh anonymous page.
    long minorPageFaults()
    {
        rusage usage {};
        getrusage (RUSAGE_THREAD, &usage);
        return usage.ru_minflt;
    }
}

TEST (CaptureBuffers, OnlyPrefaultTouchesTheirPages)
{
    // Page count assumes 4096-byte pages. The bound pages / 20 lets construction fault on fewer
    // than one page in twenty.
    constexpr long pages = (long) CaptureState::numBuffers * CaptureState::bufferLength * (long) sizeof (float) / 4096;

    const long beforeCreating = minorPageFaults();
    auto state = std::make_unique<ScopeState>();
    EXPECT_LT (minorPageFaults() - beforeCreating, pages / 20) << "a new instance maps the buffers' pages";

    auto& buffers = state->capture.buffers;
    // The write comes before prefault() so the check below can show prefault() keeps a sample
    // already written.
    buffers[2][1000] = 0.5f;
    buffers.prefault();
    EXPECT_EQ (buffers[2][1000], 0.5f) << "prefaulting keeps the samples";
    EXPECT_EQ (buffers[0][0], 0.0f);
    EXPECT_EQ (buffers[4][CaptureState::lastIndex], 0.0f);

    // Every page written, as a capture sweeping all buffers would: nothing left to map.
    const long beforeWriting = minorPageFaults();
    // A stride of 256 floats is 1024 bytes, which writes each 4096-byte page four times. After
    // prefault() these writes may fault only a handful of times.
    for (int b = 0; b < CaptureState::numBuffers; ++b)
        for (size_t i = 0; i < buffers[b].size(); i += 256)
            buffers[b][i] = 1.0f;
    EXPECT_LT (minorPageFaults() - beforeWriting, 8);

    // A second prefault() over written pages must leave their samples as they are.
    buffers.prefault();
    EXPECT_EQ (buffers[1][256], 1.0f);
}
#endif

#if defined (__linux__)
namespace
{
    /** Another thread's write, made at the worst moment for a first touch: the buffers' pages
        are read-only, so a touch's first write to a page faults, and the fault handler stores
        `written` at the faulting sample before it lets the touch go on. A touch that stored
        what it had read before (store (load ())) would put the old value back. */
    struct WriteDuringTouch
    {
        // These are statics because the signal handler is a plain function with no object to
        // reach. The constructor fills them.
        static inline char* first = nullptr;   // the samples
        static inline char* end = nullptr;
        static inline char* pagesFrom = nullptr;   // the pages that hold them
        static inline char* pagesTo = nullptr;
        static inline size_t page = 0;
        static inline float written = 0.0f;
        static inline int faults = 0;
        static inline struct sigaction previous {};

        // Returning from the handler re-runs the faulting instruction. Our pages return writable,
        // so the touch's own write then completes after the value stored here.
        static void onFault (int signal, siginfo_t* info, void* context)
        {
            static_cast<void> (signal);
            static_cast<void> (context);
            auto* address = static_cast<char*> (info->si_addr);

            if (address < pagesFrom || address >= pagesTo)
            {
                sigaction (SIGSEGV, &previous, nullptr);
                return;   // not ours: faults again, with the previous handler
            }

            // Rounds down to the page start and unlocks only that page. For example, page 4096 and
            // offset 5000 unlock offset 4096 for 4096 bytes, so every other page still faults
            // once.
            mprotect (pagesFrom + (size_t) (address - pagesFrom) / page * page, page, PROT_READ | PROT_WRITE);

            // The rounded page range can reach past the samples at either end, so only addresses
            // inside them get the write.
            if (address >= first && address < end)
                std::memcpy (address - (size_t) (address - first) % sizeof (float), &written, sizeof (float));

            ++faults;
        }

        WriteDuringTouch (kalmiron::CaptureBuffers& buffers, float value)
        {
            page = (size_t) sysconf (_SC_PAGESIZE);
            first = reinterpret_cast<char*> (buffers[0].data());
            end = first + (size_t) CaptureState::numBuffers * CaptureState::bufferLength * sizeof (float);
            // first is rounded down and end rounded up to page boundaries, so protection covers
            // every page holding a sample.
            pagesFrom = reinterpret_cast<char*> ((uintptr_t) first / page * page);
            pagesTo = reinterpret_cast<char*> (((uintptr_t) end + page - 1) / page * page);
            written = value;
            faults = 0;

            struct sigaction action {};
            action.sa_sigaction = onFault;
            action.sa_flags = SA_SIGINFO;
            sigemptyset (&action.sa_mask);
            // previous is kept so the destructor and foreign faults can restore it.
            sigaction (SIGSEGV, &action, &previous);
            // Protection comes after the handler is installed, so any write from here on reaches
            // onFault.
            mprotect (pagesFrom, (size_t) (pagesTo - pagesFrom), PROT_READ);
        }

        ~WriteDuringTouch()
        {
            // Write access is restored before the handler is removed, so no later write to the
            // buffers can fault without it.
            mprotect (pagesFrom, (size_t) (pagesTo - pagesFrom), PROT_READ | PROT_WRITE);
            sigaction (SIGSEGV, &previous, nullptr);
        }
    };
}

TEST (CaptureBuffers, AWriteDuringTheFirstTouchIsNeverUndone)
{
    auto state = std::make_unique<ScopeState>();
    auto& buffers = state->capture.buffers;
    const size_t total = (size_t) CaptureState::numBuffers * CaptureState::bufferLength;
    int touchedPages = 0;

    {
        const WriteDuringTouch writer (buffers, 0.75f);
        buffers.prefault();
        // The count is read before the destructor runs and ends the trapping.
        touchedPages = WriteDuringTouch::faults;
    }

    // Every page was touched, and every touched sample keeps the other thread's write.
    size_t kept = 0, other = 0;
    for (size_t i = 0; i < total; ++i)
    {
        // Splits a flat index into buffer and sample, assuming contiguous buffers as the
        // constructor's end does.
        const float value = buffers[(int) (i / CaptureState::bufferLength)][i % CaptureState::bufferLength];
        kept += value == 0.75f ? 1 : 0;
        other += value != 0.75f && value != 0.0f ? 1 : 0;
    }

    // At least one fault per page of samples, for example total * 4 / 4096 with 4096-byte pages.
    EXPECT_GE (touchedPages, (int) (total * sizeof (float) / (size_t) sysconf (_SC_PAGESIZE)));
    // Each fault stores 0.75 at exactly one sample, so the kept count must equal the fault count.
    // Any other non-zero value means the touch wrote something of its own.
    EXPECT_EQ (kept, (size_t) touchedPages) << "a write made during the touch was undone";
    EXPECT_EQ (other, 0u);
}

TEST (CaptureBuffers, NewBuffersReadZeroBeforeAndAfterTheirFirstTouch)
{
    // A second instance too: the memory of the first, freed, must not come back with its samples.
    for (int instance = 0; instance < 2; ++instance)
    {
        auto state = std::make_unique<ScopeState>();
        auto& buffers = state->capture.buffers;

        for (int pass = 0; pass < 2; ++pass)
        {
            size_t nonZero = 0;
            for (int b = 0; b < CaptureState::numBuffers; ++b)
                for (const auto& sample : buffers[b])
                    nonZero += sample.load() != 0.0f ? 1 : 0;

            EXPECT_EQ (nonZero, 0u) << "instance " << instance << (pass == 0 ? ", new" : ", touched");
            buffers.prefault();
        }

        for (int b = 0; b < CaptureState::numBuffers; ++b)
            buffers[b][(size_t) (b * 7919)] = 1.0f;
    }
}

// Three filled instances are freed together, then three new ones are made one at a time. Each new
// one must read zero, at least one must reuse a freed address, reused pages must already be
// mapped, and no two may overlap.
TEST (CaptureBuffers, AClosedInstancesPagesGoToOneNewInstanceAtATimeReadingZero)
{
    constexpr int instances = 3;
    constexpr size_t total = (size_t) CaptureState::numBuffers * CaptureState::bufferLength;
    std::set<const void*> closedSamples;

    {
        std::vector<std::unique_ptr<ScopeState>> closing;

        for (int i = 0; i < instances; ++i)
        {
            closing.push_back (std::make_unique<ScopeState>());
            auto& buffers = closing.back()->capture.buffers;
            buffers.prefault();
            // Reuse is detected later by an exact match of the first sample's address.
            closedSamples.insert (buffers[0].data());

            for (int b = 0; b < CaptureState::numBuffers; ++b)
                for (auto& sample : buffers[b])
                    sample = 1.0f;
        }
    }

    std::vector<std::unique_ptr<ScopeState>> open;
    std::vector<const char*> firstBytes;
    int reused = 0;

    for (int i = 0; i < instances; ++i)
    {
        open.push_back (std::make_unique<ScopeState>());
        auto& buffers = open.back()->capture.buffers;
        reused += closedSamples.count (buffers[0].data()) != 0 ? 1 : 0;
        firstBytes.push_back (reinterpret_cast<const char*> (buffers[0].data()));

#if ! defined (__SANITIZE_ADDRESS__) && ! defined (__SANITIZE_THREAD__)
        const long beforeTouching = minorPageFaults();
        buffers.prefault();
        const long faults = minorPageFaults() - beforeTouching;

        // Only memory that was reused is expected to be mapped already, while fresh memory may
        // fault on every page.
        if (closedSamples.count (buffers[0].data()) != 0)
        {
            EXPECT_LT (faults, 8) << "a closed instance's pages were mapped again";
        }
#else
        buffers.prefault();
#endif

        size_t nonZero = 0;
        for (int b = 0; b < CaptureState::numBuffers; ++b)
            for (const auto& sample : buffers[b])
                nonZero += sample.load() != 0.0f ? 1 : 0;

        EXPECT_EQ (nonZero, 0u) << "instance " << i << " reads a closed instance's samples";
    }

    EXPECT_GE (reused, 1) << "no closed instance's pages were taken again";

    // No two open instances share a sample.
    std::sort (firstBytes.begin(), firstBytes.end());
    // After sorting, adjacent start addresses must lie at least one full sample block apart, so no
    // two ranges overlap.
    for (size_t i = 1; i < firstBytes.size(); ++i)
        EXPECT_GE (firstBytes[i] - firstBytes[i - 1], (ptrdiff_t) (total * sizeof (float)));
}

TEST (CaptureBuffers, LieInHugePagesWhereTheSystemOffersThem)
{
    std::string modes;
    std::getline (std::ifstream ("/sys/kernel/mm/transparent_hugepage/enabled"), modes);
    size_t hugePage = 0;
    std::ifstream ("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size") >> hugePage;

    // The test skips when the mode line is unreadable, "[never]" is the selected mode, or the huge
    // page size is unreadable.
    if (modes.empty() || modes.find ("[never]") != std::string::npos || hugePage == 0)
        GTEST_SKIP() << "no transparent huge pages on this system";

    auto state = std::make_unique<ScopeState>();
    auto& buffers = state->capture.buffers;
    const auto first = reinterpret_cast<uintptr_t> (buffers[0].data());
    const auto last = reinterpret_cast<uintptr_t> (&buffers[CaptureState::numBuffers - 1][CaptureState::lastIndex]);

    // The mapping that holds the samples, as the system lists it: its range, then its fields.
    std::ifstream smaps ("/proc/self/smaps");
    uintptr_t from = 0, to = 0;
    bool holdsTheSamples = false;
    int eligible = -1;

    for (std::string line; std::getline (smaps, line);)
    {
        // Only a smaps header line, "start-end ...", matches both hex fields. Each header resets
        // holdsTheSamples, so THPeligible is read only from the mapping that holds the first
        // sample.
        if (uintptr_t start = 0, end = 0; std::sscanf (line.c_str(), "%" SCNxPTR "-%" SCNxPTR " ", &start, &end) == 2)
        {
            holdsTheSamples = start <= first && first < end;
            if (holdsTheSamples)
                std::tie (from, to) = std::tie (start, end);
        }
        else if (holdsTheSamples && line.rfind ("THPeligible:", 0) == 0)
            eligible = std::atoi (line.c_str() + std::strlen ("THPeligible:"));
    }

    // from and to both stay 0 when no header range contained the first sample.
    ASSERT_NE (from, to) << "no mapping holds the samples";
    EXPECT_LT (last, to) << "the samples lie in more than one mapping";
    // Both the mapping's start and its length must be whole multiples of the huge page size.
    EXPECT_EQ (from % hugePage, 0u);
    EXPECT_EQ ((to - from) % hugePage, 0u);
    EXPECT_EQ (eligible, 1) << "the samples' pages are not offered for huge pages";
}
#endif
