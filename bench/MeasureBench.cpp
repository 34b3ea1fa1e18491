// What measuring the layers costs, off the message thread: four inputs (one the reference)
// over a window of two bars at 120 BPM, at 48 kHz and at 192 kHz (where two bars are more than
// the buffers hold: their whole 441000 samples). Beside it, its floor: copying the window's
// samples out of the capture, which the measuring thread does before every measurement.

#include "measure/CaptureMeasurement.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

namespace
{
constexpr double pi = 3.14159265358979323846;

/** A capture whose inputs hold a kick on every beat (input 0), a bass ducked under it (1), the
    kick 2.5 ms late and inverted (2), and noise (3). */
std::unique_ptr<kalmiron::CaptureState> filledCapture (double rate)
{
    auto capture = std::make_unique<kalmiron::CaptureState>();
    const auto beat = (int) (rate / 2.0);
    std::mt19937 random (3);
    std::normal_distribution<float> noise (0.0f, 0.1f);

    for (int i = 0; i < kalmiron::CaptureState::bufferLength; ++i)
    {
        const auto t = (double) (i % beat) / rate;
        const auto late = std::max (0.0, t - 0.0025);
        const auto kick = [] (double s) { return 0.9 * std::exp (-s / 0.12) * std::sin (2.0 * pi * (45.0 * s + 3.15 * (1.0 - std::exp (-s / 0.03)))); };
        const auto duck = 1.0 - 0.5 * std::exp (-t / 0.1);

        capture->buffers[1][(size_t) i] = (float) kick (t);
        capture->buffers[2][(size_t) i] = (float) (0.5 * duck * std::sin (2.0 * pi * 55.0 * (double) i / rate));
        capture->buffers[3][(size_t) i] = (float) -kick (late);
        capture->buffers[4][(size_t) i] = noise (random);
    }

    return capture;
}

kalmiron::MeasureRequest twoBars (double rate)
{
    kalmiron::MeasureSettings settings;
    return kalmiron::MeasureRequest::forWindow (0.0, 1.0, 8.0 * rate / 2.0, settings, rate);
}

void measureFourLayers (benchmark::State& state)
{
    const auto rate = (double) state.range (0);
    const auto capture = filledCapture (rate);
    const auto request = twoBars (rate);
    kalmiron::LayerMeasurer measurer;
    kalmiron::WindowSamples samples;
    samples.copyFrom (*capture, request);

    for (auto _ : state)
        benchmark::DoNotOptimize (kalmiron::measureWindow (samples, request, measurer));

    state.counters["window_samples"] = request.numSamples;
}

void copyWindow (benchmark::State& state)
{
    const auto rate = (double) state.range (0);
    const auto capture = filledCapture (rate);
    const auto request = twoBars (rate);
    kalmiron::WindowSamples samples;

    for (auto _ : state)
    {
        samples.copyFrom (*capture, request);
        benchmark::DoNotOptimize (samples.inputs[0].data());
    }

    state.counters["window_samples"] = request.numSamples;
}
} // namespace

BENCHMARK (copyWindow)->Arg (48000)->Arg (192000)->Unit (benchmark::kMillisecond);
BENCHMARK (measureFourLayers)->Arg (48000)->Arg (192000)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
