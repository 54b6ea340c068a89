#pragma once

#include "base/rx/Rx.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/records/StorageProblem.h"
#include "speech/engines/KitRecordEngineBase.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

class FloatingWindowController;
class KitLoginViewController;
class KitMainViewController;
class KitWindowController;
class QSystemTrayIcon;
class WelcomeHomeController;

// The start and the end of the application: it opens the log, loads the settings and
// the signed-in user, routes the main window between the login, welcome and main
// screens (at launch and at every later change of the user), fetches the server
// configuration, renews the access token, swaps the main and the floating window on
// request, and closes the log at the end.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Starts the link to the dongle (the command protocol and its HID thread).
        bool startDeviceLink = true;
        // Offers an icon in the system tray when the desktop has one.
        bool useTrayIcon = true;
        // The dongle link the recording engines use in place of the process's own one
        // (tests); without it the engines are made over the process's link when it starts.
        std::optional<KitRecordEnginePeers> recordingPeers;
        // How long the first route waits for the secret store's answer on a stored
        // sign-in's tokens at most. A healthy store answers within milliseconds.
        std::chrono::milliseconds storedTokensWait{500};
    };

    explicit AppDelegate(KitWindowController* window, Options options);
    explicit AppDelegate(KitWindowController* window)
        : AppDelegate(window, Options())
    {
    }
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    // The rest of the launch, once the main window has been drawn for the first time:
    // the hidden floating window and the tray icon.
    void applicationDidShowFirstWindow();
    // Every way out ends here (Ctrl+Q, the menu, a window close, a signal). It waits for
    // the log writer a few seconds at most (LogHelper::kDeinitBound), and after a signal
    // no longer than leaves the rest of the way out time before the signal's deadline
    // (KitQuitController::logCloseBound).
    void applicationWillTerminate();
    // Brings the main window back when nothing of the application is on screen; always
    // answers true.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // A second start of the program asked for the window.
    void activateFromSecondStart();

    // The routed screens, each created once on first use.
    KitLoginViewController* loginVC();
    KitMainViewController* mainVC();
    WelcomeHomeController* welcomeVC();
    FloatingWindowController* floatingWin();

    void handleUserInfoChanged(const UserAccountManager::UserInfoChange& change);
    void requestBizConfig();
    void applyBizConfig(const nlohmann::json& result);
    void switchFloatingWindow(bool showFloating);
    // Tells the user of a storage problem in a sheet over the window: each problem (its
    // kind and place) once a run, one sheet after another in the order they came.
    void showStorageProblem(const StorageProblem& problem);
    QWidget* storageProblemSheet() const { return m_storageSheet; }

private:
    void routeContent(bool signedIn);
    void renewTokenIfNeeded();
    // Sends the token renewal with the refresh token; a failure leaves the sign-in as it was.
    void sendTokenRenewal(const std::string& refreshToken);
    // Runs the event loop until the secret store has answered on the stored tokens, for
    // `bound` at most.
    void waitForStoredTokens(std::chrono::milliseconds bound);
    void windowClosed();
    void showNextStorageProblem();

    KitWindowController* m_window;
    Options m_options;
    QPointer<KitLoginViewController> m_loginVC;
    QPointer<KitMainViewController> m_mainVC;
    QPointer<WelcomeHomeController> m_welcomeVC;
    QPointer<FloatingWindowController> m_floatingWin;
    QSystemTrayIcon* m_statusItem = nullptr;
    bool m_madeRecordingEngines = false;
    std::set<std::pair<int, std::string>> m_toldStorageProblems;
    std::deque<StorageProblem> m_pendingStorageProblems;
    QPointer<QWidget> m_storageSheet;
    base::rx::DisposeBag m_bag;
};
