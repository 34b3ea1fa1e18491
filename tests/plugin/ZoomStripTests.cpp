#include "InteractionFixture.h"

namespace kalmiron::test
{

/** The strip under the 952-pixel view: handles 28 wide, centres 14..910 and 42..938, a track
    of 896 pixels. Gestures start where a hand grabs an element; the pointer then jumps to the
    element's centre, and drags continue from there. */
class ZoomStripGestures : public Interaction
{
protected:
    kalmiron::ZoomStrip& strip = view.getZoomStrip();

    juce::Point<float> centreOf (juce::Rectangle<int> element) const { return element.getCentre().toFloat(); }

    juce::Point<int> pointerInStrip() const { return strip.getMouseXYRelative(); }

    /** A press on an element's centre, the drag steps (each applied at the next event, so a
        last step of nothing ends the movement), then the release. */
    void gesture (juce::Rectangle<int> element, std::initializer_list<juce::Point<float>> steps, int mods = left)
    {
        auto p = centreOf (element);
        press (strip, p, mods);

        for (auto step : steps)
            dragTo (strip, p += step, mods);

        dragTo (strip, p, mods);
        release (strip, p, mods);
    }

    /** Makes the editor's tracker count the next gestures as vertical (or sideways). */
    void trackerDirection (bool vertical)
    {
        editor->getDragTracker().vertical = vertical;
        editor->getDragTracker().horizontal = ! vertical;
    }

    void expectConsistentRange()
    {
        EXPECT_GE (strip.range().start, 0.0);
        EXPECT_LE (strip.range().start, strip.range().end);
        EXPECT_LE (strip.range().end, 1.0);
        EXPECT_EQ (strip.barArea().getX(), strip.leftHandleArea().getRight());
        EXPECT_EQ (strip.barArea().getRight(), strip.rightHandleArea().getX());
    }
};

TEST_F (ZoomStripGestures, LayoutFollowsTheWidth)
{
    const struct { int width, handle, track, rightX; } cases[] = { { 960, 28, 904, 932 }, { 712, 22, 668, 690 },
                                                                  { 1000, 30, 940, 970 }, { 952, 28, 896, 924 } };

    for (const auto& c : cases)
    {
        struct NoServices : ViewServices
        {
            void sendHint (const juce::String&) override {}
            const DragTracker* dragMeasurement() const override { return nullptr; }
            void showSkinEditor() override {}
            void buffersCleared() override {}
        } none;

        kalmiron::ZoomStrip s (none);
        s.setBounds (0, 0, c.width, 20);
        EXPECT_EQ (s.leftHandleArea(), juce::Rectangle<int> (0, 0, c.handle, 20)) << c.width;
        EXPECT_EQ (s.rightHandleArea().getX(), c.rightX) << c.width;
        EXPECT_EQ (s.barArea(), juce::Rectangle<int> (c.handle, 1, c.track, 18)) << c.width;
    }

    // Reversed and out-of-range ranges; a reversed pair is the narrowest range about its mean.
    strip.setRange (0.7, 0.3);
    EXPECT_NEAR (strip.range().start, 0.5 - VisibleRange::minSpan / 2, 1e-15);
    EXPECT_NEAR (strip.range().end, 0.5 + VisibleRange::minSpan / 2, 1e-15);
    EXPECT_EQ (strip.barArea().getWidth(), 0);
    EXPECT_EQ (strip.rightHandleArea().getCentreX() - strip.leftHandleArea().getCentreX(), strip.leftHandleArea().getWidth());

    strip.setRange (-1.0, 2.0);
    EXPECT_EQ (strip.range().start, 0.0);
    EXPECT_EQ (strip.range().end, 1.0);
}

TEST_F (ZoomStripGestures, HandlesDragSidewaysToTheirStops)
{
    enter (strip, { 300.0f, 10.0f });
    EXPECT_EQ (editor->getHintText(), "Scope scroller | clic + up/down = (un)zoom, LR = scroll, rightclic = reset");
    trackerDirection (false);

    // Each handle dragged far towards the other stops 8 pixels and a half handle short of it,
    // then dragged far the other way stops at its own end. The left one is grabbed off its
    // centre: the grab puts the pointer on the centre.
    const struct
    {
        bool left;
        float far, home;
        double startAtFar, endAtFar;
        juce::MouseCursor::StandardCursorType cursor;
    } halves[] = {
        { true, 2000.0f, -500.0f, (916.0 - 28.0) / 896.0, 1.0, juce::MouseCursor::LeftEdgeResizeCursor },
        { false, -500.0f, 2000.0f, 0.0, 8.0 / 896.0, juce::MouseCursor::RightEdgeResizeCursor },
    };

    for (const auto& h : halves)
    {
        const auto handle = [&] { return h.left ? strip.leftHandleArea() : strip.rightHandleArea(); };
        const auto dragging = [&] { return h.left ? strip.isDraggingLeft() : strip.isDraggingRight(); };
        const auto what = h.left ? "left" : "right";

        press (strip, h.left ? juce::Point<float> (3.0f, 3.0f) : centreOf (handle()));
        EXPECT_TRUE (dragging()) << what;
        EXPECT_EQ (pointerInStrip(), handle().getCentre()) << what;
        EXPECT_EQ (strip.getMouseCursor(), juce::MouseCursor (h.cursor)) << what;

        dragTo (strip, { h.far, 10.0f });
        EXPECT_TRUE (strip.isShowingReadout()) << what;
        EXPECT_EQ (strip.barArea().getWidth(), 8) << what;
        EXPECT_EQ (strip.rightHandleArea().getX() - strip.leftHandleArea().getCentreX(), 8 + 14) << what;
        EXPECT_NEAR (strip.range().span, 8.0 / 896.0, 1e-12) << what;
        EXPECT_NEAR (strip.range().start, h.startAtFar, 1e-12) << what;
        EXPECT_NEAR (strip.range().end, h.endAtFar, 1e-12) << what;
        expectConsistentRange();

        dragTo (strip, { h.home, 10.0f });
        EXPECT_EQ (h.left ? strip.leftHandleArea().getX() : strip.rightHandleArea().getCentreX(), h.left ? 0 : 938) << what;
        EXPECT_EQ (h.left ? strip.range().start : strip.range().end, h.left ? 0.0 : 1.0) << what;

        release (strip, { h.home, 10.0f });
        EXPECT_FALSE (dragging()) << what;
        EXPECT_FALSE (strip.isShowingReadout()) << what;
        EXPECT_EQ (strip.getMouseCursor(), juce::MouseCursor()) << what;
    }
}

TEST_F (ZoomStripGestures, BarScrollsAtItsWidthWithinTheTrack)
{
    trackerDirection (false);
    strip.setRange (0.25, 0.5);
    const auto width = strip.barArea().getWidth();

    gesture (strip.barArea(), { { 100.0f, 0.0f } });
    EXPECT_EQ (strip.barArea().getWidth(), width);
    EXPECT_NEAR (strip.range().start, 0.25 + 100.0 / 896.0, 0.5 / 896.0);
    EXPECT_NEAR (strip.range().span, width / 896.0, 1e-12);
    expectConsistentRange();

    gesture (strip.barArea(), { { 2000.0f, 0.0f } });
    EXPECT_EQ (strip.barArea().getWidth(), width);
    EXPECT_EQ (strip.rightHandleArea().getRight(), 952);
    EXPECT_NEAR (strip.range().end, 1.0, 1.0 / 896.0);

    gesture (strip.barArea(), { { -2000.0f, 0.0f } });
    EXPECT_EQ (strip.leftHandleArea().getX(), 0);
    EXPECT_EQ (strip.range().start, 0.0);
}

TEST_F (ZoomStripGestures, VerticalDragsZoomTheBarNeverBelowEightPixels)
{
    // A bar 20 pixels wide, narrowed about its centre by twice the step each side.
    strip.setRange (0.5, 0.5 + 20.0 / 896.0);
    ASSERT_EQ (strip.barArea().getWidth(), 20);
    const auto centre = strip.barArea().getCentreX();

    trackerDirection (true);
    press (strip, centreOf (strip.barArea()));
    EXPECT_TRUE (strip.isDraggingBar());
    auto p = centreOf (strip.barArea());
    dragTo (strip, p += juce::Point<float> (0.0f, 2.0f));    // the tracker learns the step
    dragTo (strip, p += juce::Point<float> (0.0f, 2.0f));
    EXPECT_EQ (strip.barArea().getWidth(), 12);
    dragTo (strip, p += juce::Point<float> (0.0f, 4.0f));
    EXPECT_EQ (strip.barArea().getWidth(), 8);
    EXPECT_NEAR (strip.barArea().getCentreX(), centre, 3);      // the last step is cut short at 8
    dragTo (strip, p += juce::Point<float> (0.0f, 4.0f));    // not allowed at 8
    EXPECT_EQ (strip.barArea().getWidth(), 8);
    expectConsistentRange();

    // Upwards it widens again.
    dragTo (strip, p += juce::Point<float> (0.0f, -5.0f));
    dragTo (strip, p += juce::Point<float> (0.0f, -5.0f));
    EXPECT_EQ (strip.barArea().getWidth(), 8 + 2 * 10);         // the first step still went down
    release (strip, p);

    // At full width nothing widens it.
    strip.setRange (0.0, 1.0);
    gesture (strip.barArea(), { { 0.0f, -10.0f }, { 0.0f, -10.0f } });
    EXPECT_EQ (strip.barArea().getWidth(), 896);
    EXPECT_EQ (strip.range().start, 0.0);
    EXPECT_EQ (strip.range().end, 1.0);

    // A handle moves the other end; Ctrl makes the steps a tenth.
    strip.setRange (0.25, 0.75);
    const auto barRight = strip.barArea().getRight();
    gesture (strip.leftHandleArea(), { { 0.0f, 10.0f }, { 0.0f, 10.0f } });
    EXPECT_EQ (strip.barArea().getRight(), barRight - 2 * 20);
    EXPECT_NEAR (strip.range().start, 0.25, 0.5 / 896.0);
    expectConsistentRange();

    const auto leftEnd = strip.barArea().getX();
    gesture (strip.rightHandleArea(), { { 0.0f, -10.0f }, { 0.0f, -10.0f } }, left | ctrl);
    EXPECT_EQ (strip.barArea().getX(), leftEnd - 2 * 2);
    expectConsistentRange();
}

TEST_F (ZoomStripGestures, DoubleClickAndWheel)
{
    // A right press: with the view's, in the navigation tests.
    strip.setRange (0.2, 0.4);
    doubleClick (strip, { 500.0f, 10.0f });
    EXPECT_EQ (strip.range().start, 0.0);
    EXPECT_EQ (strip.range().end, 1.0);

    // The wheel shows the read-out and leaves the range, and the scope, alone.
    strip.setRange (0.4, 0.8);
    wheel (strip, { 500.0f, 10.0f }, 1.0f);
    EXPECT_TRUE (strip.isShowingReadout());
    EXPECT_EQ (strip.range().start, 0.4);
    EXPECT_EQ (strip.range().end, 0.8);
    EXPECT_EQ (strip.readoutText(), "zoom: 250 %  scroll: 40");

    strip.setRange (0.5, 0.5);
    EXPECT_EQ (strip.readoutText(), "zoom: max  scroll: 50");
}

TEST_F (ZoomStripGestures, StripShadesOutlineAndReadout)
{
    // A range in the middle leaves the strip's own ground visible on both sides.
    strip.setRange (0.2, 0.4);
    auto image = strip.createComponentSnapshot (strip.getLocalBounds());
    const juce::Colour ground (0xFF252525), outline (0xFF202020);
    const auto shaded = over (ground, juce::Colour (0x50202020));
    const auto rightEnd = strip.rightHandleArea().getRight();

    EXPECT_EQ (image.getPixelAt (600, 0), outline);
    EXPECT_EQ (image.getPixelAt (600, 19), outline);
    EXPECT_EQ (image.getPixelAt (0, 10), outline);
    EXPECT_EQ (image.getPixelAt (600, 2), shaded);                  // the top fifth
    EXPECT_EQ (image.getPixelAt (600, 10), ground);
    EXPECT_EQ (image.getPixelAt (2, 10), shaded);                   // half a percent at the left
    EXPECT_EQ (image.getPixelAt (5, 10), ground);
    EXPECT_EQ (image.getPixelAt (rightEnd + 1, 10), shaded);        // beside the right handle
    EXPECT_EQ (image.getPixelAt (rightEnd + 3, 10), ground);

    // The read-out, while the bar is held, in its darkened grey.
    trackerDirection (false);
    press (strip, centreOf (strip.barArea()));
    dragTo (strip, centreOf (strip.barArea()));
    ASSERT_TRUE (strip.isShowingReadout());
    image = strip.createComponentSnapshot (strip.getLocalBounds());
    release (strip, centreOf (strip.barArea()));

    int readoutPixels = 0;

    for (int x = 0; x < strip.getWidth(); ++x)
        for (int y = 0; y < strip.getHeight(); ++y)
            readoutPixels += image.getPixelAt (x, y) == juce::Colour (0xFF5B5B5B);

    EXPECT_GT (readoutPixels, 8);
}

TEST_F (ZoomStripGestures, HeldElementsDrawLighter)
{
    const auto pixelAt = [&] (juce::Point<int> p)
    {
        return strip.createComponentSnapshot (strip.getLocalBounds()).getPixelAt (p.x, p.y);
    };

    trackerDirection (false);
    const auto inBar = strip.barArea().getCentre(), inLeft = strip.leftHandleArea().getCentre();
    EXPECT_EQ (pixelAt (inBar), juce::Colour (0xFF313131));
    EXPECT_EQ (pixelAt (inLeft), juce::Colour (0xFF454545));

    press (strip, inBar.toFloat());
    EXPECT_EQ (pixelAt (inBar), juce::Colour (0xFF454545));
    release (strip, inBar.toFloat());

    press (strip, inLeft.toFloat());
    EXPECT_EQ (pixelAt (inLeft), juce::Colour (0xFF7A7A7A));
    EXPECT_EQ (pixelAt ({ strip.leftHandleArea().getX(), 10 }), juce::Colour (0xFF828282));
    release (strip, inLeft.toFloat());
    EXPECT_EQ (pixelAt (inLeft), juce::Colour (0xFF454545));
}

} // namespace kalmiron::test
