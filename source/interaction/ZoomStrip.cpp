/*
 * Keeps the visible range of the capture cycle in step with the pixel geometry of a bar between
 * two handles. resized() derives the handle size and the limits of each handle's centre from the
 * strip's size and then resets the range. setRange() turns a range into pixels, while drags move
 * the rectangles first and updateRangeFromBar() turns the pixels back into the range. The drag
 * flags set in mouseDown() choose what mouseDrag() moves, and mouseUp() clears them. The bar's
 * state is used by paint(), and the range is used by the parent that mouseDrag() repaints.
 */
#include "ZoomStrip.h"
#include "DragTracker.h"
#include "ViewServices.h"

#include <cmath>

namespace kalmiron
{

namespace
{
    constexpr juce::uint32 stripFill = 0xFF252525;
    constexpr juce::uint32 shade = 0x50202020;
    constexpr juce::uint32 stripOutline = 0xFF202020;
    constexpr juce::uint32 barFill = 0xFF313131, barFillHeld = 0xFF454545;
    constexpr juce::uint32 barOutline = 0xFF393939, heldOutline = 0xFF828282;
    constexpr juce::uint32 handleFill = 0xFF454545, handleFillHeld = 0xFF7A7A7A;
    constexpr juce::uint32 handleOutline = 0xFF202020;
    constexpr juce::uint32 readoutColour = 0xFF808080;
    constexpr float readoutDarkening = 1.4f;
    // Percent; at the narrowest range (within rounding) the text says "max".
    constexpr double maxShownZoom = 100.0 / (VisibleRange::minSpan * 1.000001);

    // Each pixel of vertical drag moves each end of the bar by two pixels, or by a tenth of that
    // with Ctrl; the result is truncated, so with Ctrl a drag of dy -4 gives 0.8 and no step at
    // all.
    constexpr double zoomPixelsPerPixel = 2.0, fineDrag = 0.1;
    constexpr float handleWidthRatio = 0.03f;

    /** The handle's x for a centre, both handles centred vertically on the strip. */
    void placeHandle (juce::Rectangle<int>& handle, int centre, int centreY) noexcept
    {
        handle.setPosition (centre - handle.getWidth() / 2, centreY - handle.getHeight() / 2);
    }
}

// The services are held by reference and must outlive the strip.
ZoomStrip::ZoomStrip (ViewServices& viewServices)
    : services (viewServices)
{}
ZoomStrip::~ZoomStrip() = default;

void ZoomStrip::resized()
{
    const auto w = getWidth(), h = getHeight();
    stripWidth = w;
    stripHeight = h;
    bounds = { 0, 0, w, h };

    // The handle width is made even so that halfHandle is exact; for example, a 400-pixel strip
    // gives handles of 12 and halfHandle 6.
    handleWidth = (int) ((float) w * handleWidthRatio);

    if (handleWidth > 0 && handleWidth % 2 != 0)
        ++handleWidth;

    leftHandle.setSize (handleWidth, h);
    rightHandle.setSize (handleWidth, h);

    halfHandle = (int) (handleWidth * 0.5);
    // The centre limits let each handle reach its edge of the strip or touch the other handle; for
    // w 400 they are 6 and 382 for the left handle, 18 and 394 for the right, and the track is
    // 376.
    leftMinCentre = halfHandle;
    leftMaxCentre = w - halfHandle - handleWidth;
    rightMinCentre = 3 * halfHandle;
    rightMaxCentre = w - halfHandle;
    trackLength = w - 2 * handleWidth;

    bar.setHeight ((int) (h * 0.9));
    centreY = (int) (h * 0.5);
    bar.setY (centreY - bar.getHeight() / 2);

    // Any resize drops the current zoom and shows the whole cycle.
    setRange (0.0, 1.0);
    repaint();
}

void ZoomStrip::setRange (double newStart, double newEnd) noexcept
{
    visible = VisibleRange::clamped (newStart, newEnd);

    // For w 400 and start 0.5, the left centre is 376 * 0.5 + 6 = 194, so the handle spans
    // 188..200; end 1 gives 394 and the span 388..400, and the bar fills 200..388, which is 188
    // pixels or half the track.
    placeHandle (leftHandle, (int) std::round ((leftMaxCentre - leftMinCentre) * visible.start + leftMinCentre), centreY);
    placeHandle (rightHandle, (int) std::round ((rightMaxCentre - rightMinCentre) * visible.end + rightMinCentre), centreY);

    bar.setLeft (leftHandle.getRight());
    bar.setRight (rightHandle.getX());
    showReadout = false;
}

void ZoomStrip::showRangeOf (const ZoomStrip& other) noexcept
{
    // setRange rounds the handles to pixels and takes span as end minus start, so it can differ in
    // the last bits from a span measured from the other strip's bar.
    setRange (other.visible.start, other.visible.end);

    // The other strip's bar made its span and placed its handles to the last bit and pixel.
    if (other.getLocalBounds() == getLocalBounds() && visible.start == other.visible.start && visible.end == other.visible.end)
    {
        visible.span = other.visible.span;
        leftHandle = other.leftHandle;
        rightHandle = other.rightHandle;
        bar = other.bar;
    }
}

void ZoomStrip::resetRange()
{
    setRange (0.0, 1.0);
    repaint();
}

void ZoomStrip::layoutHandlesAroundBar() noexcept
{
    // The handles are placed at the bar's centre plus or minus half its width and half a handle,
    // so that each handle's inner edge meets the bar.
    const auto mid = bar.getX() + bar.getWidth() / 2;
    const auto e = (int) (bar.getWidth() * 0.5);

    placeHandle (leftHandle, mid - halfHandle - e, centreY);
    placeHandle (rightHandle, mid + halfHandle + e, centreY);

    // A handle pushed past the strip is pinned at its edge, and the bar is cut back to meet it.
    if (leftHandle.getX() < 0)
    {
        placeHandle (leftHandle, halfHandle, centreY);
        bar.setLeft (leftHandle.getRight());
    }

    if (rightHandle.getRight() > stripWidth)
    {
        placeHandle (rightHandle, rightMaxCentre, centreY);
        bar.setRight (rightHandle.getX());
    }
}

void ZoomStrip::updateRangeFromBar() noexcept
{
    // A strip too narrow for its handles has no track: the range is empty at its start.
    const auto fraction = [] (double v) { return std::isnan (v) ? 0.0 : VisibleRange::fraction (v); };
    const auto track = (double) trackLength;

    // These invert setRange: with handles of 12 and a track of 376, a bar at 200..388 gives start
    // 0.5, end 1.0 and span 0.5.
    visible.span = fraction (bar.getWidth() / track);
    visible.start = fraction ((bar.getX() - handleWidth) / track);
    visible.end = fraction ((bar.getRight() - handleWidth) / track);
}

void ZoomStrip::mouseEnter (const juce::MouseEvent&)
{
    services.sendHint ("Scope scroller | clic + up/down = (un)zoom, LR = scroll, rightclic = reset");
}

void ZoomStrip::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.position.toInt();

    // A right press resets the range and grabs nothing, so a drag that follows it moves nothing.
    if (e.mods.isRightButtonDown())
    {
        resetRange();
        return;
    }

    // The pointer jumps to the centre of what it grabbed, so that sideways drags put that
    // centre exactly under it.
    const auto grab = [this] (bool& flag, juce::Rectangle<int> element, juce::MouseCursor::StandardCursorType cursorType) {
        flag = true;
        juce::Desktop::setMousePosition (localPointToGlobal (element.getCentre()));
        setMouseCursor (cursorType);
    };

    if (leftHandle.contains (p))
        grab (draggingLeft, leftHandle, juce::MouseCursor::LeftEdgeResizeCursor);
    else if (rightHandle.contains (p))
        grab (draggingRight, rightHandle, juce::MouseCursor::RightEdgeResizeCursor);
    else if (bar.contains (p))
        grab (draggingBar, bar, juce::MouseCursor::DraggingHandCursor);
}

void ZoomStrip::mouseDrag (const juce::MouseEvent& e)
{
    // Without a drag measurement the whole drag is ignored, the readout included.
    const auto* dragTracker = services.dragMeasurement();

    if (dragTracker == nullptr)
        return;

    // The pointer's x is taken as the new centre of the grabbed element.
    const auto mx = getMouseXYRelative().x;

    // Up widens the range (zooms out), down narrows it.
    const auto fine = e.mods.isCtrlDown() ? fineDrag : 1.0;
    // Screen y grows downwards, so an upward drag of dy -5 gives a step of 10, and a bar held by
    // its middle widens by 20.
    auto step = (int) (-dragTracker->dyPixels * zoomPixelsPerPixel * fine);

    if (dragTracker->vertical)
    {
        // A drag may narrow the bar only while it is wider than minBarWidth, and widen it only
        // while it is narrower than the track.
        const auto allowed = (step < 0 && bar.getWidth() > minBarWidth) || (step > 0 && bar.getWidth() < trackLength);

        if (2 * step + bar.getWidth() <= minBarWidth)
            step = juce::jmax (step, minBarWidth - bar.getWidth());

        if (allowed)
        {
            if (draggingBar)
            {
                // Wider or narrower about its centre.
                bar.setX (bar.getX() - step);
                bar.setWidth (juce::jmax (0, bar.getWidth() + 2 * step));
                bar.setHeight (juce::jmax (0, bar.getHeight()));
                layoutHandlesAroundBar();
            }
            else if (draggingLeft)
            {
                // The far end moves.
                bar.setRight (juce::jmax (bar.getRight() + step, leftHandle.getRight()));
                // The right handle follows the bar's new right end, its left edge touching it.
                placeHandle (rightHandle, bar.getRight() + halfHandle, centreY);

                if (rightHandle.getRight() > stripWidth)
                {
                    placeHandle (rightHandle, rightMaxCentre, centreY);
                    bar.setRight (rightHandle.getX());
                }
            }
            else if (draggingRight)
            {
                // The left end moves outwards by the step, never past the right handle.
                bar.setLeft (juce::jmin (bar.getX() - step, rightHandle.getX()));
                placeHandle (leftHandle, bar.getX() - halfHandle, centreY);

                if (leftHandle.getX() < 0)
                {
                    placeHandle (leftHandle, halfHandle, centreY);
                    bar.setLeft (leftHandle.getRight());
                }
            }
        }
    }
    else if (draggingLeft)
    {
        // The centre is kept so that the bar stays at least minBarWidth wide; with the right
        // handle at x 388 and halfHandle 6, the highest centre is 374, which leaves a bar from 380
        // to 388.
        const auto mid = juce::jmin (juce::jmax (mx, leftMinCentre), rightHandle.getX() - minBarWidth - halfHandle);
        placeHandle (leftHandle, mid, centreY);
        bar.setLeft (mid + halfHandle);
    }
    else if (draggingRight)
    {
        const auto mid = juce::jmin (juce::jmax (mx, leftHandle.getRight() + minBarWidth + halfHandle), rightMaxCentre);
        placeHandle (rightHandle, mid, centreY);
        bar.setRight (mid - halfHandle);
    }
    else if (draggingBar)
    {
        // Scrolls at its width, its handles beside it.
        const auto halfBar = (int) (bar.getWidth() * 0.5);
        // The bar's centre is held so that a handle fits on each side; for a 400-pixel strip,
        // handles of 12 and a bar of 100, it stays within 62..338.
        const auto mid = juce::jmax (juce::jmin (mx, stripWidth - handleWidth - halfBar), handleWidth + halfBar);
        bar.setPosition (mid - bar.getWidth() / 2, centreY - bar.getHeight() / 2);
        placeHandle (leftHandle, mid - halfBar - halfHandle, centreY);
        placeHandle (rightHandle, mid + halfBar + halfHandle, centreY);
    }

    if (draggingLeft || draggingRight || draggingBar)
        showReadout = true;

    // Whatever the gesture did, the bar ends up at least minBarWidth wide, and the handles are
    // laid out around it again.
    if (bar.getWidth() <= minBarWidth)
    {
        bar.setWidth (minBarWidth);
        layoutHandlesAroundBar();
    }

    // The range is always read back from whole pixels, so it moves in steps of one track pixel.
    updateRangeFromBar();

    repaint();

    // The parent is repainted so that it draws with the new range.
    if (auto* scope = getParentComponent())
        scope->repaint();
}

void ZoomStrip::mouseUp (const juce::MouseEvent&)
{
    // A release ends every grab, hides the readout and restores the default cursor.
    draggingLeft = draggingRight = draggingBar = false;
    showReadout = false;
    setMouseCursor (juce::MouseCursor());

    repaint();

    if (auto* scope = getParentComponent())
        scope->repaint();
}

void ZoomStrip::mouseDoubleClick (const juce::MouseEvent&)
{
    resetRange();
}

void ZoomStrip::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&)
{
    // Shown at the strip's next repaint; the range stays, and the scope does not get the wheel.
    showReadout = true;
}

void ZoomStrip::paint (juce::Graphics& g)
{
    using juce::Colour;

    g.setColour (Colour (stripFill));
    g.fillRect (bounds);

    const auto a = (int) (stripHeight * 0.2);
    g.setColour (Colour (shade));
    g.fillRect (0, 0, stripWidth, a);
    g.fillRect (0, a, (int) (stripWidth * 0.005), stripHeight - a);

    g.setColour (Colour (stripOutline));
    g.drawRect (bounds.toFloat(), 1.0f);

    g.setColour (Colour (draggingBar ? barFillHeld : barFill));
    g.fillRect (bar);
    g.setColour (Colour (draggingBar ? heldOutline : barOutline));
    g.drawRect (bar.toFloat(), 1.0f);

    // The handles are painted after the bar, so they cover its ends.
    for (auto [handle, held] : { std::pair { leftHandle, draggingLeft }, std::pair { rightHandle, draggingRight } })
    {
        g.setColour (Colour (held ? handleFillHeld : handleFill));
        g.fillRect (handle);
        g.setColour (Colour (held ? heldOutline : handleOutline));
        g.drawRect (handle.toFloat(), 1.0f);
    }

    g.setColour (Colour (shade));
    // A thin shaded band runs just right of the right handle, under the top shade.
    g.fillRect (rightHandle.getRight(), a, (int) (stripWidth * 0.003), stripHeight - a);

    if (showReadout)
    {
        const auto darkened = Colour (readoutColour);
        g.setColour (Colour::fromRGB ((juce::uint8) (darkened.getRed() / readoutDarkening),
                                      (juce::uint8) (darkened.getGreen() / readoutDarkening),
                                      (juce::uint8) (darkened.getBlue() / readoutDarkening)));
        g.drawText (readoutText(), bounds, juce::Justification::centred, true);
    }
}

juce::String ZoomStrip::readoutText() const
{
    // The narrowest range (the scope's wheel gets there) shows as "max".
    const auto zoom = 100.0 / visible.span;
    // A span of 0.4 gives 250 %; at minSpan the zoom is 1e8, which is above maxShownZoom, so the
    // text reads "max".
    const auto zoomText = zoom < maxShownZoom ? juce::String ((juce::int64) std::round (zoom)) + " %" : juce::String ("max");

    // The scroll is the start as a rounded percentage; a start of 0.4 reads 40.
    return "zoom: " + zoomText + " " + " scroll: " + juce::String ((juce::int64) std::round (visible.start * 100.0));
}

} // namespace kalmiron
