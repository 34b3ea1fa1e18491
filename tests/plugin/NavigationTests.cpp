#include "InteractionFixture.h"
#include "HostSimulation.h"

namespace kalmiron::test
{

/** The waveform area of the 952 x 221 view: 201 pixels high, over the button strip. */
class Navigation : public Interaction
{
protected:
    Navigation() { enter (view, { 400.0f, 50.0f }); }

    BEAT_ZOOM_HORIZONTAL& range = view.zoomStrip;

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
    EXPECT_DOUBLE_EQ (range.start, 0.0);
    EXPECT_DOUBLE_EQ (range.end, 0.55);

    range.setRange (0.0, 1.0);
    wheel (view, { (float) viewWidth, 100.0f }, 1.0f);
    EXPECT_DOUBLE_EQ (range.start, 0.45);
    EXPECT_DOUBLE_EQ (range.end, 1.0);

    // Towards the user zooms out again, about the pointer; over the strip too.
    range.setRange (0.4, 0.6);
    wheel (view, { 238.0f, 190.0f }, -1.0f);
    EXPECT_NEAR (range.start, 0.4 - 0.25 * 0.13, 1e-12);
    EXPECT_NEAR (range.end, 0.6 + 0.75 * 0.13, 1e-12);
}

TEST_F (Navigation, RepeatedWheelZoomReachesSpanZeroAndComesBack)
{
    int steps = 0;

    while (range.span > 0.0 && steps < 100)
    {
        wheel (view, { 300.0f, 100.0f }, 1.0f);
        ++steps;
        ASSERT_LE (range.start, range.end);
    }

    EXPECT_LT (steps, 20);
    EXPECT_EQ (range.span, 0.0);

    const auto centre = range.start;
    wheel (view, { 300.0f, 100.0f }, -1.0f);
    EXPECT_NEAR (range.span, 0.05, 1e-12);
    EXPECT_NEAR (range.start, centre - 300.0 / viewWidth * 0.05, 1e-12);

    // Back at span 0 the picture draws, and the strip's read-out says so in its own colour.
    range.setRange (centre, centre);
    range.showReadout = true;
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
    EXPECT_NEAR (range.start, 0.20, 1e-9);
    EXPECT_NEAR (range.end, 0.70, 1e-9);
    EXPECT_FALSE (view.dragging);

    // At the start already: it stays while the end goes on, so the span shrinks.
    range.setRange (0.0, 0.5);
    dragGesture ({ 300.0f, 100.0f }, { { 96.0f, 0.0f } });
    EXPECT_EQ (range.start, 0.0);
    EXPECT_NEAR (range.end, 0.45, 1e-9);

    range.setRange (0.5, 1.0);
    dragGesture ({ 300.0f, 100.0f }, { { -96.0f, 0.0f } });
    EXPECT_NEAR (range.start, 0.55, 1e-9);
    EXPECT_EQ (range.end, 1.0);
}

TEST_F (Navigation, VerticalDragZoomsAboutThePointerWithTheHandCursor)
{
    // 24 pixels down in a 240-pixel editor at a quarter of the width: the span loses 0.2 and
    // the position under the pointer stays.
    move (view, { 238.0f, 100.0f });
    press (view, { 238.0f, 100.0f });
    EXPECT_TRUE (view.dragging);
    EXPECT_EQ (view.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::DraggingHandCursor));

    dragTo (view, { 238.0f, 124.0f });
    dragTo (view, { 238.0f, 124.0f });
    EXPECT_NEAR (range.start, 0.05, 1e-7);
    EXPECT_NEAR (range.end, 0.85, 1e-7);
    EXPECT_NEAR (range.start + 0.25 * range.span, 0.25, 1e-7);

    release (view, { 238.0f, 124.0f });
    EXPECT_EQ (view.getMouseCursor(), juce::MouseCursor());

    // Up zooms out again.
    dragGesture ({ 238.0f, 100.0f }, { { 0.0f, -24.0f } });
    EXPECT_NEAR (range.start, 0.05 - 2 * 0.25 * 0.08, 1e-7);
    EXPECT_NEAR (range.end, 0.85 + 2 * 0.75 * 0.08, 1e-7);
}

TEST_F (Navigation, RightPressShowsTheWholeCycle)
{
    range.setRange (0.2, 0.4);
    press (view, { 500.0f, 100.0f }, right);
    release (view, { 500.0f, 100.0f }, right);

    EXPECT_EQ (range.start, 0.0);
    EXPECT_EQ (range.end, 1.0);
    EXPECT_EQ (range.leftHandle.getX(), 0);
    EXPECT_EQ (range.rightHandle.getRight(), viewWidth);
    EXPECT_FALSE (view.dragging);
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
            if (data.buffers[1][i] == 1.0f)
                return i;

        return -1;
    };

    // A latency already set: the event drawn at a quarter of the width goes to the start.
    data.latencyOffsetSamples = 1000;
    playCycleWithClickAt (7000);
    ASSERT_EQ (clickIndex(), 6000);

    move (view, { 238.0f, 100.0f });
    EXPECT_EQ (view.sampleUnderMouse, 6000u);
    doubleClick (view, { 238.0f, 100.0f });
    EXPECT_EQ (data.latencyOffsetSamples, 7000);
    EXPECT_EQ (view.buttons[14].text, "lat 7000");

    playCycleWithClickAt (7000);
    EXPECT_EQ (clickIndex(), 0);
    processor->setPlayHead (nullptr);

    // From 0 it is the sample under the pointer; the sum never leaves the range.
    data.latencyOffsetSamples = 0;
    doubleClick (view, { 238.0f, 100.0f });
    EXPECT_EQ (data.latencyOffsetSamples, 6000);

    data.latencyOffsetSamples = ScopeData::maxLatencyOffset - 10;
    doubleClick (view, { 238.0f, 100.0f });
    EXPECT_EQ (data.latencyOffsetSamples, ScopeData::maxLatencyOffset);
}

// ---------------------------------------------------------------------------------------------
// Read-out and the areas a move repaints.

TEST_F (Navigation, ReadoutGivesTimeBeatAndSampleUnderThePointer)
{
    data.setSampleRate (48000.0);
    data.setTempo (120.0);      // 24000 samples and 500 ms a beat, one beat a cycle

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
        EXPECT_EQ (view.readoutLines[1], c.ms) << c.x;
        EXPECT_EQ (view.readoutLines[2], c.beat) << c.x;
        EXPECT_EQ (view.readoutLines[3], c.samples) << c.x;
    }

    move (view, { 100.0f, 50.0f });
    EXPECT_EQ (view.readoutBox, juce::Rectangle<int> (120, 70, 70, 50));
    EXPECT_EQ (view.readoutX, 100);

    // Near the lower right corner the box stays inside.
    move (view, { 940.0f, 170.0f });
    EXPECT_EQ (view.readoutBox, juce::Rectangle<int> (viewWidth - 80, waveHeight - 80, 70, 50));

    // Outside the view nothing is computed.
    exit (view, { 1000.0f, 100.0f });
    move (view, { 476.0f, 100.0f });
    EXPECT_EQ (view.readoutX, 940);
}

namespace
{
    /** Stands in for the view's image cache and keeps every area asked to be repainted. */
    struct RepaintRecorder : juce::CachedComponentImage
    {
        std::vector<juce::Rectangle<int>>& areas;
        explicit RepaintRecorder (std::vector<juce::Rectangle<int>>& list) : areas (list) {}

        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { areas.push_back ({ -1, -1, 0, 0 }); return true; }
        bool invalidate (const juce::Rectangle<int>& area) override { areas.push_back (area); return true; }
        void releaseResources() override {}
    };
}

TEST_F (Navigation, PointerMoveRepaintsOnlyWhatMoved)
{
    fill (0, 0.5f);
    move (view, { 100.0f, 50.0f });
    renderView();               // the marker, lines, level text and box as last drawn

    std::vector<juce::Rectangle<int>> areas;
    view.setCachedComponentImage (new RepaintRecorder (areas));
    areas.clear();

    move (view, { 300.0f, 80.0f });

    using R = juce::Rectangle<int>;
    const auto ball = view.lastBall;
    const std::vector<R> expected { R (ball.x - 4, ball.y - 4, 8, 8), R (300 - 4, view.ballY - 4, 8, 8),
                                    R (0, 49, viewWidth, 2), R (0, 79, viewWidth, 2),
                                    R (98, 0, 4, waveHeight), R (298, 0, 4, waveHeight),
                                    view.lastLevelTextArea, view.lastReadoutBox };
    EXPECT_EQ (areas, expected);
    EXPECT_EQ (view.lastReadoutBox, R (120, 70, 70, 50));
    EXPECT_EQ (view.lastLevelTextArea, R (viewWidth - 60, 50, 60, 10));

    // Without values no box; over the strip the strip as well.
    data.settings.showValues = false;
    areas.clear();
    move (view, { 300.0f, 190.0f });
    ASSERT_EQ (areas.size(), 8u);
    EXPECT_EQ (areas.back(), view.stripArea);
    EXPECT_EQ (areas[6], view.lastLevelTextArea);
}

} // namespace kalmiron::test
