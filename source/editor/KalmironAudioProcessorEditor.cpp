#include "KalmironAudioProcessorEditor.h"
#include "DarkLook.h"

#include <cmath>

namespace
{
using Settings = kalmiron::ScopeSettings;

constexpr int minWidth = Settings::minEditorWidth, minHeight = Settings::minEditorHeight;
constexpr int maxWidth = Settings::maxEditorWidth, maxHeight = Settings::maxEditorHeight;
constexpr double aspectRatio = 4.0;
constexpr int viewMarginX = 4, viewMarginY = 2, statusMargin = 2;
}

KalmironAudioProcessorEditor::KalmironAudioProcessorEditor (KalmironAudioProcessor& p)
    : AudioProcessorEditor (p),
      state (p.state),
      scope (p.state),
      linksControl (p.state.links, p.state.capture.sampleRate, kalmiron::darkLook()),
      freezeControl (p.state.capture, statusTextColour, juce::Colour (statusFill)),
      measureSettings (p.measureSettings),
      measureControl (p.measureSettings, statusTextColour, juce::Colour (statusFill)),
      settingsChangesShown (p.state.settingsChangeCount())
{
    // Read first: every resize records the window's size in the settings.
    const auto storedWidth = (int) state.settings.editorWidth, storedHeight = (int) state.settings.editorHeight;

    setLookAndFeel (&kalmiron::darkLook());
    scope.setDragMeasurement (&dragTracker);

    setOpaque (true);

    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    getConstrainer()->setFixedAspectRatio (aspectRatio);

    startTimer (timerPeriodMs);
    addMouseListener (this, true);
    addAndMakeVisible (linksControl);
    addAndMakeVisible (scope);
    addAndMakeVisible (freezeControl);
    addAndMakeVisible (measureControl);
    addChildComponent (measureLabels);

    // The stored size as it is: the limits and the ratio govern later resizing only.
    setSize (storedWidth, storedHeight);
    sizeChosen = true;

    scope.setHintSink ([this] (const juce::String& text) { showHint (text); });
    freezeControl.onHint = [this] (const juce::String& text) { showHint (text); };
    linksControl.onHint = [this] (const juce::String& text) { showHint (text); };
    measureControl.onHint = [this] (const juce::String& text) { showHint (text); };

    // A linked layer lines up with the reference when its link's latency takes up the offset.
    measureLabels.onApply = [this] (int input, double offsetSamples) {
        if (std::isfinite (offsetSamples) && input >= 0 && input < kalmiron::CaptureState::numInputs)
            state.links.setLinkLatency (input, (int64_t) state.links.linkLatency (input) + (int64_t) std::llround (offsetSamples));
    };
}

KalmironAudioProcessorEditor::~KalmironAudioProcessorEditor()
{
    measureRunner.reset();
    setLookAndFeel (nullptr);
}

void KalmironAudioProcessorEditor::resized()
{
    auto b = getLocalBounds();

    // A save while the window is open records the size it has now, once it has the stored
    // one: the sizes the constructor passes through on its way there are nobody's choice, and
    // a host may save on another thread meanwhile.
    if (sizeChosen)
    {
        state.settings.editorWidth = b.getWidth();
        state.settings.editorHeight = b.getHeight();
    }

    statusArea = b;

    viewArea = b.withTrimmedBottom (juce::jmin (statusBarHeight, b.getHeight()))
                   .reduced (viewMarginX, viewMarginY);
    scope.setBounds (viewArea);

    statusArea.setTop (viewArea.getBottom());
    statusArea.reduce (statusMargin, statusMargin);

    // Left of the title as drawn (right-aligned): the freeze control, then the links control,
    // each a gap left of the next.
    const auto titleLeft = (int) std::floor ((float) statusArea.getRight() - kalmiron::arialFont ("Bold Italic").getStringWidthFloat (titleText));
    const auto freezeLeft = titleLeft - controlGap - kalmiron::FreezeControl::width;
    freezeControl.setBounds (freezeLeft, statusArea.getY(), kalmiron::FreezeControl::width, statusArea.getHeight());
    const auto linksLeft = freezeLeft - controlGap - kalmiron::LinksControl::width;
    linksControl.setBounds (linksLeft, statusArea.getY(), kalmiron::LinksControl::width, statusArea.getHeight());
    measureControl.setBounds (linksLeft - controlGap - kalmiron::MeasureControl::width, statusArea.getY(),
                              kalmiron::MeasureControl::width, statusArea.getHeight());

    // Over the waveform area, above the zoom strip.
    measureLabels.setBounds (viewArea.withHeight (juce::jmax (0, viewArea.getHeight() - kalmiron::ScopeLayout::zoomStripHeight)));
}

void KalmironAudioProcessorEditor::showHint (const juce::String& text)
{
    hintText = text;
    repaint (statusArea);
}

void KalmironAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));

    g.setColour (juce::Colour (statusFill));
    g.fillRect (statusArea);

    g.setFont (kalmiron::arialFont ("Bold Italic"));
    g.setColour (statusTextColour);
    g.drawText (hintText, statusArea, juce::Justification::centredLeft, true);
    g.drawText (titleText, statusArea, juce::Justification::centredRight, true);
}

void KalmironAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    dragTracker.press (e.position);
}

void KalmironAudioProcessorEditor::mouseDrag (const juce::MouseEvent& e)
{
    dragTracker.drag (e.position, getWidth(), getHeight());
}

void KalmironAudioProcessorEditor::mouseUp (const juce::MouseEvent&)
{
}

void KalmironAudioProcessorEditor::timerCallback()
{
    showRestoredSettings();
    freezeControl.showCurrentState();
    sweepPlayCursor();
    measureControl.showCurrentState();
    showMeasurements();
}

void KalmironAudioProcessorEditor::showMeasurements()
{
    const auto stop = [this] {
        measureRunner.reset();
        measureReport.reset();
        measureLabels.clear();
        measureLabels.setVisible (false);
    };

    if (! measureSettings.on)
        return stop();

    // What the view shows now (its next paint reads the same).
    const auto shown = kalmiron::PictureSnapshot::read (state, scope.getZoomStrip().range(), scope.getWidth(), scope.getHeight(), 1.0f);

    if (! shown.showLayers)
        return stop();

    if (measureRunner == nullptr)
        measureRunner = std::make_unique<kalmiron::MeasureRunner> (state.capture);

    measureRunner->request (kalmiron::MeasureRequest::forWindow (shown.visibleStart, shown.visibleSpan, shown.cycleLength,
                                                                 measureSettings, state.capture.sampleRate));

    if (kalmiron::MeasureReport report; measureRunner->takeReport (report))
        measureReport = std::move (report);

    // Laid out again on every tick, from the newest report over the layers, colours and links
    // shown now; the labels repaint only when that changed them.
    if (measureReport)
    {
        std::array<bool, kalmiron::CaptureState::numInputs> linked {};

        for (int input = 0; input < kalmiron::CaptureState::numInputs; ++input)
            linked[(size_t) input] = ! state.links.linkName (input).empty();

        measureLabels.show (*measureReport, shown, kalmiron::ScopeView::peakTextWidth, linked);
        measureLabels.setVisible (true);
    }
}

void KalmironAudioProcessorEditor::showRestoredSettings()
{
    const auto changes = state.settingsChangeCount();

    if (changes == settingsChangesShown)
        return;

    settingsChangesShown = changes;

    // The restored size, asked of the host as a resize by the user would; a host that refuses
    // it leaves the window as it is, and the size it has is what the next save records.
    const auto width = (int) state.settings.editorWidth, height = (int) state.settings.editorHeight;

    if (width != getWidth() || height != getHeight())
        setSize (width, height);

    scope.showChangedSettings();
}

void KalmironAudioProcessorEditor::sweepPlayCursor()
{
    // The position within the current cycle as a fraction, negative before the song's start.
    const double beatsPerCycle = state.settings.beatsPerCycle;
    const auto q = state.capture.beatPosition / beatsPerCycle;
    const auto f = (double) (float) ((q - std::trunc (q)) * beatsPerCycle / beatsPerCycle);

    scope.movePlayCursor (f);
}
