#pragma once

#include "screens/floating/FloatingType.h"
#include "screens/floating/KeepAboveSupport.h"

#include "base/rx/Disposable.h"

#include <QObject>
#include <QPointer>

class EPWindow;
class FloatingTranslateContentController;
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
    // Where it does not, the user is told so once a run, with how to keep it above by
    // hand where the desktop has a way, on a sheet over the application's main window,
    // which then stays open. A tiling window manager is asked to float it where it was.
    bool showWindow();
    void close();
    bool isWindowVisible() const;

    static constexpr const char* kNotKeptAboveNoticeName = "floatingNotKeptAboveNotice";
    // What that notice says on a desktop with that window menu.
    static QString notKeptAboveNotice(DesktopWindowMenu menu);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadWindow();
    void windowDidLoad();
    void recordingStopped();
    void tellNotKeptAbove();
    void placeOnTilingManager();

    QPointer<EPWindow> m_window;
    QPointer<FloatingTranslateContentController> m_content;
    QPointer<TilingWindowPlacement> m_placement;
    bool m_closing = false;
    bool m_toldNotAbove = false;
    base::rx::DisposeBag m_bag;
};
