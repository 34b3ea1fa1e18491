/*
 * A status-bar control that shows how many input layers take their signal from other instances'
 * sources, with a menu to link each layer, set its latency and rename this instance's source. A
 * 250 ms timer compares the registry's change count with the last one seen and rebuilds the text
 * only when it has moved. Every fourth tick it also has the registry look over instances. `menu`
 * fills `listedSources`, which `choose` later indexes by item id, so a choice refers to the list
 * as it was when the menu was built.
 */
#include "LinksControl.h"

#include "ValueDialogs.h"
#include "../editor/DarkLook.h"

namespace kalmiron
{

namespace
{
    constexpr juce::uint32 offText = 0xFF7F9AA6, onText = 0xFFE0E8EC;
    constexpr int pollMs = 250;
    // 4 polls of 250 ms each make the one second.
    constexpr int pollsBetweenLookOvers = 4; // a process that crashed shows as gone within a second
}

LinksControl::LinksControl (LinkEndpoint& endpoint, const Relaxed<double>& rate, juce::LookAndFeel& menuLook)
    : links (endpoint),
      sampleRate (rate),
      look (menuLook)
{
    setOpaque (false);
    setRepaintsOnMouseActivity (false);
    shownText = text();
    // A baseline, so the first tick rebuilds the text only if the registry changed after
    // construction.
    changesShown = SourceRegistry::instance().changeCount();
    startTimer (pollMs);
}

juce::String LinksControl::text() const
{
    const int linked = links.linkedLayers();
    // For example, two linked layers read "2 linked".
    return linked == 0 ? juce::String ("links") : juce::String (linked) + " linked";
}

void LinksControl::timerCallback()
{
    // Other instances come, go and rename themselves: the text follows the registry. Those of
    // other processes that end without letting go are found by looking them over.
    if (++pollsSinceLookOver >= pollsBetweenLookOvers)
    {
        pollsSinceLookOver = 0;
        SourceRegistry::instance().lookOverInstances();
    }

    const auto changes = SourceRegistry::instance().changeCount();

    // An unchanged count means the text is not rebuilt.
    if (changes == changesShown)
        return;

    changesShown = changes;
    const auto now = text();

    // A changed count may still give the same text; only a different text is repainted.
    if (now != shownText)
    {
        shownText = now;
        repaint();
    }
}

void LinksControl::paint (juce::Graphics& g)
{
    g.setFont (arialFont ("Bold Italic"));
    // The colour comes from the live link count at paint time, not from the cached text.
    g.setColour (juce::Colour (links.linkedLayers() == 0 ? offText : onText));
    g.drawText (shownText, getLocalBounds(), juce::Justification::centred, true);
}

void LinksControl::mouseEnter (const juce::MouseEvent&)
{
    if (onHint)
        onHint (hint);
}

juce::PopupMenu LinksControl::menu()
{
    juce::PopupMenu m;
    m.addSectionHeader ("links");
    m.addSeparator();

    // Rebuilt for every menu, leaving out this instance's own entry.
    listedSources.clear();
    const auto own = links.sourceName();

    for (const auto& source : links.sources())
        if (! source.thisInstance)
            listedSources.push_back (source.name);

    for (int layer = 0; layer < LinkEndpoint::numLayers; ++layer)
    {
        const auto linked = links.linkName (layer);
        const bool missing = links.linkMissing (layer);
        // Each layer has its own block of ids: base plus `ownInputItem`, base plus 1 + source
        // index, and base plus `latencyItem`. `choose` decodes these by division and remainder, so
        // every offset must stay below `layerIdsStart`.
        const int base = layerIdsStart * (layer + 1);
        juce::PopupMenu choices;

        choices.addItem (base + ownInputItem, "own input", true, linked.empty());
        choices.addSeparator();

        for (size_t s = 0; s < listedSources.size(); ++s)
            choices.addItem (base + 1 + (int) s, juce::String::fromUTF8 (listedSources[s].c_str()), true, listedSources[s] == linked);

        // Id -1, disabled and ticked: it shows a linked name that is no longer among the listed
        // sources.
        if (missing)
            choices.addItem (-1, juce::String::fromUTF8 (linked.c_str()) + " (missing)", false, true);

        choices.addSeparator();
        // Latency can be set only while the layer is linked.
        choices.addItem (base + latencyItem, "latency: " + juce::String (links.linkLatency (layer)) + " smp...", ! linked.empty());

        const auto shown = linked.empty() ? juce::String ("own input")
                                          : juce::String::fromUTF8 (linked.c_str()) + (missing ? " (missing)" : "");
        m.addSubMenu ("input " + juce::String (layer) + ": " + shown, choices);
    }

    m.addSeparator();

    // Why this instance reaches fewer instances than the user may think.
    if (! links.hasSlot())
        m.addItem (-1, "no more sources can be published: all " + juce::String (SourceRegistry::numSlots) + " are taken", false, false);

    // Only the two limited cases add a disabled note; full reach and no shared memory add nothing.
    switch (SourceRegistry::instance().reach())
    {
        case SourceRegistry::Reach::sharedMemoryFull: m.addItem (-1, "links reach this process only: the shared memory is full", false, false); break;
        case SourceRegistry::Reach::segmentNotUsable: m.addItem (-1, "links reach this process only: the shared segment is not usable", false, false); break;
        case SourceRegistry::Reach::processes:
        case SourceRegistry::Reach::noSharedMemory: break;
    }

    m.addItem (renameId, "source name: " + juce::String::fromUTF8 (own.c_str()) + "...", links.hasSlot());
    return m;
}

void LinksControl::choose (int id)
{
    if (id == renameId)
    {
        renameSource();
        return;
    }

    // Example: layer 2 with source index 0 has id 3 × layerIdsStart + 1. Division gives layer 2,
    // and the remainder 1 gives `listedSources[0]`.
    const int layer = id / layerIdsStart - 1;
    const int item = id % layerIdsStart;

    // Ids outside the layer blocks are ignored.
    if (layer < 0 || layer >= LinkEndpoint::numLayers)
        return;

    if (item == ownInputItem)
        links.setLink (layer, "");
    else if (item == latencyItem)
        enterLatency (layer);
    else if (item - 1 < (int) listedSources.size())
        links.setLink (layer, listedSources[(size_t) (item - 1)]);

    // The text is updated at once rather than waiting for the next timer tick.
    shownText = text();
    repaint();
}

void LinksControl::mouseDown (const juce::MouseEvent&)
{
    auto m = menu();
    m.setLookAndFeel (&look);

    const auto options = juce::PopupMenu::Options().withTargetComponent (this);
    m.showMenuAsync (options, [alive = juce::Component::SafePointer<LinksControl> (this)] (int id) {
        // Only positive ids are chosen; 0 is a dismissed menu and -1 marks the disabled items.
        if (alive != nullptr && id > 0)
            alive->choose (id);
    });
}

void LinksControl::renameSource()
{
    auto* window = new juce::AlertWindow ("source name", {}, juce::MessageBoxIconType::NoIcon, this);
    window->setLookAndFeel (&look);
    window->addTextEditor ("text", juce::String::fromUTF8 (links.sourceName().c_str()), "Other instances link to this name (empty: the track's)", false);
    window->addButton ("Apply", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    openDialog = window;

    // The answer is used only if both the control and the window still exist, and only for Apply
    // (result 1).
    window->enterModalState (true, juce::ModalCallbackFunction::create ([alive = juce::Component::SafePointer<LinksControl> (this), shown = openDialog] (int result) {
                                 if (alive != nullptr && shown != nullptr && result == 1)
                                 {
                                     alive->links.renameByUser (shown->getTextEditorContents ("text").toStdString());
                                     alive->repaint();
                                 }
                             }),
                             true);

    // The keyboard focus goes to the name field, so typing starts right away.
    window->getTextEditor ("text")->grabKeyboardFocus();
}

void LinksControl::enterLatency (int layer)
{
    // Link latency may be negative, unlike the button strip's offset, and is limited symmetrically
    // to ±16777215 samples.
    const double limit = 16777215.0;
    openDialog = enterLatencyValue (*this, look, sampleRate, "link latency, input " + juce::String (layer), links.linkLatency (layer), -limit, limit,
                                    [alive = juce::Component::SafePointer<LinksControl> (this), layer] (double samples) {
                                        if (alive != nullptr)
                                            alive->links.setLinkLatency (layer, (int64_t) samples);
                                    });
}

} // namespace kalmiron
