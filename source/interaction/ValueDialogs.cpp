#include "ValueDialogs.h"

#include <cmath>
#include <cstdio>

namespace kalmiron
{

namespace
{
    enum DialogResult { cancelled = 0, applied = 1, inMilliseconds = 2 };

    struct DialogButton
    {
        const char* name;
        int result;
        juce::KeyPress key;
    };

    /** The shortest general-format text of a value (six significant digits at least, as
        printf's %g writes them) that reads back as the value itself, at single precision when
        the caller stores a float. */
    juce::String exactText (double value, bool singlePrecision)
    {
        char text[64] {};

        for (int digits = 6; digits <= 17; ++digits)
        {
            std::snprintf (text, sizeof (text), "%.*g", digits, value);
            const auto readBack = juce::String (text).getDoubleValue();

            if (singlePrecision ? (float) readBack == (float) value : readBack == value)
                break;
        }

        return text;
    }

    /** Keeps a key that presses one of the dialog's buttons from also typing its character
        into the field: keypad 2 answers "Ms" and must not turn 10 into 102. */
    class ShortcutKeysTypeNothing : public juce::TextEditor::InputFilter
    {
    public:
        explicit ShortcutKeysTypeNothing (juce::KeyPress keyToIgnore) : key (keyToIgnore) {}

        juce::String filterNewText (juce::TextEditor&, const juce::String& newInput) override
        {
            return juce::KeyPress::isKeyCurrentlyDown (key.getKeyCode()) ? juce::String() : newInput;
        }

    private:
        juce::KeyPress key;
    };

    /** Shows the window with the value field and the buttons, modally; the result of the
        button used (0 when the window was closed otherwise) and the text in the field. */
    int runValueDialog (juce::Component& associatedComponent, const juce::String& title, const juce::String& initialText,
                        double min, double max, std::initializer_list<DialogButton> buttons, juce::String& typed)
    {
        juce::AlertWindow window (title, {}, juce::MessageBoxIconType::NoIcon, &associatedComponent);
        window.addTextEditor ("text", initialText, "Enter value: " + juce::String (min, 1) + " - " + juce::String (max, 1), false);

        for (const auto& button : buttons)
        {
            window.addButton (button.name, button.result, button.key);

            if (button.key.getKeyCode() != juce::KeyPress::returnKey && button.key.getKeyCode() != juce::KeyPress::escapeKey)
                window.getTextEditor ("text")->setInputFilter (new ShortcutKeysTypeNothing (button.key), true);
        }

        const auto result = window.runModalLoop();
        typed = window.getTextEditorContents ("text");
        return result;
    }

    /** Raised to min first, then lowered to max. */
    double clampTyped (double value, double min, double max) noexcept
    {
        return std::fmin (std::fmax (value, min), max);
    }
}

double enterScaleValue (juce::Component& associatedComponent, const juce::String& title, double current, double min, double max)
{
    juce::String typed;
    const auto result = runValueDialog (associatedComponent, title, exactText (current, true), min, max,
                                        { { "Apply", applied, juce::KeyPress (juce::KeyPress::returnKey) },
                                          { "Cancel", cancelled, juce::KeyPress (juce::KeyPress::escapeKey) } },
                                        typed);

    return result == applied ? clampTyped (typed.getDoubleValue(), min, max) : current;
}

double enterLatencyValue (juce::Component& associatedComponent, double sampleRate, const juce::String& title,
                          double current, double min, double max)
{
    juce::String typed;
    const auto result = runValueDialog (associatedComponent, title, exactText (current, false), min, max,
                                        { { "Samples", applied, juce::KeyPress (juce::KeyPress::returnKey) },
                                          { "Ms", inMilliseconds, juce::KeyPress (juce::KeyPress::numberPad2) },
                                          { "Cancel", cancelled, juce::KeyPress (juce::KeyPress::escapeKey) } },
                                        typed);

    if (result < applied)
        return current;

    auto value = typed.getDoubleValue();

    if (result == inMilliseconds)
        value = value * sampleRate / 1000.0;

    return clampTyped (value, min, max);
}

} // namespace kalmiron
