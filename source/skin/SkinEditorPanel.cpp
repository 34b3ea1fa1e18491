#include "SkinEditorPanel.h"

#include "../editor/DarkLook.h"

namespace kalmiron
{

namespace
{
    constexpr int defaultWidth = 600, defaultHeight = 400;

    constexpr double alphaMin = 0.0, alphaMax = 1.0, alphaStep = 0.01;
    constexpr double initialAlpha = 0.75;
    constexpr double strokeMin = SkinPalette::minStrokeWidth, strokeMax = SkinPalette::maxStrokeWidth;
    constexpr double strokeStep = SkinPalette::strokeWidthStep;

    /** Just under 256: every slider step maps to a byte, 1.0 would not wrap, and a slot whose
        alpha went through the slider's two decimals comes back within one of its byte. */
    constexpr float alphaScale = 255.996f;
    constexpr float alphaByteMax = 255.0f;

    // Layout, as fractions of the panel's width and height.
    constexpr float pickerX = 0.03f, pickerY = 0.0f, pickerW = 0.4f, pickerH = 0.7f;
    constexpr float sliderX = 0.01f, sliderW = 0.4f, sliderH = 0.05f;
    constexpr float alphaSliderY = 0.71f, strokeSliderY = 0.78f;
    constexpr float presetX = 0.01f, presetW = 0.23f;
    constexpr float closeX = 0.25f, closeW = 0.2f;
    constexpr float bottomRowY = 0.88f, bottomRowH = 0.1f;
    constexpr double listLeft = 0.45, listWidth = 0.55;
    constexpr int numColumns = 2;

    constexpr int swatchInset = 2;
    constexpr int swatchReach = 30; // from the cell's right edge to the swatch's left edge

    constexpr juce::uint32 pickerBackground = 0x80303030;
    constexpr juce::uint32 panelFill = 0x80202020;
    constexpr juce::uint32 listFill = 0xAA303030;
    constexpr juce::uint32 labelColour = 0xFFAAAAAA;
    constexpr juce::uint32 selectionOutline = 0xAAAAAAAA;
    constexpr juce::uint32 listOutline = 0x80008080;
    constexpr float labelHeight = 12.0f;

    /** A widget at fractions of the panel's size, rounded as the framework's relative bounds
        are. The panel's own size is used, not the widget's parent's: the panel sizes itself
        before it adopts its widgets, and a widget without a parent would be measured against
        the screen, which a host scanning the plug-in may not have at all. */
    void placeRelative (juce::Component& widget, float x, float y, float w, float h, juce::Rectangle<int> panel)
    {
        widget.setBounds ((juce::Rectangle<float> (x, y, w, h) * juce::Point<float> ((float) panel.getWidth(), (float) panel.getHeight()))
                              .toNearestInt());
    }
}

SkinEditorPanel::SkinEditorPanel (SkinPalette& palette)
    : skin (palette)
{
    for (int i = 0; i < numSlots; ++i)
        slotLabels[i] = SkinPalette::slotLabels[i];

    setSize (defaultWidth, defaultHeight);

    closeButton.setButtonText ("close");
    closeButton.onClick = [this] { setVisible (false); };

    alphaSlider.setRange (alphaMin, alphaMax, alphaStep);
    alphaSlider.setTextValueSuffix (" alpha");
    alphaSlider.setLookAndFeel (&darkLook());

    addAndMakeVisible (closeButton);
    addAndMakeVisible (colourPicker);
    addAndMakeVisible (alphaSlider);

    // Arrives with nothing selected, so it changes no slot.
    alphaSlider.setValue (initialAlpha, juce::sendNotificationAsync);
    alphaSlider.onValueChange = [this] { applyPickedColour(); };

    colourPicker.addChangeListener (this);
    colourPicker.setLookAndFeel (&darkLook());

    presetBox.addItem ("1_dark", SkinPalette::dark);
    presetBox.addItem ("2_mid", SkinPalette::mid);
    presetBox.addItem ("3_light", SkinPalette::light);
    presetBox.onChange = [this] { presetChosen(); };
    addAndMakeVisible (presetBox);

    strokeSlider.setRange (strokeMin, strokeMax, strokeStep);
    strokeSlider.setTextValueSuffix (" stroke");
    strokeSlider.setLookAndFeel (&darkLook());
    strokeSlider.setValue (SkinPalette::defaultStrokeWidth, juce::dontSendNotification);
    strokeSlider.onValueChange = [this] { strokeChanged(); };
    addAndMakeVisible (strokeSlider);
}

SkinEditorPanel::~SkinEditorPanel()
{
    // The picker hands a change still queued to its listeners when it is destroyed: by then the
    // alpha slider declared after it is gone, and so is most of the owner. Take that last colour
    // into the skin now, while the sliders exist, without calling back into the owner.
    onPaletteChange = nullptr;
    colourPicker.dispatchPendingMessages();
    colourPicker.removeChangeListener (this);
}

void SkinEditorPanel::resized()
{
    const auto w = getWidth(), h = getHeight();

    localArea = { 0, 0, w, h };
    panelWidth = w;
    panelHeight = h;

    placeRelative (colourPicker, pickerX, pickerY, pickerW, pickerH, localArea);
    placeRelative (alphaSlider, sliderX, alphaSliderY, sliderW, sliderH, localArea);
    placeRelative (strokeSlider, sliderX, strokeSliderY, sliderW, sliderH, localArea);

    listArea = { (int) (w * listLeft), 0, (int) (w * listWidth), h };

    // Two columns of 13 cells; a cell is two 26ths of the height, in whole pixels.
    const auto cellWidth = (float) listArea.getWidth() * (1.0f / (float) numColumns);
    const auto cellHeight = (h / numSlots) * 2;

    for (int i = 0; i < numSlots; ++i)
    {
        const auto column = i / slotsPerColumn;
        const auto row = i % slotsPerColumn;
        auto& cell = cells[i];

        cell.bounds = { (int) ((float) column * cellWidth + (float) listArea.getX()),
                        (int) ((float) row * (float) cellHeight),
                        (int) cellWidth,
                        cellHeight };

        cell.swatch = cell.bounds.reduced (swatchInset).withLeft (cell.bounds.getRight() - swatchReach);
        cell.label = slotLabels[i];
    }

    placeRelative (presetBox, presetX, bottomRowY, presetW, bottomRowH, localArea);
    placeRelative (closeButton, closeX, bottomRowY, closeW, bottomRowH, localArea);

    colourPicker.setColour (juce::ColourSelector::backgroundColourId, juce::Colour (pickerBackground));
}

void SkinEditorPanel::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (panelFill));
    g.fillRect (localArea);

    g.setColour (juce::Colour (listFill));
    g.fillRect (listArea);

    g.setFont (labelHeight);

    for (int i = 0; i < numSlots; ++i)
    {
        const auto& cell = cells[i];

        g.setColour (juce::Colour (labelColour));
        g.drawText (cell.label, cell.bounds, juce::Justification::centredLeft, true);

        g.setColour (juce::Colour (skin.getColour (i)));
        g.fillRect (cell.swatch);
    }

    if (juce::isPositiveAndBelow (selectedSlot, numSlots))
    {
        g.setColour (juce::Colour (selectionOutline));
        g.drawRect (cells[selectedSlot].bounds, 1);
    }

    g.setColour (juce::Colour (listOutline));
    g.drawRect (listArea, 1);
}

int SkinEditorPanel::slotAt (juce::Point<int> position) const noexcept
{
    for (int i = 0; i < numSlots; ++i)
        if (cells[i].bounds.contains (position))
            return i;

    return -1;
}

int SkinEditorPanel::getSlotUnderMouse() const
{
    return slotAt (getMouseXYRelative());
}

void SkinEditorPanel::mouseDown (const juce::MouseEvent& e)
{
    const auto position = e.getPosition();

    if (! listArea.contains (position))
        return;

    // The slot under the press itself, not wherever the pointer has gone since.
    selectedSlot = slotAt (position);

    loadSelectedSlot();
    repaint();
}

void SkinEditorPanel::loadSelectedSlot()
{
    if (! juce::isPositiveAndBelow (selectedSlot, numSlots))
        return;

    const juce::Colour colour (skin.getColour (selectedSlot));
    alphaSlider.setValue ((double) colour.getAlpha() / (double) alphaByteMax, juce::dontSendNotification);
    colourPicker.setCurrentColour (colour, juce::dontSendNotification);
}

void SkinEditorPanel::showCurrentSkin()
{
    loadSelectedSlot();

    // A restored width may be anything; the slider shows the one the scope draws.
    strokeSlider.setValue (SkinPalette::offeredStrokeWidth (skin.strokeWidth), juce::dontSendNotification);
    repaint();
}

juce::uint8 SkinEditorPanel::alphaByte (float alpha) noexcept
{
    if (! (alpha > 0.0f)) // NaN included
        return 0;

    if (alpha >= 1.0f)
        return (juce::uint8) alphaByteMax;

    return (juce::uint8) (alpha * alphaScale);
}

juce::uint32 SkinEditorPanel::getPickedColour() const noexcept
{
    return colourPicker.getCurrentColour()
        .withAlpha (alphaByte ((float) alphaSlider.getValue()))
        .getARGB();
}

void SkinEditorPanel::applyPickedColour()
{
    if (! juce::isPositiveAndBelow (selectedSlot, numSlots))
        return;

    skin.colours[selectedSlot] = getPickedColour();

    if (onPaletteChange)
        onPaletteChange();

    repaint();
}

void SkinEditorPanel::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (dynamic_cast<juce::ColourSelector*> (source) != nullptr)
        applyPickedColour();
}

void SkinEditorPanel::presetChosen()
{
    skin.applyPreset (presetBox.getSelectedId());

    // If the width changes, the stroke handler writes the same value back later.
    strokeSlider.setValue (SkinPalette::offeredStrokeWidth (skin.strokeWidth), juce::sendNotificationAsync);

    if (onPaletteChange)
        onPaletteChange();

    repaint();
}

void SkinEditorPanel::strokeChanged()
{
    // The scope draws the new width at its next timer repaint; the button strip is not concerned.
    skin.strokeWidth = (float) strokeSlider.getValue();

    repaint();
}

} // namespace kalmiron
