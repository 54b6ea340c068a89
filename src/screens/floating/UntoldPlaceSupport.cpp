#include "screens/floating/UntoldPlaceSupport.h"

#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

Display* x11Display()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || qGuiApp == nullptr)
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->display() : nullptr;
}

// Once seen, the manager counts as one that does not tell for the rest of the run: a
// window Qt was told about since still has sheets its manager would misplace.
bool s_managerLeavesPlacesUntold = false;

// Tells Qt the window's real place as the window manager should have: a ConfigureNotify
// of our own, marked as sent, which Qt takes as the place on the screen.
void tellPlace(Display* display, Window window, const QRect& native)
{
    XConfigureEvent configure {};
    configure.type = ConfigureNotify;
    configure.send_event = True;
    configure.display = display;
    configure.event = window;
    configure.window = window;
    configure.x = native.x();
    configure.y = native.y();
    configure.width = native.width();
    configure.height = native.height();
    configure.border_width = 0;
    configure.above = None;
    configure.override_redirect = False;
    XSendEvent(display, window, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&configure));
    XFlush(display);
}

// Done as the sheet's window is made and before the manager is asked to show it.
class ShowAsOwnDialog : public QObject {
public:
    explicit ShowAsOwnDialog(QDialog* sheet)
        : QObject(sheet)
    {
        sheet->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show || watched != parent())
            return false;
        auto* sheet = static_cast<QDialog*>(watched);
        sheet->removeEventFilter(this);
        Display* display = x11Display();
        if (display != nullptr && sheet->windowHandle() != nullptr) {
            // No transient parent: Qt then names its own hidden leader window, which the
            // manager does not show and so does not place the sheet against.
            sheet->windowHandle()->setTransientParent(nullptr);
            // Qt gives a sheet the utility type first, which such a manager places as it
            // likes; an ordinary dialog is put where it asks.
            const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
            const unsigned long dialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
            XChangeProperty(display, static_cast<Window>(sheet->winId()), type, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&dialog), 1);
            XFlush(display);
        }
        deleteLater();
        return false;
    }
};

} // namespace

std::optional<QRect> untoldWindowPlace(QWidget* window)
{
    Display* display = x11Display();
    if (display == nullptr || window == nullptr || !window->isWindow() || !window->testAttribute(Qt::WA_WState_Created))
        return std::nullopt;
    const auto id = static_cast<Window>(window->winId());
    int x = 0;
    int y = 0;
    Window child = None;
    if (!XTranslateCoordinates(display, id, DefaultRootWindow(display), 0, 0, &x, &y, &child))
        return std::nullopt;
    Window root = None;
    int ownX = 0;
    int ownY = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    if (!XGetGeometry(display, id, &root, &ownX, &ownY, &width, &height, &border, &depth))
        return std::nullopt;
    const QRect native(x, y, int(width), int(height));
    const qreal scale = window->devicePixelRatioF();
    const QPoint told = (QPointF(window->geometry().topLeft()) * scale).toPoint();
    if (told != native.topLeft()) {
        s_managerLeavesPlacesUntold = true;
        tellPlace(display, id, native);
    }
    if (!s_managerLeavesPlacesUntold)
        return std::nullopt;
    return QRect((QPointF(native.topLeft()) / scale).toPoint(), window->size());
}

void showWhereItWasPut(QDialog* sheet)
{
    if (x11Display() == nullptr || sheet == nullptr)
        return;
    new ShowAsOwnDialog(sheet);
}
