#include "../editor/BeatHeader.h"
#include "../editor/DragTracker.h"
#include "../editor/PixelCoordinates.h"
#include "../processor/ScopeData.h"

#include <cmath>

namespace kalmiron
{

namespace
{
    constexpr int readoutOffset = 20, readoutMargin = 80;
    constexpr int readoutWidth = 70, readoutHeight = 50;
    constexpr int markerSize = 8, lineBand = 2, columnBand = 4;
    constexpr double wheelStep = 0.2, wheelMinimumSpan = 0.25;

    /** An event's position in whole pixels, truncated toward zero. */
    juce::Point<int> pixelPosition (const juce::MouseEvent& e) noexcept
    {
        return { toPixel (e.position.x), toPixel (e.position.y) };
    }
}

void BEAT_HEADER::mouseEnter (const juce::MouseEvent&)
{
    hoveredButton = -1;
    mouseInside = true;
    sendHint (scopeHelpText);
    repaint();
}

void BEAT_HEADER::mouseExit (const juce::MouseEvent&)
{
    hoveredButton = -1;
    mouseInside = false;
    mouseInStrip = false;
    repaint();
}

void BEAT_HEADER::mouseMove (const juce::MouseEvent& e)
{
    if (! mouseInside)
        return;

    lastMouse = pixelPosition (e);

    if (stripArea.contains (lastMouse))
    {
        trackStripHover (lastMouse);
    }
    else
    {
        if (mouseInStrip)
            leaveStrip();

        mouseInStrip = false;
        mouseOverScope = true;
        hoveredButton = -1;
        computeReadout();
    }

    repaintAfterMove();
}

void BEAT_HEADER::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isMiddleButtonDown())
    {
        dragging = true;
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    }

    if (stripArea.contains (pixelPosition (e)))
    {
        // The hand cursor of a middle press stays until the release.
        stripMouseDown (e);
        return;
    }

    if (e.mods.isRightButtonDown())
    {
        zoomStrip.resetRange();
    }
    else if (e.mods.isLeftButtonDown())
    {
        dragging = true;
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    }

    repaint();
}

void BEAT_HEADER::mouseUp (const juce::MouseEvent&)
{
    setMouseCursor (juce::MouseCursor());
    dragging = false;
}

void BEAT_HEADER::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
    {
        stripMouseDrag (e);
        return;
    }

    // The editor's tracker has not seen this event yet: each step applies the movement of the
    // one before.
    const auto* tracker = scopeData->editorDragState;

    if (tracker == nullptr)
        return;

    auto s = zoomStrip.start, en = zoomStrip.end;
    const auto w = zoomStrip.span;

    if (tracker->horizontal)
    {
        // The content follows the pointer.
        const auto d = tracker->dxNorm * w;
        s -= d;
        en -= d;
    }
    else if (tracker->vertical)
    {
        // Down zooms in, up zooms out, about the position under the pointer.
        const auto d = tracker->dyNorm * w;
        const auto rel = (double) lastMouse.x / scopeWidth;
        s += 2.0 * rel * d;
        en -= 2.0 * (1.0 - rel) * d;
    }

    zoomStrip.setRange (s, en);
    computeReadout();
    repaint();
}

void BEAT_HEADER::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto p = pixelPosition (e);

    if (stripArea.contains (p))
    {
        stripDoubleClick (e);
    }
    else if (scopeArea.contains (p))
    {
        // The capture stores cycle phase P at index P - latency, so the clicked sample comes to
        // the start of the display when its own latency is added to the one in force.
        auto& data = *scopeData;
        data.setLatencyOffset ((int64_t) sampleUnderMouse + (int64_t) data.latencyOffsetSamples);

        updateAllButtons();
        repaint();
    }
}

void BEAT_HEADER::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Away from the user zooms in, about the position under the pointer; the step shrinks with
    // the span but never below a quarter of the wheel's step.
    const auto rel = (double) getMouseXYRelative().x / scopeWidth;
    const auto f = -wheel.deltaY * wheelStep;
    const auto k = 2.0 * zoomStrip.span + wheelMinimumSpan;

    zoomStrip.setRange (zoomStrip.start - rel * f * k, zoomStrip.end + (1.0 - rel) * f * k);
    repaint();
}

void BEAT_HEADER::computeReadout()
{
    if (! mouseInside)
        return;

    const auto& data = *scopeData;

    readoutBox = { juce::jmin (lastMouse.x + readoutOffset, scopeWidth - readoutMargin),
                   juce::jmin (juce::jmax (lastMouse.y + readoutOffset, 0), scopeHeight - readoutMargin),
                   readoutWidth, readoutHeight };
    readoutX = lastMouse.x;

    const auto q = (float) lastMouse.x / (float) scopeWidth;
    const auto& range = zoomStrip;
    const auto p = (float) (q * ((range.start + range.span) - range.start) + range.start);

    // Left of the cycle's start (or with no width to measure in) there is no sample: 0.
    const auto sample = std::trunc (p * (data.settings.beatsPerCycle * data.samplesPerBeat));
    sampleUnderMouse = sample >= 0.0 ? (uint32_t) std::fmin (sample, 4294967295.0) : 0u;

    const auto ms = (float) (sampleUnderMouse / data.sampleRate * 1000.0);
    readoutLines[1] = " " + juce::String ((double) ms, 2) + " ms";
    readoutLines[2] = "   " + juce::String (ms / data.msPerBeat, 2) + " beat";
    readoutLines[3] = "   " + juce::String (sampleUnderMouse) + " smp";
}

void BEAT_HEADER::repaintAfterMove()
{
    const auto marker = [] (juce::Point<int> centre)
    {
        return juce::Rectangle<int> (centre.x - markerSize / 2, centre.y - markerSize / 2, markerSize, markerSize);
    };

    repaint (marker (lastBall));
    repaint (marker ({ readoutX, ballY }));
    repaint (0, lastCrosshair.y - lineBand / 2, scopeWidth, lineBand);
    repaint (0, lastMouse.y - lineBand / 2, scopeWidth, lineBand);
    repaint (lastCrosshair.x - columnBand / 2, 0, columnBand, scopeHeight);
    repaint (lastMouse.x - columnBand / 2, 0, columnBand, scopeHeight);
    repaint (lastLevelTextArea);

    if (scopeData->settings.showValues)
        repaint (lastReadoutBox);

    if (stripArea.contains (lastMouse))
        repaint (stripArea);
}

} // namespace kalmiron
