/*
 * Lays out and paints the scope view. resized derives every area, the 17 buttons and the centre
 * line from the size. paint copies the shared values it needs from ScopeData, then draws the
 * background, full-scale lines, grid, traces, overlays, play cursor and button strip in that
 * order, each over the last.
 */
#include "BeatHeader.h"
#include "PixelCoordinates.h"
#include "../processor/ScopeData.h"

namespace kalmiron
{

BEAT_HEADER::BEAT_HEADER()
{
    addAndMakeVisible (zoomStrip);
    addChildComponent (skinEditor);

    // A palette change alters the button text colours as well as the picture, so both are renewed.
    skinEditor.onPaletteChange = [this]
    {
        updateAllButtons();
        repaint();
    };

    setBufferedToImage (true);
}

BEAT_HEADER::~BEAT_HEADER() = default;

void BEAT_HEADER::resized()
{
    const auto w = getWidth(), h = getHeight();

    bounds = { 0, 0, w, h };
    scopeWidth = w;

    const auto skinLeft = (int) (w * 0.5);
    skinEditor.setBounds (skinLeft, 0, juce::jmax (0, w - skinLeft), h);

    textHeight = 12.0f;

    zoomStrip.setBounds (0, (int) ((float) h - (float) zoomStripHeight), w, zoomStripHeight);
    scopeHeight = (int) ((float) h - (float) zoomStripHeight);

    scopeArea = bounds;
    scopeArea.setBottom (scopeHeight);
    playRepaintArea = scopeArea;

    // The strip of buttons sits on top of the zoom strip, each button a seventeenth of the
    // width less a 2-pixel gap.
    const auto buttonWidth = (float) w / (float) numButtons - 2.0f;
    const auto stripTop = juce::jmin (scopeHeight, (int) ((float) scopeHeight - (float) buttonStripHeight));
    const auto step = buttonWidth + 2.0f;
    // Example with w = 850: step is 50, buttons are 48 wide and offset is 0, so button i starts at
    // x = 50 i. Any float rounding left over goes to the left edge.
    const auto offset = (float) w - step * (float) numButtons;

    for (int i = 0; i < numButtons; ++i)
    {
        buttons[i].area = { (int) ((float) i * step + offset), stripTop,
                            juce::jmax (0, (int) buttonWidth), scopeHeight - stripTop };
        buttons[i].text = buttonLabels[i];
    }

    // The strip's hit area runs from the first button's left edge to the view's right edge.
    stripArea = buttons[0].area;
    stripArea.setRight (w);

    updateAllButtons();

    centreY = (float) (scopeHeight * 0.5);
}

void BEAT_HEADER::paint (juce::Graphics& g)
{
    // scopeData is dereferenced unconditionally, so it must be set before the first paint.
    const auto& data = *scopeData;
    const auto& skin = data.skin;
    const auto colour = [&skin] (int slot) { return juce::Colour (skin.getColour (slot)); };

    // The copies keep this paint's geometry consistent while the audio thread and the mouse
    // handlers go on changing the sources.
    shownInput = data.settings.shownInput();
    visibleSpan = zoomStrip.span;
    visibleStart = zoomStrip.start;
    cycleLength = data.settings.beatsPerCycle * data.samplesPerBeat;
    scale = data.waveformScale;
    fullScaleLowY = centreY + scale * centreY;
    // Example: scopeHeight 400 gives centreY 200, and with scale 0.5 the full-scale lines fall at
    // 300 and 100.
    fullScaleHighY = centreY - scale * centreY;

    g.setFont (textHeight);

    g.setColour (colour (SkinPalette::backgroundColour));
    g.fillRect (bounds);

    g.setColour (colour (SkinPalette::zeroDbLinesColour));
    g.drawHorizontalLine (toPixel (fullScaleHighY), 0.0f, (float) scopeWidth);
    g.drawHorizontalLine (toPixel (fullScaleLowY), 0.0f, (float) scopeWidth);

    // The cycle is divided into four, whatever its length in beats.
    g.setColour (colour (SkinPalette::gridColour));
    g.drawHorizontalLine (toPixel (centreY), 0.0f, (float) scopeWidth);

    for (int k = 1; k <= 3; ++k)
    {
        const auto f = (float) (k * 0.25);
        // The quarter marks sit within the zoomed window. With start 0 and end 0.5 on 800 pixels,
        // they land at 400, 800 and 1200, the last outside the view.
        const auto x = (float) ((f - zoomStrip.start) / (zoomStrip.end - zoomStrip.start) * scopeWidth);
        g.drawVerticalLine (toPixel (x), 0.0f, (float) scopeHeight);
    }

    drawWaveforms (g);
    drawLengthWarning (g);
    drawMouseReadout (g);
    drawPeak (g);

    if (data.settings.showPlayPosition)
    {
        g.setColour (colour (SkinPalette::playPositionColour));
        g.drawVerticalLine (toPixel (playX), 0.0f, (float) scopeHeight);
        g.drawVerticalLine (toPixel (playX - 1.0f), 0.0f, (float) scopeHeight);
    }

    // Drawn last so that the buttons stay on top of the traces and the cursor.
    drawButtonStrip (g);
}

} // namespace kalmiron
