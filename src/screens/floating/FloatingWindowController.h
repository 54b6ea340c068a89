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
    void showWindow();
    void close();
    bool isWindowVisible() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadWindow();
    void windowDidLoad();
    void recordingStopped();

    QPointer<EPWindow> m_window;
    QPointer<FloatingTranslateContentController> m_content;
    bool m_closing = false;
    base::rx::DisposeBag m_bag;
};
