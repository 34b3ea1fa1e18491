/*
 * Opens a VST2 plug-in's editor in a plain X11 window and drives it as a host would. open asks the
 * plug-in for its editor size, then creates and maps a window of that size and passes the window
 * to the plug-in. run then calls idle at fixed intervals. grab reads the window back as opaque
 * pixels, which writePpm can save. open must succeed before run or idle, which use the display
 * without checking it.
 */
#include "EditorWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace kalmiron::host
{

namespace
{
    // Without a window manager some atoms and properties the plug-in asks for do not exist:
    // a DAW keeps going after such errors, and so do we.
    int ignoreXErrors (Display*, XErrorEvent*) { return 0; }
}

// Created by open and deleted by the destructor.
struct EditorWindow::X11
{
    Display* display = nullptr;
    Window window = 0;
};

EditorWindow::EditorWindow (Vst2Host& h)
    : host (h)
{}

EditorWindow::~EditorWindow()
{
    // The editor is closed before its window is destroyed, so the plug-in is never left holding a
    // window that no longer exists.
    if (isOpen)
        host.dispatch (effEditClose);

    if (x11 != nullptr)
    {
        if (x11->window != 0)
            XDestroyWindow (x11->display, x11->window);

        XCloseDisplay (x11->display);
        delete x11;
    }
}

bool EditorWindow::open()
{
    if ((host.plugin().flags & effFlagsHasEditor) == 0)
    {
        lastError = "the plug-in has no editor";
        return false;
    }

    ERect* rect = nullptr;
    host.dispatch (effEditGetRect, 0, 0, &rect);

    // A missing or empty rectangle fails here, before any X resource is created.
    if (rect == nullptr || rect->right <= rect->left || rect->bottom <= rect->top)
    {
        lastError = "the editor reports no size";
        return false;
    }

    windowWidth = rect->right - rect->left;
    windowHeight = rect->bottom - rect->top;

    // Comes before any other Xlib call, as Xlib's thread support requires.
    XInitThreads();
    XSetErrorHandler (ignoreXErrors);
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        lastError = "no X display (run under xvfb-run)";
        return false;
    }

    x11 = new X11 { display, 0 };
    const auto screen = DefaultScreen (display);
    x11->window = XCreateSimpleWindow (display, RootWindow (display, screen), 0, 0, (unsigned) windowWidth,
                                       (unsigned) windowHeight, 0, BlackPixel (display, screen), BlackPixel (display, screen));
    XStoreName (display, x11->window, "KALMIRON");
    XMapWindow (display, x11->window);
    XSync (display, False);

    host.dispatch (effEditOpen, 0, 0, reinterpret_cast<void*> (x11->window));
    isOpen = true;
    return true;
}

void EditorWindow::run (int milliseconds, const std::function<void()>& betweenIdles)
{
    // Only the sleeps are counted, so for example 100 ms with a 10 ms interval makes ten idle
    // calls, however long the callbacks take.
    for (int elapsed = 0; elapsed < milliseconds; elapsed += idleIntervalMs)
    {
        if (betweenIdles)
            betweenIdles();

        idle();
        std::this_thread::sleep_for (std::chrono::milliseconds (idleIntervalMs));
    }

    XSync (x11->display, False);
}

void EditorWindow::idle()
{
    host.dispatch (effEditIdle);

    // Events are read and dropped so that the queue does not grow.
    while (XPending (x11->display) > 0)
    {
        XEvent event;
        XNextEvent (x11->display, &event);
    }
}

std::vector<uint32_t> EditorWindow::grab()
{
    std::vector<uint32_t> pixels;

    if (x11 == nullptr)
        return pixels;

    auto* image = XGetImage (x11->display, x11->window, 0, 0, (unsigned) windowWidth, (unsigned) windowHeight,
                             AllPlanes, ZPixmap);

    if (image == nullptr)
        return pixels;

    pixels.reserve ((size_t) windowWidth * (size_t) windowHeight);

    for (int y = 0; y < windowHeight; ++y)
        for (int x = 0; x < windowWidth; ++x)
            pixels.push_back (0xFF000000u | (uint32_t) (XGetPixel (image, x, y) & 0xFFFFFF));

    XDestroyImage (image);
    return pixels;
}

bool EditorWindow::writePpm (const std::string& path, const std::vector<uint32_t>& pixels, int width, int height)
{
    std::ofstream out (path, std::ios::binary);
    out << "P6\n"
        << width << " " << height << "\n255\n";

    for (auto p : pixels)
    {
        // Each pixel is written as three bytes, red, green and blue, and its alpha is dropped.
        const char rgb[3] = { (char) (p >> 16), (char) (p >> 8), (char) p };
        out.write (rgb, 3);
    }

    return (bool) out;
}

} // namespace kalmiron::host
