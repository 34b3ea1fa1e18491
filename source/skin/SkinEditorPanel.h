#pragma once

#include "SkinPalette.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdint>
#include <functional>

namespace kalmiron
{

/** The skin editor: a panel over the right half of the scope view on which every colour slot
    of the skin, the waveform outline width and the presets are edited.

    The left part holds the widgets (a colour picker reduced to its colour-space square and hue
    strip, an alpha slider, a stroke width slider, the preset box and "close"); the right part
    lists the 26 slots, each a label and a swatch of its current colour. A click on a slot
    selects it and loads its colour into the picker and the alpha slider; every later change of
    either is written into that slot. The panel writes straight into the skin it is given and
    keeps no colour of its own beyond what the picker and the slider show.
*/
class SkinEditorPanel : public juce::Component,
                        public juce::ChangeListener
{
public:
    static constexpr int numSlots = SkinPalette::numSlots;
    static constexpr int slotsPerColumn = 13;

    /** Where one slot sits in the list: its cell and the colour sample at the cell's right end. */
    struct SlotCell
    {
        juce::Rectangle<int> bounds;
        juce::Rectangle<int> swatch;
        juce::String label;
    };

    explicit SkinEditorPanel (SkinPalette& skin);
    ~SkinEditorPanel() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override {}
    void paint (juce::Graphics&) override;
    void resized() override;

    /** Picker changes are written into the selected slot; other broadcasters are ignored. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Writes getPickedColour() into the selected slot and tells the owner. Nothing without a
        selection. */
    void applyPickedColour();

    /** The picker's colour with the alpha slider's value as its alpha byte. */
    juce::uint32 getPickedColour() const noexcept;

    /** The slot whose cell holds the pointer's current position, or -1. */
    int getSlotUnderMouse() const;

    /** The slot whose cell holds a position in panel coordinates, or -1. */
    int slotAt (juce::Point<int> position) const noexcept;

    /** Alpha slider value 0..1 as an alpha byte: 0.5 is 0x7F, 0.67 is 0xAB, 1 is 0xFF. */
    static juce::uint8 alphaByte (float alpha) noexcept;

    /** Shows the skin as it is now, after it changed under the panel (a restored state): the
        list's swatches, the selected slot's colour and alpha, and the stroke width. Calls
        nothing back. */
    void showCurrentSkin();

    std::function<void()> onPaletteChange;
    juce::Rectangle<int> localArea;
    int panelWidth = 0;
    int panelHeight = 0;
    juce::Rectangle<int> listArea;
    int selectedSlot = -1;
    SlotCell cells[numSlots];
    juce::String slotLabels[numSlots];
    juce::ComboBox presetBox { {} };
    juce::TextButton closeButton;
    juce::ColourSelector colourPicker { juce::ColourSelector::showColourspace, pickerEdgeGap };
    juce::Slider alphaSlider;
    juce::Slider strokeSlider;

private:
    static constexpr int pickerEdgeGap = 4;

    void presetChosen();
    void strokeChanged();

    void loadSelectedSlot();

    SkinPalette& skin;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SkinEditorPanel)
};

} // namespace kalmiron
