// What an instance costs a host, through the VST 2 entry point as a host loads it, next to a
// JUCE peer in the same run: Debian's IEM StereoEncoder (iem-plugin-suite-vst, the same JUCE).
//
// - switchOn: created, opened, given a rate and block size, switched on (prepare), switched off
//   and closed, one instance after another while one instance of the same plug-in stays open
//   and keeps JUCE up: what a host does as tracks come and go.
// - sessionLoad: 50 instances created and switched on one after another and all kept, as a
//   project loads; the time is per instance, their closing is not counted.
// - residentMemory: 8 instances switched on and fed four bars at 120 BPM on every input; the
//   process's resident memory grows by `rss_MB_per_instance` for each.
//
// `page_faults` is the process's minor page faults per instance. The plug-ins come from
// KALMIRON_BENCH_PLUGIN (ours, built with this target by default) and KALMIRON_BENCH_PEER
// (Debian's path by default; `sudo apt-get install iem-plugin-suite-vst`); a peer that is not
// there is skipped with a message.
#include "vst2host/Session.h"
#include "vst2host/Vst2Host.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using kalmiron::host::Session;
using kalmiron::host::Vst2Host;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double bpm = 120.0;
constexpr int instancesInASession = 50;
constexpr int instancesFed = 8;
constexpr int beatsFed = 16;
constexpr int switchOnsInARow = 40;
constexpr int repetitions = 5;

std::string pathFrom (const char* variable, const char* fallback)
{
    const char* given = std::getenv (variable);
    return given != nullptr && *given != 0 ? given : fallback;
}

/** One open, switched-on instance per plug-in for the whole run: JUCE stays up between the
    instances a benchmark creates, as in a host with a track left. */
std::map<std::string, std::unique_ptr<Vst2Host>>& keepers()
{
    static std::map<std::string, std::unique_ptr<Vst2Host>> open;
    return open;
}

bool keepOneOpen (const std::string& path)
{
    auto& keeper = keepers()[path];

    if (keeper == nullptr)
    {
        keeper = std::make_unique<Vst2Host> (path);

        if (keeper->ok())
            keeper->start (sampleRate, blockSize);
    }

    return keeper->ok();
}

long minorPageFaults()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double residentBytes()
{
    long size = 0, resident = 0;
    std::ifstream ("/proc/self/statm") >> size >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE);
}

void countFaults (benchmark::State& state, long faults, int instances)
{
    state.counters["page_faults"] = (double) faults / (double) instances;
}

void switchOn (benchmark::State& state, const std::string& path)
{
    if (! keepOneOpen (path))
    {
        state.SkipWithError (("cannot load " + path).c_str());
        return;
    }

    const long faultsBefore = minorPageFaults();

    for (auto _ : state)
    {
        Vst2Host instance (path);
        instance.start (sampleRate, blockSize);
        benchmark::DoNotOptimize (&instance.plugin());
    } // switched off and closed here

    countFaults (state, minorPageFaults() - faultsBefore, (int) state.iterations());
}

void sessionLoad (benchmark::State& state, const std::string& path)
{
    if (! keepOneOpen (path))
    {
        state.SkipWithError (("cannot load " + path).c_str());
        return;
    }

    long faults = 0;

    for (auto _ : state)
    {
        const long faultsBefore = minorPageFaults();
        std::vector<std::unique_ptr<Vst2Host>> tracks;

        for (int track = 0; track < instancesInASession; ++track)
        {
            tracks.push_back (std::make_unique<Vst2Host> (path));
            tracks.back()->start (sampleRate, blockSize);
        }

        faults += minorPageFaults() - faultsBefore;
        state.PauseTiming();
        tracks.clear();
        state.ResumeTiming();
    }

    state.counters["per_instance"] = benchmark::Counter (instancesInASession, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    countFaults (state, faults, (int) state.iterations() * instancesInASession);
}

/** Feeds every input of `instance` the session's tracks (round the eight channels) for
    `beatsFed` beats with the transport playing. */
void feed (Vst2Host& instance, const Session& session)
{
    const auto& fx = instance.plugin();
    std::vector<std::vector<float>> tracks (Session::numChannels, std::vector<float> ((size_t) blockSize));
    std::vector<std::vector<float>> inputs ((size_t) fx.numInputs, std::vector<float> ((size_t) blockSize));
    std::vector<std::vector<float>> outputs ((size_t) fx.numOutputs, std::vector<float> ((size_t) blockSize));
    std::vector<float*> trackPointers, inputPointers, outputPointers;

    for (auto& channel : tracks)
        trackPointers.push_back (channel.data());
    for (auto& channel : inputs)
        inputPointers.push_back (channel.data());
    for (auto& channel : outputs)
        outputPointers.push_back (channel.data());

    const auto samplesFed = (int64_t) (beatsFed * 60.0 / bpm * sampleRate);

    for (int64_t position = 0; position < samplesFed; position += blockSize)
    {
        session.render (trackPointers.data(), blockSize, position);

        for (size_t c = 0; c < inputs.size(); ++c)
            inputs[c] = tracks[c % tracks.size()];

        instance.setTransport (bpm, (double) position / sampleRate * bpm / 60.0, (double) position, true);
        instance.processReplacing (inputPointers.data(), outputPointers.data(), blockSize);
    }
}

void residentMemory (benchmark::State& state, const std::string& path)
{
    if (! keepOneOpen (path))
    {
        state.SkipWithError (("cannot load " + path).c_str());
        return;
    }

    const Session session (sampleRate, bpm);
    double grown = 0.0;

    for (auto _ : state)
    {
        // What earlier instances freed goes back to the system first, so that the new ones
        // cannot grow into it unseen.
        malloc_trim (0);
        const double before = residentBytes();
        std::vector<std::unique_ptr<Vst2Host>> tracks;

        for (int track = 0; track < instancesFed; ++track)
        {
            tracks.push_back (std::make_unique<Vst2Host> (path));
            tracks.back()->start (sampleRate, blockSize);
            feed (*tracks.back(), session);
        }

        grown += residentBytes() - before;
        state.PauseTiming();
        tracks.clear();
        state.ResumeTiming();
    }

    state.counters["rss_MB_per_instance"] = grown / (double) state.iterations() / instancesFed / 1.0e6;
}

using Measure = void (*) (benchmark::State&, const std::string&);
using Plugins = std::vector<std::pair<std::string, std::string>>;

/** Registers `measure` for each plug-in in turn, each run `iterations` times a repetition. */
void registerFor (const char* name, Measure measure, const Plugins& plugins, int iterations, int timesRepeated)
{
    for (const auto& [who, path] : plugins)
    {
        auto* registered = benchmark::RegisterBenchmark ((std::string (name) + "/" + who).c_str(), measure, path)
                               ->Iterations (iterations)
                               ->UseRealTime()
                               ->Unit (benchmark::kMillisecond);

        if (timesRepeated > 1)
            registered->Repetitions (timesRepeated)->ReportAggregatesOnly (true);
    }
}
}

int main (int argc, char** argv)
{
    const auto ours = pathFrom ("KALMIRON_BENCH_PLUGIN", KALMIRON_VST2_PLUGIN);
    const auto peer = pathFrom ("KALMIRON_BENCH_PEER", KALMIRON_BENCH_PEER_DEFAULT);
    Plugins plugins { { "ours", ours } };

    if (access (peer.c_str(), R_OK) == 0)
        plugins.emplace_back ("peer", peer);
    else
        std::fprintf (stderr, "peer skipped: %s is not there (sudo apt-get install iem-plugin-suite-vst, or set KALMIRON_BENCH_PEER)\n", peer.c_str());

    // Ours and the peer take turns, so that both meet the machine in the same state. Resident
    // memory first, before any instance of ours has closed: the pages a closed instance leaves
    // for the next would be resident already and go uncounted.
    registerFor ("residentMemory", residentMemory, plugins, 1, 1);
    registerFor ("switchOn", switchOn, plugins, switchOnsInARow, repetitions);
    registerFor ("sessionLoad", sessionLoad, plugins, 1, repetitions);

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    keepers().clear();
    benchmark::Shutdown();
    return 0;
}
