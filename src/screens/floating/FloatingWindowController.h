#pragma once

#include "screens/floating/FloatingType.h"

#include "base/rx/Disposable.h"

#include <QObject>
#include <QPointer>

class EPWindow;
class FloatingTranslateContentController;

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
    // hand, on a sheet over the application's main window, which then stays open.
    bool showWindow();
    void close();
    bool isWindowVisible() const;

    static constexpr const char* kNotKeptAboveNoticeName = "floatingNotKeptAboveNotice";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadWindow();
    void windowDidLoad();
    void recordingStopped();
    void tellNotKeptAbove();

    QPointer<EPWindow> m_window;
    QPointer<FloatingTranslateContentController> m_content;
    bool m_closing = false;
    bool m_toldNotAbove = false;
    base::rx::DisposeBag m_bag;
};
