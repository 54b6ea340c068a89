#include "screens/floating/KeepAboveSupport.h"

#include <QGuiApplication>

#include <optional>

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

} // namespace

bool desktopKeepsWindowsAbove()
{
    static std::optional<bool> answer;
    if (answer)
        return *answer;
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb")) {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        answer = x11 == nullptr || x11->display() == nullptr || x11WindowManagerKeepsAbove(x11->display());
    } else {
        answer = !platform.startsWith(QLatin1String("wayland"));
    }
    return *answer;
}
