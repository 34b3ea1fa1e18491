#include "InteractionFixture.h"

namespace kalmiron::test
{

namespace
{
    enum { scaleButton = 0, clearButton, cursorButton, valuesButton, summingButton, layersButton, input0Button,
           beatButton = 10, leftButton, rightButton, bothButton, latencyButton, modeButton, skinButton };
}

class ButtonStrip : public Interaction
{
protected:
    ButtonStrip() { enter (view, { 400.0f, 50.0f }); }

    juce::Colour onColour() const  { return slot (SkinPalette::buttonTextOnColour); }
    juce::Colour offColour() const { return slot (SkinPalette::buttonTextOffColour); }
    juce::Colour colourOf (int button) const { return view.getButtonStrip().shownTextColour (button); }

    /** A drag on a button: press, steps down by the given pixels (each applied at the next
        event, so a last step of nothing ends it), release. */
    void dragButton (int index, std::initializer_list<float> steps, int mods)
    {
        auto p = buttonCentre (index);
        move (view, p);
        press (view, p, left | mods);

        for (auto dy : steps)
        {
            p.y += dy;
            dragTo (view, p, left | mods);
        }

        release (view, p, left | mods);
    }
};

// ---------------------------------------------------------------------------------------------
// Hover: outline and hints.

TEST_F (ButtonStrip, HoverSendsEachHintOnceAndGapsKeepTheButton)
{
    EXPECT_EQ (editor->getHintText(), juce::String (ScopeView::helpText));

    move (view, buttonCentre (valuesButton));
    EXPECT_TRUE (view.getButtonStrip().isHovered());
    EXPECT_FALSE (view.getNavigation().isOverWaveforms());
    EXPECT_EQ (view.getButtonStrip().hoveredButton(), valuesButton);
    EXPECT_EQ (editor->getHintText(), " Show values under mouse");

    // The 2-pixel gap after it: still that button, and a press there runs its command.
    const auto gap = juce::Point<float> ((float) view.getButtonStrip().buttonArea (valuesButton).getRight() + 1.0f, buttonCentre (valuesButton).y);
    move (view, gap);
    EXPECT_EQ (view.getButtonStrip().hoveredButton(), valuesButton);
    press (view, gap);
    release (view, gap);
    EXPECT_FALSE (data.settings.showValues);

    // The outline around the hovered button.
    auto image = renderView();
    const auto& area = view.getButtonStrip().buttonArea (valuesButton);
    EXPECT_EQ (image.getPixelAt (area.getX() + 5, area.getY()),
               over (over (background(), slot (SkinPalette::buttonsAreaColour)), slot (SkinPalette::buttonBorderOverColour)));

    // Out to the scope: the scope's hint and no button; back onto the same one: no hint again.
    move (view, { 300.0f, 50.0f });
    EXPECT_FALSE (view.getButtonStrip().isHovered());
    EXPECT_EQ (view.getButtonStrip().hoveredButton(), -1);
    EXPECT_EQ (editor->getHintText(), juce::String (ScopeView::helpText));
    image = renderView();
    EXPECT_EQ (image.getPixelAt (area.getX() + 5, area.getY()), over (background(), slot (SkinPalette::buttonsAreaColour)));

    move (view, buttonCentre (valuesButton));
    EXPECT_EQ (editor->getHintText(), juce::String (ScopeView::helpText));

    move (view, buttonCentre (skinButton));
    EXPECT_EQ (editor->getHintText(), " Shows skin editor");
    EXPECT_EQ (view.getButtonStrip().hoveredButton(), skinButton);

    // Leaving the view clears the hover but keeps the hint.
    exit (view, { 500.0f, 300.0f });
    EXPECT_FALSE (view.getButtonStrip().isHovered());
    EXPECT_EQ (view.getButtonStrip().hoveredButton(), -1);
    EXPECT_EQ (editor->getHintText(), " Shows skin editor");
}

TEST_F (ButtonStrip, EveryButtonShowsItsOwnHintInTheStatusLine)
{
    const struct { int button; const char* hint; } cases[] = {
        { scaleButton, " Clic and drag to adjust scale. Ctrl = fine adjust. Right clic to reset. Double clic to type value." },
        { clearButton, " Clear oscilloscope buffer" },
        { cursorButton, " Show playing position in the buffer" },
        { valuesButton, " Show values under mouse" },
        { summingButton, " Show all inputs summed together" },
        { layersButton, " Show layers of each inputs" },
        { input0Button, " Show input 0 only | Right clic to toggle layer on/off" },
        { input0Button + 1, " Show input 1 only | Right clic to toggle layer on/off" },
        { input0Button + 2, " Show input 2 only | Right clic to toggle layer on/off" },
        { input0Button + 3, " Show input 3 only | Right clic to toggle layer on/off" },
        { beatButton, " Show beat divisions list choices" },
        { leftButton, " Show Left channel only" },
        { rightButton, " Show Right channel only" },
        { bothButton, " Show LR sum channel" },
        { latencyButton, " For daws not reporting latency, manual shift in samples. CTRL fine adjust. Double clic to type value." },
        { modeButton, " Show paint modes list choices" },
        { skinButton, " Shows skin editor" },
    };
    static_assert (std::size (cases) == kalmiron::ButtonStrip::numButtons);

    // Along the strip from left to right, as a hand moves, each button's text in the status
    // line: the text the editor keeps, and a picture of the line unlike the one before.
    const auto statusLine = [this] { return renderEditor().getClippedImage (editor->getStatusArea()); };
    auto previous = statusLine();

    for (const auto& c : cases)
    {
        move (view, buttonCentre (c.button));
        ASSERT_EQ (view.getButtonStrip().hoveredButton(), c.button);
        EXPECT_EQ (editor->getHintText(), c.hint) << "button " << c.button;

        const auto shown = statusLine();
        EXPECT_GT (pixelsDiffering (previous, shown), 0) << "button " << c.button << " left the status line as it was";
        previous = shown;
    }
}

// ---------------------------------------------------------------------------------------------
// Press commands.

TEST_F (ButtonStrip, PressesSwitchModesInputsChannelsAndFlags)
{
    // Input 2 alone from layers: the layer buttons go dark, "2" lights.
    click (layersButton);
    EXPECT_EQ (data.settings.displayMode, ScopeSettings::layers);
    click (input0Button + 2);
    EXPECT_EQ (data.settings.displayMode, 4);
    EXPECT_EQ (data.settings.soloInput, 2);
    EXPECT_EQ (colourOf (layersButton), offColour());
    EXPECT_EQ (colourOf (summingButton), offColour());
    EXPECT_EQ (colourOf (input0Button + 2), onColour());

    // A right press switches input 0 off and on again without changing the mode.
    click (input0Button, right);
    EXPECT_FALSE (data.settings.inputEnabled[0]);
    EXPECT_EQ (view.getButtonStrip().shownText (input0Button), "0 off");
    EXPECT_EQ (data.settings.displayMode, 4);
    click (input0Button, right);
    EXPECT_TRUE (data.settings.inputEnabled[0]);
    EXPECT_EQ (view.getButtonStrip().shownText (input0Button), "0");

    click (summingButton);
    EXPECT_TRUE (data.settings.showSum);
    EXPECT_EQ (colourOf (summingButton), onColour());
    EXPECT_EQ (colourOf (input0Button + 2), offColour());

    const struct { int button; int mode; } channels[] = { { leftButton, 0 }, { rightButton, 1 }, { bothButton, 2 } };

    for (const auto& c : channels)
    {
        click (c.button);
        EXPECT_EQ (data.settings.channelMode, c.mode);

        for (const auto& other : channels)
            EXPECT_EQ (colourOf (other.button), other.button == c.button ? onColour() : offColour());
    }

    // Left and right presses both toggle the cursor and the values.
    click (cursorButton);
    EXPECT_TRUE (data.settings.showPlayPosition);
    EXPECT_EQ (colourOf (cursorButton), onColour());
    click (cursorButton, right);
    EXPECT_FALSE (data.settings.showPlayPosition);
    click (valuesButton, right);
    EXPECT_FALSE (data.settings.showValues);
    EXPECT_EQ (colourOf (valuesButton), offColour());

    click (skinButton);
    EXPECT_TRUE (view.getSkinEditor().isVisible());
}

TEST_F (ButtonStrip, RightPressResetsScaleAndLatencyLeftPressLightsThem)
{
    data.settings.waveformScale = 3.5f;
    data.settings.latencyOffsetSamples = 1234;
    view.getButtonStrip().updateAllButtons();

    click (scaleButton);
    EXPECT_FLOAT_EQ (data.settings.waveformScale, 3.5f);
    EXPECT_EQ (view.getButtonStrip().shownText (scaleButton), "3.50");
    EXPECT_EQ (colourOf (scaleButton), onColour());

    click (scaleButton, right);
    EXPECT_FLOAT_EQ (data.settings.waveformScale, 1.0f);
    EXPECT_EQ (view.getButtonStrip().shownText (scaleButton), "1.00");

    click (latencyButton);
    EXPECT_EQ (data.settings.latencyOffsetSamples, 1234);
    EXPECT_EQ (colourOf (latencyButton), onColour());
    click (latencyButton, right);
    EXPECT_EQ (data.settings.latencyOffsetSamples, 0);
    EXPECT_EQ (view.getButtonStrip().shownText (latencyButton), "lat 0");
}

TEST_F (ButtonStrip, ClearZeroesOnlyTheShownBuffers)
{
    const auto filledAfterClear = [&] (int mode)
    {
        for (int b = 0; b < CaptureState::numBuffers; ++b)
            fill (b, 0.5f);

        data.settings.setDisplayMode (mode);
        click (clearButton);

        // Each buffer either kept whole or zeroed whole.
        std::vector<int> kept;

        for (int b = 0; b < CaptureState::numBuffers; ++b)
        {
            const auto& buffer = data.capture.buffers[b];
            const auto first = buffer[0].load();

            EXPECT_TRUE (first == 0.5f || first == 0.0f) << b;
            EXPECT_TRUE (std::all_of (std::begin (buffer), std::end (buffer), [first] (float s) { return s == first; })) << b;

            if (first == 0.5f)
                kept.push_back (b);
        }

        return kept;
    };

    EXPECT_EQ (filledAfterClear (ScopeSettings::summing), (std::vector<int> { 1, 2, 3, 4 }));
    EXPECT_EQ (filledAfterClear (ScopeSettings::layers), (std::vector<int> { 0 }));
    EXPECT_EQ (filledAfterClear (ScopeSettings::firstSingleInput + 3), (std::vector<int> { 0, 1, 2, 3 }));
}

TEST_F (ButtonStrip, MiddlePressRunsTheCommandAndItsDragAdjustsTheButton)
{
    move (view, buttonCentre (scaleButton));
    const auto p = buttonCentre (scaleButton);
    press (view, p, middle);
    EXPECT_FALSE (view.getNavigation().isDragging());
    EXPECT_EQ (colourOf (scaleButton), onColour());
    EXPECT_EQ (view.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::DraggingHandCursor));

    // The first step only feeds the tracker; the second raises the scale, the range stays.
    dragTo (view, p - juce::Point<float> (0.0f, 12.0f), middle);
    dragTo (view, p - juce::Point<float> (0.0f, 24.0f), middle);
    EXPECT_FLOAT_EQ (data.settings.waveformScale, 1.25f);
    EXPECT_EQ (view.getZoomStrip().range().start, 0.0);
    EXPECT_EQ (view.getZoomStrip().range().end, 1.0);

    release (view, p, middle);
    EXPECT_EQ (view.getMouseCursor(), juce::MouseCursor());
}

// ---------------------------------------------------------------------------------------------
// Drags on "scale" and "lat".

TEST_F (ButtonStrip, ScaleDragFollowsTheEditorHeightWithinItsRange)
{
    // Each step applies the movement of the step before, 5 scale units per editor height.
    const auto dragScale = [&] (std::initializer_list<float> steps, int mods)
    {
        dragButton (scaleButton, steps, mods);
        return (float) data.settings.waveformScale;
    };

    EXPECT_FLOAT_EQ (dragScale ({ 12.0f, 0.0f }, 0), 0.75f);                  // 12/240 x 5 down
    EXPECT_FLOAT_EQ (dragScale ({ 12.0f, 0.0f }, ctrl), 0.725f);              // a tenth with Ctrl
    EXPECT_FLOAT_EQ (dragScale ({ -48.0f, -48.0f, -48.0f, -48.0f, -48.0f, -48.0f, 0.0f }, 0), 6.0f);
    EXPECT_EQ (view.getButtonStrip().shownText (scaleButton), "6.00");
    EXPECT_FLOAT_EQ (dragScale ({ 96.0f, 96.0f, 96.0f, 0.0f }, 0), 0.2f);
}

TEST_F (ButtonStrip, LatencyDragStepsByTenOrOneWithinItsRange)
{
    const auto dragLatency = [&] (int start, std::initializer_list<float> steps, int mods)
    {
        data.settings.latencyOffsetSamples = start;
        dragButton (latencyButton, steps, mods);
        return (int) data.settings.latencyOffsetSamples;
    };

    // A fixed step per drag event, whatever its length; upwards raises.
    EXPECT_EQ (dragLatency (100, { -3.0f, -50.0f, 0.0f }, 0), 120);
    EXPECT_EQ (dragLatency (100, { -3.0f, -50.0f, 0.0f }, ctrl), 102);
    EXPECT_EQ (dragLatency (100, { 5.0f, 0.0f }, 0), 90);
    EXPECT_EQ (dragLatency (5, { 5.0f, 0.0f }, 0), 0);
    EXPECT_EQ (dragLatency (ScopeSettings::maxLatencyOffset - 3, { -5.0f, 0.0f }, 0), ScopeSettings::maxLatencyOffset);
    EXPECT_EQ (view.getButtonStrip().shownText (latencyButton), "lat 16777215");
}

// ---------------------------------------------------------------------------------------------
// The "Sync:" and "Paint:" menus, answered from the keyboard or dismissed.

TEST_F (ButtonStrip, SyncMenuListsTheCycleLengthsAndTakesTheChosenOne)
{
    data.settings.setBeatDivision (2);

    // Down four times from the top: the fourth length, "2 beats".
    click (beatButton);
    EXPECT_EQ (data.settings.beatDivisionIndex, 2) << "the menu answers later, not inside the click";
    juce::Image shown;
    answerModal ([&shown] (juce::Component& menu)
    {
        shown = menu.createComponentSnapshot (menu.getLocalBounds());
        using K = juce::KeyPress;
        pressKeys (menu, { K (K::downKey), K (K::downKey), K (K::downKey), K (K::downKey), K (K::returnKey) });
    });

    EXPECT_EQ (data.settings.beatDivisionIndex, 3);
    EXPECT_EQ (data.settings.beatsPerCycle, 2.0);
    EXPECT_EQ (view.getButtonStrip().shownText (beatButton), "2 beats");

    // What the menu held: a header, a separator, six items with the old one ticked.
    juce::StringArray items;
    const auto menu = kalmiron::ButtonStrip::menuFor ("Sync:", ScopeSettings::beatDivisionNames, ScopeSettings::numBeatDivisions, 2);
    juce::PopupMenu::MenuItemIterator it (menu);

    while (it.next())
    {
        const auto& item = it.getItem();
        items.add (item.isSectionHeader ? "[" + item.text + "]"
                   : item.isSeparator   ? juce::String ("-")
                                        : juce::String (item.itemID) + " " + item.text + (item.isTicked ? " *" : ""));
    }

    EXPECT_EQ (items.joinIntoString ("|"), "[Sync:]|-|1 1/16|2 1/8|3 beat *|4 2 beats|5 bar|6 2 bars");

    // The menu wears the plug-in's look: its header in olive, none of the default's colours.
    int headerPixels = 0;

    for (int y = 0; y < shown.getHeight(); ++y)
        for (int x = 0; x < shown.getWidth(); ++x)
            headerPixels += shown.getPixelAt (x, y) == juce::Colour (0xFF808000) ? 1 : 0;

    EXPECT_GT (headerPixels, 5);
}

TEST_F (ButtonStrip, DismissedMenusKeepTheSetting)
{
    data.settings.setBeatDivision (4);
    data.settings.setPaintMode (ScopeSettings::fillOnly);
    view.getButtonStrip().updateAllButtons();

    click (beatButton);
    answerModal ([] (juce::Component& menu) { pressKeys (menu, { juce::KeyPress (juce::KeyPress::escapeKey) }); });

    // As a click elsewhere closes it.
    click (modeButton);
    answerModal ([] (juce::Component&) { juce::PopupMenu::dismissAllActiveMenus(); });

    EXPECT_EQ (data.settings.beatDivisionIndex, 4);
    EXPECT_EQ (data.settings.beatsPerCycle, 4.0);
    EXPECT_EQ (view.getButtonStrip().shownText (beatButton), "bar");
    EXPECT_EQ (data.settings.paintMode, ScopeSettings::fillOnly);
    EXPECT_EQ (view.getButtonStrip().shownText (modeButton), "fill");
}

TEST_F (ButtonStrip, PaintMenuSetsModeAndItsFlags)
{
    const struct { int downs; int mode; bool stroke, fill; } cases[] = { { 1, 0, true, false }, { 2, 1, false, true }, { 3, 2, true, true } };

    for (const auto& c : cases)
    {
        click (modeButton);
        answerModal ([&c] (juce::Component& menu)
        {
            for (int i = 0; i < c.downs; ++i)
                pressKeys (menu, { juce::KeyPress (juce::KeyPress::downKey) });

            pressKeys (menu, { juce::KeyPress (juce::KeyPress::returnKey) });
        });

        EXPECT_EQ (data.settings.paintMode, c.mode);
        EXPECT_EQ (data.settings.paintStroke, c.stroke);
        EXPECT_EQ (data.settings.paintFill, c.fill);
        EXPECT_EQ (view.getButtonStrip().shownText (modeButton), ScopeSettings::paintModeNames[c.mode]);
    }
}

// A host may unload the plug-in as soon as it has closed the editor: no menu window of the
// strip's may stay up until the message loop runs again.
TEST_F (ButtonStrip, MenusCloseAtOnceWithTheEditor)
{
    const auto visibleWindows = []
    {
        auto& desktop = juce::Desktop::getInstance();
        int visible = 0;

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            visible += desktop.getComponent (i)->isVisible() ? 1 : 0;

        return visible;
    };

    for (const int button : { beatButton, modeButton })
    {
        editor = std::make_unique<KalmironAudioProcessorEditor> (*processor);
        auto& scope = editor->getScopeView();
        const auto before = visibleWindows();

        const auto p = scope.getButtonStrip().buttonArea (button).getCentre().toFloat();
        enter (scope, { 400.0f, 50.0f });
        move (scope, p);
        scope.mouseDown (eventAt (scope, p, left));

        ASSERT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; })) << button;
        const juce::Component::SafePointer<juce::Component> menu (juce::Component::getCurrentlyModalComponent());
        ASSERT_TRUE (menu->isOnDesktop() && menu->isVisible()) << button;
        ASSERT_EQ (visibleWindows(), before + 1) << button;

        editor.reset();

        EXPECT_EQ (visibleWindows(), before) << button << ": a menu window is still up";
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr) << button;

        // Its component goes with the next messages; its answer finds no view.
        EXPECT_TRUE (pumpUntil ([&menu] { return menu == nullptr; })) << button;
        pumpMessages (50);
    }

    // The fixture's own editor, for its tear-down.
    editor = std::make_unique<KalmironAudioProcessorEditor> (*processor);
}

// ---------------------------------------------------------------------------------------------
// The host may close the editor while a menu or a dialog runs its message loop: whatever comes
// back then is dropped and nothing of the closed view is touched (AddressSanitizer watches).

TEST_F (ButtonStrip, EditorOrProcessorGoneWhileAMenuOrDialogIsOpen)
{
    using K = juce::KeyPress;
    const struct { int button; bool twice; bool processorToo; K key; } cases[] = {
        { beatButton, false, false, K (K::returnKey) },
        { modeButton, false, true, K (K::escapeKey) },
        { latencyButton, true, false, K (K::returnKey) },
        { scaleButton, true, true, K (K::returnKey) },
    };

    for (const auto& c : cases)
    {
        processor = std::make_unique<KalmironAudioProcessor>();
        auto& settings = processor->state.settings;
        settings.setBeatDivision (2);
        settings.latencyOffsetSamples = 5;

        editor = std::make_unique<KalmironAudioProcessorEditor> (*processor);
        auto& scope = editor->getScopeView();
        const auto p = scope.getButtonStrip().buttonArea (c.button).getCentre().toFloat();
        enter (scope, { 400.0f, 50.0f });
        move (scope, p);

        if (c.twice)
            scope.mouseDoubleClick (eventAt (scope, p, left, 2));
        else
            scope.mouseDown (eventAt (scope, p, left));

        ASSERT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; })) << c.button;
        auto* modal = juce::Component::getCurrentlyModalComponent();
        const juce::Component::SafePointer<juce::Component> open (modal);

        // The host closes the window (and may delete the plug-in) with the menu or dialog up;
        // a late answer may still come, and the loop runs on.
        editor.reset();

        if (open != nullptr && modal->getPeer() != nullptr)
            pressKeys (*modal, { c.key });

        if (c.processorToo)
            processor.reset();

        EXPECT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; })) << c.button;
        pumpMessages (100);

        if (! c.processorToo)
        {
            EXPECT_EQ (settings.beatDivisionIndex, 2) << c.button;
            EXPECT_EQ (settings.latencyOffsetSamples, 5) << c.button;
            EXPECT_EQ (settings.waveformScale, 1.0f) << c.button;
        }
    }

    // The fixture's own pair, for its tear-down.
    processor = std::make_unique<KalmironAudioProcessor>();
    editor = std::make_unique<KalmironAudioProcessorEditor> (*processor);
}

} // namespace kalmiron::test
