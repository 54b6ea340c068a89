// A sign-out while KeePassXC, the desktop's secret service, has its database locked,
// against the real KeePassXC on a private session bus of the test's own. A locked database
// hides every item from the service's search, so a removal made then finds nothing to
// remove and the keychain library still answers success. What counts is what the database
// holds once it is unlocked, in the running application and after a relaunch, and which
// token the relaunch sends.
//
// Each case runs in a process of its own (the keychain library and the bus connection
// are the process's), which makes the sign-in, the quit and the next launch in one home,
// and starts KeePassXC there. A run whose quit leaves work owed runs in a process of its
// own before the next launch, as a user's does. The fake cloud gives each sign-in tokens
// of its own and records every request.
#include "KeyringShellSteps.h"

#include "support/KeePassXcService.h"
#include "support/TimeScale.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <csignal>
#include <cstdio>
#include <set>

using namespace apptest;
using namespace std::chrono_literals;

namespace {

constexpr const char* kOtherPhone = "13987654321";
// What every token of the first sign-in holds ("access-tok-1", "refresh-tok-1"), wherever
// a request carries it.
constexpr const char* kFirstSignInsMark = "tok-1";

using Secrets = std::multiset<std::string>;

// The middle of the Delete button of KeePassXC's "Delete entry" dialog, from the dialog's
// bottom right corner (Cancel, about 100 pixels wide, is right of it).
constexpr QPoint kDeleteButton(172, 27);

// The steps of a run of the application, with KeePassXC on the bus.
class KeePassXcRun : public KeyringShellSteps {
protected:
    void TearDown() override
    {
        quit();
        KeyringShellSteps::TearDown();
    }

    // The other account a sign-in with another number gets, with tokens of its own.
    static nlohmann::json otherAccountJson()
    {
        auto account = accountJson("access-tok-2", "refresh-tok-2");
        account["userid"] = "u-77";
        account["userinfo"]["caller"] = kOtherPhone;
        return account;
    }

    void nextRun() override
    {
        KeyringShellSteps::nextRun();
        // The check that finds the store open again, made soon and often.
        UserAccountManager::shared().setTokenRetryDelaysForTesting(100ms, 400ms);
    }
    // Ctrl+Q in the window, with the delegate's end on the event loop's, as the
    // application's main() has it.
    void quitWithTheKeyboard()
    {
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, delegate.get(), &AppDelegate::applicationWillTerminate);
        quitWithCtrlQ();
        endRun();
    }
    // The sign-in on the login screen, which shows the main window.
    void signInOnTheLoginScreen(const char* phone, const nlohmann::json& account)
    {
        ASSERT_NO_FATAL_FAILURE(KeyringShellSteps::signInOnTheLoginScreen(account, phone));
        ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->mainVC(); }))
            << "the sign-in did not show the main window";
    }
    // 退出登录, which shows the login screen.
    void signOutInTheSettings()
    {
        ASSERT_NO_FATAL_FAILURE(KeyringShellSteps::signOutInTheSettings());
        ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->loginVC(); }))
            << "退出登录 did not show the login screen";
    }
    void expectNoRequestWithTheFirstSignInsTokens()
    {
        for (const auto& request : server->requests())
            EXPECT_EQ(request.body.dump().find(kFirstSignInsMark), std::string::npos)
                << request.path << " went with the signed-out user's token: " << request.body.dump();
    }

    // The application's items as the service's search finds them (unlocked and locked).
    static std::optional<int> itemsFound()
    {
        const auto found =
            testsupport::KeePassXcService::search({{QStringLiteral("server"), QStringLiteral("Sonquill_Kit")}});
        return found ? std::optional<int>(found->unlocked + found->locked) : std::nullopt;
    }
    // The database is locked (the user's KeePassXC locks it when idle, or the user does),
    // then the user signs out in the settings.
    void signOutWhileLocked()
    {
        const std::string failure = testsupport::KeePassXcService::lock();
        ASSERT_TRUE(failure.empty()) << failure;
        ASSERT_EQ(itemsFound(), 0) << "the locked database shows its items";
        ASSERT_NO_FATAL_FAILURE(signOutInTheSettings());
        // The removals' answers come meanwhile.
        pump(500);
    }
    // What the display shows, for a look: in SK_SCREENSHOT_DIR, or the folder the tests run in.
    static void saveScreen(const char* name)
    {
        const QByteArray dir = qgetenv("SK_SCREENSHOT_DIR");
        const QString folder = dir.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(dir);
        testsupport::KeePassXcService::saveScreen(QDir(folder).filePath(QString::fromLatin1(name)));
    }
    // Whether a dialog of this title shows: the first of an action within the bound; a later
    // one while it can still come, that is while a call of the tokens' line or a read of the
    // tokens is on its way (each dialog is one such call's), within the bound too.
    static bool showingComes(const QString& title, bool first)
    {
        if (first)
            return testsupport::KeePassXcService::dialogComes(title, 10000);
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            if (testsupport::KeePassXcService::dialogShown(title))
                return true;
            const auto& account = UserAccountManager::shared();
            if ((!account.tokenCallsOnTheirWay() && !account.tokensPending()) ||
                waited.elapsed() > testsupport::scaledMs(10000))
                return false;
            pump(100);
        }
    }
    // Answers each dialog of this title that comes, one per item, until none can come; how
    // many were answered.
    int answerEachDialog(const QString& title, const char* keys)
    {
        int answered = 0;
        while (showingComes(title, answered == 0)) {
            const std::string failure = testsupport::KeePassXcService::pressInDialog(title, keys);
            EXPECT_TRUE(failure.empty()) << failure;
            if (!failure.empty() || ++answered > 4)
                break;
        }
        return answered;
    }
    // Whether a dialog of this title shows within the time (ms): one that was to come
    // again in the same action comes within a fraction of it.
    bool dialogShowsWithin(const QString& title, int ms)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < ms) {
            if (testsupport::KeePassXcService::dialogShown(title))
                return true;
            pump(100);
        }
        return false;
    }
    // The launch of the user who signed in earlier: KeePassXC asks the user whether the
    // application may read its items; the window shows meanwhile and sends nothing; once
    // the user allows it, the requests go with the stored token.
    void signedInLaunchAllowed()
    {
        launchNextRun();
        ASSERT_EQ(firstDrawnContent, delegate->mainVC());
        ASSERT_TRUE(testsupport::KeePassXcService::dialogComes(QStringLiteral("Access Request"), 10000))
            << "KeePassXC did not ask for access";
        saveScreen("keepassxc-access-request-at-launch.png");
        pump(1000);
        EXPECT_EQ(window->contentViewController(), delegate->mainVC());
        EXPECT_EQ(server->requests().size(), 0u) << "a request went out without the stored token";
        EXPECT_GE(answerEachDialog(QStringLiteral("Access Request"), "Return"), 1);
        ASSERT_TRUE(waitFor([&] { return requestsFor("base/config/bizall") == 1; }, testsupport::scaledMs(10000)));
        std::string failure;
        EXPECT_TRUE(listRecords(failure)) << failure;
        expectEveryRequestCarries("access-tok-1");
        EXPECT_EQ(window->contentViewController(), delegate->mainVC());
    }
    // The first launch in a fresh home, past the welcome guide: the login screen.
    void firstLaunch()
    {
        UserAccountManager::resetForTesting();
        UserAccountManager::shared().updateAppSetting(
            [](AppSetting& setting) { setting.didFnishedWelcomeGuider = true; });
        launchNextRun();
        ASSERT_EQ(firstDrawnContent, delegate->loginVC());
    }
    // The launch of a user who signed in during an earlier run goes straight to the main
    // window and asks with the tokens it reads from KeePassXC.
    void signedInLaunch()
    {
        launchNextRun();
        ASSERT_EQ(firstDrawnContent, delegate->mainVC());
        ASSERT_TRUE(waitFor([&] { return requestsFor("base/config/bizall") == 1; }, testsupport::scaledMs(10000)));
        expectEveryRequestCarries("access-tok-1");
    }
};

// A case: KeePassXC started in its process, the runs of the application against it.
class KeePassXcShell : public KeePassXcRun {
protected:
    void SetUp() override
    {
        KeePassXcRun::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        const std::string failure = keepassxc.start(options());
        noteServiceProcess(keepassxc.processId());
        ASSERT_TRUE(failure.empty()) << failure;
    }
    void TearDown() override
    {
        KeePassXcRun::TearDown();
        keepassxc.stop();
    }
    virtual testsupport::KeePassXcService::Options options() const { return {}; }

    // The secrets of the application's items in the database file.
    std::optional<Secrets> secretsInFile() const
    {
        const auto entries = keepassxc.entriesInFile();
        if (!entries)
            return std::nullopt;
        Secrets secrets;
        for (const auto& entry : *entries) {
            const auto server = entry.find("server");
            if (server != entry.end() && server->second == "Sonquill_Kit")
                secrets.insert(entry.count("Password") != 0 ? entry.at("Password") : std::string());
        }
        return secrets;
    }
    // KeePassXC saves a change a moment after it makes it: the file is read until it
    // holds these secrets, within the bound. Where it does not, what KeePassXC's service
    // shows is printed beside it: the file may lag behind what KeePassXC holds.
    bool fileComesToHold(const Secrets& expected, int boundMs = 10000)
    {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            if (secretsInFile() == expected)
                return true;
            if (waited.elapsed() > testsupport::scaledMs(boundMs)) {
                if (!options().confirmations)
                    std::printf("KeePassXC's service shows the secrets:%s\n", secretsShownByTheService().c_str());
                return false;
            }
            pump(200);
        }
    }
    // The application's secrets as KeePassXC's service shows them to libsecret's own tool (a
    // client that KeePassXC asks nothing about with its confirmations off).
    static std::string secretsShownByTheService()
    {
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("server"), QStringLiteral("Sonquill_Kit")});
        if (!tool.waitForFinished(testsupport::scaledMs(10000))) {
            tool.kill();
            tool.waitForFinished();
            return " (no answer)";
        }
        std::string text;
        for (const QByteArray& line : (tool.readAllStandardOutput() + tool.readAllStandardError()).split('\n')) {
            if (line.startsWith("secret = "))
                text += " " + line.mid(9).toStdString();
        }
        return text;
    }
    static std::string described(const std::optional<Secrets>& secrets)
    {
        if (!secrets)
            return "(the file could not be read)";
        std::string text = "{";
        for (const auto& secret : *secrets)
            text += " " + secret;
        return text + " }";
    }

    // A user signed in on the login screen during an earlier run, with both tokens in
    // KeePassXC.
    void signedInEarlier()
    {
        ASSERT_NO_FATAL_FAILURE(firstLaunch());
        ASSERT_NO_FATAL_FAILURE(signInOnTheLoginScreen(kPhone, accountJson()));
        ASSERT_TRUE(waitFor([] { return UserAccountManager::shared().tokensStored(); }, testsupport::scaledMs(10000)))
            << "KeePassXC did not take the sign-in's tokens";
        ASSERT_EQ(itemsFound(), 2);
        ASSERT_TRUE(fileComesToHold({"access-tok-1", "refresh-tok-1"})) << described(secretsInFile());
        quit();
    }
    // The run before the next launch, in a process of its own (KeePassXcEarlierRun),
    // on this case's KeePassXC and in its home.
    void earlierRunInItsOwnProcess(const char* run)
    {
        KeyringShellSteps::earlierRunInItsOwnProcess("KeePassXcEarlierRun.DISABLED_Run", run);
    }

    testsupport::KeePassXcService keepassxc;
};

// KeePassXC with its windows on the tests' display, where the test answers its dialogs
// with the keyboard and the mouse, as a user does; for the cases named so, with its own
// defaults, which ask before a client reads or deletes an item.
class KeePassXcDialogShell : public KeePassXcShell {
protected:
    testsupport::KeePassXcService::Options options() const override
    {
        testsupport::KeePassXcService::Options options;
        options.onDisplay = true;
        options.confirmations = qEnvironmentVariable(kCaseVariable).startsWith(QLatin1String("confirmations on"));
        return options;
    }
    // Clicks Delete in each of KeePassXC's "Delete entry" dialogs (Delete, then Cancel, its
    // default, at the bottom right), and waits until the database file has lost an item
    // before the next: each confirmation is seen to have taken.
    int confirmEachDeletion()
    {
        int answered = 0;
        const QString title = QStringLiteral("Delete entry");
        while (showingComes(title, answered == 0)) {
            const auto before = secretsInFile();
            const std::string failure = testsupport::KeePassXcService::clickInDialog(title, kDeleteButton);
            EXPECT_TRUE(failure.empty()) << failure;
            if (!failure.empty() || !before)
                break;
            EXPECT_TRUE(waitFor(
                [&] {
                    const auto now = secretsInFile();
                    return now && now->size() < before->size();
                },
                testsupport::scaledMs(10000)))
                << "KeePassXC kept " << described(secretsInFile()) << " after Delete";
            if (++answered > 4)
                break;
        }
        return answered;
    }
    // The user dismisses the unlock dialog that the action (退出登录, the launch) brought on
    // the locked database: no second one comes in that action.
    void dismissTheOneUnlockDialogOf(const char* action)
    {
        const QString title = QStringLiteral("Unlock Database");
        ASSERT_TRUE(testsupport::KeePassXcService::dialogComes(title, 10000))
            << action << " on the locked database brought no unlock dialog";
        const std::string failure = testsupport::KeePassXcService::pressInDialog(title, "Escape");
        ASSERT_TRUE(failure.empty()) << failure;
        EXPECT_FALSE(dialogShowsWithin(title, 2000)) << "a second unlock dialog came in the same action: " << action;
    }
    // Types the password into each unlock dialog that comes.
    int unlockInEachDialog()
    {
        int answered = 0;
        const QString title = QStringLiteral("Unlock Database");
        while (showingComes(title, answered == 0)) {
            const std::string failure = testsupport::KeePassXcService::typePasswordIntoTheUnlockDialog();
            EXPECT_TRUE(failure.empty()) << failure;
            if (!failure.empty() || ++answered > 4)
                break;
        }
        return answered;
    }
    // The relaunch never shows a main window whose requests fail or go without a token:
    // the login screen, or the sign-in with its own tokens.
    void relaunchShowsTheLoginOrAWorkingSignIn()
    {
        launchNextRun();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < testsupport::scaledMs(3000) && UserAccountManager::shared().tokensPending())
            pump(100);
        const bool mainShown = window->contentViewController() == delegate->mainVC();
        std::printf("the relaunch shows %s; the database holds %s\n", mainShown ? "the main window" : "the login screen",
                    described(secretsInFile()).c_str());
        if (mainShown) {
            std::string failure;
            EXPECT_TRUE(listRecords(failure)) << failure;
            expectEveryRequestCarries("access-tok-1");
            EXPECT_EQ(secretsInFile(), Secrets({"access-tok-1", "refresh-tok-1"}));
        } else {
            EXPECT_EQ(window->contentViewController(), delegate->loginVC());
            EXPECT_EQ(server->requests().size(), 0u);
        }
    }
};

// A run of the application in a process of its own, in the home of the case that started
// it and on its KeePassXC.
class KeePassXcEarlierRun : public KeePassXcRun {
protected:
    void SetUp() override
    {
        KeePassXcRun::SetUp();
        moveIntoTheEarlierRunsHome();
    }
};

} // namespace

TEST_F(KeePassXcShell, DISABLED_Case)
{
    const std::string name = qEnvironmentVariable(kCaseVariable).toStdString();
    SCOPED_TRACE(name);
    std::string failure;
    ASSERT_NO_FATAL_FAILURE(signedInEarlier());

    if (name == "relaunched while locked") {
        // The database hides the tokens while it is locked and shows them again once it
        // is unlocked; the launch in between keeps the sign-in and waits for them.
        failure = testsupport::KeePassXcService::lock();
        ASSERT_TRUE(failure.empty()) << failure;
        EXPECT_EQ(itemsFound(), 0);
        EXPECT_EQ(secretsInFile(), Secrets({"access-tok-1", "refresh-tok-1"}));
        launchNextRun();
        EXPECT_EQ(firstDrawnContent, delegate->mainVC());
        pump(500);
        EXPECT_EQ(window->contentViewController(), delegate->mainVC());
        EXPECT_EQ(server->requests().size(), 0u) << "a request went out without the stored token";
        failure = keepassxc.unlock();
        ASSERT_TRUE(failure.empty()) << failure;
        EXPECT_EQ(itemsFound(), 2);
        EXPECT_TRUE(listRecords(failure)) << failure;
        EXPECT_EQ(requestsFor("transfer/list"), 1u);
        expectEveryRequestCarries("access-tok-1");
    } else if (name == "locked at sign-out") {
        // The application runs on and the user unlocks the database: the owed removals
        // are made once the check finds it open, within the check's back-off.
        ASSERT_NO_FATAL_FAILURE(signedInLaunch());
        ASSERT_NO_FATAL_FAILURE(signOutWhileLocked());
        failure = keepassxc.unlock();
        ASSERT_TRUE(failure.empty()) << failure;
        EXPECT_TRUE(waitFor([&] { return itemsFound() == 0; }, testsupport::scaledMs(5000)))
            << "the signed-out user's tokens are still in KeePassXC after the unlock";
        EXPECT_TRUE(fileComesToHold({})) << described(secretsInFile());
        ASSERT_NO_FATAL_FAILURE(quitWithTheKeyboard());
        launchNextRun();
        EXPECT_EQ(firstDrawnContent, delegate->loginVC());
        pump(500);
        EXPECT_EQ(window->contentViewController(), delegate->loginVC());
        EXPECT_EQ(itemsFound(), 0);
        EXPECT_TRUE(fileComesToHold({})) << described(secretsInFile());
        expectNoRequestWithTheFirstSignInsTokens();
    } else if (name == "locked at sign-out, quit before the unlock") {
        // The run ends still locked; the next launch finds the removals owed and makes
        // them once the database is open.
        earlierRunInItsOwnProcess("locked at sign-out");
        EXPECT_EQ(secretsInFile(), Secrets({"access-tok-1", "refresh-tok-1"})) << "the locked database lost its items";
        failure = keepassxc.unlock();
        ASSERT_TRUE(failure.empty()) << failure;
        launchNextRun();
        EXPECT_EQ(firstDrawnContent, delegate->loginVC());
        EXPECT_TRUE(waitFor([&] { return itemsFound() == 0; }, testsupport::scaledMs(5000)))
            << "the signed-out user's tokens are still in KeePassXC after the relaunch";
        EXPECT_TRUE(fileComesToHold({})) << described(secretsInFile());
        EXPECT_EQ(window->contentViewController(), delegate->loginVC());
        expectNoRequestWithTheFirstSignInsTokens();
    } else if (name == "locked at sign-out, then another sign-in") {
        // Another account signs in while the database is still locked, and the run ends
        // before the unlock. The relaunch never goes with the first sign-in's tokens: it
        // either shows the new account with its own tokens, which the database then
        // holds, or the login screen with no token of the application left.
        earlierRunInItsOwnProcess("locked at sign-out, then another sign-in");
        failure = keepassxc.unlock();
        ASSERT_TRUE(failure.empty()) << failure;
        launchNextRun();
        const Secrets newTokens{"access-tok-2", "refresh-tok-2"};
        QElapsedTimer waited;
        waited.start();
        bool settled = false;
        while (!settled && waited.elapsed() < testsupport::scaledMs(10000)) {
            const QWidget* shown = window->contentViewController();
            const auto found = itemsFound();
            if (shown == delegate->loginVC() && found == 0)
                settled = secretsInFile() == Secrets();
            else if (shown == delegate->mainVC() && found == 2)
                settled = secretsInFile() == newTokens;
            if (!settled)
                pump(200);
        }
        const bool mainShown = window->contentViewController() == delegate->mainVC();
        std::printf("the relaunch shows %s; the database holds %s\n", mainShown ? "the main window" : "the login screen",
                    described(secretsInFile()).c_str());
        EXPECT_TRUE(settled) << "shown: " << (mainShown ? "the main window" : "the login screen")
                             << ", the database holds " << described(secretsInFile());
        if (mainShown) {
            EXPECT_TRUE(listRecords(failure)) << failure;
            expectEveryRequestCarries("access-tok-2");
        }
        expectNoRequestWithTheFirstSignInsTokens();
    } else {
        FAIL() << "unknown case";
    }
}

TEST_F(KeePassXcDialogShell, DISABLED_Case)
{
    using testsupport::KeePassXcService;
    const std::string name = qEnvironmentVariable(kCaseVariable).toStdString();
    SCOPED_TRACE(name);
    std::string failure;
    const Secrets firstTokens{"access-tok-1", "refresh-tok-1"};

    if (name == "locked before the first launch, its dialog unanswered") {
        // The user leaves KeePassXC's dialog and quits; unlocks KeePassXC later; launches
        // again.
        failure = KeePassXcService::lock();
        ASSERT_TRUE(failure.empty()) << failure;
        earlierRunInItsOwnProcess("a first sign-in, its unlock dialog unanswered");
        if (KeePassXcService::dialogShown(QStringLiteral("Unlock Database")))
            unlockInEachDialog();
        else
            failure = keepassxc.unlock();
        ASSERT_TRUE(failure.empty()) << failure;
        ASSERT_NO_FATAL_FAILURE(relaunchShowsTheLoginOrAWorkingSignIn());
    } else if (name == "locked before the first launch") {
        // Nobody signed in, and the database locked when the application starts: the launch's
        // removal of what an earlier run may have left waits for the database, but the
        // sign-in's writes go at once, and KeePassXC asks for its password.
        failure = KeePassXcService::lock();
        ASSERT_TRUE(failure.empty()) << failure;
        ASSERT_NO_FATAL_FAILURE(firstLaunch());
        pump(500);
        QElapsedTimer signingIn;
        signingIn.start();
        ASSERT_NO_FATAL_FAILURE(signInOnTheLoginScreen(kPhone, accountJson()));
        ASSERT_TRUE(KeePassXcService::dialogComes(QStringLiteral("Unlock Database"), 10000))
            << "no unlock dialog came after 登录";
        std::printf("the unlock dialog came %lld ms after 登录\n", static_cast<long long>(signingIn.elapsed()));
        saveScreen("keepassxc-unlock-dialog-after-sign-in.png");
        EXPECT_GE(unlockInEachDialog(), 1);
        EXPECT_TRUE(waitFor([] { return UserAccountManager::shared().tokensStored(); }, testsupport::scaledMs(10000)))
            << "KeePassXC did not take the sign-in's tokens once unlocked";
        EXPECT_TRUE(fileComesToHold(firstTokens)) << described(secretsInFile());
        ASSERT_NO_FATAL_FAILURE(quitWithTheKeyboard());
        ASSERT_NO_FATAL_FAILURE(signedInLaunch());
        std::string listed;
        EXPECT_TRUE(listRecords(listed)) << listed;
        expectEveryRequestCarries("access-tok-1");
    } else if (name == "locked before the first launch, the keyboard with KeePassXC's window") {
        // KeePassXC's main window, brought to the front for the prompt, has taken the keyboard
        // from its unlock dialog: the user's password still reaches the dialog.
        failure = KeePassXcService::lock();
        ASSERT_TRUE(failure.empty()) << failure;
        ASSERT_NO_FATAL_FAILURE(firstLaunch());
        ASSERT_NO_FATAL_FAILURE(signInOnTheLoginScreen(kPhone, accountJson()));
        ASSERT_TRUE(KeePassXcService::dialogComes(QStringLiteral("Unlock Database"), 10000))
            << "no unlock dialog came after 登录";
        failure = KeePassXcService::mainWindowTakesTheKeyboard();
        ASSERT_TRUE(failure.empty()) << failure;
        EXPECT_EQ(unlockInEachDialog(), 1);
        EXPECT_EQ(KeePassXcService::locked(), false);
        EXPECT_TRUE(waitFor([] { return UserAccountManager::shared().tokensStored(); }, testsupport::scaledMs(10000)))
            << "KeePassXC did not take the sign-in's tokens once unlocked";
    } else if (name == "locked at sign-out, then another sign-in") {
        // Signed in, the database locks, 退出登录, and another account signs in: its write
        // goes at once and KeePassXC asks for its password; once typed, both items hold
        // the new sign-in's tokens, and the relaunch is signed in with them.
        ASSERT_NO_FATAL_FAILURE(firstLaunch());
        ASSERT_NO_FATAL_FAILURE(signInOnTheLoginScreen(kPhone, accountJson()));
        ASSERT_TRUE(waitFor([] { return UserAccountManager::shared().tokensStored(); }, testsupport::scaledMs(10000)));
        ASSERT_TRUE(fileComesToHold(firstTokens)) << described(secretsInFile());
        ASSERT_NO_FATAL_FAILURE(signOutWhileLocked());
        EXPECT_FALSE(KeePassXcService::dialogShown(QStringLiteral("Unlock Database"))) << "the sign-out asked to unlock";
        QElapsedTimer signingIn;
        signingIn.start();
        ASSERT_NO_FATAL_FAILURE(signInOnTheLoginScreen(kOtherPhone, otherAccountJson()));
        ASSERT_TRUE(KeePassXcService::dialogComes(QStringLiteral("Unlock Database"), 5000))
            << "no unlock dialog came after 登录";
        std::printf("the unlock dialog came %lld ms after 登录\n", static_cast<long long>(signingIn.elapsed()));
        EXPECT_EQ(unlockInEachDialog(), 1);
        EXPECT_TRUE(waitFor([] { return UserAccountManager::shared().tokensStored(); }, testsupport::scaledMs(10000)))
            << "KeePassXC did not take the new sign-in's tokens once unlocked";
        EXPECT_TRUE(fileComesToHold({"access-tok-2", "refresh-tok-2"})) << described(secretsInFile());
        ASSERT_NO_FATAL_FAILURE(quitWithTheKeyboard());
        launchNextRun();
        EXPECT_EQ(firstDrawnContent, delegate->mainVC());
        ASSERT_TRUE(waitFor([&] { return requestsFor("base/config/bizall") == 1; }, testsupport::scaledMs(10000)));
        std::string listed;
        EXPECT_TRUE(listRecords(listed)) << listed;
        expectEveryRequestCarries("access-tok-2");
        expectNoRequestWithTheFirstSignInsTokens();
        EXPECT_EQ(secretsInFile(), Secrets({"access-tok-2", "refresh-tok-2"}));
    } else if (name == "confirmations on, the deletion confirmed" || name == "confirmations on, the deletion declined") {
        // The launch, allowed to read the items, signs out: KeePassXC asks before it
        // deletes each of them. The sign-in was an earlier process's, as a user's is
        // (KeePassXC grants access to a client, not to a program).
        earlierRunInItsOwnProcess("a first sign-in");
        ASSERT_TRUE(fileComesToHold(firstTokens)) << described(secretsInFile());
        ASSERT_NO_FATAL_FAILURE(signedInLaunchAllowed());
        ASSERT_NO_FATAL_FAILURE(signOutInTheSettings());
        const bool confirm = name == "confirmations on, the deletion confirmed";
        ASSERT_TRUE(KeePassXcService::dialogComes(QStringLiteral("Delete entry"), 10000)) << "KeePassXC did not ask";
        saveScreen("keepassxc-delete-dialog-after-sign-out.png");
        // Confirmed, each deletion is asked in turn; declined, the sign-out asks nothing more.
        EXPECT_EQ(confirm ? confirmEachDeletion() : answerEachDialog(QStringLiteral("Delete entry"), "Escape"),
                  confirm ? 2 : 1);
        ASSERT_TRUE(waitFor([] { return !UserAccountManager::shared().tokenCallsOnTheirWay(); }, testsupport::scaledMs(10000)));
        if (confirm) {
            EXPECT_TRUE(waitFor([] { return !UserAccountManager::shared().tokenRemovalsOwed(); }));
            EXPECT_EQ(itemsFound(), 0);
            EXPECT_TRUE(fileComesToHold({})) << described(secretsInFile());
        } else {
            // Declined: the line asks nothing more of KeePassXC in this run (its own state
            // says so), and the removal stays owed to the next launch. Over two seconds the
            // test's back-off (100 ms doubling to 400 ms) would have made it again five
            // times, as a user's run's (5 s doubling) would within its first minute.
            EXPECT_TRUE(UserAccountManager::shared().tokenRemovalsOwed());
            EXPECT_FALSE(UserAccountManager::shared().tokenCallsToCome()) << "the declined removal is to be made again";
            QElapsedTimer waited;
            waited.start();
            bool asked = false;
            while (!asked && waited.elapsed() < 2000) {
                asked = KeePassXcService::dialogShown(QStringLiteral("Delete entry"));
                pump(100);
            }
            EXPECT_FALSE(asked) << "KeePassXC asked again in the same run";
            EXPECT_EQ(secretsInFile(), firstTokens);
            EXPECT_EQ(window->contentViewController(), delegate->loginVC());
            // Ctrl+Q; the relaunch asks once more, and declined again, nothing more.
            ASSERT_NO_FATAL_FAILURE(quitWithTheKeyboard());
            launchNextRun();
            EXPECT_EQ(firstDrawnContent, delegate->loginVC());
            EXPECT_EQ(answerEachDialog(QStringLiteral("Delete entry"), "Escape"), 1) << "the relaunch did not ask once";
            EXPECT_EQ(secretsInFile(), firstTokens);
            EXPECT_TRUE(UserAccountManager::shared().tokenRemovalsOwed());
        }
    } else if (name == "confirmations on, locked at sign-out, quit before the unlock") {
        // Signed in (access allowed as a user does), the database locked, 退出登录, Ctrl+Q
        // with KeePassXC's unlock dialog still up, in a process of its own; the user
        // unlocks; the relaunch is a new client of KeePassXC, granted nothing: it has the
        // tokens deleted all the same, KeePassXC asking before each deletion.
        earlierRunInItsOwnProcess("a first sign-in");
        ASSERT_TRUE(fileComesToHold(firstTokens)) << described(secretsInFile());
        earlierRunInItsOwnProcess("confirmations on: signed in, locked, 退出登录, Ctrl+Q before the unlock");
        EXPECT_EQ(secretsInFile(), firstTokens) << "the locked database lost its items";
        if (KeePassXcService::dialogShown(QStringLiteral("Unlock Database")))
            failure = KeePassXcService::typePasswordIntoTheUnlockDialog();
        else
            failure = keepassxc.unlock();
        ASSERT_TRUE(failure.empty()) << failure;
        ASSERT_EQ(KeePassXcService::locked(), false);
        launchNextRun();
        EXPECT_EQ(firstDrawnContent, delegate->loginVC());
        ASSERT_TRUE(KeePassXcService::dialogComes(QStringLiteral("Delete entry"), 10000))
            << "the relaunch did not have the signed-out user's tokens deleted";
        saveScreen("keepassxc-delete-dialog-after-relaunch.png");
        EXPECT_EQ(confirmEachDeletion(), 2);
        EXPECT_TRUE(fileComesToHold({})) << described(secretsInFile());
        EXPECT_TRUE(waitFor([] { return !UserAccountManager::shared().tokenRemovalsOwed(); }));
        EXPECT_EQ(window->contentViewController(), delegate->loginVC());
        expectNoRequestWithTheFirstSignInsTokens();
    } else if (name == "confirmations on, the deletion dialog unanswered at the quit") {
        // 退出登录 brings KeePassXC's "Delete entry?"; the user quits without answering it.
        // Whatever that dialog does once its client has gone, the user's yes to it and to
        // what the relaunch (a new client) asks leaves no token of the account.
        earlierRunInItsOwnProcess("a first sign-in");
        ASSERT_TRUE(fileComesToHold(firstTokens)) << described(secretsInFile());
        earlierRunInItsOwnProcess("confirmations on: signed in, 退出登录, Ctrl+Q with the deletion dialog up");
        const bool stillUp = KeePassXcService::dialogShown(QStringLiteral("Delete entry"));
        std::printf("the deletion dialog %s after its client quit\n", stillUp ? "stays up" : "went");
        const int answeredAfterQuit = stillUp ? confirmEachDeletion() : 0;
        launchNextRun();
        EXPECT_EQ(firstDrawnContent, delegate->loginVC());
        const int answeredAtRelaunch = confirmEachDeletion();
        std::printf("deletion dialogs answered: %d after the quit, %d at the relaunch\n", answeredAfterQuit,
                    answeredAtRelaunch);
        EXPECT_GE(answeredAtRelaunch, 1) << "the relaunch did not ask about the tokens left";
        EXPECT_LE(answeredAfterQuit + answeredAtRelaunch, 3);
        EXPECT_TRUE(fileComesToHold({})) << described(secretsInFile());
        EXPECT_TRUE(waitFor([] { return !UserAccountManager::shared().tokenRemovalsOwed(); }));
        expectNoRequestWithTheFirstSignInsTokens();
    } else if (name == "confirmations on, locked at sign-out, the unlock dialog dismissed") {
        // KeePassXC unlocks before a search: 退出登录 on the locked database brings its
        // unlock dialog once; dismissed, that sign-out asks nothing more. Unlocked by hand
        // later, the line's own repeat has the tokens deleted.
        earlierRunInItsOwnProcess("a first sign-in");
        ASSERT_TRUE(fileComesToHold(firstTokens)) << described(secretsInFile());
        ASSERT_NO_FATAL_FAILURE(signedInLaunchAllowed());
        failure = KeePassXcService::lock();
        ASSERT_TRUE(failure.empty()) << failure;
        ASSERT_NO_FATAL_FAILURE(signOutInTheSettings());
        ASSERT_NO_FATAL_FAILURE(dismissTheOneUnlockDialogOf("退出登录"));
        EXPECT_FALSE(KeePassXcService::dialogShown(QStringLiteral("Delete entry")));
        EXPECT_EQ(secretsInFile(), firstTokens);
        EXPECT_TRUE(UserAccountManager::shared().tokenRemovalsOwed());
        failure = keepassxc.unlock();
        ASSERT_TRUE(failure.empty()) << failure;
        EXPECT_EQ(confirmEachDeletion(), 2);
        EXPECT_TRUE(fileComesToHold({})) << described(secretsInFile());
        EXPECT_EQ(window->contentViewController(), delegate->loginVC());
    } else if (name == "confirmations on, relaunched while locked, the unlock dialog dismissed") {
        // The launch of a signed-in user reads the tokens from the locked database: KeePassXC
        // shows its unlock dialog once; dismissed, that launch asks nothing more, keeps the
        // sign-in and sends nothing without its token. Unlocked later, the next launch reads
        // the tokens (KeePassXC asking for access) and goes with them.
        earlierRunInItsOwnProcess("a first sign-in");
        ASSERT_TRUE(fileComesToHold(firstTokens)) << described(secretsInFile());
        failure = KeePassXcService::lock();
        ASSERT_TRUE(failure.empty()) << failure;
        launchNextRun();
        EXPECT_EQ(firstDrawnContent, delegate->mainVC());
        ASSERT_NO_FATAL_FAILURE(dismissTheOneUnlockDialogOf("the launch"));
        EXPECT_FALSE(KeePassXcService::dialogShown(QStringLiteral("Access Request")));
        EXPECT_EQ(window->contentViewController(), delegate->mainVC());
        EXPECT_TRUE(UserAccountManager::shared().tokensPending());
        expectEveryRequestCarries("access-tok-1");
        EXPECT_EQ(secretsInFile(), firstTokens);
        failure = keepassxc.unlock();
        ASSERT_TRUE(failure.empty()) << failure;
        ASSERT_NO_FATAL_FAILURE(quitWithTheKeyboard());
        ASSERT_NO_FATAL_FAILURE(signedInLaunchAllowed());
    } else if (name == "confirmations on, a lock asked while the deletion dialog is up") {
        // KeePassXC does not lock while its "Delete entry?" is up (a lock asked over D-Bus
        // meanwhile does nothing). Declined, the deletion stays declined for the run, even
        // once the database has been locked and unlocked since.
        earlierRunInItsOwnProcess("a first sign-in");
        ASSERT_TRUE(fileComesToHold(firstTokens)) << described(secretsInFile());
        ASSERT_NO_FATAL_FAILURE(signedInLaunchAllowed());
        ASSERT_NO_FATAL_FAILURE(signOutInTheSettings());
        ASSERT_TRUE(KeePassXcService::dialogComes(QStringLiteral("Delete entry"), 10000)) << "KeePassXC did not ask";
        failure = KeePassXcService::askToLock();
        ASSERT_TRUE(failure.empty()) << failure;
        EXPECT_EQ(KeePassXcService::locked(), false) << "KeePassXC locked under its deletion dialog";
        EXPECT_TRUE(KeePassXcService::dialogShown(QStringLiteral("Delete entry")));
        EXPECT_EQ(answerEachDialog(QStringLiteral("Delete entry"), "Escape"), 1);
        failure = KeePassXcService::lock();
        ASSERT_TRUE(failure.empty()) << failure;
        failure = keepassxc.unlock();
        ASSERT_TRUE(failure.empty()) << failure;
        EXPECT_FALSE(dialogShowsWithin(QStringLiteral("Delete entry"), 2000)) << "the declined deletion was asked again";
        EXPECT_EQ(secretsInFile(), firstTokens);
        EXPECT_EQ(UserAccountManager::shared().tokenCallsOwed(), TokenCallLine::Owed::declined);
    } else if (name == "confirmations on, KeePassXC quit and started again while the application runs") {
        // Signed in and allowed, the user quits KeePassXC and starts it again (it opens the
        // database locked and announces it over the bus), then unlocks it, all while the
        // application runs: the application is still there, its requests carry the sign-in's
        // token, and 退出登录 has KeePassXC delete both items, asking before each.
        earlierRunInItsOwnProcess("a first sign-in");
        ASSERT_TRUE(fileComesToHold(firstTokens)) << described(secretsInFile());
        ASSERT_NO_FATAL_FAILURE(signedInLaunchAllowed());
        failure = keepassxc.quit();
        ASSERT_TRUE(failure.empty()) << failure;
        failure = keepassxc.startAgain();
        ASSERT_TRUE(failure.empty()) << failure;
        failure = keepassxc.unlock();
        ASSERT_TRUE(failure.empty()) << failure;
        EXPECT_EQ(window->contentViewController(), delegate->mainVC());
        std::string listed;
        EXPECT_TRUE(listRecords(listed)) << listed;
        expectEveryRequestCarries("access-tok-1");
        ASSERT_NO_FATAL_FAILURE(signOutInTheSettings());
        EXPECT_EQ(confirmEachDeletion(), 2);
        EXPECT_TRUE(fileComesToHold({})) << described(secretsInFile());
        EXPECT_TRUE(waitFor([] { return !UserAccountManager::shared().tokenRemovalsOwed(); }));
        EXPECT_EQ(window->contentViewController(), delegate->loginVC());
    } else if (name == "confirmations on, a relaunch waits for the access request") {
        // The relaunch's read waits for the user to allow it: the main window shows meanwhile,
        // sends nothing without the token, and uses it once allowed.
        earlierRunInItsOwnProcess("a first sign-in");
        ASSERT_TRUE(fileComesToHold(firstTokens)) << described(secretsInFile());
        ASSERT_NO_FATAL_FAILURE(signedInLaunchAllowed());
    } else {
        FAIL() << "unknown case";
    }
}

// The launch of the user who signed in, the lock, 退出登录 (then a sign-in with another
// number) and Ctrl+Q, in a process that then ends.
TEST_F(KeePassXcEarlierRun, DISABLED_Run)
{
    const std::string run = qEnvironmentVariable(kEarlierRunVariable).toStdString();
    SCOPED_TRACE(run);
    if (run == "a first sign-in, its unlock dialog unanswered") {
        ASSERT_NO_FATAL_FAILURE(firstLaunch());
        ASSERT_NO_FATAL_FAILURE(signInOnTheLoginScreen(kPhone, accountJson()));
        EXPECT_TRUE(testsupport::KeePassXcService::dialogComes(QStringLiteral("Unlock Database"), 10000))
            << "no unlock dialog came after 登录";
        ASSERT_NO_FATAL_FAILURE(quitWithTheKeyboard());
        return;
    }
    if (run == "a first sign-in") {
        ASSERT_NO_FATAL_FAILURE(firstLaunch());
        ASSERT_NO_FATAL_FAILURE(signInOnTheLoginScreen(kPhone, accountJson()));
        ASSERT_TRUE(waitFor([] { return UserAccountManager::shared().tokensStored(); }, testsupport::scaledMs(10000)))
            << "KeePassXC did not take the sign-in's tokens";
        ASSERT_NO_FATAL_FAILURE(quitWithTheKeyboard());
        return;
    }
    if (run == "confirmations on: signed in, locked, 退出登录, Ctrl+Q before the unlock") {
        ASSERT_NO_FATAL_FAILURE(signedInLaunchAllowed());
        const std::string failure = testsupport::KeePassXcService::lock();
        ASSERT_TRUE(failure.empty()) << failure;
        ASSERT_NO_FATAL_FAILURE(signOutInTheSettings());
        EXPECT_TRUE(testsupport::KeePassXcService::dialogComes(QStringLiteral("Unlock Database"), 10000))
            << "退出登录 on the locked database brought no unlock dialog";
        ASSERT_NO_FATAL_FAILURE(quitWithTheKeyboard());
        return;
    }
    if (run == "confirmations on: signed in, 退出登录, Ctrl+Q with the deletion dialog up") {
        ASSERT_NO_FATAL_FAILURE(signedInLaunchAllowed());
        ASSERT_NO_FATAL_FAILURE(signOutInTheSettings());
        EXPECT_TRUE(testsupport::KeePassXcService::dialogComes(QStringLiteral("Delete entry"), 10000))
            << "KeePassXC did not ask";
        ASSERT_NO_FATAL_FAILURE(quitWithTheKeyboard());
        return;
    }
    ASSERT_NO_FATAL_FAILURE(signedInLaunch());
    ASSERT_NO_FATAL_FAILURE(signOutWhileLocked());
    if (run == "locked at sign-out, then another sign-in") {
        ASSERT_NO_FATAL_FAILURE(signInOnTheLoginScreen(kOtherPhone, otherAccountJson()));
        pump(300);
    }
    ASSERT_NO_FATAL_FAILURE(quitWithTheKeyboard());
}

// For each moment the database is locked at: what it holds after the unlock and after a
// relaunch, the screen the relaunch shows, and the token of every request.
class KeePassXcKeyring : public ::testing::TestWithParam<const char*> {};

TEST_P(KeePassXcKeyring, SignOutLeavesNoTokenAndALaunchSendsOnlyItsOwnSignInsToken)
{
    if (const std::string reason = testsupport::KeePassXcService::unavailableReason(); !reason.empty())
        GTEST_SKIP() << reason;
    runCaseOnPrivateBus("KeePassXcShell.DISABLED_Case", GetParam(), "keepassxc", SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Moments, KeePassXcKeyring,
                         ::testing::Values("relaunched while locked", "locked at sign-out",
                                           "locked at sign-out, quit before the unlock",
                                           "locked at sign-out, then another sign-in"),
                         caseTestName);

// KeePassXC's dialogs, answered by the user: its unlock dialog for a sign-in's writes into
// a database locked since before the launch, and (with its own defaults) its questions
// before the application reads or deletes an item.
class KeePassXcDialogs : public ::testing::TestWithParam<const char*> {};

TEST_P(KeePassXcDialogs, TheUserAnswersKeePassXCsDialogs)
{
    if (const std::string reason = testsupport::KeePassXcService::unavailableReason(); !reason.empty())
        GTEST_SKIP() << reason;
    runCaseOnPrivateBus("KeePassXcDialogShell.DISABLED_Case", GetParam(), "keepassxc", SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, KeePassXcDialogs,
                         ::testing::Values("locked before the first launch",
                                           "locked before the first launch, its dialog unanswered",
                                           "locked before the first launch, the keyboard with KeePassXC's window",
                                           "locked at sign-out, then another sign-in",
                                           "confirmations on, the deletion confirmed",
                                           "confirmations on, the deletion declined",
                                           "confirmations on, a relaunch waits for the access request",
                                           "confirmations on, locked at sign-out, quit before the unlock",
                                           "confirmations on, the deletion dialog unanswered at the quit",
                                           "confirmations on, locked at sign-out, the unlock dialog dismissed",
                                           "confirmations on, relaunched while locked, the unlock dialog dismissed",
                                           "confirmations on, a lock asked while the deletion dialog is up",
                                           "confirmations on, KeePassXC quit and started again while the application runs"),
                         caseTestName);
