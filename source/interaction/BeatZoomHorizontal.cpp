/*
 * Keeps a zoomed part of a cycle as start and end fractions between 0 and 1 and draws it as a
 * strip with two handles and a bar spanning the gap between them. resized computes the handle size
 * and the centre limits that setRange maps fractions onto, so it must run before setRange places
 * anything; paint only reads the rectangles and fractions those two leave behind.
 */
#include "BeatZoomHorizontal.h"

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

    /** The handle's x for a centre, both handles centred vertically on the strip. */
    void placeHandle (juce::Rectangle<int>& handle, int centre, int centreY) noexcept
    {
        handle.setPosition (centre - handle.getWidth() / 2, centreY - handle.getHeight() / 2);
    }
}

BEAT_ZOOM_HORIZONTAL::BEAT_ZOOM_HORIZONTAL() = default;
BEAT_ZOOM_HORIZONTAL::~BEAT_ZOOM_HORIZONTAL() = default;

void BEAT_ZOOM_HORIZONTAL::resized()
{
    const auto w = getWidth(), h = getHeight();
    stripWidth = w;
    stripHeight = h;
    bounds = { 0, 0, w, h };

    // Rounded up to an even width so that halfHandle is exactly half, e.g. 9 pixels becomes 10
    // with halfHandle 5.
    handleWidth = (int) ((float) w * handleWidthRatio);

    if (handleWidth > 0 && handleWidth % 2 != 0)
        ++handleWidth;

    leftHandle.setSize (handleWidth, h);
    rightHandle.setSize (handleWidth, h);

    halfHandle = (int) (handleWidth * 0.5);
    // Both handles travel the same distance, w minus two handle widths, so at equal fractions they
    // sit exactly side by side: with w 200 and handleWidth 10 the left centre runs 5..185 and the
    // right 15..195.
    leftMinCentre = halfHandle;
    leftMaxCentre = w - halfHandle - handleWidth;
    rightMinCentre = 3 * halfHandle;
    rightMaxCentre = w - halfHandle;
    trackLength = w - 2 * handleWidth;

    bar.setHeight ((int) (h * 0.9));
    centreY = (int) (h * 0.5);
    bar.setY (centreY - bar.getHeight() / 2);

    // A resize always discards the current range and shows the whole cycle.
    setRange (0.0, 1.0);
    repaint();
}

void BEAT_ZOOM_HORIZONTAL::setRange (double newStart, double newEnd) noexcept
{
    // NaN fails both comparisons of a clamp: it counts as the nearer end of the cycle's range.
    auto a = std::isnan (newStart) ? 0.0 : juce::jlimit (0.0, 1.0, newStart);
    auto b = std::isnan (newEnd) ? 1.0 : juce::jlimit (0.0, 1.0, newEnd);

    // Crossed ends meet at their midpoint, e.g. a start of 0.7 and an end of 0.3 both become 0.5,
    // leaving a zero span.
    if (a > b)
        a = b = (a + b) * 0.5;

    span = b - a;
    start = a;
    end = b;

    // Each fraction maps linearly onto its handle's centre limits; for example, with the numbers
    // above a start of 0.5 puts the left centre at 95.
    placeHandle (leftHandle, (int) std::round ((leftMaxCentre - leftMinCentre) * a + leftMinCentre), centreY);
    placeHandle (rightHandle, (int) std::round ((rightMaxCentre - rightMinCentre) * b + rightMinCentre), centreY);

    bar.setLeft (leftHandle.getRight());
    bar.setRight (rightHandle.getX());
    // Any change of range hides the readout until showReadout is set again.
    showReadout = false;
}

void BEAT_ZOOM_HORIZONTAL::resetRange()
{
    setRange (0.0, 1.0);
    repaint();
}

void BEAT_ZOOM_HORIZONTAL::paint (juce::Graphics& g)
{
    using juce::Colour;

    g.setColour (Colour (stripFill));
    g.fillRect (bounds);

    // A fifth of the strip's height: the shade darkens that band along the top and a thin band
    // down the left edge.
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

    for (auto [handle, held] : { std::pair { leftHandle, draggingLeft }, std::pair { rightHandle, draggingRight } })
    {
        g.setColour (Colour (held ? handleFillHeld : handleFill));
        g.fillRect (handle);
        g.setColour (Colour (held ? heldOutline : handleOutline));
        g.drawRect (handle.toFloat(), 1.0f);
    }

    g.setColour (Colour (shade));
    // A thin shaded band just right of the right handle, below the top band.
    g.fillRect (rightHandle.getRight(), a, (int) (stripWidth * 0.003), stripHeight - a);

    if (showReadout)
    {
        // A zero span zooms without end: shown as the framework prints an infinite quotient.
        const auto zoom = 1.0 / span * 100.0;
        const auto zoomText = std::isfinite (zoom) ? juce::String ((juce::int64) std::round (zoom)) : juce::String ("inf");
        const auto text = "zoom: " + zoomText + " % " + " scroll: " + juce::String ((juce::int64) std::round (start * 100.0));

        const auto darkened = Colour (readoutColour);
        // Each channel is divided by the darkening factor, so 0x80 (128) becomes 91.
        g.setColour (Colour::fromRGB ((juce::uint8) (darkened.getRed() / readoutDarkening),
                                      (juce::uint8) (darkened.getGreen() / readoutDarkening),
                                      (juce::uint8) (darkened.getBlue() / readoutDarkening)));
        g.drawText (text, bounds, juce::Justification::centred, true);
    }
}

} // namespace kalmiron
