#include "../editor/BeatHeader.h"
#include "../editor/NuskLook.h"
#include "../processor/ScopeData.h"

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

} // namespace kalmiron
