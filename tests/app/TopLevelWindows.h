#pragma once

#include <QtGlobal>

#include <X11/Xlib.h>

#include <vector>

// The X server's top-level windows as a window manager sees them, on a connection of the
// test's own. Windows of other programs may go away while they are looked at; such an
// error is not the test's.
class TopLevelWindows {
public:
    TopLevelWindows();
    ~TopLevelWindows();
    TopLevelWindows(const TopLevelWindows&) = delete;
    TopLevelWindows& operator=(const TopLevelWindows&) = delete;

    bool isOpen() const { return m_display != nullptr; }

    // The largest shown top-level window of that process (Qt marks its windows with
    // _NET_WM_PID), other than `except`; 0 for none.
    Window mainWindowOf(qint64 pid, Window except = 0) const;

protected:
    // Bottom to top.
    std::vector<Window> topLevels() const;
    // The process that marked the window as its own; -1 for none.
    qint64 processOf(Window window) const;

    Display* m_display;

private:
    XErrorHandler m_previousHandler;
};
