/*
 * Finds a process's main window by asking the X server directly. It lists the root window's
 * children, keeps the viewable ones whose _NET_WM_PID property names that process, and picks the
 * one with the largest area. The object holds a display connection of its own for its whole
 * lifetime. While it lives, a do-nothing error handler is installed, so a window that vanishes
 * mid-query does not abort the test.
 */
#include "TopLevelWindows.h"

#include <X11/Xatom.h>

TopLevelWindows::TopLevelWindows()
    : m_display(XOpenDisplay(nullptr))
    , m_previousHandler(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }))
{
}

TopLevelWindows::~TopLevelWindows()
{
    if (m_display != nullptr)
        XCloseDisplay(m_display);
    XSetErrorHandler(m_previousHandler);
}

Window TopLevelWindows::mainWindowOf(qint64 pid, Window except) const
{
    Window best = 0;
    long bestArea = 0;
    // A later window replaces the current best only if its area is strictly larger, so on a tie
    // the window listed first wins.
    for (Window window : topLevels()) {
        XWindowAttributes attributes;
        if (window == except || !XGetWindowAttributes(m_display, window, &attributes)
            || attributes.map_state != IsViewable || processOf(window) != pid)
            continue;
        const long area = long(attributes.width) * attributes.height;
        if (area > bestArea) {
            best = window;
            bestArea = area;
        }
    }
    return best;
}

std::vector<Window> TopLevelWindows::topLevels() const
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> windows;
    if (XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count)) {
        windows.assign(children, children + count);
        XFree(children);
    }
    return windows;
}

qint64 TopLevelWindows::processOf(Window window) const
{
    const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    qint64 pid = -1;
    if (XGetWindowProperty(m_display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &remaining,
                           &data)
            == Success
        && data != nullptr) {
        if (format == 32 && items == 1)
            pid = qint64(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    return pid;
}
