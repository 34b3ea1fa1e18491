// The LV2 library's entry point. It hands the host JUCE's descriptor with four functions
// wrapped so that the host's time:Position reports reach the processor whole: JUCE reads only
// part of them (no bar and beat within the bar), and a plug-in that draws one musical cycle
// needs the bar to know where it is when the host sends no quarter-note position.
//
// The host keeps JUCE's own instance handle, so every other entry (state, the editor's
// instance access) works as JUCE made it. Our per-instance state is found from that handle
// through a small lock-free table.
//
// The control input is read only when it is a whole atom:Sequence: its type checked, every
// event, object and property inside its size, every time:Position number finite and within
// the type JUCE converts it to. A sequence that is not whole is dropped for the block, and
// JUCE is handed an empty one in its place, so neither reads past the host's buffer. Event
// times are clamped into the block.

// JUCE's descriptor function is compiled under another name in this target.
#undef lv2_descriptor

#include "CaptureState.h"
#include "HostTransportTap.h"

#include "lv2/atom/atom.h"
#include "lv2/atom/util.h"
#include "lv2/buf-size/buf-size.h"
#include "lv2/core/lv2.h"
#include "lv2/options/options.h"
#include "lv2/time/time.h"
#include "lv2/urid/urid.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>

extern "C" const LV2_Descriptor* kalmiron_juce_lv2_descriptor (uint32_t index);

namespace
{
struct Urids
{
    explicit Urids (const LV2_URID_Map& map)
    {
        const auto get = [&] (const char* uri) { return map.map (map.handle, uri); };
        sequence = get (LV2_ATOM__Sequence);
        object = get (LV2_ATOM__Object);
        blank = get (LV2_ATOM__Blank);
        atomBool = get (LV2_ATOM__Bool);
        atomUrid = get (LV2_ATOM__URID);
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

    LV2_URID sequence, object, blank, atomBool, atomUrid, atomInt, atomLong, atomFloat, atomDouble;
    LV2_URID position, frame, speed, bar, barBeat, beat, beatUnit, beatsPerBar, beatsPerMinute;
};

/** The ports of the list the bundle publishes (JUCE's manifest helper writes it from the
        processor's buses) that the entry point needs to know. */
struct BundlePorts
{
    static constexpr int maxAudio = 16;

    int64_t control = -1; // the atom input, or -1 when it cannot be told
    uint32_t audio[maxAudio] {};
    int numAudio = 0;
};

struct InstanceState
{
    InstanceState (const LV2_URID_Map& map, uint32_t controlPortIn, const BundlePorts& bundlePorts, uint32_t largestBlock)
        : urids (map),
          controlPort (controlPortIn),
          ports (bundlePorts),
          maxBlock (largestBlock)
    {
        nothing.atom = { (uint32_t) sizeof (LV2_Atom_Sequence_Body), urids.sequence };
        nothing.body = { 0, 0 };
    }

    const Urids urids;
    const uint32_t controlPort; // the atom input's index in our port list
    kalmiron::HostTransportTap tap;
    const LV2_Atom_Sequence* control = nullptr; // audio thread only, like connect_port's data
    LV2_Atom_Sequence nothing; // what JUCE reads when the host's is not whole

    // A block longer than the host announced is run in pieces of the announced length, for
    // which JUCE's wrapper prepared its buffers: the audio ports are connected to each piece.
    const BundlePorts ports;
    const uint32_t maxBlock; // 0: not known
    float* audioData[BundlePorts::maxAudio] {}; // as the host connected them; audio thread only

    /** The slot of an audio port's data, or null for another port. */
    float** audioDataOf (uint32_t port) noexcept
    {
        for (int i = 0; i < ports.numAudio; ++i)
            if (ports.audio[i] == port)
                return &audioData[i];

        return nullptr;
    }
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

/** The ports of the bundle's dsp.ttl. Port descriptions are the innermost [ ... ] blocks;
        quoted text is skipped. */
BundlePorts portsInBundle (const char* bundlePath)
{
    BundlePorts ports;

    if (bundlePath == nullptr || *bundlePath == 0)
        return ports;

    std::string path (bundlePath);

    if (path.back() != '/')
        path += '/';

    std::ifstream file (path + "dsp.ttl", std::ios::binary);

    if (! file)
        return ports;

    const std::string text { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };

    int64_t index = -1;
    int found = 0;
    size_t open = std::string::npos;
    bool quoted = false;

    const auto readPort = [&] (const std::string& port) {
        const auto key = port.find ("lv2:index");

        if (key == std::string::npos)
            return;

        const char* const digits = port.c_str() + key + std::strlen ("lv2:index");
        char* end = nullptr;
        const auto value = std::strtol (digits, &end, 10);

        if (end == digits || value < 0 || value >= 0x10000)
            return;

        if (port.find ("lv2:AudioPort") != std::string::npos && ports.numAudio < BundlePorts::maxAudio)
            ports.audio[ports.numAudio++] = (uint32_t) value;

        if (port.find ("atom:AtomPort") != std::string::npos && port.find ("lv2:InputPort") != std::string::npos)
        {
            index = value;
            ++found;
        }
    };

    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];

        if (quoted && c == '\\')
            ++i;
        else if (c == '"')
            quoted = ! quoted;
        else if (quoted)
            continue;
        else if (c == '[')
            open = i + 1;
        else if (c == ']' && open != std::string::npos)
        {
            readPort (text.substr (open, i - open));
            open = std::string::npos;
        }
    }

    ports.control = found == 1 ? index : -1;
    return ports;
}

bool numberFrom (const Urids& u, const LV2_Atom* atom, double& value) noexcept
{
    if (atom == nullptr)
        return false;

    // A body shorter than its type says would be read past its end: such atoms are refused.
    if (atom->type == u.atomFloat && atom->size >= sizeof (float))
        value = ((const LV2_Atom_Float*) atom)->body;
    else if (atom->type == u.atomDouble && atom->size >= sizeof (double))
        value = ((const LV2_Atom_Double*) atom)->body;
    else if (atom->type == u.atomInt && atom->size >= sizeof (int32_t))
        value = ((const LV2_Atom_Int*) atom)->body;
    else if (atom->type == u.atomLong && atom->size >= sizeof (int64_t))
        value = (double) ((const LV2_Atom_Long*) atom)->body;
    else
        return false;

    return true;
}

constexpr uint64_t padded (uint64_t size) noexcept { return (size + 7) & ~(uint64_t) 7; }

/** Atoms of a fixed-size type carry their whole body. */
bool carriesBody (const Urids& u, const LV2_Atom& atom) noexcept
{
    if (atom.type == u.atomInt || atom.type == u.atomFloat || atom.type == u.atomBool || atom.type == u.atomUrid)
        return atom.size >= sizeof (int32_t);

    if (atom.type == u.atomLong || atom.type == u.atomDouble)
        return atom.size >= sizeof (int64_t);

    return true;
}

/** A number of a time:Position is finite and fits the type JUCE's play head converts it
        to (converting one that does not is undefined). */
bool fitsItsField (const Urids& u, LV2_URID key, const LV2_Atom& atom) noexcept
{
    double value = 0.0;

    if (! numberFrom (u, &atom, value))
        return true; // not a number: neither reader takes it

    double limit = std::numeric_limits<double>::max();

    if (key == u.beatsPerBar || key == u.beatUnit)
        limit = 2147483520.0; // int, by way of float
    else if (key == u.bar || key == u.frame)
        limit = 9223372036854775808.0; // int64_t
    else if (key == u.beatsPerMinute || key == u.speed)
        limit = std::numeric_limits<float>::max();

    return std::isfinite (value) && std::abs (value) < limit;
}

/** Every property of the object lies inside it, with its value's body, and the numbers of
        a time:Position fit their fields. The object itself is known to lie inside its sequence. */
bool isWhole (const Urids& u, const LV2_Atom_Object& object) noexcept
{
    if (object.atom.size < sizeof (LV2_Atom_Object_Body))
        return false;

    const auto* body = reinterpret_cast<const uint8_t*> (&object.body);

    for (uint64_t offset = sizeof (LV2_Atom_Object_Body); offset < object.atom.size;)
    {
        const uint64_t room = object.atom.size - offset;

        if (room < sizeof (LV2_Atom_Property_Body))
            return false;

        const auto& property = *reinterpret_cast<const LV2_Atom_Property_Body*> (body + offset);
        const uint64_t length = sizeof (LV2_Atom_Property_Body) + (uint64_t) property.value.size;

        if (length > room || ! carriesBody (u, property.value))
            return false;

        if (object.body.otype == u.position && ! fitsItsField (u, property.key, property.value))
            return false;

        offset += padded (length);
    }

    return true;
}

/** An atom:Sequence whose every event, and every property of every object event, lies
        inside its size: only such a sequence is walked (the LV2 walks trust every size). */
bool isWholeSequence (const Urids& u, const LV2_Atom_Sequence* sequence) noexcept
{
    if (sequence == nullptr || sequence->atom.type != u.sequence || sequence->atom.size < sizeof (LV2_Atom_Sequence_Body))
        return false;

    const auto* body = reinterpret_cast<const uint8_t*> (&sequence->body);

    for (uint64_t offset = sizeof (LV2_Atom_Sequence_Body); offset < sequence->atom.size;)
    {
        const uint64_t room = sequence->atom.size - offset;

        if (room < sizeof (LV2_Atom_Event))
            return false;

        const auto& event = *reinterpret_cast<const LV2_Atom_Event*> (body + offset);
        const uint64_t length = sizeof (LV2_Atom_Event) + (uint64_t) event.body.size;

        if (length > room || ! carriesBody (u, event.body))
            return false;

        if ((event.body.type == u.object || event.body.type == u.blank) && ! isWhole (u, *reinterpret_cast<const LV2_Atom_Object*> (&event.body)))
            return false;

        offset += padded (length);
    }

    return true;
}

/** Where in a block of numSamples an event's time falls. */
int offsetInBlock (int64_t frames, uint32_t numSamples) noexcept
{
    const auto last = numSamples > 0 ? (int64_t) numSamples - 1 : 0;
    return (int) std::clamp<int64_t> (frames, 0, std::min<int64_t> (last, 0x7fffffff));
}

/** The last time:Position object of the block, if any, as a transport report. The
        sequence is whole. */
void readPositions (InstanceState& state, const LV2_Atom_Sequence* sequence, uint32_t numSamples) noexcept
{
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
        r.offsetSamples = offsetInBlock (event->time.frames, numSamples);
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

/** The host's largest block (bufsz:maxBlockLength) as JUCE's wrapper reads it: the first
        option with that key, a number of exactly its type's size; nothing when there is none. */
std::optional<double> maxBlockLengthOption (const LV2_Feature* const* features, const LV2_URID_Map& map) noexcept
{
    const LV2_Options_Option* options = nullptr;

    for (auto* f = features; f != nullptr && *f != nullptr && options == nullptr; ++f)
        if (std::strcmp ((*f)->URI, LV2_OPTIONS__options) == 0)
            options = static_cast<const LV2_Options_Option*> ((*f)->data);

    const auto urid = [&map] (const char* uri) { return map.map (map.handle, uri); };
    const auto key = urid (LV2_BUF_SIZE__maxBlockLength);

    for (auto* option = options; option != nullptr && option->value != nullptr; ++option)
    {
        if (option->key != key)
            continue;

        if ((option->type == urid (LV2_ATOM__Int) || option->type == urid (LV2_ATOM__Bool)) && option->size == sizeof (int32_t))
            return *static_cast<const int32_t*> (option->value);
        if (option->type == urid (LV2_ATOM__Long) && option->size == sizeof (int64_t))
            return (double) *static_cast<const int64_t*> (option->value);
        if (option->type == urid (LV2_ATOM__Float) && option->size == sizeof (float))
            return *static_cast<const float*> (option->value);
        if (option->type == urid (LV2_ATOM__Double) && option->size == sizeof (double))
            return *static_cast<const double*> (option->value);

        break;
    }

    return {};
}

/** The largest block a host may announce: JUCE's wrapper converts it to an integer and
        allocates a buffer of that many samples for every channel. */
constexpr double largestMaxBlockLength = 1 << 20;

LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
{
    const auto* map = findMap (features);

    // A rate no interface runs at, or a largest block that is no block length at all (JUCE's
    // conversion of a non-finite or huge one is undefined), makes no instance. Without the
    // option JUCE's wrapper refuses on its own.
    if (! (sampleRate >= kalmiron::CaptureState::minSampleRate && sampleRate <= kalmiron::CaptureState::maxSampleRate))
        return nullptr;

    const auto maxBlock = map != nullptr ? maxBlockLengthOption (features, *map) : std::optional<double>();

    if (maxBlock && ! (*maxBlock >= 1.0 && *maxBlock <= largestMaxBlockLength))
        return nullptr;

    const auto ports = map != nullptr ? portsInBundle (bundlePath) : BundlePorts();

    // Without our port list's atom input, JUCE's play head alone follows the host.
    if (ports.control < 0)
        return juceDescriptor().instantiate (&juceDescriptor(), sampleRate, bundlePath, features);

    auto state = std::make_unique<InstanceState> (*map, (uint32_t) ports.control, ports, maxBlock ? (uint32_t) *maxBlock : 0u);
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
    if (auto* state = stateOf (handle); state != nullptr)
    {
        if (port == state->controlPort)
            state->control = static_cast<const LV2_Atom_Sequence*> (data);
        else if (auto** audio = state->audioDataOf (port))
            *audio = static_cast<float*> (data);
    }

    juceDescriptor().connect_port (handle, port, data);
}

/** A block longer than the announced largest one, as pieces of that length: JUCE's wrapper
    would grow its buffers on the audio thread for it. The transport reported with the block
    comes with the first piece, and the processor follows it through the others. */
void runInPieces (LV2_Handle handle, InstanceState& state, uint32_t numSamples, const LV2_Atom_Sequence* firstControl)
{
    for (uint32_t done = 0; done < numSamples;)
    {
        const auto piece = std::min (state.maxBlock, numSamples - done);

        for (int i = 0; i < state.ports.numAudio; ++i)
            if (state.audioData[i] != nullptr)
                juceDescriptor().connect_port (handle, state.ports.audio[i], state.audioData[i] + done);

        juceDescriptor().connect_port (handle, state.controlPort, const_cast<LV2_Atom_Sequence*> (done == 0 ? firstControl : &state.nothing));
        juceDescriptor().run (handle, piece);
        done += piece;
    }

    for (int i = 0; i < state.ports.numAudio; ++i)
        juceDescriptor().connect_port (handle, state.ports.audio[i], state.audioData[i]);
}

void run (LV2_Handle handle, uint32_t numSamples)
{
    if (auto* state = stateOf (handle))
    {
        const bool whole = isWholeSequence (state->urids, state->control);
        const auto* control = whole ? state->control : &state->nothing;

        if (whole)
            readPositions (*state, state->control, std::min (numSamples, state->maxBlock > 0 ? state->maxBlock : numSamples));

        if (state->maxBlock > 0 && numSamples > state->maxBlock)
        {
            runInPieces (handle, *state, numSamples, control);
            return;
        }

        juceDescriptor().connect_port (handle, state->controlPort, const_cast<LV2_Atom_Sequence*> (control));
    }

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

    static const LV2_Descriptor descriptor = [] {
        auto d = juceDescriptor();
        d.instantiate = instantiate;
        d.connect_port = connectPort;
        d.run = run;
        d.cleanup = cleanup;
        return d;
    }();

    return &descriptor;
}
