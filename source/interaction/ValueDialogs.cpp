#include "ValueDialogs.h"

#include <cmath>
#include <cstdio>

namespace kalmiron
{

namespace
{
    enum DialogResult
    {
        cancelled = 0,
        applied = 1,
        inMilliseconds = 2
    };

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

    /** A keypad key that presses a button of the dialog while the field has the keyboard. The
        field takes the key first, as the character it types (10 and keypad 2 would read 102),
        and the button would never see it: here the character is dropped and the button
        pressed. */
    class KeypadShortcut : public juce::TextEditor::InputFilter
    {
    public:
        KeypadShortcut (juce::AlertWindow& dialog, const juce::String& buttonName, int keyCode)
            : window (dialog),
              name (buttonName),
              key (keyCode)
        {}

        juce::String filterNewText (juce::TextEditor&, const juce::String& newInput) override
        {
            if (! juce::KeyPress::isKeyCurrentlyDown (key))
                return newInput;

            window.triggerButtonClick (name);
            return {};
        }

    private:
        juce::AlertWindow& window;
        juce::String name;
        int key;
    };

    bool isKeypadKey (const juce::KeyPress& key) noexcept
    {
        return key.getKeyCode() >= juce::KeyPress::numberPad0 && key.getKeyCode() <= juce::KeyPress::numberPad9;
    }

    /** Opens the window with the value field and the buttons, modal but without a loop of its
        own, the field holding the keyboard so that typing replaces the value at once. When a
        button answers, `onResult` gets its result and the text in the field; a window closed
        otherwise answers 0. */
    ValueDialog openValueDialog (juce::Component& associatedComponent, juce::LookAndFeel& look, const juce::String& title,
                                 const juce::String& initialText, double min, double max,
                                 std::initializer_list<DialogButton> buttons,
                                 std::function<void (int, const juce::String&)> onResult)
    {
        auto* window = new juce::AlertWindow (title, {}, juce::MessageBoxIconType::NoIcon, &associatedComponent);
        window->setLookAndFeel (&look);
        window->addTextEditor ("text", initialText, valueRangeLabel (min, max), false);
        auto& field = *window->getTextEditor ("text");

        for (const auto& button : buttons)
        {
            window->addButton (button.name, button.result, button.key);

            if (isKeypadKey (button.key))
                field.setInputFilter (new KeypadShortcut (*window, button.name, button.key.getKeyCode()), true);
        }

        const ValueDialog shown (window);

        // The modal manager answers before it deletes the window, so the field is still there.
        window->enterModalState (true, juce::ModalCallbackFunction::create ([shown, onResult] (int result) {
                                     if (shown != nullptr)
                                         onResult (result, shown->getTextEditorContents ("text"));
                                 }),
                                 true);

        field.grabKeyboardFocus();
        return shown;
    }

    /** Raised to min first, then lowered to max. */
    double clampTyped (double value, double min, double max) noexcept
    {
        return std::fmin (std::fmax (value, min), max);
    }
}

juce::String valueRangeLabel (double min, double max)
{
    return "Enter value: " + juce::String (min, 1) + " - " + juce::String (max, 1);
}

ValueDialog enterScaleValue (juce::Component& associatedComponent, juce::LookAndFeel& look, const juce::String& title,
                             double current, double min, double max, std::function<void (double)> onApplied)
{
    return openValueDialog (associatedComponent, look, title, exactText (current, true), min, max,
                            { { "Apply", applied, juce::KeyPress (juce::KeyPress::returnKey) },
                              { "Cancel", cancelled, juce::KeyPress (juce::KeyPress::escapeKey) } },
                            [min, max, onApplied] (int result, const juce::String& typed) {
                                if (result == applied)
                                    onApplied (clampTyped (typed.getDoubleValue(), min, max));
                            });
}

ValueDialog enterLatencyValue (juce::Component& associatedComponent, juce::LookAndFeel& look, double sampleRate,
                               const juce::String& title, double current, double min, double max,
                               std::function<void (double)> onApplied)
{
    return openValueDialog (associatedComponent, look, title, exactText (current, false), min, max,
                            { { "Samples", applied, juce::KeyPress (juce::KeyPress::returnKey) },
                              { "Ms", inMilliseconds, juce::KeyPress (juce::KeyPress::numberPad2) },
                              { "Cancel", cancelled, juce::KeyPress (juce::KeyPress::escapeKey) } },
                            [sampleRate, min, max, onApplied] (int result, const juce::String& typed) {
                                if (result < applied)
                                    return;

                                auto value = typed.getDoubleValue();

                                if (result == inMilliseconds)
                                    value = value * sampleRate / 1000.0;

                                onApplied (clampTyped (value, min, max));
                            });
}

} // namespace kalmiron
