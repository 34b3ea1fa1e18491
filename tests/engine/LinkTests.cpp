#include "links/LinkEndpoint.h"
#include "links/LinkRecord.h"
#include "links/SourceName.h"
#include "links/SourceRegistry.h"
#include "processor/ScopeState.h"
#include "common/LittleEndian.h"

#include "SourceProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using kalmiron::LinkEndpoint;
using kalmiron::LinkRecord;
using kalmiron::ScopeState;
using kalmiron::SourceName;
using kalmiron::StateRecord;
using kalmiron::test::SourceProcess;

TEST (SourceName, CleansWhatComesIn)
{
    const struct { const char* in; const char* out; } cases[] = {
        { "Kick", "Kick" },
        { "  Bass DI  ", "Bass DI" },
        { "tab\there", "tabhere" },                        // control characters dropped
        { "bell\x07\x1b[31m", "bell[31m" },
        { "caf\xc3\xa9", "caf\xc3\xa9" },                   // valid UTF-8 kept
        { "bad\xc3", "bad" },                               // cut sequence dropped
        { "over\xc0\xaflong", "overlong" },                 // overlong encoding dropped
        { "sur\xed\xa0\x80rogate", "surrogate" },
        { "c1\xc2\x85line", "c1line" },                     // C1 control (NEL)
        { "0123456789012345678901234567890123", "01234567890123456789012345678" },
        { "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac",
          "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac" }, // cut at a character
        { "\n\r ", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (SourceName::clean (c.in), c.out) << c.in;

    EXPECT_EQ (SourceName::numbered ("Kick", 2), "Kick 2");
    EXPECT_EQ (SourceName::numbered ("0123456789012345678901234567890", 12), "01234567890123456789012345 12");
}

TEST (LinkRecord, RoundTripsAndRejectsHostileRanges)
{
    LinkRecord links;
    links.sourceName = "bass";
    links.sourceNameFromUser = true;
    links.links[1] = "Kick";
    links.links[3] = "caf\xc3\xa9";
    links.latency[1] = -250;
    links.latency[3] = 4800;

    uint8_t range[LinkRecord::size];
    links.writeTo (range);
    EXPECT_EQ (std::memcmp (range, "KLNK", 4), 0);

    LinkRecord read;
    ASSERT_TRUE (read.readFrom (range));
    EXPECT_EQ (read.sourceName, "bass");
    EXPECT_TRUE (read.sourceNameFromUser);
    EXPECT_EQ (read.links[0], "");
    EXPECT_EQ (read.links[1], "Kick");
    EXPECT_EQ (read.links[3], "caf\xc3\xa9");
    EXPECT_EQ (read.latency[1], -250);
    EXPECT_EQ (read.latency[3], 4800);

    // Whatever older saves left in the range: no tag, or a tag with the wrong checksum, holds no links.
    uint8_t older[LinkRecord::size];
    for (int i = 0; i < LinkRecord::size; ++i)
        older[i] = (uint8_t) (i * 37 + 11);
    EXPECT_FALSE (LinkRecord().readFrom (older));
    std::memcpy (older, "KLNK", 4);
    EXPECT_FALSE (LinkRecord().readFrom (older));
    uint8_t zeros[LinkRecord::size] {};
    EXPECT_FALSE (LinkRecord().readFrom (zeros));

    // A well-formed range with hostile fields, checksum made to match: each field cleaned or dropped.
    auto resealed = [] (uint8_t* r) {
        uint32_t hash = 2166136261u;
        for (int i = 0; i < LinkRecord::checksum; ++i)
            hash = (hash ^ r[i]) * 16777619u;
        kalmiron::le::writeU32 (r + LinkRecord::checksum, hash);
    };

    uint8_t hostile[LinkRecord::size];
    links.writeTo (hostile);
    std::memset (hostile + LinkRecord::linkNames, 'A', LinkRecord::nameBytes);                   // layer 0: no terminator
    std::memcpy (hostile + LinkRecord::linkNames + LinkRecord::nameBytes, "K\x01i\xffk\x7f", 7); // layer 1: controls, bad UTF-8
    kalmiron::le::writeI32 (hostile + LinkRecord::latencies, INT32_MIN);
    kalmiron::le::writeI32 (hostile + LinkRecord::latencies + 4, INT32_MAX);
    std::memset (hostile + LinkRecord::ownName, 0, LinkRecord::nameBytes);
    std::memcpy (hostile + LinkRecord::ownName, "\t\n", 2);                                      // own name: nothing left
    resealed (hostile);

    ASSERT_TRUE (read.readFrom (hostile));
    EXPECT_EQ (read.links[0], "");
    EXPECT_EQ (read.links[1], "Kik");
    EXPECT_EQ (read.latency[0], -LinkRecord::maxLatency);
    EXPECT_EQ (read.latency[1], LinkRecord::maxLatency);
    EXPECT_EQ (read.sourceName, "");
    EXPECT_FALSE (read.sourceNameFromUser);
}

TEST (LinkEndpoint, NamesStayUniqueAndLinksFollowThem)
{
    auto a = std::make_unique<LinkEndpoint>();
    auto b = std::make_unique<LinkEndpoint>();
    ASSERT_TRUE (a->hasSlot() && b->hasSlot());
    EXPECT_NE (a->sourceName(), b->sourceName());
    EXPECT_EQ (a->sourceName().rfind ("kalmiron ", 0), 0u);

    a->renameByUser ("Kick");
    b->renameByUser ("Kick");
    EXPECT_EQ (a->sourceName(), "Kick");
    EXPECT_EQ (b->sourceName(), "Kick 2");

    b->setLink (2, "Kick");
    EXPECT_EQ (b->linkedLayers(), 1);
    EXPECT_FALSE (b->linkMissing (2));

    bool listed = false;
    for (const auto& s : b->sources())
        listed = listed || (s.name == "Kick" && ! s.thisInstance);
    EXPECT_TRUE (listed);

    // A renamed source takes its links along.
    a->renameByUser ("Kick In");
    EXPECT_EQ (b->linkName (2), "Kick In");

    // Gone: the link stays, marked missing; an instance of that name brings it back.
    a.reset();
    EXPECT_TRUE (b->linkMissing (2));
    auto c = std::make_unique<LinkEndpoint>();
    EXPECT_TRUE (b->linkMissing (2));
    c->setHostTrackName ("Kick In");
    EXPECT_FALSE (b->linkMissing (2));

    // The host's track name does not replace the user's.
    c->renameByUser ("mine");
    c->setHostTrackName ("Track 7");
    EXPECT_EQ (c->sourceName(), "mine");
    c->renameByUser ("");
    EXPECT_EQ (c->sourceName(), "Track 7");
}

TEST (LinkEndpoint, SavedNamesWinOverDefaultsAndRecordsWithoutLinksStayAsToday)
{
    auto source = std::make_unique<ScopeState>();
    auto receiver = std::make_unique<ScopeState>();

    // Unlinked instances save exactly what builds without links save: the range untouched.
    StateRecord untouched;
    for (int i = 0; i < LinkRecord::size; ++i)
        untouched.bytes[LinkRecord::offset + i] = (uint8_t) (i ^ 0x5A);
    receiver->restore (untouched);
    EXPECT_EQ (std::memcmp (receiver->save().bytes + LinkRecord::offset, untouched.bytes + LinkRecord::offset, LinkRecord::size), 0);
    EXPECT_EQ (receiver->links.linkedLayers(), 0);

    const auto sourceName = source->links.sourceName();
    receiver->links.setLink (0, sourceName);
    receiver->links.setLinkLatency (0, 77);
    const auto receiverRecord = receiver->save();
    const auto sourceRecord = source->save(); // linked to: keeps its name
    EXPECT_TRUE (LinkRecord::holdsLinks (sourceRecord.bytes + LinkRecord::offset));

    // A project reload in another order: the receiver first, a stray instance holding the
    // source's default name, then the source, which takes its saved name back.
    receiver.reset();
    source.reset();
    auto stray = std::make_unique<ScopeState>();
    auto reloadedReceiver = std::make_unique<ScopeState>();
    reloadedReceiver->restore (receiverRecord);
    auto reloadedSource = std::make_unique<ScopeState>();
    reloadedSource->restore (sourceRecord);

    EXPECT_EQ (reloadedSource->links.sourceName(), sourceName);
    EXPECT_NE (stray->links.sourceName(), sourceName);
    EXPECT_EQ (reloadedReceiver->links.linkName (0), sourceName);
    EXPECT_EQ (reloadedReceiver->links.linkLatency (0), 77);
    EXPECT_FALSE (reloadedReceiver->links.linkMissing (0));

    // Unlinking writes an empty range over the one restored, and a record from before links clears them.
    reloadedReceiver->links.setLink (0, "");
    LinkRecord cleared;
    EXPECT_TRUE (cleared.readFrom (reloadedReceiver->save().bytes + LinkRecord::offset));
    EXPECT_FALSE (cleared.anyLink());
    reloadedReceiver->links.setLink (3, sourceName);
    reloadedReceiver->restore (StateRecord());
    EXPECT_EQ (reloadedReceiver->links.linkedLayers(), 0);
}

namespace
{
/** 48 kHz at 120 BPM: 24000 samples a beat, as the sources here stamp their runs unless a test
    says otherwise. */
void atSamplesPerBeat24000 (ScopeState& instance)
{
    instance.capture.setSampleRate (48000.0);
    instance.capture.setTempo (120.0);
}
}

TEST (LinkEndpoint, AReaderThatFallsBehindLosesRunsButNeverReadsTornOnes)
{
    auto source = std::make_unique<ScopeState>();
    auto receiver = std::make_unique<ScopeState>();
    source->links.prepare();
    receiver->links.setLink (1, source->links.sourceName());
    receiver->settings.setBeatDivision (5);
    atSamplesPerBeat24000 (*receiver);

    constexpr int n = 512;
    std::vector<float> left (n), right (n);
    const double samplesPerBeat = 24000.0;

    auto publishBlock = [&] (int block) {
        for (int i = 0; i < n; ++i)
            left[(size_t) i] = right[(size_t) i] = (float) (block * n + i + 1);
        source->links.publish (left.data(), right.data(), n, block * n / samplesPerBeat, samplesPerBeat);
    };

    EXPECT_EQ (receiver->links.feedsForBlock().kept, 2);
    // Far more runs than the stamps keep, then one read: only the newest stretch arrives.
    for (int block = 0; block < 200; ++block)
        publishBlock (block);
    receiver->links.captureLinked (receiver->capture, receiver->settings);

    const auto* layer = receiver->capture.buffers[2].data();
    for (int block : { 0, 100, 167 })
        EXPECT_EQ (layer[(size_t) block * n].load(), 0.0f) << block;
    for (int block : { 168, 199 })
        for (int i : { 0, 511 })
            EXPECT_EQ (layer[(size_t) (block * n + i)].load(), (float) (block * n + i + 1)) << block;
}

TEST (LinkEndpoint, EachFrameArrivesWithItsOwnLeftAndRightSamplesWhereverTheRingWraps)
{
    // Runs of a length that is no multiple of four, over more than twice the frames the ring
    // holds (so that a run straddles its end, wherever the slot's ring stood): every slot holds
    // its own frame's left sample on a layer that shows the left channel, and its right one on
    // a layer that shows the right.
    LinkEndpoint source;
    source.prepare();
    const int modes[] = { kalmiron::ScopeSettings::leftChannel, kalmiron::ScopeSettings::rightChannel };
    std::unique_ptr<ScopeState> receivers[] = { std::make_unique<ScopeState>(), std::make_unique<ScopeState>() };

    for (int r = 0; r < 2; ++r)
    {
        receivers[r]->links.setLink (1, source.sourceName());
        receivers[r]->settings.setBeatDivision (5); // two bars: 192000 slots
        receivers[r]->settings.channelMode = modes[r];
        atSamplesPerBeat24000 (*receivers[r]);
        EXPECT_EQ (receivers[r]->links.feedsForBlock().kept, 2);
    }

    constexpr int n = 333;
    constexpr int numBlocks = 2 * kalmiron::SourceSlot::ringFrames / n + 2;
    std::vector<float> left (n), right (n);
    const auto rightOf = [] (int frame) { return -0.5f * (float) (frame + 1); };

    for (int block = 0; block < numBlocks; ++block)
    {
        for (int i = 0; i < n; ++i)
        {
            left[(size_t) i] = (float) (block * n + i + 1);
            right[(size_t) i] = rightOf (block * n + i);
        }

        source.publish (left.data(), right.data(), n, block * n / 24000.0, 24000.0);

        for (auto& receiver : receivers)
        {
            receiver->links.feedsForBlock();
            receiver->links.captureLinked (receiver->capture, receiver->settings);
        }
    }

    int wrongLeft = 0, wrongRight = 0;

    for (int frame = 0; frame < numBlocks * n; ++frame)
    {
        wrongLeft += receivers[0]->capture.buffers[2][(size_t) frame].load() != (float) (frame + 1) ? 1 : 0;
        wrongRight += receivers[1]->capture.buffers[2][(size_t) frame].load() != rightOf (frame) ? 1 : 0;
    }

    EXPECT_EQ (wrongLeft, 0);
    EXPECT_EQ (wrongRight, 0);
}

TEST (LinkEndpoint, ALinkedSampleLandsAtItsMusicalPositionWhateverTheSourcesRateAndTempo)
{
    // A source plays 0.25 with a click of 1 at quarter note 1 exactly, over a little more than
    // the receiver's cycle around it, in blocks that run on from each other. Here (48 kHz at
    // 120 BPM, then 44.1 kHz at 80 BPM) the click lands at quarter note 1 of the cycle, less
    // the latency offset; every other slot of the cycle shows 0.25 (no gap between frames,
    // runs or blocks), but those within a source frame of the click, which lie between the two.
    const struct
    {
        const char* what;
        double samplesPerBeat; // the source's
        int blockFrames;
        int division;
        int latency;
    } cases[] = {
        { "44.1 kHz, 120 BPM", 22050.0, 512, 4, 0 },
        { "96 kHz, 120 BPM", 48000.0, 512, 4, 0 },
        { "48 kHz, 97 BPM", 48000.0 * 60.0 / 97.0, 512, 4, 0 },
        { "the same samples per beat", 24000.0, 512, 4, 0 },
        { "22.05 kHz, 300 BPM, a latency offset, short blocks", 4410.0, 100, 4, 300 },
        { "192 kHz, 40 BPM, a sixteenth's cycle", 288000.0, 4096, 0, 0 },
        { "8 kHz, 200 BPM, two bars' cycle, a latency offset", 2400.0, 64, 5, -777 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LinkEndpoint source;
        source.prepare();
        auto receiver = std::make_unique<ScopeState>();
        receiver->links.setLink (1, source.sourceName());
        receiver->settings.setBeatDivision (c.division);
        receiver->settings.latencyOffsetSamples = c.latency;

        for (const double rate : { 48000.0, 44100.0 })
        {
            receiver->capture.setSampleRate (rate);
            receiver->capture.setTempo (rate == 48000.0 ? 120.0 : 80.0);
            const double here = receiver->capture.samplesPerBeat;
            const double beats = receiver->settings.beatsPerCycle;
            const double cycle = here * beats;

            // Frame f of the source sits at quarter note 1 + f / samplesPerBeat.
            const auto span = (int64_t) std::ceil (0.6 * beats * c.samplesPerBeat / c.blockFrames) * c.blockFrames;
            std::vector<float> block ((size_t) c.blockFrames);

            for (int64_t f = -span; f < span; f += c.blockFrames)
            {
                for (int i = 0; i < c.blockFrames; ++i)
                    block[(size_t) i] = f + i == 0 ? 1.0f : 0.25f;

                source.publish (block.data(), block.data(), c.blockFrames, 1.0 + (double) f / c.samplesPerBeat, c.samplesPerBeat);
                ASSERT_EQ (receiver->links.feedsForBlock().kept, 2);
                receiver->links.captureLinked (receiver->capture, receiver->settings);
            }

            const double clickAt = std::fmod (std::fmod (here - std::abs (c.latency), cycle) + cycle, cycle);
            const double step = here / c.samplesPerBeat;
            const auto* layer = receiver->capture.buffers[2].data();
            EXPECT_EQ (layer[(size_t) clickAt].load(), 1.0f) << rate;
            int wrong = 0;

            for (int slot = 0; slot < (int) std::ceil (cycle); ++slot)
            {
                const double apart = std::abs (slot - clickAt);
                const float v = layer[(size_t) slot].load();
                wrong += std::min (apart, cycle - apart) < step ? ! (v >= 0.25f && v <= 1.0f) : v != 0.25f;
            }

            EXPECT_EQ (wrong, 0) << rate;
        }
    }
}


TEST (LinksAcrossProcesses, ALayerShowsASourceInAnotherProcessGoesMissingWhenItEndsAndPicksUpWhenItReturns)
{
    auto receiver = std::make_unique<ScopeState>();
    receiver->settings.setBeatDivision (5);
    atSamplesPerBeat24000 (*receiver);
    receiver->links.setLink (1, "far kick");
    EXPECT_TRUE (receiver->links.linkMissing (1));
    const auto* layer = receiver->capture.buffers[2].data();

    // The source's process crashes (its slot is freed when the instances are next looked
    // over), then an instance of that name returns in another, which ends as it should.
    for (const bool crashes : { true, false })
    {
        SourceProcess source ("far kick");
        ASSERT_EQ (source.line(), "ready shared far kick");
        EXPECT_FALSE (receiver->links.linkMissing (1));
        EXPECT_EQ (receiver->links.feedsForBlock().kept, 2);

        const int k = crashes ? 1 : 2;
        source.publish (k);
        receiver->links.captureLinked (receiver->capture, receiver->settings);
        for (int i : { 0, 511 })
            EXPECT_EQ (layer[(size_t) (k * 512 + i)].load(), (float) ((k + 1) * 1000 + i + 1)) << k;

        {
            // Names are unique across the processes.
            LinkEndpoint local;
            local.renameByUser ("far kick");
            EXPECT_EQ (local.sourceName(), "far kick 2");
        }

        if (crashes)
        {
            // Looking the instances over, as the links control does every second, finds it
            // gone: the layer falls silent before anything else takes the registry's lock.
            EXPECT_TRUE (WIFSIGNALED (source.kill()));
            kalmiron::SourceRegistry::instance().lookOverInstances();
            EXPECT_EQ (receiver->links.feedsForBlock().silenced, 2);
            EXPECT_TRUE (receiver->links.linkMissing (1));
        }
        else
        {
            EXPECT_EQ (source.finish(), 0);
        }

        EXPECT_EQ (receiver->links.feedsForBlock().silenced, 2);
        EXPECT_TRUE (receiver->links.linkMissing (1));
        EXPECT_EQ (receiver->links.linkName (1), "far kick");
    }
}

TEST (LinksAcrossProcesses, ASourceAtAnotherRateIsResampledOntoThisInstancesCycle)
{
    // The source's host runs at 44.1 kHz, this one at 48 kHz, both at 120 BPM: the source's
    // frame f lands at slot f * 24000 / 22050, and a slot between two frames of a block shows
    // the line between their values.
    auto receiver = std::make_unique<ScopeState>();
    receiver->settings.setBeatDivision (5);
    atSamplesPerBeat24000 (*receiver);
    receiver->links.setLink (1, "far 44.1");
    SourceProcess source ("far 44.1", {}, {}, "22050");
    ASSERT_EQ (source.line(), "ready shared far 44.1");
    EXPECT_EQ (receiver->links.feedsForBlock().kept, 2);

    for (int k = 0; k < 3; ++k)
    {
        source.publish (k);
        receiver->links.captureLinked (receiver->capture, receiver->settings);
    }

    const auto* layer = receiver->capture.buffers[2].data();
    constexpr double step = 24000.0 / 22050.0;

    for (const int slot : { 1, 300, 556, 558, 1000, 1111, 1670 })
    {
        const double f = slot / step;
        const int k = (int) f / 512;
        ASSERT_LT ((int) f % 512, 511) << slot; // between two frames of one block
        EXPECT_NEAR (layer[(size_t) slot].load(), (k + 1) * 1000 + 1 + (f - k * 512), 1.0e-3) << slot;
    }

    EXPECT_EQ (source.finish(), 0);
}

TEST (LinksAcrossProcesses, ASegmentThatIsNotThisLayoutsOrTheUsersAloneIsLeftAlone)
{
    // The size of this build's segment, from the one this process maps.
    const LinkEndpoint here;
    struct stat own {};
    const int ownFile = shm_open (kalmiron::SourceRegistry::segmentName().c_str(), O_RDONLY, 0);
    ASSERT_TRUE (ownFile >= 0 && fstat (ownFile, &own) == 0);
    close (ownFile);

    const struct
    {
        const char* what;
        off_t size;
        uint8_t fill;
        mode_t mode;
    } cases[] = {
        { "garbage of the layout's size", own.st_size, 0xA5, 0600 },
        { "another size", 4096, 0, 0600 },
        { "open to other users", own.st_size, 0, 0644 },
    };

    const auto segment = kalmiron::SourceRegistry::segmentName() + "-other";

    for (const auto& c : cases)
    {
        shm_unlink (segment.c_str());
        const int file = shm_open (segment.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE (file, 0);
        ASSERT_EQ (fchmod (file, c.mode), 0);
        ASSERT_EQ (ftruncate (file, c.size), 0);
        const std::vector<uint8_t> bytes ((size_t) c.size, c.fill), first (4096, c.fill);
        ASSERT_EQ (pwrite (file, bytes.data(), bytes.size(), 0), (ssize_t) bytes.size());

        {
            SourceProcess source ("stray", segment);
            EXPECT_EQ (source.line(), "ready own stray") << c.what;
            EXPECT_EQ (source.finish(), 0);
        }

        struct stat after {};
        std::vector<uint8_t> read (4096);
        EXPECT_TRUE (fstat (file, &after) == 0 && after.st_size == c.size) << c.what;
        EXPECT_EQ (pread (file, read.data(), read.size(), 0), (ssize_t) std::min<size_t> (4096, (size_t) c.size)) << c.what;
        EXPECT_EQ (read, first) << c.what;
        close (file);
    }

    shm_unlink (segment.c_str());
}

TEST (LinksAcrossProcesses, WhatAnotherProcessWroteIsBoundedBeforeItIsUsed)
{
    using kalmiron::SourceRegistry;
    using kalmiron::SourceSlot;
    auto source = std::make_unique<ScopeState>();
    source->links.prepare();

    // The slots as another process sees them: this process's own, scribbled on as a faulty or
    // hostile process could.
    auto& registry = SourceRegistry::instance();
    const auto slotNamed = [&registry] (const std::string& name) {
        for (int s = 0; s < SourceRegistry::numSlots; ++s)
            if (registry.slot (s).name.load() == name)
                return &registry.slot (s);
        return static_cast<SourceSlot*> (nullptr);
    };

    auto* from = slotNamed (source->links.sourceName());
    ASSERT_NE (from, nullptr);
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr uint64_t linked = 0, anyCount = ~uint64_t { 0 };

    // Frames captured: none for a run no instance would stamp; garbage that looks consistent is
    // shown, within bounds (anyCount: only the sanitizers judge it).
    const struct
    {
        const char* what;
        uint64_t target;
        uint64_t runsPublished, runsReserved, framesReserved, firstFrame;
        int32_t numFrames, sampleInBlock;
        double ppq, samplesPerBeat;
        uint64_t captured;
        double receiverRate = 48000.0, receiverBpm = 120.0; // 24000 samples a beat, a cycle of one beat
    } cases[] = {
        { "a target past the slots", SourceRegistry::target (SourceRegistry::numSlots + 5, 1), 1, 1, 512, 0, 512, 0, 0.0, 24000.0, 0 },
        { "a target below the slots", (uint64_t) 1 << 32, 1, 1, 512, 0, 512, 0, 0.0, 24000.0, 0 },
        { "no position", linked, 1, 1, 512, 0, 512, 0, nan, 24000.0, 0 },
        { "no tempo", linked, 1, 1, 512, 0, 512, 0, 0.0, nan, 0 },
        { "a tempo no instance has", linked, 1, 1, 512, 0, 512, 0, 0.0, 1.0e300, 0 },
        { "a negative tempo", linked, 1, 1, 512, 0, 512, 0, 0.0, -24000.0, 0 },
        { "negative counts", linked, 1, 1, 512, 0, INT32_MIN, INT32_MIN, 0.0, 24000.0, 0 },
        { "a run far into its block", linked, 1, 1, 512, 0, 512, INT32_MAX, 0.0, 24000.0, 512 },
        { "counters at their ends", linked, ~uint64_t { 0 }, 0, ~uint64_t { 0 }, ~uint64_t { 0 }, INT32_MAX, INT32_MAX, 1.0e300, 24000.0, anyCount },
        // Tempos and rates at the ends of what instances stamp: a frame spread over 120 slots
        // here, or a few thousand frames in one; and over 150000 slots of a cycle longer than
        // the buffer, which ends at its last slot.
        { "the fastest source", linked, 1, 1, 512, 0, 512, 0, 0.0, 200.0, 24000 },
        { "the slowest source", linked, 1, 1, 512, 0, 512, 0, 0.0, 3.0e7, 1 },
        { "a run far into its block from the fastest source", linked, 1, 1, 512, 0, 512, INT32_MAX, 1.0e300, 200.0, 24000 },
        { "the slowest receiver", linked, 1, 1, 512, 0, 512, 0, 0.0, 200.0, kalmiron::CaptureState::bufferLength, 1.0e7, 20.0 },
    };

    for (const auto& c : cases)
    {
        auto receiver = std::make_unique<ScopeState>();
        receiver->capture.setSampleRate (c.receiverRate);
        receiver->capture.setTempo (c.receiverBpm);
        receiver->links.setLink (1, source->links.sourceName());
        auto* to = slotNamed (receiver->links.sourceName());
        ASSERT_NE (to, nullptr);

        if (c.target != linked)
            to->linkTarget[1].store (c.target);

        receiver->links.feedsForBlock(); // the cursor starts at the runs published now: none

        from->runsPublished.store (c.runsPublished);
        from->runsReserved.store (c.runsReserved);
        from->framesReserved.store (c.framesReserved);

        for (auto& stamp : from->stamps)
        {
            stamp.firstFrame.store (c.firstFrame);
            stamp.numFrames.store (c.numFrames);
            stamp.sampleInBlock.store (c.sampleInBlock);
            stamp.ppqPosition.store (c.ppq);
            stamp.samplesPerBeat.store (c.samplesPerBeat);
        }

        for (auto& frame : from->frames)
            frame.store (1.0f);

        receiver->links.feedsForBlock();
        receiver->links.captureLinked (receiver->capture, receiver->settings);

        uint64_t captured = 0;
        for (const auto& sample : receiver->capture.buffers[2])
            captured += sample.load() != 0.0f ? 1 : 0;
        if (c.captured != anyCount)
        {
            EXPECT_EQ (captured, c.captured) << c.what;
        }

        from->runsPublished.store (0);
        from->runsReserved.store (0);
        from->framesReserved.store (0);
    }

    // A name without a terminator, of bytes that are no UTF-8: read back cleaned.
    auto receiver = std::make_unique<ScopeState>();
    receiver->links.setLink (1, source->links.sourceName());
    for (auto& word : from->name.words)
        word.store (~uint64_t { 0 });
    for (const auto& listed : receiver->links.sources())
        EXPECT_EQ (SourceName::clean (listed.name), listed.name);
    EXPECT_TRUE (receiver->links.linkMissing (1));
}
