#include "AppShellFixture.h"

#include "app/KitApplicationStyle.h"
#include "app/KitMainViewController.h"
#include "app/welcome/WelcomeHomeController.h"
#include "base/Environment.h"
#include "base/NotificationCenter.h"
#include "base/UserDefaults.h"
#include "device/audio/PulseLibrary.h"
#include "foundation/SharedSignals.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "network/APIRequest.h"
#include "network/NetworkError.h"
#include "support/TestSupport.h"
#include "screens/floating/EPWindow.h"
#include "screens/floating/FloatingWindowController.h"
#include "screens/recording/KitA2DPRecordingViewController.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QSignalSpy>
#include <QMenuBar>
#include <QStyleFactory>
#include <QToolButton>

#include <fstream>

using namespace apptest;
using Reply = FakeBusinessApi::Reply;

namespace {

// Answers the store's held reads of the launch, which asks for the refresh token only
// once the access token's read has answered: both answers, however many turns of the
// event loop the second read takes to be asked. Gives how many were answered.
size_t answerTheLaunchsReads(settingstest::MemorySecretStore& store)
{
    size_t answered = 0;
    testsupport::processEventsUntil(
        [&] {
            answered += store.releaseReads();
            return answered >= 2;
        },
        std::chrono::seconds(5));
    return answered;
}

} // namespace

TEST_F(AppShell, FreshHomeShowsTheLoginScreenAndAsksTheServerNothing)
{
    launch();
    ASSERT_EQ(window->contentViewController(), delegate->loginVC());
    // The libraries of later features wait for them: the QR code (the login's scan mode),
    // MP3 files and zip archives. (Once the window is drawn, the sound server's library
    // comes, and with it the sound file library's own MP3 codec.)
    for (const char* library : {"libqrencode.so", "libmp3lame.so", "libminizip.so"})
        EXPECT_FALSE(testsupport::libraryMapped(library)) << library;
    // The main screen, which recordings return to, waits for a signed-in user.
    EXPECT_TRUE(window->appMainViewController.isNull());
    pump(200);
    EXPECT_EQ(requestsFor("base/config/bizall"), 0u);
    EXPECT_EQ(requestsFor("user/login/renewal"), 0u);

    const QImage shot = window->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    ASSERT_GT(shot.width(), 0);
    // Not one flat colour: the card, the fields and the texts are drawn.
    const QRgb corner = shot.pixel(2, shot.height() - 2);
    int different = 0;
    for (int y = 0; y < shot.height(); y += 7)
        for (int x = 0; x < shot.width(); x += 7)
            different += shot.pixel(x, y) != corner;
    EXPECT_GT(different, 100);
    if (const QByteArray dir = qgetenv("SK_SCREENSHOT_DIR"); !dir.isEmpty())
        shot.save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("login.png")));
}

// A launch that shows the login builds nothing of the main screen's pages; the device
// page is built when a sign-in first shows the main screen. What the first window does
// not need (the hidden floating window) comes once that window has been drawn.
// The sound server's library and the question whether its defaults are the kit's wait
// until the first window is on screen.
TEST_F(AppShell, TheSoundServerIsAskedOnlyOnceTheFirstWindowIsOnScreen)
{
    signedInEarlier();
    const auto pulseMapped = [] {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libpulse.so");
    };
    launch();
    QSignalSpy painted(window.get(), &KitWindowController::firstPainted);
    EXPECT_FALSE(pulselibrary::isLoaded());
    EXPECT_FALSE(pulseMapped());
    ASSERT_TRUE(waitFor([&] { return painted.count() > 0; }));
    EXPECT_TRUE(waitFor([] { return pulselibrary::isLoaded(); }));
    EXPECT_TRUE(pulseMapped());
}

// Building the main window's menu bar asks the style for the arrow shown when the menus
// do not fit; with the application's style that loads no image-format plugin, and the
// arrow is the toolkit's own picture.
TEST_F(AppShell, TheMenuBarLoadsNoImagePluginAndShowsTheToolkitsArrow)
{
    const auto imagePluginsMapped = [] {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
    };
    ASSERT_FALSE(imagePluginsMapped());
    KitApplicationStyle::install();
    launch();
    ASSERT_NE(window->menuBar(), nullptr);
    EXPECT_FALSE(imagePluginsMapped());

    const auto* extension = window->menuBar()->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
    ASSERT_NE(extension, nullptr);
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    const QIcon toolkits = fusion->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
    for (const int size : {8, 12, 16, 24, 32}) {
        SCOPED_TRACE(size);
        const QImage ours = extension->icon().pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_FALSE(ours.isNull());
        EXPECT_EQ(ours, toolkits.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32));
    }
}

TEST_F(AppShell, MainScreenBuildsItsDevicePageWhenItFirstShows)
{
    UserAccountManager::shared().updateAppSetting([](AppSetting& setting) { setting.didFnishedWelcomeGuider = true; });
    auto floatingWindows = [] {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            count += qobject_cast<EPWindow*>(widget) != nullptr;
        return count;
    };
    EXPECT_EQ(floatingWindows(), 0);
    launch();
    ASSERT_EQ(window->contentViewController(), delegate->loginVC());
    EXPECT_EQ(delegate->mainVC()->builtChildScreen(0), nullptr);
    ASSERT_TRUE(waitFor([&] { return floatingWindows() == 1; }));
    EXPECT_EQ(delegate->floatingWin()->window()->level(), EPWindow::kStatusWindowLevel);
    EXPECT_FALSE(delegate->floatingWin()->isWindowVisible());

    UserAccountManager::shared().updateUserInfo(UserAccountItem::decode(accountJson()));
    ASSERT_EQ(window->contentViewController(), delegate->mainVC());
    QWidget* device = delegate->mainVC()->builtChildScreen(0);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->isVisible());
    EXPECT_EQ(delegate->mainVC()->builtChildScreen(1), nullptr);
    EXPECT_EQ(floatingWindows(), 1);
}

TEST_F(AppShell, SignedInRestartGoesStraightToTheMainScreen)
{
    signedInEarlier();
    launch();
    EXPECT_EQ(window->contentViewController(), delegate->mainVC());
    EXPECT_TRUE(waitFor([&] { return requestsFor("base/config/bizall") == 1; }));
    if (const QByteArray dir = qgetenv("SK_SCREENSHOT_DIR"); !dir.isEmpty())
        window->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("main.png")));
}

// A call the last run was killed in is filed at the next launch as the signed-in user's,
// so it is listed with the user's other records.
TEST_F(AppShell, CallOfAKilledRunIsFiledUnderTheSignedInUser)
{
    signedInEarlier();
    const std::string dir = base::Environment::containerPath("Documents/CallRecord/Audio");
    base::Environment::makePrivateDirectories(dir);
    for (const char* channel : {"_speaker.wav", "_mic.wav"}) {
        // The placeholder header a running recording starts with, then 0.5 s of PCM.
        std::string bytes(44, '\0');
        bytes[0] = '0';
        bytes.append(16000, '\x11');
        std::ofstream(dir + "/1700000000100" + channel, std::ios::binary) << bytes;
    }
    launch();
    const auto record = EPPhoneCallPersistenceManager::sharedManager().fetchRecordById("1700000000100");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->userId, "u-42");
}

// A secret store that has not answered by the first route's bound does not hold the
// window back: the main screen shows by the stored account, and the requests that carry
// the token go once the store has answered, in the order they were made.
TEST_F(AppShell, SignedInLaunchSendsNothingBeforeTheStoredTokensAreRead)
{
    signedInEarlier();
    // The 30-day token was issued 26 days ago: the launch renews it too.
    base::UserDefaults::standard().set(UserAccountManager::kLoginTimeStampKey, double(std::time(nullptr) - 26 * 24 * 3600));
    store->holdReads = true;
    launch();
    EXPECT_EQ(window->contentViewController(), delegate->mainVC());
    // The first read was asked for at the launch; its answer waits.
    EXPECT_EQ(store->heldReads.size(), 1u);
    pump(200);
    EXPECT_EQ(server->requests().size(), 0u);

    EXPECT_EQ(answerTheLaunchsReads(*store), 2u);
    ASSERT_TRUE(waitFor([&] { return requestsFor("base/config/bizall") == 1 && requestsFor("user/login/renewal") == 1; }));
    const auto requests = server->requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "base/config/bizall");
    EXPECT_EQ(requests[1].path, "user/login/renewal");
    EXPECT_EQ(requests[0].body["base"]["token"], "access-tok-1");
    EXPECT_EQ(requests[1].body["param"]["refreshtoken"], "refresh-tok-1");
}

// A stored sign-in whose tokens the secret store does not have (an earlier run kept them
// in memory only, or the store was emptied) cannot ask the server anything. When the
// store answers only after the first route's bound, the window turns to the login the
// moment it has answered, not at the answer of a request.
TEST_F(AppShell, SignedInLaunchWithoutStoredTokensTurnsToTheLoginOnTheStoresAnswer)
{
    for (const bool guideFinished : {true, false}) {
        SCOPED_TRACE(guideFinished ? "main screen" : "welcome screen");
        TearDown();
        SetUp();
        signedInEarlier(guideFinished);
        store->secrets.clear();
        store->holdReads = true;
        launch();
        QWidget* first = window->contentViewController();
        EXPECT_NE(first, delegate->loginVC());
        EXPECT_EQ(store->heldReads.size(), 1u);
        // With no access token there is nothing to renew: the refresh token is not asked for.
        EXPECT_EQ(store->releaseReads(), 1u);
        EXPECT_EQ(window->contentViewController(), delegate->loginVC()) << "the login shows with the store's answer";
        EXPECT_FALSE(UserAccountManager::shared().userInfo.has_value());
        EXPECT_FALSE(base::UserDefaults::standard().object("CodableSaver_UserAccountItem"));
        // What the launch asked of the server goes without a token, and no answer brings
        // back the screen of a signed-in user.
        pump(300);
        EXPECT_EQ(window->contentViewController(), delegate->loginVC());
        for (const auto& request : server->requests())
            EXPECT_EQ(request.body.value("base", nlohmann::json::object()).value("token", std::string()), "") << request.path;
    }
}

// The first screen follows the secret store's answer on the stored sign-in's tokens when
// it comes within the first route's short wait, as a healthy store's does: a user whose
// access token is gone sees the login at once, never the main screen first (a renewal
// hands out no token, so a refresh token alone is no sign-in). Only that definite "not
// stored" signs out. A store that refuses, a locked keyring (read as "not found" by the
// keychain library, but locked by the service's search, or hidden from the search in a
// collection that is locked) or a store that does not answer in time keeps the sign-in: what needs the token fails without asking the server, and
// once the user has unlocked the keyring the next request asks the store again and goes
// with the token.
TEST_F(AppShell, FirstScreenAndSignInFollowTheSecretStoresAnswer)
{
    enum class Store { found, notStored, keptInMemoryOnly, onlyRefreshToken, refused, locked, lockedHidden, timedOut };
    struct Case {
        const char* name;
        Store store;
    };
    const Case cases[] = {{"found", Store::found},
                          {"not stored", Store::notStored},
                          {"no secret store when signing in", Store::keptInMemoryOnly},
                          {"only the refresh token", Store::onlyRefreshToken},
                          {"refused", Store::refused},
                          {"locked", Store::locked},
                          {"locked, hidden from the search", Store::lockedHidden},
                          {"timed out", Store::timedOut}};
    const auto tokenOf = [](const FakeBusinessApi::RecordedRequest& request) {
        return request.body.value("base", nlohmann::json::object()).value("token", std::string());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Without a secret store the sign-in's tokens live in memory for that run only.
        store->onBus = c.store != Store::keptInMemoryOnly;
        signedInEarlier();
        store->onBus = true;
        store->answerSoon = true;
        switch (c.store) {
        case Store::found:
        case Store::keptInMemoryOnly:
            break;
        case Store::notStored:
            store->secrets.clear();
            break;
        case Store::onlyRefreshToken:
            store->secrets.erase(UserAccountManager::kAccessTokenKey);
            break;
        case Store::refused:
            store->available = false;
            break;
        case Store::locked:
            store->locked = true;
            break;
        case Store::lockedHidden:
            store->locked = true;
            store->hidesLockedItems = true;
            break;
        case Store::timedOut:
            store->holdReads = true;
            break;
        }
        launch();
        ASSERT_TRUE(waitFor([&] { return firstDrawn; }));
        if (c.store == Store::timedOut) {
            // The store's own limit passes after the window is up.
            // The refresh token is not asked for after a read that got no answer: a
            // locked keyring asks its user once.
            EXPECT_EQ(store->timeOutReads(), 1u);
        }

        if (c.store == Store::notStored || c.store == Store::keptInMemoryOnly || c.store == Store::onlyRefreshToken) {
            EXPECT_EQ(firstDrawnContent, delegate->loginVC());
            EXPECT_TRUE(window->appMainViewController.isNull()) << "the main screen was built";
            EXPECT_FALSE(UserAccountManager::shared().userInfo.has_value());
            EXPECT_FALSE(base::UserDefaults::standard().object("CodableSaver_UserAccountItem"));
            pump(200);
            EXPECT_EQ(server->requests().size(), 0u);
            EXPECT_EQ(window->contentViewController(), delegate->loginVC());
            continue;
        }
        EXPECT_EQ(firstDrawnContent, delegate->mainVC());

        if (c.store == Store::found) {
            ASSERT_TRUE(waitFor([&] { return requestsFor("base/config/bizall") == 1; }));
            for (const auto& request : server->requests())
                EXPECT_EQ(tokenOf(request), "access-tok-1") << request.path;
            EXPECT_EQ(UserAccountManager::shared().userInfo->token, "access-tok-1");
            EXPECT_EQ(window->contentViewController(), delegate->mainVC());
            continue;
        }

        // Refused, locked or timed out: the sign-in stays, and nothing went to the server
        // without its token (the configuration fetch failed on the spot).
        pump(200);
        EXPECT_EQ(server->requests().size(), 0u);
        ASSERT_TRUE(UserAccountManager::shared().userInfo.has_value()) << "the sign-in was thrown away";
        EXPECT_TRUE(base::UserDefaults::standard().object("CodableSaver_UserAccountItem"));
        EXPECT_EQ(store->secrets.size(), 2u);
        EXPECT_EQ(window->contentViewController(), delegate->mainVC());
        // A request made while the keyring is still locked asks the store again and, with
        // no answer again, fails; the user stays.
        bool failed = false;
        std::string failure;
        auto whileLocked = requestTransferList(20, 0).subscribe([](const nlohmann::json&) {}, [&](base::rx::Error error) {
            failed = true;
            failure = errorMessage(error);
        });
        if (c.store == Store::timedOut) {
            // The refresh token is not asked for after a read that got no answer: a
            // locked keyring asks its user once.
            EXPECT_EQ(store->timeOutReads(), 1u);
        }
        ASSERT_TRUE(waitFor([&] { return failed; }));
        EXPECT_FALSE(failure.empty());
        EXPECT_EQ(server->requests().size(), 0u);
        ASSERT_TRUE(UserAccountManager::shared().userInfo.has_value());
        EXPECT_EQ(window->contentViewController(), delegate->mainVC());

        // Unlocked, late: the next request asks the store again, waits for its answer and
        // goes with the token, and what the launch left waiting goes too.
        store->holdReads = false;
        store->available = true;
        store->locked = false;
        bool listed = false;
        auto unlocked = requestTransferList(20, 0).subscribe([&](const nlohmann::json&) { listed = true; },
                                                             [](base::rx::Error) {});
        ASSERT_TRUE(waitFor([&] { return listed; }));
        const auto lists = server->requestsFor("transfer/list");
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_EQ(tokenOf(lists[0]), "access-tok-1");
        EXPECT_EQ(UserAccountManager::shared().userInfo->token, "access-tok-1");
        EXPECT_EQ(window->contentViewController(), delegate->mainVC());
    }
}

TEST_F(AppShell, UnfinishedGuideShowsTheWelcomeScreenUntilItIsFinished)
{
    signedInEarlier(false);
    launch();
    ASSERT_EQ(window->contentViewController(), delegate->welcomeVC());
    EXPECT_TRUE(waitFor([&] { return requestsFor("base/config/bizall") == 1; }));
    delegate->welcomeVC()->switchToSucessPage();
    ASSERT_TRUE(waitFor([&] { return window->contentViewController()->objectName() == "WelcomeSuccussController"; }));
    QMetaObject::invokeMethod(window->contentViewController(), "clickEnterMainButton");
    EXPECT_EQ(window->contentViewController(), delegate->mainVC());
    EXPECT_TRUE(UserAccountManager::shared().appSetting().didFnishedWelcomeGuider);
}

// What the server's configuration does to the stored automatic-backup switch, which
// was on before the launch.
TEST_F(AppShell, ServerConfigurationChangesAutoBackupOnlyWithARealBoolean)
{
    struct Case {
        const char* name;
        std::optional<Reply> reply;
        bool expected;
    };
    const Case cases[] = {
        {"false", Reply::success({{"user_config", {{"auto_backup", false}}}}), false},
        {"true", Reply::success({{"user_config", {{"auto_backup", true}}}}), true},
        {"missing value", Reply::success({{"user_config", nlohmann::json::object()}}), true},
        {"missing user_config", Reply::success(nlohmann::json::object()), true},
        {"text", Reply::success({{"user_config", {{"auto_backup", "false"}}}}), true},
        {"number", Reply::success({{"user_config", {{"auto_backup", 0}}}}), true},
        {"server error", Reply::failure("100001", "系统繁忙"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.reply)
            server->script("base/config/bizall", *c.reply);
        signedInEarlier();
        UserAccountManager::shared().loadSetting();
        UserAccountManager::shared().updateAppSetting(
            [](AppSetting& setting) { setting.cloudSetting->autoBackupEnable = true; });
        launch();
        ASSERT_TRUE(waitFor([&] { return requestsFor("base/config/bizall") == 1; }));
        // A real "no" turns the switch off once its answer is in; the rest leave it on.
        EXPECT_TRUE(waitFor([&] { return autoBackupEnableRelay().value() == c.expected; }));
        pump(100);
        EXPECT_EQ(bool(UserAccountManager::shared().appSetting().cloudSetting->autoBackupEnable), c.expected);
        EXPECT_EQ(autoBackupEnableRelay().value(), c.expected);
        // What is stored is what the next run reads.
        const auto stored = base::UserDefaults::standard().object("CodableSaver_AppSetting");
        ASSERT_TRUE(stored && stored->is_object());
        EXPECT_EQ((*stored)["cloudSetting"]["autoBackupEnable"], c.expected);
    }
}

TEST_F(AppShell, SignOutAndSignInShowTheSameScreenInstances)
{
    signedInEarlier();
    launch();
    QWidget* main = window->contentViewController();
    ASSERT_EQ(main, delegate->mainVC());
    UserAccountManager::shared().logout();
    QWidget* login = window->contentViewController();
    EXPECT_EQ(login, delegate->loginVC());
    UserAccountManager::shared().updateUserInfo(UserAccountItem::decode(accountJson()));
    EXPECT_EQ(window->contentViewController(), main);
    UserAccountManager::shared().logout();
    EXPECT_EQ(window->contentViewController(), login);
}

// Any request answered with a sign-out code takes the user back to the login screen.
TEST_F(AppShell, SignOutCodesOfAnyRequestReturnToTheLoginScreen)
{
    for (const char* code : {"000006", "000007", "000008"}) {
        SCOPED_TRACE(code);
        TearDown();
        SetUp();
        signedInEarlier();
        launch();
        ASSERT_EQ(window->contentViewController(), delegate->mainVC());
        server->script("transfer/list", Reply::failure(code, "登录已失效"));
        bool failed = false;
        auto handle = requestTransferList(20, 0).subscribe([](const nlohmann::json&) {},
                                                           [&](base::rx::Error) { failed = true; });
        ASSERT_TRUE(waitFor([&] { return failed; }));
        EXPECT_EQ(window->contentViewController(), delegate->loginVC());
        EXPECT_FALSE(UserAccountManager::shared().userInfo.has_value());
    }
}

TEST_F(AppShell, TokenRenewalKeepsTheTokensTheServerReturns)
{
    signedInEarlier();
    // The 30-day token was issued 26 days ago: less than five days left.
    base::UserDefaults::standard().set(UserAccountManager::kLoginTimeStampKey, double(std::time(nullptr) - 26 * 24 * 3600));
    server->script("user/login/renewal",
                   Reply::success({{"token", "renewed-access"}, {"refreshtoken", "renewed-refresh"}}));
    const double before = double(std::time(nullptr));
    launch();
    ASSERT_TRUE(waitFor([&] { return base::UserDefaults::standard().doubleValue(UserAccountManager::kLoginTimeStampKey) >= before; }));
    const auto renewal = server->requestsFor("user/login/renewal");
    ASSERT_EQ(renewal.size(), 1u);
    EXPECT_EQ(renewal[0].body["param"]["refreshtoken"], "refresh-tok-1");
    EXPECT_EQ(UserAccountManager::shared().userInfo->token, "renewed-access");
    EXPECT_EQ(UserAccountManager::shared().userInfo->refreshtoken, "renewed-refresh");
    // Stored for the next run, in the secret store.
    EXPECT_EQ(store->secrets[UserAccountManager::kAccessTokenKey], "renewed-access");
    EXPECT_EQ(store->secrets[UserAccountManager::kRefreshTokenKey], "renewed-refresh");
    // The window stays where it was: the same user is still signed in.
    EXPECT_EQ(window->contentViewController(), delegate->mainVC());
}

// A renewal the server refuses, answers with something unreadable, or answers with empty
// tokens leaves the user signed in with the tokens as they were, and what is asked next
// goes with them.
TEST_F(AppShell, FailedTokenRenewalLeavesTheStampAndTheUser)
{
    const std::pair<const char*, Reply> answers[] = {
        {"refused", Reply::failure("100002", "刷新失败")},
        {"unreadable", Reply::junkBody("<html>502</html>")},
        {"under the wrong key", Reply::underWrongKey()},
        {"empty tokens", Reply::success({{"token", ""}, {"refreshtoken", ""}})},
    };
    for (const auto& [name, answer] : answers) {
        SCOPED_TRACE(name);
        TearDown();
        SetUp();
        signedInEarlier();
        const double old = double(std::time(nullptr) - 26 * 24 * 3600);
        base::UserDefaults::standard().set(UserAccountManager::kLoginTimeStampKey, old);
        server->script("user/login/renewal", answer);
        launch();
        ASSERT_TRUE(waitFor([&] { return requestsFor("user/login/renewal") == 1; }));
        pump(200);
        if (std::string(name) != "empty tokens") {
            EXPECT_EQ(base::UserDefaults::standard().doubleValue(UserAccountManager::kLoginTimeStampKey), old);
        }
        EXPECT_EQ(UserAccountManager::shared().userInfo->token, "access-tok-1");
        EXPECT_EQ(UserAccountManager::shared().userInfo->refreshtoken, "refresh-tok-1");
        EXPECT_EQ(store->secrets[UserAccountManager::kAccessTokenKey], "access-tok-1");
        EXPECT_EQ(window->contentViewController(), delegate->mainVC());
        bool listed = false;
        auto list = requestTransferList(20, 0).subscribe([&](const nlohmann::json&) { listed = true; }, [](base::rx::Error) {});
        ASSERT_TRUE(waitFor([&] { return listed; }));
        for (const auto& request : server->requests()) {
            EXPECT_EQ(request.body.value("base", nlohmann::json::object()).value("token", std::string()), "access-tok-1")
                << request.path;
        }
    }
}

TEST_F(AppShell, RecordingScreensComeAndGoWithTheEnginesNotifications)
{
    signedInEarlier();
    launch();
    auto& center = base::NotificationCenter::defaultCenter();
    delegate->mainVC()->showSettingPage();

    for (auto [start, stop, className] :
         {std::tuple{KitCallRecordStartNotification, KitCallRecordStopNotification, "KitCallRecordingViewController"},
          std::tuple{KitA2DPRecordStartNotification, KitA2DPRecordStopNotification, "KitA2DPRecordingViewController"}}) {
        center.post(start);
        auto* screen = qobject_cast<KitRecordingViewController*>(window->contentViewController());
        ASSERT_NE(screen, nullptr);
        EXPECT_STREQ(screen->metaObject()->className(), className);
        QPointer<QWidget> first(screen);
        // A second start replaces the first screen with a new one.
        center.post(start);
        EXPECT_NE(window->contentViewController(), first.data());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(first.isNull());
        center.post(stop);
        EXPECT_EQ(window->contentViewController(), delegate->mainVC());
        // The main screen kept its page.
        EXPECT_EQ(delegate->mainVC()->selectIndex(), 2);
    }
}

TEST_F(AppShell, RecordingScreensAreForSignedInUsersOnly)
{
    launch();
    auto& center = base::NotificationCenter::defaultCenter();
    center.post(KitCallRecordStartNotification);
    EXPECT_EQ(window->contentViewController(), delegate->loginVC());
    center.post(KitCallRecordStopNotification);
    EXPECT_EQ(window->contentViewController(), delegate->loginVC());

    // Signed out while a recording shows: its end leads to the login screen.
    UserAccountManager::shared().updateUserInfo(UserAccountItem::decode(accountJson()));
    center.post(KitA2DPRecordStartNotification);
    ASSERT_NE(qobject_cast<KitA2DPRecordingViewController*>(window->contentViewController()), nullptr);
    UserAccountManager::shared().logout();
    EXPECT_EQ(window->contentViewController(), delegate->loginVC());
    center.post(KitA2DPRecordStopNotification);
    EXPECT_EQ(window->contentViewController(), delegate->loginVC());
}

TEST_F(AppShell, FloatingWindowSwitchSwapsTheWindowsAfterTheSendersCall)
{
    signedInEarlier();
    launch();
    // Built at launch, hidden, at the status-window level.
    EPWindow* floating = delegate->floatingWin()->window();
    ASSERT_NE(floating, nullptr);
    EXPECT_FALSE(floating->isVisible());
    EXPECT_EQ(floating->level(), EPWindow::kStatusWindowLevel);
    EXPECT_TRUE(floating->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    floatingWindowSwitchSubject().onNext(true);
    // Delivered later on the main queue, never inside the sender's call.
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(waitFor([&] { return floating->isVisible(); }));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(floating->size(), QSize(EPWindow::kMinimumWidth, EPWindow::kMinimumHeight));
    // Asking again shows it once more and closes the closed main window again.
    floatingWindowSwitchSubject().onNext(true);
    pump(50);
    EXPECT_TRUE(floating->isVisible());
    EXPECT_FALSE(window->isVisible());
    floatingWindowSwitchSubject().onNext(false);
    ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
    EXPECT_FALSE(floating->isVisible());
    EXPECT_EQ(delegate->floatingWin()->window(), floating);
}

TEST_F(AppShell, ReopeningWithoutVisibleWindowsBringsTheWindowBack)
{
    launch();
    window->hide();
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(true));
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
    EXPECT_TRUE(window->isVisible());
}
