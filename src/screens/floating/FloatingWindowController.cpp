#include "screens/floating/FloatingWindowController.h"

#include "screens/floating/EPWindow.h"
#include "screens/floating/FloatingTranslateContentController.h"
#include "screens/floating/KWinFocusReturn.h"
#include "screens/floating/KeepAboveSupport.h"
#include "screens/floating/TilingWindowPlacement.h"
#include "screens/floating/UntoldPlaceSupport.h"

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
    if (m_noticeWaitsOn)
        m_noticeWaitsOn->removeEventFilter(this);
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
    window();
    if (!placeOnTilingManager() && !awaitFocusReturn())
        present();
    const bool above = desktopKeepsWindowsAbove();
    if (!above && !m_toldNotAbove)
        tellNotKeptAbove();
    return above;
}

void FloatingWindowController::present()
{
    m_showPending = false;
    m_window->show();
    m_window->raise();
}

bool FloatingWindowController::placeOnTilingManager()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || TilingWindowPlacement::socketPath().isEmpty())
        return false;
    if (m_placement)
        m_placement->deleteLater();
    // The window's id exists from here on, before it is mapped.
    const quint64 id = m_window->winId();
    const bool askFirst = m_focusKeptAwayFrom != id;
    m_placement = new TilingWindowPlacement(id, m_window->pos(),
                                            askFirst ? TilingWindowPlacement::Focus::keepAway
                                                     : TilingWindowPlacement::Focus::leaveAsIs,
                                            this);
    TilingWindowPlacement* placement = m_placement;
    connect(placement, &TilingWindowPlacement::readyToShow, this, [this, placement, id](bool focusKeptAway) {
        if (focusKeptAway)
            m_focusKeptAwayFrom = id;
        // Closed meanwhile, or a newer showing has its own placement.
        if (m_showPending && m_placement == placement)
            present();
    });
    connect(placement, &TilingWindowPlacement::finished, this, [placement](bool placed) {
        if (!placed)
            KITLOG("悬浮字幕未能放到原来的位置");
        placement->deleteLater();
    });
    if (!askFirst)
        return false;
    m_showPending = true;
    return true;
}

bool FloatingWindowController::awaitFocusReturn()
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return false;
    if (!m_focusReturn) {
        m_focusReturn = new KWinFocusReturn(m_window->windowTitle(), this);
        connect(m_focusReturn, &KWinFocusReturn::ready, this, [this](bool) {
            // Closed meanwhile, or shown already.
            if (m_showPending && m_window && !m_window->isVisible())
                present();
        });
        m_focusReturn->start();
    }
    if (m_focusReturn->isSettled())
        return false;
    m_showPending = true;
    return true;
}

void FloatingWindowController::tellNotKeptAbove()
{
    QWidget* presenting = topContentViewController();
    if (presenting == nullptr || presenting->window() == m_window.data())
        return;
    m_toldNotAbove = true;
    QWidget* host = presenting->window();
    // A recording started from a hot key while the user works in another program: the
    // notice would take the keyboard from it. It waits until the user comes to the main
    // window.
    if (!host->isActiveWindow()) {
        if (m_noticeWaitsOn != host) {
            if (m_noticeWaitsOn)
                m_noticeWaitsOn->removeEventFilter(this);
            m_noticeWaitsOn = host;
            host->installEventFilter(this);
        }
        return;
    }
    openNotKeptAboveNotice(presenting);
}

void FloatingWindowController::openNotKeptAboveNotice(QWidget* presenting)
{
    auto* sheet = new KitPlainAlertController(presenting);
    sheet->setObjectName(QLatin1String(kNotKeptAboveNoticeName));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->alertTitle = notKeptAboveNoticeTitle();
    sheet->content = notKeptAboveNotice(desktopWindowMenu());
    sheet->okButtonTitle = QStringLiteral("知道了");
    sheet->clickBlock = [](bool) {};
    // A notice: there is nothing to cancel.
    sheet->cancelButton()->hide();
    // A window manager that moved the main window without telling it also puts the sheet
    // where it likes: the sheet is put over the window's real place before it is first
    // shown, and shown as a dialog of its own, which stays there.
    if (const std::optional<QRect> host = untoldWindowPlace(presenting->window())) {
        sheet->layOut();
        sheet->move(host->center() - sheet->rect().center());
        QPointer<FloatingWindowController> self(this);
        QPointer<KitPlainAlertController> shown(sheet);
        QPointer<QWidget> over(presenting);
        showWhereItWasPut(sheet, [self, shown, over] {
            // Told again on top, in place of the one now covered.
            if (!self || !shown || !over)
                return;
            self->openNotKeptAboveNotice(over);
            shown->hide();
            shown->deleteLater();
        });
    }
    sheet->open();
    // A tiling window manager centres the sheet on the screen, away from the main window
    // that carries its shadow: it is asked to put it where it belongs, over the window.
    if (QGuiApplication::platformName() == QLatin1String("xcb") && !TilingWindowPlacement::socketPath().isEmpty()) {
        auto* placement = new TilingWindowPlacement(sheet->winId(), sheet->pos(), TilingWindowPlacement::Focus::leaveAsIs, sheet);
        connect(placement, &TilingWindowPlacement::finished, placement, [placement](bool placed) {
            if (!placed)
                KITLOG("窗口管理器未能把提示放到主窗口上");
            placement->deleteLater();
        });
    }
}

QString FloatingWindowController::notKeptAboveNoticeTitle()
{
    return QStringLiteral("字幕可能被其他窗口挡住");
}

QString FloatingWindowController::notKeptAboveNotice(DesktopWindowMenu menu)
{
    // What happened, what the user sees of it, and what they can do; true also where the
    // main window, which comes to the front as the notice closes, covers the subtitles.
    QString notice = QStringLiteral(
        "悬浮字幕已经打开，但这个桌面不能让它一直显示在最前面，其他窗口（包括这个主窗口）可能会挡住它。"
        "看不到字幕时，把挡住它的窗口最小化或移开即可。主窗口会保持打开。");
    // Steps only where the desktop has the menu they lead through.
    switch (menu) {
    case DesktopWindowMenu::gnome:
        notice += QStringLiteral("要让字幕一直在最前面：让字幕露出来后点一下它，按 Alt+空格 打开窗口菜单，选择“置顶”。");
        break;
    case DesktopWindowMenu::kde:
        notice += QStringLiteral(
            "要让字幕一直在最前面：让字幕露出来后点一下它，按 Alt+F3 打开窗口菜单，在“更多操作”中选择“置顶”。");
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
    m_showPending = false;
    m_closing = true;
    m_window->close();
    m_closing = false;
}

bool FloatingWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::WindowActivate && m_noticeWaitsOn && watched == static_cast<QObject*>(m_noticeWaitsOn.data())) {
        m_noticeWaitsOn->removeEventFilter(this);
        m_noticeWaitsOn.clear();
        // Told while the subtitles show; once they are gone, at their next showing.
        QWidget* presenting = topContentViewController();
        if (isWindowVisible() && presenting != nullptr && presenting->window() != m_window.data())
            openNotKeptAboveNotice(presenting);
        else
            m_toldNotAbove = false;
    }
    // The window has no close button, but the window manager can still close it (a key
    // such as Alt+F4). The main window then comes back, as with the return button.
    if (event->type() == QEvent::Close && !m_closing && watched == static_cast<QObject*>(m_window.data())
        && m_window->isVisible())
        floatingWindowSwitchSubject().onNext(false);
    return QObject::eventFilter(watched, event);
}

bool FloatingWindowController::isWindowVisible() const
{
    return m_window && (m_window->isVisible() || m_showPending);
}
