#pragma once

#include "MeasureLabels.h"
#include "ScopeView.h"
#include "../interaction/LinksControl.h"
#include "../interaction/DragTracker.h"
#include "../interaction/FreezeControl.h"
#include "../interaction/MeasureControl.h"
#include "../measure/MeasureRunner.h"
#include "../processor/KalmironAudioProcessor.h"

#include <optional>

/** The editor window: a frame around the scope view with a status bar under it (the last hint
    on the left, the title on the right, the freeze control just left of the title). It keeps the window's size rules and records the
    size in the settings, moves the play cursor every 33 ms, shows settings restored while it
    is open, measures every drag made inside the window and gives itself, its menus and its
    dialogs the plug-in's look. Everything it shows comes from the processor's ScopeState. */
class KalmironAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     public juce::Timer
{
public:
    static constexpr int timerPeriodMs = 33;
    static constexpr int statusBarHeight = 15;
    static constexpr juce::uint32 statusFill = 0xFF272727;
    static constexpr const char* titleText = "Zarv Kalmiron 1.0.02 beta____";

    explicit KalmironAudioProcessorEditor (KalmironAudioProcessor&);
    ~KalmironAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override {}

    /** One tick: shows settings restored since the last one (the buttons, the skin editor and
        the window's size) and whether the picture is held, then moves the play cursor. */
    void timerCallback() override;

    kalmiron::ScopeView& getScopeView() noexcept { return scope; }
    kalmiron::FreezeControl& getFreezeControl() noexcept { return freezeControl; }
    const juce::String& getHintText() const noexcept { return hintText; }
    juce::Rectangle<int> getStatusArea() const noexcept { return statusArea; }
    kalmiron::LinksControl& getLinksControl() noexcept { return linksControl; }
    kalmiron::MeasureControl& getMeasureControl() noexcept { return measureControl; }
    kalmiron::MeasureLabels& getMeasureLabels() noexcept { return measureLabels; }

    /** The thread measuring the layers; null while measuring is off or nothing is measured. */
    kalmiron::MeasureRunner* getMeasureRunner() noexcept { return measureRunner.get(); }

    /** The status bar's controls, right to left before the title, each `controlGap` left of the
        next: the freeze control, the links control, then the measure control. */
    static constexpr int controlGap = 6;
    const kalmiron::DragTracker& getDragTracker() const noexcept { return dragTracker; }
    kalmiron::DragTracker& getDragTracker() noexcept { return dragTracker; }

private:
    void showRestoredSettings();
    void sweepPlayCursor();
    void showHint (const juce::String& text);

    /** While measuring is on in layers mode: asks the measuring thread for the visible window
        and shows its newest report in the labels. Otherwise stops the thread and hides them. */
    void showMeasurements();

    kalmiron::ScopeState& state;
    kalmiron::DragTracker dragTracker;
    kalmiron::ScopeView scope;
    kalmiron::LinksControl linksControl;
    juce::Rectangle<int> viewArea;
    juce::Rectangle<int> statusArea;
    juce::String hintText;
    juce::Colour statusTextColour { juce::Colour::fromHSV (0.555f, 0.3f, 0.55f, 1.0f) };
    kalmiron::FreezeControl freezeControl;
    kalmiron::MeasureSettings& measureSettings;
    kalmiron::MeasureControl measureControl;
    kalmiron::MeasureLabels measureLabels;
    std::unique_ptr<kalmiron::MeasureRunner> measureRunner;
    std::optional<kalmiron::MeasureReport> measureReport; // the newest, shown over what the view shows now
    uint32_t settingsChangesShown = 0;
    bool sizeChosen = false; // the window has the stored size: its resizes are the user's

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KalmironAudioProcessorEditor)
};
