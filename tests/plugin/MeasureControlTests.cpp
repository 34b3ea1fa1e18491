// The "measure" control in the status bar, its menu, and the labels it switches on over the
// layers: driven by mouse events under a virtual display, measured on the measuring thread.
#include "InteractionFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kalmiron::test
{

class MeasureControlTest : public Interaction
{
protected:
    static constexpr int cycle = 24000, hitAt = 6000;

    MeasureControl& control() { return editor->getMeasureControl(); }
    MeasureLabels& labels() { return editor->getMeasureLabels(); }
    juce::Point<float> centre() { return control().getLocalBounds().getCentre().toFloat(); }

    /** A decaying 60 Hz burst at `at`, times `gain`. */
    static double burst (int i, int at, double gain)
    {
        if (i < at)
            return 0.0;

        const auto t = (i - at) / 48000.0;
        return gain * std::exp (-t / 0.05) * std::sin (2.0 * 3.14159265358979 * (60.0 * t + 2.0 * (1.0 - std::exp (-t / 0.02))));
    }

    /** Input 0 a kick, input 1 the kick 48 samples later and inverted, inputs 2 and 3 silent;
        the cycle 24000 samples at 48 kHz, shown in layers. */
    void playKicks()
    {
        data.capture.setSampleRate (48000.0);
        setCycle (cycle);
        fillWith (1, [] (int i) { return burst (i % cycle, hitAt, 0.8); });
        fillWith (2, [] (int i) { return burst (i % cycle, hitAt + 48, -0.5); });
        fill (3, 0.0f);
        fill (4, 0.0f);
        data.settings.setDisplayMode (ScopeSettings::layers);
    }

    /** Ticks the editor until the labels show a report (the measuring thread answers). */
    bool labelsShown()
    {
        return pumpUntil ([this] {
            editor->timerCallback();
            return ! labels().getLabels().empty();
        });
    }

    const MeasureLabels::Label* labelOf (int input)
    {
        for (const auto& label : labels().getLabels())
            if (label.input == input)
                return &label;

        return nullptr;
    }
};

TEST_F (MeasureControlTest, SitsLeftOfLinksAndSwitchesMeasuringWithAClick)
{
    const auto box = control().getBounds();
    EXPECT_EQ (box.getRight(), editor->getLinksControl().getX() - KalmironAudioProcessorEditor::controlGap);
    EXPECT_EQ (box.getY(), editor->getStatusArea().getY());
    EXPECT_FALSE (box.intersects (view.getBounds()));

    enter (control(), centre());
    EXPECT_EQ (editor->getHintText(), juce::String (MeasureControl::hintText));

    EXPECT_FALSE (processor->measureSettings.on);
    press (control(), centre());
    release (control(), centre());
    EXPECT_TRUE (processor->measureSettings.on);

    // Not in layers mode: nothing is measured.
    editor->timerCallback();
    EXPECT_EQ (editor->getMeasureRunner(), nullptr);
    EXPECT_FALSE (labels().isVisible());

    press (control(), centre());
    release (control(), centre());
    EXPECT_FALSE (processor->measureSettings.on);
}

TEST_F (MeasureControlTest, MenuChoosesTheReferenceAndTheSearchLimit)
{
    juce::StringArray items;
    auto menu = control().menu();

    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        items.add (it.getItem().text + (it.getItem().isTicked ? "*" : ""));

    EXPECT_EQ (items.joinIntoString ("|"), "Measure layers|Reference|input 0*|input 1|input 2|input 3|Search offsets up to|5 ms|20 ms*|50 ms");

    // A right click opens it; escape leaves everything as it was.
    press (control(), centre(), right);
    release (control(), centre(), right);
    answerModal ([] (juce::Component& m) { pressKeys (m, { juce::KeyPress (juce::KeyPress::escapeKey) }); });
    EXPECT_FALSE (processor->measureSettings.on);

    control().choose (MeasureControl::referenceIdsStart + 2);
    control().choose (MeasureControl::limitIdsStart + 2);
    EXPECT_EQ (processor->measureSettings.reference(), 2);
    EXPECT_EQ (processor->measureSettings.limitMs(), 50);
}

TEST_F (MeasureControlTest, LabelsGiveTheOffsetPolarityAndLevelsOfEachLayer)
{
    playKicks();
    press (control(), centre());
    release (control(), centre());
    ASSERT_TRUE (processor->measureSettings.on);
    editor->timerCallback();
    ASSERT_NE (editor->getMeasureRunner(), nullptr);
    ASSERT_TRUE (labelsShown()) << editor->getMeasureRunner()->measurementsMade();
    EXPECT_TRUE (labels().isVisible());

    const auto* reference = labelOf (0);
    const auto* late = labelOf (1);
    const auto* silent = labelOf (2);
    ASSERT_TRUE (reference != nullptr && late != nullptr && silent != nullptr);

    EXPECT_EQ (reference->lines[0], "input 0: reference");
    EXPECT_TRUE (late->lines[0].startsWith ("input 1: +1.00 ms (+48.0 smp) inverted, alike 1.00")) << late->lines[0];
    EXPECT_TRUE (late->lines[1].startsWith ("peak -6.")) << late->lines[1];
    EXPECT_EQ (silent->lines[0], "input 2: no clear offset");
    EXPECT_EQ (silent->lines[1], "peak -inf dBFS, RMS -inf dBFS");
    const auto shown = PictureSnapshot::read (data, view.getZoomStrip().range(), view.getWidth(), view.getHeight(), 1.0f);
    EXPECT_EQ (late->colour, juce::Colour (shown.inputColour (1, 0)).withAlpha (1.0f));

    // Labels do not overlap one another.
    const auto& all = labels().getLabels();
    for (size_t a = 0; a < all.size(); ++a)
        for (size_t b = a + 1; b < all.size(); ++b)
            EXPECT_FALSE (all[a].area.intersects (all[b].area));

    // Nothing changed: no new measurement, however long it ticks.
    auto* runner = editor->getMeasureRunner();
    ASSERT_NE (runner, nullptr);
    const auto made = runner->measurementsMade();
    for (int tick = 0; tick < 12; ++tick)
    {
        editor->timerCallback();
        pumpMessages (33);
    }
    EXPECT_EQ (runner->measurementsMade(), made);

    // A sample of the window changed: it is measured again, once the pause a measurement of
    // this cost earns has passed.
    data.capture.buffers[2][(size_t) (hitAt + 100)] = 0.25f;
    const auto due = MeasureRunner::captureCostFactor * runner->lastMeasurementMs();
    EXPECT_TRUE (pumpUntil ([&] {
        editor->timerCallback();
        return runner->measurementsMade() > made;
    }, 3000 + (int) due)) << due;

    // Off: the thread goes and the labels with it.
    press (control(), centre());
    release (control(), centre());
    editor->timerCallback();
    EXPECT_EQ (editor->getMeasureRunner(), nullptr);
    EXPECT_FALSE (labels().isVisible());
}

TEST_F (MeasureControlTest, AClickOnALinkedLayersLabelLinesItUpByItsLatency)
{
    playKicks();
    processor->state.links.setLink (1, "Kick");
    processor->state.links.setLinkLatency (1, 10);
    press (control(), centre());
    release (control(), centre());
    ASSERT_TRUE (labelsShown());

    const auto* late = labelOf (1);
    ASSERT_TRUE (late != nullptr);
    EXPECT_TRUE (late->applies);
    EXPECT_EQ (late->lines[late->lines.size() - 1], "click: line up (link latency +48 smp)");
    EXPECT_FALSE (labelOf (0)->applies);

    // The label takes the click; elsewhere the scope does.
    const auto inLabel = late->area.getCentre();
    EXPECT_TRUE (labels().hitTest (inLabel.x, inLabel.y));
    EXPECT_FALSE (labels().hitTest (labelOf (0)->area.getCentre().x, labelOf (0)->area.getCentre().y));

    labels().mouseDown (mouseEventAt (labels(), inLabel.toFloat(), left));
    EXPECT_EQ (processor->state.links.linkLatency (1), 10 + 48);
}

} // namespace kalmiron::test
