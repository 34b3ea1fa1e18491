#include "ScopeView.h"
#include "DarkLook.h"
#include "PictureCache.h"
#include "PhysicalPixels.h"
#include "PixelCoordinates.h"
#include "WaveformTrace.h"
#include "../processor/ScopeState.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kalmiron
{

namespace
{
    constexpr int markerSize = 8, lineBand = 2, columnBand = 4;

    /** An event's position in whole pixels, truncated toward zero. */
    juce::Point<int> pixelPosition (const juce::MouseEvent& e) noexcept
    {
        return { toPixel (e.position.x), toPixel (e.position.y) };
    }
}

namespace
{
    /** Sets every pixel of an area to a colour, as a fill that replaces what was there does: one
        row pixel by pixel, the others copied from it. */
    void fillReplacing (juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
    {
        area = area.getIntersection (image.getBounds());

        if (area.isEmpty() || ! (image.getFormat() == juce::Image::RGB || image.getFormat() == juce::Image::ARGB))
            return;

        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
        const auto source = colour.getPixelARGB();
        auto* first = pixels.getPixelPointer (area.getX(), area.getY());

        for (int x = 0; x < area.getWidth(); ++x)
        {
            auto* pixel = first + x * pixels.pixelStride;

            if (pixels.pixelFormat == juce::Image::RGB)
                reinterpret_cast<juce::PixelRGB*> (pixel)->set (source);
            else
                reinterpret_cast<juce::PixelARGB*> (pixel)->set (source);
        }

        const auto rowBytes = (size_t) (area.getWidth() * pixels.pixelStride);

        for (int y = 1; y < area.getHeight(); ++y)
            std::memcpy (first + y * pixels.lineStride, first, rowBytes);
    }
}

ScopeView::ScopeView (ScopeState& scopeState)
    : state (scopeState),
      zoomStrip (*this),
      skinEditor (scopeState.settings.skin),
      strip (scopeState, *this, *this, darkLook()),
      navigation (scopeState, *this, zoomStrip, *this, layout)
{
    addAndMakeVisible (zoomStrip);
    addChildComponent (skinEditor);

    skinEditor.onPaletteChange = [this] {
        strip.updateAllButtons();
        repaint();
    };

    setCachedComponentImage (new PictureCache (*this));
    showOpacityOf (readSnapshot (1.0f));
}

ScopeView::~ScopeView() = default;

void ScopeView::showOpacityOf (const PictureSnapshot& shown)
{
    // The view covers what lies behind it unless its background lets it through; opaque, its
    // kept picture needs no alpha and reaches the window without blending.
    if (shown.backgroundIsOpaque() != isOpaque())
        setOpaque (shown.backgroundIsOpaque());
}

void ScopeView::sendHint (const juce::String& text)
{
    if (hintSink)
        hintSink (text);
}

void ScopeView::resized()
{
    const auto w = getWidth(), h = getHeight();

    layout.bounds = { 0, 0, w, h };
    layout.scopeWidth = w;

    const auto skinLeft = (int) (w * 0.5);
    skinEditor.setBounds (skinLeft, 0, juce::jmax (0, w - skinLeft), h);

    textHeight = 12.0f;

    zoomStrip.setBounds (0, (int) ((float) h - (float) ScopeLayout::zoomStripHeight), w, ScopeLayout::zoomStripHeight);
    layout.scopeHeight = (int) ((float) h - (float) ScopeLayout::zoomStripHeight);

    layout.scopeArea = layout.bounds;
    layout.scopeArea.setBottom (layout.scopeHeight);
    playRepaintArea = layout.scopeArea;

    strip.layout (w, layout.scopeHeight);

    layout.centreY = (float) (layout.scopeHeight * 0.5);
}

void ScopeView::showChangedSettings()
{
    strip.updateAllButtons();
    skinEditor.showCurrentSkin();
    repaint();
}

PictureSnapshot ScopeView::readSnapshot (float displayScale) const noexcept
{
    return PictureSnapshot::read (state, zoomStrip.range(), getWidth(), getHeight(), displayScale, painted ? &snapshot : nullptr);
}

void ScopeView::paint (juce::Graphics& g)
{
    // Everything below draws from this one value; nothing reads the settings again.
    snapshot = readSnapshot (g.getInternalContext().getPhysicalPixelScaleFactor());
    painted = true;

    // A background made translucent since the last tick: the picture behind shows again from
    // the next paint on.
    showOpacityOf (snapshot);

    g.setFont (textHeight);
    drawBase (g);
    drawLengthWarning (g);
    drawMouseReadout (g);
    drawPeak (g);

    if (snapshot.showPlayPosition)
    {
        g.setColour (juce::Colour (snapshot.colour (SkinPalette::playPositionColour)));
        g.drawVerticalLine (toPixel (playX), 0.0f, (float) layout.scopeHeight);
        g.drawVerticalLine (toPixel (playX - 1.0f), 0.0f, (float) layout.scopeHeight);
    }

    paintedPlayX = playX;

    strip.paint (g);
}

void ScopeView::drawBase (juce::Graphics& g)
{
    // The background, the lines, the grid and the traces change only when the capture writes or
    // the snapshot changes: they are kept in an image of their own, drawn again only where stale.
    // Over an opaque background the layer has no alpha: it is copied, not blended, into the picture.
    const auto scale = snapshot.displayScale;
    const auto imageBounds = PhysicalPixels::covering (layout.bounds, scale);
    const auto format = snapshot.backgroundIsOpaque() ? juce::Image::RGB : juce::Image::ARGB;

    if (base.isNull() || base.getBounds() != imageBounds.withZeroOrigin() || base.getFormat() != format || snapshot != baseSnapshot)
    {
        base = juce::Image (format, juce::jmax (1, imageBounds.getWidth()), juce::jmax (1, imageBounds.getHeight()), true);
        baseValid.clear();
        baseSnapshot = snapshot;
    }

    juce::RectangleList<int> stale (g.getClipBounds().getIntersection (layout.bounds));
    stale.subtract (baseValid);

    for (const auto& area : stale)
    {
        // Each stale area is replaced by the background and drawn whole in physical pixels:
        // nothing of what it held shows through a translucent background, and no clip edge is
        // left half drawn.
        const auto pixels = PhysicalPixels::covering (area, scale);
        fillReplacing (base, pixels, juce::Colour (snapshot.colour (SkinPalette::backgroundColour)));

        juce::Graphics baseGraphics (base);
        auto& context = baseGraphics.getInternalContext();
        context.clipToRectangle (pixels);
        context.addTransform (juce::AffineTransform::scale (scale));
        drawBaseLayer (baseGraphics);

        // The traces go straight into the layer's pixels, over what the context drew.
        juce::Image::BitmapData basePixels (base, juce::Image::BitmapData::readWrite);
        TraceCanvas canvas { basePixels, pixels, scale };
        drawWaveforms (canvas);
        baseValid.add (area);
    }

    PhysicalPixels::drawAtOrigin (g, base, scale);
}

void ScopeView::drawBaseLayer (juce::Graphics& g)
{
    const auto colour = [this] (int slot) { return juce::Colour (snapshot.colour (slot)); };
    const auto scopeWidth = layout.scopeWidth, scopeHeight = layout.scopeHeight;

    g.setColour (colour (SkinPalette::zeroDbLinesColour));
    g.drawHorizontalLine (toPixel (snapshot.fullScaleHighY (layout.centreY)), 0.0f, (float) scopeWidth);
    g.drawHorizontalLine (toPixel (snapshot.fullScaleLowY (layout.centreY)), 0.0f, (float) scopeWidth);

    // The cycle is divided into four, whatever its length in beats.
    g.setColour (colour (SkinPalette::gridColour));
    g.drawHorizontalLine (toPixel (layout.centreY), 0.0f, (float) scopeWidth);

    for (int k = 1; k <= 3; ++k)
    {
        const auto f = (float) (k * 0.25);
        const auto x = (float) ((f - snapshot.visibleStart) / (snapshot.visibleEnd - snapshot.visibleStart) * scopeWidth);
        g.drawVerticalLine (toPixel (x), 0.0f, (float) scopeHeight);
    }
}

void ScopeView::drawWaveforms (TraceCanvas& canvas)
{
    const auto traceFrame = snapshot.traceFrame (layout.scopeHeight);
    TraceRaster::Trace shown[CaptureState::numBuffers - 1];
    int numShown = 0;

    // The traces are shaped one by one and drawn together, in order.
    const auto draw = [&] (int buffer, juce::Colour stroke, juce::Colour fill) {
        const WaveformTrace::Style style { stroke, fill, snapshot.waveformScale, snapshot.paintStroke, snapshot.paintFill, snapshot.strokeWidth };
        const auto needed = WaveformTrace::pointsReachingClip (PhysicalPixels::coveredBy (canvas.clip, canvas.scale), layout.scopeWidth, WaveformTrace::outlineWidth (style));
        const auto* points = traces[buffer].pointsFor (state.capture.buffers[buffer], traceFrame, needed);
        shown[numShown] = WaveformTrace::shapePoints (traceGeometry[(size_t) numShown], canvas.scale, points, traceFrame, style, needed);
        ++numShown;
    };

    const auto inputColour = [this] (int input, int offset) { return juce::Colour (snapshot.inputColour (input, offset)); };

    if (snapshot.showLayers)
    {
        for (int input = 0; input < ScopeState::numInputs; ++input)
            if (snapshot.inputEnabled[input])
                draw (1 + input, inputColour (input, 0), inputColour (input, 1));

        TraceRaster::draw (canvas, shown, numShown);
        return;
    }

    // A single input is drawn even while switched off: it then holds silence.
    const auto shownInput = snapshot.shownInput;

    if (snapshot.showSingle)
        draw (1 + shownInput, inputColour (shownInput, 0), inputColour (shownInput, 1));
    else
        draw (0, juce::Colour (snapshot.colour (SkinPalette::sumStrokeColour)), juce::Colour (snapshot.colour (SkinPalette::sumFillColour)));

    TraceRaster::draw (canvas, shown, numShown);
}

void ScopeView::buffersChanged()
{
    for (auto& trace : traces)
        trace.invalidate();

    baseValid.clear();
}

ScopeView::ShownPeak ScopeView::currentPeak (const PictureSnapshot& shown) const noexcept
{
    if (! (shown.showSum || shown.showSingle))
        return {};

    const auto& tracker = state.capture.peaks[shown.shownBuffer()];
    return { true, tracker.position.load(), tracker.level.load() };
}

juce::Rectangle<int> ScopeView::areaReading (const CaptureState::WrittenChunks& written) const noexcept
{
    // The columns whose drawing reads what was written: the segments on either side of those
    // points, with their joints, bars and anti-aliased edges. Every kept trace has the frame
    // last drawn; those not drawn add nothing.
    WaveformTrace::PointRange points { WaveformTrace::numPoints, -1 };

    for (const auto& trace : traces)
    {
        const auto reading = trace.pointsReading (written);
        points = { std::min (points.first, reading.first), std::max (points.last, reading.last) };
    }

    if (points.first > points.last)
        return {};

    const auto outline = WaveformTrace::outlineWidth ({ {}, {}, snapshot.waveformScale, snapshot.paintStroke, snapshot.paintFill, snapshot.strokeWidth });
    const auto margin = (int) std::ceil (3.5 * outline + 3.0) + 1;
    const auto pointX = [this] (int i) { return (double) i * layout.scopeWidth / (double) (WaveformTrace::numPoints - 1); };
    const auto left = (int) std::floor (pointX (std::max (0, points.first - 1))) - margin;
    const auto right = (int) std::ceil (pointX (std::min (WaveformTrace::numPoints - 1, points.last + 1))) + margin;

    // Bars reach past the waveform area: the whole height of the view.
    return { left, 0, right - left, getHeight() };
}

juce::Rectangle<int> ScopeView::repaintWhatChanged (const CaptureState::WrittenChunks& written, juce::Rectangle<int> writtenArea)
{
    juce::Rectangle<int> changed;

    const auto add = [this, &changed] (juce::Rectangle<int> area) {
        area = area.getIntersection (layout.bounds);

        if (! area.isEmpty())
        {
            repaint (area);
            changed = changed.isEmpty() ? area : changed.getUnion (area);
        }
    };

    if (! written.empty())
    {
        add (writtenArea);

        // The read-out shows the sample under the pointer and its level.
        if (navigation.isPointerInside() && navigation.isOverWaveforms())
            repaintAfterMove();
    }

    if (const auto peak = currentPeak (snapshot); peak != tickPeak)
    {
        if (tickPeak.shown)
        {
            const auto [x, y] = peakCross (tickPeak.position, tickPeak.level);
            add (peakCrossArea (x, y));
        }

        if (peak.shown)
        {
            const auto [x, y] = peakCross (peak.position, peak.level);
            add (peakCrossArea (x, y));
        }

        // The level, right-aligned at the top.
        add ({ layout.scopeWidth - peakTextWidth, 0, peakTextWidth, peakTextHeight });
        tickPeak = peak;
    }

    return changed;
}

void ScopeView::movePlayCursor (double cycleFraction)
{
    const auto written = state.capture.takeWritten();
    const auto writtenArea = areaReading (written);

    for (auto& trace : traces)
        trace.samplesWritten (written);

    baseValid.subtract (writtenArea);

    // The picture as it would be drawn now, against the one last drawn: any difference (a
    // restore, a new tempo, a width set in the skin editor) renews the whole waveform area.
    const auto now = readSnapshot (snapshot.displayScale);
    const auto unchanged = ! painted || now == snapshot; // before the first paint nothing is drawn yet
    showOpacityOf (now);

    // A position that is not a number stands at the start of the range.
    const auto fraction = std::isfinite (cycleFraction) ? cycleFraction : now.visibleStart;
    const auto x = (float) heldCoordinate ((fraction - now.visibleStart) / (now.visibleEnd - now.visibleStart) * layout.scopeWidth);
    playX = x;

    if (x > lastPlayX && unchanged)
    {
        // The strip swept since the last tick, over the whole waveform area's height (a standing
        // tick before may have left the repainted area empty).
        playRepaintArea = layout.scopeArea;
        playRepaintArea.setRight (toPixel (x + 2.0f));
        playRepaintArea.setLeft (toPixel (lastPlayX - 3.0f));
        repaint (playRepaintArea);

        // What changed away from the cursor shows too: columns the capture wrote elsewhere (a
        // latency offset moves them), the peak's cross and level, the read-out, and the cursor
        // where a paint since the last tick drew it (a new range moves it).
        repaintWhatChanged (written, writtenArea);

        if (paintedPlayX != lastPlayX)
            repaint (cursorColumns (paintedPlayX));

        standing = false;
    }
    else
    {
        // Wrapped, standing or not a number: the hold of the shown peak may end, unless the
        // picture is held (frozen), peaks and all.
        if (! (x > lastPlayX) && ! state.capture.frozen)
        {
            const auto& settings = state.settings;
            auto& sum = state.capture.peaks[0];
            auto& single = state.capture.peaks[1 + settings.shownInput()];

            if (settings.showSum && sum.holdExpired)
                sum.decaying = true;
            else if (settings.showSingle && single.holdExpired)
                single.decaying = true;
        }

        // Standing since the last tick, with the whole picture renewed once since: only what
        // changed. Otherwise the whole waveform area.
        if (x == lastPlayX && standing && unchanged && paintedPlayX == x)
        {
            playRepaintArea = repaintWhatChanged (written, writtenArea);
        }
        else
        {
            playRepaintArea = layout.scopeArea;
            repaint (playRepaintArea);
            tickPeak = currentPeak (now);
        }

        standing = x == lastPlayX;
    }

    lastPlayX = x;
}

juce::Rectangle<int> ScopeView::cursorColumns (float x) const noexcept
{
    // The two columns of the cursor ending at x, with the margins of the sweep's strips.
    return juce::Rectangle<int>::leftTopRightBottom (toPixel (x - 3.0f), 0, toPixel (x + 2.0f), layout.scopeHeight);
}

void ScopeView::mouseEnter (const juce::MouseEvent&)
{
    strip.forgetHover (false);
    navigation.pointerEntered();
    sendHint (helpText);
    repaint();
}

void ScopeView::mouseExit (const juce::MouseEvent&)
{
    strip.forgetHover (true);
    navigation.pointerExited();
    repaint();
}

void ScopeView::mouseMove (const juce::MouseEvent& e)
{
    if (! navigation.isPointerInside())
        return;

    const auto p = pixelPosition (e);
    navigation.pointerMovedTo (p);

    if (strip.area().contains (p))
    {
        strip.hover (p);
        navigation.setOverWaveforms (false);
    }
    else
    {
        if (strip.isHovered())
        {
            sendHint (helpText);
            strip.leave();
        }

        strip.forgetHover (true);
        navigation.setOverWaveforms (true);
        navigation.computeReadout();
    }

    repaintAfterMove();
}

void ScopeView::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isMiddleButtonDown())
        navigation.beginMiddleDrag();

    if (strip.area().contains (pixelPosition (e)))
    {
        // The hand cursor of a middle press stays until the release; its drag works the strip.
        navigation.endDrag();
        strip.mouseDown (e);
        return;
    }

    navigation.press (e);
    repaint();
}

void ScopeView::mouseUp (const juce::MouseEvent&)
{
    navigation.release();
}

void ScopeView::mouseDrag (const juce::MouseEvent& e)
{
    if (! navigation.isDragging())
    {
        strip.mouseDrag (e);
        return;
    }

    if (dragTracker == nullptr)
        return;

    navigation.drag();
    repaint();
}

void ScopeView::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto p = pixelPosition (e);

    if (strip.area().contains (p))
    {
        strip.mouseDoubleClick (e);
    }
    else if (layout.scopeArea.contains (p))
    {
        navigation.bringPointerSampleToStart();
        strip.updateAllButtons();
        repaint();
    }
}

void ScopeView::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    navigation.wheel (wheel);
    repaint();
}

void ScopeView::repaintAfterMove()
{
    // Text and the marker's ring are anti-aliased a pixel or two beyond their boxes.
    constexpr int fringe = 2;

    const auto marker = [] (juce::Point<int> centre) {
        return juce::Rectangle<int> (centre.x - markerSize / 2, centre.y - markerSize / 2, markerSize, markerSize).expanded (fringe);
    };

    const auto& readout = navigation.readout();
    const auto pointer = navigation.pointer();
    const auto scopeWidth = layout.scopeWidth, scopeHeight = layout.scopeHeight;

    repaint (marker (marks.lastBall));
    repaint (marker ({ readout.x, ballYUnderPointer() })); // where the next paint puts it
    repaint (0, marks.lastCrosshair.y - lineBand / 2, scopeWidth, lineBand);
    repaint (0, pointer.y - lineBand / 2, scopeWidth, lineBand);
    repaint (marks.lastCrosshair.x - columnBand / 2, 0, columnBand, scopeHeight);
    repaint (pointer.x - columnBand / 2, 0, columnBand, scopeHeight);

    // The level text and the read-out box where they were and where the next paint puts them.
    repaint (marks.lastLevelTextArea.expanded (fringe));
    repaint (levelTextAreaAt (pointer.y).expanded (fringe));

    if (state.settings.showValues)
    {
        repaint (marks.lastReadoutBox.expanded (fringe));
        repaint (readout.box.expanded (fringe));
    }

    if (strip.area().contains (pointer))
        repaint (strip.area());
}

} // namespace kalmiron
