#include "EditorFixture.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace kalmiron::test
{

namespace
{
    using SkinBytes = std::array<uint8_t, SkinPalette::recordSize>;

    SkinBytes bytesOf (const SkinPalette& skin)
    {
        SkinBytes bytes {};
        skin.writeTo (bytes.data());
        return bytes;
    }

    /** Delivers what is queued on the message thread: async slider, box and picker messages. */
    void dispatchMessages()
    {
        pumpMessages (20);
    }

    /** A left-button event of the desktop's main mouse source on a component. */
    juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<int> position, bool dragged = false)
    {
        const auto p = position.toFloat();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p,
                                 juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &target, &target, now, p, now, 1, dragged);
    }

    /** A press and release at one point of a component. */
    void click (juce::Component& target, juce::Point<int> position)
    {
        const auto e = mouseEvent (target, position);
        target.mouseDown (e);
        target.mouseUp (e);
    }

    /** A press at one point of a component, a drag to another and the release there. */
    void drag (juce::Component& target, juce::Point<int> from, juce::Point<int> to)
    {
        target.mouseDown (mouseEvent (target, from));
        target.mouseDrag (mouseEvent (target, to, true));
        target.mouseUp (mouseEvent (target, to, true));
    }

    juce::uint8 alphaOf (juce::uint32 argb) { return (juce::uint8) (argb >> 24); }
    juce::uint32 rgbOf (juce::uint32 argb)  { return argb & 0x00FFFFFFu; }
}

/** The open editor with the skin editor shown (as the strip's "skin" button shows it), the
    panel's start-up notification delivered, and every palette change it reports counted. */
class SkinEditor : public EditorFixture
{
protected:
    SkinEditorPanel& panel = view.getSkinEditor();
    int paletteChanges = 0;

    SkinEditor()
    {
        panel.onPaletteChange = [this, toOwner = panel.onPaletteChange]
        {
            ++paletteChanges;
            toOwner();
        };

        panel.setVisible (true);
        dispatchMessages();
    }

    void clickSlot (int slot)                { click (panel, panel.cells[slot].bounds.getCentre()); }
    juce::Component& colourSpace()           { return *panel.colourPicker.getChildComponent (0); }

    /** A press in the picker's colour square that moves its saturation and value. */
    void dragInColourSpace (juce::Point<int> to)
    {
        drag (colourSpace(), colourSpace().getLocalBounds().getCentre(), to);
    }

    void chooseAlpha (double value)
    {
        panel.alphaSlider.setValue (value, juce::sendNotificationAsync);
        dispatchMessages();
    }

    void choosePreset (int id)
    {
        panel.presetBox.setSelectedId (id, juce::sendNotificationAsync);
        dispatchMessages();
    }
};

// ---------------------------------------------------------------------------------------------
// Construction and layout.

TEST_F (SkinEditor, WidgetsAsBuilt)
{
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (476, 0, 476, 221));
    EXPECT_EQ (panel.selectedSlot, -1);

    // The picker is its colour square and hue strip only, 4 pixels in from its edge.
    ASSERT_EQ (panel.colourPicker.getNumChildComponents(), 2);
    EXPECT_EQ (colourSpace().getPosition(), juce::Point<int> (4, 4));
    EXPECT_EQ (panel.colourPicker.findColour (juce::ColourSelector::backgroundColourId), juce::Colour (0x80303030));

    EXPECT_EQ (panel.alphaSlider.getValue(), 0.75);
    EXPECT_EQ (panel.alphaSlider.getRange(), juce::Range<double> (0.0, 1.0));
    EXPECT_EQ (panel.alphaSlider.getInterval(), 0.01);
    EXPECT_EQ (panel.alphaSlider.getTextFromValue (0.75), "0.75 alpha");

    EXPECT_EQ (panel.strokeSlider.getValue(), 1.5);
    EXPECT_EQ (panel.strokeSlider.getRange(), juce::Range<double> (0.5, 4.0));
    EXPECT_EQ (panel.strokeSlider.getInterval(), 0.1);
    EXPECT_EQ (panel.strokeSlider.getTextFromValue (1.5), "1.5 stroke");

    for (juce::Component* widget : std::initializer_list<juce::Component*> { &panel.colourPicker, &panel.alphaSlider,
                                                                             &panel.strokeSlider })
        EXPECT_EQ (&widget->getLookAndFeel(), &darkLook());

    ASSERT_EQ (panel.presetBox.getNumItems(), 3);
    const char* const presetNames[] = { "1_dark", "2_mid", "3_light" };

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (panel.presetBox.getItemText (i), presetNames[i]);
        EXPECT_EQ (panel.presetBox.getItemId (i), i + 1);
    }

    EXPECT_EQ (panel.presetBox.getSelectedId(), 0);
    EXPECT_TRUE (panel.presetBox.getText().isEmpty());
    EXPECT_EQ (panel.closeButton.getButtonText(), "close");

    for (int i = 0; i < SkinPalette::numSlots; ++i)
        EXPECT_EQ (panel.cells[i].label, SkinPalette::slotLabels[i]);

    // The initial alpha arrived with nothing selected: no slot, no callback.
    EXPECT_EQ (paletteChanges, 0);
    EXPECT_EQ (bytesOf (data.settings.skin), bytesOf (SkinPalette()));
}

TEST (SkinEditorLayout, CellsWidgetsAndListAtTwoSizes)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> list, firstCell, rightColumnCell, picker, alpha, stroke, presets, close;
        int cellsEnd;
    };

    const Case cases[] = {
        // 300 high: (300 / 26) * 2 = 22-pixel cells, 13 rows ending at 286, 14 pixels left below.
        { 600, 300, { 270, 0, 330, 300 }, { 270, 0, 165, 22 }, { 435, 0, 165, 22 },
          { 18, 0, 240, 210 }, { 6, 213, 240, 15 }, { 6, 234, 240, 15 }, { 6, 264, 138, 30 }, { 150, 264, 120, 30 }, 286 },
        // The panel in the default editor: 476 x 221, 16-pixel cells.
        { 476, 221, { 214, 0, 261, 221 }, { 214, 0, 130, 16 }, { 344, 0, 130, 16 },
          { 14, 0, 190, 155 }, { 5, 157, 190, 11 }, { 5, 172, 190, 11 }, { 5, 194, 109, 22 }, { 119, 194, 95, 22 }, 208 },
    };

    for (const auto& c : cases)
    {
        SkinPalette palette;
        SkinEditorPanel panel (palette);
        panel.setSize (c.w, c.h);
        const auto what = std::to_string (c.w) + "x" + std::to_string (c.h);

        EXPECT_EQ (panel.localArea, juce::Rectangle<int> (0, 0, c.w, c.h)) << what;
        EXPECT_EQ (panel.panelWidth, c.w) << what;
        EXPECT_EQ (panel.panelHeight, c.h) << what;
        EXPECT_EQ (panel.listArea, c.list) << what;
        EXPECT_EQ (panel.cells[0].bounds, c.firstCell) << what;
        EXPECT_EQ (panel.cells[13].bounds, c.rightColumnCell) << what;

        for (int i = 0; i < SkinPalette::numSlots; ++i)
        {
            const auto& cell = panel.cells[i];
            const auto column = i < 13 ? c.firstCell : c.rightColumnCell;
            EXPECT_EQ (cell.bounds, column.withY ((i % 13) * c.firstCell.getHeight())) << what << " slot " << i;

            // The swatch: 28 pixels at the cell's right end, 2 pixels in from it.
            EXPECT_EQ (cell.swatch, juce::Rectangle<int> (cell.bounds.getRight() - 30, cell.bounds.getY() + 2,
                                                           28, cell.bounds.getHeight() - 4)) << what << " slot " << i;
        }

        EXPECT_EQ (panel.cells[12].bounds.getBottom(), c.cellsEnd) << what;
        EXPECT_EQ (panel.cells[25].bounds.getBottom(), c.cellsEnd) << what;

        EXPECT_EQ (panel.colourPicker.getBounds(), c.picker) << what;
        EXPECT_EQ (panel.alphaSlider.getBounds(), c.alpha) << what;
        EXPECT_EQ (panel.strokeSlider.getBounds(), c.stroke) << what;
        EXPECT_EQ (panel.presetBox.getBounds(), c.presets) << what;
        EXPECT_EQ (panel.closeButton.getBounds(), c.close) << what;
    }
}

TEST (SkinEditorLayout, NewPanelPlacesItsWidgetsAtItsOwnSize)
{
    // The panel sizes itself before it adopts its widgets: they are placed against its 600 x 400,
    // never against a screen (which a host scanning the plug-in may not have).
    SkinPalette palette;
    SkinEditorPanel panel (palette);

    EXPECT_EQ (panel.colourPicker.getBounds(), juce::Rectangle<int> (18, 0, 240, 280));
    EXPECT_EQ (panel.alphaSlider.getBounds(), juce::Rectangle<int> (6, 284, 240, 20));
    EXPECT_EQ (panel.strokeSlider.getBounds(), juce::Rectangle<int> (6, 312, 240, 20));
    EXPECT_EQ (panel.presetBox.getBounds(), juce::Rectangle<int> (6, 352, 138, 40));
    EXPECT_EQ (panel.closeButton.getBounds(), juce::Rectangle<int> (150, 352, 120, 40));
}

// ---------------------------------------------------------------------------------------------
// Selecting a slot and writing the picked colour.

TEST_F (SkinEditor, ClickingASlotLoadsItsColourWithoutWritingIt)
{
    const auto before = bytesOf (data.settings.skin);

    // The slot is the one under the press, wherever the pointer is by the time it is handled.
    ASSERT_NE (panel.getSlotUnderMouse(), SkinPalette::sumFillColour);
    clickSlot (SkinPalette::sumFillColour);

    EXPECT_EQ (panel.selectedSlot, SkinPalette::sumFillColour);
    EXPECT_DOUBLE_EQ (panel.alphaSlider.getValue(), 0.4);
    EXPECT_EQ (panel.colourPicker.getCurrentColour(), juce::Colour (0xFF477084));

    dispatchMessages();
    EXPECT_EQ (bytesOf (data.settings.skin), before);
    EXPECT_EQ (paletteChanges, 0);

    // A move of the picker writes the new colour with the slider's alpha, and says so.
    dragInColourSpace ({ 20, 30 });
    const auto picked = panel.colourPicker.getCurrentColour().getARGB();
    ASSERT_NE (rgbOf (picked), 0x477084u);

    dispatchMessages();
    EXPECT_EQ ((juce::uint32) data.settings.skin.colours[SkinPalette::sumFillColour], 0x66000000u | rgbOf (picked));
    EXPECT_EQ (paletteChanges, 1);
}

TEST_F (SkinEditor, AlphaRoundTripsThroughTheSlider)
{
    // What the slider shows for a slot's alpha, and what the first change writes back.
    const struct { juce::uint8 stored; double shown; juce::uint8 written; } cases[] = {
        { 0x80, 0.5, 0x7F }, { 0xAA, 0.67, 0xAB }, { 0xFF, 1.0, 0xFF }, { 0x66, 0.4, 0x66 }, { 0x00, 0.0, 0x00 },
    };

    constexpr int slot = SkinPalette::peakCrossColour;

    for (const auto& c : cases)
    {
        const auto stored = ((juce::uint32) c.stored << 24) | 0x123456u;
        data.settings.skin.colours[slot] = stored;
        clickSlot (slot);
        EXPECT_DOUBLE_EQ (panel.alphaSlider.getValue(), c.shown) << std::hex << (int) c.stored;

        // A change message of the picker, its colour unchanged.
        panel.colourPicker.sendChangeMessage();
        dispatchMessages();
        EXPECT_EQ ((juce::uint32) data.settings.skin.colours[slot], ((juce::uint32) c.written << 24) | 0x123456u)
            << std::hex << (int) c.stored;
    }

    // The slider's ends: 0 writes 0x00, a drag past the right end writes 0xFF.
    chooseAlpha (0.0);
    EXPECT_EQ (alphaOf (data.settings.skin.colours[slot]), 0x00);

    auto& slider = panel.alphaSlider;
    drag (slider, slider.getLocalBounds().getCentre(), { slider.getWidth() + 50, slider.getHeight() / 2 });
    EXPECT_EQ (slider.getValue(), 1.0);
    EXPECT_EQ ((juce::uint32) data.settings.skin.colours[slot], 0xFF123456u);
}

TEST (SkinEditorAlpha, EveryByteSettlesAfterOneTripThroughTheSlider)
{
    SkinPalette palette;
    SkinEditorPanel panel (palette);
    auto& slider = panel.alphaSlider;

    const auto trip = [&] (int byte)
    {
        slider.setValue (byte / 255.0, juce::dontSendNotification);
        return (int) SkinEditorPanel::alphaByte ((float) slider.getValue());
    };

    // One trip moves a byte by less than a slider step; a second trip keeps it, so repeated
    // edits of a slot do not drift.
    for (int byte = 0; byte <= 255; ++byte)
    {
        const auto once = trip (byte);
        EXPECT_LE (std::abs (once - byte), 2) << byte;
        EXPECT_EQ (trip (once), once) << byte;
    }

    EXPECT_EQ (SkinEditorPanel::alphaByte (-0.5f), 0);
    EXPECT_EQ (SkinEditorPanel::alphaByte (1.5f), 255);
    EXPECT_EQ (SkinEditorPanel::alphaByte (std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST_F (SkinEditor, WithoutASelectionNothingIsWritten)
{
    const auto before = bytesOf (data.settings.skin);

    chooseAlpha (0.2);
    dragInColourSpace ({ 10, 10 });
    dispatchMessages();

    drag (panel.alphaSlider, panel.alphaSlider.getLocalBounds().getCentre(), { 0, 0 });
    panel.applyPickedColour();

    EXPECT_EQ (bytesOf (data.settings.skin), before);
    EXPECT_EQ (paletteChanges, 0);

    // Nor with a selection the list cannot have, whoever set it.
    panel.selectedSlot = SkinPalette::numSlots;
    panel.applyPickedColour();
    panel.selectedSlot = -7;
    panel.applyPickedColour();
    EXPECT_EQ (bytesOf (data.settings.skin), before);
    EXPECT_EQ (paletteChanges, 0);
}

TEST_F (SkinEditor, ListClickOffTheCellsClearsTheSelectionOtherClicksKeepIt)
{
    clickSlot (SkinPalette::ballColour);
    ASSERT_EQ (panel.selectedSlot, SkinPalette::ballColour);

    // The left side, away from the widgets, and the list's edges just outside it.
    for (const auto& p : { juce::Point<int> (2, 100), { panel.listArea.getX() - 1, 20 }, { panel.getWidth(), 20 } })
    {
        click (panel, p);
        EXPECT_EQ (panel.selectedSlot, SkinPalette::ballColour) << p.toString();
    }

    // Below the last row: inside the list, on no cell.
    click (panel, { panel.listArea.getX() + 10, panel.cells[12].bounds.getBottom() + 3 });
    EXPECT_EQ (panel.selectedSlot, -1);

    // A later picker move has nowhere to go.
    const auto before = bytesOf (data.settings.skin);
    dragInColourSpace ({ 15, 15 });
    dispatchMessages();
    EXPECT_EQ (bytesOf (data.settings.skin), before);
}

// ---------------------------------------------------------------------------------------------
// Presets and stroke width.

TEST_F (SkinEditor, PresetLeavesPickerAndSelectionSoAnAlphaMoveWritesTheOlderColour)
{
    clickSlot (SkinPalette::ballColour);                    // 0xAA00FF00 in "1_dark"
    choosePreset (SkinPalette::light);

    EXPECT_EQ ((juce::uint32) data.settings.skin.colours[SkinPalette::ballColour], 0xFF252525u);
    EXPECT_EQ ((juce::uint32) data.settings.skin.colours[SkinPalette::backgroundColour], 0xFFBBBBBBu);
    EXPECT_EQ (paletteChanges, 1);
    EXPECT_EQ (panel.selectedSlot, SkinPalette::ballColour);
    EXPECT_EQ (panel.colourPicker.getCurrentColour(), juce::Colour (0xFF00FF00));
    EXPECT_DOUBLE_EQ (panel.alphaSlider.getValue(), 0.67);

    chooseAlpha (0.5);
    EXPECT_EQ ((juce::uint32) data.settings.skin.colours[SkinPalette::ballColour], 0x7F00FF00u);
    EXPECT_EQ (paletteChanges, 2);
}

TEST_F (SkinEditor, SamePresetAgainDoesNothingAnotherThenItReapplies)
{
    choosePreset (SkinPalette::mid);
    ASSERT_EQ ((juce::uint32) data.settings.skin.colours[SkinPalette::backgroundColour], 0xFF404040u);
    ASSERT_EQ (paletteChanges, 1);

    // Edit the background and the width after the preset.
    clickSlot (SkinPalette::backgroundColour);
    chooseAlpha (0.5);
    panel.strokeSlider.setValue (3.0, juce::sendNotificationSync);
    ASSERT_EQ ((juce::uint32) data.settings.skin.colours[SkinPalette::backgroundColour], 0x7F404040u);
    ASSERT_EQ ((float) data.settings.skin.strokeWidth, 3.0f);
    const auto edited = bytesOf (data.settings.skin);
    const auto changesAfterEdit = paletteChanges;

    choosePreset (SkinPalette::mid);
    EXPECT_EQ (bytesOf (data.settings.skin), edited);
    EXPECT_EQ (paletteChanges, changesAfterEdit);

    choosePreset (SkinPalette::light);
    choosePreset (SkinPalette::mid);
    EXPECT_EQ ((juce::uint32) data.settings.skin.colours[SkinPalette::backgroundColour], 0xFF404040u);
    EXPECT_EQ (paletteChanges, changesAfterEdit + 2);

    // The slider followed the preset's width, and its late notification wrote the same back.
    EXPECT_EQ (panel.strokeSlider.getValue(), 1.5);
    EXPECT_EQ ((float) data.settings.skin.strokeWidth, 1.5f);

    SkinPalette expected;
    expected.applyPreset (SkinPalette::mid);
    EXPECT_EQ (bytesOf (data.settings.skin), bytesOf (expected));
}

TEST_F (SkinEditor, StrokeSliderWritesTheWidthWithoutPaletteCallback)
{
    auto& slider = panel.strokeSlider;
    drag (slider, slider.getLocalBounds().getCentre(), { slider.getWidth() + 50, slider.getHeight() / 2 });

    EXPECT_EQ (slider.getValue(), 4.0);
    EXPECT_EQ ((float) data.settings.skin.strokeWidth, 4.0f);

    slider.setValue (2.3, juce::sendNotificationAsync);
    dispatchMessages();
    EXPECT_EQ ((float) data.settings.skin.strokeWidth, 2.3f);
    EXPECT_EQ (paletteChanges, 0);
}

// ---------------------------------------------------------------------------------------------
// Closing and reopening.

TEST_F (SkinEditor, CloseHidesThePanel)
{
    panel.closeButton.triggerClick();
    dispatchMessages();
    EXPECT_FALSE (panel.isVisible());
}

TEST_F (SkinEditor, PickerMoveQueuedAtCloseStillReachesTheSkin)
{
    clickSlot (SkinPalette::gridColour);
    dragInColourSpace ({ 25, 25 });
    const auto picked = panel.colourPicker.getCurrentColour().getARGB();
    ASSERT_NE (rgbOf (picked), 0x454545u);

    // The editor goes before the picker's change message is delivered.
    editor.reset();
    dispatchMessages();

    EXPECT_EQ ((juce::uint32) data.settings.skin.colours[SkinPalette::gridColour], 0xFF000000u | rgbOf (picked));
    EXPECT_EQ (paletteChanges, 0);
}

/** The state of a processor, through the host's calls, in a new instance with an open editor. */
struct RestoredInstance
{
    explicit RestoredInstance (KalmironAudioProcessor& from)
    {
        juce::MemoryBlock state;
        from.getStateInformation (state);
        EXPECT_EQ (state.getSize(), (size_t) StateRecord::size);
        processor->setStateInformation (state.getData(), (int) state.getSize());
        editor = std::make_unique<KalmironAudioProcessorEditor> (*processor);
    }

    std::unique_ptr<KalmironAudioProcessor> processor = std::make_unique<KalmironAudioProcessor>();
    std::unique_ptr<KalmironAudioProcessorEditor> editor;
};

TEST_F (SkinEditor, PanelEditsTravelThroughTheSavedStateToANewInstance)
{
    // The background recoloured in the picker at alpha 1, the sum's outline at alpha 0.5, a
    // preset's colour left in the input 3 fill, and a wider outline.
    clickSlot (SkinPalette::backgroundColour);
    chooseAlpha (1.0);
    dragInColourSpace ({ 30, 20 });
    dispatchMessages();

    clickSlot (SkinPalette::sumStrokeColour);
    dragInColourSpace ({ 60, 10 });
    chooseAlpha (0.5);

    panel.strokeSlider.setValue (2.5, juce::sendNotificationAsync);
    dispatchMessages();

    const auto editedBackground = slot (SkinPalette::backgroundColour);
    ASSERT_NE (editedBackground, juce::Colour (SkinPalette().getColour (SkinPalette::backgroundColour)));
    ASSERT_EQ (editedBackground.getAlpha(), 0xFF);
    ASSERT_EQ (slot (SkinPalette::sumStrokeColour).getAlpha(), 0x7F);
    ASSERT_EQ ((float) data.settings.skin.strokeWidth, 2.5f);

    fill (0, 0.5f);
    panel.setVisible (false);
    const auto original = renderEditor();

    RestoredInstance restored (*processor);
    auto& other = restored.processor->state;
    EXPECT_EQ (bytesOf (other.settings.skin), bytesOf (data.settings.skin));

    for (auto& s : other.capture.buffers[0])
        s = 0.5f;

    restored.editor->getScopeView().buffersChanged();
    restored.editor->getScopeView().repaint();
    const auto copy = restored.editor->createComponentSnapshot (restored.editor->getLocalBounds());

    int differing = 0;

    for (int y = 0; y < copy.getHeight(); ++y)
        for (int x = 0; x < copy.getWidth(); ++x)
            differing += copy.getPixelAt (x, y) != original.getPixelAt (x, y);

    EXPECT_EQ (differing, 0);
    EXPECT_EQ (copy.getPixelAt (4 + 10, 2 + 30), editedBackground);
}

TEST_F (SkinEditor, RestoredStrokeWidthIsDrawnWhileANewPanelShowsItsOwnStart)
{
    const auto outlineRows = [] (ScopeView& scope, ScopeState& d)
    {
        for (auto& s : d.capture.buffers[0])
            s = 0.5f;

        scope.buffersChanged();
        d.settings.setPaintMode (ScopeSettings::strokeOnly);
        juce::Image image (juce::Image::ARGB, scope.getWidth(), scope.getHeight(), true);
        juce::Graphics g (image);
        scope.paint (g);

        const juce::Colour bg (d.settings.skin.getColour (SkinPalette::backgroundColour));
        int rows = 0;

        for (int y = 20; y < 90; ++y)      // around the trace at y 50, clear of the frame's lines
            rows += image.getPixelAt (400, y) != bg;

        return rows;
    };

    const auto atDefaultWidth = outlineRows (view, data);

    data.settings.skin.strokeWidth = 3.0f;
    RestoredInstance restored (*processor);
    auto& other = restored.processor->state;
    auto& otherPanel = restored.editor->getScopeView().getSkinEditor();

    EXPECT_EQ ((float) other.settings.skin.strokeWidth, 3.0f);
    EXPECT_EQ (otherPanel.strokeSlider.getValue(), 1.5);
    EXPECT_GE (outlineRows (restored.editor->getScopeView(), other), atDefaultWidth + 2);

    // Until the slider is moved.
    otherPanel.strokeSlider.setValue (2.0, juce::sendNotificationAsync);
    dispatchMessages();
    EXPECT_EQ ((float) other.settings.skin.strokeWidth, 2.0f);
}

// ---------------------------------------------------------------------------------------------
// Drawing.

TEST_F (SkinEditor, PanelDrawnOverTheScope)
{
    clickSlot (SkinPalette::sumFillColour);

    panel.setVisible (false);
    const auto below = renderEditor();
    panel.setVisible (true);
    const auto image = renderEditor();
    saveArtefact (image, "skin_editor_960x240");

    const auto origin = panel.getBounds().getPosition() + view.getPosition();
    const auto at = [&] (const juce::Image& i, juce::Point<int> p) { return i.getPixelAt (origin.x + p.x, origin.y + p.y); };

    const juce::Colour panelFill (0x80202020), listFill (0xAA303030);
    const auto panelOver = [&] (juce::Point<int> p) { return over (at (below, p), panelFill); };
    const auto listOver = [&] (juce::Point<int> p) { return over (panelOver (p), listFill); };

    // The panel's own fill on the left, under the picker's translucent background beside the
    // colour square, and the list's fill in an empty part of a cell and below the last row.
    const juce::Point<int> leftSide (2, 100);
    EXPECT_EQ (at (image, leftSide), panelOver (leftSide));

    const auto pickerGap = panel.colourPicker.getPosition() + juce::Point<int> (colourSpace().getRight() + 3, 50);
    EXPECT_EQ (at (image, pickerGap), over (panelOver (pickerGap), juce::Colour (0x80303030)));

    const auto gridCell = panel.cells[SkinPalette::gridColour].bounds;
    const juce::Point<int> emptyInCell (gridCell.getX() + 80, gridCell.getY() + 3);
    EXPECT_EQ (at (image, emptyInCell), listOver (emptyInCell));

    const juce::Point<int> belowRows (panel.listArea.getX() + 40, panel.cells[12].bounds.getBottom() + 5);
    EXPECT_EQ (at (image, belowRows), listOver (belowRows));

    // The list's outline, 1 pixel on its left edge.
    const juce::Point<int> listEdge (panel.listArea.getX(), 110);
    EXPECT_EQ (at (image, listEdge), over (listOver (listEdge), juce::Colour (0x80008080)));
    EXPECT_EQ (at (image, listEdge + juce::Point<int> (1, 0)), listOver (listEdge + juce::Point<int> (1, 0)));

    // The selected cell's outline, 1 pixel on its top edge.
    const auto selected = panel.cells[SkinPalette::sumFillColour].bounds;
    const juce::Point<int> selectionTop (selected.getX() + 60, selected.getY());
    EXPECT_EQ (at (image, selectionTop), over (listOver (selectionTop), juce::Colour (0xAAAAAAAA)));
    EXPECT_EQ (at (image, selectionTop + juce::Point<int> (0, 1)), listOver (selectionTop + juce::Point<int> (0, 1)));

    // Swatches in their slot's colour over the list, translucent ones and opaque ones.
    for (const auto s : { SkinPalette::peakCrossColour, SkinPalette::mouseHLineColour, SkinPalette::dataBackgroundColour,
                          SkinPalette::sumFillColour, SkinPalette::input3FillColour, SkinPalette::backgroundColour })
    {
        const auto centre = panel.cells[s].swatch.getCentre();
        EXPECT_EQ (at (image, centre), over (listOver (centre), slot (s))) << "slot " << s;
    }

    // Labels in their grey at the cells' left, left alone at the right end under the swatch.
    int labelPixels = 0;
    const auto cell = panel.cells[SkinPalette::buttonBorderOverColour].bounds;

    for (int y = cell.getY(); y < cell.getBottom(); ++y)
        for (int x = cell.getX(); x < cell.getX() + 60; ++x)
            labelPixels += at (image, { x, y }) != listOver ({ x, y });

    EXPECT_GT (labelPixels, 40);

    // Hidden, it leaves the scope as it was.
    panel.setVisible (false);
    const auto hidden = renderEditor();
    EXPECT_EQ (at (hidden, leftSide), at (below, leftSide));
}

TEST_F (SkinEditor, NewPanelStartsUnselectedWhileTheSkinKeepsItsEdits)
{
    clickSlot (SkinPalette::playPositionColour);
    chooseAlpha (0.3);
    choosePreset (SkinPalette::mid);
    const auto edited = bytesOf (data.settings.skin);

    editor.reset();
    editor = std::make_unique<KalmironAudioProcessorEditor> (*processor);
    auto& again = editor->getScopeView().getSkinEditor();
    dispatchMessages();

    EXPECT_EQ (again.selectedSlot, -1);
    EXPECT_EQ (again.alphaSlider.getValue(), 0.75);
    EXPECT_EQ (again.strokeSlider.getValue(), 1.5);
    EXPECT_EQ (again.presetBox.getSelectedId(), 0);
    EXPECT_FALSE (again.isVisible());
    EXPECT_EQ (bytesOf (data.settings.skin), edited);
}

} // namespace kalmiron::test
