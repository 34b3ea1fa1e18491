#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

// One JUCE GUI initialiser for the whole run: the message manager, fonts and the editors'
// components all need it, with or without a display.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
