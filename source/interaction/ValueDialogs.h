#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kalmiron
{

/** The label over a dialog's field: "Enter value: 0.2 - 6.0", the range with one decimal. */
juce::String valueRangeLabel (double min, double max);

/** Asks for the waveform scale in a small modal window ("Apply" or Return, "Cancel" or
    Escape). Returns the typed value clamped to min..max, or `current` when cancelled. The
    field starts with `current` written so that it reads back as the same float: applying
    without an edit keeps the value. */
double enterScaleValue (juce::Component& associatedComponent, const juce::String& title,
                        double current, double min, double max);

/** Asks for the latency offset in a small modal window: "Samples" (Return) takes the typed
    number as samples, "Ms" (keypad 2) as milliseconds at `sampleRate`, "Cancel" (Escape)
    returns `current`. The result is clamped to min..max; the field starts with `current`
    written exactly. */
double enterLatencyValue (juce::Component& associatedComponent, double sampleRate, const juce::String& title,
                          double current, double min, double max);

} // namespace kalmiron
