#pragma once

#include "HostChecks.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kalmiron::winhost
{

/** Pixels of a window's client area, 0xAARRGGBB, top row first. */
struct Image
{
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;

    uint32_t at (int x, int y) const { return pixels[static_cast<size_t> (y * width + x)]; }

    /** Writes the picture as a 32-bit BMP, for a person to look at. */
    bool saveBitmap (const std::string& path) const;
};

/** A colour expected at a point of the editor, the point given as fractions of its size so that
    a probe holds at every editor size. */
struct ColourProbe
{
    const char* where;
    double x, y;
    uint32_t argb;
    int tolerance; // per channel
};

/** The probes of the editor's picture at its default size. */
const std::vector<ColourProbe>& editorColourProbes();

void checkColourProbes (Checks&, const Image&, const std::vector<ColourProbe>&);

/** Whether every probe holds, for a picture that only has to look like one checked before. */
bool coloursMatch (const Image&, const std::vector<ColourProbe>&);

/** The host's frame for a plug-in editor: a top-level window at the screen's top left whose
    client area the plug-in fills with its own child window. */
class HostWindow
{
public:
    HostWindow (int clientWidth, int clientHeight);
    ~HostWindow();

    HostWindow (const HostWindow&) = delete;
    HostWindow& operator= (const HostWindow&) = delete;

    HWND handle() const noexcept { return window; }

    /** The first child window (the plug-in's editor), or null. */
    HWND child() const noexcept { return GetWindow (window, GW_CHILD); }

    void setClientSize (int width, int height);

    /** Copies what the window shows in its client area. */
    Image grab() const;

private:
    HWND window = nullptr;
};

/** Checks an open editor in the host's frame: its window and its size, and the colours of its
    picture; saves the picture when a path is given. */
void checkOpenEditor (Checks&, const HostWindow&, const std::string& snapshotPath);

/** Runs the thread's message loop for a while, calling idle (if given) every few milliseconds. */
void pumpMessages (int milliseconds, void (*idle) (void*) = nullptr, void* context = nullptr);

/** Runs the message loop until the frame's client area is painted over (it starts black) and a
    little longer, at most a few seconds: a loaded machine may take its time to paint. */
void pumpUntilPainted (const HostWindow&, void (*idle) (void*) = nullptr, void* context = nullptr);

SIZE clientSize (HWND);

} // namespace kalmiron::winhost
