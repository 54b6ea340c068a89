#include "screens/floating/UntoldPlaceSupport.h"

#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cmath>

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

// Made a dialog of its own as the sheet's window is made and before the manager is asked
// to show it; then tells when the sheet's window comes over it.
class ShowAsOwnDialog : public QObject {
public:
    ShowAsOwnDialog(QDialog* sheet, std::function<void()> covered)
        : QObject(sheet)
        , m_sheet(sheet)
        , m_covered(std::move(covered))
    {
        sheet->installEventFilter(this);
    }

    ~ShowAsOwnDialog() override
    {
        if (m_host)
            m_host->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_sheet && event->type() == QEvent::Show && !m_shown) {
            m_shown = true;
            becomeOwnDialog();
            if (QWidget* parent = m_sheet->parentWidget()) {
                m_host = parent->window();
                m_host->installEventFilter(this);
            }
        } else if (watched == m_sheet && event->type() == QEvent::WindowActivate) {
            m_hadKeyboard = true;
        } else if (watched == m_host && event->type() == QEvent::WindowActivate && m_hadKeyboard && m_sheet->isVisible()
                   && m_covered) {
            // Once: the sheet shown anew is another window, with its own watch.
            auto covered = std::move(m_covered);
            m_covered = nullptr;
            QTimer::singleShot(0, m_sheet, covered);
        }
        return false;
    }

private:
    void becomeOwnDialog()
    {
        QDialog* sheet = m_sheet;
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
    }

    QDialog* m_sheet;
    std::function<void()> m_covered;
    QPointer<QWidget> m_host;
    bool m_shown = false;
    bool m_hadKeyboard = false;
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
    // Qt scales a place on a screen about the screen's corner, which both kinds of
    // coordinates share.
    const qreal scale = window->devicePixelRatioF();
    const QPointF corner = window->screen() != nullptr ? QPointF(window->screen()->geometry().topLeft()) : QPointF();
    const QPointF told = (QPointF(window->geometry().topLeft()) - corner) * scale + corner;
    // (A scaled place may round a pixel either way.)
    if (std::abs(told.x() - native.x()) > 1 || std::abs(told.y() - native.y()) > 1) {
        s_managerLeavesPlacesUntold = true;
        tellPlace(display, id, native);
    }
    if (!s_managerLeavesPlacesUntold)
        return std::nullopt;
    return QRect(((QPointF(native.topLeft()) - corner) / scale + corner).toPoint(), window->size());
}

void showWhereItWasPut(QDialog* sheet, std::function<void()> covered)
{
    if (x11Display() == nullptr || sheet == nullptr)
        return;
    new ShowAsOwnDialog(sheet, std::move(covered));
}
