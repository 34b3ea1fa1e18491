/*
 * Turns the scope settings into the texts and colours of seventeen text buttons that the scope
 * view draws, and turns the view's mouse events over them into setting changes. `layout` places
 * the buttons and refreshes them all. `hover` records the button under the pointer, and
 * `mouseDown`, `mouseDrag` and `mouseDoubleClick` act on that recorded index, not on the event's
 * position, so hover must run first. Each change ends in `updateButton` or `updateAllButtons`,
 * which cache the text and colour that `paint` only reads, then a repaint of the view. Menus and
 * dialogs answer asynchronously, through a safe pointer to the view.
 */
#include "ButtonStrip.h"
#include "DragTracker.h"
#include "ViewServices.h"
#include "../editor/DarkLook.h"
#include "../processor/ScopeState.h"

#include <cmath>
#include <iterator>

namespace kalmiron
{

namespace
{
    // Indexed by the Button enum, so the order must follow it; the asserts below catch a wrong
    // count but not a swapped pair.
    const char* const buttonLabels[] = { "scale", "clear", "cursor", "values", "summing", "layers", "0", "1", "2", "3",
                                         "beat", "L", "R", "LR", "lat", "mode", "skin" };

    static_assert (std::size (buttonLabels) == ButtonStrip::numButtons);
    static_assert (ButtonStrip::skinButton == ButtonStrip::numButtons - 1);
    // Input buttons must be contiguous and one per input, because an input's index is taken as the
    // button index minus `firstInputButton`.
    static_assert (ButtonStrip::lastInputButton - ButtonStrip::firstInputButton + 1 == ScopeState::numInputs);

    /** What the status line says while the pointer is over each button. */
    const char* const buttonHints[] = {
        " Clic and drag to adjust scale. Ctrl = fine adjust. Right clic to reset. Double clic to type value.",
        " Clear oscilloscope buffer",
        " Show playing position in the buffer",
        " Show values under mouse",
        " Show all inputs summed together",
        " Show layers of each inputs",
        " Show input 0 only | Right clic to toggle layer on/off",
        " Show input 1 only | Right clic to toggle layer on/off",
        " Show input 2 only | Right clic to toggle layer on/off",
        " Show input 3 only | Right clic to toggle layer on/off",
        " Show beat divisions list choices",
        " Show Left channel only",
        " Show Right channel only",
        " Show LR sum channel",
        " For daws not reporting latency, manual shift in samples. CTRL fine adjust. Double clic to type value.",
        " Show paint modes list choices",
        " Shows skin editor",
    };

    static_assert (std::size (buttonHints) == ButtonStrip::numButtons);

    // A drag over the whole editor height changes the scale by 5; Ctrl multiplies that by 0.1.
    // Latency moves 10 samples per event, or 1 with Ctrl.
    constexpr double scaleDragPerEditorHeight = 5.0, fineDrag = 0.1;
    constexpr int latencyDragStep = 10, fineLatencyDragStep = 1;
    constexpr int buttonGap = 2;
}

ButtonStrip::ButtonStrip (ScopeState& scopeState, juce::Component& scopeView, ViewServices& viewServices, juce::LookAndFeel& lookAndFeel)
    : state (scopeState),
      view (scopeView),
      services (viewServices),
      look (lookAndFeel)
{
}

ButtonStrip::~ButtonStrip()
{
    // A dialog still open would answer into a view that is gone.
    if (openDialog != nullptr)
        delete openDialog.getComponent();

    // A menu finds its view gone only on its own next timer tick, and a host may unload the
    // plug-in's code before that: it closes now. A menu is modal, so while ours is up no other
    // menu of this plug-in's is.
    if (openMenu != nullptr && openMenu->isCurrentlyModal (false))
        juce::PopupMenu::dismissAllActiveMenus();
}

void ButtonStrip::layout (int width, int scopeHeight)
{
    // Each button is a seventeenth of the width less a 2-pixel gap, flush with the right edge.
    const auto buttonWidth = (float) width / (float) numButtons - (float) buttonGap;
    // The strip is the bottom `height` (20) pixels of the scope; for example, scopeHeight 300
    // gives stripTop 280 and buttons 20 high.
    const auto stripTop = juce::jmin (scopeHeight, (int) ((float) scopeHeight - (float) height));
    // Example: width 700 gives a step of 41.18 and buttons 39.18 wide; offset is then about 0, and
    // button 3 starts at x 123.
    const auto step = buttonWidth + (float) buttonGap;
    const auto offset = (float) width - step * (float) numButtons;

    for (int i = 0; i < numButtons; ++i)
    {
        // Below 34 pixels of width (17 gaps of 2), buttonWidth goes negative; the jmax keeps the
        // rectangle's width at 0.
        buttons[i].area = { (int) ((float) i * step + offset), stripTop,
                            juce::jmax (0, (int) buttonWidth), scopeHeight - stripTop };
        // A raw label only until `updateAllButtons` below puts the live text in.
        buttons[i].text = buttonLabels[i];
    }

    // The strip runs from the first button's left edge to the full width, at the buttons' top and
    // height, so the gaps are covered too.
    stripArea = buttons[0].area;
    stripArea.setRight (width);

    updateAllButtons();
}

juce::Rectangle<int> ButtonStrip::buttonArea (int index) const noexcept
{
    // An index out of range gives an empty rectangle rather than reading past the array; the two
    // getters below do the same.
    return juce::isPositiveAndBelow (index, numButtons) ? buttons[index].area : juce::Rectangle<int>();
}

juce::String ButtonStrip::shownText (int index) const
{
    return juce::isPositiveAndBelow (index, numButtons) ? buttons[index].text : juce::String();
}

juce::Colour ButtonStrip::shownTextColour (int index) const
{
    return juce::isPositiveAndBelow (index, numButtons) ? buttons[index].textColour : juce::Colour();
}

juce::String ButtonStrip::buttonText (int index) const
{
    const auto& settings = state.settings;

    switch (index)
    {
        // The stored scale goes through `shownWaveformScale` and is shown with two decimals.
        case scaleButton: return juce::String (ScopeSettings::shownWaveformScale (settings.waveformScale), 2);
        // The stored index is clamped, so a value out of range still names a real entry; the mode
        // name below does the same.
        case beatButton: return ScopeSettings::beatDivisionNames[juce::jlimit (0, ScopeSettings::numBeatDivisions - 1, (int) settings.beatDivisionIndex)];
        case latencyButton: return "lat " + juce::String (settings.latencyOffsetSamples.load());
        case modeButton: return ScopeSettings::paintModeNames[juce::jlimit (0, ScopeSettings::numPaintModes - 1, (int) settings.paintMode)];
        default: break;
    }

    if (index >= firstInputButton && index <= lastInputButton)
    {
        const auto input = index - firstInputButton;
        // A disabled input reads, for example, "2 off".
        return juce::String (input) + (settings.inputEnabled[input] ? "" : " off");
    }

    // Every other button keeps its fixed label.
    return buttonLabels[index];
}

juce::Colour ButtonStrip::buttonTextColour (int index) const
{
    const auto& settings = state.settings;

    // Toggle buttons light up while their setting is on. Scale and latency light only while
    // hovered, and beat is always lit.
    const auto on = [&] {
        switch (index)
        {
            case scaleButton: return hovered == scaleButton;
            case cursorButton: return (bool) settings.showPlayPosition;
            case valuesButton: return (bool) settings.showValues;
            case summingButton: return (bool) settings.showSum;
            case layersButton: return (bool) settings.showLayers;
            case beatButton: return true;
            case leftButton: return settings.channelMode == ScopeSettings::leftChannel;
            case rightButton: return settings.channelMode == ScopeSettings::rightChannel;
            case bothButton: return settings.channelMode == ScopeSettings::meanOfChannels;
            case latencyButton: return hovered == latencyButton;
            default: break;
        }

        // An input button lights only in single-input display, and only for the soloed input.
        return index >= firstInputButton && index <= lastInputButton && settings.showSingle && settings.soloInput == index - firstInputButton;
    }();

    return juce::Colour (settings.skin.getColour (on ? SkinPalette::buttonTextOnColour : SkinPalette::buttonTextOffColour));
}

void ButtonStrip::updateButton (int index)
{
    if (! juce::isPositiveAndBelow (index, numButtons))
        return;

    // The result is cached here; `paint` draws the cached text and never calls `buttonText`
    // itself.
    buttons[index].text = buttonText (index);
    buttons[index].textColour = buttonTextColour (index);
}

void ButtonStrip::updateAllButtons()
{
    for (int i = 0; i < numButtons; ++i)
        updateButton (i);
}

void ButtonStrip::paint (juce::Graphics& g) const
{
    const auto& skin = state.settings.skin;

    g.setFont (arialFont ("Bold"));
    g.setColour (juce::Colour (skin.getColour (SkinPalette::buttonsAreaColour)));
    g.fillRect (stripArea);

    for (const auto& button : buttons)
    {
        // A button whose text cannot reach the repainted area (glyphs may overhang their box
        // by a pixel) draws nothing: its text is not even laid out.
        if (! g.clipRegionIntersects (button.area.expanded (2)))
            continue;

        g.setColour (button.textColour);
        g.drawText (button.text, button.area.toFloat(), juce::Justification::centred, true);
    }

    // The border follows its button when the strip is laid out again.
    if (mouseInStrip && juce::isPositiveAndBelow (borderedButton, numButtons))
    {
        g.setColour (juce::Colour (skin.getColour (SkinPalette::buttonBorderOverColour)));
        g.drawRect (buttons[borderedButton].area.toFloat(), 1.0f);
    }
}

void ButtonStrip::hover (juce::Point<int> position)
{
    // Stays true in the gaps, so the outline of the last button keeps showing there.
    mouseInStrip = true;

    // In the gaps between buttons the last one stays hovered.
    for (int i = 0; i < numButtons; ++i)
    {
        if (buttons[i].area.contains (position))
        {
            hovered = i;
            borderedButton = i;
            break;
        }
    }

    // The hint is sent only when the hovered button changes, so moving within one button sends it
    // once. The range check skips -1.
    if (hovered != lastHintButton && juce::isPositiveAndBelow (hovered, (int) std::size (buttonHints)))
        services.sendHint (buttonHints[hovered]);

    lastHintButton = hovered;
}

void ButtonStrip::leave()
{
    mouseInStrip = false;
    // `borderedButton` is kept; clearing `mouseInStrip` alone hides the outline.
    hovered = -1;
    view.repaint (stripArea);
}

void ButtonStrip::forgetHover (bool outsideStrip) noexcept
{
    hovered = -1;

    if (outsideStrip)
        mouseInStrip = false;
}

void ButtonStrip::mouseDown (const juce::MouseEvent& e)
{
    auto& settings = state.settings;
    const auto right = e.mods.isRightButtonDown();
    // A press acts on the button recorded by the last hover. With -1 it falls to default, changes
    // nothing, and the view is still repainted.
    const auto button = hovered;

    switch (button)
    {
        case scaleButton:
            // A right press resets the scale to 1. A left press only refreshes the text; the drag
            // does the change.
            if (right)
                settings.waveformScale = 1.0f;

            updateButton (scaleButton);
            break;

        case clearButton:
            clearShownBuffers();
            break;

        case cursorButton:
            settings.showPlayPosition = ! settings.showPlayPosition;
            updateButton (cursorButton);
            break;

        case valuesButton:
            settings.showValues = ! settings.showValues;
            updateButton (valuesButton);
            break;

        case summingButton:
        case layersButton:
            // Both go through `setDisplayMode`. All buttons are refreshed because the display mode
            // decides the colour of summing, layers and every input button.
            settings.setDisplayMode (button == summingButton ? ScopeSettings::summing : ScopeSettings::layers);
            updateAllButtons();
            break;

        case beatButton:
            // A dismissed menu keeps the cycle length the user had.
            showMenu ("Sync:", ScopeSettings::beatDivisionNames, ScopeSettings::numBeatDivisions, settings.beatDivisionIndex,
                      [this] (int k) {
                          // -1 means the menu was dismissed; the button is refreshed either way.
                          if (k >= 0)
                              state.settings.setBeatDivision (k);

                          updateButton (beatButton);
                      });
            break;

        case leftButton:
        case rightButton:
        case bothButton:
            settings.channelMode = button == leftButton ? ScopeSettings::leftChannel
                : button == rightButton                 ? ScopeSettings::rightChannel
                                                        : ScopeSettings::meanOfChannels;
            // The three channel buttons change colour together, so all are refreshed.
            updateAllButtons();
            break;

        case latencyButton:
            // A right press sets the offset to 0; a left press only refreshes, and the drag does
            // the change.
            if (right)
                settings.latencyOffsetSamples = 0;

            updateButton (latencyButton);
            break;

        case modeButton:
            showMenu ("Paint:", ScopeSettings::paintModeNames, ScopeSettings::numPaintModes, settings.paintMode,
                      [this] (int k) {
                          if (k >= 0)
                              state.settings.setPaintMode (k);

                          updateButton (modeButton);
                      });
            break;

        case skinButton:
            services.showSkinEditor();
            break;

        default:
            if (button >= firstInputButton && button <= lastInputButton)
            {
                const auto input = button - firstInputButton;

                // A right press switches the input on or off, which changes its text to "n off" or
                // back. A left press shows that input alone.
                if (right)
                    settings.inputEnabled[input] = ! settings.inputEnabled[input];
                else
                    settings.setDisplayMode (ScopeSettings::firstSingleInput + input);

                updateAllButtons();
            }
            break;
    }

    // The whole view is repainted, since most of these settings change the waveforms too.
    view.repaint();
}

void ButtonStrip::mouseDrag (const juce::MouseEvent& e)
{
    const auto* tracker = services.dragMeasurement();

    // Without a measurement from the editor, a drag changes nothing.
    if (tracker == nullptr)
        return;

    auto& settings = state.settings;
    const auto fine = e.mods.isCtrlDown();

    if (hovered == scaleButton)
    {
        // Upwards raises the scale: five times its range per editor height.
        settings.setWaveformScale ((float) (settings.waveformScale - tracker->dyNorm * scaleDragPerEditorHeight * (fine ? fineDrag : 1.0)));
        updateButton (scaleButton);
        view.repaint();
    }
    else if (hovered == latencyButton)
    {
        // A fixed step per drag event, whatever the distance.
        const auto step = fine ? fineLatencyDragStep : latencyDragStep;
        // The sign of the vertical movement: -1, 0 or 1. Moving up raises the offset; an event
        // with no vertical movement leaves it as it is.
        const auto direction = (tracker->dyNorm > 0.0f) - (tracker->dyNorm < 0.0f);

        // Example: offset 100 and a downward drag event with Ctrl gives 99; without Ctrl it gives
        // 90.
        settings.setLatencyOffset ((int64_t) settings.latencyOffsetSamples - direction * step);
        updateButton (latencyButton);
        view.repaint();
    }
}

std::function<void (double)> ButtonStrip::whileViewExists (std::function<void (double)> change)
{
    // The answer runs `change`, which uses the strip through `this`, only while the view still
    // exists; after that it is ignored.
    return [alive = juce::Component::SafePointer<juce::Component> (&view), change] (double value) {
        if (alive != nullptr)
        {
            change (value);
            alive->repaint();
        }
    };
}

void ButtonStrip::mouseDoubleClick (const juce::MouseEvent&)
{
    auto& settings = state.settings;

    // Only one value dialog at a time; a double-click while one is open does nothing.
    if (openDialog != nullptr)
        return;

    if (hovered == scaleButton)
    {
        // The dialog opens at the shown scale and is limited to the settings' minimum and maximum
        // scale.
        openDialog = enterScaleValue (view, look, "Scale waveform multiplier", ScopeSettings::shownWaveformScale (settings.waveformScale),
                                      ScopeSettings::minWaveformScale, ScopeSettings::maxWaveformScale,
                                      whileViewExists ([this] (double typed) {
                                          state.settings.waveformScale = (float) typed;
                                          updateButton (scaleButton);
                                      }));
    }
    else if (hovered == latencyButton)
    {
        // The latency dialog gets the capture's sample rate and allows 0 up to `maxLatencyOffset`
        // samples.
        openDialog = enterLatencyValue (view, look, state.capture.sampleRate, "Latency offset", settings.latencyOffsetSamples,
                                        0.0, ScopeSettings::maxLatencyOffset,
                                        whileViewExists ([this] (double samples) {
                                            state.settings.setLatencyOffset ((int64_t) samples);
                                            updateButton (latencyButton);
                                        }));
    }

    view.repaint();
}

void ButtonStrip::clearShownBuffers()
{
    const auto& settings = state.settings;
    // Buffer 0 holds the sum, and buffers 1 to numInputs hold the inputs, hence the `1 +` below.
    const auto zero = [this] (int buffer) {
        for (auto& sample : state.capture.buffers[buffer])
            sample = 0.0f;
    };

    if (settings.showSum)
        zero (0);
    else if (settings.showLayers)
        for (int input = 0; input < ScopeState::numInputs; ++input)
            zero (1 + input);
    else if (settings.showSingle)
        zero (1 + settings.shownInput());

    // Sent even when none of the three display flags is set and no buffer was zeroed.
    services.buffersCleared();
}

juce::PopupMenu ButtonStrip::menuFor (const juce::String& header, const char* const* names, int numNames, int current)
{
    juce::PopupMenu menu;
    menu.addSectionHeader (header);
    menu.addSeparator();

    for (int k = 0; k < numNames; ++k)
        menu.addItem (k + 1, names[k], true, k == current);

    return menu;
}

void ButtonStrip::showMenu (const juce::String& header, const char* const* names, int numNames, int current,
                            std::function<void (int)> onChosen)
{
    auto menu = menuFor (header, names, numNames, current);
    menu.setLookAndFeel (&look);

    // Shown at the pointer, as a menu without a target is, but tied to the view: the menu
    // closes when the view goes, and its answer is dropped then.
    const auto atPointer = juce::PopupMenu::Options().getTargetScreenArea();
    const auto options = juce::PopupMenu::Options().withTargetComponent (&view).withTargetScreenArea (atPointer);

    menu.showMenuAsync (options, [alive = juce::Component::SafePointer<juce::Component> (&view), onChosen] (int id) {
        if (alive == nullptr)
            return;

        // Item ids start at 1; 0 is a dismissed menu.
        onChosen (id - 1);
        alive->repaint();
    });

    // The menu's window is modal from here on.
    openMenu = juce::Component::getCurrentlyModalComponent();
}

} // namespace kalmiron
