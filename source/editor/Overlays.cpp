/*
 * Draws the scope view's overlays on top of the kept base picture: a warning when the cycle
 * outgrows the buffers, the pointer's crosshair with its read-out and level, and the peak's cross
 * with its level text. Every value comes from the current snapshot and the view's layout. Each
 * drawing records where it landed in `marks`, so that repaintAfterMove and repaintWhatChanged can
 * renew both the old place and the new one.
 */
#include "ScopeView.h"
#include "DarkLook.h"
#include "PixelCoordinates.h"
#include "../processor/ScopeState.h"

#include <cmath>

namespace kalmiron
{

namespace
{
    constexpr juce::uint32 warningColour = 0xFF808060;
    constexpr int crossHalfSize = 5;
    constexpr int readoutFirstBaseline = 10;
    constexpr float ballSize = 4.0f, ballThickness = 2.0f;
    constexpr int textFringe = 2; // glyphs overhang their box by a pixel or two

    /** A linear magnitude in dB with two decimals; zero gives minus infinity. */
    juce::String decibels (float magnitude)
    {
        return juce::String ((float) (20.0 * std::log10 ((double) magnitude)), 2);
    }
}

void ScopeView::drawLengthWarning (juce::Graphics& g)
{
    // Written as a negated comparison, so a cycle length that is not a number also draws no
    // warning.
    if (! (snapshot.cycleLength > longestCycle))
        return;

    g.setColour (juce::Colour (warningColour));
    g.drawText ("warning, reached max length of buffer: " + juce::String ((int) longestCycle) + " samples",
                getLocalBounds(), juce::Justification::centred, true);
}

void ScopeView::drawMouseReadout (juce::Graphics& g)
{
    if (! (navigation.isPointerInside() && navigation.isOverWaveforms()))
        return;

    const auto colour = [this] (int slot) { return juce::Colour (snapshot.colour (slot)); };
    const auto& source = state.capture.buffers[snapshot.shownBuffer()];
    const auto fullScaleLowY = snapshot.fullScaleLowY (layout.centreY), fullScaleHighY = snapshot.fullScaleHighY (layout.centreY);
    const auto& readout = navigation.readout();
    const auto pointer = navigation.pointer();
    const auto scopeWidth = layout.scopeWidth;

    g.setColour (colour (SkinPalette::mouseVLineColour));
    g.drawVerticalLine (readout.x, 0.0f, (float) layout.scopeHeight);
    // Kept so that the next move repaints the lines drawn here as well as the new ones.
    marks.lastCrosshair = pointer;

    if (snapshot.showValues)
    {
        g.setColour (colour (SkinPalette::dataBackgroundColour));
        g.fillRect (readout.box);

        if (snapshot.showLayers)
        {
            // With layers shown no single buffer is read out, so there is no level line and no
            // ball.
            marks.levelLine = {};
        }
        else
        {
            // The index is held to the buffer's last sample.
            const auto s = source[std::min (readout.sampleUnderMouse, CaptureState::lastIndex)].load();
            marks.levelLine = " " + decibels (std::abs (s)) + " dB";
            marks.ballY = ballYAt (s);

            g.setColour (colour (SkinPalette::ballColour));
            g.drawEllipse ((float) readout.x - 2.0f, (float) marks.ballY - 2.0f, ballSize, ballSize, ballThickness);
            marks.lastBall = { readout.x, marks.ballY };
        }

        juce::StringArray lines (readout.lines, ScopeNavigation::numReadoutLines);
        // The first read-out line is replaced by the level of the sample under the pointer, or
        // left empty.
        lines.set (0, marks.levelLine);

        g.setColour (colour (SkinPalette::dataTextColour));

        // Text is laid out even where the clip hides it: a repaint elsewhere skips it.
        if (g.clipRegionIntersects (readout.box.expanded (textFringe)))
            g.drawMultiLineText (lines.joinIntoString (juce::newLine), readout.box.getX(), readout.box.getY() + readoutFirstBaseline,
                                 readout.box.getWidth(), juce::Justification::left, 0.0f);
        marks.lastReadoutBox = readout.box;
    }

    g.setColour (colour (SkinPalette::mouseHLineColour));
    g.drawHorizontalLine (pointer.y, 0.0f, (float) scopeWidth);

    marks.levelTextArea = levelTextAreaAt (pointer.y);

    // The amplitude drawn at the pointer's height.
    const auto a = (float) (2.0 * (pointer.y - fullScaleLowY) / (fullScaleHighY - fullScaleLowY) - 1.0);
    // For example, with waveformScale 1 and centreY 100 the full-scale lines sit at 200 and 0, so
    // a pointer at y 50 gives 2 × (50 − 200) / (0 − 200) − 1 = 0.5, shown as -6.02 dB.
    g.setColour (colour (SkinPalette::mouseHDataColour));
    if (g.clipRegionIntersects (marks.levelTextArea.expanded (textFringe)))
        g.drawText (decibels (std::abs (a)) + " dB", marks.levelTextArea, juce::Justification::topRight, true);
    marks.lastLevelTextArea = marks.levelTextArea;
}

// Maps a sample of -1 to fullScaleLowY and +1 to fullScaleHighY; with centreY 100 and
// waveformScale 1, a sample of 0.5 lands at (0 − 200) × 1.5 × 0.5 + 200 = 50.
int ScopeView::ballYAt (float sample) const noexcept
{
    const auto fullScaleLowY = snapshot.fullScaleLowY (layout.centreY), fullScaleHighY = snapshot.fullScaleHighY (layout.centreY);
    return toPixel ((fullScaleHighY - fullScaleLowY) * (sample + 1.0) * 0.5 + fullScaleLowY);
}

// The ball's height for the same clamped sample the read-out shows, so a repaint can cover where
// the next paint puts it.
int ScopeView::ballYUnderPointer() const noexcept
{
    const auto& source = state.capture.buffers[snapshot.shownBuffer()];
    return ballYAt (source[std::min (navigation.readout().sampleUnderMouse, CaptureState::lastIndex)].load());
}

// The peak's position maps through the visible part of the cycle: with cycleLength 1000,
// visibleStart 0.25 and visibleSpan 0.5, samples 250 to 750 span the width, so position 500 on a
// 400-pixel view lands at x 200.
std::pair<int, float> ScopeView::peakCross (uint32_t position, double level) const noexcept
{
    const auto firstVisible = (float) (snapshot.cycleLength * snapshot.visibleStart);
    const auto lastVisible = (float) (snapshot.cycleLength * snapshot.visibleSpan + firstVisible);
    const auto fullScaleLowY = snapshot.fullScaleLowY (layout.centreY), fullScaleHighY = snapshot.fullScaleHighY (layout.centreY);
    const auto px = (float) position;
    const auto lvl = (float) level;

    // y is held but stays fractional, so the cross's vertical line starts and ends at the exact
    // level, while x is a whole pixel.
    const auto y = (float) heldCoordinate ((fullScaleHighY - fullScaleLowY) * (lvl + 1.0) * 0.5 + fullScaleLowY);
    const auto x = toPixel (((double) px - firstVisible) * layout.scopeWidth / ((double) lastVisible - firstVisible));
    return { x, y };
}

// An 11-by-11 box around the centre, widened by 2 to 15 by 15.
juce::Rectangle<int> ScopeView::peakCrossArea (int x, float y) noexcept
{
    // The cross, with a pixel of its anti-aliased ends around it.
    return juce::Rectangle<int> (x - crossHalfSize, toPixel (y) - crossHalfSize, 2 * crossHalfSize + 1, 2 * crossHalfSize + 1).expanded (2);
}

void ScopeView::drawPeak (juce::Graphics& g)
{
    // Set before the early return, so the font stays on the context for whatever paint draws after
    // this.
    g.setFont (arialFont ("Bold"));

    // With layers shown there is no single shown buffer whose peak could be marked.
    if (! (snapshot.showSum || snapshot.showSingle))
        return;

    g.setColour (juce::Colour (snapshot.colour (SkinPalette::peakCrossColour)));

    const auto& tracker = state.capture.peaks[snapshot.shownBuffer()];
    const auto position = tracker.position.load();
    const auto level = tracker.level.load();
    const auto lvl = (float) level;
    const auto [peakX, y] = peakCross (position, level);

    marks.peakX = peakX;

    g.drawVerticalLine (peakX, y - (float) crossHalfSize, y + (float) crossHalfSize);
    g.drawHorizontalLine (toPixel (y), (float) (peakX - crossHalfSize), (float) (peakX + crossHalfSize));

    g.setColour (juce::Colour (snapshot.colour (SkinPalette::peakTextColour)));
    // The same box repaintWhatChanged renews when the peak changes; outside it the text is
    // skipped.
    if (g.clipRegionIntersects ({ layout.scopeWidth - peakTextWidth, 0, peakTextWidth, peakTextHeight }))
        g.drawText ("peak: " + decibels (lvl) + " dB ", layout.scopeArea, juce::Justification::topRight, true);
}

} // namespace kalmiron
