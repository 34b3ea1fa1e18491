#include "ScopeView.h"
#include "DarkLook.h"
#include "PictureCache.h"
#include "PixelCoordinates.h"
#include "WaveformTrace.h"
#include "../processor/ScopeState.h"

#include <algorithm>
#include <cmath>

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

    /** The colour of input n's outline (offset 0) or fill (offset 1): slot firstInputSlot + 2n
        + offset, summed wide so that no stored slot number can overflow. */
    juce::Colour inputColour (const SkinPalette& skin, int input, int offset) noexcept
    {
        const auto slot = (int64_t) skin.firstInputSlot + 2 * input + offset;
        const auto inRange = slot >= 0 && slot < SkinPalette::numSlots;
        return juce::Colour (skin.getColour (inRange ? (int) slot : -1));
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
}

ScopeView::~ScopeView() = default;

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

void ScopeView::paint (juce::Graphics& g)
{
    const auto& settings = state.settings;
    const auto& skin = settings.skin;
    const auto colour = [&skin] (int slot) { return juce::Colour (skin.getColour (slot)); };
    const auto& range = zoomStrip.range();
    const auto scopeHeight = layout.scopeHeight;
    const auto centreY = layout.centreY;

    frame.shownInput = settings.shownInput();
    frame.visibleSpan = range.span;
    frame.visibleStart = range.start;
    frame.cycleLength = settings.beatsPerCycle * state.capture.samplesPerBeat;
    frame.scale = settings.waveformScale;
    frame.fullScaleLowY = centreY + frame.scale * centreY;
    frame.fullScaleHighY = centreY - frame.scale * centreY;
    paintedStrokeWidth = skin.strokeWidth;
    painted = true;

    g.setFont (textHeight);
    drawBase (g);
    drawLengthWarning (g);
    drawMouseReadout (g);
    drawPeak (g);

    if (settings.showPlayPosition)
    {
        g.setColour (colour (SkinPalette::playPositionColour));
        g.drawVerticalLine (toPixel (playX), 0.0f, (float) scopeHeight);
        g.drawVerticalLine (toPixel (playX - 1.0f), 0.0f, (float) scopeHeight);
    }

    strip.paint (g);
}

ScopeView::BaseKey ScopeView::currentBaseKey() const noexcept
{
    const auto& settings = state.settings;
    const auto& range = zoomStrip.range();
    BaseKey key;
    key.width = getWidth();
    key.height = getHeight();
    key.start = range.start;
    key.end = range.end;
    key.span = range.span;
    key.cycleLength = frame.cycleLength;
    key.scale = frame.scale;
    key.displayMode = settings.displayMode;
    key.shownInput = frame.shownInput;
    key.paintStroke = settings.paintStroke;
    key.paintFill = settings.paintFill;

    for (int input = 0; input < ScopeState::numInputs; ++input)
        key.inputEnabled[input] = settings.inputEnabled[input];

    settings.skin.writeTo (key.skin);
    return key;
}

bool ScopeView::BaseKey::operator== (const BaseKey& o) const noexcept
{
    return width == o.width && height == o.height && start == o.start && end == o.end && span == o.span && cycleLength == o.cycleLength && scale == o.scale && displayMode == o.displayMode && shownInput == o.shownInput && paintStroke == o.paintStroke && paintFill == o.paintFill && std::equal (std::begin (inputEnabled), std::end (inputEnabled), std::begin (o.inputEnabled)) && std::equal (std::begin (skin), std::end (skin), std::begin (o.skin));
}

void ScopeView::drawBase (juce::Graphics& g)
{
    // The background, the lines, the grid and the traces change only when the capture writes or
    // a setting changes: they are kept in an image of their own, drawn again only where stale.
    const auto key = currentBaseKey();

    if (! hasBase || ! (key == baseKey))
    {
        base = juce::Image (juce::Image::ARGB, juce::jmax (1, getWidth()), juce::jmax (1, getHeight()), true);
        baseValid.clear();
        baseKey = key;
        hasBase = true;
    }

    juce::RectangleList<int> stale (g.getClipBounds().getIntersection (layout.bounds));
    stale.subtract (baseValid);

    for (const auto& area : stale)
    {
        juce::Graphics baseGraphics (base);
        baseGraphics.reduceClipRegion (area);
        drawBaseLayer (baseGraphics);
        baseValid.add (area);
    }

    g.drawImageAt (base, 0, 0);
}

void ScopeView::drawBaseLayer (juce::Graphics& g)
{
    const auto& skin = state.settings.skin;
    const auto colour = [&skin] (int slot) { return juce::Colour (skin.getColour (slot)); };
    const auto& range = zoomStrip.range();
    const auto scopeWidth = layout.scopeWidth, scopeHeight = layout.scopeHeight;

    g.setColour (colour (SkinPalette::backgroundColour));
    g.fillRect (layout.bounds);

    g.setColour (colour (SkinPalette::zeroDbLinesColour));
    g.drawHorizontalLine (toPixel (frame.fullScaleHighY), 0.0f, (float) scopeWidth);
    g.drawHorizontalLine (toPixel (frame.fullScaleLowY), 0.0f, (float) scopeWidth);

    // The cycle is divided into four, whatever its length in beats.
    g.setColour (colour (SkinPalette::gridColour));
    g.drawHorizontalLine (toPixel (layout.centreY), 0.0f, (float) scopeWidth);

    for (int k = 1; k <= 3; ++k)
    {
        const auto f = (float) (k * 0.25);
        const auto x = (float) ((f - range.start) / (range.end - range.start) * scopeWidth);
        g.drawVerticalLine (toPixel (x), 0.0f, (float) scopeHeight);
    }

    drawWaveforms (g);
}

void ScopeView::drawWaveforms (juce::Graphics& g)
{
    const auto& settings = state.settings;
    const auto& skin = settings.skin;
    const WaveformTrace::Frame traceFrame { frame.cycleLength, frame.visibleSpan, frame.visibleStart,
                                            layout.scopeWidth, layout.scopeHeight };

    const auto draw = [&] (int buffer, juce::Colour stroke, juce::Colour fill) {
        const WaveformTrace::Style style { stroke, fill, frame.scale, settings.paintStroke, settings.paintFill, skin.strokeWidth };
        const auto needed = WaveformTrace::pointsReachingClip (g.getClipBounds(), layout.scopeWidth, WaveformTrace::outlineWidth (style));
        const auto* points = traces[buffer].pointsFor (state.capture.buffers[buffer], traceFrame, needed);
        WaveformTrace::drawPoints (g, points, traceFrame, style, needed);
    };

    if (settings.showLayers)
    {
        for (int input = 0; input < ScopeState::numInputs; ++input)
            if (settings.inputEnabled[input])
                draw (1 + input, inputColour (skin, input, 0), inputColour (skin, input, 1));

        return;
    }

    // A single input is drawn even while switched off: it then holds silence.
    const auto shownInput = frame.shownInput;

    if (settings.showSingle)
        draw (1 + shownInput, inputColour (skin, shownInput, 0), inputColour (skin, shownInput, 1));
    else
        draw (0, juce::Colour (skin.getColour (SkinPalette::sumStrokeColour)), juce::Colour (skin.getColour (SkinPalette::sumFillColour)));
}

void ScopeView::buffersChanged()
{
    for (auto& trace : traces)
        trace.invalidate();

    baseValid.clear();
}

ScopeView::ShownPeak ScopeView::currentPeak() const noexcept
{
    const auto& settings = state.settings;

    if (! (settings.showSum || settings.showSingle))
        return {};

    const auto& tracker = state.capture.peaks[settings.showSum ? 0 : 1 + settings.shownInput()];
    return { true, tracker.position.load(), tracker.level.load() };
}

bool ScopeView::paintInputsChanged() const noexcept
{
    const auto cycleLength = state.settings.beatsPerCycle * state.capture.samplesPerBeat;
    return ! painted || cycleLength != frame.cycleLength || state.settings.skin.strokeWidth != paintedStrokeWidth;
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

    const auto& settings = state.settings;
    const auto outline = WaveformTrace::outlineWidth ({ {}, {}, frame.scale, settings.paintStroke, settings.paintFill, settings.skin.strokeWidth });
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

    if (const auto peak = currentPeak(); peak != tickPeak)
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

    const auto& range = zoomStrip.range();
    const auto x = (float) ((cycleFraction - range.start) / (range.end - range.start) * layout.scopeWidth);
    playX = x;

    if (x > lastPlayX)
    {
        // The whole height: after a standing spell the last area may be empty.
        playRepaintArea = layout.scopeArea;
        playRepaintArea.setRight (toPixel (x + 2.0f));
        playRepaintArea.setLeft (toPixel (lastPlayX - 3.0f));
        repaint (playRepaintArea);
        standing = false;
    }
    else
    {
        // Wrapped, standing or not a number: the hold of the shown peak may end, unless the
        // picture is held (frozen), peaks and all.
        const auto& settings = state.settings;
        auto& sum = state.capture.peaks[0];
        auto& single = state.capture.peaks[1 + settings.shownInput()];

        const bool held = state.capture.frozen;

        if (! held && settings.showSum && sum.holdExpired)
            sum.decaying = true;
        else if (! held && settings.showSingle && single.holdExpired)
            single.decaying = true;

        // Standing since the last tick, with the whole picture renewed once since: only what
        // changed. Otherwise the whole waveform area.
        if (x == lastPlayX && standing && ! paintInputsChanged())
        {
            playRepaintArea = repaintWhatChanged (written, writtenArea);
        }
        else
        {
            playRepaintArea = layout.scopeArea;
            repaint (playRepaintArea);
            tickPeak = currentPeak();
        }

        standing = x == lastPlayX;
    }

    lastPlayX = x;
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
    repaint (marker ({ readout.x, marks.ballY }));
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
