#pragma once

#include "EditorFixture.h"
#include "MessagePump.h"

#include <functional>

namespace kalmiron::test
{

/** Without a window manager some atoms the framework sets on its windows are missing; a host
    on a bare X server ignores those errors, as this makes the process do. (Xlib's own names
    clash with the framework's, hence a file of its own.) */
void tolerateBareXServer();

/** The open editor driven by mouse events from the desktop's mouse source, delivered as the
    framework delivers them: first to the component under the pointer, then to the editor,
    which listens to every component inside it. The system pointer is moved to each event's
    position too, for the handlers that ask where the pointer is now. Needs a display: the
    menus and dialogs are windows of their own. */
class Interaction : public EditorFixture
{
protected:
    static constexpr auto left = juce::ModifierKeys::leftButtonModifier;
    static constexpr auto right = juce::ModifierKeys::rightButtonModifier;
    static constexpr auto middle = juce::ModifierKeys::middleButtonModifier;
    static constexpr auto ctrl = juce::ModifierKeys::ctrlModifier;

    Interaction() { tolerateBareXServer(); }

    juce::MouseEvent eventAt (juce::Component& target, juce::Point<float> p, int mods, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys (mods),
                                 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now, p, now, clicks, false);
    }

    void pointerTo (juce::Component& target, juce::Point<float> p)
    {
        juce::Desktop::setMousePosition (target.localPointToGlobal (p.toInt()));
    }

    void enter (juce::Component& target, juce::Point<float> p)
    {
        pointerTo (target, p);
        target.mouseEnter (eventAt (target, p, 0));
    }

    void exit (juce::Component& target, juce::Point<float> p)
    {
        target.mouseExit (eventAt (target, p, 0));
    }

    void move (juce::Component& target, juce::Point<float> p)
    {
        pointerTo (target, p);
        target.mouseMove (eventAt (target, p, 0));
    }

    void press (juce::Component& target, juce::Point<float> p, int mods = left)
    {
        pointerTo (target, p);
        const auto e = eventAt (target, p, mods);
        target.mouseDown (e);
        editor->mouseDown (e);
    }

    void dragTo (juce::Component& target, juce::Point<float> p, int mods = left)
    {
        pointerTo (target, p);
        const auto e = eventAt (target, p, mods);
        target.mouseDrag (e);
        editor->mouseDrag (e);
    }

    void release (juce::Component& target, juce::Point<float> p, int mods = left)
    {
        const auto e = eventAt (target, p, mods);
        target.mouseUp (e);
        editor->mouseUp (e);
    }

    void doubleClick (juce::Component& target, juce::Point<float> p, int mods = left)
    {
        pointerTo (target, p);
        target.mouseDoubleClick (eventAt (target, p, mods, 2));
    }

    void wheel (juce::Component& target, juce::Point<float> p, float deltaY)
    {
        pointerTo (target, p);
        juce::MouseWheelDetails details {};
        details.deltaY = deltaY;
        target.mouseWheelMove (eventAt (target, p, 0), details);
    }

    /** The centre of a strip button, in view coordinates. */
    juce::Point<float> buttonCentre (int index) const { return view.getButtonStrip().buttonArea (index).getCentre().toFloat(); }

    /** Hovers a strip button and presses it, as a hand does. */
    void click (int index, int mods = left)
    {
        move (view, buttonCentre (index));
        press (view, buttonCentre (index), mods);
        release (view, buttonCentre (index), mods);
    }

    /** Key presses as the window system delivers them to a window. */
    static void pressKeys (juce::Component& window, std::initializer_list<juce::KeyPress> keys)
    {
        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);

        for (const auto& key : keys)
            peer->handleKeyPress (key);
    }

    /** Waits for the modal window a gesture opened (a menu or a dialog, shown without a loop
        of its own), answers it as a hand would, and runs the message loop until it is gone
        and its answer has arrived. */
    static void answerModal (const std::function<void (juce::Component&)>& answer)
    {
        ASSERT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }))
            << "no menu or dialog opened";

        auto* modal = juce::Component::getCurrentlyModalComponent();
        answer (*modal);

        ASSERT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }))
            << "the menu or dialog stayed open";
        pumpMessages (50);      // the answer arrives
    }
};

} // namespace kalmiron::test
