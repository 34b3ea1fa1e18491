#include "links/LinkEndpoint.h"
#include "links/LinkRecord.h"
#include "links/SourceName.h"
#include "processor/ScopeState.h"
#include "common/LittleEndian.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using kalmiron::LinkEndpoint;
using kalmiron::LinkRecord;
using kalmiron::ScopeState;
using kalmiron::SourceName;
using kalmiron::StateRecord;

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

TEST (LinkEndpoint, AReaderThatFallsBehindLosesRunsButNeverReadsTornOnes)
{
    auto source = std::make_unique<ScopeState>();
    auto receiver = std::make_unique<ScopeState>();
    source->links.prepare();
    receiver->links.setLink (1, source->links.sourceName());
    receiver->settings.setBeatDivision (5);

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
