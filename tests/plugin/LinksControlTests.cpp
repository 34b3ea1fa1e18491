// The "links" control in the status bar: its place, its hint, its text, and the menu a click
// opens, driven by mouse and key events under a virtual display.
#include "InteractionFixture.h"

#include <gtest/gtest.h>

namespace kalmiron::test
{

// The fixture holds a second processor, `other`, from before each test body runs, so its source
// name is there to be offered as a link target; resetting it is how a test makes a link's source
// disappear.
class LinksControlTest : public Interaction
{
protected:
    LinksControl& control() { return editor->getLinksControl(); }
    juce::Point<float> centre() { return control().getLocalBounds().getCentre().toFloat(); }

    std::unique_ptr<KalmironAudioProcessor> other = std::make_unique<KalmironAudioProcessor>();
};

TEST_F (LinksControlTest, SitsInTheStatusBarLeftOfTheFreezeControlsPlace)
{
    const auto box = control().getBounds();
    const auto status = editor->getStatusArea();
    const auto titleWidth = (int) std::ceil (arialFont ("Bold Italic").getStringWidthFloat ("Zarv Kalmiron 1.0.02 beta____"));

    EXPECT_EQ (box.getWidth(), LinksControl::width);
    EXPECT_EQ (box.getY(), status.getY());
    EXPECT_EQ (box.getBottom(), status.getBottom());
    // The control's right edge sits left of the measured title text, then a 6-pixel gap, a
    // 50-pixel place and another 6-pixel gap, so it never overlaps the scope view.
    EXPECT_EQ (box.getRight(), status.getRight() - titleWidth - 6 - 50 - 6);
    EXPECT_FALSE (box.intersects (view.getBounds()));
}

TEST_F (LinksControlTest, HintTextAndMenuLinkALayerToAnotherInstance)
{
    other->state.links.renameByUser ("Kick");
    enter (control(), centre());
    EXPECT_EQ (editor->getHintText(), juce::String (LinksControl::hint));
    // The hint is expected to begin with a space, so the check compares the exact string and its
    // first character.
    EXPECT_TRUE (editor->getHintText().startsWith (" "));
    EXPECT_EQ (control().text(), "links");

    // A click opens the menu, which answers later; escape leaves everything as it was.
    press (control(), centre());
    release (control(), centre());
    // The menu is shown asynchronously; answerModal answers it by pressing escape on the modal
    // component, and no layer may end up linked.
    answerModal ([] (juce::Component& menu) { pressKeys (menu, { juce::KeyPress (juce::KeyPress::escapeKey) }); });
    EXPECT_EQ (processor->state.links.linkedLayers(), 0);

    // The menu: per input its own input or the other instances, then the own source name.
    auto menu = control().menu();
    juce::StringArray top;
    int kickId = 0;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        top.add (item.isSeparator ? juce::String ("-") : item.text);

        // Only input 2's submenu is searched, so choosing the found ID must link layer 2 and no
        // other; an ID left at 0 means "Kick" was never offered there.
        if (item.subMenu != nullptr && item.text == "input 2: own input")
            for (juce::PopupMenu::MenuItemIterator sub (*item.subMenu); sub.next();)
                if (sub.getItem().text == "Kick")
                    kickId = sub.getItem().itemID;
    }

    // The expected top level is a header, a separator, one entry per input (0 to 3), another
    // separator, then the rename entry showing this instance's current source name.
    EXPECT_EQ (top.joinIntoString ("|"), "links|-|input 0: own input|input 1: own input|input 2: own input|input 3: own input|-|source name: "
                                             + juce::String (processor->state.links.sourceName()) + "...");
    ASSERT_NE (kickId, 0);

    control().choose (kickId);
    EXPECT_EQ (processor->state.links.linkName (2), "Kick");
    // Once a layer is linked, the control's text switches from "links" to a count of linked
    // layers.
    EXPECT_EQ (control().text(), "1 linked");

    // The source goes: the menu marks the link missing.
    other.reset();
    bool missingShown = false;
    auto after = control().menu();
    for (juce::PopupMenu::MenuItemIterator it (after); it.next();)
        missingShown = missingShown || it.getItem().text == "input 2: Kick (missing)";
    EXPECT_TRUE (missingShown);
}

TEST_F (LinksControlTest, RenameDialogSetsTheSourceName)
{
    auto menu = control().menu();
    int renameId = 0;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text.startsWith ("source name: "))
            renameId = it.getItem().itemID;

    control().choose (renameId);
    answerModal ([] (juce::Component& dialog) {
        auto* window = dynamic_cast<juce::AlertWindow*> (&dialog);
        ASSERT_NE (window, nullptr);
        // A tab is typed into the name; the expected result "BassDI" shows that the tab is dropped
        // rather than kept.
        window->getTextEditor ("text")->setText ("Bass\tDI", false);
        pressKeys (dialog, { juce::KeyPress (juce::KeyPress::returnKey) });
    });

    EXPECT_EQ (processor->state.links.sourceName(), "BassDI");
}

TEST_F (LinksControlTest, WithEverySlotTakenTheMenuSaysSoAndTheLinkShowsMissing)
{
    // Every slot taken by other instances: one more can neither publish nor link, and says so.
    std::vector<std::unique_ptr<LinkEndpoint>> others;
    // Endpoints are added until the registry's slot count is reached, so the processor made next
    // cannot publish.
    while (others.size() < (size_t) SourceRegistry::numSlots)
        others.push_back (std::make_unique<LinkEndpoint>());

    auto late = std::make_unique<KalmironAudioProcessor>();
    KalmironAudioProcessorEditor lateEditor (*late);
    ASSERT_FALSE (late->state.links.hasSlot());
    // The link is stored by name even without a slot of its own, and the menu must then list it as
    // missing.
    late->state.links.setLink (1, other->state.links.sourceName());

    const auto texts = [&] {
        auto menu = lateEditor.getLinksControl().menu();
        juce::StringArray shown;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            shown.add (it.getItem().text);
        return shown;
    }();

    EXPECT_TRUE (texts.contains ("no more sources can be published: all 64 are taken"));
    EXPECT_TRUE (texts.contains ("input 1: " + juce::String (other->state.links.sourceName()) + " (missing)"));
}

} // namespace kalmiron::test
