#include "screens/floating/KeepAboveSupport.h"

#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <optional>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// The 32-bit items of a property of a window as Xlib returns them (longs); empty when it
// has none of that type.
std::vector<unsigned long> windowProperty(Display* display, Window window, Atom property, Atom type)
{
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actualType, &format, &count, &remaining,
                           &data)
            == Success
        && actualType == type && format == 32 && data != nullptr) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        items.assign(values, values + count);
    }
    if (data != nullptr)
        XFree(data);
    return items;
}

bool x11WindowManagerKeepsAbove(Display* display)
{
    const Window root = DefaultRootWindow(display);
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const std::vector<unsigned long> manager = windowProperty(display, root, check, XA_WINDOW);
    // With no window manager, windows stay in the order the application stacks them.
    if (manager.empty())
        return true;
    const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
    const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    for (const unsigned long atom : windowProperty(display, root, supported, XA_ATOM)) {
        if (atom == above)
            return true;
    }
    return false;
}

Display* x11Display()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || qGuiApp == nullptr)
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->display() : nullptr;
}

} // namespace

bool desktopKeepsWindowsAbove()
{
    static std::optional<bool> answer;
    if (answer)
        return *answer;
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb")) {
        Display* display = x11Display();
        answer = display == nullptr || x11WindowManagerKeepsAbove(display);
    } else {
        answer = !platform.startsWith(QLatin1String("wayland"));
    }
    return *answer;
}

DesktopWindowMenu desktopWindowMenu()
{
    // A list such as "ubuntu:GNOME"; the first desktop the session names that has a
    // window menu tells which.
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& desktop : desktops) {
        if (desktop.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0)
            return DesktopWindowMenu::gnome;
        if (desktop.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0)
            return DesktopWindowMenu::kde;
    }
    return DesktopWindowMenu::none;
}

bool desktopTilesWindows()
{
    return !qEnvironmentVariableIsEmpty("SWAYSOCK") || !qEnvironmentVariableIsEmpty("I3SOCK");
}

void markAsAccessoryWindow(QWidget* window)
{
    Display* display = x11Display();
    if (display == nullptr || window == nullptr)
        return;
    const auto id = static_cast<Window>(window->winId());
    // The states are added to those already asked for, which Qt merges its own into as it
    // maps the window.
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    std::vector<unsigned long> states = windowProperty(display, id, state, XA_ATOM);
    for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_KDE_NET_WM_STATE_SKIP_SWITCHER"}) {
        const Atom atom = XInternAtom(display, name, False);
        if (std::find(states.begin(), states.end(), atom) == states.end())
            states.push_back(atom);
    }
    XChangeProperty(display, id, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(states.data()),
                    int(states.size()));
    // Elsewhere an ordinary window: KDE's window manager hides the utility windows of
    // every application but the active one.
    if (desktopTilesWindows()) {
        const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
        const unsigned long utility = XInternAtom(display, "_NET_WM_WINDOW_TYPE_UTILITY", False);
        XChangeProperty(display, id, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&utility), 1);
    }
    XFlush(display);
}
