#include "editor/KalmironAudioProcessorEditor.h"
#include "editor/PictureCache.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
using namespace kalmiron;

/** A processor whose buffers hold a busy signal, with its editor at a given size, cycle length
    and display mode. */
struct PaintSetup
{
    std::unique_ptr<KalmironAudioProcessor> processor = std::make_unique<KalmironAudioProcessor>();
    std::unique_ptr<KalmironAudioProcessorEditor> editor;
    juce::Image image;

    PaintSetup (int width, double cycleSamples, int displayMode)
    {
        auto& data = processor->state;
        juce::Random random (7);

        for (int b = 0; b < CaptureState::numBuffers; ++b)
            for (int i = 0; i < CaptureState::bufferLength; ++i)
                data.capture.buffers[b][i] = (float) (0.5 * std::sin (i * 0.0021 * (b + 1)) + 0.2 * (random.nextFloat() - 0.5f));

        data.settings.beatsPerCycle = 1.0;
        data.capture.samplesPerBeat = cycleSamples;
        data.settings.setDisplayMode (displayMode);
        data.settings.showPlayPosition = true;

        editor = std::make_unique<KalmironAudioProcessorEditor> (*processor);
        editor->stopTimer();
        editor->setSize (width, width / 4);

        auto& view = editor->getScopeView();
        image = juce::Image (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
    }

    void paint (juce::Rectangle<int> clip)
    {
        juce::Graphics g (image);
        g.reduceClipRegion (clip);
        editor->getScopeView().paint (g);
    }
};

void setCounters (benchmark::State& state, int width, double cycle, int mode)
{
    state.SetLabel (std::to_string (width) + "x" + std::to_string (width / 4) + " " + (mode == ScopeSettings::layers ? "layers" : "summing") + " " + std::to_string ((int) cycle));
}

/** A whole paint with the trace points kept from the paint before: what a strip click, a
    wrap of the cursor or a whole repaint costs. */
void fullPaint (benchmark::State& state)
{
    const auto width = (int) state.range (0);
    const auto cycle = (double) state.range (1);
    const auto mode = (int) state.range (2);
    PaintSetup setup (width, cycle, mode);

    for (auto _ : state)
    {
        setup.paint (setup.editor->getScopeView().getLocalBounds());
        benchmark::ClobberMemory();
    }

    setCounters (state, width, cycle, mode);
}

/** A whole paint after the zoom, the cycle or the size changed: every trace point is read
    from the buffers again. */
void firstPaint (benchmark::State& state)
{
    const auto width = (int) state.range (0);
    const auto cycle = (double) state.range (1);
    const auto mode = (int) state.range (2);
    PaintSetup setup (width, cycle, mode);
    auto& view = setup.editor->getScopeView();

    for (auto _ : state)
    {
        view.buffersChanged();
        setup.paint (view.getLocalBounds());
        benchmark::ClobberMemory();
    }

    setCounters (state, width, cycle, mode);
}

/** A pointer move over the waveforms with the values shown: the places it repaints, drawn as
    the view's image cache draws them, into a window clipped to those places as a host's
    window is. */
void pointerMove (benchmark::State& state)
{
    const auto width = (int) state.range (0);
    const auto cycle = (double) state.range (1);
    const auto mode = (int) state.range (2);
    PaintSetup setup (width, cycle, mode);
    auto& view = setup.editor->getScopeView();

    const auto eventAt = [&view] (juce::Point<float> p) {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &view, &view, now, p, now, 1, false);
    };

    juce::Image window (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
    auto* picture = dynamic_cast<PictureCache*> (view.getCachedComponentImage());

    const auto draw = [&] {
        juce::Graphics g (window);
        g.reduceClipRegion (picture->staleArea());
        picture->paint (g);
    };

    view.mouseEnter (eventAt ({ 100.0f, 50.0f }));
    draw();
    float x = 100.0f;

    for (auto _ : state)
    {
        x = x > (float) width * 0.8f ? 100.0f : x + 7.0f;
        view.mouseMove (eventAt ({ x, 40.0f + std::fmod (x, 90.0f) }));
        draw();
        benchmark::ClobberMemory();
    }

    setCounters (state, width, cycle, mode);
}

/** One 33 ms tick of a running transport at 44.1 kHz: the cursor advances, and the
    strip it swept is painted, as the view's image cache paints it. */
void tickRepaint (benchmark::State& state)
{
    const auto width = (int) state.range (0);
    const auto cycle = (double) state.range (1);
    const auto mode = (int) state.range (2);
    PaintSetup setup (width, cycle, mode);

    auto& data = setup.processor->state;
    const auto beatsPerTick = 0.033 * data.capture.sampleRate / cycle; // one beat is one cycle here
    double position = 0.1;
    long pixels = 0;

    for (auto _ : state)
    {
        position += beatsPerTick;

        if (position > 0.9)
        {
            // Back to the cycle's start: that tick wraps and repaints the whole waveform
            // area, a full paint, so it is made outside the timing.
            state.PauseTiming();
            position = 0.1;
            data.capture.beatPosition = position;
            setup.editor->timerCallback();
            state.ResumeTiming();
            position += beatsPerTick;
        }

        data.capture.beatPosition = position;
        setup.editor->timerCallback();
        const auto strip = setup.editor->getScopeView().getPlayRepaintArea();
        setup.paint (strip);
        pixels += strip.getWidth();
        benchmark::ClobberMemory();
    }

    state.counters["strip_px"] = benchmark::Counter ((double) pixels / (double) state.iterations());
    setCounters (state, width, cycle, mode);
}

void sizesAndModes (benchmark::internal::Benchmark* b)
{
    for (const auto width : { 960, 1920 })
        for (const auto cycle : { 16384, 441000 })
            for (const auto mode : { (int) ScopeSettings::summing, (int) ScopeSettings::layers })
                b->Args ({ width, cycle, mode });

    b->Unit (benchmark::kMicrosecond);
}

BENCHMARK (fullPaint)->Apply (sizesAndModes);
BENCHMARK (firstPaint)->Apply (sizesAndModes);
BENCHMARK (pointerMove)->Apply (sizesAndModes);
BENCHMARK (tickRepaint)->Apply (sizesAndModes);

} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
