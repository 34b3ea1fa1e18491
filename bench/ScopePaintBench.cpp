#include "editor/KalmironAudioProcessorEditor.h"
#include "editor/PictureCache.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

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

        // The view's kept picture, as its image cache makes it: without alpha while the view is
        // opaque (an opaque background).
        auto& view = editor->getScopeView();
        image = juce::Image (view.isOpaque() ? juce::Image::RGB : juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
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

/** Gestures a hand makes at full size, as real mouse events into the view and the zoom strip,
    each followed by the frame a window would show: the places the event asked to repaint,
    drawn as the view's image cache draws them. Every notch or drag step shows a new part of
    the cycle, so every frame draws every point again. One iteration replays one gesture; the
    counters give its frames' CPU times (the median and the slowest). The zoom strip and the
    wheel read where the pointer is: run under a display (xvfb-run -a). */
void gestureFrames (benchmark::State& state)
{
    constexpr int width = 1920;
    const auto gesture = (int) state.range (0);
    PaintSetup setup (width, 441000.0, ScopeSettings::layers);
    auto& editor = *setup.editor;
    auto& view = editor.getScopeView();
    auto& strip = view.getZoomStrip();
    auto* picture = dynamic_cast<PictureCache*> (view.getCachedComponentImage());
    juce::Image window (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);

    const auto eventAt = [] (juce::Component& target, juce::Point<float> p, int mods) {
        juce::Desktop::setMousePosition (target.localPointToGlobal (p.toInt()));
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys (mods), 0.0f, 0.0f,
                                 0.0f, 0.0f, 0.0f, &target, &target, now, p, now, 1, false);
    };

    const auto cpuNow = [] {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec * 1.0e3 + (double) t.tv_nsec * 1.0e-6;
    };

    std::vector<double> frames;

    // One frame: the event, then the window's repaint of what it invalidated.
    const auto frame = [&] (auto&& event) {
        const auto started = cpuNow();
        event();
        juce::Graphics g (window);
        g.reduceClipRegion (picture->staleArea());
        picture->paint (g);
        frames.push_back (cpuNow() - started);
    };

    constexpr auto left = juce::ModifierKeys::leftButtonModifier;
    const juce::Point<float> overWaves { 700.0f, 150.0f };

    const auto press = [&] (juce::Component& target, juce::Point<float> p) {
        const auto e = eventAt (target, p, left);
        target.mouseDown (e);
        editor.mouseDown (e);
    };

    const auto dragTo = [&] (juce::Component& target, juce::Point<float> p) {
        const auto e = eventAt (target, p, left);
        target.mouseDrag (e);
        editor.mouseDrag (e);
    };

    const auto release = [&] (juce::Component& target, juce::Point<float> p) {
        const auto e = eventAt (target, p, left);
        target.mouseUp (e);
        editor.mouseUp (e);
    };

    double slowest = 0.0, median = 0.0, count = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        strip.setRange (gesture == 0 ? 0.0 : 0.3, gesture == 0 ? 1.0 : 0.6);
        view.mouseEnter (eventAt (view, overWaves, 0));
        view.mouseMove (eventAt (view, overWaves, 0));
        frame ([] {});
        frames.clear();
        state.ResumeTiming();

        if (gesture == 0)
        {
            // The wheel: eight notches in about the pointer, eight out again.
            for (const auto delta : { 0.5f, -0.5f })
            {
                for (int notch = 0; notch < 8; ++notch)
                {
                    frame ([&] {
                        juce::MouseWheelDetails details {};
                        details.deltaY = delta;
                        view.mouseWheelMove (eventAt (view, overWaves, 0), details);
                    });
                }
            }
        }
        else if (gesture == 1)
        {
            // A sideways drag over the waveforms: it pans.
            auto p = overWaves;
            frame ([&] { press (view, p); });

            for (int step = 0; step < 24; ++step)
                frame ([&] { dragTo (view, p += juce::Point<float> (12.0f, 0.0f)); });

            frame ([&] { release (view, p); });
        }
        else
        {
            // The zoom strip's bar dragged sideways, then back.
            auto p = strip.barArea().getCentre().toFloat();
            frame ([&] { press (strip, p); });

            for (const auto dx : { 16.0f, -16.0f })
                for (int step = 0; step < 12; ++step)
                    frame ([&] { dragTo (strip, p += juce::Point<float> (dx, 0.0f)); });

            frame ([&] { release (strip, p); });
        }

        state.PauseTiming();
        std::sort (frames.begin(), frames.end());
        slowest += frames.back();
        median += frames[frames.size() / 2];
        count += 1.0;
        state.ResumeTiming();
    }

    state.counters["frame_ms_median"] = median / count;
    state.counters["frame_ms_max"] = slowest / count;
    state.counters["frames"] = (double) frames.size();
    state.SetLabel (gesture == 0 ? "wheel zoom 1920x480 layers 441000"
                                 : (gesture == 1 ? "pan drag 1920x480 layers 441000" : "zoom strip drag 1920x480 layers 441000"));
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
BENCHMARK (gestureFrames)->DenseRange (0, 2)->Unit (benchmark::kMillisecond);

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
