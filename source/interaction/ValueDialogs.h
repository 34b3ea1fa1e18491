#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kalmiron
{

/** The label over a dialog's field: "Enter value: 0.2 - 6.0", the range with one decimal. */
juce::String valueRangeLabel (double min, double max);

/** An open value dialog. It belongs to the framework's modal manager, which deletes it when
    it is answered; the pointer goes null then. */
using ValueDialog = juce::Component::SafePointer<juce::AlertWindow>;

/** Opens a small window asking for the waveform scale ("Apply" or Return, "Cancel" or
    Escape) and returns at once. `onApplied` gets the typed value clamped to min..max when
    the value is applied; a cancelled dialog calls nothing. The field starts with `current`
    written so that it reads back as the same float: applying without an edit keeps the value. */
ValueDialog enterScaleValue (juce::Component& associatedComponent, juce::LookAndFeel& look, const juce::String& title,
                             double current, double min, double max, std::function<void (double)> onApplied);

/** Opens a small window asking for the latency offset and returns at once: "Samples"
    (Return) takes the typed number as samples, "Ms" (keypad 2) as milliseconds at
    `sampleRate`, "Cancel" (Escape) calls nothing. `onApplied` gets the result clamped to
    min..max; the field starts with `current` written exactly. */
ValueDialog enterLatencyValue (juce::Component& associatedComponent, juce::LookAndFeel& look, double sampleRate,
                               const juce::String& title, double current, double min, double max,
                               std::function<void (double)> onApplied);

} // namespace kalmiron
