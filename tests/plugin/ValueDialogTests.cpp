/*
 * Tests the value dialogs for waveform scale and latency. ValueDialogs::answer calls an opener
 * that shows a dialog, then answerModal passes the modal AlertWindow to a lambda. The lambda
 * records the window's title, picture, field text and button labels, types the answer over the
 * field and presses one key. The value the dialog applies goes through the callback given to the
 * opener and is returned, or a default when none is applied. The tests check clamping, cancelling,
 * the dialog's look, shown values that read back unchanged, and double-clicks on the button strip.
 */
#include "InteractionFixture.h"
#include "interaction/ValueDialogs.h"
#include "editor/DarkLook.h"

namespace kalmiron::test
{

/** What the dialog showed, and how it was answered: a text typed over the field, then one key
    as the window system delivers it. */
struct DialogAnswer
{
    DialogAnswer (juce::String text, juce::KeyPress answerKey) : typed (std::move (text)), key (answerKey) {}

    juce::String typed;
    juce::KeyPress key;

    // Filled in by answer from the open dialog; they stay empty if no AlertWindow turns up.
    juce::String title, shownText;
    juce::StringArray buttons;
    juce::Image picture;
};

class ValueDialogs : public Interaction
{
protected:
    /** Answers the dialog `open` shows, as a hand would; the value it applied, or `unanswered`
        when it applied none. `open` gets the callback to give the dialog. */
    template <typename Open>
    double answer (DialogAnswer& a, Open&& open, double unanswered = -1.0)
    {
        // Stays at unanswered when the dialog is cancelled. Tests pass the value the dialog opened
        // with, so Escape in the scale test still yields 1.5.
        auto applied = unanswered;
        // open runs first and only receives the callback; the dialog it shows is answered
        // afterwards, by answerModal.
        open ([&applied] (double v) { applied = v; });

        answerModal ([&a] (juce::Component& modal)
        {
            auto* window = dynamic_cast<juce::AlertWindow*> (&modal);
            // A failed ASSERT inside this lambda returns from the lambda alone, so nothing below
            // runs and no key is pressed.
            ASSERT_NE (window, nullptr);

            a.title = window->getName();
            a.picture = window->createComponentSnapshot (window->getLocalBounds());
            auto* field = window->getTextEditor ("text");
            ASSERT_NE (field, nullptr);
            a.shownText = field->getText();

            for (auto* child : window->getChildren())
                if (auto* button = dynamic_cast<juce::TextButton*> (child))
                    a.buttons.add (button->getButtonText());

            // An empty typed text leaves the shown value in the field, so Return applies exactly
            // what the dialog showed.
            if (a.typed.isNotEmpty())
                field->setText (a.typed);

            pressKeys (modal, { a.key });
        });

        return applied;
    }

    static inline const juce::KeyPress returnKey { juce::KeyPress::returnKey }, escapeKey { juce::KeyPress::escapeKey },
                                       keypad2 { juce::KeyPress::numberPad2 };
};

TEST (ValueDialogLabel, StatesTheRangeWithOneDecimal)
{
    EXPECT_EQ (valueRangeLabel (0.2, 6.0), "Enter value: 0.2 - 6.0");
    EXPECT_EQ (valueRangeLabel (0.0, 16777215.0), "Enter value: 0.0 - 16777215.0");
}

TEST_F (ValueDialogs, ScaleTakesTheTypedValueClampedOrKeepsTheOld)
{
    // "7" is clamped down to the upper bound 6.0, "0.1" up to the lower bound 0.2, and "abc" also
    // lands on 0.2. Escape applies nothing, so the default 1.5 comes back.
    const struct { const char* typed; juce::KeyPress key; double expected; } cases[] = {
        { "7", returnKey, 6.0 }, { "abc", returnKey, 0.2 }, { "1.25", returnKey, 1.25 },
        { "0.1", returnKey, 0.2 }, { "3", escapeKey, 1.5 },
    };

    for (const auto& c : cases)
    {
        DialogAnswer a { c.typed, c.key };
        const auto v = answer (a, [&] (auto applied) { enterScaleValue (view, darkLook(), "Scale waveform multiplier", 1.5, 0.2, 6.0, applied); }, 1.5);

        EXPECT_DOUBLE_EQ (v, c.expected) << c.typed;
        EXPECT_EQ (a.title, "Scale waveform multiplier");
        EXPECT_EQ (a.shownText, "1.5");
        EXPECT_EQ (a.buttons, juce::StringArray ({ "Apply", "Cancel" }));
    }
}

TEST_F (ValueDialogs, DialogWearsThePlugInsLook)
{
    // Its own ground and outline, not the framework's default blue: the plug-in's look is set
    // on the dialog itself, never left as the process's default.
    DialogAnswer a { {}, escapeKey };
    answer (a, [&] (auto applied) { enterScaleValue (view, darkLook(), "Scale waveform multiplier", 1.5, 0.2, 6.0, applied); });
    ASSERT_TRUE (a.picture.isValid());

    const auto h = a.picture.getHeight();
    // One probe near the bottom-left corner for the ground, one at the middle of the top edge for
    // the outline.
    EXPECT_EQ (a.picture.getPixelAt (8, h - 4), juce::Colour (0xFF252525));
    EXPECT_EQ (a.picture.getPixelAt (a.picture.getWidth() / 2, 0), juce::Colour (0xFF151515));
    EXPECT_NE (&juce::LookAndFeel::getDefaultLookAndFeel(), &darkLook());
}

TEST_F (ValueDialogs, FieldShowsTheValueSoThatApplyingKeepsIt)
{
    // A scale a drag left behind reads back as the same float; round values stay short.
    const struct { float scale; const char* shown; } scales[] = { { 1.0f, "1" }, { 0.35f, "0.35" }, { 1.2083333f, nullptr },
                                                                   { 5.999999f, nullptr } };

    for (const auto& s : scales)
    {
        DialogAnswer a { {}, returnKey };
        const auto v = answer (a, [&] (auto applied) { enterScaleValue (view, darkLook(), "Scale waveform multiplier", s.scale, 0.2, 6.0, applied); });

        // Compared as floats: the dialog works in doubles, but the scale is stored as a float and
        // must survive the round trip.
        EXPECT_EQ ((float) v, s.scale);
        EXPECT_EQ ((float) a.shownText.getDoubleValue(), s.scale) << a.shownText;

        if (s.shown != nullptr)
        {
            EXPECT_EQ (a.shownText, s.shown);
        }
    }

    // A latency is shown whole, to the last digit.
    DialogAnswer a { {}, returnKey };
    const auto v = answer (a, [&] (auto applied) { enterLatencyValue (view, darkLook(), 48000.0, "Latency offset", 1234567.0, 0.0, 16777215.0, applied); });
    EXPECT_EQ (a.shownText, "1234567");
    EXPECT_EQ (v, 1234567.0);
}

TEST_F (ValueDialogs, LatencyInSamplesOrMillisecondsClamped)
{
    // keypad2 answers in milliseconds at 48000 Hz: "10" gives 10 × 48 = 480 samples and "2.5"
    // gives 120. "1000000" ms exceeds the bound, so it is clamped to 16777215. Return takes
    // samples, and "-5" is clamped up to 0.
    const struct { const char* typed; juce::KeyPress key; double expected; } cases[] = {
        { "10", keypad2, 480.0 },  { "10", returnKey, 10.0 },       { "-5", returnKey, 0.0 },
        { "1000000", keypad2, 16777215.0 }, { "2.5", keypad2, 120.0 }, { "999", escapeKey, 300.0 },
    };

    for (const auto& c : cases)
    {
        DialogAnswer a { c.typed, c.key };
        const auto v = answer (a, [&] (auto applied) { enterLatencyValue (view, darkLook(), 48000.0, "Latency offset", 300.0, 0.0, 16777215.0, applied); }, 300.0);

        EXPECT_DOUBLE_EQ (v, c.expected) << c.typed;
        EXPECT_EQ (a.title, "Latency offset");
        EXPECT_EQ (a.shownText, "300");
        EXPECT_EQ (a.buttons, juce::StringArray ({ "Samples", "Ms", "Cancel" }));
    }
}

TEST_F (ValueDialogs, DoubleClicksOnTheStripOpenThemAndStoreTheAnswer)
{
    enter (view, { 400.0f, 50.0f });
    data.capture.setSampleRate (48000.0);
    data.settings.latencyOffsetSamples = 77;

    // Builds an opener that ignores answer's callback, because the strip's own handler stores the
    // value. Index 0 opens the scale dialog and index 14 the latency dialog.
    const auto doubleClickButton = [&] (int index)
    {
        return [this, index] (auto)
        {
            move (view, buttonCentre (index));
            doubleClick (view, buttonCentre (index));
        };
    };

    DialogAnswer scale { "1.25", returnKey };
    answer (scale, doubleClickButton (0));
    EXPECT_EQ (data.settings.waveformScale, 1.25f);
    EXPECT_EQ (view.getButtonStrip().shownText (0), "1.25");
    // The dialog had shown the scale from before the answer, not the value typed.
    EXPECT_EQ (scale.shownText, "1");

    DialogAnswer cancelled { "5000", escapeKey };
    answer (cancelled, doubleClickButton (14));
    EXPECT_EQ (data.settings.latencyOffsetSamples, 77);

    DialogAnswer ms { "10", keypad2 };
    answer (ms, doubleClickButton (14));
    EXPECT_EQ (data.settings.latencyOffsetSamples, 480);
    EXPECT_EQ (view.getButtonStrip().shownText (14), "lat 480");
    // The dialog had shown the earlier latency of 77 samples, before 10 ms replaced it with 480.
    EXPECT_EQ (ms.shownText, "77");

    // Anywhere else on the strip: no dialog.
    move (view, buttonCentre (3));
    doubleClick (view, buttonCentre (3));
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
}

} // namespace kalmiron::test
