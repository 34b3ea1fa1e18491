#include "EditorFixture.h"
#include "common/LittleEndian.h"
#include "HostSimulation.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace kalmiron::test
{

using EditorWindow = EditorFixture;

TEST_F (EditorWindow, LaysOutViewStatusBarAndStripsAt960x240)
{
    ASSERT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 960, 240));
    EXPECT_EQ (view.getBounds(), juce::Rectangle<int> (4, 2, 952, 221));
    EXPECT_EQ (editor->getStatusArea(), juce::Rectangle<int> (2, 225, 956, 13));

    EXPECT_EQ (view.getLayout().scopeArea, juce::Rectangle<int> (0, 0, 952, 201));
    EXPECT_EQ (view.getZoomStrip().getBounds(), juce::Rectangle<int> (0, 201, 952, 20));
    EXPECT_EQ (view.getSkinEditor().getBounds(), juce::Rectangle<int> (476, 0, 476, 221));
    EXPECT_FALSE (view.getSkinEditor().isVisible());
    EXPECT_FLOAT_EQ (view.getLayout().centreY, 100.5f);

    for (int i = 0; i < ButtonStrip::numButtons; ++i)
        EXPECT_EQ (view.getButtonStrip().buttonArea (i), juce::Rectangle<int> (56 * i, 181, 54, 20)) << "button " << i;

    EXPECT_EQ (view.getButtonStrip().buttonArea (16).getRight(), 950);
    EXPECT_EQ (view.getButtonStrip().area(), juce::Rectangle<int> (0, 181, 952, 20));

    // The zoom strip at 952 pixels: handles 28 wide at either end, the bar between them.
    EXPECT_EQ (view.getZoomStrip().leftHandleArea().getX(), 0);
    EXPECT_EQ (view.getZoomStrip().barArea(), juce::Rectangle<int> (28, 1, 896, 18));
    EXPECT_EQ (view.getZoomStrip().rightHandleArea().getX(), 924);
}

TEST_F (EditorWindow, LayoutHoldsAtEverySizeTheLimitsAllow)
{
    for (const auto& [w, h] : { std::pair { 720, 180 }, { 1000, 250 }, { 1200, 300 }, { 1920, 480 } })
    {
        editor->setSize (w, h);
        EXPECT_EQ (view.getBounds(), juce::Rectangle<int> (4, 2, w - 8, h - 19)) << w;
        EXPECT_EQ (editor->getStatusArea(), juce::Rectangle<int> (2, h - 15, w - 4, 13)) << w;
        EXPECT_EQ (view.getButtonStrip().area().getY(), h - 19 - 40) << w;
    }
}

TEST_F (EditorWindow, PaintsBackgroundStatusBarAndTitle)
{
    view.getButtonStrip().hover (view.getButtonStrip().buttonArea (3).getCentre());
    const auto image = renderEditor();
    saveArtefact (image, "editor_960x240");

    // The look and feel's background shows around the view and between it and the status bar.
    for (const auto& p : { juce::Point { 1, 1 }, { 958, 120 }, { 500, 223 }, { 500, 224 }, { 1, 239 } })
        EXPECT_EQ (image.getPixelAt (p.x, p.y), juce::Colour (0xFF303030)) << p.toString();

    EXPECT_EQ (image.getPixelAt (500, 226), juce::Colour (KalmironAudioProcessorEditor::statusFill));
    EXPECT_EQ (image.getPixelAt (10, 30), background());

    // Both texts are drawn in the status colour: the hint from the left, the title to the right.
    const auto textPixels = [&] (int x0, int x1)
    {
        int count = 0;

        for (int y = 225; y < 238; ++y)
            for (int x = x0; x < x1; ++x)
                count += image.getPixelAt (x, y) != juce::Colour (KalmironAudioProcessorEditor::statusFill);

        return count;
    };

    EXPECT_GT (textPixels (2, 150), 50);
    EXPECT_GT (textPixels (830, 958), 50);
    EXPECT_EQ (textPixels (400, 700), 0);
}

TEST_F (EditorWindow, HintsShowInTheStatusLineUntilTheNext)
{
    const auto statusLine = [this] { return renderEditor().getClippedImage (editor->getStatusArea()); };

    view.mouseEnter (mouseEventAt (view, {}));
    EXPECT_EQ (editor->getHintText(), juce::String (ScopeView::helpText));
    const auto scopeHint = statusLine();

    auto& zoom = view.getZoomStrip();
    zoom.mouseEnter (mouseEventAt (zoom, {}));
    EXPECT_EQ (editor->getHintText(), "Scope scroller | clic + up/down = (un)zoom, LR = scroll, rightclic = reset");
    EXPECT_GT (pixelsDiffering (scopeHint, statusLine()), 0) << "the status line shows the new hint";

    // A view reaches whatever sink it is given, and without one drops its hints.
    ScopeView alone (data);
    int hints = 0;
    alone.setHintSink ([&hints] (const juce::String&) { ++hints; });
    alone.mouseEnter (mouseEventAt (alone, {}));
    EXPECT_EQ (hints, 1);

    alone.setHintSink (nullptr);
    alone.mouseEnter (mouseEventAt (alone, {}));
    EXPECT_EQ (hints, 1);
}

TEST (EditorLifetime, StoresItsSizeForTheNextEditor)
{
    auto processor = std::make_unique<KalmironAudioProcessor>();
    auto& data = processor->state;

    {
        KalmironAudioProcessorEditor first (*processor);
        EXPECT_EQ (first.getWidth(), 960);
        EXPECT_EQ (first.getHeight(), 240);
        first.setSize (1200, 300);
    }

    EXPECT_EQ ((int) data.settings.editorWidth, 1200);
    EXPECT_EQ ((int) data.settings.editorHeight, 300);

    KalmironAudioProcessorEditor second (*processor);
    EXPECT_EQ (second.getBounds(), juce::Rectangle<int> (0, 0, 1200, 300));

    // The look is the editor's own, not left behind as the process's default.
    EXPECT_EQ (&second.getLookAndFeel(), &darkLook());
    EXPECT_NE (&juce::LookAndFeel::getDefaultLookAndFeel(), &darkLook());
}

TEST (EditorLifetime, ASaveWhileAnEditorOpensRecordsTheStoredSize)
{
    // A host that saves on a thread of its own (an autosave) while the user opens the window:
    // no save records a size the constructor passes through on its way to the stored one.
    auto processor = std::make_unique<KalmironAudioProcessor>();
    auto& data = processor->state;
    data.settings.editorWidth = 1200;
    data.settings.editorHeight = 300;

    std::atomic<bool> opening { true };
    std::atomic<int> saves { 0 }, otherSizes { 0 };
    std::thread host ([&] {
        while (opening.load())
        {
            const auto record = data.save();
            const auto width = le::readI32 (record.bytes + StateRecord::editorWidth);
            const auto height = le::readI32 (record.bytes + StateRecord::editorHeight);
            otherSizes += width != 1200 || height != 300 ? 1 : 0;
            ++saves;
        }
    });

    for (int opened = 0; opened < 300; ++opened)
        KalmironAudioProcessorEditor editor (*processor);

    opening = false;
    host.join();
    EXPECT_GT (saves.load(), 0);
    EXPECT_EQ (otherSizes.load(), 0) << "of " << saves.load() << " saves";
}

TEST_F (EditorWindow, RestoreWhileOpenShowsTheRestoredSettingsAtTheNextTick)
{
    // A record of other settings, from another instance: layers, the left channel, outlines
    // only, cycle "1/8", input 2 off, 1200 x 300, the light preset with a 3-pixel outline.
    const auto other = std::make_unique<KalmironAudioProcessor>();
    auto& restored = other->state.settings;
    restored.setDisplayMode (ScopeSettings::layers);
    restored.channelMode = ScopeSettings::leftChannel;
    restored.setPaintMode (ScopeSettings::strokeOnly);
    restored.setBeatDivision (1);
    restored.inputEnabled[2] = false;
    restored.editorWidth = 1200;
    restored.editorHeight = 300;
    restored.skin.applyPreset (SkinPalette::light);
    restored.skin.strokeWidth = 3.0f;

    juce::MemoryBlock record;
    other->getStateInformation (record);

    // The skin editor open with a slot chosen.
    auto& panel = view.getSkinEditor();
    panel.setVisible (true);
    const auto slotCentre = panel.cells[SkinPalette::gridColour].bounds.getCentre();
    panel.mouseDown (mouseEventAt (panel, slotCentre.toFloat(), juce::ModifierKeys::leftButtonModifier));
    ASSERT_EQ (panel.selectedSlot, (int) SkinPalette::gridColour);

    processor->setStateInformation (record.getData(), (int) record.getSize());
    editor->timerCallback();

    auto& strip = view.getButtonStrip();
    const auto on = slot (SkinPalette::buttonTextOnColour), off = slot (SkinPalette::buttonTextOffColour);
    EXPECT_EQ (strip.shownTextColour (ButtonStrip::layersButton), on);
    EXPECT_EQ (strip.shownTextColour (ButtonStrip::summingButton), off);
    EXPECT_EQ (strip.shownTextColour (ButtonStrip::leftButton), on);
    EXPECT_EQ (strip.shownTextColour (ButtonStrip::bothButton), off);
    EXPECT_EQ (strip.shownText (ButtonStrip::beatButton), "1/8");
    EXPECT_EQ (strip.shownText (ButtonStrip::modeButton), "stroke");
    EXPECT_EQ (strip.shownText (ButtonStrip::firstInputButton + 2), "2 off");
    EXPECT_NE (on, juce::Colour (SkinPalette().getColour (SkinPalette::buttonTextOnColour)));

    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1200, 300));
    EXPECT_EQ (panel.strokeSlider.getValue(), 3.0);
    EXPECT_EQ (panel.colourPicker.getCurrentColour(), slot (SkinPalette::gridColour).withAlpha ((juce::uint8) 0xFF));
    EXPECT_EQ (panel.getPickedColour(), data.settings.skin.getColour (SkinPalette::gridColour))
        << "the picker and the alpha slider show the restored colour, and write nothing back";

    // The picture is the restored one: a new editor on the same processor draws the same.
    panel.setVisible (false);
    const auto shown = renderEditor();
    KalmironAudioProcessorEditor fresh (*processor);
    fresh.getScopeView().repaint();
    const auto expected = fresh.createComponentSnapshot (fresh.getLocalBounds());
    ASSERT_EQ (shown.getBounds(), expected.getBounds());

    EXPECT_EQ (pixelsDiffering (shown, expected), 0);

    // A save while the window is open records the size it has now.
    editor->setSize (1000, 250);
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    StateRecord savedRecord;
    std::memcpy (savedRecord.bytes, saved.getData(), sizeof (savedRecord.bytes));
    EXPECT_EQ (savedRecord.getInt (StateRecord::editorWidth), 1000);
    EXPECT_EQ (savedRecord.getInt (StateRecord::editorHeight), 250);

    // Without a restore a tick changes nothing of that.
    editor->timerCallback();
    EXPECT_EQ (editor->getWidth(), 1000);
}

TEST_F (EditorWindow, CornerResizeKeepsFourToOneWithinLimits)
{
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_TRUE (editor->isResizable());

    const juce::Rectangle<int> targets[] = { { 0, 0, 1000, 400 }, { 0, 0, 4000, 300 }, { 0, 0, 100, 100 },
                                             { 0, 0, 1300, 200 }, { 0, 0, 1920, 480 } };

    for (const auto& target : targets)
    {
        constrainer->setBoundsForComponent (editor.get(), target, false, false, true, true);
        const auto w = editor->getWidth(), h = editor->getHeight();

        EXPECT_EQ (w, 4 * h) << target.toString();
        EXPECT_TRUE (w >= 720 && w <= 1920 && h >= 180 && h <= 480) << target.toString() << " -> " << w << "x" << h;
        EXPECT_EQ (view.getBounds(), juce::Rectangle<int> (4, 2, w - 8, h - 19));
    }
}

TEST (LookAndFeel, ArialFace)
{
    juce::LookAndFeel_V4 base;

    // "arial" is Liberation Sans in the style asked for; other names are untouched.
    for (const auto* style : { "Bold", "Bold Italic" })
    {
        const auto face = darkLook().getTypefaceForFont (arialFont (style));
        ASSERT_NE (face, nullptr);
        EXPECT_EQ (face->getName(), "Liberation Sans");
        EXPECT_EQ (face->getStyle(), style);
    }

    const juce::Font plain (12.0f);
    EXPECT_EQ (darkLook().getTypefaceForFont (plain)->getName(),
               base.getTypefaceForFont (plain)->getName());
}

// ---------------------------------------------------------------------------------------------
// The timer's tick, called directly: the cursor sweep, the wrap and the peak release.

TEST_F (EditorWindow, TickRepaintsTheSweptStripAndTheWholeAreaOnWrap)
{
    data.settings.beatsPerCycle = 1.0;

    data.capture.beatPosition = 0.25;
    editor->timerCallback();
    EXPECT_FLOAT_EQ (view.getPlayX(), 238.0f);
    EXPECT_EQ (view.getPlayRepaintArea(), juce::Rectangle<int> (-3, 0, 243, 201));

    data.capture.beatPosition = 0.26;
    editor->timerCallback();
    EXPECT_FLOAT_EQ (view.getPlayX(), 247.52f);
    EXPECT_EQ (view.getPlayRepaintArea(), juce::Rectangle<int> (235, 0, 14, 201));

    // Next cycle (1.1 beats into a 1-beat cycle): the whole waveform area.
    data.capture.beatPosition = 1.1;
    editor->timerCallback();
    EXPECT_NEAR (view.getPlayX(), 95.2f, 1.0e-3f);
    EXPECT_EQ (view.getPlayRepaintArea(), view.getLayout().scopeArea);

    // A standing transport wraps on every tick.
    editor->timerCallback();
    EXPECT_EQ (view.getPlayRepaintArea(), view.getLayout().scopeArea);

    // Before the song's start the fraction is negative, and so is the cursor.
    data.capture.beatPosition = -0.25;
    editor->timerCallback();
    EXPECT_FLOAT_EQ (view.getPlayX(), -238.0f);

    // Zoomed to 0.2..0.3 of a 2-beat cycle: half a beat in is the right edge.
    view.getZoomStrip().setRange (0.2, 0.3);
    data.settings.beatsPerCycle = 2.0;
    data.capture.beatPosition = 0.5;
    editor->timerCallback();
    EXPECT_NEAR (view.getPlayX(), 476.0f, 1.0e-3f);
}

TEST_F (EditorWindow, WrapReleasesOnlyTheShownPeak)
{
    struct Case { int displayMode; int released; };
    const Case cases[] = { { ScopeSettings::summing, 0 }, { ScopeSettings::layers, -1 }, { 2 + 2, 3 } };

    for (const auto& c : cases)
    {
        data.settings.setDisplayMode (c.displayMode);

        for (auto& peak : data.capture.peaks)
        {
            peak.holdExpired = true;
            peak.decaying = false;
        }

        // Half way through the cycle, then back at its start: a wrap.
        data.capture.beatPosition = 0.5;
        editor->timerCallback();
        data.capture.beatPosition = 0.0;
        editor->timerCallback();

        for (int i = 0; i < CaptureState::numBuffers; ++i)
            EXPECT_EQ ((bool) data.capture.peaks[i].decaying, i == c.released) << "mode " << c.displayMode << " tracker " << i;
    }

    // A hold that has not expired stays.
    data.settings.setDisplayMode (ScopeSettings::summing);
    data.capture.peaks[0].holdExpired = false;
    data.capture.peaks[0].decaying = false;
    editor->timerCallback();
    EXPECT_FALSE (data.capture.peaks[0].decaying);
}

TEST_F (EditorWindow, TickRenewsOnlyTheSweptStripOfThePicture)
{
    data.settings.beatsPerCycle = 1.0;
    data.capture.beatPosition = 0.25;
    editor->timerCallback();
    const auto before = renderEditor();

    // A new cycle arrives in the buffer; the cursor moves on by 20 pixels.
    fill (0, 0.5f);
    data.capture.beatPosition = 0.28125;
    editor->timerCallback();
    const auto strip = view.getPlayRepaintArea();
    ASSERT_EQ (strip, juce::Rectangle<int> (235, 0, 34, 201));

    const auto after = renderEditor (false);
    saveArtefact (after, "sweep_after_one_tick");

    // Rows 50 (the new outline) and 60 (the new fill), in editor coordinates: only the strip
    // shows the new cycle, the rest of the picture is the cached old one.
    for (const auto row : { 50, 60 })
        for (int x = 0; x < 952; ++x)
            EXPECT_EQ (after.getPixelAt (4 + x, 2 + row) != before.getPixelAt (4 + x, 2 + row),
                       x >= strip.getX() && x < strip.getRight()) << "x " << x << " row " << row;
}

TEST_F (EditorWindow, StandingTransportRepaintsOnlyWhatChanged)
{
    // A host that plays two beats, then stops and goes on sending blocks at one place.
    TestPlayHead transport;
    processor->setPlayHead (&transport);
    processor->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> block (8, 512);
    juce::MidiBuffer midi;
    int64_t frame = 0;

    const auto play = [&] (float gain)
    {
        for (int ch = 0; ch < 8; ++ch)
            for (int i = 0; i < 512; ++i)
                block.setSample (ch, i, gain * (float) std::sin ((double) (frame + i) * 0.01 * (1 + ch / 2)));

        processor->processBlock (block, midi);
        frame += transport.playing ? 512 : 0;
        transport.ppq = (double) frame / 24000.0;
    };

    const auto samePicture = [this] (const char* when) { EXPECT_EQ (pixelsKeptStale (4), 0) << when; };

    for (int b = 0; b < 188; ++b)
    {
        play (0.8f);

        if (b % 3 == 0)
            editor->timerCallback();
    }

    transport.playing = false;
    play (0.8f);
    editor->timerCallback();
    editor->timerCallback();
    ASSERT_EQ (view.getPlayRepaintArea(), view.getLayout().scopeArea) << "the first standing tick renews the whole picture";
    renderEditor (false);

    // Nothing written, nothing moved: nothing to repaint.
    editor->timerCallback();
    EXPECT_TRUE (view.getPlayRepaintArea().isEmpty());

    // A block at the standing place: its columns only, and the picture is the whole new one.
    play (0.3f);
    editor->timerCallback();
    const auto written = view.getPlayRepaintArea();
    EXPECT_FALSE (written.isEmpty());
    EXPECT_LT (written.getWidth(), view.getWidth() / 8);
    samePicture ("after a block at the standing place");

    // With the values under the pointer shown, the read-out follows the written samples too.
    pointAt ({ written.getCentreX(), 60 });
    renderEditor (false);
    play (0.5f);
    editor->timerCallback();
    samePicture ("with the read-out shown");

    // A fading peak: its cross and its level follow, tick after tick.
    auto& peak = data.capture.peaks[0];
    peak.holdExpired = true;
    editor->timerCallback();
    ASSERT_TRUE (peak.decaying);

    for (int tick = 0; tick < 4; ++tick)
    {
        play (0.0f);
        editor->timerCallback();
    }

    samePicture ("while the peak fades");

    // A new outline width from the skin editor shows at the next tick.
    data.settings.skin.strokeWidth = 3.0f;
    editor->timerCallback();
    EXPECT_EQ (view.getPlayRepaintArea(), view.getLayout().scopeArea);
    samePicture ("after a new outline width");

    processor->setPlayHead (nullptr);
}

// ---------------------------------------------------------------------------------------------
// The drag measurement.

TEST (DragMeasurement, MovementNormalisedByTheEditorSize)
{
    DragTracker t;
    t.press ({ 100.7f, 50.2f });
    EXPECT_EQ (t.x, 100);
    EXPECT_EQ (t.lastY, 50);

    t.drag ({ 110.9f, 50.0f }, 960, 240);
    EXPECT_EQ (t.dxPixels, 10);
    EXPECT_EQ (t.dyPixels, 0);
    EXPECT_FLOAT_EQ (t.dxNorm, 10.0f / 960.0f);
    EXPECT_EQ (t.ringIndex, 1);
    EXPECT_TRUE (t.horizontal);
    EXPECT_FALSE (t.vertical);

    t.drag ({ 110.0f, 62.0f }, 960, 240);
    EXPECT_EQ (t.dyPixels, 12);
    EXPECT_FLOAT_EQ (t.dyNorm, 0.05f);
    EXPECT_TRUE (t.vertical);           // 12 down against 10 across

    // Negative positions truncate toward zero.
    t.press ({ -0.5f, -1.5f });
    EXPECT_EQ (t.x, 0);
    EXPECT_EQ (t.y, -1);
    EXPECT_EQ (t.dxPixels, 0);
    EXPECT_FLOAT_EQ (t.dyNorm, 0.0f);
    EXPECT_EQ (t.ringIndex, 2);          // the ring slot carries over a press
    EXPECT_TRUE (t.vertical);            // and so does the direction
}

TEST (DragMeasurement, DirectionOverTheLastSixteenStepsTieIsHorizontal)
{
    DragTracker t;
    t.press ({ 0.0f, 0.0f });

    // 3 across and 3 down in total.
    t.drag ({ 3.0f, 0.0f }, 960, 240);
    t.drag ({ 3.0f, 1.0f }, 960, 240);
    t.drag ({ 3.0f, 3.0f }, 960, 240);
    EXPECT_TRUE (t.horizontal);
    EXPECT_FALSE (t.vertical);

    // Sixteen small sideways steps push one big vertical step out of the ring.
    t.press ({ 0.0f, 0.0f });
    t.drag ({ 0.0f, 40.0f }, 960, 240);
    EXPECT_TRUE (t.vertical);

    for (int i = 1; i <= 15; ++i)
        t.drag ({ (float) i, 40.0f }, 960, 240);

    EXPECT_TRUE (t.vertical);            // 15 across against 40 down
    t.drag ({ 16.0f, 40.0f }, 960, 240);
    EXPECT_TRUE (t.horizontal);          // the 40 has left the ring
}

TEST_F (EditorWindow, MouseEventsOfTheViewReachTheTracker)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto event = [&] (juce::Point<float> p)
    {
        return juce::MouseEvent (source, p, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &view, &view,
                                 juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1, false);
    };

    editor->mouseDown (event ({ 300.0f, 100.0f }));
    editor->mouseDrag (event ({ 300.0f, 112.0f }));
    EXPECT_EQ (editor->getDragTracker().dyPixels, 12);
    EXPECT_FLOAT_EQ (editor->getDragTracker().dyNorm, 12.0f / 240.0f);

    editor->mouseUp (event ({ 300.0f, 140.0f }));
    EXPECT_EQ (editor->getDragTracker().dyPixels, 12);
}

} // namespace kalmiron::test

namespace kalmiron::test
{

// ---------------------------------------------------------------------------------------------
// The audio thread records while editors open, tick, paint and close on this thread: the
// editor side only reads what the capture writes (run under ThreadSanitizer).

namespace
{
    struct RunningTransport : juce::AudioPlayHead
    {
        std::atomic<double> ppq { 0.0 };

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (120.0);
            info.setPpqPosition (ppq.load());
            info.setIsPlaying (true);
            return info;
        }
    };
}

TEST (ThreadSanitizerHarness, EditorsComeAndGoWhileTheCaptureRuns)
{
    auto processor = std::make_unique<KalmironAudioProcessor>();
    RunningTransport transport;
    processor->setPlayHead (&transport);
    processor->prepareToPlay (44100.0, 256);

    std::atomic<bool> running { true };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (8, 256);
        juce::MidiBuffer midi;
        double phase = 0.0;

        while (running)
        {
            for (int i = 0; i < 256; ++i, phase += 0.05)
                for (int ch = 0; ch < 8; ++ch)
                    block.setSample (ch, i, (float) (0.5 * std::sin (phase * (1 + ch / 2))));

            processor->processBlock (block, midi);
            transport.ppq = transport.ppq + 256.0 / 44100.0 * 2.0;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    juce::Image last;

    for (int round = 0; round < 4; ++round)
    {
        KalmironAudioProcessorEditor editor (*processor);
        processor->state.settings.setDisplayMode (round % 2 == 0 ? ScopeSettings::summing : ScopeSettings::layers);

        for (int tick = 0; tick < 8; ++tick)
        {
            editor.timerCallback();
            editor.getScopeView().repaint();
            last = editor.createComponentSnapshot (editor.getLocalBounds());
        }
    }

    running = false;
    audio.join();
    processor->releaseResources();

    EXPECT_GT (std::abs (processor->state.capture.peaks[0].level.load()), 0.1);
    EXPECT_EQ (last.getPixelAt (1, 1), juce::Colour (0xFF303030));
}

} // namespace kalmiron::test
