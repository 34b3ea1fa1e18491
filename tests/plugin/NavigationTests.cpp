#include "InteractionFixture.h"
#include "HostSimulation.h"

namespace kalmiron::test
{

/** The waveform area of the 952 x 221 view: 201 pixels high, over the button strip. */
class Navigation : public Interaction
{
protected:
    Navigation() { enter (view, { 400.0f, 50.0f }); }

    ZoomStrip& range = view.getZoomStrip();

    /** A left-button gesture in the waveform area: a press, the drag steps, a release. The
        view applies each step's movement at the next one, so a step of nothing ends it. */
    void dragGesture (juce::Point<float> from, std::initializer_list<juce::Point<float>> steps)
    {
        move (view, from);
        press (view, from);
        auto p = from;

        for (auto step : steps)
            dragTo (view, p += step);

        dragTo (view, p);
        release (view, p);
    }
};

// ---------------------------------------------------------------------------------------------
// Wheel.

TEST_F (Navigation, WheelZoomsAboutThePointer)
{
    // 0.2 x (2 x span + 0.25) per step of the wheel: at the left edge only the end moves, at
    // the right edge only the start.
    wheel (view, { 0.0f, 100.0f }, 1.0f);
    EXPECT_DOUBLE_EQ (range.range().start, 0.0);
    EXPECT_DOUBLE_EQ (range.range().end, 0.55);

    range.setRange (0.0, 1.0);
    wheel (view, { (float) viewWidth, 100.0f }, 1.0f);
    EXPECT_DOUBLE_EQ (range.range().start, 0.45);
    EXPECT_DOUBLE_EQ (range.range().end, 1.0);

    // Towards the user zooms out again, about the pointer; over the strip too.
    range.setRange (0.4, 0.6);
    wheel (view, { 238.0f, 190.0f }, -1.0f);
    EXPECT_NEAR (range.range().start, 0.4 - 0.25 * 0.13, 1e-12);
    EXPECT_NEAR (range.range().end, 0.6 + 0.75 * 0.13, 1e-12);
}

TEST_F (Navigation, RepeatedWheelZoomReachesTheNarrowestSpanAndComesBack)
{
    int steps = 0;

    while (range.range().span > VisibleRange::minSpan * 1.000001 && steps < 100)
    {
        wheel (view, { 300.0f, 100.0f }, 1.0f);
        ++steps;
        ASSERT_LE (range.range().start, range.range().end);
    }

    EXPECT_LT (steps, 20);
    EXPECT_NEAR (range.range().span, VisibleRange::minSpan, 1e-12);

    // From the narrowest span a notch out widens it by about a twentieth of the cycle.
    const auto before = range.range();
    const auto change = 0.2 * (2.0 * before.span + 0.25);
    wheel (view, { 300.0f, 100.0f }, -1.0f);
    EXPECT_NEAR (range.range().span, before.span + change, 1e-12);
    EXPECT_NEAR (range.range().start, before.start - 300.0 / viewWidth * change, 1e-12);

    // Back at the narrowest span the picture draws, and the strip's read-out says so in its
    // own colour.
    range.setRange (before.start, before.start);
    range.mouseWheelMove (eventAt (range, { 10.0f, 10.0f }, 0), {});     // shows the read-out
    const auto shot = renderEditor();
    EXPECT_TRUE (range.readoutText().startsWith ("zoom: max"));

    int readoutPixels = 0;

    for (int x = 4; x < 4 + viewWidth; ++x)
        for (int y = 2 + waveHeight; y < 2 + viewHeight; ++y)
            readoutPixels += shot.getPixelAt (x, y) == juce::Colour (0xFF5B5B5B);

    EXPECT_GT (readoutPixels, 8);
}

// ---------------------------------------------------------------------------------------------
// Drags, presses, double-clicks.

TEST_F (Navigation, HorizontalDragPansAndClampsAtTheEnds)
{
    // 96 pixels of a 960-pixel editor at span 0.5: 0.05 earlier.
    range.setRange (0.25, 0.75);
    dragGesture ({ 300.0f, 100.0f }, { { 96.0f, 0.0f } });
    EXPECT_NEAR (range.range().start, 0.20, 1e-9);
    EXPECT_NEAR (range.range().end, 0.70, 1e-9);
    EXPECT_FALSE (view.getNavigation().isDragging());

    // At the start already: it stays while the end goes on, so the span shrinks.
    range.setRange (0.0, 0.5);
    dragGesture ({ 300.0f, 100.0f }, { { 96.0f, 0.0f } });
    EXPECT_EQ (range.range().start, 0.0);
    EXPECT_NEAR (range.range().end, 0.45, 1e-9);

    range.setRange (0.5, 1.0);
    dragGesture ({ 300.0f, 100.0f }, { { -96.0f, 0.0f } });
    EXPECT_NEAR (range.range().start, 0.55, 1e-9);
    EXPECT_EQ (range.range().end, 1.0);
}

TEST_F (Navigation, VerticalDragZoomsAboutThePointerWithTheHandCursor)
{
    // 24 pixels down in a 240-pixel editor at a quarter of the width: the span loses 0.2 and
    // the position under the pointer stays.
    move (view, { 238.0f, 100.0f });
    press (view, { 238.0f, 100.0f });
    EXPECT_TRUE (view.getNavigation().isDragging());
    EXPECT_EQ (view.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::DraggingHandCursor));

    dragTo (view, { 238.0f, 124.0f });
    dragTo (view, { 238.0f, 124.0f });
    EXPECT_NEAR (range.range().start, 0.05, 1e-7);
    EXPECT_NEAR (range.range().end, 0.85, 1e-7);
    EXPECT_NEAR (range.range().start + 0.25 * range.range().span, 0.25, 1e-7);

    release (view, { 238.0f, 124.0f });
    EXPECT_EQ (view.getMouseCursor(), juce::MouseCursor());

    // Up zooms out again.
    dragGesture ({ 238.0f, 100.0f }, { { 0.0f, -24.0f } });
    EXPECT_NEAR (range.range().start, 0.05 - 2 * 0.25 * 0.08, 1e-7);
    EXPECT_NEAR (range.range().end, 0.85 + 2 * 0.75 * 0.08, 1e-7);
}

TEST_F (Navigation, RightPressOnTheViewOrTheZoomStripShowsTheWholeCycle)
{
    for (auto* target : { static_cast<juce::Component*> (&view), static_cast<juce::Component*> (&range) })
    {
        range.setRange (0.2, 0.4);
        press (*target, { 500.0f, 10.0f }, right);
        release (*target, { 500.0f, 10.0f }, right);

        const auto what = target == &view ? "view" : "zoom strip";
        EXPECT_EQ (range.range().start, 0.0) << what;
        EXPECT_EQ (range.range().end, 1.0) << what;
        EXPECT_EQ (range.leftHandleArea().getX(), 0) << what;
        EXPECT_EQ (range.rightHandleArea().getRight(), viewWidth) << what;
        EXPECT_FALSE (view.getNavigation().isDragging()) << what;
        EXPECT_FALSE (range.isDraggingLeft() || range.isDraggingRight() || range.isDraggingBar()) << what;
    }
}

TEST_F (Navigation, DoubleClickBringsTheClickedEventToTheStart)
{
    // One beat of 24000 samples at 120 BPM and 48 kHz; a click at a known phase of every cycle.
    TestPlayHead playHead;
    processor->setPlayHead (&playHead);
    processor->prepareToPlay (48000.0, 480);

    const auto playCycleWithClickAt = [&] (int phase)
    {
        juce::AudioBuffer<float> block (8, 480);

        for (int offset = 0; offset < 24000; offset += 480)
        {
            block.clear();

            if (phase >= offset && phase < offset + 480)
                block.setSample (0, phase - offset, 1.0f), block.setSample (1, phase - offset, 1.0f);

            juce::MidiBuffer midi;
            processor->processBlock (block, midi);
            playHead.ppq += 480.0 / 24000.0;
        }
    };

    const auto clickIndex = [&]
    {
        for (int i = 0; i < 24000; ++i)
            if (data.capture.buffers[1][i] == 1.0f)
                return i;

        return -1;
    };

    // A latency already set: the event drawn at a quarter of the width goes to the start.
    data.settings.latencyOffsetSamples = 1000;
    playCycleWithClickAt (7000);
    ASSERT_EQ (clickIndex(), 6000);

    move (view, { 238.0f, 100.0f });
    EXPECT_EQ (view.getNavigation().readout().sampleUnderMouse, 6000u);
    doubleClick (view, { 238.0f, 100.0f });
    EXPECT_EQ (data.settings.latencyOffsetSamples, 7000);
    EXPECT_EQ (view.getButtonStrip().shownText (14), "lat 7000");

    playCycleWithClickAt (7000);
    EXPECT_EQ (clickIndex(), 0);
    processor->setPlayHead (nullptr);

    // From 0 it is the sample under the pointer; the sum never leaves the range.
    data.settings.latencyOffsetSamples = 0;
    doubleClick (view, { 238.0f, 100.0f });
    EXPECT_EQ (data.settings.latencyOffsetSamples, 6000);

    data.settings.latencyOffsetSamples = ScopeSettings::maxLatencyOffset - 10;
    doubleClick (view, { 238.0f, 100.0f });
    EXPECT_EQ (data.settings.latencyOffsetSamples, ScopeSettings::maxLatencyOffset);
}

// ---------------------------------------------------------------------------------------------
// Read-out and the areas a move repaints.

TEST_F (Navigation, ReadoutGivesTimeBeatAndSampleUnderThePointer)
{
    data.capture.setSampleRate (48000.0);
    data.capture.setTempo (120.0);      // 24000 samples and 500 ms a beat, one beat a cycle

    const struct { double start, end; float x; const char* ms; const char* beat; const char* samples; } cases[] = {
        { 0.0, 1.0, 476.0f, " 250.00 ms", "   0.50 beat", "   12000 smp" },
        { 0.5, 1.0, 476.0f, " 375.00 ms", "   0.75 beat", "   18000 smp" },
        { 0.0, 1.0, 0.0f,   " 0.00 ms",   "   0.00 beat", "   0 smp" },
        { 0.0, 1.0, 1.0f,   " 0.52 ms",   "   0.00 beat", "   25 smp" },
    };

    for (const auto& c : cases)
    {
        range.setRange (c.start, c.end);
        move (view, { c.x, 100.0f });
        EXPECT_EQ (view.getNavigation().readout().lines[1], c.ms) << c.x;
        EXPECT_EQ (view.getNavigation().readout().lines[2], c.beat) << c.x;
        EXPECT_EQ (view.getNavigation().readout().lines[3], c.samples) << c.x;
    }

    move (view, { 100.0f, 50.0f });
    EXPECT_EQ (view.getNavigation().readout().box, juce::Rectangle<int> (120, 70, 70, 50));
    EXPECT_EQ (view.getNavigation().readout().x, 100);

    // Near the lower right corner the box stays inside.
    move (view, { 940.0f, 170.0f });
    EXPECT_EQ (view.getNavigation().readout().box, juce::Rectangle<int> (viewWidth - 80, waveHeight - 80, 70, 50));

    // Outside the view nothing is computed.
    exit (view, { 1000.0f, 100.0f });
    move (view, { 476.0f, 100.0f });
    EXPECT_EQ (view.getNavigation().readout().x, 940);
}

TEST_F (Navigation, PointerMovesLeaveNoTraceOfWherePointerWas)
{
    // The view renews only the areas a move asks for; whatever it forgot would keep the old
    // marker, lines, level text or box in its image. Each case compares the kept picture with
    // a whole new one (a trace cut at a repainted area's edge may differ by a shade there).
    fill (0, 0.5f);

    const struct { juce::Point<float> from, to; bool values; } cases[] = {
        { { 100.0f, 50.0f }, { 300.0f, 80.0f }, true },
        { { 300.0f, 80.0f }, { 900.0f, 170.0f }, true },      // the box held in the corner
        { { 500.0f, 60.0f }, { 300.0f, 190.0f }, true },      // onto the button strip
        { { 300.0f, 190.0f }, { 420.0f, 30.0f }, true },      // and back
        { { 100.0f, 50.0f }, { 300.0f, 80.0f }, false },
    };

    for (const auto& c : cases)
    {
        data.settings.showValues = c.values;
        view.getButtonStrip().updateAllButtons();
        move (view, c.from);
        renderEditor();

        move (view, c.to);
        const auto differing = pixelsKeptStale (2);

        EXPECT_EQ (differing, 0) << c.from.toString() << " -> " << c.to.toString() << " values " << c.values;
    }
}

} // namespace kalmiron::test
