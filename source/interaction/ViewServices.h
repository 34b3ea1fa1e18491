#pragma once

#include <juce_core/juce_core.h>

namespace kalmiron
{

struct DragTracker;

/** What the scope view offers the gesture helpers inside it (the button strip, the
    navigation, the zoom strip): the status line's hint, the window's measurement of the
    current drag, and the skin editor.
*/
class ViewServices
{
public:
    virtual ~ViewServices() = default;

    /** Shows a hint in the editor's status line; nothing when no editor listens. */
    virtual void sendHint (const juce::String& text) = 0;

    /** The current drag as the editor measures it; null when no editor measures drags. */
    virtual const DragTracker* dragMeasurement() const = 0;

    virtual void showSkinEditor() = 0;

    /** The shown buffers were cleared: what the view drew from them is stale. */
    virtual void buffersCleared() = 0;
};

} // namespace kalmiron
