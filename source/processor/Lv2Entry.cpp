// The LV2 library's entry point. It hands the host JUCE's descriptor with four functions
// wrapped so that the host's time:Position reports reach the processor whole: JUCE reads only
// part of them (no bar and beat within the bar), and a plug-in that draws one musical cycle
// needs the bar to know where it is when the host sends no quarter-note position.
//
// The host keeps JUCE's own instance handle, so every other entry (state, the editor's
// instance access) works as JUCE made it. Our per-instance state is found from that handle
// through a small lock-free table.

// JUCE's descriptor function is compiled under another name in this target.
#undef lv2_descriptor

#include "HostTransportTap.h"

#include "lv2/atom/atom.h"
#include "lv2/atom/util.h"
#include "lv2/core/lv2.h"
#include "lv2/time/time.h"
#include "lv2/urid/urid.h"

#include <atomic>
#include <cstring>
#include <memory>

extern "C" const LV2_Descriptor* kalmiron_juce_lv2_descriptor (uint32_t index);

namespace
{
    /** JUCE's port order: the eight audio inputs, the two outputs, then the atom input. */
    constexpr uint32_t controlPortIndex = 10;

    struct Urids
    {
        explicit Urids (const LV2_URID_Map& map)
        {
            const auto get = [&] (const char* uri) { return map.map (map.handle, uri); };
            object = get (LV2_ATOM__Object);
            blank = get (LV2_ATOM__Blank);
            atomInt = get (LV2_ATOM__Int);
            atomLong = get (LV2_ATOM__Long);
            atomFloat = get (LV2_ATOM__Float);
            atomDouble = get (LV2_ATOM__Double);
            position = get (LV2_TIME__Position);
            frame = get (LV2_TIME__frame);
            speed = get (LV2_TIME__speed);
            bar = get (LV2_TIME__bar);
            barBeat = get (LV2_TIME__barBeat);
            beat = get (LV2_TIME__beat);
            beatUnit = get (LV2_TIME__beatUnit);
            beatsPerBar = get (LV2_TIME__beatsPerBar);
            beatsPerMinute = get (LV2_TIME__beatsPerMinute);
        }

        LV2_URID object, blank, atomInt, atomLong, atomFloat, atomDouble;
        LV2_URID position, frame, speed, bar, barBeat, beat, beatUnit, beatsPerBar, beatsPerMinute;
    };

    struct InstanceState
    {
        explicit InstanceState (const LV2_URID_Map& map) : urids (map) {}

        const Urids urids;
        kalmiron::HostTransportTap tap;
        const LV2_Atom_Sequence* control = nullptr;   // audio thread only, like connect_port's data
    };

    /** JUCE's handle to our state. Instances beyond the table run on JUCE's play head alone. */
    struct Registration
    {
        std::atomic<LV2_Handle> handle { nullptr };
        std::atomic<InstanceState*> state { nullptr };
    };

    constexpr int maxRegisteredInstances = 256;
    Registration registry[maxRegisteredInstances];

    InstanceState* stateOf (LV2_Handle handle) noexcept
    {
        for (auto& r : registry)
            if (r.handle.load (std::memory_order_acquire) == handle)
                return r.state.load (std::memory_order_acquire);

        return nullptr;
    }

    bool enrol (LV2_Handle handle, InstanceState* state) noexcept
    {
        for (auto& r : registry)
        {
            LV2_Handle expected = nullptr;

            if (r.handle.compare_exchange_strong (expected, handle, std::memory_order_acq_rel))
            {
                r.state.store (state, std::memory_order_release);
                return true;
            }
        }

        return false;
    }

    InstanceState* withdraw (LV2_Handle handle) noexcept
    {
        for (auto& r : registry)
            if (r.handle.load (std::memory_order_acquire) == handle)
            {
                auto* state = r.state.exchange (nullptr, std::memory_order_acq_rel);
                r.handle.store (nullptr, std::memory_order_release);
                return state;
            }

        return nullptr;
    }

    const LV2_Descriptor& juceDescriptor()
    {
        static const LV2_Descriptor* const descriptor = kalmiron_juce_lv2_descriptor (0);
        return *descriptor;
    }

    bool numberFrom (const Urids& u, const LV2_Atom* atom, double& value) noexcept
    {
        if (atom == nullptr)
            return false;

        // A body shorter than its type says would be read past its end: such atoms are refused.
        if (atom->type == u.atomFloat && atom->size >= sizeof (float))          value = ((const LV2_Atom_Float*) atom)->body;
        else if (atom->type == u.atomDouble && atom->size >= sizeof (double))   value = ((const LV2_Atom_Double*) atom)->body;
        else if (atom->type == u.atomInt && atom->size >= sizeof (int32_t))     value = ((const LV2_Atom_Int*) atom)->body;
        else if (atom->type == u.atomLong && atom->size >= sizeof (int64_t))    value = (double) ((const LV2_Atom_Long*) atom)->body;
        else return false;

        return true;
    }

    /** The last time:Position object of the block, if any, as a transport report. */
    void readPositions (InstanceState& state) noexcept
    {
        const auto* sequence = state.control;

        if (sequence == nullptr)
            return;

        const auto& u = state.urids;

        LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
        {
            if (event->body.type != u.object && event->body.type != u.blank)
                continue;

            const auto* object = (const LV2_Atom_Object*) &event->body;

            if (object->body.otype != u.position)
                continue;

            const LV2_Atom *frame = nullptr, *speed = nullptr, *bar = nullptr, *barBeat = nullptr, *beat = nullptr,
                           *beatUnit = nullptr, *beatsPerBar = nullptr, *bpm = nullptr;

            lv2_atom_object_get (object, u.frame, &frame, u.speed, &speed, u.bar, &bar, u.barBeat, &barBeat,
                                 u.beat, &beat, u.beatUnit, &beatUnit, u.beatsPerBar, &beatsPerBar,
                                 u.beatsPerMinute, &bpm, 0);

            kalmiron::HostTransport r;
            r.isNew = true;
            r.offsetSamples = (int) event->time.frames;
            r.hasFrame = numberFrom (u, frame, r.frame);
            r.hasBar = numberFrom (u, bar, r.bar);
            r.hasBarBeat = numberFrom (u, barBeat, r.barBeat);
            r.hasPpq = numberFrom (u, beat, r.ppq);
            r.hasBpm = numberFrom (u, bpm, r.bpm);
            r.hasTimeSignature = numberFrom (u, beatsPerBar, r.beatsPerBar) && numberFrom (u, beatUnit, r.beatUnit);

            double rate = 0.0;
            r.hasPlaying = numberFrom (u, speed, rate);
            r.playing = rate != 0.0;

            state.tap.pending = r;
        }
    }

    const LV2_URID_Map* findMap (const LV2_Feature* const* features) noexcept
    {
        for (auto* f = features; f != nullptr && *f != nullptr; ++f)
            if (std::strcmp ((*f)->URI, LV2_URID__map) == 0)
                return static_cast<const LV2_URID_Map*> ((*f)->data);

        return nullptr;
    }

    LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    {
        const auto* map = findMap (features);

        if (map == nullptr)
            return juceDescriptor().instantiate (&juceDescriptor(), sampleRate, bundlePath, features);

        auto state = std::make_unique<InstanceState> (*map);
        kalmiron::tapForNextProcessor = &state->tap;
        auto* handle = juceDescriptor().instantiate (&juceDescriptor(), sampleRate, bundlePath, features);
        kalmiron::tapForNextProcessor = nullptr;

        if (handle == nullptr || enrol (handle, state.get()))
        {
            if (handle != nullptr)
                state.release();

            return handle;
        }

        // No room to find the state again: the processor must not keep a tap nobody fills, so
        // it is made again without one.
        juceDescriptor().cleanup (handle);
        return juceDescriptor().instantiate (&juceDescriptor(), sampleRate, bundlePath, features);
    }

    void connectPort (LV2_Handle handle, uint32_t port, void* data)
    {
        if (port == controlPortIndex)
            if (auto* state = stateOf (handle))
                state->control = static_cast<const LV2_Atom_Sequence*> (data);

        juceDescriptor().connect_port (handle, port, data);
    }

    void run (LV2_Handle handle, uint32_t numSamples)
    {
        if (auto* state = stateOf (handle))
            readPositions (*state);

        juceDescriptor().run (handle, numSamples);
    }

    void cleanup (LV2_Handle handle)
    {
        auto* state = withdraw (handle);
        juceDescriptor().cleanup (handle);
        delete state;
    }
}

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;

    static const LV2_Descriptor descriptor = []
    {
        auto d = juceDescriptor();
        d.instantiate = instantiate;
        d.connect_port = connectPort;
        d.run = run;
        d.cleanup = cleanup;
        return d;
    }();

    return &descriptor;
}
