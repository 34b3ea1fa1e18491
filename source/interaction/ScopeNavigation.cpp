#include "ScopeNavigation.h"
#include "DragTracker.h"
#include "ViewServices.h"
#include "ZoomStrip.h"
#include "../editor/ScopeLayout.h"
#include "../processor/ScopeState.h"

#include <cmath>

namespace kalmiron
{

namespace
{
    constexpr int readoutOffset = 20, readoutMargin = 80;
    constexpr int readoutWidth = 70, readoutHeight = 50;
    constexpr double wheelStep = 0.2, wheelMinimumSpan = 0.25;
}

ScopeNavigation::ScopeNavigation (ScopeState& scopeState, juce::Component& scopeView, ZoomStrip& strip,
                                  ViewServices& viewServices, const ScopeLayout& viewLayout)
    : state (scopeState),
      view (scopeView),
      zoomStrip (strip),
      services (viewServices),
      layout (viewLayout)
{
}

void ScopeNavigation::beginMiddleDrag()
{
    dragging = true;
    view.setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

void ScopeNavigation::press (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        zoomStrip.resetRange();
    }
    else if (e.mods.isLeftButtonDown())
    {
        dragging = true;
        view.setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    }
}

void ScopeNavigation::release()
{
    view.setMouseCursor (juce::MouseCursor());
    dragging = false;
}

void ScopeNavigation::drag()
{
    // The editor's tracker has not seen this event yet: each step applies the movement of the
    // one before.
    const auto* tracker = services.dragMeasurement();

    if (tracker == nullptr)
        return;

    const auto& range = zoomStrip.range();
    auto s = range.start, en = range.end;
    const auto w = range.span;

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
        const auto rel = (double) lastMouse.x / layout.scopeWidth;
        s += 2.0 * rel * d;
        en -= 2.0 * (1.0 - rel) * d;
    }

    zoomStrip.setRange (s, en);
    computeReadout();
}

void ScopeNavigation::bringPointerSampleToStart()
{
    // The capture stores cycle phase P at index P - latency, so the clicked sample comes to
    // the start of the display when its own latency is added to the one in force.
    auto& settings = state.settings;
    settings.setLatencyOffset ((int64_t) values.sampleUnderMouse + (int64_t) settings.latencyOffsetSamples);
}

void ScopeNavigation::wheel (const juce::MouseWheelDetails& details)
{
    // Away from the user zooms in, about the position under the pointer; the step shrinks with
    // the span but never below a quarter of the wheel's step.
    const auto& range = zoomStrip.range();
    const auto rel = (double) view.getMouseXYRelative().x / layout.scopeWidth;
    const auto f = -details.deltaY * wheelStep;
    const auto k = 2.0 * range.span + wheelMinimumSpan;

    zoomStrip.setRange (range.start - rel * f * k, range.end + (1.0 - rel) * f * k);
}

void ScopeNavigation::computeReadout()
{
    if (! mouseInside)
        return;

    const auto& capture = state.capture;
    const auto scopeWidth = layout.scopeWidth;

    values.box = { juce::jmin (lastMouse.x + readoutOffset, scopeWidth - readoutMargin),
                   juce::jmin (juce::jmax (lastMouse.y + readoutOffset, 0), layout.scopeHeight - readoutMargin),
                   readoutWidth, readoutHeight };
    values.x = lastMouse.x;

    const auto q = (float) lastMouse.x / (float) scopeWidth;
    const auto& range = zoomStrip.range();
    const auto p = (float) (q * ((range.start + range.span) - range.start) + range.start);

    // Left of the cycle's start (or with no width to measure in) there is no sample: 0.
    const auto sample = std::trunc (p * (state.settings.beatsPerCycle * capture.samplesPerBeat));
    values.sampleUnderMouse = sample >= 0.0 ? (uint32_t) std::fmin (sample, 4294967295.0) : 0u;

    const auto ms = (float) (values.sampleUnderMouse / capture.sampleRate * 1000.0);
    values.lines[1] = " " + juce::String ((double) ms, 2) + " ms";
    values.lines[2] = "   " + juce::String (ms / capture.msPerBeat, 2) + " beat";
    values.lines[3] = "   " + juce::String (values.sampleUnderMouse) + " smp";
}

} // namespace kalmiron
