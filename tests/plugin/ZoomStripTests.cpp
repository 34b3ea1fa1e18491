#include "InteractionFixture.h"

namespace kalmiron::test
{

/** The strip under the 952-pixel view: handles 28 wide, centres 14..910 and 42..938, a track
    of 896 pixels. Gestures start where a hand grabs an element; the pointer then jumps to the
    element's centre, and drags continue from there. */
class ZoomStrip : public Interaction
{
protected:
    BEAT_ZOOM_HORIZONTAL& strip = view.zoomStrip;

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
        editor->dragTracker.vertical = vertical;
        editor->dragTracker.horizontal = ! vertical;
    }

    void expectConsistentRange()
    {
        EXPECT_GE (strip.start, 0.0);
        EXPECT_LE (strip.start, strip.end);
        EXPECT_LE (strip.end, 1.0);
        EXPECT_EQ (strip.bar.getX(), strip.leftHandle.getRight());
        EXPECT_EQ (strip.bar.getRight(), strip.rightHandle.getX());
    }
};

TEST_F (ZoomStrip, LayoutFollowsTheWidth)
{
    const struct { int width, handle, track, rightX; } cases[] = { { 960, 28, 904, 932 }, { 712, 22, 668, 690 },
                                                                  { 1000, 30, 940, 970 }, { 952, 28, 896, 924 } };

    for (const auto& c : cases)
    {
        BEAT_ZOOM_HORIZONTAL s;
        s.setBounds (0, 0, c.width, 20);
        EXPECT_EQ (s.handleWidth, c.handle) << c.width;
        EXPECT_EQ (s.trackLength, c.track) << c.width;
        EXPECT_EQ (s.leftHandle.getX(), 0) << c.width;
        EXPECT_EQ (s.rightHandle.getX(), c.rightX) << c.width;
        EXPECT_EQ (s.bar, juce::Rectangle<int> (c.handle, 1, c.track, 18)) << c.width;
    }

    // Reversed and out-of-range ranges.
    strip.setRange (0.7, 0.3);
    EXPECT_EQ (strip.start, 0.5);
    EXPECT_EQ (strip.end, 0.5);
    EXPECT_EQ (strip.bar.getWidth(), 0);
    EXPECT_EQ (strip.rightHandle.getCentreX() - strip.leftHandle.getCentreX(), strip.handleWidth);

    strip.setRange (-1.0, 2.0);
    EXPECT_EQ (strip.start, 0.0);
    EXPECT_EQ (strip.end, 1.0);
}

TEST_F (ZoomStrip, HandlesDragSidewaysToTheirStops)
{
    enter (strip, { 300.0f, 10.0f });
    EXPECT_EQ (editor->hintText, "Scope scroller | clic + up/down = (un)zoom, LR = scroll, rightclic = reset");

    // The grab puts the pointer on the handle's centre.
    trackerDirection (false);
    press (strip, { 3.0f, 3.0f });
    EXPECT_TRUE (strip.draggingLeft);
    EXPECT_EQ (pointerInStrip(), strip.leftHandle.getCentre());
    EXPECT_EQ (strip.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::LeftEdgeResizeCursor));

    // Far to the right: it stops 8 pixels and a half handle short of the right handle.
    dragTo (strip, { 2000.0f, 10.0f });
    EXPECT_TRUE (strip.showReadout);
    EXPECT_EQ (strip.leftHandle.getCentreX(), strip.rightHandle.getX() - 8 - 14);
    EXPECT_EQ (strip.bar.getWidth(), 8);
    expectConsistentRange();
    EXPECT_NEAR (strip.span, 8.0 / 896.0, 1e-12);
    EXPECT_NEAR (strip.start, (916.0 - 28.0) / 896.0, 1e-12);
    EXPECT_EQ (strip.end, 1.0);

    // Back past the left end: at its first centre.
    dragTo (strip, { -500.0f, 10.0f });
    EXPECT_EQ (strip.leftHandle.getX(), 0);
    EXPECT_EQ (strip.start, 0.0);
    release (strip, { -500.0f, 10.0f });
    EXPECT_FALSE (strip.draggingLeft);
    EXPECT_FALSE (strip.showReadout);
    EXPECT_EQ (strip.getMouseCursor(), juce::MouseCursor());

    // The right handle, far to the left and back to its end.
    press (strip, centreOf (strip.rightHandle));
    EXPECT_TRUE (strip.draggingRight);
    dragTo (strip, { -500.0f, 10.0f });
    EXPECT_EQ (strip.bar.getWidth(), 8);
    EXPECT_EQ (strip.start, 0.0);
    EXPECT_NEAR (strip.end, 8.0 / 896.0, 1e-12);
    expectConsistentRange();
    dragTo (strip, { 2000.0f, 10.0f });
    EXPECT_EQ (strip.rightHandle.getCentreX(), 938);
    EXPECT_EQ (strip.end, 1.0);
    release (strip, { 2000.0f, 10.0f });
}

TEST_F (ZoomStrip, BarScrollsAtItsWidthWithinTheTrack)
{
    trackerDirection (false);
    strip.setRange (0.25, 0.5);
    const auto width = strip.bar.getWidth();

    gesture (strip.bar, { { 100.0f, 0.0f } });
    EXPECT_EQ (strip.bar.getWidth(), width);
    EXPECT_NEAR (strip.start, 0.25 + 100.0 / 896.0, 0.5 / 896.0);
    EXPECT_NEAR (strip.span, width / 896.0, 1e-12);
    expectConsistentRange();

    gesture (strip.bar, { { 2000.0f, 0.0f } });
    EXPECT_EQ (strip.bar.getWidth(), width);
    EXPECT_EQ (strip.rightHandle.getRight(), 952);
    EXPECT_NEAR (strip.end, 1.0, 1.0 / 896.0);

    gesture (strip.bar, { { -2000.0f, 0.0f } });
    EXPECT_EQ (strip.leftHandle.getX(), 0);
    EXPECT_EQ (strip.start, 0.0);
}

TEST_F (ZoomStrip, VerticalDragsZoomTheBarNeverBelowEightPixels)
{
    // A bar 20 pixels wide, narrowed about its centre by twice the step each side.
    strip.setRange (0.5, 0.5 + 20.0 / 896.0);
    ASSERT_EQ (strip.bar.getWidth(), 20);
    const auto centre = strip.bar.getCentreX();

    trackerDirection (true);
    press (strip, centreOf (strip.bar));
    EXPECT_TRUE (strip.draggingBar);
    auto p = centreOf (strip.bar);
    dragTo (strip, p += juce::Point<float> (0.0f, 2.0f));    // the tracker learns the step
    dragTo (strip, p += juce::Point<float> (0.0f, 2.0f));
    EXPECT_EQ (strip.bar.getWidth(), 12);
    dragTo (strip, p += juce::Point<float> (0.0f, 4.0f));
    EXPECT_EQ (strip.bar.getWidth(), 8);
    EXPECT_NEAR (strip.bar.getCentreX(), centre, 3);      // the last step is cut short at 8
    dragTo (strip, p += juce::Point<float> (0.0f, 4.0f));    // not allowed at 8
    EXPECT_EQ (strip.bar.getWidth(), 8);
    expectConsistentRange();

    // Upwards it widens again.
    dragTo (strip, p += juce::Point<float> (0.0f, -5.0f));
    dragTo (strip, p += juce::Point<float> (0.0f, -5.0f));
    EXPECT_EQ (strip.bar.getWidth(), 8 + 2 * 10);         // the first step still went down
    release (strip, p);

    // At full width nothing widens it.
    strip.setRange (0.0, 1.0);
    gesture (strip.bar, { { 0.0f, -10.0f }, { 0.0f, -10.0f } });
    EXPECT_EQ (strip.bar.getWidth(), 896);
    EXPECT_EQ (strip.start, 0.0);
    EXPECT_EQ (strip.end, 1.0);

    // A handle moves the other end; Ctrl makes the steps a tenth.
    strip.setRange (0.25, 0.75);
    const auto barRight = strip.bar.getRight();
    gesture (strip.leftHandle, { { 0.0f, 10.0f }, { 0.0f, 10.0f } });
    EXPECT_EQ (strip.bar.getRight(), barRight - 2 * 20);
    EXPECT_NEAR (strip.start, 0.25, 0.5 / 896.0);
    expectConsistentRange();

    const auto leftEnd = strip.bar.getX();
    gesture (strip.rightHandle, { { 0.0f, -10.0f }, { 0.0f, -10.0f } }, left | ctrl);
    EXPECT_EQ (strip.bar.getX(), leftEnd - 2 * 2);
    expectConsistentRange();
}

TEST_F (ZoomStrip, RightPressDoubleClickAndWheel)
{
    strip.setRange (0.2, 0.4);
    press (strip, { 500.0f, 10.0f }, right);
    release (strip, { 500.0f, 10.0f }, right);
    EXPECT_EQ (strip.start, 0.0);
    EXPECT_EQ (strip.end, 1.0);
    EXPECT_FALSE (strip.draggingLeft || strip.draggingRight || strip.draggingBar);

    strip.setRange (0.2, 0.4);
    doubleClick (strip, { 500.0f, 10.0f });
    EXPECT_EQ (strip.start, 0.0);
    EXPECT_EQ (strip.end, 1.0);

    // The wheel shows the read-out and leaves the range, and the scope, alone.
    strip.setRange (0.4, 0.8);
    wheel (strip, { 500.0f, 10.0f }, 1.0f);
    EXPECT_TRUE (strip.showReadout);
    EXPECT_EQ (strip.start, 0.4);
    EXPECT_EQ (strip.end, 0.8);
    EXPECT_EQ (strip.readoutText(), "zoom: 250 %  scroll: 40");

    strip.setRange (0.5, 0.5);
    EXPECT_EQ (strip.readoutText(), "zoom: max  scroll: 50");
}

TEST_F (ZoomStrip, StripShadesOutlineAndReadout)
{
    // A range in the middle leaves the strip's own ground visible on both sides.
    strip.setRange (0.2, 0.4);
    auto image = strip.createComponentSnapshot (strip.getLocalBounds());
    const juce::Colour ground (0xFF252525), outline (0xFF202020);
    const auto shaded = over (ground, juce::Colour (0x50202020));
    const auto rightEnd = strip.rightHandle.getRight();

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
    press (strip, centreOf (strip.bar));
    dragTo (strip, centreOf (strip.bar));
    ASSERT_TRUE (strip.showReadout);
    image = strip.createComponentSnapshot (strip.getLocalBounds());
    release (strip, centreOf (strip.bar));

    int readoutPixels = 0;

    for (int x = 0; x < strip.getWidth(); ++x)
        for (int y = 0; y < strip.getHeight(); ++y)
            readoutPixels += image.getPixelAt (x, y) == juce::Colour (0xFF5B5B5B);

    EXPECT_GT (readoutPixels, 8);
}

TEST_F (ZoomStrip, HeldElementsDrawLighter)
{
    const auto pixelAt = [&] (juce::Point<int> p)
    {
        return strip.createComponentSnapshot (strip.getLocalBounds()).getPixelAt (p.x, p.y);
    };

    trackerDirection (false);
    const auto inBar = strip.bar.getCentre(), inLeft = strip.leftHandle.getCentre();
    EXPECT_EQ (pixelAt (inBar), juce::Colour (0xFF313131));
    EXPECT_EQ (pixelAt (inLeft), juce::Colour (0xFF454545));

    press (strip, inBar.toFloat());
    EXPECT_EQ (pixelAt (inBar), juce::Colour (0xFF454545));
    release (strip, inBar.toFloat());

    press (strip, inLeft.toFloat());
    EXPECT_EQ (pixelAt (inLeft), juce::Colour (0xFF7A7A7A));
    EXPECT_EQ (pixelAt ({ strip.leftHandle.getX(), 10 }), juce::Colour (0xFF828282));
    release (strip, inLeft.toFloat());
    EXPECT_EQ (pixelAt (inLeft), juce::Colour (0xFF454545));
}

} // namespace kalmiron::test
