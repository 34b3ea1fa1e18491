#pragma once

#include "../links/LinkEndpoint.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kalmiron
{

/** The "links" text in the status bar: says how many layers show another instance's input, and
    a click opens its menu. For each of the four inputs: its own input or one of the instances
    running in the process (a linked name no instance holds is marked missing), and the link's
    latency offset; last, this instance's source name, renamed in a small dialog.

    Menus and dialogs are asynchronous and tied to this component: an answer that arrives after
    it went is dropped. */
class LinksControl : public juce::Component,
                     private juce::Timer
{
public:
    static constexpr int width = 50;

    /** The hint the status line shows while the pointer is over the control. */
    static constexpr const char* hint = " Link layers to inputs of other instances (by track name). Clic for the menu: input, latency, own name.";

    LinksControl (LinkEndpoint& links, const Relaxed<double>& sampleRate, juce::LookAndFeel& look);

    /** Where hints go: the editor's status line. */
    std::function<void (const juce::String&)> onHint;

    /** The text shown: "links", or how many layers are linked ("2 linked"). */
    juce::String text() const;

    /** The menu a click opens, as it stands now. */
    juce::PopupMenu menu();

    /** Carries out a menu item's id (0: none). */
    void choose (int id);

    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;

    /** The dialog a rename or a latency entry opened, while it is open. */
    juce::Component::SafePointer<juce::AlertWindow> openDialog;

private:
    enum ItemIds
    {
        renameId = 1,
        layerIdsStart = 1000, // layer k's items from (k + 1) * 1000: own input, the sources in order, latency
        ownInputItem = 0,
        latencyItem = 999
    };

    void timerCallback() override;
    void renameSource();
    void enterLatency (int layer);

    LinkEndpoint& links;
    const Relaxed<double>& sampleRate;
    juce::LookAndFeel& look;
    std::vector<std::string> listedSources; // as the last menu listed them
    uint32_t changesShown = 0;
    int pollsSinceLookOver = 0;
    juce::String shownText;
};

} // namespace kalmiron
