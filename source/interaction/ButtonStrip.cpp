#include "ValueDialogs.h"
#include "../editor/BeatHeader.h"
#include "../editor/DragTracker.h"
#include "../editor/NuskLook.h"
#include "../processor/ScopeData.h"

#include <cmath>
#include <iterator>

namespace kalmiron
{

namespace
{
    enum ButtonIndex
    {
        scaleButton = 0, clearButton, cursorButton, valuesButton, summingButton, layersButton,
        firstInputButton, lastInputButton = firstInputButton + ScopeData::numInputs - 1,
        beatButton, leftButton, rightButton, bothButton, latencyButton, modeButton, skinButton
    };

    static_assert (skinButton == BEAT_HEADER::numButtons - 1);
}

juce::String BEAT_HEADER::buttonText (int index) const
{
    const auto& data = *scopeData;
    const auto& settings = data.settings;

    switch (index)
    {
        case scaleButton:     return juce::String (data.waveformScale.load(), 2);
        case beatButton:      return ViewSettings::beatDivisionNames[juce::jlimit (0, ViewSettings::numBeatDivisions - 1, (int) settings.beatDivisionIndex)];
        case latencyButton:   return "lat " + juce::String (data.latencyOffsetSamples.load());
        case modeButton:      return ViewSettings::paintModeNames[juce::jlimit (0, ViewSettings::numPaintModes - 1, (int) settings.paintMode)];
        default:              break;
    }

    if (index >= firstInputButton && index <= lastInputButton)
    {
        const auto input = index - firstInputButton;
        return juce::String (input) + (data.inputEnabled[input] ? "" : " off");
    }

    return buttonLabels[index];
}

juce::Colour BEAT_HEADER::buttonTextColour (int index) const
{
    const auto& data = *scopeData;
    const auto& settings = data.settings;

    const auto on = [&]
    {
        switch (index)
        {
            case scaleButton:     return hoveredButton == scaleButton;
            case cursorButton:    return (bool) settings.showPlayPosition;
            case valuesButton:    return (bool) settings.showValues;
            case summingButton:   return (bool) settings.showSum;
            case layersButton:    return (bool) settings.showLayers;
            case beatButton:      return true;
            case leftButton:      return settings.channelMode == ViewSettings::leftChannel;
            case rightButton:     return settings.channelMode == ViewSettings::rightChannel;
            case bothButton:      return settings.channelMode == ViewSettings::meanOfChannels;
            case latencyButton:   return hoveredButton == latencyButton;
            default:              break;
        }

        return index >= firstInputButton && index <= lastInputButton
                 && settings.showSingle && settings.soloInput == index - firstInputButton;
    }();

    return juce::Colour (data.skin.getColour (on ? SkinPalette::buttonTextOnColour : SkinPalette::buttonTextOffColour));
}

void BEAT_HEADER::updateButton (int index)
{
    if ((unsigned) index >= (unsigned) numButtons)
        return;

    buttons[index].text = buttonText (index);
    buttons[index].textColour = buttonTextColour (index);
}

void BEAT_HEADER::updateAllButtons()
{
    for (int i = 0; i < numButtons; ++i)
        updateButton (i);
}

void BEAT_HEADER::drawButtonStrip (juce::Graphics& g)
{
    const auto& skin = scopeData->skin;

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

    if (mouseInStrip)
    {
        g.setColour (juce::Colour (skin.getColour (SkinPalette::buttonBorderOverColour)));
        g.drawRect (hoveredRect.toFloat(), 1.0f);
    }
}

namespace
{
    /** What the status line says while the pointer is over a button; the last has none. */
    const char* const buttonHints[] =
    {
        " Clic and drag to adjust scale. Ctrl = fine adjust. Right clic to reset. Double clic to type value.",
        " Clear ocilloscope buffer",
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
        " Shows skin editor",
    };

    static_assert (std::size (buttonHints) == BEAT_HEADER::numButtons - 1);

    constexpr double scaleDragPerEditorHeight = 5.0, fineDrag = 0.1;
    constexpr int latencyDragStep = 10, fineLatencyDragStep = 1;
}

void BEAT_HEADER::trackStripHover (juce::Point<int> position)
{
    mouseInStrip = true;
    mouseOverScope = false;

    // In the gaps between buttons the last one stays hovered.
    for (int i = 0; i < numButtons; ++i)
    {
        if (buttons[i].area.contains (position))
        {
            hoveredButton = i;
            hoveredRect = buttons[i].area;
            break;
        }
    }

    if (hoveredButton != lastHintButton && (unsigned) hoveredButton < (unsigned) std::size (buttonHints))
        sendHint (buttonHints[hoveredButton]);

    lastHintButton = hoveredButton;
}

void BEAT_HEADER::leaveStrip()
{
    sendHint (scopeHelpText);
    mouseInStrip = false;
    hoveredButton = -1;
    repaint (stripArea);
}

void BEAT_HEADER::stripMouseDown (const juce::MouseEvent& e)
{
    // The menus run a message loop of their own, during which the host may close the editor.
    const juce::Component::SafePointer<BEAT_HEADER> alive (this);
    dragging = false;

    auto& data = *scopeData;
    auto& settings = data.settings;
    const auto right = e.mods.isRightButtonDown();
    const auto button = hoveredButton;

    switch (button)
    {
        case scaleButton:
            if (right)
                data.waveformScale = 1.0f;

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
            settings.setDisplayMode (button == summingButton ? ViewSettings::summing : ViewSettings::layers);
            updateAllButtons();
            break;

        case beatButton:
            // A dismissed menu keeps the cycle length the user had.
            if (const auto k = chooseFromMenu ("Sync:", ViewSettings::beatDivisionNames, ViewSettings::numBeatDivisions,
                                               settings.beatDivisionIndex); k >= 0)
                settings.setBeatDivision (k);

            if (alive == nullptr)
                return;

            updateButton (beatButton);
            break;

        case leftButton:
        case rightButton:
        case bothButton:
            settings.channelMode = button == leftButton ? ViewSettings::leftChannel
                                 : button == rightButton ? ViewSettings::rightChannel
                                                         : ViewSettings::meanOfChannels;
            updateAllButtons();
            break;

        case latencyButton:
            if (right)
                data.latencyOffsetSamples = 0;

            updateButton (latencyButton);
            break;

        case modeButton:
            if (const auto k = chooseFromMenu ("Paint:", ViewSettings::paintModeNames, ViewSettings::numPaintModes,
                                               settings.paintMode); k >= 0)
                settings.setPaintMode (k);

            if (alive == nullptr)
                return;

            updateButton (modeButton);
            break;

        case skinButton:
            skinEditor.setVisible (true);
            break;

        default:
            if (button >= firstInputButton && button <= lastInputButton)
            {
                const auto input = button - firstInputButton;

                if (right)
                    data.inputEnabled[input] = ! data.inputEnabled[input];
                else
                    settings.setDisplayMode (ViewSettings::firstSingleInput + input);

                updateAllButtons();
            }
            break;
    }

    repaint();
}

void BEAT_HEADER::stripMouseDrag (const juce::MouseEvent& e)
{
    auto& data = *scopeData;
    const auto* tracker = data.editorDragState;

    if (tracker == nullptr)
        return;

    const auto fine = e.mods.isCtrlDown();

    if (hoveredButton == scaleButton)
    {
        // Upwards raises the scale: five times its range per editor height.
        const auto scaled = (float) (data.waveformScale - tracker->dyNorm * scaleDragPerEditorHeight * (fine ? fineDrag : 1.0));

        if (std::isfinite (scaled))
            data.waveformScale = juce::jlimit (ScopeData::minWaveformScale, ScopeData::maxWaveformScale, scaled);

        updateButton (scaleButton);
        repaint();
    }
    else if (hoveredButton == latencyButton)
    {
        // A fixed step per drag event, whatever the distance.
        const auto step = fine ? fineLatencyDragStep : latencyDragStep;
        const auto direction = (tracker->dyNorm > 0.0f) - (tracker->dyNorm < 0.0f);

        data.setLatencyOffset ((int64_t) data.latencyOffsetSamples - direction * step);
        updateButton (latencyButton);
        repaint();
    }
}

void BEAT_HEADER::stripDoubleClick (const juce::MouseEvent&)
{
    // A dialog runs a message loop of its own, during which the host may close the editor: an
    // answer that comes back to a closed editor is dropped.
    const juce::Component::SafePointer<BEAT_HEADER> alive (this);
    auto& data = *scopeData;

    if (hoveredButton == scaleButton)
    {
        const auto typed = enterScaleValue (*this, "Scale wavform multiplier", data.waveformScale,
                                            ScopeData::minWaveformScale, ScopeData::maxWaveformScale);
        if (alive == nullptr)
            return;

        data.waveformScale = (float) typed;
        updateButton (scaleButton);
    }
    else if (hoveredButton == latencyButton)
    {
        const auto samples = enterLatencyValue (*this, data.sampleRate, "Latency offset", data.latencyOffsetSamples,
                                                0.0, ScopeData::maxLatencyOffset);
        if (alive == nullptr)
            return;

        data.setLatencyOffset ((int64_t) samples);
        updateButton (latencyButton);
    }

    repaint();
}

void BEAT_HEADER::clearShownBuffers()
{
    const auto& settings = scopeData->settings;
    const auto zero = [this] (int buffer)
    {
        for (auto& sample : scopeData->buffers[buffer])
            sample = 0.0f;
    };

    if (settings.showSum)
        zero (0);
    else if (settings.showLayers)
        for (int input = 0; input < ScopeData::numInputs; ++input)
            zero (1 + input);
    else if (settings.showSingle)
        zero (1 + settings.shownInput());
}

int BEAT_HEADER::chooseFromMenu (const juce::String& header, const char* const* names, int numNames, int current)
{
    menu.clear();
    menu.addSectionHeader (header);
    menu.addSeparator();

    for (int k = 0; k < numNames; ++k)
        menu.addItem (k + 1, names[k], true, k == current);

    // Shown from a copy: if the host closes the editor while the menu is open, this view and
    // its menu are gone when the menu returns, and the choice is dropped like a dismissal.
    const juce::Component::SafePointer<BEAT_HEADER> alive (this);
    auto shown = menu;
    const auto id = shown.show();

    // Item ids start at 1; 0 is a dismissed menu.
    return alive != nullptr ? id - 1 : -1;
}

void BEAT_HEADER::sendHint (const juce::String& text)
{
    auto& data = *scopeData;

    if (data.editorOpen && data.hintCallback)
        data.hintCallback (text, 0);
}

} // namespace kalmiron
