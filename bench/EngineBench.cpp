// The engine alone, without JUCE: the capture's cost per sample frame of eight channels at
// 512-sample blocks (a beat's cycle at 120 BPM and 48 kHz) next to a plain copy of the same
// eight channels, and the cost of creating and destroying one instance's state, alone (a
// host's scan) and with the capture memory's first touch (an instance that plays). Instances
// follow each other in one process, as in a host that scans or loads many.
//
// Every figure is the median of repetitions; `per_frame` is the time per sample frame.
#include "processor/Capture.h"
#include "processor/ScopeState.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace kalmiron;

constexpr int blockSize = 512;
constexpr int numChannels = CaptureBlock::numChannels;
constexpr int repetitions = 15;

/** Eight channels of distinct sines, one block long. */
std::vector<std::vector<float>> sineChannels()
{
    std::vector<std::vector<float>> channels (numChannels, std::vector<float> (blockSize));

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < blockSize; ++i)
            channels[(size_t) c][(size_t) i] = 0.5f * std::sin (0.013f * (float) (i * (c + 1)));

    return channels;
}

void perFrame (benchmark::State& state)
{
    state.counters["per_frame"] = benchmark::Counter (blockSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void captureBlock (benchmark::State& state)
{
    auto scope = std::make_unique<ScopeState>();
    scope->capture.setSampleRate (48000.0);
    const auto channels = sineChannels();

    CaptureBlock block;
    block.numSamples = blockSize;
    for (int c = 0; c < numChannels; ++c)
        block.channels[c] = channels[(size_t) c].data();

    double phase = 0.0;
    int64_t position = 0;

    for (auto _ : state)
    {
        captureBlock (scope->capture, scope->settings, phase, block, { 120.0, (double) position / 24000.0 }, true);
        position += blockSize;
        benchmark::ClobberMemory();
    }

    perFrame (state);
}

void copyChannels (benchmark::State& state)
{
    const auto source = sineChannels();
    auto destination = sineChannels();

    for (auto _ : state)
    {
        for (int c = 0; c < numChannels; ++c)
            std::copy (source[(size_t) c].begin(), source[(size_t) c].end(), destination[(size_t) c].begin());

        benchmark::DoNotOptimize (destination[0].data());
        benchmark::ClobberMemory();
    }

    perFrame (state);
}

/** What a host's scan pays per instance on the engine's side. */
void newInstance (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto scope = std::make_unique<ScopeState>();
        benchmark::DoNotOptimize (scope.get());
    }
}

/** What an instance that plays pays on the engine's side: created, its capture memory
    touched as prepareToPlay does, destroyed. */
void newPreparedInstance (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto scope = std::make_unique<ScopeState>();
        scope->capture.buffers.prefault();
        benchmark::DoNotOptimize (scope.get());
    }
}

BENCHMARK (captureBlock)->Repetitions (repetitions)->ReportAggregatesOnly (true);
BENCHMARK (copyChannels)->Repetitions (repetitions)->ReportAggregatesOnly (true);
BENCHMARK (newInstance)->Unit (benchmark::kMicrosecond)->Repetitions (repetitions)->ReportAggregatesOnly (true);
BENCHMARK (newPreparedInstance)->Unit (benchmark::kMicrosecond)->Repetitions (repetitions)->ReportAggregatesOnly (true);
}

BENCHMARK_MAIN();
