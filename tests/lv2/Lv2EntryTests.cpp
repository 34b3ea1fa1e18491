// The LV2 entry point, driven in this process by our lilv host: whatever arrives on the atom
// input, the plug-in reads nothing outside the host's buffer, keeps running and passes its main
// input through. Every hostile buffer is allocated exactly as long as its sequence says, so
// under AddressSanitizer a read past it ends the test.

#include "AtomBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>

using namespace kalmiron::test;

namespace
{
    /** The position a host sends while it plays: every field JUCE's wrapper and ours read. */
    std::vector<std::pair<const char*, Atom>> wellFormedFields (Atoms& a, double bar, double barBeat)
    {
        return { { LV2_TIME__speed, a.floatAtom (1.0f) },
                 { LV2_TIME__frame, a.longAtom (96000) },
                 { LV2_TIME__bar, a.longAtom ((int64_t) bar) },
                 { LV2_TIME__barBeat, a.floatAtom ((float) barBeat) },
                 { LV2_TIME__beat, a.doubleAtom (bar * 4.0 + barBeat) },
                 { LV2_TIME__beatUnit, a.intAtom (4) },
                 { LV2_TIME__beatsPerBar, a.floatAtom (4.0f) },
                 { LV2_TIME__beatsPerMinute, a.floatAtom (120.0f) } };
    }

    Atom wellFormedPosition (Atoms& a, double bar, double barBeat) { return a.position (wellFormedFields (a, bar, barBeat)); }

    /** One hostile atom input. make() returns nothing for an unconnected port. */
    struct HostileInput
    {
        std::string name;
        std::function<std::optional<Bytes> (Atoms&, uint32_t numSamples)> make;
    };

    void PrintTo (const HostileInput& input, std::ostream* os) { *os << input.name; }

    constexpr auto inf = std::numeric_limits<double>::infinity();
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto int64Min = std::numeric_limits<int64_t>::min();
    constexpr auto int64Max = std::numeric_limits<int64_t>::max();

    Atom lying (Atom atom, uint32_t declaredSize)
    {
        atom.declaredSize = declaredSize;
        return atom;
    }

    /** Position fields as a careless host may send them: numbers that are no place or tempo
        at all, yet fit the types the readers convert them to, so they are taken. */
    std::vector<std::pair<const char*, Atom>> nonsenseFields (Atoms& a)
    {
        return { { LV2_TIME__speed, a.doubleAtom (-1.0) },
                 { LV2_TIME__frame, a.longAtom (int64Max) },
                 { LV2_TIME__bar, a.doubleAtom (-1e18) },
                 { LV2_TIME__barBeat, a.doubleAtom (-1e300) },
                 { LV2_TIME__beat, a.doubleAtom (1e300) },
                 { LV2_TIME__beatUnit, a.intAtom (0) },
                 { LV2_TIME__beatsPerBar, a.floatAtom (-4.0f) },
                 { LV2_TIME__beatsPerMinute, a.doubleAtom (1e30) } };
    }

    /** One field at a time, numbers that do not fit the type a reader converts them to (given
        first, before a whole set of well-formed fields: readers take a field's first value). */
    const std::pair<const char*, std::function<Atom (Atoms&)>> overflowingFields[]
    {
        { "speed", [] (Atoms& a) { return a.doubleAtom (1e300); } },
        { "frame", [] (Atoms& a) { return a.doubleAtom (1e19); } },
        { "bar", [] (Atoms& a) { return a.doubleAtom (-1e300); } },
        { "barBeat", [] (Atoms& a) { return a.doubleAtom (inf); } },
        { "beat", [] (Atoms& a) { return a.doubleAtom (nan); } },
        { "beatUnit", [] (Atoms& a) { return a.doubleAtom (4e9); } },
        { "beatsPerBar", [] (Atoms& a) { return a.longAtom (int64Min); } },
        { "beatsPerMinute", [] (Atoms& a) { return a.doubleAtom (-1e300); } },
    };

    const std::vector<HostileInput> hostileInputs
    {
        { "unconnected", [] (Atoms&, uint32_t) { return std::optional<Bytes>(); } },

        { "empty_sequence", [] (Atoms& a, uint32_t) { return std::optional<Bytes> (a.sequence ({})); } },

        // The atom header alone, or half the sequence body: the body's unit is not there.
        { "sequence_without_its_body", [] (Atoms& a, uint32_t) { return std::optional<Bytes> (a.sequence ({}, 0)); } },
        { "sequence_with_half_its_body", [] (Atoms& a, uint32_t) { return std::optional<Bytes> (a.sequence ({}, 4)); } },

        // A position inside something that is not a sequence.
        { "chunk_instead_of_sequence", [] (Atoms& a, uint32_t)
            { return std::optional<Bytes> (a.sequence ({ { 0, wellFormedPosition (a, 3, 1) } }, {}, LV2_ATOM__Chunk)); } },
        { "untyped_instead_of_sequence", [] (Atoms& a, uint32_t)
            {
                Bytes bytes = a.sequence ({ { 0, wellFormedPosition (a, 3, 1) } });
                const LV2_URID none = 0;
                std::memcpy (bytes.data() + offsetof (LV2_Atom, type), &none, sizeof none);
                return std::optional<Bytes> (bytes);
            } },

        // Event times outside the block.
        { "offsets_beyond_the_block", [] (Atoms& a, uint32_t n)
            {
                return std::optional<Bytes> (a.sequence ({ { -1, wellFormedPosition (a, 1, 0) },
                                                           { (int64_t) n, wellFormedPosition (a, 1, 1) },
                                                           { (int64_t) n + 1000000, wellFormedPosition (a, 1, 2) },
                                                           { int64Max, wellFormedPosition (a, 1, 3) },
                                                           { int64Min, wellFormedPosition (a, 2, 0) } }));
            } },
        { "beat_time_sequence", [] (Atoms& a, uint32_t)
            {
                Bytes bytes = a.sequence ({ { 0, wellFormedPosition (a, 1, 0) } }, {}, LV2_ATOM__Sequence, a.urid (LV2_ATOM__beatTime));
                const double beats = 1e30;
                std::memcpy (bytes.data() + sizeof (LV2_Atom) + sizeof (LV2_Atom_Sequence_Body), &beats, sizeof beats);
                return std::optional<Bytes> (bytes);
            } },

        // Truncated atoms: the sequence ends inside an event's header, inside its body, or an
        // atom claims more than the sequence or object around it holds.
        { "cut_in_an_event_header", [] (Atoms& a, uint32_t)
            { return std::optional<Bytes> (a.sequence ({ { 0, wellFormedPosition (a, 1, 0) } }, 8 + 12)); } },
        { "cut_in_an_event_body", [] (Atoms& a, uint32_t)
            { return std::optional<Bytes> (a.sequence ({ { 0, wellFormedPosition (a, 1, 0) } }, 8 + 16 + 12)); } },
        { "cut_after_a_whole_event", [] (Atoms& a, uint32_t)
            {
                const auto whole = a.sequence ({ { 0, wellFormedPosition (a, 1, 0) } });
                const auto size = (uint32_t) (whole.size() - sizeof (LV2_Atom));
                return std::optional<Bytes> (a.sequence ({ { 0, wellFormedPosition (a, 1, 0) }, { 1, wellFormedPosition (a, 1, 1) } },
                                                         size + 16 + 20));
            } },
        { "event_larger_than_the_sequence", [] (Atoms& a, uint32_t)
            {
                // Readers stop looking once they have every field they want: this one has few.
                return std::optional<Bytes> (a.sequence ({ { 0, lying (a.position ({ { LV2_TIME__speed, a.floatAtom (1.0f) } }), 4096) } }));
            } },
        // Sizes that wrap when padded in 32 bits: a walk that trusts them reads an event's
        // body as the next event, or never moves on from a property.
        { "event_size_that_wraps_the_walk", [] (Atoms& a, uint32_t)
            { return std::optional<Bytes> (a.sequence ({ { 0, lying (a.position ({}), 0xfffffff9u) } })); } },
        { "property_size_that_wraps_the_walk", [] (Atoms& a, uint32_t)
            {
                return std::optional<Bytes> (a.sequence ({ { 0, a.position ({ { LV2_TIME__beatsPerMinute, lying (a.floatAtom (120.0f), 0xfffffff0u) } }) } }));
            } },
        { "object_shorter_than_its_head", [] (Atoms& a, uint32_t)
            {
                Atom stub { a.urid (LV2_ATOM__Object), { 0, 0, 0, 0 }, {} };
                return std::optional<Bytes> (a.sequence ({ { 0, stub } }, 8 + 16 + 4));
            } },
        { "property_cut_in_its_header", [] (Atoms& a, uint32_t)
            {
                Atom object = a.position ({});
                append (object.body, a.urid (LV2_TIME__beatsPerMinute));
                append (object.body, (uint32_t) 0);   // the value's header is missing
                return std::optional<Bytes> (a.sequence ({ { 0, object } }));
            } },
        { "property_declaring_more_than_it_carries", [] (Atoms& a, uint32_t)
            {
                // The walk steps 40 bytes over the first property, 24 long: it lands 8 bytes
                // before the object's end and reads a 16-byte property header there.
                return std::optional<Bytes> (a.sequence ({ { 0, a.position ({ { LV2_TIME__speed, lying (a.floatAtom (1.0f), 20) },
                                                                               { LV2_TIME__beatsPerMinute, a.floatAtom (120.0f) } }) } }));
            } },
        { "numbers_without_their_bodies", [] (Atoms& a, uint32_t)
            {
                return std::optional<Bytes> (a.sequence ({ { 0, a.position ({ { LV2_TIME__speed, lying (a.floatAtom (1.0f), 0) },
                                                                               { LV2_TIME__bar, lying (a.longAtom (1), 4) },
                                                                               { LV2_TIME__beatsPerMinute, Atom { a.urid (LV2_ATOM__Double), {}, {} } } }) } }));
            } },

        // Positions that are whole but say nothing, or nonsense.
        { "position_without_fields", [] (Atoms& a, uint32_t) { return std::optional<Bytes> (a.sequence ({ { 0, a.position ({}) } })); } },
        { "position_with_nonsense_values", [] (Atoms& a, uint32_t)
            { return std::optional<Bytes> (a.sequence ({ { 0, a.position (nonsenseFields (a)) } })); } },
        { "position_with_fields_of_other_types", [] (Atoms& a, uint32_t)
            {
                Atom text { a.urid (LV2_ATOM__String), { '1', '2', '0', 0 }, {} };
                return std::optional<Bytes> (a.sequence ({ { 0, a.position ({ { LV2_TIME__beatsPerMinute, text },
                                                                               { LV2_TIME__bar, a.position ({}) },
                                                                               { LV2_TIME__speed, Atom { a.urid (LV2_ATOM__Chunk), {}, {} } } }) } }));
            } },
        { "blank_position_among_other_events", [] (Atoms& a, uint32_t n)
            {
                Atom blank = a.object (a.urid (LV2_TIME__Position), { { a.urid (LV2_TIME__beatsPerMinute), a.floatAtom (90.0f) } }, LV2_ATOM__Blank);
                Atom other = a.object (a.urid (LV2_ATOM__Chunk), { { a.urid (LV2_TIME__beatsPerMinute), a.floatAtom (1e9f) } });
                return std::optional<Bytes> (a.sequence ({ { 0, other }, { 0, a.floatAtom (3.0f) }, { n / 2, blank }, { n, other } }));
            } },
        { "many_positions", [] (Atoms& a, uint32_t n)
            {
                std::vector<Event> events;

                for (int i = 0; i < 300; ++i)
                    events.push_back ({ (int64_t) (i % std::max<uint32_t> (n, 1)), wellFormedPosition (a, i, i % 4) });

                return std::optional<Bytes> (a.sequence (events));
            } },
    };

    std::vector<HostileInput> allHostileInputs()
    {
        auto all = hostileInputs;

        for (const auto& [name, make] : overflowingFields)
        {
            const std::string key = std::string (LV2_TIME_PREFIX) + name;

            all.push_back ({ std::string ("position_with_overflowing_") + name, [key, make = make] (Atoms& a, uint32_t)
                {
                    auto fields = wellFormedFields (a, 1, 0);
                    fields.insert (fields.begin(), { key.c_str(), make (a) });
                    return std::optional<Bytes> (a.sequence ({ { 0, a.position (fields) } }));
                } });
        }

        return all;
    }

    class HostileControlInput : public testing::TestWithParam<HostileInput> {};
}

TEST_P (HostileControlInput, IsReadSafelyAndTheMainInputPassesThrough)
{
    Lv2Host host (KALMIRON_LV2_BUNDLE, KALMIRON_LV2_URI);
    ASSERT_TRUE (host.isReady());
    Atoms atoms (host.urids);

    const auto wellFormed = Atoms::buffer (atoms.sequence ({ { 0, wellFormedPosition (atoms, 1, 0) } }));
    host.run (256, wellFormed.get());
    ASSERT_TRUE (host.passedMainInputThrough());

    for (const uint32_t numSamples : { 1u, 64u, Lv2Host::maxBlock })
    {
        const auto bytes = GetParam().make (atoms, numSamples);
        const auto hostile = bytes ? Atoms::buffer (*bytes) : HostBuffer();

        for (int round = 0; round < 2; ++round)
        {
            host.run (numSamples, hostile.get());
            EXPECT_TRUE (host.passedMainInputThrough()) << numSamples << " samples";
        }

        host.run (numSamples, wellFormed.get());
        EXPECT_TRUE (host.passedMainInputThrough()) << "a whole sequence after it, " << numSamples << " samples";
    }
}

INSTANTIATE_TEST_SUITE_P (Lv2Entry, HostileControlInput, testing::ValuesIn (allHostileInputs()),
                          [] (const testing::TestParamInfo<HostileInput>& param) { return param.param.name; });

TEST (Lv2Entry, FollowsAPlayingTransportAndPassesTheMainInputThrough)
{
    Lv2Host host (KALMIRON_LV2_BUNDLE, KALMIRON_LV2_URI);
    ASSERT_TRUE (host.isReady());
    Atoms atoms (host.urids);

    // Blocks of every size up to the largest, a position at some sample of every other block.
    uint64_t played = 0;

    for (uint32_t block = 0; block < 64; ++block)
    {
        const uint32_t numSamples = 1 + (block * 97) % Lv2Host::maxBlock;
        const double beats = (double) played / 24000.0;
        const auto sequence = block % 2 == 0
            ? Atoms::buffer (atoms.sequence ({ { (int64_t) (block % numSamples), wellFormedPosition (atoms, std::floor (beats / 4), std::fmod (beats, 4.0)) } }))
            : Atoms::buffer (atoms.sequence ({}));

        host.run (numSamples, sequence.get());
        ASSERT_TRUE (host.passedMainInputThrough()) << "block " << block;
        played += numSamples;
    }
}

TEST (Lv2Entry, InstantiationRefusesRatesAndBlockLengthsNoHostRunsAt)
{
    // JUCE's wrapper converts the largest block to an integer and allocates for it: a number
    // that is not finite, or beyond an integer, would be converted undefined. Such figures, and
    // rates no interface runs at, make no instance; sane ones of any numeric type make one.
    const auto bytes = [] (auto value) { return Instantiation::bytesOf (value); };
    const double nan = std::numeric_limits<double>::quiet_NaN();

    struct Case { const char* what; Instantiation setup; bool instance; };
    const Case cases[] = {
        { "48 kHz, 512 as an int", {}, true },
        { "512 as a long", { 48000.0, LV2_ATOM__Long, bytes ((int64_t) 512) }, true },
        { "4096 as a float", { 96000.0, LV2_ATOM__Float, bytes (4096.0f) }, true },
        { "8192 as a double", { 44100.0, LV2_ATOM__Double, bytes (8192.0) }, true },
        { "rate NaN", { nan, LV2_ATOM__Int, bytes ((int32_t) 512) }, false },
        { "rate 0", { 0.0, LV2_ATOM__Int, bytes ((int32_t) 512) }, false },
        { "rate -48000", { -48000.0, LV2_ATOM__Int, bytes ((int32_t) 512) }, false },
        { "rate infinite", { std::numeric_limits<double>::infinity(), LV2_ATOM__Int, bytes ((int32_t) 512) }, false },
        { "rate 1e12", { 1.0e12, LV2_ATOM__Int, bytes ((int32_t) 512) }, false },
        { "block NaN", { 48000.0, LV2_ATOM__Double, bytes (nan) }, false },
        { "block 1e300", { 48000.0, LV2_ATOM__Double, bytes (1.0e300) }, false },
        { "block -inf as a float", { 48000.0, LV2_ATOM__Float, bytes (-std::numeric_limits<float>::infinity()) }, false },
        { "block of the largest long", { 48000.0, LV2_ATOM__Long, bytes (std::numeric_limits<int64_t>::max()) }, false },
        { "block 2^31 as a long", { 48000.0, LV2_ATOM__Long, bytes ((int64_t) 1 << 31) }, false },
        { "block 0", { 48000.0, LV2_ATOM__Int, bytes ((int32_t) 0) }, false },
        { "block -1", { 48000.0, LV2_ATOM__Int, bytes ((int32_t) -1) }, false },
        { "a double's type with a float's size", { 48000.0, LV2_ATOM__Double, bytes (512.0f) }, false },
    };

    for (const auto& c : cases)
    {
        Lv2Host host (KALMIRON_LV2_BUNDLE, KALMIRON_LV2_URI, c.setup);
        EXPECT_EQ (host.isInstantiated(), c.instance) << c.what;

        if (! host.isReady())
            continue;

        Atoms atoms (host.urids);
        const auto sequence = Atoms::buffer (atoms.sequence ({ { 0, wellFormedPosition (atoms, 1, 0) } }));
        host.run (256, sequence.get());
        EXPECT_TRUE (host.passedMainInputThrough()) << c.what;
    }
}
