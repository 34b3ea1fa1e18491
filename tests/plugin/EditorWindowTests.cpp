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

    void pumpMessages (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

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
        data.settings.setPaintMode (ViewSettings::strokeOnly);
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

    EXPECT_EQ (editor->dragTracker.dxPixels, 0);
    EXPECT_EQ (editor->dragTracker.dyPixels, 12);
    EXPECT_FLOAT_EQ (editor->dragTracker.dyNorm, 12.0f / 240.0f);
    EXPECT_TRUE (editor->dragTracker.vertical);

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
    EXPECT_EQ ((int) data.editorWidth, lastWidth);
    EXPECT_EQ ((int) data.editorWidth, 4 * (int) data.editorHeight);
}

} // namespace kalmiron::test
