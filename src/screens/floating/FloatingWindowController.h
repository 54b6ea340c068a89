#pragma once

#include "screens/floating/FloatingType.h"
#include "screens/floating/KeepAboveSupport.h"

#include "base/rx/Disposable.h"

#include <QObject>
#include <QPointer>

class EPWindow;
class FloatingTranslateContentController;
class KWinFocusReturn;
class TilingWindowPlacement;

// Owns the floating subtitle window, built in code on the first request for it and
// kept, hidden or shown, for the life of the controller.
class FloatingWindowController : public QObject {
    Q_OBJECT
public:
    explicit FloatingWindowController(QObject* parent = nullptr);
    ~FloatingWindowController() override;

    FloatingType type = FloatingType::translate;

    // The window, built on first use.
    EPWindow* window();
    FloatingTranslateContentController* contentViewController();
    // Shows the window and answers whether the desktop keeps it above other windows.
    // Shown, it leaves the keyboard where it is. Where the desktop does not keep it above,
    // the user is told so once a run, with how to keep it above by hand where the desktop
    // has a way, on a sheet over the application's main window, which then stays open;
    // while another program has the keyboard, the sheet waits until the main window is
    // next activated. A tiling window manager is first told not to give the window the
    // focus, which may hold the showing back for a moment, and asked to float it where it
    // was; on the Wayland platform, KDE's window manager is first given a script that hands
    // the keyboard back as it maps them.
    bool showWindow();
    void close();
    // Shown, or about to be.
    bool isWindowVisible() const;

    static constexpr const char* kNotKeptAboveNoticeName = "floatingNotKeptAboveNotice";
    // That notice's title, and what it says on a desktop with that window menu.
    static QString notKeptAboveNoticeTitle();
    static QString notKeptAboveNotice(DesktopWindowMenu menu);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadWindow();
    void windowDidLoad();
    void recordingStopped();
    void tellNotKeptAbove();
    void openNotKeptAboveNotice(QWidget* presenting);
    // Whether the showing waits for the tiling window manager.
    bool placeOnTilingManager();
    // Whether the showing waits for KDE's window manager to take the script that gives the
    // keyboard back (on the Wayland platform, at the first showing, for a moment at most).
    bool awaitFocusReturn();
    void present();

    QPointer<EPWindow> m_window;
    QPointer<FloatingTranslateContentController> m_content;
    QPointer<TilingWindowPlacement> m_placement;
    QPointer<KWinFocusReturn> m_focusReturn;
    bool m_closing = false;
    // Asked for and not yet shown: waiting for the tiling window manager.
    bool m_showPending = false;
    // The window the tiling window manager was told not to give the focus.
    quint64 m_focusKeptAwayFrom = 0;
    bool m_toldNotAbove = false;
    // The main window the notice waits on until it is activated.
    QPointer<QWidget> m_noticeWaitsOn;
    base::rx::DisposeBag m_bag;
};
