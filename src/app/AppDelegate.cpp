#include "app/AppDelegate.h"

#include "app/KitLoginViewController.h"
#include "app/KitMainViewController.h"
#include "app/KitQuitController.h"
#include "app/KitRecordingEngines.h"
#include "app/KitWindowController.h"
#include "app/UpdaterController.h"
#include "app/welcome/WelcomeHomeController.h"
#include "base/Environment.h"
#include "base/UserDefaults.h"
#include "device/DongleKitManager.h"
#include "device/protocol/CommandManager.h"
#include "foundation/SharedSignals.h"
#include "foundation/log/LogHelper.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "foundation/records/EPRecordRecovery.h"
#include "network/Endpoint.h"
#include "network/NetworkError.h"
#include "network/NetworkSession.h"
#include "screens/floating/EPWindow.h"
#include "screens/floating/FloatingWindowController.h"
#include "uikit/controls/KitPlainAlertController.h"
#include "uikit/controls/SimpleBackImageButton.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include <chrono>
#include <unistd.h>

namespace {

const char* reasonCaseName(UserAccounStatus reason)
{
    switch (reason) {
    case UserAccounStatus::defaultValue:
        return "defaultValue";
    case UserAccounStatus::loginedSuccess:
        return "loginedSuccess";
    case UserAccounStatus::logout:
        return "logout";
    case UserAccounStatus::didLogined:
        return "didLogined";
    }
    return "defaultValue";
}

double secondsSince1970()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<std::string> textMember(const nlohmann::json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string() || it->get<std::string>().empty())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<int64_t> integerMember(const nlohmann::json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<int64_t>();
}

} // namespace

AppDelegate::AppDelegate(KitWindowController* window, Options options)
    : m_window(window)
    , m_options(options)
{
}

AppDelegate::~AppDelegate()
{
    if (m_madeRecordingEngines)
        KitRecordingEngines::stop();
    // Screens that never became the window's content have no parent to delete them.
    for (QWidget* screen : std::initializer_list<QWidget*>{m_loginVC, m_mainVC, m_welcomeVC}) {
        if (screen != nullptr && screen->parentWidget() == nullptr)
            delete screen;
    }
}

KitLoginViewController* AppDelegate::loginVC()
{
    if (!m_loginVC) {
        // Made in the window's content area: moving the finished screen there would style
        // all of it a second time.
        m_loginVC = new KitLoginViewController(m_window ? m_window->contentArea() : nullptr);
        if (m_window)
            m_window->addContentViewController(m_loginVC);
    }
    return m_loginVC;
}

KitMainViewController* AppDelegate::mainVC()
{
    if (!m_mainVC) {
        m_mainVC = new KitMainViewController();
        // The screen recordings return to.
        if (m_window)
            m_window->appMainViewController = m_mainVC;
    }
    return m_mainVC;
}

WelcomeHomeController* AppDelegate::welcomeVC()
{
    if (!m_welcomeVC) {
        m_welcomeVC = new WelcomeHomeController();
        m_welcomeVC->setStartsDeviceLink(m_options.startDeviceLink);
        QPointer<KitWindowController> window(m_window);
        m_welcomeVC->setSuccessHandler([window](QWidget* page) {
            if (window)
                window->setContentViewController(page);
            else
                page->deleteLater();
        });
        m_welcomeVC->setEnterMainHandler([window](bool) {
            if (!window || !window->appMainViewController)
                return;
            QWidget* page = window->contentViewController();
            window->setContentViewController(window->appMainViewController);
            // The success page is shown once; it goes when the main screen replaces it.
            if (page && page != window->appMainViewController && page->objectName() == QStringLiteral("WelcomeSuccussController"))
                page->deleteLater();
        });
    }
    return m_welcomeVC;
}

FloatingWindowController* AppDelegate::floatingWin()
{
    if (!m_floatingWin) {
        m_floatingWin = new FloatingWindowController(this);
        // Above ordinary windows whenever it shows.
        if (EPWindow* floating = m_floatingWin->window())
            floating->setLevel(EPWindow::kStatusWindowLevel);
    }
    return m_floatingWin;
}

void AppDelegate::applicationDidFinishLaunching()
{
    // 1. The update item.
    if (m_window != nullptr && m_window->updateMenuItem() != nullptr) {
        QPointer<KitWindowController> window(m_window);
        connect(m_window->updateMenuItem(), &QAction::triggered, this,
                [window] { updaterController().checkForUpdates(window); });
    }
    // 2. The log; every later step may log.
    LogHelper::xlogInit();
    // 3. The settings, with the defaults of missing fields written back.
    auto& account = UserAccountManager::shared();
    account.loadSetting();
    // Transfers that a previous run left half-done are marked before anything uploads
    // or downloads.
    EPPhoneCallPersistenceManager::sharedManager().fixCloudOperateStateOnNextLaunch();
    // 4. The signed-in user. The tokens of a stored sign-in come from the secret store;
    // what needs them waits for them (UserAccountManager::whenTokensReady).
    QPointer<AppDelegate> self(this);
    const bool signedIn = account.didLoginedTokensLater();
    // A recording the last run could not file (killed, power lost) is filed now, before
    // anything records or lists records, and under the user signed in when it was made
    // (the list shows only the signed-in user's records).
    EPRecordRecovery::recoverInterruptedRecords();
    account.readStoredTokens();
    if (m_window == nullptr)
        return;
    // A stored sign-in whose tokens are gone must not show the main screen first: the
    // first route waits for the store's answer, which a healthy store gives at once. A
    // slow or locked store does not hold the window back for long; its answer, when it
    // comes, routes again.
    if (signedIn)
        waitForStoredTokens(m_options.storedTokensWait);
    // 5 and 6. The main window; the main screen, which recordings return to, is built when
    // a user is signed in (routeContent), so that the login window comes up without it.
    m_window->setSignedInCheck([] { return UserAccountManager::shared().userInfo.has_value(); });
    m_window->setSignedOutRoute([self] {
        if (self)
            self->routeContent(false);
    });
    connect(m_window, &KitWindowController::windowClosed, this, &AppDelegate::windowClosed);
    // 7. The first content.
    routeContent(account.userInfo.has_value());
    // 8. The access token.
    account.whenTokensReady([self] {
        if (self)
            self->renewTokenIfNeeded();
    });
    // 9. Later changes of the user route again; the value held now was handled above.
    account.userInfoChangedSubject.asObservable()
        .skip(1)
        .subscribe([self](const UserAccountManager::UserInfoChange& change) {
            if (self)
                self->handleUserInfoChanged(change);
        })
        .disposed(m_bag);
    // 10. The floating window switch, always after the sender's call has returned.
    floatingWindowSwitchSubject()
        .asObservable()
        .observeOnMain()
        .subscribe([self](const bool& showFloating) {
            if (self)
                self->switchFloatingWindow(showFloating);
        })
        .disposed(m_bag);
    // Storage problems found so far (the data folder, the database) and any later ones.
    const std::string dataFolder = base::Environment::dataDirectory();
    if (!base::Environment::makePrivateDirectories(dataFolder) || ::access(dataFolder.c_str(), W_OK) != 0)
        StorageProblem::report({StorageProblem::Kind::dataFolderUnusable, dataFolder});
    for (const auto& problem : StorageProblem::reported())
        showStorageProblem(problem);
    StorageProblem::reportedSubject()
        .asObservable()
        .observeOnMain()
        .subscribe([self](const StorageProblem& problem) {
            if (self)
                self->showStorageProblem(problem);
        })
        .disposed(m_bag);
    // What the first window does not need waits until it is on screen.
    connect(m_window, &KitWindowController::firstPainted, this, &AppDelegate::applicationDidShowFirstWindow);
    if (m_options.startDeviceLink)
        CommandManager::sharedManager();
    // The recording engines, over the link just started (or the one a test gave).
    if (m_options.recordingPeers || m_options.startDeviceLink) {
        KitRecordingEngines::start(m_options.recordingPeers ? *m_options.recordingPeers : KitRecordEnginePeers::shared());
        m_madeRecordingEngines = true;
    }
}

void AppDelegate::applicationDidShowFirstWindow()
{
    // Whether the system's sound defaults are the kit's: the sound server's library and
    // connection wait for the window; the device page shows the answer when it comes.
    DongleKitManager::shared().watchSoundDevices();
    // 11. The floating window, built now and hidden until a recording asks for it.
    floatingWin();
    QPointer<AppDelegate> self(this);
    if (m_options.useTrayIcon && QSystemTrayIcon::isSystemTrayAvailable()) {
        m_statusItem = new QSystemTrayIcon(QApplication::windowIcon(), this);
        auto* menu = new QMenu();
        connect(this, &QObject::destroyed, menu, &QObject::deleteLater);
        menu->addAction(QStringLiteral("显示主窗口"), this, [self] {
            if (self)
                self->activateFromSecondStart();
        });
        menu->addAction(QStringLiteral("退出"), qApp, &QApplication::quit);
        m_statusItem->setContextMenu(menu);
        m_statusItem->setToolTip(QStringLiteral("Sonquill Kit"));
        connect(m_statusItem, &QSystemTrayIcon::activated, this, [self](QSystemTrayIcon::ActivationReason reason) {
            if (self && reason == QSystemTrayIcon::Trigger)
                self->activateFromSecondStart();
        });
        m_statusItem->show();
    }
}

void AppDelegate::routeContent(bool signedIn)
{
    if (m_window == nullptr)
        return;
    if (signedIn) {
        mainVC();
        EPPhoneCallPersistenceManager::sharedManager().adoptSampleRecord(UserAccountManager::shared().userId());
        QWidget* screen = UserAccountManager::shared().appSetting().didFnishedWelcomeGuider
                              ? static_cast<QWidget*>(mainVC())
                              : static_cast<QWidget*>(welcomeVC());
        requestBizConfig();
        m_window->setContentViewController(screen);
    } else {
        m_window->setContentViewController(loginVC());
    }
}

void AppDelegate::handleUserInfoChanged(const UserAccountManager::UserInfoChange& change)
{
    // The account's description leaves the tokens out and masks the phone number.
    KITLOG(std::string("userInfoChangedSubject, -reason: ") + reasonCaseName(change.reson) + " -info: "
           + (change.info ? change.info->jsonDescription() : std::string("nil")));
    routeContent(UserAccountManager::shared().didLogined());
}

void AppDelegate::requestBizConfig()
{
    QPointer<AppDelegate> self(this);
    Endpoint<nlohmann::json>("POST", "base/config/bizall", "", std::nullopt)
        .modelRequest()
        .subscribe(
            [self](const nlohmann::json& result) {
                if (self)
                    self->applyBizConfig(result);
            },
            [](base::rx::Error) {})
        .disposed(m_bag);
}

void AppDelegate::applyBizConfig(const nlohmann::json& result)
{
    // Only a real yes or no from the server changes the switch; a configuration without
    // it leaves the user's own choice alone.
    if (!result.is_object())
        return;
    const auto userConfig = result.find("user_config");
    if (userConfig == result.end() || !userConfig->is_object())
        return;
    const auto autoBackup = userConfig->find("auto_backup");
    if (autoBackup == userConfig->end() || !autoBackup->is_boolean())
        return;
    const bool enabled = autoBackup->get<bool>();
    auto& account = UserAccountManager::shared();
    account.updateAppSetting([enabled](AppSetting& setting) { setting.cloudSetting->autoBackupEnable = enabled; });
    autoBackupEnableRelay().accept(enabled);
}

void AppDelegate::waitForStoredTokens(std::chrono::milliseconds bound)
{
    auto& account = UserAccountManager::shared();
    if (!account.readingStoredTokens())
        return;
    // The answers come through the event loop. The window is not up yet, so there is no
    // input to hold back; the timer ends the wait at its bound (and wakes it there).
    QTimer bounded;
    bounded.setSingleShot(true);
    bounded.setTimerType(Qt::PreciseTimer);
    bounded.start(bound);
    while (account.readingStoredTokens() && bounded.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
    if (account.readingStoredTokens())
        KITLOG("the secret store has not answered yet: the window shows the stored sign-in meanwhile");
}

void AppDelegate::renewTokenIfNeeded()
{
    auto& account = UserAccountManager::shared();
    if (!account.checkIfNeedRefreshToken() || !account.userInfo)
        return;
    QPointer<AppDelegate> self(this);
    account.whenRefreshTokenKnown(
        [self] {
            const auto user = UserAccountManager::shared().userInfo.load();
            if (!self || !user)
                return;
            // Without a refresh token there is nothing to renew with; the sign-in lasts
            // as long as its access token.
            if (user->refreshtoken.empty()) {
                KITLOG("刷新refreshToken失败", "no refresh token is stored");
                return;
            }
            self->sendTokenRenewal(user->refreshtoken);
        },
        [] { KITLOG("刷新refreshToken失败", "the secret store did not give the refresh token"); });
}

void AppDelegate::sendTokenRenewal(const std::string& refreshToken)
{
    const nlohmann::json parameters = {{"refreshtoken", refreshToken}};
    Endpoint<nlohmann::json>("POST", "user/login/renewal", "", parameters)
        .withoutWaitingForToken()
        .fullRequest()
        .subscribe(
            [](const nlohmann::json& envelope) {
                // The server may hand out new tokens with the renewal; they replace the
                // old ones, which it may no longer accept.
                const auto result = envelope.find("result");
                if (result != envelope.end() && result->is_object()) {
                    UserAccountManager::shared().updateRenewedTokens(
                        textMember(*result, "token"), textMember(*result, "refreshtoken"),
                        integerMember(*result, "token_expire"), integerMember(*result, "refreshtoken_expire"));
                }
                KITLOG("刷新refreshToken成功");
                base::UserDefaults::standard().set(UserAccountManager::kLoginTimeStampKey, secondsSince1970());
            },
            [](base::rx::Error error) { KITLOG("刷新refreshToken失败", errorMessage(error)); })
        .disposed(m_bag);
}

void AppDelegate::switchFloatingWindow(bool showFloating)
{
    if (showFloating) {
        // Where the desktop cannot keep the subtitles above other windows, another window
        // may cover them: the main window then stays, so that something of the
        // application is always in sight.
        const bool keptAbove = floatingWin()->showWindow();
        if (m_window != nullptr && keptAbove)
            m_window->hide();
    } else {
        floatingWin()->close();
        if (m_window != nullptr)
            m_window->show();
    }
}

void AppDelegate::showStorageProblem(const StorageProblem& problem)
{
    if (m_window == nullptr)
        return;
    // Every failed write reports its problem again; the user hears of each once a run.
    if (!m_toldStorageProblems.insert({int(problem.kind), problem.path}).second)
        return;
    // One sheet at a time: a problem reported while one is open waits its turn.
    m_pendingStorageProblems.push_back(problem);
    showNextStorageProblem();
}

void AppDelegate::showNextStorageProblem()
{
    if (m_window == nullptr || m_storageSheet || m_pendingStorageProblems.empty())
        return;
    const StorageProblem problem = m_pendingStorageProblems.front();
    m_pendingStorageProblems.pop_front();
    auto* sheet = new KitPlainAlertController(m_window);
    sheet->setObjectName(QStringLiteral("storageProblemSheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->alertTitle = QStringLiteral("存储问题");
    sheet->content = QString::fromStdString(problem.message());
    sheet->okButtonTitle = QStringLiteral("知道了");
    sheet->clickBlock = [](bool) {};
    // A notice: there is nothing to cancel.
    sheet->cancelButton()->hide();
    // The next one comes once this sheet is gone, however it went.
    connect(sheet, &QObject::destroyed, this, [this] {
        QTimer::singleShot(0, this, &AppDelegate::showNextStorageProblem);
    });
    m_storageSheet = sheet;
    sheet->open();
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    if (!hasVisibleWindows && m_window != nullptr) {
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
    }
    return true;
}

void AppDelegate::activateFromSecondStart()
{
    if (m_window == nullptr)
        return;
    // The floating window stands in for the main window while it shows.
    if (m_floatingWin && m_floatingWin->isWindowVisible()) {
        m_floatingWin->window()->raise();
        return;
    }
    m_window->showNormal();
    m_window->raise();
    m_window->activateWindow();
}

void AppDelegate::windowClosed()
{
    // Without a tray icon and without the floating window nothing would be left to bring
    // the application back, so closing the window ends it.
    const bool floatingShown = m_floatingWin && m_floatingWin->isWindowVisible();
    if (m_statusItem == nullptr && !floatingShown)
        QApplication::quit();
}

void AppDelegate::applicationWillTerminate()
{
    // Requests still on their way end now, while Qt's HTTP threads can still take that.
    NetworkSession::abortAllInFlight();
    LogHelper::xLogDeinit(KitQuitController::logCloseBound());
}
