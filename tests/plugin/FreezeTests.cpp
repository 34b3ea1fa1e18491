// The freeze control in the status bar: the picture held while the music plays on, let go
// again, cleared while held; and the control itself, its place, look, hint and press.
#include "EditorFixture.h"
#include "HostSimulation.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace kalmiron::test
{

namespace
{
    /** A session at 120 BPM and 48 kHz ("beat": 24000 samples per cycle) in blocks of 512 whose
        signal changes from block to block. */
    struct PlayingSession
    {
        static constexpr int blockLength = 512;

        explicit PlayingSession (KalmironAudioProcessor& p)
            : processor (p)
        {
            processor.setPlayHead (&transport);
            processor.prepareToPlay (48000.0, blockLength);
        }

        ~PlayingSession() { processor.setPlayHead (nullptr); }

        static float sampleAt (int channel, int64_t n)
        {
            const auto t = (double) n;
            return (float) (0.7 * std::sin (t * (0.002 + 0.001 * (channel / 2)) + t * t * 1.0e-9));
        }

        /** Blocks one after the other, the editor's timer ticking after every second block. */
        void play (int blocks, KalmironAudioProcessorEditor& editor)
        {
            for (int b = 0; b < blocks; ++b)
            {
                transport.ppq = (double) frame / 24000.0;

                for (int ch = 0; ch < 8; ++ch)
                    for (int i = 0; i < blockLength; ++i)
                        buffer.setSample (ch, i, sampleAt (ch, frame + i));

                processor.processBlock (buffer, midi);
                frame += blockLength;

                if (b % 2 == 1)
                    editor.timerCallback();
            }
        }

        KalmironAudioProcessor& processor;
        TestPlayHead transport;
        juce::AudioBuffer<float> buffer { 8, blockLength };
        juce::MidiBuffer midi;
        int64_t frame = 0;
    };
}

class Freeze : public EditorFixture
{
protected:
    FreezeControl& control = editor->getFreezeControl();
    PlayingSession session { *processor };

    void SetUp() override
    {
        data.settings.showPlayPosition = true;
        view.showChangedSettings();
        session.play (60, *editor); // more than a whole cycle
    }

    /** A left press on the control, as the pointer makes it. */
    void pressControl (int mods = juce::ModifierKeys::leftButtonModifier)
    {
        const auto centre = control.getLocalBounds().getCentre().toFloat();
        control.mouseEnter (mouseEventAt (control, centre));
        control.mouseDown (mouseEventAt (control, centre, mods));
        control.mouseUp (mouseEventAt (control, centre));
    }

    /** A left click on a strip button, the pointer then leaving the view. */
    void clickStripButton (int button)
    {
        const auto centre = view.getButtonStrip().buttonArea (button).getCentre();
        pointAt (centre);
        view.mouseDown (mouseEventAt (view, centre.toFloat(), juce::ModifierKeys::leftButtonModifier));
        view.mouseUp (mouseEventAt (view, centre.toFloat()));
        pointerLeaves();
    }

    /** The waveform area (the view's scope area) of an editor picture. */
    juce::Image waveformArea (const juce::Image& picture) const
    {
        return picture.getClippedImage (view.getLayout().scopeArea + view.getPosition()).createCopy();
    }
};

TEST_F (Freeze, HoldsEveryPixelWhileBlocksPlayAndResumesWhereTheMusicIs)
{
    pressControl();
    ASSERT_TRUE (data.capture.frozen);

    // The summed peak's hold expires while held: the wrap does not let it fade.
    data.capture.peaks[0].holdExpired = true;
    editor->timerCallback();
    const auto held = renderEditor (false);
    const auto heldArea = waveformArea (held);
    const auto heldCursor = view.getPlayX();

    session.play (30, *editor);
    EXPECT_EQ (pixelsDiffering (held, renderEditor (false)), 0) << "the window's picture";
    view.buffersChanged();
    EXPECT_EQ (pixelsDiffering (heldArea, waveformArea (renderEditor())), 0) << "the held buffers read again";
    EXPECT_EQ (view.getPlayX(), heldCursor) << "the cursor stands";
    EXPECT_FALSE (data.capture.peaks[0].decaying);

    // Zoomed into the held picture: the held buffers, drawn anew, and still held.
    view.getZoomStrip().setRange (0.25, 0.5);
    editor->timerCallback(); // the cursor's place in the new range
    const auto zoomed = waveformArea (renderEditor());
    EXPECT_GT (pixelsDiffering (heldArea, zoomed), 1000);
    session.play (10, *editor);
    EXPECT_EQ (pixelsDiffering (zoomed, waveformArea (renderEditor())), 0);
    view.getZoomStrip().setRange (0.0, 1.0);
    renderEditor();

    // Let go: the next blocks are captured at their own place in the cycle, and show.
    pressControl();
    ASSERT_FALSE (data.capture.frozen);
    const auto resumeFrame = session.frame;
    session.play (10, *editor);

    for (const int64_t n : { resumeFrame, resumeFrame + 4000 })
        EXPECT_EQ (data.capture.buffers[1][(size_t) (n % 24000)].load(), PlayingSession::sampleAt (0, n)) << n;

    EXPECT_NE (view.getPlayX(), heldCursor);
    EXPECT_GT (pixelsDiffering (heldArea, waveformArea (renderEditor (false))), 1000);

    // Behind the cursor the window shows the buffers as they are (ahead of it, the block just
    // written waits for the next tick's sweep).
    const auto behindCursor = view.getLayout().scopeArea.withRight ((int) view.getPlayX() - 3) + view.getPosition();
    const auto kept = renderEditor (false).getClippedImage (behindCursor);
    EXPECT_EQ (pixelsDiffering (kept, renderEditor (true).getClippedImage (behindCursor), 4), 0);
}

TEST_F (Freeze, ClearWhileHeldEmptiesThePicture)
{
    clickStripButton (ButtonStrip::layersButton); // layers show no peak
    clickStripButton (ButtonStrip::cursorButton);
    pressControl();
    clickStripButton (ButtonStrip::clearButton);
    editor->timerCallback();
    const auto cleared = waveformArea (renderEditor (false));

    // The picture of an instance that never heard a sound, at the same cycle and settings.
    KalmironAudioProcessor fresh;
    fresh.state.capture.samplesPerBeat = data.capture.samplesPerBeat.load();
    fresh.state.restore (data.save());
    KalmironAudioProcessorEditor freshEditor (fresh);
    freshEditor.timerCallback();
    const auto empty = waveformArea (freshEditor.createComponentSnapshot (freshEditor.getLocalBounds()));
    // Above the button strip (a new strip shows its first button lit until the pointer comes).
    const juce::Rectangle<int> traces { 0, 0, cleared.getWidth(), view.getButtonStrip().area().getY() };
    EXPECT_EQ (pixelsDiffering (cleared.getClippedImage (traces), empty.getClippedImage (traces)), 0);

    session.play (20, *editor);
    EXPECT_EQ (pixelsDiffering (cleared, waveformArea (renderEditor (false))), 0) << "and stays empty while held";
    EXPECT_EQ (pixelsDiffering (cleared, waveformArea (renderEditor (true))), 0);
}

TEST_F (Freeze, ControlSitsLeftOfTheTitleShowsItsStateAndHints)
{
    const auto status = editor->getStatusArea();
    const auto box = control.getBounds();
    control.mouseEnter (mouseEventAt (control, {}));
    EXPECT_EQ (editor->getHintText(), juce::String (" Freeze: hold the picture while the music plays on"));

    EXPECT_EQ (box.getWidth(), FreezeControl::width);
    EXPECT_EQ (box.getY(), status.getY());
    EXPECT_EQ (box.getHeight(), status.getHeight());

    // The title's first pixel column, with the control out of the picture.
    control.setVisible (false);
    const auto bare = renderEditor();
    control.setVisible (true);
    const auto fill = juce::Colour (KalmironAudioProcessorEditor::statusFill);
    int titleLeft = status.getRight();

    for (int x = status.getRight() - 1; x > box.getRight(); --x)
        for (int y = status.getY(); y < status.getBottom(); ++y)
            if (bare.getPixelAt (x, y) != fill)
                titleLeft = x;

    EXPECT_GE (titleLeft - box.getRight(), KalmironAudioProcessorEditor::controlGap);
    EXPECT_LE (titleLeft - box.getRight(), KalmironAudioProcessorEditor::controlGap + 2);

    // "freeze" in the status bar's colours; held, its box turns to the text's colour. Nothing
    // else of the window changes.
    const auto released = renderEditor();
    EXPECT_GT (pixelsDiffering (bare.getClippedImage (box), released.getClippedImage (box)), 20);
    pressControl();
    const auto frozen = renderEditor();
    const auto statusText = juce::Colour::fromHSV (0.555f, 0.3f, 0.55f, 1.0f);
    EXPECT_EQ (released.getPixelAt (box.getX() + 1, box.getY() + 1), fill);
    EXPECT_EQ (frozen.getPixelAt (box.getX() + 1, box.getY() + 1), statusText);

    int changedInside = 0, changedOutside = 0;

    for (int y = 0; y < frozen.getHeight(); ++y)
        for (int x = 0; x < frozen.getWidth(); ++x)
            (box.contains (x, y) ? changedInside : changedOutside) += frozen.getPixelAt (x, y) != released.getPixelAt (x, y) ? 1 : 0;

    EXPECT_GT (changedInside, box.getWidth() * box.getHeight() / 2);
    EXPECT_EQ (changedOutside, 0);

    // Only a left press works it; held from elsewhere (a host's call), it shows at the next tick.
    pressControl (juce::ModifierKeys::rightButtonModifier);
    EXPECT_TRUE (data.capture.frozen);
    pressControl();
    EXPECT_FALSE (data.capture.frozen);
    renderEditor();
    EXPECT_EQ (processor->handleVstManufacturerSpecific (vendorCalls::freeze, 1, nullptr, 0.0f), 1);
    EXPECT_TRUE (data.capture.frozen);
    editor->timerCallback();
    EXPECT_EQ (pixelsDiffering (frozen, renderEditor (false)), 0);
}

TEST (ThreadSanitizerHarness, FreezeToggledWhileTheCaptureRuns)
{
    // Layer 2 shows another instance's main input, played first on the same audio thread.
    auto processor = std::make_unique<KalmironAudioProcessor>();
    auto source = std::make_unique<KalmironAudioProcessor>();
    TestPlayHead transport;

    for (auto* p : { processor.get(), source.get() })
    {
        p->setPlayHead (&transport);
        p->prepareToPlay (48000.0, 256);
    }

    processor->state.links.setLink (1, source->state.links.sourceName());
    KalmironAudioProcessorEditor editor (*processor);
    auto& control = editor.getFreezeControl();
    std::atomic<bool> running { true };

    std::thread audio ([&] {
        juce::AudioBuffer<float> block (8, 256);
        juce::MidiBuffer midi;
        int64_t frame = 0;

        while (running)
        {
            for (int ch = 0; ch < 8; ++ch)
                for (int i = 0; i < 256; ++i)
                    block.setSample (ch, i, PlayingSession::sampleAt (ch, frame + i));

            transport.ppq = (double) frame / 24000.0;
            source->processBlock (block, midi);
            processor->processBlock (block, midi);
            frame += 256;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    const auto centre = control.getLocalBounds().getCentre().toFloat();
    const auto press = juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre,
                                         juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f,
                                         0.0f, &control, &control, juce::Time::getCurrentTime(), centre, juce::Time::getCurrentTime(),
                                         1, false);

    for (int round = 0; round < 40; ++round)
    {
        control.mouseDown (press);
        editor.timerCallback();
        editor.getScopeView().repaint();
        editor.createComponentSnapshot (editor.getLocalBounds());
    }

    running = false;
    audio.join();
    processor->setPlayHead (nullptr);
    source->setPlayHead (nullptr);
    EXPECT_FALSE (processor->state.capture.frozen) << "an even number of presses";
}

} // namespace kalmiron::test
