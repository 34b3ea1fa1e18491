/*
 * Installs an X error handler that ignores every error instead of exiting.
 */
#include <X11/Xlib.h>

namespace kalmiron::test
{

void tolerateBareXServer()
{
    // Replaces Xlib's default handler, which ends the process.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}

} // namespace kalmiron::test
