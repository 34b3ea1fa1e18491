// The capture's cost per sample at 512-sample blocks with eight channels, through the processor
// as a host calls it, next to the cost of copying the same eight channels in the same run;
// prints the ratio of each to the copy. `processBlock` has nothing linked; in
// `processBlockLinked` layer 2 shows the main input of another source, which publishes its
// block first, as the instance on a track played before this one does: the time counts this
// instance's block and that publication (an upper bound of what the link costs).
#include "HostSimulation.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>

namespace
{
constexpr int blockSize = 512;
constexpr int numChannels = 8;

void fillSine (juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (c, i, 0.5f * std::sin (0.013f * (float) (i * (c + 1))));
}

void processBlock (benchmark::State& state)
{
    kalmiron::test::HostedProcessor host (48000.0, blockSize);
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    fillSine (buffer);
    int64_t position = 0;

    for (auto _ : state)
    {
        host.playHead.ppq = (double) position / 24000.0;
        host.process (buffer);
        position += blockSize;
        benchmark::DoNotOptimize (host.processor->state.capture.buffers[0][0]);
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

void processBlockLinked (benchmark::State& state)
{
    kalmiron::test::HostedProcessor host (48000.0, blockSize);
    kalmiron::LinkEndpoint source;
    source.prepare();
    host.processor->state.links.setLink (1, source.sourceName());
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    fillSine (buffer);
    int64_t position = 0;

    for (auto _ : state)
    {
        host.playHead.ppq = (double) position / 24000.0;
        source.publish (buffer.getReadPointer (2), buffer.getReadPointer (3), blockSize, host.playHead.ppq, 24000.0);
        host.process (buffer);
        position += blockSize;
        benchmark::DoNotOptimize (host.processor->state.capture.buffers[2][0]);
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

void copyChannels (benchmark::State& state)
{
    juce::AudioBuffer<float> source (numChannels, blockSize), destination (numChannels, blockSize);
    fillSine (source);

    for (auto _ : state)
    {
        for (int c = 0; c < numChannels; ++c)
            destination.copyFrom (c, 0, source, c, 0, blockSize);

        benchmark::DoNotOptimize (destination.getWritePointer (0));
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

BENCHMARK (processBlock);
BENCHMARK (processBlockLinked);
BENCHMARK (copyChannels);

/** The console report, plus each run's cost per sample and its ratio to the copy. */
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        // One figure per benchmark: the median of repetitions, or the single run.
        for (const auto& run : runs)
            if (run.aggregate_name.empty() || run.aggregate_name == "median")
                nanosPerSample[run.run_name.function_name] = run.GetAdjustedCPUTime() / blockSize;
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double copy = nanosPerSample["copyChannels"];

        for (const auto* name : { "processBlock", "processBlockLinked" })
        {
            const double capture = nanosPerSample[name];
            std::printf ("%s: %.3f ns per sample (8 channels); copying 8 channels: %.3f ns per sample; ratio %.1f\n", name, capture,
                         copy, copy > 0.0 ? capture / copy : 0.0);
        }
    }

private:
    std::map<std::string, double> nanosPerSample;
};
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
