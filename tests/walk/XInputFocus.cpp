#include "XInputFocus.h"

#include <X11/Xlib.h>

namespace {

bool g_failed = false;

int noteError(Display*, XErrorEvent*)
{
    g_failed = true;
    return 0;
}

} // namespace

bool requestXInputFocus(unsigned long window)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    // A window that is not viewable is refused with an error, which must not end the test.
    g_failed = false;
    const auto previous = XSetErrorHandler(noteError);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return !g_failed;
}
