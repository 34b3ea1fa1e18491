#include "EditorFixture.h"

#include <X11/Xlib.h>

// The editor in a real top-level X11 window, as a host shows it: opened, painted by the
// window system's own repaint path, grabbed from the X server and probed; and a real pointer
// drag over the scope view measured by the editor. Needs a display (the suite runs it under
// Xvfb).

namespace kalmiron::test
{

namespace
{
    /** A plug-in's framework leaves X errors to its host: without a window manager some atoms
        it sets on its window do not exist, and Xlib's own handler would end the process. A host
        on a bare X server ignores them, as this one does. */
    int ignoreXError (Display*, XErrorEvent*) { return 0; }


    /** Runs a command and waits for it; false if it could not run or failed. */
    bool run (const juce::StringArray& command)
    {
        juce::ChildProcess process;
        return process.start (command) && process.waitForProcessToFinish (20000) && process.getExitCode() == 0;
    }
}

class EditorOnScreen : public EditorFixture
{
protected:
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "no display";

        XSetErrorHandler (ignoreXError);
        data.settings.setPaintMode (ScopeSettings::strokeOnly);
        fill (0, 0.5f);

        editor->setTopLeftPosition (40, 30);
        editor->addToDesktop (0);
        editor->setVisible (true);
        pumpMessages (600);

        auto* peer = editor->getPeer();
        ASSERT_NE (peer, nullptr);
        windowId = "0x" + juce::String::toHexString ((juce::pointer_sized_int) peer->getNativeHandle());
    }

    juce::Image grabWindow()
    {
        const auto file = juce::File (KALMIRON_ARTEFACT_DIR).getChildFile ("editor_window_x11.png");
        juce::File (KALMIRON_ARTEFACT_DIR).createDirectory();
        file.deleteFile();

        if (! run ({ "import", "-window", windowId, file.getFullPathName() }))
            return {};

        return juce::ImageFileFormat::loadFrom (file);
    }

    juce::String windowId;
};

TEST_F (EditorOnScreen, WindowShowsTheScope)
{
    const auto shot = grabWindow();
    ASSERT_TRUE (shot.isValid());
    ASSERT_EQ (shot.getWidth(), 960);
    ASSERT_EQ (shot.getHeight(), 240);

    EXPECT_EQ (shot.getPixelAt (1, 1), juce::Colour (0xFF303030));
    EXPECT_EQ (shot.getPixelAt (500, 226), juce::Colour (KalmironAudioProcessorEditor::statusFill));
    EXPECT_EQ (shot.getPixelAt (4 + 400, 2 + 30), background());
    EXPECT_EQ (shot.getPixelAt (4 + 400, 2 + 50), slot (SkinPalette::sumStrokeColour));
    EXPECT_EQ (shot.getPixelAt (4 + 470, 2 + 211), juce::Colour (0xFF313131));    // the zoom strip's bar
}

TEST_F (EditorOnScreen, RealPointerClickWorksTheFreezeControl)
{
    auto& control = editor->getFreezeControl();
    const auto centre = control.localPointToGlobal (control.getLocalBounds().getCentre());

    ASSERT_TRUE (run ({ "xdotool", "mousemove", juce::String (centre.x), juce::String (centre.y) }));
    pumpMessages (100);
    EXPECT_EQ (editor->getHintText(), juce::String (FreezeControl::hintText));

    for (const bool held : { true, false })
    {
        ASSERT_TRUE (run ({ "xdotool", "click", "1" }));
        pumpMessages (100);
        EXPECT_EQ ((bool) data.capture.frozen, held);
    }
}

TEST_F (EditorOnScreen, RealPointerDragIsMeasured)
{
    const auto screen = editor->localPointToGlobal (juce::Point<int> (4 + 300, 2 + 100));
    const auto moveTo = [] (juce::Point<int> p) { return run ({ "xdotool", "mousemove", juce::String (p.x), juce::String (p.y) }); };

    ASSERT_TRUE (moveTo (screen));
    pumpMessages (100);
    ASSERT_TRUE (run ({ "xdotool", "mousedown", "1" }));
    pumpMessages (100);
    ASSERT_TRUE (moveTo (screen + juce::Point<int> (0, 12)));
    pumpMessages (100);

    EXPECT_EQ (editor->getDragTracker().dxPixels, 0);
    EXPECT_EQ (editor->getDragTracker().dyPixels, 12);
    EXPECT_FLOAT_EQ (editor->getDragTracker().dyNorm, 12.0f / 240.0f);
    EXPECT_TRUE (editor->getDragTracker().vertical);

    ASSERT_TRUE (run ({ "xdotool", "mouseup", "1" }));
    pumpMessages (100);
}

TEST_F (EditorOnScreen, CornerDragResizesAtFourToOneWithinLimits)
{
    const auto moveTo = [] (juce::Point<int> p) { return run ({ "xdotool", "mousemove", juce::String (p.x), juce::String (p.y) }); };

    // Pulls the corner resizer by an offset, in a few steps as a hand would.
    const auto dragCorner = [&] (juce::Point<int> offset)
    {
        const auto corner = editor->localPointToGlobal (juce::Point<int> (editor->getWidth() - 4, editor->getHeight() - 4));
        ASSERT_TRUE (moveTo (corner));
        pumpMessages (100);
        ASSERT_TRUE (run ({ "xdotool", "mousedown", "1" }));
        pumpMessages (100);

        for (int step = 1; step <= 4; ++step)
        {
            ASSERT_TRUE (moveTo (corner + offset * step / 4));
            pumpMessages (80);
        }

        ASSERT_TRUE (run ({ "xdotool", "mouseup", "1" }));
        pumpMessages (200);
    };

    // Wider (and a little taller), past the largest size, past the smallest, and up only. With
    // the ratio fixed, the dimension that moved less against it decides the size.
    const struct { juce::Point<int> offset; int minWidth, maxWidth; } drags[] = { { { 240, 30 }, 961, 1920 },
                                                                                   { { 600, 600 }, 1920, 1920 },
                                                                                   { { -1500, -400 }, 720, 720 },
                                                                                   { { 40, -200 }, 720, 1920 } };

    for (const auto& d : drags)
    {
        dragCorner (d.offset);
        const auto w = editor->getWidth(), h = editor->getHeight();

        EXPECT_EQ (w, 4 * h) << d.offset.toString();
        EXPECT_TRUE (w >= d.minWidth && w <= d.maxWidth) << d.offset.toString() << " -> " << w << "x" << h;
        EXPECT_EQ (view.getBounds(), juce::Rectangle<int> (4, 2, w - 8, h - 19));
    }

    // Closing stores the size the drags left.
    const auto lastWidth = editor->getWidth();
    editor.reset();
    EXPECT_EQ ((int) data.settings.editorWidth, lastWidth);
    EXPECT_EQ ((int) data.settings.editorWidth, 4 * (int) data.settings.editorHeight);
}

TEST_F (EditorOnScreen, RealPointerAndKeysDriveTheGestures)
{
    const auto moveTo = [] (juce::Point<int> p) { return run ({ "xdotool", "mousemove", juce::String (p.x), juce::String (p.y) }); };
    const auto inView = [&] (juce::Point<int> p) { return editor->localPointToGlobal (p + juce::Point<int> (4, 2)); };
    const auto buttonCentre = [&] (int index) { return inView (view.getButtonStrip().buttonArea (index).getCentre()); };
    const auto xdotool = [] (juce::StringArray args) { args.insert (0, "xdotool"); return run (args); };

    data.capture.setSampleRate (48000.0);
    fill (1, 0.5f);
    fill (2, -0.2f);

    // "layers", clicked.
    ASSERT_TRUE (moveTo (buttonCentre (5)));
    pumpMessages (150);
    ASSERT_TRUE (xdotool ({ "click", "1" }));
    pumpMessages (150);
    EXPECT_EQ (data.settings.displayMode, ScopeSettings::layers);
    EXPECT_EQ (editor->getHintText(), " Show layers of each inputs");

    // "scale", dragged upwards in a few steps.
    ASSERT_TRUE (moveTo (buttonCentre (0)));
    pumpMessages (100);
    ASSERT_TRUE (xdotool ({ "mousedown", "1" }));
    pumpMessages (100);

    for (int step = 1; step <= 4; ++step)
    {
        ASSERT_TRUE (moveTo (buttonCentre (0) - juce::Point<int> (0, 12 * step)));
        pumpMessages (80);
    }

    ASSERT_TRUE (xdotool ({ "mouseup", "1" }));
    pumpMessages (100);
    EXPECT_GT ((float) data.settings.waveformScale, 1.4f);
    EXPECT_LE ((float) data.settings.waveformScale, 1.0f + 4 * 12 / 240.0f * 5.0f);
    EXPECT_EQ (view.getButtonStrip().shownText (0), juce::String (data.settings.waveformScale.load(), 2));

    // The wheel, away from the user over a quarter of the width: zoomed in about that place.
    ASSERT_TRUE (moveTo (inView ({ 238, 100 })));
    pumpMessages (100);
    ASSERT_TRUE (xdotool ({ "click", "4" }));
    pumpMessages (150);
    EXPECT_LT (view.getZoomStrip().range().span, 1.0);
    EXPECT_NEAR (view.getZoomStrip().range().start + 0.25 * view.getZoomStrip().range().span, 0.25, 0.002);

    // The zoom strip's right handle, dragged to the left.
    const auto handle = view.getZoomStrip().rightHandleArea().getCentre() + view.getZoomStrip().getPosition();
    ASSERT_TRUE (moveTo (inView (handle) + juce::Point<int> (3, 0)));
    pumpMessages (100);
    ASSERT_TRUE (xdotool ({ "mousedown", "1" }));
    pumpMessages (100);
    EXPECT_TRUE (view.getZoomStrip().isDraggingRight());
    ASSERT_TRUE (moveTo (inView (handle) - juce::Point<int> (200, 0)));
    pumpMessages (100);
    ASSERT_TRUE (xdotool ({ "mouseup", "1" }));
    pumpMessages (100);
    EXPECT_NEAR (view.getZoomStrip().rightHandleArea().getCentreX(), handle.x - 200, 1);
    const auto end = view.getZoomStrip().range().end;
    EXPECT_LT (end, 0.8);

    // "lat", double-clicked: the dialog takes 10 typed and keypad 2 ("Ms") from the keyboard.
    ASSERT_TRUE (moveTo (buttonCentre (14)));
    pumpMessages (100);
    // With no window manager here, the keyboard is given to the dialog as one would give it.
    juce::ChildProcess keyboard;
    ASSERT_TRUE (keyboard.start (juce::StringArray { "xdotool", "search", "--sync", "--name", "Latency offset",
                                                     "windowfocus", "--sync", "key", "--delay", "60", "1", "0", "KP_2" }));
    ASSERT_TRUE (xdotool ({ "click", "--repeat", "2", "--delay", "80", "1" }));
    pumpMessages (3000);
    keyboard.waitForProcessToFinish (5000);

    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    EXPECT_EQ (data.settings.latencyOffsetSamples, 480);
    EXPECT_EQ (view.getButtonStrip().shownText (14), "lat 480");

    // What the window shows now: the two layers, zoomed in, the range on the strip.
    pumpMessages (200);
    const auto shot = grabWindow();
    ASSERT_TRUE (shot.isValid());
    saveArtefact (shot, "editor_window_gestures");

    const auto scale = data.settings.waveformScale.load();
    const auto rowOf = [&] (float v) { return 2 + (int) (view.getLayout().centreY - v * scale * view.getLayout().centreY); };
    EXPECT_EQ (shot.getPixelAt (4 + 300, rowOf (0.5f)), slot (SkinPalette::input0StrokeColour));
    EXPECT_EQ (shot.getPixelAt (4 + 300, rowOf (-0.2f)), slot (SkinPalette::input1StrokeColour));
    const auto barRight = view.getZoomStrip().barArea().getRight();
    EXPECT_EQ (shot.getPixelAt (4 + barRight - 10, 2 + 201 + 10), juce::Colour (0xFF313131));
    EXPECT_NE (shot.getPixelAt (4 + barRight + 40, 2 + 201 + 10), juce::Colour (0xFF313131));
}

} // namespace kalmiron::test
