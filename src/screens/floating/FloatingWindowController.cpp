#include "screens/floating/FloatingWindowController.h"

#include "screens/floating/EPWindow.h"
#include "screens/floating/FloatingTranslateContentController.h"
#include "screens/floating/KeepAboveSupport.h"
#include "screens/floating/TilingWindowPlacement.h"

#include "base/MainQueue.h"
#include "base/NotificationCenter.h"
#include "foundation/log/LogHelper.h"
#include "foundation/SharedSignals.h"
#include "uikit/controls/KitPlainAlertController.h"
#include "uikit/controls/SimpleBackImageButton.h"
#include "uikit/helpers/TopContentViewController.h"

#include <QEvent>
#include <QGuiApplication>
#include <QVBoxLayout>

FloatingWindowController::FloatingWindowController(QObject* parent)
    : QObject(parent)
{
    // The subtitles belong to the recording: when it ends by any way other than the
    // window's own buttons (the device ends it, the call hangs up, the link drops), the
    // main window comes back instead of an empty subtitle window staying over the desktop.
    QPointer<FloatingWindowController> self(this);
    for (const char* name : {KitA2DPRecordStopNotification, KitCallRecordStopNotification}) {
        base::NotificationCenter::defaultCenter()
            .addObserver(name,
                         [self](const base::Notification&) {
                             auto run = [self] {
                                 if (self)
                                     self->recordingStopped();
                             };
                             if (base::MainQueue::isMainThread())
                                 run();
                             else
                                 base::MainQueue::async(run);
                         })
            .disposed(m_bag);
    }
}

void FloatingWindowController::recordingStopped()
{
    if (isWindowVisible())
        floatingWindowSwitchSubject().onNext(false);
}

FloatingWindowController::~FloatingWindowController()
{
    if (m_window) {
        m_window->removeEventFilter(this);
        delete m_window;
    }
}

EPWindow* FloatingWindowController::window()
{
    if (!m_window) {
        loadWindow();
        windowDidLoad();
    }
    return m_window;
}

FloatingTranslateContentController* FloatingWindowController::contentViewController()
{
    window();
    return m_content;
}

void FloatingWindowController::loadWindow()
{
    // Placed like a subtitle: 300 from the left and 100 above the bottom of the work area.
    m_window = new EPWindow(QRect(300, 100, EPWindow::kMinimumWidth, EPWindow::kMinimumHeight));
    m_window->installEventFilter(this);
}

void FloatingWindowController::windowDidLoad()
{
    m_content = new FloatingTranslateContentController(m_window);
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content);
}

bool FloatingWindowController::showWindow()
{
    EPWindow* shown = window();
    shown->show();
    shown->raise();
    placeOnTilingManager();
    const bool above = desktopKeepsWindowsAbove();
    if (!above && !m_toldNotAbove)
        tellNotKeptAbove();
    return above;
}

void FloatingWindowController::placeOnTilingManager()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || TilingWindowPlacement::socketPath().isEmpty())
        return;
    if (m_placement)
        m_placement->deleteLater();
    m_placement = new TilingWindowPlacement(m_window->winId(), m_window->pos(), this);
    TilingWindowPlacement* placement = m_placement;
    connect(placement, &TilingWindowPlacement::finished, this, [placement](bool placed) {
        if (!placed)
            KITLOG("悬浮字幕未能放到原来的位置");
        placement->deleteLater();
    });
}

void FloatingWindowController::tellNotKeptAbove()
{
    QWidget* presenting = topContentViewController();
    if (presenting == nullptr || presenting->window() == m_window.data())
        return;
    m_toldNotAbove = true;
    auto* sheet = new KitPlainAlertController(presenting);
    sheet->setObjectName(QLatin1String(kNotKeptAboveNoticeName));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->alertTitle = QStringLiteral("悬浮字幕");
    sheet->content = notKeptAboveNotice(desktopWindowMenu());
    sheet->okButtonTitle = QStringLiteral("知道了");
    sheet->clickBlock = [](bool) {};
    // A notice: there is nothing to cancel.
    sheet->cancelButton()->hide();
    sheet->open();
}

QString FloatingWindowController::notKeptAboveNotice(DesktopWindowMenu menu)
{
    QString notice = QStringLiteral(
        "这个桌面不能让悬浮字幕始终显示在其他窗口之上，其他窗口可能会盖住字幕，所以主窗口保持打开。");
    // Steps only where the desktop has the menu they lead through.
    switch (menu) {
    case DesktopWindowMenu::gnome:
        notice += QStringLiteral("要让字幕置顶，请点一下字幕窗口，按 Alt+空格 打开窗口菜单，选择“置顶”。");
        break;
    case DesktopWindowMenu::kde:
        notice += QStringLiteral("要让字幕置顶，请点一下字幕窗口，按 Alt+F3 打开窗口菜单，在“更多操作”中选择“置顶”。");
        break;
    case DesktopWindowMenu::none:
        break;
    }
    return notice;
}

void FloatingWindowController::close()
{
    if (!m_window)
        return;
    m_closing = true;
    m_window->close();
    m_closing = false;
}

bool FloatingWindowController::eventFilter(QObject* watched, QEvent* event)
{
    // The window has no close button, but the window manager can still close it (a key
    // such as Alt+F4). The main window then comes back, as with the return button.
    if (event->type() == QEvent::Close && !m_closing && watched == static_cast<QObject*>(m_window.data())
        && m_window->isVisible())
        floatingWindowSwitchSubject().onNext(false);
    return QObject::eventFilter(watched, event);
}

bool FloatingWindowController::isWindowVisible() const
{
    return m_window && m_window->isVisible();
}
