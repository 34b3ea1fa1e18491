#include "InteractionFixture.h"
#include "HostSimulation.h"
#include "StepWatchdog.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>

namespace kalmiron::test
{

namespace
{
    std::string hexOf (const StateRecord& record)
    {
        static constexpr char digits[] = "0123456789abcdef";
        std::string hex = "record:";

        for (int i = 0; i < StateRecord::size; ++i)
        {
            if (i % 32 == 0)
                hex += "\n  ";

            hex += digits[record.bytes[i] >> 4];
            hex += digits[record.bytes[i] & 15];
        }

        return hex;
    }

    constexpr int skinOffset (int fieldOffset) { return StateRecord::skin + fieldOffset; }
    constexpr int strokeWidthOffset = skinOffset (8);
    constexpr int colourOffset (int slot) { return skinOffset (SkinPalette::coloursOffset + 4 * slot); }
}

/** What the window shows is what a fresh editor of the same processor would show: whatever the
    host and the user did, one tick later the picture the view kept equals a whole new one. */
class TruePicture : public Interaction
{
protected:
    TruePicture()
    {
        processor->setPlayHead (&transport);
        processor->prepareToPlay (48000.0, blockSize);
    }

    ~TruePicture() override { processor->setPlayHead (nullptr); }

    static constexpr int blockSize = 512;

    TestPlayHead transport;
    juce::AudioBuffer<float> block { 8, blockSize };
    int64_t frame = 0;
    float displayScale = 1.0f;

    /** Blocks of four different inputs (a tone each, or noise), the transport moving on while
        it plays. */
    void play (int blocks, float gain, bool noise = false, uint32_t seed = 1)
    {
        std::minstd_rand noiseSource (seed);
        juce::MidiBuffer midi;

        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < 8; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (ch, i, noise ? gain * ((float) noiseSource() / 1.0e9f - 1.0f)
                                                  : gain * (float) std::sin ((double) (frame + i) * 0.003 * (1 + ch / 2)));

            processor->processBlock (block, midi);

            if (transport.playing)
            {
                frame += blockSize;
                transport.ppq += blockSize / 48000.0 * transport.bpm / 60.0;
            }
        }
    }

    StateRecord record() const { return processor->state.save(); }

    void restore (const StateRecord& r) { processor->setStateInformation (r.bytes, StateRecord::size); }

    /** What the window shows now, the view's picture from what it kept. */
    juce::Image shown()
    {
        return editor->createComponentSnapshot (editor->getLocalBounds(), true, displayScale);
    }

    /** Ticks an editor, and while it measures, waits until its measuring thread has measured
        what the capture holds in the window it shows now and ticks it again to show that: the
        labels a user sees once the thread has caught up. */
    static void tickAndCatchUpMeasuring (KalmironAudioProcessorEditor& e)
    {
        e.timerCallback();

        if (auto* runner = e.getMeasureRunner())
        {
            const auto seen = runner->checksFoundCurrent();
            ASSERT_TRUE (pumpUntil ([&] { return runner->checksFoundCurrent() > seen + 1; }, (int) catchUpLimit.count()));
            e.timerCallback();
        }
    }

    /** How long a measuring thread is given to catch up: a whole cycle of the longest, measured
        under a sanitizer, takes a good part of a second. */
    static constexpr std::chrono::milliseconds catchUpLimit { 4000 };

    /** The view's part of an editor's picture. */
    juce::Image viewPart (const juce::Image& picture, const juce::Component& v) const
    {
        return picture.getClippedImage ((v.getBoundsInParent().toFloat() * displayScale).getSmallestIntegerContainer());
    }

    /** Pixels of the view that differ, by more than the shade a trace cut at a repainted
        area's edge may differ, from a fresh editor on the same processor showing the same part
        of the cycle, ticked once. The pointer, when inside, is at the same place in both. */
    int pixelsUnlikeAFreshEditor (std::optional<juce::Point<float>> pointer = {})
    {
        auto kept = viewPart (shown(), view);

        KalmironAudioProcessorEditor fresh (*processor);
        auto& freshView = fresh.getScopeView();
        freshView.getZoomStrip().showRangeOf (view.getZoomStrip());

        if (pointer)
        {
            const auto e = eventAt (freshView, *pointer, 0);
            freshView.mouseEnter (e);
            freshView.mouseMove (e);
        }

        tickAndCatchUpMeasuring (fresh);
        auto other = viewPart (fresh.createComponentSnapshot (fresh.getLocalBounds(), true, displayScale), freshView);

        // The strip's buttons light by what was hovered when they were last updated, a history
        // a fresh editor does not share: they are compared by the strip's own tests.
        const auto stripPixels = (view.getButtonStrip().area().toFloat() * displayScale).getSmallestIntegerContainer();

        for (auto* picture : { &kept, &other })
        {
            juce::Graphics g (*picture);
            g.setColour (juce::Colours::black);
            g.fillRect (stripPixels);
        }

        const auto differing = pixelsDiffering (kept, other, clipEdgeShade);

        if (differing > 0)
        {
            saveArtefact (kept, "true_picture_kept");
            saveArtefact (other, "true_picture_fresh");
        }

        return differing;
    }

    static constexpr int clipEdgeShade = 4;
};

// ---------------------------------------------------------------------------------------------
// Each fault that once kept a wrong picture, or a whole repaint on every tick.

TEST_F (TruePicture, RestoresOnAHostThreadDuringPaintsShowWholeAtTheNextTick)
{
    // Two "layers" records at 1920 x 480 in different presets, alternated by a host thread
    // while the message thread paints.
    ScopeSettings first, second;

    for (auto* settings : { &first, &second })
    {
        settings->setDisplayMode (ScopeSettings::layers);
        settings->editorWidth = 1920;
        settings->editorHeight = 480;
    }

    second.skin.applyPreset (SkinPalette::light);
    second.setPaintMode (ScopeSettings::strokeOnly);
    StateRecord a, b;
    a.store (first);
    b.store (second);

    restore (a);
    editor->timerCallback();
    play (40, 0.7f);
    editor->timerCallback();
    ASSERT_EQ (editor->getWidth(), 1920);

    for (int run = 0; run < 3; ++run)
    {
        std::atomic<bool> stop { false };
        std::thread host ([&] {
            for (int i = 0; ! stop; ++i)
                restore (i % 2 == 0 ? b : a);
        });

        for (int paint = 0; paint < 12; ++paint)
        {
            view.repaint();
            shown();
        }

        stop = true;
        host.join();
        restore (run % 2 == 0 ? b : a);
        editor->timerCallback();
        EXPECT_EQ (pixelsUnlikeAFreshEditor(), 0) << "run " << run;
    }
}

TEST_F (TruePicture, TranslucentBackgroundKeepsNoFadedCopiesOfEarlierTraces)
{
    // From opaque to translucent and back: the view lets what lies behind it show only while
    // its background does.
    for (const auto background : { 0xFF262929u, 0x80262929u, 0x00000000u, 0xFF262929u })
    {
        auto r = record();
        r.setInt (StateRecord::displayMode, ScopeSettings::layers);
        r.setInt (colourOffset (SkinPalette::backgroundColour), (int32_t) background);
        restore (r);
        editor->timerCallback();
        EXPECT_EQ (view.isOpaque(), (background >> 24) == 0xFF) << std::hex << background;

        for (int step = 0; step < 12; ++step)
        {
            play (3, 0.2f + 0.05f * (float) step, step % 2 == 1, (uint32_t) step);
            editor->timerCallback();
            shown();
        }

        EXPECT_EQ (pixelsUnlikeAFreshEditor(), 0) << std::hex << background;
    }
}

TEST_F (TruePicture, DisplayScaleTwoDrawsOnePixelLinesAsTwoSharpPixels)
{
    // At scale 0.5 the full-scale lines lie a quarter of the way from the centre line.
    data.settings.setWaveformScale (0.5f);
    displayScale = 2.0f;
    const auto picture = shown();
    const auto back = background();

    // The first quarter's grid line of the 952-pixel view at x 238 (editor 242), and the upper
    // full-scale line at y 50 (editor 52); each probed away from the other lines and traces.
    struct Line
    {
        int slot;
        bool vertical;
        int at, probe;
    };

    for (const auto line : { Line { SkinPalette::gridColour, true, 242, 40 }, Line { SkinPalette::zeroDbLinesColour, false, 52, 600 } })
    {
        const auto lineColour = over (back, slot (line.slot));
        const auto pixel = [&] (int across) {
            return line.vertical ? picture.getPixelAt (across, 2 * line.probe) : picture.getPixelAt (2 * line.probe, across);
        };

        EXPECT_EQ (pixel (2 * line.at - 1), back) << line.slot;
        EXPECT_EQ (pixel (2 * line.at), lineColour) << line.slot;
        EXPECT_EQ (pixel (2 * line.at + 1), lineColour) << line.slot;
        EXPECT_EQ (pixel (2 * line.at + 2), back) << line.slot;
    }
}

TEST_F (TruePicture, NonFiniteOutlineWidthNeverReachesTheSliderOrTheTick)
{
    StepWatchdog watchdog (StepWatchdog::defaultLimit());

    for (const auto width : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1.0f, 0.0f, 1.0e30f, 2.34f })
    {
        auto r = record();
        r.setFloat (strokeWidthOffset, width);
        const auto expected = std::isnan (width) ? 1.5f : (width > 4.0f ? 4.0f : (width < 0.5f ? 0.5f : 2.3f));

        // Restored while the editor is open: the message loop empties again, the slider shows
        // the width drawn, and the record keeps the bytes it was given.
        watchdog.begin ("restore with an open editor and run the message loop", hexOf (r));
        restore (r);
        editor->timerCallback();
        const auto drained = pumpUntil ([] { return ! juce::dispatchNextMessageOnSystemQueue (true); }, 500);
        watchdog.end();

        EXPECT_TRUE (drained) << width;
        EXPECT_FLOAT_EQ ((float) editor->getScopeView().getSkinEditor().strokeSlider.getValue(), expected) << width;
        EXPECT_EQ (std::memcmp (record().bytes + strokeWidthOffset, r.bytes + strokeWidthOffset, 4), 0) << width;

        // Opened with it: after the first whole repaint a standing transport repaints nothing.
        editor = std::make_unique<KalmironAudioProcessorEditor> (*processor);
        auto& newView = editor->getScopeView();
        transport.playing = false;
        play (1, 0.0f);
        editor->timerCallback();
        editor->createComponentSnapshot (editor->getLocalBounds());
        editor->timerCallback();
        editor->createComponentSnapshot (editor->getLocalBounds());
        editor->timerCallback();
        EXPECT_TRUE (newView.getPlayRepaintArea().isEmpty()) << width;
        EXPECT_FLOAT_EQ (newView.getPaintedSnapshot().strokeWidth, expected) << width;
    }
}

TEST_F (TruePicture, RestoredScaleIsDrawnAndShownWithinTheControlsRange)
{
    for (const auto& [stored, shownText, drawn] : { std::tuple { 10.0f, "6.00", 6.0f }, std::tuple { 3.0e38f, "6.00", 6.0f },
                                                   std::tuple { 0.05f, "0.20", 0.2f }, std::tuple { 2.5f, "2.50", 2.5f } })
    {
        auto r = record();
        r.setFloat (StateRecord::waveformScale, stored);
        restore (r);
        editor->timerCallback();
        shown();

        EXPECT_EQ (view.getButtonStrip().shownText (ButtonStrip::scaleButton), shownText) << stored;
        EXPECT_FLOAT_EQ (view.getPaintedSnapshot().waveformScale, drawn) << stored;
    }
}

TEST_F (TruePicture, RangeNarrowedByTheWheelKeepsAPlaceForTheCursorAndStandsStill)
{
    transport.playing = false;
    play (1, 0.5f);
    enter (view, { 0.0f, 50.0f });

    for (int notch = 0; notch < 200; ++notch)
        wheel (view, { 0.0f, 50.0f }, 1.0f);

    const auto& range = view.getZoomStrip().range();
    EXPECT_GE (range.span, VisibleRange::minSpan);
    EXPECT_GE (range.end - range.start, VisibleRange::minSpan * 0.99);

    // The transport stands at the range's start.
    data.capture.beatPosition = range.start * data.settings.beatsPerCycle;
    editor->timerCallback();
    shown();
    editor->timerCallback();
    shown();
    editor->timerCallback();

    EXPECT_TRUE (std::isfinite (view.getPlayX()));
    EXPECT_TRUE (view.getPlayRepaintArea().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// The property: random sequences of what hosts and users do.

class TruePictureAfterRandomActions : public TruePicture,
                                      public ::testing::WithParamInterface<int>
{
protected:
    std::mt19937 random;

    int pick (int n) { return std::uniform_int_distribution<int> (0, n - 1) (random); }
    float between (float a, float b) { return std::uniform_real_distribution<float> (a, b) (random); }

    /** A record of settings any control can make, or with hostile fields. */
    StateRecord randomRecord()
    {
        ScopeSettings settings;
        settings.setDisplayMode (pick (6));
        settings.setBeatDivision (pick (6));
        settings.setPaintMode (pick (3));
        settings.channelMode = pick (3);
        settings.waveformScale = between (0.2f, 6.0f);
        settings.showValues = pick (2) == 0;
        settings.showPlayPosition = pick (2) == 0;
        settings.latencyOffsetSamples = pick (3) == 0 ? pick (48000) : 0;
        settings.skin.applyPreset (1 + pick (3));

        for (auto& enabled : settings.inputEnabled)
            enabled = pick (4) != 0;

        static constexpr int sizes[][2] = { { 720, 180 }, { 960, 240 }, { 800, 200 } };
        const auto size = sizes[pick (3)];
        settings.editorWidth = size[0];
        settings.editorHeight = size[1];

        StateRecord r;
        r.store (settings);

        if (pick (3) == 0)
        {
            static const float hostileFloats[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                                   -std::numeric_limits<float>::infinity(), -3.0f, 0.0f, 1.0e30f, 1.0e-30f };
            static const int32_t hostileInts[] = { INT32_MIN, -1, 7, 100, INT32_MAX };

            switch (pick (6))
            {
                case 0: r.setFloat (strokeWidthOffset, hostileFloats[pick (7)]); break;
                case 1: r.setFloat (StateRecord::waveformScale, hostileFloats[pick (7)]); break;
                case 2: r.setInt (skinOffset (0), hostileInts[pick (5)]); break; // first input slot
                case 3: r.setInt (StateRecord::soloInput, hostileInts[pick (5)]); break;
                case 4: r.setInt (StateRecord::channelMode, hostileInts[pick (5)]); break;
                default: r.setInt (colourOffset (pick (SkinPalette::numSlots)), (int32_t) random()); break;
            }
        }

        return r;
    }

    /** One action of a host or a hand; its name for the report. */
    std::string act (juce::Point<float>& pointer)
    {
        auto& settings = data.settings;
        auto& strip = view.getButtonStrip();
        const auto wave = [this] { return juce::Point<float> (between (0.0f, (float) view.getWidth() - 1.0f),
                                                              between (0.0f, (float) view.getLayout().scopeHeight - 30.0f)); };

        switch (pick (16))
        {
            case 0:
            {
                static constexpr double tempos[] = { 120.0, 97.0, 133.0, 300.0, 20.0 };
                if (pick (3) == 0)
                    transport.bpm = tempos[pick (5)];
                transport.playing = pick (4) != 0;
                play (1 + pick (6), between (0.0f, 1.2f), pick (2) == 0, random());
                editor->timerCallback();
                return "blocks";
            }
            case 1:
                restore (randomRecord());
                editor->timerCallback();
                return "restore";
            case 2:
            {
                const auto r = randomRecord();
                std::thread host ([this, r] { restore (r); });
                view.repaint();
                shown();
                host.join();
                return "restore on a host thread during a paint";
            }
            case 3:
            {
                static constexpr uint8_t alphas[] = { 0xFF, 0x80, 0x20, 0x00 };
                const auto slotIndex = pick (4) == 0 ? (int) SkinPalette::backgroundColour : pick (SkinPalette::numSlots);
                settings.skin.colours[slotIndex] = ((uint32_t) alphas[pick (4)] << 24) | ((uint32_t) random() & 0xFFFFFF);
                view.getSkinEditor().onPaletteChange();
                return "skin colour";
            }
            case 4:
                settings.skin.strokeWidth = 0.5f + 0.1f * (float) pick (36);
                return "outline width";
            case 5:
                pointer = wave();
                wheel (view, pointer, pick (2) == 0 ? 1.0f : -1.0f);
                move (view, pointer);
                return "wheel";
            case 6:
            {
                pointer = wave();
                press (view, pointer);
                const auto step = juce::Point<float> (between (-80.0f, 80.0f), pick (2) == 0 ? 0.0f : between (-20.0f, 20.0f));
                dragTo (view, pointer + step);
                dragTo (view, pointer + step);
                release (view, pointer + step);
                pointer += step;
                move (view, pointer);
                return "drag on the waveforms";
            }
            case 7:
            {
                auto& zoom = view.getZoomStrip();
                const auto from = zoom.barArea().getCentre().toFloat();
                press (zoom, from);
                dragTo (zoom, from + juce::Point<float> (between (-60.0f, 60.0f), 0.0f));
                release (zoom, from);
                return "zoom strip drag";
            }
            case 8:
            {
                static constexpr int widths[] = { 720, 800, 960 };
                const auto w = widths[pick (3)];
                editor->setSize (w, w / 4);
                return "resize";
            }
            case 9:
            {
                static constexpr float scales[] = { 1.0f, 1.5f, 2.0f };
                displayScale = scales[pick (3)];
                return "display scale";
            }
            case 10:
                click (ButtonStrip::clearButton);
                pointer = buttonCentre (ButtonStrip::clearButton);
                return "clear";
            case 11:
            {
                const auto input = ButtonStrip::firstInputButton + pick (4);
                click (input, pick (2) == 0 ? right : left);
                pointer = buttonCentre (input);
                return "input";
            }
            case 12:
            {
                const auto button = ButtonStrip::leftButton + pick (3);
                click (button);
                pointer = buttonCentre (button);
                return "channel";
            }
            case 13:
            {
                const auto button = pick (2) == 0 ? ButtonStrip::summingButton : ButtonStrip::layersButton;
                click (button);
                pointer = buttonCentre (button);
                return "display mode";
            }
            case 14:
                // What the cycle and paint menus do with an answer.
                if (pick (2) == 0)
                {
                    settings.setBeatDivision (pick (ScopeSettings::numBeatDivisions));
                    strip.updateButton (ButtonStrip::beatButton);
                    return "cycle";
                }

                settings.setPaintMode (pick (ScopeSettings::numPaintModes));
                strip.updateButton (ButtonStrip::modeButton);
                return "paint mode";
            default:
            {
                const auto button = pick (2) == 0 ? ButtonStrip::cursorButton : ButtonStrip::valuesButton;
                click (button);
                pointer = buttonCentre (button);
                return "cursor or values";
            }
        }
    }
    /** Sequences of up to six random actions, each followed by the kept picture held to a
        fresh editor's one tick later, every step under the watchdog. */
    void replayRandomSequences (int sequences)
    {
        constexpr int maxActions = 6;
        // A comparison may wait for two measuring threads, the kept editor's and the fresh one's,
        // each within its own limit.
        StepWatchdog watchdog (StepWatchdog::defaultLimit() + (processor->measureSettings.on ? 2 * catchUpLimit : std::chrono::milliseconds (0)));
        auto pointer = juce::Point<float> (300.0f, 60.0f);
        enter (view, pointer);
        move (view, pointer);

        for (int sequence = 0; sequence < sequences; ++sequence)
        {
            std::string steps;
            const auto actions = 1 + pick (maxActions);

            for (int a = 0; a < actions; ++a)
            {
                watchdog.begin ("sequence " + std::to_string (sequence) + " after" + steps, hexOf (record()));
                steps += " / " + act (pointer);

                if (processor->measureSettings.on)
                    editor->timerCallback(); // the measuring thread reads while the next blocks come

                shown(); // the host paints what was asked
                watchdog.end();
            }

            watchdog.begin ("tick and compare after" + steps, hexOf (record()));
            tickAndCatchUpMeasuring (*editor);
            move (view, pointer);
            const auto differing = pixelsUnlikeAFreshEditor (pointer);
            watchdog.end();

            ASSERT_EQ (differing, 0) << "seed " << GetParam() << ", sequence " << sequence << ":" << steps << " at scale " << displayScale
                                     << "\n" << hexOf (record());
        }
    }
};

/** Sequences a seed: `plain` in every build but ThreadSanitizer's, which runs many times slower
    and is here for the host thread's restores and the measuring thread: `underThreadSanitizer`. */
constexpr int sequencesPerSeed ([[maybe_unused]] int plain, [[maybe_unused]] int underThreadSanitizer)
{
#if defined(__SANITIZE_THREAD__)
    return underThreadSanitizer;
#else
    return plain;
#endif
}

TEST_P (TruePictureAfterRandomActions, KeptPictureEqualsAFreshEditorsOneTickLater)
{
    // A few blocks at different tempos are behind every sequence. Eight seeds of 250 make 2000
    // sequences a run, each seed a shard well inside ctest's time limit under AddressSanitizer.
    random.seed ((unsigned) GetParam());
    replayRandomSequences (sequencesPerSeed (250, 8));
}

// The same with measuring on: its thread reads the capture while blocks, restores and clears
// go on, and once it has caught up, the view with the labels over it is what a fresh editor
// shows. The threads measure as soon as anything changed, as fast as the test goes.
TEST_P (TruePictureAfterRandomActions, KeptPictureEqualsAFreshEditorsWhileMeasuring)
{
    random.seed ((unsigned) GetParam() + 1000u);
    processor->measureSettings.on = true;

    struct Unpaced
    {
        Unpaced() { MeasureRunner::paced = false; }
        ~Unpaced() { MeasureRunner::paced = true; }
    } unpaced;

    replayRandomSequences (sequencesPerSeed (40, 4));
}

INSTANTIATE_TEST_SUITE_P (Seeds, TruePictureAfterRandomActions, ::testing::Range (1, 9));

} // namespace kalmiron::test
