/*
 * Checks how ScopeState turns its live settings into a fixed-size StateRecord with save() and back
 * with restore(). The record is read and written by byte offset through getInt, setInt, getFloat
 * and setFloat, so each test names a field by its offset. The tests cover the defaults, the live
 * values a save writes, the clamping and mapping restore applies, the bytes it carries through
 * untouched, and round trips that must give the same bytes again. The last test saves on two
 * threads while a third restores, and requires every save to match one of two whole records.
 */
#include "processor/ScopeState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <thread>

using kalmiron::ScopeState;
using kalmiron::SkinPalette;
using kalmiron::StateRecord;

namespace
{
    std::unique_ptr<ScopeState> newData() { return std::make_unique<ScopeState>(); }

    StateRecord savedFrom (ScopeState& data)
    {
        return data.save();
    }

    // Compares all StateRecord::size bytes, so a field or a reserved byte that changes anywhere
    // makes two records differ.
    bool sameBytes (const StateRecord& a, const StateRecord& b)
    {
        return std::memcmp (a.bytes, b.bytes, StateRecord::size) == 0;
    }
}

TEST (StateRecord, NewInstanceSavesItsDefaults)
{
    auto data = newData();
    const auto r = savedFrom (*data);

    // Offset, value: the marker, 960 x 240, solo input 0, scale 1.0 (0x3F800000), values on,
    // cursor off, summing, "beat", both channels, "both", no latency.
    const struct { int offset; int32_t value; } fields[] = {
        { 64, 1 }, { 68, 960 }, { 72, 240 }, { 140, 0 }, { 144, 0x3F800000 }, { 148, 1 },
        { 152, 0 }, { 156, 2 }, { 160, 2 }, { 164, 2 }, { 168, 0 },
    };

    // 0x3F800000 at 144 is the bit pattern of the float 1.0, so the scale is checked here through
    // getInt like the integer fields.
    for (const auto& f : fields)
        EXPECT_EQ (r.getInt (f.offset), f.value) << "offset " << f.offset;

    // Reserved ranges and the input switches reach the host as zeros, never as stray memory.
    for (int i : { 0, 63, 76, 139, 150, 151, 172, 187, 188, 363, 480, 567, 568, 631 })
        EXPECT_EQ (r.bytes[i], 0) << i;

    // The skin record starts at 364: the first input slot at 364, the stroke width as a float at
    // 372, and colours from 376 at four bytes each.
    uint8_t skin[SkinPalette::recordSize];
    SkinPalette().writeTo (skin);
    EXPECT_EQ (std::memcmp (r.bytes + 364, skin, sizeof (skin)), 0);
    EXPECT_EQ (r.getInt (364), 18);
    EXPECT_EQ (r.getInt (368), 26);
    EXPECT_EQ (r.getFloat (372), 1.5f);
    EXPECT_EQ ((uint32_t) r.getInt (376), 0xFF262929u);

    // A record built on its own is the same as a new instance's, but for the save marker.
    StateRecord fresh;
    // A record built on its own has 0 at the save marker; after setting it to 1 the whole record
    // must equal a fresh save, so offset 64 is the only byte that sets the two apart.
    EXPECT_EQ (fresh.getInt (64), 0);
    fresh.setInt (64, 1);
    EXPECT_TRUE (sameBytes (fresh, r));
}

TEST (StateRecord, SaveWritesTheLiveSettings)
{
    auto data = newData();
    data->settings.inputEnabled[1] = false;
    data->settings.editorWidth = 1200;
    data->settings.editorHeight = 300;
    data->settings.setBeatDivision (4);
    data->settings.latencyOffsetSamples = -1234;
    data->settings.setDisplayMode (4);
    data->settings.setPaintMode (0);
    data->settings.waveformScale = 2.5f;
    data->settings.showPlayPosition = true;
    data->settings.showValues = false;
    data->settings.channelMode = 1;
    data->settings.skin.colours[SkinPalette::gridColour] = 0x11223344;

    const auto r = savedFrom (*data);
    // The switches at 172 to 184 store 0 for an input that is on, so a zeroed record enables every
    // input, and input 1 switched off reads 1 at 176. The int at 148 packs two flags, values in
    // the low byte and the cursor in the next, hence 1 by default and 0x0100 here. Grid colour
    // lands at 380, the second colour slot after 376.
    const struct { int offset; int32_t value; } fields[] = {
        { 172, 0 }, { 176, 1 }, { 180, 0 }, { 184, 0 },         // input 1 switched off
        { 68, 1200 }, { 72, 300 }, { 156, 4 }, { 168, -1234 },
        { 152, 4 }, { 140, 2 }, { 164, 0 }, { 144, 0x40200000 },  // input 2 alone, stroke, scale 2.5
        { 148, 0x0100 }, { 160, 1 }, { 380, 0x11223344 },         // values off, cursor on; grid colour
    };

    for (const auto& f : fields)
        EXPECT_EQ (r.getInt (f.offset), f.value) << "offset " << f.offset;
}

TEST (StateRecord, RestoreAppliesTheRules)
{
    struct Case
    {
        int offset;
        int32_t value;
        std::function<bool (const ScopeState&)> holds;
        const char* what;
    };

    // Each case fills a single field and expects restore to clamp or map it. Division index 9 is
    // held at index 5 (8 beats), and -1 at index 0 (a quarter beat). Paint mode is held to 0..2.
    // Latency and channel mode are taken without any check.
    const Case cases[] = {
        { 156, 9, [] (auto& d) { return d.settings.beatDivisionIndex == 5 && d.settings.beatsPerCycle == 8.0; }, "division 9 is 2 bars" },
        { 156, -1, [] (auto& d) { return d.settings.beatDivisionIndex == 0 && d.settings.beatsPerCycle == 0.25; }, "division -1 is 1/16" },
        { 164, 5, [] (auto& d) { return d.settings.paintMode == 2 && d.settings.paintStroke && d.settings.paintFill; }, "paint 5 is both" },
        { 164, -2, [] (auto& d) { return d.settings.paintMode == 0 && ! d.settings.paintFill; }, "paint -2 is stroke" },
        { 140, 9, [] (auto& d) { return d.settings.soloInput == 3; }, "solo input beyond 3 held at 3" },
        { 140, -4, [] (auto& d) { return d.settings.soloInput == 0; }, "negative solo input held at 0" },
        { 152, 77, [] (auto& d) { return d.settings.displayMode == 5 && d.settings.showSingle; }, "display mode beyond 5" },
        { 168, INT32_MIN, [] (auto& d) { return d.settings.latencyOffsetSamples == INT32_MIN; }, "latency taken as it is" },
        { 160, 42, [] (auto& d) { return d.settings.channelMode == 42; }, "channel mode taken as it is" },
        { 68, 100000, [] (auto& d) { return d.settings.editorWidth == 1920; }, "width held at the limit" },
        { 72, -3, [] (auto& d) { return d.settings.editorHeight == 180; }, "height held at the limit" },
        { 176, 7, [] (auto& d) { return ! d.settings.inputEnabled[1] && d.settings.inputEnabled[0]; }, "any non-zero switches off" },
    };

    for (const auto& c : cases)
    {
        auto data = newData();
        StateRecord r;
        // Every other byte stays zero, so each case isolates one field against the zero defaults
        // of the rest.
        r.setInt (c.offset, c.value);
        data->restore (r);
        EXPECT_TRUE (c.holds (*data)) << c.what;
    }
}

TEST (StateRecord, StoredSoloInputWinsOverTheDisplayMode)
{
    auto data = newData();
    StateRecord r;
    // Display mode 4 shows a single input, which a save writes as solo input 2; here the record
    // stores 0 at 140, and restore must keep 0 rather than the input the mode implies.
    r.setInt (152, 4);
    r.setInt (140, 0);
    data->restore (r);
    EXPECT_TRUE (data->settings.showSingle);
    EXPECT_EQ (data->settings.displayMode, 4);
    EXPECT_EQ (data->settings.soloInput, 0);
}

TEST (StateRecord, RestoredScaleIsAlwaysDrawable)
{
    struct Case { float stored, live; };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Finite positive scales such as 10.0 are kept; NaN falls back to 1.0, zero, negatives and
    // minus infinity go to 0.2, and plus infinity to 6.0.
    for (auto c : { Case { 2.0f, 2.0f }, Case { 10.0f, 10.0f }, Case { nan, 1.0f }, Case { 0.0f, 0.2f },
                    Case { -3.0f, 0.2f }, Case { inf, 6.0f }, Case { -inf, 0.2f } })
    {
        auto data = newData();
        StateRecord r;
        r.setFloat (144, c.stored);
        data->restore (r);
        EXPECT_EQ (data->settings.waveformScale, c.live) << c.stored;
    }
}

TEST (StateRecord, ReservedBytesAndTheSkinTravelThrough)
{
    auto data = newData();
    StateRecord r;
    // i | 1 makes even offsets non-zero too, for example 0 becomes 1 and 150 becomes 151, so no
    // reserved byte can pass by already being zero.
    for (int i : { 0, 63, 76, 139, 150, 151, 188, 363, 480, 567, 568, 631 })
        r.bytes[i] = (uint8_t) (i | 1);
    r.setInt (364, 30);                       // a first input slot that draws grey
    r.setFloat (372, 3.0f);
    // Colour 25 sits at 376 + 4 * 25 = 476, inside the skin record.
    r.setInt (376 + 4 * 25, 0x01020304);

    data->restore (r);
    EXPECT_EQ (data->settings.skin.firstInputSlot, 30);
    EXPECT_EQ (data->settings.skin.strokeWidth, 3.0f);
    EXPECT_EQ (data->settings.skin.getColour (25), 0x01020304u);

    const auto saved = savedFrom (*data);
    for (int i : { 0, 63, 76, 139, 150, 151, 188, 363, 480, 567, 568, 631 })
        EXPECT_EQ (saved.bytes[i], (uint8_t) (i | 1)) << i;
    EXPECT_EQ (std::memcmp (saved.bytes + 364, r.bytes + 364, SkinPalette::recordSize), 0);

    // ... and into a new instance, byte for byte.
    auto other = newData();
    other->restore (saved);
    EXPECT_TRUE (sameBytes (savedFrom (*other), saved));
}

TEST (StateRecord, RandomRecordsRestoreSafelyAndSaveStably)
{
    // A fixed seed makes the 300 random records the same on every run, so a failing round can be
    // replayed.
    std::mt19937 random (1234);

    for (int round = 0; round < 300; ++round)
    {
        StateRecord r;
        for (auto& b : r.bytes)
            b = (uint8_t) random();

        auto data = newData();
        data->restore (r);

        const auto& s = data->settings;
        EXPECT_GE (s.soloInput, 0);
        EXPECT_LE (s.soloInput, 3);
        EXPECT_GE (s.displayMode, 0);
        EXPECT_LE (s.displayMode, 5);
        EXPECT_EQ (s.shownInput(), s.soloInput);
        EXPECT_TRUE (std::isfinite (data->settings.waveformScale) && data->settings.waveformScale > 0.0f);
        EXPECT_TRUE (data->settings.editorWidth >= 720 && data->settings.editorWidth <= 1920);
        EXPECT_TRUE (data->settings.editorHeight >= 180 && data->settings.editorHeight <= 480);
        // Whatever the bytes say, restore must leave exactly one of the sum, layers and single
        // views on.
        EXPECT_EQ ((int) s.showSum + (int) s.showLayers + (int) s.showSingle, 1);

        // Once applied, a record saves the same way every time.
        const auto first = savedFrom (*data);
        auto other = newData();
        // The random record itself need not come back; what must hold is that one restore and save
        // gives a record that a second restore and save reproduces exactly.
        other->restore (first);
        EXPECT_TRUE (sameBytes (savedFrom (*other), first)) << "round " << round;
    }
}

TEST (StateRecord, ConcurrentSavesAndRestoresHandOutWholeRecords)
{
    // Two records that differ in every byte, and what a save gives after restoring each.
    StateRecord a, b;
    // 0x5A and 0xA5 are bitwise complements, so a and b differ in every byte.
    std::memset (a.bytes, 0x5A, sizeof (a.bytes));
    std::memset (b.bytes, 0xA5, sizeof (b.bytes));

    const auto savedAfter = [] (const StateRecord& r) { auto data = newData(); data->restore (r); return savedFrom (*data); };
    const auto savedA = savedAfter (a), savedB = savedAfter (b);

    int differing = 0;
    for (int i = 0; i < StateRecord::size; ++i)
        differing += savedA.bytes[i] != savedB.bytes[i] ? 1 : 0;
    // Restore clamps and maps many fields, so the saves must still differ in more than half their
    // bytes; otherwise a torn save could match one record by chance.
    ASSERT_GT (differing, StateRecord::size / 2);

    // The reserved bytes pass through unchanged and keep each pattern, which makes a torn save
    // show there.
    for (int i : { 0, 63, 76, 139, 150, 151, 188, 363, 568, 631 })
    {
        ASSERT_EQ (savedA.bytes[i], 0x5A) << i;
        ASSERT_EQ (savedB.bytes[i], 0xA5) << i;
    }

    // Two host threads save while a third restores A and B in turn: every save is one of the
    // two, whole, never a mix.
    auto data = newData();
    data->restore (a);

    std::atomic<int> restores { 0 }, saves { 0 }, savesOfA { 0 }, savesOfB { 0 }, mixed { 0 };

    // Until both records were seen, however the threads are scheduled (within a bound).
    const auto goOn = [&]
    {
        // The run stops once there were at least 2000 restores and 4000 saves and both records
        // were seen, or after a million restores regardless, so a scheduler that starves one
        // thread cannot hang the test.
        const bool enough = restores.load() >= 2000 && saves.load() >= 4000 && savesOfA.load() > 0 && savesOfB.load() > 0;
        return ! enough && restores.load() < 1000000;
    };

    const auto save = [&]
    {
        while (goOn())
        {
            const auto r = data->save();
            savesOfA += sameBytes (r, savedA) ? 1 : 0;
            savesOfB += sameBytes (r, savedB) ? 1 : 0;
            // A save that equals neither record is counted as mixed: it was taken while a restore
            // was half applied.
            mixed += sameBytes (r, savedA) || sameBytes (r, savedB) ? 0 : 1;
            ++saves;
        }
    };

    std::thread first (save), second (save);

    while (goOn())
    {
        // data already holds a, so the first restore is b and the two then alternate.
        data->restore (restores.load() % 2 == 0 ? b : a);
        ++restores;
    }

    first.join();
    second.join();

    EXPECT_EQ (mixed.load(), 0);
    EXPECT_GT (savesOfA.load(), 0);
    EXPECT_GT (savesOfB.load(), 0);
}
