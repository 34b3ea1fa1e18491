#pragma once

#include "Vst2Host.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kalmiron::host
{

/** The plug-in's editor embedded in an X11 window of ours, as a DAW shows it: opened with
    effEditOpen, kept alive with effEditIdle, and read back pixel by pixel. Needs a display
    (Xvfb does). */
class EditorWindow
{
public:
    explicit EditorWindow (Vst2Host& host);
    ~EditorWindow();

    EditorWindow (const EditorWindow&) = delete;
    EditorWindow& operator= (const EditorWindow&) = delete;

    /** Opens the editor; false (with error()) when there is no display or no editor. */
    bool open();

    /** Idles the editor for `milliseconds`, calling `betweenIdles` (say, to play audio) each time. */
    void run (int milliseconds, const std::function<void()>& betweenIdles = {});

    /** One idle call, as a host's GUI loop makes it, then the window's pending X events. */
    void idle();

    /** How often a host's GUI loop calls idle(). */
    static constexpr int idleIntervalMs = 20;

    /** The window's pixels, 0xAARRGGBB (alpha always 0xFF), row by row. */
    std::vector<uint32_t> grab();

    int width() const noexcept { return windowWidth; }
    int height() const noexcept { return windowHeight; }
    const std::string& error() const noexcept { return lastError; }

    /** Writes pixels as a binary PPM (P6). */
    static bool writePpm (const std::string& path, const std::vector<uint32_t>& pixels, int width, int height);

private:
    Vst2Host& host;
    struct X11;
    X11* x11 = nullptr;
    int windowWidth = 0, windowHeight = 0;
    bool isOpen = false;
    std::string lastError;
};

} // namespace kalmiron::host
