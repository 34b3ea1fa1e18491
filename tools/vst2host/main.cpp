// kalmiron-vst2-host: plays a generated session through a VST 2 plug-in as a DAW would and
// checks what comes back.
//
//   kalmiron-vst2-host PLUGIN.so [--bpm 120] [--seconds 8] [--rate 48000] [--block 512]
//                      [--state FILE] [--restore FILE] [--set-int OFFSET=VALUE]...
//                      [--measure SECONDS] [--warmup 1] [--transport playing|stopped]
//                      [--editor open|closed] [--idle-ms 20] [--screenshot FILE.ppm]
//                      [--freeze-after SECONDS]
//                      [--link-track 1..4 --link-layer 0..3 [--link-latency SAMPLES]]
//                      [--publish-track 1..4] [--remote-link-track 1..4 --link-layer 0..3]
//                      [--pace realtime] [--measure-layers 0..3] [--measuring on|off]
//
// Prints the plug-in's identity, plays the session with eight input and two output channels
// and a running transport, checks the outputs equal the main input sample for sample, saves
// the state chunk (to FILE with --state), restores it and checks the next save is the same.
// With --restore, the chunk in FILE is handed to the plug-in before playing; --set-int first
// writes a little-endian int32 at a byte offset of that chunk (or of the plug-in's own chunk
// when there is no FILE), say the editor's size or the display mode.
//
// With --measure, the session then goes on in real time on an audio thread of its own, the
// transport playing or stopped (stopped: the time info says not playing, the position stays and
// the inputs are silent, as in a DAW between takes), with the editor open in an X11 window that
// the main thread idles every --idle-ms (20, as JUCE's own host does), or closed. After --warmup
// seconds, the process's CPU time (user + system, every thread) over the next SECONDS is
// printed as a line
//   measure: editor=open transport=stopped cpu_s=... wall_s=... cpu_percent=... late_blocks=...
// where cpu_percent is of one core and late_blocks counts blocks the audio thread was late for.
//
// With --link-track, a second instance of the plug-in runs in the same process, fed that track
// of the session alone on its main input and named "track N" through its state; layer
// --link-layer of the first instance is linked to it (with --link-latency samples), through the
// first instance's state as a project would restore it. The second instance plays each block
// just before the first.
//
// Links between host processes: with --publish-track N the instance plays track N alone on its
// main input and publishes it as "track N"; with --remote-link-track N its layer --link-layer is
// linked to "track N", which another host process publishes. The processes find each other
// through the links segment KALMIRON_LINKS_SEGMENT names; without it, a host gives its plug-in
// a segment of its own, removed when it ends. After the session, each prints where clicks start
// in its pictures (the plug-in's vendor-specific picture call), lines
//   onsets: own input I at A B ...
//   onsets: linked input I at A B ...
// for its own picture of the published track (input 1), or of track N (input N) and of the
// linked layer (input --link-layer + 1); the receiver checks that the linked layer shows every
// click where its own picture of the same track does. --pace realtime plays the session one
// block per block period, as an audio interface would, so that two processes run side by side.
//
// With --screenshot, the editor then opens in an X11 window (a display is needed: xvfb-run
// gives one) while the session plays on, and its picture is saved. With --freeze-after, the
// picture is frozen that many seconds after the editor opened (the plug-in's vendor-specific
// freeze call, as its status-bar control does it); the session plays on for another second,
// over which the window must not change, and the saved picture is the held one. Exit 0 when
// every check passed.
//
// With --measure-layers R, the host asks the plug-in at the end of the run (its vendor-specific
// measuring call) for every input measured against input R over the captured cycle and prints
// a line each:
//   measurement: input N: +1.25 ms (+60.0 smp) in phase, alike 0.93 (0.41 at 0); peak ...
// With --measuring on, the editor's measuring is switched on before it opens (the labels show
// in layers mode, as the status bar's "measure" control shows them).
#include "EditorWindow.h"
#include "Session.h"
#include "Vst2Host.h"
#include "../../source/processor/VendorCalls.h"
#include "links/LinkRecord.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using kalmiron::host::EditorWindow;
using kalmiron::host::Session;
using kalmiron::host::Vst2Host;

namespace
{
struct Options
{
    std::string plugin, stateFile, restoreFile, screenshotFile;
    double bpm = 120.0, seconds = 8.0, sampleRate = 48000.0;
    int blockSize = 512;
    std::vector<std::pair<int, int32_t>> chunkInts; // byte offset, value
    double measureSeconds = 0.0, warmupSeconds = 1.0;
    double freezeAfterSeconds = -1.0; // never
    bool playingWhileMeasured = true, editorWhileMeasured = false;
    int idleMs = EditorWindow::idleIntervalMs;
    int linkTrack = 0, linkLayer = 0, linkLatency = 0; // track 0: no second instance
    int publishTrack = 0, remoteLinkTrack = 0; // track 0: none
    bool paced = false;
    int measureReference = -1; // none
    bool measuringOn = false;
};

bool parseChunkInt (const std::string& text, std::pair<int, int32_t>& result)
{
    const auto equals = text.find ('=');

    if (equals == std::string::npos)
        return false;

    char* end = nullptr;
    const auto offset = std::strtol (text.c_str(), &end, 0);
    if (end != text.c_str() + equals || offset < 0)
        return false;

    const auto value = std::strtoll (text.c_str() + equals + 1, &end, 0);
    if (*end != 0 || end == text.c_str() + equals + 1)
        return false;

    result = { (int) offset, (int32_t) value };
    return true;
}

bool parse (int argc, char** argv, Options& o)
{
    if (argc < 2)
        return false;

    o.plugin = argv[1];

    if (argc % 2 != 0)
        return false; // an option without its value

    for (int i = 2; i + 1 < argc; i += 2)
    {
        const std::string key = argv[i], value = argv[i + 1];

        if (key == "--bpm")
            o.bpm = std::atof (value.c_str());
        else if (key == "--seconds")
            o.seconds = std::atof (value.c_str());
        else if (key == "--rate")
            o.sampleRate = std::atof (value.c_str());
        else if (key == "--block")
            o.blockSize = std::atoi (value.c_str());
        else if (key == "--state")
            o.stateFile = value;
        else if (key == "--restore")
            o.restoreFile = value;
        else if (key == "--screenshot")
            o.screenshotFile = value;
        else if (key == "--measure")
            o.measureSeconds = std::atof (value.c_str());
        else if (key == "--freeze-after")
            o.freezeAfterSeconds = std::atof (value.c_str());
        else if (key == "--warmup")
            o.warmupSeconds = std::atof (value.c_str());
        else if (key == "--idle-ms")
            o.idleMs = std::atoi (value.c_str());
        else if (key == "--transport" && (value == "playing" || value == "stopped"))
            o.playingWhileMeasured = value == "playing";
        else if (key == "--editor" && (value == "open" || value == "closed"))
            o.editorWhileMeasured = value == "open";
        else if (key == "--link-track")
            o.linkTrack = std::atoi (value.c_str());
        else if (key == "--link-layer")
            o.linkLayer = std::atoi (value.c_str());
        else if (key == "--link-latency")
            o.linkLatency = std::atoi (value.c_str());
        else if (key == "--publish-track")
            o.publishTrack = std::atoi (value.c_str());
        else if (key == "--remote-link-track")
            o.remoteLinkTrack = std::atoi (value.c_str());
        else if (key == "--pace" && value == "realtime")
            o.paced = true;
        else if (key == "--measure-layers" && value.size() == 1 && value[0] >= '0' && value[0] <= '3')
            o.measureReference = value[0] - '0';
        else if (key == "--measuring" && (value == "on" || value == "off"))
            o.measuringOn = value == "on";
        else if (key == "--set-int")
        {
            o.chunkInts.emplace_back();
            if (! parseChunkInt (value, o.chunkInts.back()))
                return false;
        }
        else
            return false;

        if (key == "--freeze-after" && ! (o.freezeAfterSeconds >= 0.0 && o.freezeAfterSeconds <= 3600.0))
            return false;
    }

    const auto track = [] (int t) { return t >= 0 && t <= Session::numChannels / 2; };

    // A layer linked to another process's track is checked against the own picture of that
    // track, on another layer.
    return o.bpm > 0.0 && o.seconds > 0.0 && o.sampleRate > 0.0 && o.blockSize > 0 && o.measureSeconds >= 0.0 && o.warmupSeconds >= 0.0 && o.idleMs > 0 && track (o.linkTrack) && track (o.publishTrack) && track (o.remoteLinkTrack) && o.linkLayer >= 0 && o.linkLayer < 4 && (o.linkTrack == 0 || o.remoteLinkTrack == 0) && o.linkLayer != o.remoteLinkTrack - 1;
}

int failures = 0;

// The default skin's scope background. Its waveform outlines, of the sum and of every input,
// are saturated colours, as nothing else of any size in the editor is (greys and a grey blue).
constexpr uint32_t scopeBackground = 0xFF262929;
constexpr int outlineSaturation = 96; // the largest channel less the smallest, at least

void check (bool condition, const std::string& what)
{
    std::printf ("%s %s\n", condition ? "ok  " : "FAIL", what.c_str());
    if (! condition)
        ++failures;
}

std::vector<uint8_t> readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

/** Where clicks start in the picture of one capture buffer (0 the sum, 1..4 the inputs), as the
    plug-in's vendor-specific call hands it over: every sample above a threshold after a quiet
    spell, reading the cycle round (its end runs on into its start). */
std::vector<int> pictureOnsets (Vst2Host& host, int buffer)
{
    constexpr float threshold = 0.01f;
    std::vector<float> picture (441000);
    const auto length = (int) host.dispatch (effVendorSpecific, kalmiron::vendorCalls::readPicture, buffer, picture.data(), (float) picture.size());
    const int quietSamples = std::min (4800, length / 4);
    std::vector<int> onsets;
    int sinceLoud = 0;

    for (int lap = 0; lap < 2; ++lap)
    {
        for (int i = 0; i < length; ++i, ++sinceLoud)
        {
            if (std::abs (picture[(size_t) i]) <= threshold)
                continue;

            if (lap == 1 && sinceLoud > quietSamples)
                onsets.push_back (i);

            sinceLoud = 0;
        }
    }

    return onsets;
}

std::string listed (const std::vector<int>& values)
{
    std::string text;
    for (auto v : values)
        text += " " + std::to_string (v);
    return text;
}

/** The links segment the plug-in uses: the one the environment names, shared with other
    processes, or else one of this process's own, removed when the host ends. */
struct LinksSegment
{
    static constexpr const char* variable = "KALMIRON_LINKS_SEGMENT";
    std::string ownName;

    LinksSegment()
    {
        if (std::getenv (variable) != nullptr)
            return;

        ownName = "/kalmiron-host-" + std::to_string ((long) getpid());
        setenv (variable, ownName.c_str(), 1);
    }

    ~LinksSegment()
    {
        if (! ownName.empty())
            shm_unlink (ownName.c_str());
    }

    LinksSegment (const LinksSegment&) = delete;
    LinksSegment& operator= (const LinksSegment&) = delete;
};

/** User + system CPU time of the whole process, every thread, in seconds. */
double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec + 1.0e-6 * (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}
}

int main (int argc, char** argv)
{
    Options options;

    if (! parse (argc, argv, options))
    {
        std::fprintf (stderr, "usage: %s PLUGIN.so [--bpm 120] [--seconds 8] [--rate 48000] [--block 512] "
                              "[--state FILE] [--restore FILE] [--set-int OFFSET=VALUE]... "
                              "[--measure SECONDS] [--warmup 1] [--transport playing|stopped] [--editor open|closed] "
                              "[--idle-ms 20] [--screenshot FILE.ppm] [--freeze-after SECONDS]\n"
                              "    [--link-track 1..4 --link-layer 0..3 [--link-latency SAMPLES]]\n"
                              "    [--publish-track 1..4] [--remote-link-track 1..4 --link-layer 0..3] [--pace realtime]\n"
                              "    [--measure-layers 0..3] [--measuring on|off]\n",
                      argv[0]);
        return 2;
    }

    const LinksSegment linksSegment;
    Vst2Host host (options.plugin);

    if (! host.ok())
    {
        std::fprintf (stderr, "%s: %s\n", options.plugin.c_str(), host.error().c_str());
        return 1;
    }

    auto& fx = host.plugin();
    std::printf ("%s by %s, version %d, id 0x%08X, %d in / %d out, %d program(s), %d parameter(s), flags 0x%X\n",
                 host.effectName().c_str(), host.vendor().c_str(), host.vendorVersion(), (unsigned) fx.uniqueID,
                 fx.numInputs, fx.numOutputs, fx.numPrograms, fx.numParams, (unsigned) fx.flags);
    check (fx.numInputs == Session::numChannels && fx.numOutputs == 2, "8 inputs and 2 outputs");

    host.start (options.sampleRate, options.blockSize);

    if (! options.restoreFile.empty() || ! options.chunkInts.empty())
    {
        auto restored = options.restoreFile.empty() ? host.getChunk() : readFile (options.restoreFile);

        if (! options.restoreFile.empty())
            check (! restored.empty(), "state read from " + options.restoreFile);

        for (const auto& [offset, value] : options.chunkInts)
        {
            const bool fits = (size_t) offset + 4 <= restored.size();
            check (fits, "int32 " + std::to_string (value) + " set at byte " + std::to_string (offset) + " of the state");

            for (int i = 0; fits && i < 4; ++i)
                restored[(size_t) offset + (size_t) i] = (uint8_t) ((uint32_t) value >> (8 * i));
        }

        host.setChunk (restored);
    }

    // The linked session: a second instance named after the track it plays, and a layer of the
    // first linked to it by that name, both through their saved state.
    std::unique_ptr<Vst2Host> linkedSource;
    std::vector<std::vector<float>> linkedOutputs (2, std::vector<float> ((size_t) options.blockSize));
    const std::vector<float> silence ((size_t) options.blockSize, 0.0f);

    if (options.linkTrack > 0)
    {
        using kalmiron::LinkRecord;
        const auto name = "track " + std::to_string (options.linkTrack);
        linkedSource = std::make_unique<Vst2Host> (options.plugin);
        check (linkedSource->ok(), "second instance for the link created");
        if (! linkedSource->ok())
            return 1;

        linkedSource->start (options.sampleRate, options.blockSize);
        auto sourceState = linkedSource->getChunk();
        auto receiverState = host.getChunk();
        check (sourceState.size() == 632 && receiverState.size() == 632, "both instances' states are 632 bytes");
        if (sourceState.size() != 632 || receiverState.size() != 632)
            return 1;

        LinkRecord source;
        source.sourceName = name;
        source.sourceNameFromUser = true;
        source.writeTo (sourceState.data() + LinkRecord::offset);
        linkedSource->setChunk (sourceState);

        LinkRecord receiver;
        receiver.readFrom (receiverState.data() + LinkRecord::offset);
        receiver.links[options.linkLayer] = name;
        receiver.latency[options.linkLayer] = options.linkLatency;
        receiver.writeTo (receiverState.data() + LinkRecord::offset);
        host.setChunk (receiverState);

        LinkRecord saved;
        check (saved.readFrom (host.getChunk().data() + LinkRecord::offset) && saved.links[options.linkLayer] == name,
               "layer " + std::to_string (options.linkLayer) + " linked to \"" + name + "\"");
    }

    // Links between processes: this instance's source named after the track it plays, or a
    // layer linked to the track another process publishes, through the state.
    if (options.publishTrack > 0 || options.remoteLinkTrack > 0)
    {
        using kalmiron::LinkRecord;
        auto state = host.getChunk();
        check (state.size() == 632, "the state is 632 bytes");
        if (state.size() != 632)
            return 1;

        LinkRecord links;
        links.readFrom (state.data() + LinkRecord::offset);

        if (options.publishTrack > 0)
        {
            links.sourceName = "track " + std::to_string (options.publishTrack);
            links.sourceNameFromUser = true;
        }

        if (options.remoteLinkTrack > 0)
            links.links[options.linkLayer] = "track " + std::to_string (options.remoteLinkTrack);

        links.writeTo (state.data() + LinkRecord::offset);
        host.setChunk (state);

        LinkRecord saved;
        const bool read = saved.readFrom (host.getChunk().data() + LinkRecord::offset);
        check (read && (options.publishTrack == 0 || saved.sourceName == links.sourceName) && saved.links[options.linkLayer] == links.links[options.linkLayer],
               "source \"" + saved.sourceName + "\", layer " + std::to_string (options.linkLayer) + " linked to \"" + saved.links[options.linkLayer] + "\"");
    }

    const Session session (options.sampleRate, options.bpm);
    std::vector<std::vector<float>> inputs (Session::numChannels, std::vector<float> ((size_t) options.blockSize));
    std::vector<std::vector<float>> outputs (2, std::vector<float> ((size_t) options.blockSize));
    float* inputPointers[Session::numChannels];
    float* outputPointers[2] = { outputs[0].data(), outputs[1].data() };
    for (int c = 0; c < Session::numChannels; ++c)
        inputPointers[c] = inputs[(size_t) c].data();

    const auto totalSamples = (int64_t) std::llround (options.seconds * options.sampleRate);
    const double samplesPerBeat = options.sampleRate * 60.0 / options.bpm;
    int64_t mismatches = 0, blocks = 0, position = 0;

    // With the transport stopped, blocks keep coming with silent inputs and the position stays.
    const auto playBlock = [&] (bool playing) {
        if (playing)
            session.render (inputPointers, options.blockSize, position);
        else
            for (auto& input : inputs)
                std::fill (input.begin(), input.end(), 0.0f);

        if (options.publishTrack > 0)
        {
            // The published track alone on the main input, silence on the rest.
            for (int c = 0; c < 2; ++c)
                inputs[(size_t) c] = inputs[(size_t) (2 * (options.publishTrack - 1) + c)];

            for (int c = 2; c < Session::numChannels; ++c)
                std::fill (inputs[(size_t) c].begin(), inputs[(size_t) c].end(), 0.0f);
        }

        // Hosts hand the plug-in separate output buffers: fill them with garbage it must overwrite.
        for (auto& output : outputs)
            std::fill (output.begin(), output.end(), 12345.0f);

        host.setTransport (options.bpm, (double) position / samplesPerBeat, (double) position, playing);

        if (linkedSource != nullptr)
        {
            // The linked track alone on the second instance's main input, silence on the rest.
            float* sourceInputs[Session::numChannels];
            float* sourceOutputs[2] = { linkedOutputs[0].data(), linkedOutputs[1].data() };

            for (int c = 0; c < Session::numChannels; ++c)
                sourceInputs[c] = c < 2 ? inputPointers[2 * (options.linkTrack - 1) + c] : const_cast<float*> (silence.data());

            linkedSource->setTransport (options.bpm, (double) position / samplesPerBeat, (double) position, playing);
            linkedSource->processReplacing (sourceInputs, sourceOutputs, options.blockSize);
        }

        host.processReplacing (inputPointers, outputPointers, options.blockSize);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < options.blockSize; ++i)
                if (std::memcmp (&outputs[(size_t) c][(size_t) i], &inputs[(size_t) c][(size_t) i], sizeof (float)) != 0)
                    ++mismatches;

        if (playing)
            position += options.blockSize;

        ++blocks;
    };

    {
        // Paced: one block per block period on a fixed schedule.
        using Clock = std::chrono::steady_clock;
        const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> ((double) options.blockSize / options.sampleRate));
        auto due = Clock::now();

        while (position < totalSamples)
        {
            playBlock (true);

            if (options.paced)
                std::this_thread::sleep_until (due += period);
        }
    }

    if (options.measuringOn)
        check (host.dispatch (effVendorSpecific, kalmiron::vendorCalls::measuring, 1) == 1, "measuring switched on");

    if (options.measureSeconds > 0.0)
    {
        using Clock = std::chrono::steady_clock;
        std::unique_ptr<EditorWindow> editor;

        if (options.editorWhileMeasured)
        {
            editor = std::make_unique<EditorWindow> (host);
            const bool opened = editor->open();
            check (opened, "editor opened for the measurement" + (opened ? " at " + std::to_string (editor->width()) + " x " + std::to_string (editor->height()) : ": " + editor->error()));
            if (! opened)
                return 1;
        }

        // The host's audio thread: one block per block period, on a fixed schedule. A block it
        // is more than a period late for restarts the schedule, as after an xrun.
        std::atomic<bool> audioRunning { true };
        int64_t lateBlocks = 0;
        std::thread audio ([&] {
            const auto period = std::chrono::duration_cast<Clock::duration> (
                std::chrono::duration<double> ((double) options.blockSize / options.sampleRate));
            auto due = Clock::now();

            while (audioRunning.load (std::memory_order_relaxed))
            {
                playBlock (options.playingWhileMeasured);
                due += period;
                const auto now = Clock::now();

                if (now > due + period)
                {
                    ++lateBlocks;
                    due = now;
                }

                std::this_thread::sleep_until (due);
            }
        });

        // The host's GUI thread: idles the editor every --idle-ms while it is open.
        const auto guiUntil = [&editor, &options] (Clock::time_point end) {
            for (auto next = Clock::now(); next < end;)
            {
                if (editor != nullptr)
                    editor->idle();

                next = editor != nullptr ? std::min (end, next + std::chrono::milliseconds (options.idleMs)) : end;
                std::this_thread::sleep_until (next);
            }
        };

        const auto toClock = [] (double seconds) {
            return std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds));
        };

        guiUntil (Clock::now() + toClock (options.warmupSeconds));
        const auto wallStart = Clock::now();
        const auto cpuStart = processCpuSeconds();
        guiUntil (wallStart + toClock (options.measureSeconds));
        const auto cpuSeconds = processCpuSeconds() - cpuStart;
        const auto wallSeconds = std::chrono::duration<double> (Clock::now() - wallStart).count();

        audioRunning.store (false, std::memory_order_relaxed);
        audio.join();
        editor.reset();

        std::printf ("measure: editor=%s transport=%s cpu_s=%.3f wall_s=%.3f cpu_percent=%.2f late_blocks=%lld\n",
                     options.editorWhileMeasured ? "open" : "closed", options.playingWhileMeasured ? "playing" : "stopped",
                     cpuSeconds, wallSeconds, 100.0 * cpuSeconds / wallSeconds, (long long) lateBlocks);
    }

    std::printf ("played %lld blocks of %d samples at %.2f BPM, %.0f Hz\n", (long long) blocks, options.blockSize,
                 options.bpm, options.sampleRate);
    check (mismatches == 0, "outputs equal the main input (" + std::to_string (mismatches) + " samples differ)");

    if (! options.screenshotFile.empty())
    {
        EditorWindow editor (host);
        const bool opened = editor.open();
        check (opened, "editor opened" + (opened ? " at " + std::to_string (editor.width()) + " x " + std::to_string (editor.height()) : ": " + editor.error()));

        if (opened)
        {
            // The session plays on in real time while the editor sweeps over the picture.
            const int blockMs = std::max (1, (int) (1000.0 * options.blockSize / options.sampleRate));
            int sinceBlock = 0;
            const auto playOn = [&] { for (sinceBlock += 20; sinceBlock >= blockMs; sinceBlock -= blockMs) playBlock (true); };

            if (options.freezeAfterSeconds >= 0.0)
            {
                editor.run ((int) std::lround (1000.0 * options.freezeAfterSeconds), playOn);
                check (host.dispatch (effVendorSpecific, kalmiron::vendorCalls::freeze, 1) == 1, "picture frozen");

                // A tick of the editor's timer shows what the last blocks before the freeze wrote.
                editor.run (300, playOn);
                const auto held = editor.grab();
                editor.run (700, playOn);
                check (editor.grab() == held, "the frozen picture held while the session played on");
            }
            else
            {
                editor.run (2000, playOn);
            }

            // Not an empty window: the scope's background fills much of it, and the session is
            // drawn across it in waveform outlines (the sum's, or the inputs' in layers).
            const auto pixels = editor.grab();
            const auto near = [] (uint32_t a, uint32_t b, int tolerance) {
                for (int shift = 0; shift < 24; shift += 8)
                    if (std::abs ((int) ((a >> shift) & 0xFF) - (int) ((b >> shift) & 0xFF)) > tolerance)
                        return false;
                return true;
            };

            const auto saturation = [] (uint32_t p) {
                const int r = (int) ((p >> 16) & 0xFF), g = (int) ((p >> 8) & 0xFF), b = (int) (p & 0xFF);
                return std::max ({ r, g, b }) - std::min ({ r, g, b });
            };

            int64_t background = 0, outline = 0;
            for (auto p : pixels)
            {
                background += near (p, scopeBackground, 0);
                outline += saturation (p) >= outlineSaturation;
            }

            check (background > (int64_t) pixels.size() / 4,
                   "the scope's background fills " + std::to_string (100 * background / (int64_t) std::max<size_t> (1, pixels.size())) + " % of the editor");
            check (outline > 500, std::to_string (outline) + " pixels in waveform outline colours");
            check (EditorWindow::writePpm (options.screenshotFile, pixels, editor.width(), editor.height()),
                   "screenshot written to " + options.screenshotFile);
        }
    }

    if (options.publishTrack > 0)
        std::printf ("onsets: own input 1 at%s\n", listed (pictureOnsets (host, 1)).c_str());

    if (options.remoteLinkTrack > 0)
    {
        // The linked layer against this instance's own picture of the same track: the clicks
        // at the same places, within a sample of rounding.
        const auto own = pictureOnsets (host, options.remoteLinkTrack);
        const auto linked = pictureOnsets (host, options.linkLayer + 1);
        std::printf ("onsets: own input %d at%s\n", options.remoteLinkTrack, listed (own).c_str());
        std::printf ("onsets: linked input %d at%s\n", options.linkLayer + 1, listed (linked).c_str());
        bool same = ! own.empty() && own.size() == linked.size();

        for (size_t i = 0; same && i < own.size(); ++i)
            same = std::abs (own[i] - linked[i]) <= 1;

        check (same, "the linked layer shows the clicks of track " + std::to_string (options.remoteLinkTrack) + " where the own picture of that track does");
    }

    if (options.measureReference >= 0)
    {
        std::vector<char> text (8192, 0);
        const auto length = host.dispatch (effVendorSpecific, kalmiron::vendorCalls::measureLayers, options.measureReference,
                                           text.data(), (float) text.size());
        check (length > 0, "the plug-in measured its layers against input " + std::to_string (options.measureReference));
        std::istringstream lines (std::string (text.data(), (size_t) std::max<VstIntPtr> (0, length)));

        for (std::string line; std::getline (lines, line);)
            std::printf ("measurement: %s\n", line.c_str());
    }

    const auto chunk = host.getChunk();
    check (chunk.size() == 632, "state chunk of " + std::to_string (chunk.size()) + " bytes");

    host.setChunk (chunk);
    check (host.getChunk() == chunk, "restored chunk saves back identically");

    if (! options.stateFile.empty())
    {
        std::ofstream out (options.stateFile, std::ios::binary);
        out.write (reinterpret_cast<const char*> (chunk.data()), (std::streamsize) chunk.size());
        check ((bool) out, "state written to " + options.stateFile);
    }

    if (linkedSource != nullptr)
        linkedSource->stop();

    host.stop();
    std::printf ("%s\n", failures == 0 ? "all checks passed" : "some checks FAILED");
    return failures == 0 ? 0 : 1;
}
