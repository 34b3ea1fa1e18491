/*
 * Hosts a plug-in editor in a top-level frame window and checks what it shows. HostWindow creates
 * a black frame and sizes its client area. grab copies that area into an Image of opaque
 * 0xAARRGGBB pixels. probe samples the Image at fractional points, and closeTo compares each
 * sample channel by channel with editorColourProbes. pumpMessages and pumpUntilPainted run the
 * thread's message loop so the editor can paint, and this has to happen before a grab can show its
 * picture.
 */
#include "EditorWindow.h"

#include <cstdio>
#include <cstdlib>

namespace kalmiron::winhost
{

namespace
{
    const wchar_t* const frameClassName = L"KalmironTestHostFrame";

    // Hands every message to default handling, so the frame itself paints only its class's black
    // background.
    LRESULT CALLBACK frameProc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        return DefWindowProcW (window, message, wParam, lParam);
    }

    // Shift 0 gives blue, 8 green, 16 red and 24 alpha.
    int channel (uint32_t argb, int shift) { return static_cast<int> ((argb >> shift) & 0xff); }

    bool closeTo (uint32_t actual, uint32_t expected, int tolerance)
    {
        // All four channels count, alpha included: 0xFF323030 is within 2 of 0xFF303030 and passes
        // at tolerance 2, while a difference of 3 in any channel fails.
        for (int shift = 0; shift < 32; shift += 8)
            if (std::abs (channel (actual, shift) - channel (expected, shift)) > tolerance)
                return false;
        return true;
    }
}

const std::vector<ColourProbe>& editorColourProbes()
{
    // Places the scope's frame fixes whatever the signal: the window's margins in the look and
    // feel's background, the status bar's fill, and the zoom strip's bar.
    static const std::vector<ColourProbe> probes {
        { "left margin", 0.00, 0.50, 0xFF303030, 2 },
        { "right margin", 1.00, 0.50, 0xFF303030, 2 },
        { "status bar", 0.50, 0.962, 0xFF272727, 2 },
        { "zoom strip", 0.50, 0.887, 0xFF313131, 2 },
    };
    return probes;
}

namespace
{
    /** Reads the colour at a probe's point; false when the point lies outside the picture. */
    bool probe (const Image& image, const ColourProbe& colourProbe, uint32_t& found)
    {
        // Scales the fraction to the last pixel index and truncates. In a 960 x 240 picture, x
        // 0.50 gives 479 and y 0.962 gives 229, and 1.00 lands on column 959, not one past the
        // edge.
        const int x = static_cast<int> (colourProbe.x * (image.width - 1));
        const int y = static_cast<int> (colourProbe.y * (image.height - 1));

        // For an empty grab the width is 0, so x comes out as 0 or -1 and fails this test instead
        // of reading an empty vector.
        if (x < 0 || y < 0 || x >= image.width || y >= image.height)
            return false;

        found = image.at (x, y);
        return true;
    }
}

void checkColourProbes (Checks& checks, const Image& image, const std::vector<ColourProbe>& probes)
{
    for (const auto& colourProbe : probes)
    {
        const auto what = std::string ("editor pixel at ") + colourProbe.where;
        uint32_t found = 0;

        // An unreadable probe still counts as one failed check, so each probe adds exactly one
        // line.
        if (! probe (image, colourProbe, found))
            checks.expect (false, what, "outside the picture");
        else
            checks.expect (closeTo (found, colourProbe.argb, colourProbe.tolerance), what,
                           "got " + hex (found) + ", expected " + hex (colourProbe.argb));
    }
}

bool coloursMatch (const Image& image, const std::vector<ColourProbe>& probes)
{
    for (const auto& colourProbe : probes)
    {
        uint32_t found = 0;

        // Stops at the first probe that is out of bounds or off colour, and records no check.
        if (! probe (image, colourProbe, found) || ! closeTo (found, colourProbe.argb, colourProbe.tolerance))
            return false;
    }

    return true;
}

void checkOpenEditor (Checks& checks, const HostWindow& frame, const std::string& snapshotPath)
{
    const auto editor = frame.child();

    // Only the size check depends on the child; the grab below runs either way.
    if (checks.expect (editor != nullptr, "the editor opens a child window in the host's frame"))
    {
        const auto size = clientSize (editor);
        checks.expectEqual (static_cast<int> (size.cx), 960, "editor window width");
        checks.expectEqual (static_cast<int> (size.cy), 240, "editor window height");
    }

    const auto image = frame.grab();

    // A failed grab reads 0 x 0, which fails here and skips the probes and the snapshot.
    if (checks.expect (image.width >= 960 && image.height >= 240, "the editor's pixels can be grabbed",
                       std::to_string (image.width) + " x " + std::to_string (image.height)))
    {
        checkColourProbes (checks, image, editorColourProbes());

        if (! snapshotPath.empty())
            checks.expect (image.saveBitmap (snapshotPath), "the editor's picture is saved to " + snapshotPath);
    }
}

bool Image::saveBitmap (const std::string& path) const
{
    auto* file = std::fopen (path.c_str(), "wb");

    if (file == nullptr)
        return false;

    BITMAPINFOHEADER info {};
    info.biSize = sizeof (info);
    info.biWidth = width;
    info.biHeight = -height; // top row first
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;

    // Rows of 32-bit pixels need no padding, so the vector is the pixel data as it stands. Its
    // little-endian words lie in memory as blue, green, red, alpha, the order BI_RGB uses.
    const auto pixelBytes = static_cast<DWORD> (pixels.size() * sizeof (uint32_t));
    BITMAPFILEHEADER header {};
    header.bfType = 0x4d42; // "BM"
    header.bfOffBits = sizeof (header) + sizeof (info);
    header.bfSize = header.bfOffBits + pixelBytes;

    bool written = std::fwrite (&header, sizeof (header), 1, file) == 1 && std::fwrite (&info, sizeof (info), 1, file) == 1 && std::fwrite (pixels.data(), pixelBytes, 1, file) == 1;
    // fclose is evaluated first, so the file is closed even when a write failed.
    return std::fclose (file) == 0 && written;
}

HostWindow::HostWindow (int clientWidth, int clientHeight)
{
    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = frameProc;
    windowClass.hInstance = GetModuleHandleW (nullptr);
    windowClass.lpszClassName = frameClassName;
    // Black, unlike any background the editor paints: a picture of the bare frame shows itself.
    windowClass.hbrBackground = static_cast<HBRUSH> (GetStockObject (BLACK_BRUSH));
    RegisterClassW (&windowClass); // fails harmlessly when a second frame registers it again

    // Created at a placeholder size; setClientSize then gives the outer size that yields the
    // wanted client area.
    window = CreateWindowExW (0, frameClassName, L"KALMIRON test host",
                              WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 100, 100,
                              nullptr, nullptr, windowClass.hInstance, nullptr);
    setClientSize (clientWidth, clientHeight);
    ShowWindow (window, SW_SHOWNORMAL);
    UpdateWindow (window);
}

HostWindow::~HostWindow()
{
    if (window != nullptr)
        DestroyWindow (window);
}

void HostWindow::setClientSize (int width, int height)
{
    RECT bounds { 0, 0, width, height };
    // Grows the rectangle by borders and caption, which makes left and top negative, so the size
    // passed on is the difference of the edges. The style here has to match the frame's for the
    // client area to come out right.
    AdjustWindowRectEx (&bounds, WS_OVERLAPPEDWINDOW, FALSE, 0);
    SetWindowPos (window, nullptr, 0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top,
                  SWP_NOZORDER | SWP_NOACTIVATE);
}

Image HostWindow::grab() const
{
    Image image;
    const auto size = clientSize (window);
    image.width = size.cx;
    image.height = size.cy;

    // A zero client size, including a failed GetClientRect, yields an empty Image.
    if (image.width <= 0 || image.height <= 0)
        return image;

    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof (info.bmiHeader);
    info.bmiHeader.biWidth = image.width;
    // The negative height makes the section top-down, so row 0 of the bits is the top row, as
    // Image::at expects.
    info.bmiHeader.biHeight = -image.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;

    auto* source = GetDC (window);
    auto* target = CreateCompatibleDC (source);
    void* bits = nullptr;
    auto* bitmap = CreateDIBSection (source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* previous = SelectObject (target, bitmap);

    if (BitBlt (target, 0, 0, image.width, image.height, source, 0, 0, SRCCOPY) && bits != nullptr)
    {
        // Makes GDI finish drawing into the section before its bits are read directly.
        GdiFlush();
        const auto* pixels = static_cast<const uint32_t*> (bits);
        image.pixels.assign (pixels, pixels + image.width * image.height);

        for (auto& pixel : image.pixels)
            pixel |= 0xFF000000u; // a window has no alpha of its own
    }
    else
    {
        image.width = image.height = 0;
    }

    // Puts the DC's original bitmap back before the section is deleted, then frees the DCs.
    SelectObject (target, previous);
    DeleteObject (bitmap);
    DeleteDC (target);
    ReleaseDC (window, source);
    return image;
}

void pumpMessages (int milliseconds, void (*idle) (void*), void* context)
{
    // With 0 milliseconds the deadline is already reached and nothing is dispatched.
    const auto end = GetTickCount64() + static_cast<ULONGLONG> (milliseconds);

    while (GetTickCount64() < end)
    {
        MSG message;

        while (PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage (&message);
            DispatchMessageW (&message);
        }

        // Runs once per pass, after the queue is drained, roughly every 10 ms.
        if (idle != nullptr)
            idle (context);

        Sleep (10);
    }
}

void pumpUntilPainted (const HostWindow& frame, void (*idle) (void*), void* context)
{
    const auto painted = [&frame] {
        const auto image = frame.grab();
        // The frame is black and grab forces alpha to 0xFF, so an unpainted centre reads exactly
        // 0xFF000000.
        return image.width > 0 && image.at (image.width / 2, image.height / 2) != 0xFF000000u;
    };

    // Runs at most 50 rounds of 100 ms, about five seconds; the 300 ms below follow even after a
    // timeout.
    for (int waited = 0; waited < 5000 && ! painted(); waited += 100)
        pumpMessages (100, idle, context);

    pumpMessages (300, idle, context);
}

SIZE clientSize (HWND window)
{
    RECT bounds {};
    GetClientRect (window, &bounds);
    return { bounds.right - bounds.left, bounds.bottom - bounds.top };
}

} // namespace kalmiron::winhost
