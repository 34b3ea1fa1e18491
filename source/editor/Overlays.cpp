#include "BeatHeader.h"
#include "NuskLook.h"
#include "PixelCoordinates.h"
#include "../processor/ScopeData.h"

#include <cmath>

namespace kalmiron
{

namespace
{
    constexpr juce::uint32 warningColour = 0xFF808060;
    constexpr int crossHalfSize = 5;
    constexpr int levelTextWidth = 60, levelTextHeight = 10;
    constexpr int readoutFirstBaseline = 10;
    constexpr float ballSize = 4.0f, ballThickness = 2.0f;

    /** A linear magnitude in dB with two decimals; zero gives minus infinity. */
    juce::String decibels (float magnitude)
    {
        return juce::String ((float) (20.0 * std::log10 ((double) magnitude)), 2);
    }
}

void BEAT_HEADER::drawLengthWarning (juce::Graphics& g)
{
    if (! (cycleLength > longestCycle))
        return;

    g.setColour (juce::Colour (warningColour));
    g.drawText ("warning, reached max lengh of buffer: " + juce::String ((int) longestCycle) + " samples",
                getLocalBounds(), juce::Justification::centred, true);
}

void BEAT_HEADER::drawMouseReadout (juce::Graphics& g)
{
    if (! (mouseInside && mouseOverScope))
        return;

    const auto& data = *scopeData;
    const auto& settings = data.settings;
    const auto& skin = data.skin;
    const auto colour = [&skin] (int slot) { return juce::Colour (skin.getColour (slot)); };
    const auto& source = data.buffers[settings.showSingle ? 1 + shownInput : 0];

    g.setColour (colour (SkinPalette::mouseVLineColour));
    g.drawVerticalLine (readoutX, 0.0f, (float) scopeHeight);
    lastCrosshair = lastMouse;

    if (settings.showValues)
    {
        g.setColour (colour (SkinPalette::dataBackgroundColour));
        g.fillRect (readoutBox);

        if (settings.showLayers)
        {
            readoutLines[0] = {};
        }
        else
        {
            const auto s = source[std::min (sampleUnderMouse, ScopeData::lastIndex)].load();
            readoutLines[0] = " " + decibels (std::abs (s)) + " dB";
            ballY = toPixel ((fullScaleHighY - fullScaleLowY) * (s + 1.0) * 0.5 + fullScaleLowY);

            g.setColour (colour (SkinPalette::ballColour));
            g.drawEllipse ((float) readoutX - 2.0f, (float) ballY - 2.0f, ballSize, ballSize, ballThickness);
            lastBall = { readoutX, ballY };
        }

        const auto text = juce::StringArray (readoutLines, 4).joinIntoString (juce::newLine);
        g.setColour (colour (SkinPalette::dataTextColour));
        g.drawMultiLineText (text, readoutBox.getX(), readoutBox.getY() + readoutFirstBaseline,
                             readoutBox.getWidth(), juce::Justification::left, 0.0f);
        lastReadoutBox = readoutBox;
    }

    g.setColour (colour (SkinPalette::mouseHLineColour));
    g.drawHorizontalLine (lastMouse.y, 0.0f, (float) scopeWidth);

    levelTextArea = { scopeWidth - levelTextWidth, lastMouse.y, levelTextWidth, levelTextHeight };

    // The amplitude drawn at the pointer's height.
    const auto a = (float) (2.0 * (lastMouse.y - fullScaleLowY) / (fullScaleHighY - fullScaleLowY) - 1.0);
    g.setColour (colour (SkinPalette::mouseHDataColour));
    g.drawText (decibels (std::abs (a)) + " dB", levelTextArea, juce::Justification::topRight, true);
    lastLevelTextArea = levelTextArea;
}

void BEAT_HEADER::drawPeak (juce::Graphics& g)
{
    g.setFont (arialFont ("Bold"));

    const auto& data = *scopeData;
    const auto& settings = data.settings;

    if (! (settings.showSum || settings.showSingle))
        return;

    const auto& skin = data.skin;
    g.setColour (juce::Colour (skin.getColour (SkinPalette::peakCrossColour)));

    const auto firstVisible = (float) (cycleLength * visibleStart);
    const auto lastVisible = (float) (cycleLength * visibleSpan + firstVisible);

    // The live setting, kept to an input number, not this paint's copy.
    const auto& tracker = data.peaks[settings.showSum ? 0 : 1 + settings.shownInput()];
    const auto px = (float) tracker.position.load();
    const auto lvl = (float) tracker.level.load();

    const auto y = (float) heldCoordinate ((fullScaleHighY - fullScaleLowY) * (lvl + 1.0) * 0.5 + fullScaleLowY);
    peakX = toPixel (((double) px - firstVisible) * scopeWidth / ((double) lastVisible - firstVisible));

    g.drawVerticalLine (peakX, y - (float) crossHalfSize, y + (float) crossHalfSize);
    g.drawHorizontalLine (toPixel (y), (float) (peakX - crossHalfSize), (float) (peakX + crossHalfSize));

    g.setColour (juce::Colour (skin.getColour (SkinPalette::peakTextColour)));
    g.drawText ("peak: " + decibels (lvl) + " dB ", scopeArea, juce::Justification::topRight, true);
}

} // namespace kalmiron
