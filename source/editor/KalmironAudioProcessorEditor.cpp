#include "KalmironAudioProcessorEditor.h"
#include "NuskLook.h"
#include "PixelCoordinates.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kalmiron
{

void DragTracker::press (juce::Point<float> position) noexcept
{
    x = lastX = (int32_t) position.x;
    y = lastY = (int32_t) position.y;
    std::fill (std::begin (absDx), std::end (absDx), 0);
    std::fill (std::begin (absDy), std::end (absDy), 0);
    dxPixels = dyPixels = 0;
    dxNorm = dyNorm = 0.0f;
}

void DragTracker::drag (juce::Point<float> position, int editorWidth, int editorHeight) noexcept
{
    ringIndex = (ringIndex + 1) % ringSize;

    x = (int32_t) position.x;
    y = (int32_t) position.y;
    dxPixels = x - lastX;
    dyPixels = y - lastY;
    lastX = x;
    lastY = y;

    dxNorm = (float) dxPixels / (float) editorWidth;
    dyNorm = (float) dyPixels / (float) editorHeight;

    absDx[ringIndex] = std::abs (dxPixels);
    absDy[ringIndex] = std::abs (dyPixels);

    int64_t sumX = 0, sumY = 0;

    for (int i = 0; i < ringSize; ++i)
    {
        sumX += absDx[i];
        sumY += absDy[i];
    }

    vertical = sumX < sumY;
    horizontal = ! vertical;
}

} // namespace kalmiron

namespace
{
    constexpr int minWidth = kalmiron::ScopeData::minEditorWidth, minHeight = kalmiron::ScopeData::minEditorHeight;
    constexpr int maxWidth = kalmiron::ScopeData::maxEditorWidth, maxHeight = kalmiron::ScopeData::maxEditorHeight;
    constexpr double aspectRatio = 4.0;
    constexpr int viewMarginX = 4, viewMarginY = 2, statusMargin = 2;
}

KalmironAudioProcessorEditor::KalmironAudioProcessorEditor (KalmironAudioProcessor& p)
    : AudioProcessorEditor (p),
      scopeData (&p.data)
{
    scopeData->editorDragState = &dragTracker;
    scope.scopeData = scopeData;
    scope.zoomStrip.scopeData = scopeData;
    scope.skinEditor.scopeData = scopeData;
    scope.zoomStrip.dragTracker = &dragTracker;

    setOpaque (true);

    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    getConstrainer()->setFixedAspectRatio (aspectRatio);

    startTimer (timerPeriodMs);
    addMouseListener (this, true);
    addAndMakeVisible (scope);

    // The stored size as it is: the limits and the ratio govern later resizing only.
    setSize (scopeData->editorWidth, scopeData->editorHeight);

    scopeData->hintCallback = [this] (const juce::String& text, int)
    {
        hintText = text;
        repaint (statusArea);
    };

    scopeData->editorOpen = true;
    juce::LookAndFeel::setDefaultLookAndFeel (&kalmiron::globalLook);
}

KalmironAudioProcessorEditor::~KalmironAudioProcessorEditor()
{
    scopeData->editorOpen = false;
    scopeData->editorWidth = lastWidth;
    scopeData->editorHeight = lastHeight;

    // The processor outlives this editor: leave it no pointer into it. The hint sink stays, as
    // views call it only while an editor is open, and the next editor replaces it.
    scopeData->editorDragState = nullptr;
}

void KalmironAudioProcessorEditor::resized()
{
    auto b = getLocalBounds();
    lastWidth = b.getWidth();
    lastHeight = b.getHeight();
    statusArea = b;

    viewArea = b.withTrimmedBottom (juce::jmin (statusBarHeight, b.getHeight()))
                .reduced (viewMarginX, viewMarginY);
    scope.setBounds (viewArea);

    statusArea.setTop (viewArea.getBottom());
    statusArea.reduce (statusMargin, statusMargin);
}

void KalmironAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));

    g.setColour (juce::Colour (statusFill));
    g.fillRect (statusArea);

    g.setFont (kalmiron::arialFont ("Bold Italic"));
    g.setColour (statusTextColour);
    g.drawText (hintText, statusArea, juce::Justification::centredLeft, true);
    g.drawText (juce::String ("Zarv Kalmiron ") + "1.0.02" + " beta____", statusArea, juce::Justification::centredRight, true);
}

void KalmironAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    dragTracker.press (e.position);
}

void KalmironAudioProcessorEditor::mouseDrag (const juce::MouseEvent& e)
{
    dragTracker.drag (e.position, lastWidth, lastHeight);
}

void KalmironAudioProcessorEditor::mouseUp (const juce::MouseEvent&)
{
}

void KalmironAudioProcessorEditor::timerCallback()
{
    auto& data = *scopeData;
    const auto& settings = data.settings;
    const auto& zoom = scope.zoomStrip;

    // The position within the current cycle as a fraction, negative before the song's start.
    const double beatsPerCycle = settings.beatsPerCycle;
    const auto q = data.beatPosition / beatsPerCycle;
    const auto f = (double) (float) ((q - std::trunc (q)) * beatsPerCycle / beatsPerCycle);

    const auto x = (float) ((f - zoom.start) / (zoom.end - zoom.start) * scope.scopeWidth);
    scope.playX = x;

    if (x > scope.lastPlayX)
    {
        scope.playRepaintArea.setRight (kalmiron::toPixel (x + 2.0f));
        scope.playRepaintArea.setLeft (kalmiron::toPixel (scope.lastPlayX - 3.0f));
    }
    else
    {
        // Wrapped, standing or not a number: the whole waveform area, and the hold of the
        // shown peak may end.
        scope.playRepaintArea = scope.scopeArea;

        auto& sum = data.peaks[0];
        auto& single = data.peaks[1 + settings.shownInput()];

        if (settings.showSum && sum.holdExpired)
            sum.decaying = true;
        else if (settings.showSingle && single.holdExpired)
            single.decaying = true;
    }

    scope.lastPlayX = x;
    scope.repaint (scope.playRepaintArea);
}
