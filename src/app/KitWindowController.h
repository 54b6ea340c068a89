#pragma once

#include "base/rx/Disposable.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>

class QAction;
class QStackedWidget;

// The main window. It shows one content screen at a time (login, welcome or main
// screen, as the launch routes them) and, while a recording runs, a recording screen
// that it puts in and takes out itself on the engines' notifications. Screens live in
// a stack, so a screen that is replaced is kept, not deleted; only recording screens,
// made anew for each recording, are released when they go.
class KitWindowController : public QMainWindow {
    Q_OBJECT
public:
    explicit KitWindowController(QWidget* parent = nullptr);
    ~KitWindowController() override;

    // The main screen to return to after a recording.
    QPointer<QWidget> appMainViewController;

    void setContentViewController(QWidget* screen);
    // Takes a screen that may become the content later, hidden until it does (the first
    // screen of a window without content becomes its content at once). A screen made
    // with the window's content area as its parent (contentArea()) joins it without being
    // moved: moving a finished screen under the window styles all of it again.
    void addContentViewController(QWidget* screen);
    QWidget* contentArea() const;
    QWidget* contentViewController() const;

    // Whether a signed-in user may see the main screen and recordings, and what the
    // window shows to someone who is not signed in. The launch sets both.
    void setSignedInCheck(std::function<bool()> check) { m_isSignedIn = std::move(check); }
    void setSignedOutRoute(std::function<void()> route) { m_routeSignedOut = std::move(route); }

    void showA2dpRecordingPage();
    void showCallRecordingPage();
    void backMainPage();

    // The main menu's check-for-updates item.
    QAction* updateMenuItem() const { return m_updateMenuItem; }

signals:
    // The window was closed by its user (it is hidden, the application goes on).
    void windowClosed();
    // The window has been drawn on screen for the first time; sent once, from the event
    // loop after that drawing.
    void firstPainted();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void windowDidLoad();
    void showRecordingScreen(QWidget* screen);
    bool signedIn() const;

    QStackedWidget* m_stack = nullptr;
    QAction* m_updateMenuItem = nullptr;
    QPointer<QWidget> m_recordingScreen;
    bool m_painted = false;
    std::function<bool()> m_isSignedIn;
    std::function<void()> m_routeSignedOut;
    base::rx::DisposeBag m_bag;
};
