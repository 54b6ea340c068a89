// The launch of a signed-in user against a real secret service on a private session bus
// of the test's own: a gnome-keyring-daemon, which the test unlocks, locks, stops, pauses
// and brings back as a desktop does, and a secret service of the tests' own that behaves
// as a password manager over a locked database does (its search hides a locked
// collection's items). The bus starts nothing on demand, so a locked keyring has no
// unlock prompt: the read of a locked item fails as it does for a user who dismisses the
// prompt.
//
// Each case runs in a process of its own (the keychain library and the bus connection
// are the process's), which makes the earlier sign-in, the launch, the quit and the next
// launch in one home. The fake cloud records the token of every request.
#include "KeyringShellSteps.h"

#include "app/KitQuitController.h"
#include "base/UserDefaults.h"
#include "base/xlog/XlogCrypto.h"
#include "fakes/FakeSecretService.h"
#include "foundation/account/KeychainSecretStore.h"
#include "foundation/account/UserAccountItem.h"
#include "foundation/log/LogHelper.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"
#include "uikit/controls/ToastView.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>

using namespace apptest;
using namespace std::chrono_literals;

namespace {

constexpr const char* kKeyringPassword = "keyring-test-pw";
const QString kSecrets = QStringLiteral("org.freedesktop.secrets");

bool secretServiceOwned()
{
    const auto* bus = QDBusConnection::sessionBus().interface();
    return bus != nullptr && bus->isServiceRegistered(kSecrets).value();
}

// The keyring daemon of one case, in the home of the case (its keyrings live in
// $XDG_DATA_HOME/keyrings) with a runtime folder of its own.
class KeyringDaemon {
public:
    ~KeyringDaemon() { stop(); }

    // Unlocked with the password (creating the login keyring the first time), or locked.
    void start(bool unlocked)
    {
        ASSERT_TRUE(m_runtime.isValid());
        m_process = std::make_unique<QProcess>();
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        m_process->setProcessEnvironment(environment);
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
        if (unlocked)
            arguments << QStringLiteral("--unlock");
        m_process->start(QStringLiteral("gnome-keyring-daemon"), arguments);
        ASSERT_TRUE(m_process->waitForStarted(testsupport::scaledMs(10000)));
        if (unlocked)
            m_process->write(kKeyringPassword);
        m_process->closeWriteChannel();
        noteServiceProcess(m_process->processId());
        ASSERT_TRUE(testsupport::processEventsUntil(secretServiceOwned, 20s)) << "the keyring daemon did not start";
    }
    void stop()
    {
        if (!m_process)
            return;
        ::kill(pid_t(m_process->processId()), SIGCONT);
        testsupport::endProcess(*m_process, 10000);
        m_process.reset();
        EXPECT_TRUE(testsupport::processEventsUntil([] { return !secretServiceOwned(); }, 20s));
    }
    void restart(bool unlocked)
    {
        stop();
        start(unlocked);
    }
    void pause() { ::kill(pid_t(m_process->processId()), SIGSTOP); }
    void resume() { ::kill(pid_t(m_process->processId()), SIGCONT); }
    qint64 pid() const { return m_process ? m_process->processId() : 0; }

private:
    QTemporaryDir m_runtime;
    std::unique_ptr<QProcess> m_process;
};

// What the user sees, for a look: in SK_SCREENSHOT_DIR, or the folder the tests run in.
void saveShot(QWidget* widget, const char* name)
{
    const QByteArray dir = qgetenv("SK_SCREENSHOT_DIR");
    const QString folder = dir.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(dir);
    widget->grab().save(QDir(folder).filePath(QString::fromLatin1(name)));
}

// The toasts on screen (the keyring's among them).
int toastsShown()
{
    int shown = 0;
    for (QWidget* widget : QApplication::allWidgets())
        shown += qobject_cast<ToastView*>(widget) != nullptr && widget->isVisible() ? 1 : 0;
    return shown;
}

std::string tokenOf(const FakeBusinessApi::RecordedRequest& request)
{
    return request.body.value("base", nlohmann::json::object()).value("token", std::string());
}

// What the secret service itself holds for one of the application's items, as
// libsecret's own tool reads it (not through the application's keychain library).
std::optional<std::string> lookedUp(const char* key)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("user"), QString::fromLatin1(key),
                                               QStringLiteral("server"), QStringLiteral("Sonquill_Kit")});
    if (!tool.waitForFinished(testsupport::scaledMs(10000))) {
        tool.kill();
        tool.waitForFinished();
        return std::nullopt;
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return tool.readAllStandardOutput().trimmed().toStdString();
}

// Locks the service's default collection with the Secret Service's own Lock, as a desktop
// does when the screen locks; true when the service says it is locked.
bool lockDefaultCollection()
{
    auto lock = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                                               QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    lock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/aliases/default"))});
    if (QDBusConnection::sessionBus().call(lock, QDBus::Block, testsupport::scaledMs(10000)).type() == QDBusMessage::ErrorMessage)
        return false;
    auto locked = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets/aliases/default"),
                                                 QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    locked << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusMessage answer = QDBusConnection::sessionBus().call(locked, QDBus::Block, testsupport::scaledMs(10000));
    return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
           answer.arguments().at(0).value<QDBusVariant>().variant().toBool();
}

// A secret as the Secret Service passes it, over a session without encryption.
struct PlainSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PlainSecret& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PlainSecret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

}

Q_DECLARE_METATYPE(PlainSecret)

namespace {

// Unlocks the default collection in the running daemon with its password, through
// gnome-keyring's own unlock interface (as its password dialogs and tools do): no restart.
std::string unlockInPlace()
{
    qDBusRegisterMetaType<PlainSecret>();
    const int bound = testsupport::scaledMs(10000);
    auto open = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                                               QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"));
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage session = QDBusConnection::sessionBus().call(open, QDBus::Block, bound);
    if (session.type() != QDBusMessage::ReplyMessage || session.arguments().size() < 2)
        return "OpenSession: " + session.errorMessage().toStdString();
    auto alias = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                                                QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    const QDBusMessage collection = QDBusConnection::sessionBus().call(alias, QDBus::Block, bound);
    if (collection.type() != QDBusMessage::ReplyMessage || collection.arguments().isEmpty())
        return "ReadAlias: " + collection.errorMessage().toStdString();
    PlainSecret secret{session.arguments().at(1).value<QDBusObjectPath>(), {}, QByteArray(kKeyringPassword),
                       QStringLiteral("text/plain")};
    auto unlock = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                                                 QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                                                 QStringLiteral("UnlockWithMasterPassword"));
    unlock << collection.arguments().at(0) << QVariant::fromValue(secret);
    const QDBusMessage answer = QDBusConnection::sessionBus().call(unlock, QDBus::Block, bound);
    if (answer.type() != QDBusMessage::ReplyMessage)
        return "UnlockWithMasterPassword: " + answer.errorMessage().toStdString();
    return {};
}

// An earlier run of the application in a process of its own, in the home of the case and
// on its bus and keyring daemon: what a run leaves owed when its process ends is
// finished by no one but the next launch. It pauses the case's daemon by its process.
constexpr const char* kDaemonPidVariable = "SK_KEYRING_DAEMON_PID";

// The cases' common steps: the sign-in of an earlier run, the launch, the quit.
class KeyringShell : public KeyringShellSteps {
protected:
    // A user who signed in during an earlier run, with the tokens in the keyring.
    void signedInEarlier()
    {
        nextRun();
        // As the application does: the launch first (with nobody signed in, its removal of
        // what an earlier run may have left), then the sign-in.
        EXPECT_FALSE(UserAccountManager::shared().didLoginedTokensLater());
        UserAccountManager::shared().updateUserInfo(UserAccountItem::decode(accountJson()));
        UserAccountManager::shared().updateAppSetting([](AppSetting& setting) { setting.didFnishedWelcomeGuider = true; });
        waitForTokenCalls();
        nextRun();
    }
    static std::string stored(const char* key)
    {
        std::string secret;
        const auto store = std::make_shared<KeychainSecretStore>();
        return settingstest::readNow(*store, key, secret) == SecretStore::Result::Ok ? secret
                                                                                     : "(" + std::string(key) + " not read)";
    }
    static SecretStore::Result removed(const char* key)
    {
        const auto store = std::make_shared<KeychainSecretStore>();
        return settingstest::removeNow(*store, key);
    }
    static bool accountStored() { return base::UserDefaults::standard().object("CodableSaver_UserAccountItem").has_value(); }
    // The window shows the screen within a second of the user's click (`since`), and the
    // main thread was never held meanwhile; a secret store that does not answer changes
    // neither. The screens were built before (a first sign-in or sign-out of the run builds
    // them), so that what is timed is the way there.
    void expectShownAtOnce(QWidget* screen, const QElapsedTimer& since, const char* what)
    {
        const int bound = testsupport::scaledMs(1000);
        qint64 last = since.elapsed();
        qint64 longestGap = last;
        while (window->contentViewController() != screen && since.elapsed() < 4 * bound) {
            pump(10);
            longestGap = std::max(longestGap, since.elapsed() - last);
            last = since.elapsed();
        }
        std::printf("%s: shown after %lld ms, the main thread held %lld ms at most\n", what,
                    static_cast<long long>(since.elapsed()), static_cast<long long>(longestGap));
        EXPECT_EQ(window->contentViewController(), screen) << what;
        EXPECT_LT(since.elapsed(), bound) << what;
        EXPECT_LT(longestGap, bound / 2) << what << ": the main thread was held";
    }
    // A sign-out and a sign-in while the keyring answers, which build their screens; the
    // run goes on signed in.
    void signOutAndInOnce()
    {
        ASSERT_NO_FATAL_FAILURE(signOutInTheSettings());
        ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->loginVC(); }));
        ASSERT_NO_FATAL_FAILURE(signInOnTheLoginScreen(accountJson()));
        ASSERT_TRUE(waitFor([&] { return window->contentViewController() == window->appMainViewController; }));
        ASSERT_TRUE(waitFor([] { return UserAccountManager::shared().tokensStored(); }, testsupport::scaledMs(10000)));
        waitForTokenCalls();
    }
    // The next launch goes straight to the main screen, and its requests carry the token
    // the store holds.
    void launchAndAskWithTheStoredToken()
    {
        launchNextRun();
        EXPECT_EQ(firstDrawnContent, delegate->mainVC());
        ASSERT_TRUE(waitFor([&] { return requestsFor("base/config/bizall") == 1; }));
        std::string failure;
        EXPECT_TRUE(listRecords(failure)) << failure;
        expectEveryRequestCarries();
    }
    // The user keeps the sign-in through the launch, and nothing went out without the token.
    void expectSignedInWithoutAsking()
    {
        EXPECT_EQ(firstDrawnContent, delegate->mainVC());
        pump(300);
        EXPECT_EQ(window->contentViewController(), delegate->mainVC());
        ASSERT_TRUE(UserAccountManager::shared().userInfo.has_value()) << "the sign-in was thrown away";
        EXPECT_TRUE(accountStored());
        EXPECT_EQ(server->requests().size(), 0u) << "a request went out without the keyring's token";
    }
    // Whether the keyring holds none of the application's items, as its own tool finds.
    static bool noItemLeft()
    {
        return !lookedUp(UserAccountManager::kAccessTokenKey) && !lookedUp(UserAccountManager::kRefreshTokenKey);
    }
    void expectSignedOutAtOnce()
    {
        EXPECT_EQ(firstDrawnContent, delegate->loginVC());
        EXPECT_TRUE(window->appMainViewController.isNull()) << "the main screen was built";
        pump(300);
        EXPECT_EQ(window->contentViewController(), delegate->loginVC());
        EXPECT_FALSE(UserAccountManager::shared().userInfo.has_value());
        EXPECT_FALSE(accountStored());
        EXPECT_EQ(server->requests().size(), 0u);
    }
};

class RealKeyringShell : public KeyringShell {
protected:
    void SetUp() override
    {
        KeyringShell::SetUp();
        keyring.start(true);
    }
    void TearDown() override
    {
        quit();
        KeyringShell::TearDown();
        // Continued first, if a case left it paused.
        keyring.stop();
    }
    // The run before the next launch, in a process of its own (EarlierRunShell).
    void earlierRunInItsOwnProcess(const char* run)
    {
        KeyringShell::earlierRunInItsOwnProcess("EarlierRunShell.DISABLED_Run", run,
                                                {{kDaemonPidVariable, std::to_string(keyring.pid())}});
    }

    KeyringDaemon keyring;
};

// A run of the application in a process of its own, in the home of the case that started
// it and on its keyring daemon.
class EarlierRunShell : public KeyringShell {
protected:
    void SetUp() override
    {
        KeyringShell::SetUp();
        moveIntoTheEarlierRunsHome();
    }
    static void pauseKeyring() { ::kill(pid_t(qEnvironmentVariable(kDaemonPidVariable).toLongLong()), SIGSTOP); }
};

// The secret service of the tests' own, as a password manager that hides a locked
// database's items.
class HidingServiceShell : public KeyringShell {
protected:
    void SetUp() override
    {
        KeyringShell::SetUp();
        ASSERT_FALSE(secretServiceOwned()) << "another secret service is on the private bus";
        ASSERT_TRUE(service.start());
        ASSERT_TRUE(testsupport::processEventsUntil(secretServiceOwned, 20s));
    }
    void TearDown() override
    {
        service.setAnswering(FakeSecretService::Answering::normally);
        quit();
        KeyringShell::TearDown();
        service.stop();
    }
    // Every call to the service since the first `before` asked the default collection's
    // state, and none went into it.
    void expectOnlyTheStateAskedSince(size_t before) const
    {
        const auto calls = service.calls();
        ASSERT_GT(calls.size(), before) << "the database's state was never asked";
        for (auto call = calls.begin() + long(before); call != calls.end(); ++call)
            EXPECT_EQ(*call, "Get Locked /org/freedesktop/secrets/aliases/default") << "a call went into the locked database";
    }
    // The launch of the user who signed in earlier, then 退出登录 while the database is
    // locked, with the store's answers to it in.
    void signOutWhileLocked()
    {
        launchNextRun();
        UserAccountManager::shared().setTokenRetryDelaysForTesting(50ms, 200ms);
        ASSERT_EQ(window->contentViewController(), delegate->mainVC());
        ASSERT_TRUE(waitFor([] { return !UserAccountManager::shared().tokensPending(); }));
        service.setLocked(true);
        ASSERT_NO_FATAL_FAILURE(signOutInTheSettings());
        ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->loginVC(); }));
        ASSERT_TRUE(waitFor([] { return !UserAccountManager::shared().tokenCallsOnTheirWay(); }, testsupport::scaledMs(10000)));
    }
    // The user's action called the service at once (its first call, which may bring the
    // service's prompt); once that failed, only the state is asked.
    void expectTheActionsCallThenOnlyTheStateSince(size_t before)
    {
        ASSERT_TRUE(waitFor([&] {
            const auto calls = service.calls();
            return std::any_of(calls.begin() + long(std::min(before, calls.size())), calls.end(),
                               [](const std::string& call) { return call.rfind("Get Locked", 0) != 0; });
        })) << "the action did not call the service at once";
        pump(500);
        const size_t later = service.calls().size();
        pump(500);
        expectOnlyTheStateAskedSince(later);
    }
    bool askedWhetherTheCollectionIsLocked() const
    {
        for (const auto& call : service.calls()) {
            if (call == "Get Locked /org/freedesktop/secrets/aliases/default")
                return true;
        }
        return false;
    }

    FakeSecretService service;
};

} // namespace

TEST_F(RealKeyringShell, DISABLED_Case)
{
    const std::string name = qEnvironmentVariable(kCaseVariable).toStdString();
    SCOPED_TRACE(name);
    if (name == "locked before the first launch" || name == "no secret service, a sign-in" ||
        name == "a secret service that fails to start, a sign-in") {
        // Nobody signed in yet, past the welcome guide.
        nextRun();
        UserAccountManager::shared().updateAppSetting([](AppSetting& setting) { setting.didFnishedWelcomeGuider = true; });
        // Without a service, or with one the bus lists (a service file left by a removed
        // daemon) whose program fails: neither keeps anything.
        const bool noService = name != "locked before the first launch";
        if (noService)
            keyring.stop();
        else
            keyring.restart(false);
        launchNextRun();
        UserAccountManager::shared().setTokenRetryDelaysForTesting(50ms, 200ms);
        ASSERT_EQ(firstDrawnContent, delegate->loginVC());
        pump(300);
        const int callsBefore = UserAccountManager::shared().tokenCallsMade();
        ASSERT_NO_FATAL_FAILURE(signInOnTheLoginScreen(accountJson()));
        ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->mainVC(); }));
        // The first write goes at once, whatever the store owes from the launch: into a
        // locked keyring, which would show its unlock prompt (the tests' bus has no
        // prompter, so it fails), or to no service at all.
        EXPECT_GE(UserAccountManager::shared().tokenCallsMade(), callsBefore + 1)
            << "the sign-in's writes wait behind the launch's removal";
        if (noService) {
            // The run works on its tokens; the next launches know that no store kept them.
            pump(300);
            server->clearRequests();
            std::string failure;
            EXPECT_TRUE(listRecords(failure)) << failure;
            expectEveryRequestCarries();
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, delegate.get(), &AppDelegate::applicationWillTerminate);
            quitWithCtrlQ();
            endRun();
            ASSERT_TRUE(base::UserDefaults::standard().boolean(UserAccountManager::kTokensKeptInMemoryKey))
                << "the sign-in is not marked as kept in memory";
            for (const char* launch : {"the relaunch", "the second relaunch"}) {
                SCOPED_TRACE(launch);
                launchNextRun();
                EXPECT_EQ(firstDrawnContent, delegate->loginVC());
                pump(500);
                EXPECT_EQ(window->contentViewController(), delegate->loginVC());
                EXPECT_EQ(toastsShown(), 0) << "the keyring's toast showed";
                EXPECT_FALSE(UserAccountManager::shared().tokensPending()) << "tokens no store holds are waited for";
                EXPECT_EQ(server->requests().size(), 0u);
                quit();
            }
            return;
        }
        ASSERT_TRUE(waitFor([] { return !UserAccountManager::shared().tokenCallsOnTheirWay(); }, testsupport::scaledMs(10000)));
        EXPECT_FALSE(UserAccountManager::shared().tokensStored()) << "the locked keyring took the tokens";
        // The user unlocks it (here the daemon comes back unlocked): both land within the
        // back-off, and the relaunch uses them.
        keyring.restart(true);
        EXPECT_TRUE(waitFor([] { return lookedUp(UserAccountManager::kAccessTokenKey) == "access-tok-1"; },
                            testsupport::scaledMs(10000)));
        EXPECT_TRUE(waitFor([] { return lookedUp(UserAccountManager::kRefreshTokenKey) == "refresh-tok-1"; },
                            testsupport::scaledMs(10000)));
        EXPECT_TRUE(waitFor([] { return UserAccountManager::shared().tokensStored(); }));
        quit();
        ASSERT_NO_FATAL_FAILURE(launchAndAskWithTheStoredToken());
        return;
    }
    signedInEarlier();
    ASSERT_EQ(stored(UserAccountManager::kAccessTokenKey), "access-tok-1");
    ASSERT_EQ(stored(UserAccountManager::kRefreshTokenKey), "refresh-tok-1");
    std::string failure;

    if (name == "unlocked") {
        ASSERT_NO_FATAL_FAILURE(launchAndAskWithTheStoredToken());
        quit();
        EXPECT_TRUE(accountStored());
        launchNextRun();
        EXPECT_EQ(firstDrawnContent, delegate->mainVC());
    } else if (name == "locked") {
        // No prompt can be shown: the item stays locked, and the keychain library answers
        // that it found nothing.
        keyring.restart(false);
        launchNextRun();
        expectSignedInWithoutAsking();
        EXPECT_FALSE(listRecords(failure));
        EXPECT_EQ(failure, "无法从系统密钥环读取登录凭据，请解锁后重试");
        EXPECT_EQ(server->requests().size(), 0u);
        // Through the quit and the next launch, still locked.
        quit();
        EXPECT_TRUE(accountStored());
        launchNextRun();
        expectSignedInWithoutAsking();
        // The user unlocks the keyring (here: the daemon comes back unlocked); the next
        // request asks the store again and goes with the token.
        keyring.restart(true);
        EXPECT_TRUE(listRecords(failure)) << failure;
        EXPECT_EQ(server->requestsFor("transfer/list").size(), 1u);
        expectEveryRequestCarries();
        EXPECT_EQ(window->contentViewController(), delegate->mainVC());
    } else if (name == "stopped") {
        // A store that hangs: the window comes up by the stored sign-in and answers clicks;
        // what needs the token waits for the store's answer.
        keyring.pause();
        launchNextRun();
        EXPECT_EQ(firstDrawnContent, delegate->mainVC());
        QElapsedTimer stopped;
        stopped.start();
        QTest::mouseClick(delegate->mainVC()->settingButton(), Qt::LeftButton);
        EXPECT_EQ(delegate->mainVC()->selectIndex(), 2);
        // The main thread never waits for the store meanwhile: a call that did would hold
        // it for the whole pause.
        qint64 last = 0;
        qint64 longestGap = 0;
        while (stopped.elapsed() < 4000) {
            pump(20);
            longestGap = std::max(longestGap, stopped.elapsed() - last);
            last = stopped.elapsed();
        }
        EXPECT_LT(longestGap, 3000);
        EXPECT_EQ(server->requests().size(), 0u);
        ASSERT_TRUE(UserAccountManager::shared().userInfo.has_value());
        keyring.resume();
        ASSERT_TRUE(waitFor([&] { return requestsFor("base/config/bizall") == 1; }, testsupport::scaledMs(15000)));
        EXPECT_TRUE(listRecords(failure)) << failure;
        expectEveryRequestCarries();
        quit();
        EXPECT_TRUE(accountStored());
    } else if (name == "absent") {
        // No secret service on the bus at all, and none started on demand.
        keyring.stop();
        launchNextRun();
        expectSignedInWithoutAsking();
        EXPECT_FALSE(listRecords(failure));
        EXPECT_EQ(server->requests().size(), 0u);
        quit();
        EXPECT_TRUE(accountStored());
        launchNextRun();
        expectSignedInWithoutAsking();
        // The store is back: signed in again, with its token.
        keyring.start(true);
        EXPECT_TRUE(listRecords(failure)) << failure;
        expectEveryRequestCarries();
    } else if (name == "both tokens cleared" || name == "access token cleared") {
        ASSERT_EQ(removed(UserAccountManager::kAccessTokenKey), SecretStore::Result::Ok);
        if (name == "both tokens cleared") {
            ASSERT_EQ(removed(UserAccountManager::kRefreshTokenKey), SecretStore::Result::Ok);
        }
        launchNextRun();
        expectSignedOutAtOnce();
        quit();
        EXPECT_FALSE(accountStored());
    } else if (name == "paused at sign-in") {
        // The user signs in on the login screen while the keyring cannot answer (busy with
        // its unlock prompt; here, stopped): the main window comes at once and takes
        // clicks. The writes land once the keyring goes on, each token whatever became of
        // the other's write. The next launch finds both, and renews with the refresh token.
        launchNextRun();
        ASSERT_NO_FATAL_FAILURE(signOutAndInOnce());
        ASSERT_NO_FATAL_FAILURE(signOutInTheSettings());
        ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->loginVC(); }));
        waitForTokenCalls();
        ASSERT_FALSE(lookedUp(UserAccountManager::kAccessTokenKey)) << "the sign-out left the token";
        ASSERT_FALSE(lookedUp(UserAccountManager::kRefreshTokenKey)) << "the sign-out left the token";
        server->clearRequests();
        keyring.pause();
        QElapsedTimer signingIn;
        signingIn.start();
        ASSERT_NO_FATAL_FAILURE(signInOnTheLoginScreen(accountJson()));
        expectShownAtOnce(delegate->mainVC(), signingIn, "the main window after 登录");
        QTest::mouseClick(delegate->mainVC()->settingButton(), Qt::LeftButton);
        EXPECT_EQ(delegate->mainVC()->selectIndex(), 2) << "the main window did not take the click";
        EXPECT_LT(signingIn.elapsed(), testsupport::scaledMs(1000));
        EXPECT_EQ(server->requestsFor("user/login").size(), 1u);
        EXPECT_FALSE(UserAccountManager::shared().tokensStored());
        EXPECT_TRUE(UserAccountManager::shared().tokenCallsOnTheirWay());
        pump(300);
        keyring.resume();
        // Both items are in the keyring, as the secret service itself tells.
        EXPECT_TRUE(waitFor([] { return lookedUp(UserAccountManager::kAccessTokenKey) == "access-tok-1"; },
                            testsupport::scaledMs(15000)));
        EXPECT_TRUE(waitFor([] { return lookedUp(UserAccountManager::kRefreshTokenKey) == "refresh-tok-1"; },
                            testsupport::scaledMs(15000)))
            << "the refresh token never reached the keyring";
        EXPECT_TRUE(waitFor([] { return UserAccountManager::shared().tokensStored(); }));
        EXPECT_FALSE(base::UserDefaults::standard().object(UserAccountManager::kTokensKeptInMemoryKey).has_value());
        quit();
        // The 30-day token was issued 26 days ago: the next launch renews it.
        base::UserDefaults::standard().set(UserAccountManager::kLoginTimeStampKey,
                                           double(std::time(nullptr) - 26 * 24 * 3600));
        launchNextRun();
        EXPECT_EQ(firstDrawnContent, delegate->mainVC());
        ASSERT_TRUE(waitFor([&] { return requestsFor("base/config/bizall") == 1; }));
        ASSERT_TRUE(waitFor([&] { return requestsFor("user/login/renewal") == 1; }, testsupport::scaledMs(10000)))
            << "the launch did not renew";
        EXPECT_EQ(server->requestsFor("user/login/renewal")[0].body["param"]["refreshtoken"], "refresh-tok-1");
        expectEveryRequestCarries();
    } else if (name == "paused at sign-out, then a new sign-in") {
        // The user signs out and another account signs in while the keyring cannot answer.
        // Both screens come at once. Once it goes on, the removals land first and the new
        // sign-in's writes after them: the keyring holds the new tokens, and the next
        // launch is signed in with them.
        launchNextRun();
        ASSERT_EQ(window->contentViewController(), delegate->mainVC());
        ASSERT_NO_FATAL_FAILURE(signOutAndInOnce());
        keyring.pause();
        QElapsedTimer signingOut;
        signingOut.start();
        ASSERT_NO_FATAL_FAILURE(signOutInTheSettings());
        expectShownAtOnce(delegate->loginVC(), signingOut, "the login screen after 退出登录");
        saveShot(window.get(), "keyring-stopped-signed-out.png");
        QElapsedTimer signingIn;
        signingIn.start();
        ASSERT_NO_FATAL_FAILURE(signInOnTheLoginScreen(accountJson("access-tok-2", "refresh-tok-2")));
        expectShownAtOnce(delegate->mainVC(), signingIn, "the main window after 登录");
        pump(300);
        saveShot(window.get(), "keyring-stopped-signed-in.png");
        keyring.resume();
        EXPECT_TRUE(waitFor([] { return UserAccountManager::shared().tokensStored(); }, testsupport::scaledMs(15000)));
        EXPECT_FALSE(UserAccountManager::shared().tokenCallsOnTheirWay());
        EXPECT_EQ(lookedUp(UserAccountManager::kAccessTokenKey), "access-tok-2");
        EXPECT_EQ(lookedUp(UserAccountManager::kRefreshTokenKey), "refresh-tok-2");
        quit();
        launchNextRun();
        EXPECT_EQ(firstDrawnContent, delegate->mainVC());
        ASSERT_TRUE(waitFor([&] { return requestsFor("base/config/bizall") == 1; }, testsupport::scaledMs(10000)));
        EXPECT_TRUE(listRecords(failure)) << failure;
        expectEveryRequestCarries("access-tok-2");
    } else if (name == "quit with a write on its way") {
        // Ctrl+Q right after a sign-in that the stopped keyring has not answered: the
        // application leaves within the quit's bound, as the application's main() runs it.
        quit();
        ASSERT_EQ(removed(UserAccountManager::kAccessTokenKey), SecretStore::Result::Ok);
        ASSERT_EQ(removed(UserAccountManager::kRefreshTokenKey), SecretStore::Result::Ok);
        base::UserDefaults::standard().remove("CodableSaver_UserAccountItem");
        launchNextRun();
        keyring.pause();
        ASSERT_NO_FATAL_FAILURE(signInOnTheLoginScreen(accountJson()));
        ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->mainVC(); }));
        ASSERT_TRUE(UserAccountManager::shared().tokenCallsOnTheirWay());
        EXPECT_GE(quitWithCtrlQ(), KitQuitController::kQuitCeiling.count() - 100) << "the quit did not wait for the store";
        keyring.resume();
    } else if (name == "locked at sign-out, unlocked as the run goes on") {
        // The keychain library answers the removal from a locked keyring as done, and
        // removes nothing. The store's own search shows the tokens still there: they are
        // removed once the keyring is found open, with no call into it before.
        launchNextRun();
        ASSERT_EQ(window->contentViewController(), delegate->mainVC());
        ASSERT_TRUE(waitFor([] { return !UserAccountManager::shared().tokensPending(); }, testsupport::scaledMs(10000)));
        ASSERT_TRUE(lockDefaultCollection());
        ASSERT_NO_FATAL_FAILURE(signOutInTheSettings());
        ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->loginVC(); }));
        ASSERT_TRUE(waitFor([] { return !UserAccountManager::shared().tokenCallsOnTheirWay(); }, testsupport::scaledMs(10000)));
        EXPECT_TRUE(UserAccountManager::shared().tokenRemovalsOwed()) << "the locked keyring's answer was taken as done";
        // The user unlocks the keyring: here the daemon comes back with its password.
        keyring.restart(true);
        // The first check of the collection comes five seconds after the removal's answer.
        EXPECT_TRUE(waitFor(noItemLeft, testsupport::scaledMs(25000))) << "the signed-out user's tokens stayed";
        EXPECT_TRUE(waitFor([] { return !UserAccountManager::shared().tokenRemovalsOwed(); }));
        EXPECT_FALSE(base::UserDefaults::standard().object(UserAccountManager::kTokensToRemoveKey).has_value());
        EXPECT_EQ(window->contentViewController(), delegate->loginVC());
    } else if (name == "locked at sign-out, then a new sign-in, unlocked in place") {
        // The keyring locks (the screen locked), the user signs out and another account
        // signs in: its first write reaches the daemon at once (its unlock prompt fails on
        // the tests' bus, which has no prompter, as a dismissed one does). The user unlocks
        // the keyring in place: the new tokens land, and the relaunch is signed in with them.
        launchNextRun();
        UserAccountManager::shared().setTokenRetryDelaysForTesting(50ms, 200ms);
        ASSERT_EQ(window->contentViewController(), delegate->mainVC());
        ASSERT_TRUE(waitFor([] { return !UserAccountManager::shared().tokensPending(); }, testsupport::scaledMs(10000)));
        ASSERT_TRUE(lockDefaultCollection());
        ASSERT_NO_FATAL_FAILURE(signOutInTheSettings());
        ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->loginVC(); }));
        ASSERT_TRUE(waitFor([] { return !UserAccountManager::shared().tokenCallsOnTheirWay(); }, testsupport::scaledMs(10000)));
        const int callsBefore = UserAccountManager::shared().tokenCallsMade();
        QElapsedTimer signingIn;
        signingIn.start();
        ASSERT_NO_FATAL_FAILURE(signInOnTheLoginScreen(accountJson("access-tok-2", "refresh-tok-2")));
        ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->mainVC(); }));
        EXPECT_TRUE(waitFor([&] { return UserAccountManager::shared().tokenCallsMade() > callsBefore; },
                            testsupport::scaledMs(2000)))
            << "no write went to the keyring after 登录";
        std::printf("the first write went %lld ms after 登录\n", static_cast<long long>(signingIn.elapsed()));
        ASSERT_TRUE(waitFor([] { return !UserAccountManager::shared().tokenCallsOnTheirWay(); }, testsupport::scaledMs(10000)));
        EXPECT_FALSE(UserAccountManager::shared().tokensStored()) << "the locked keyring took the tokens";
        const std::string failure = unlockInPlace();
        ASSERT_TRUE(failure.empty()) << failure;
        EXPECT_TRUE(waitFor([] { return lookedUp(UserAccountManager::kAccessTokenKey) == "access-tok-2"; },
                            testsupport::scaledMs(10000)));
        EXPECT_TRUE(waitFor([] { return lookedUp(UserAccountManager::kRefreshTokenKey) == "refresh-tok-2"; },
                            testsupport::scaledMs(10000)));
        EXPECT_TRUE(waitFor([] { return UserAccountManager::shared().tokensStored(); }));
        quit();
        launchNextRun();
        EXPECT_EQ(firstDrawnContent, delegate->mainVC());
        ASSERT_TRUE(waitFor([&] { return requestsFor("base/config/bizall") == 1; }, testsupport::scaledMs(10000)));
        std::string listed;
        EXPECT_TRUE(listRecords(listed)) << listed;
        expectEveryRequestCarries("access-tok-2");
        EXPECT_EQ(lookedUp(UserAccountManager::kAccessTokenKey), "access-tok-2");
        EXPECT_EQ(lookedUp(UserAccountManager::kRefreshTokenKey), "refresh-tok-2");
    } else if (name == "locked at sign-out, then Ctrl+Q") {
        earlierRunInItsOwnProcess("locked at sign-out");
        keyring.restart(true);
        ASSERT_EQ(lookedUp(UserAccountManager::kAccessTokenKey), "access-tok-1") << "the locked keyring lost its items";
        launchNextRun();
        EXPECT_EQ(firstDrawnContent, delegate->loginVC());
        EXPECT_TRUE(waitFor(noItemLeft, testsupport::scaledMs(15000))) << "the signed-out user's tokens stayed";
        EXPECT_TRUE(waitFor([] { return !UserAccountManager::shared().tokenRemovalsOwed(); }));
        EXPECT_FALSE(base::UserDefaults::standard().object(UserAccountManager::kTokensToRemoveKey).has_value());
    } else if (name == "stopped at sign-out, then Ctrl+Q") {
        earlierRunInItsOwnProcess("stopped at sign-out");
        keyring.resume();
        ASSERT_EQ(lookedUp(UserAccountManager::kAccessTokenKey), "access-tok-1") << "the stopped keyring removed its items";
        launchNextRun();
        EXPECT_EQ(firstDrawnContent, delegate->loginVC());
        EXPECT_TRUE(waitFor(noItemLeft, testsupport::scaledMs(15000))) << "the signed-out user's tokens stayed";
        EXPECT_EQ(server->requests().size(), 0u);
    } else if (name == "stopped at sign-out and a new sign-in, then Ctrl+Q") {
        earlierRunInItsOwnProcess("stopped at sign-out, then a new sign-in");
        keyring.resume();
        launchNextRun();
        // The launch settles on a sign-in, or on none.
        ASSERT_TRUE(waitFor([] { return !UserAccountManager::shared().readingStoredTokens(); }, testsupport::scaledMs(10000)));
        pump(500);
        if (window->contentViewController() == delegate->mainVC()) {
            EXPECT_TRUE(listRecords(failure)) << failure;
            EXPECT_EQ(lookedUp(UserAccountManager::kAccessTokenKey), "access-tok-2");
            EXPECT_EQ(lookedUp(UserAccountManager::kRefreshTokenKey), "refresh-tok-2");
        } else {
            EXPECT_EQ(window->contentViewController(), delegate->loginVC());
            EXPECT_TRUE(waitFor(noItemLeft, testsupport::scaledMs(15000))) << "the signed-out user's tokens stayed";
        }
        for (const auto& request : server->requests())
            EXPECT_NE(tokenOf(request), "access-tok-1") << request.path << " went with the signed-out user's token";
        expectEveryRequestCarries("access-tok-2");
    } else {
        FAIL() << "unknown case";
    }
}

TEST_F(EarlierRunShell, DISABLED_Run)
{
    const std::string run = qEnvironmentVariable(kEarlierRunVariable).toStdString();
    SCOPED_TRACE(run);
    // The run's log, to be read back after the quit.
    const auto keys = *base::xlog::XlogCrypto::generateKeyPair();
    setenv("SONQUILL_LOG_PUBLIC_KEY", base::xlog::XlogCrypto::toHex(keys.publicKey).c_str(), 1);
    launchNextRun();
    ASSERT_EQ(window->contentViewController(), delegate->mainVC());
    // The launch's reads open the keychain library's session.
    ASSERT_TRUE(waitFor([] { return !UserAccountManager::shared().tokensPending(); }, testsupport::scaledMs(10000)));
    if (run == "locked at sign-out") {
        ASSERT_TRUE(lockDefaultCollection());
    } else {
        pauseKeyring();
    }
    ASSERT_NO_FATAL_FAILURE(signOutInTheSettings());
    ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->loginVC(); }));
    if (run == "locked at sign-out") {
        ASSERT_TRUE(waitFor([] { return !UserAccountManager::shared().tokenCallsOnTheirWay(); }, testsupport::scaledMs(10000)));
    }
    if (run == "stopped at sign-out, then a new sign-in") {
        ASSERT_NO_FATAL_FAILURE(signInOnTheLoginScreen(accountJson("access-tok-2", "refresh-tok-2")));
        ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->mainVC(); }));
    }
    EXPECT_TRUE(UserAccountManager::shared().tokenRemovalsOwed() || !UserAccountManager::shared().tokensStored());
    const qint64 took = quitWithCtrlQ();
    std::printf("%s: the quit took %lld ms\n", run.c_str(), static_cast<long long>(took));
    // The quit's log says what is left, and for whom.
    LogHelper::xLogFlush();
    const std::string text = testsupport::decodedLogText(LogHelper::logDirectory(), keys.privateKey);
    LogHelper::xLogDeinit();
    unsetenv("SONQUILL_LOG_PUBLIC_KEY");
    const char* left = run == "stopped at sign-out, then a new sign-in"
                           ? "quit: the secret store has not taken the sign-in's tokens as they are now"
                           : "quit: the secret store has not shown the sign-out's tokens gone; the next launch removes them";
    EXPECT_NE(text.find(left), std::string::npos) << text;
    // Once per quit, whatever the platform sends on the way out.
    size_t lines = 0;
    for (size_t at = text.find("quit: the "); at != std::string::npos; at = text.find("quit: the ", at + 1))
        lines += text.compare(at, 27, "quit: the recording was not") != 0 ? 1 : 0;
    EXPECT_EQ(lines, 1u) << text;
    EXPECT_EQ(text.find("access-tok-"), std::string::npos);
    // What the next launch finds: a sign-out leaves the record that its tokens are owed a
    // removal (never a token).
    base::UserDefaults::resetForTesting();
    if (run != "stopped at sign-out, then a new sign-in") {
        EXPECT_TRUE(base::UserDefaults::standard().boolean(UserAccountManager::kTokensToRemoveKey));
    }
}

TEST_F(HidingServiceShell, DISABLED_Case)
{
    const std::string name = qEnvironmentVariable(kCaseVariable).toStdString();
    SCOPED_TRACE(name);
    using Answering = FakeSecretService::Answering;
    const std::map<QString, QString> accessItem = {{QStringLiteral("user"), QStringLiteral("accessToken")}};
    const std::map<QString, QString> refreshItem = {{QStringLiteral("user"), QStringLiteral("refreshToken")}};
    if (name == "a late write carried out after the sign-out") {
        // The keyring stops while the user signs in; the user signs out; the writes' time
        // limits pass; then the keyring goes on and does what it was asked: the tokens of a
        // signed-out user land, and are removed again.
        signedInEarlier();
        launchNextRun();
        UserAccountManager::shared().setTokenRetryDelaysForTesting(50ms, 200ms);
        ASSERT_EQ(window->contentViewController(), delegate->mainVC());
        // The launch's reads open the keychain library's session, so that a write is one call.
        ASSERT_TRUE(waitFor([] { return !UserAccountManager::shared().tokensPending(); }));
        ASSERT_NO_FATAL_FAILURE(signOutInTheSettings());
        ASSERT_TRUE(waitFor([&] { return service.itemCount() == 0; }));
        service.setAnswering(Answering::never);
        ASSERT_NO_FATAL_FAILURE(signInOnTheLoginScreen(accountJson("access-tok-2", "refresh-tok-2")));
        ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->mainVC(); }));
        ASSERT_NO_FATAL_FAILURE(signOutInTheSettings());
        ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->loginVC(); }));
        service.setAnswering(Answering::late);
        EXPECT_TRUE(waitFor([] { return !UserAccountManager::shared().tokenCallsOnTheirWay(); }, testsupport::scaledMs(10000)));
        const size_t callsBefore = service.calls().size();
        service.setAnswering(Answering::normally);
        const auto calls = service.calls();
        // The sign-in's first write is the call that waited (one call is on its way at a
        // time): whatever step of it the keychain library had come to is carried out now.
        const auto late = std::count(calls.begin() + long(callsBefore), calls.end(),
                                     std::string("CreateItem /org/freedesktop/secrets/aliases/default"));
        std::printf("writes carried out late: %ld\n", long(late));
        EXPECT_GT(calls.size(), callsBefore)
            << "nothing that waited was carried out late; the service carried out:" << [&] {
                   std::string text;
                   for (const auto& call : calls)
                       text += "\n  " + call;
                   return text;
               }();
        EXPECT_TRUE(waitFor([&] { return service.itemCount() == 0; }, testsupport::scaledMs(10000)))
            << "the signed-out user's tokens stayed in the keyring";
        EXPECT_FALSE(service.secretOf(accessItem));
        EXPECT_FALSE(service.secretOf(refreshItem));
        return;
    }
    if (name == "a removal that fails") {
        // The keyring fails the sign-out's removals, then answers again: they are made again.
        signedInEarlier();
        launchNextRun();
        UserAccountManager::shared().setTokenRetryDelaysForTesting(50ms, 200ms);
        ASSERT_EQ(window->contentViewController(), delegate->mainVC());
        service.setAnswering(Answering::failing);
        ASSERT_NO_FATAL_FAILURE(signOutInTheSettings());
        ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->loginVC(); }));
        EXPECT_TRUE(waitFor([] { return !UserAccountManager::shared().tokenCallsOnTheirWay(); }, testsupport::scaledMs(10000)));
        pump(300);
        EXPECT_EQ(service.itemCount(), 2u);
        service.setAnswering(Answering::normally);
        EXPECT_TRUE(waitFor([&] { return service.itemCount() == 0; }, testsupport::scaledMs(10000)))
            << "a failed removal was not made again";
        return;
    }
    // The earlier sign-in wrote both tokens through the keychain library, which reads
    // them back, as it does from gnome-keyring.
    signedInEarlier();
    ASSERT_EQ(service.secretOf(accessItem), "access-tok-1");
    ASSERT_EQ(service.secretOf(refreshItem), "refresh-tok-1");
    ASSERT_EQ(stored(UserAccountManager::kAccessTokenKey), "access-tok-1");
    ASSERT_EQ(stored(UserAccountManager::kRefreshTokenKey), "refresh-tok-1");
    std::string failure;

    if (name == "unlocked") {
        ASSERT_NO_FATAL_FAILURE(launchAndAskWithTheStoredToken());
    } else if (name == "locked" || name == "locked, no answer on the collection") {
        // The search finds nothing of a locked database, and the keychain library says
        // "not found": only the default collection's state tells that it may hold them.
        service.setLocked(true);
        service.setCollectionPropertiesFail(name != "locked");
        launchNextRun();
        expectSignedInWithoutAsking();
        EXPECT_TRUE(askedWhetherTheCollectionIsLocked());
        EXPECT_FALSE(listRecords(failure));
        EXPECT_EQ(failure, "无法从系统密钥环读取登录凭据，请解锁后重试");
        EXPECT_EQ(server->requests().size(), 0u);
        quit();
        EXPECT_TRUE(accountStored());
        launchNextRun();
        expectSignedInWithoutAsking();
        // The user unlocks the database: the next request asks again and goes with the token.
        service.setLocked(false);
        service.setCollectionPropertiesFail(false);
        EXPECT_TRUE(listRecords(failure)) << failure;
        EXPECT_EQ(server->requestsFor("transfer/list").size(), 1u);
        expectEveryRequestCarries();
        EXPECT_EQ(window->contentViewController(), delegate->mainVC());
    } else if (name == "tokens removed") {
        // Open, and without the tokens: definitely not stored.
        ASSERT_EQ(removed(UserAccountManager::kAccessTokenKey), SecretStore::Result::Ok);
        ASSERT_EQ(removed(UserAccountManager::kRefreshTokenKey), SecretStore::Result::Ok);
        ASSERT_EQ(service.itemCount(), 0u);
        launchNextRun();
        expectSignedOutAtOnce();
        EXPECT_TRUE(askedWhetherTheCollectionIsLocked());
        quit();
        EXPECT_FALSE(accountStored());
    } else if (name == "locked at sign-out" || name == "locked at sign-out, then a relaunch") {
        // A locked database hides its items: the keychain library's removal finds none and
        // answers done, and nothing is removed. The tokens stay owed a removal, which is
        // made once the database is found open, by this run or the next launch.
        ASSERT_NO_FATAL_FAILURE(signOutWhileLocked());
        pump(300);
        EXPECT_EQ(service.itemCount(), 2u);
        EXPECT_TRUE(UserAccountManager::shared().tokenRemovalsOwed()) << "the locked database's answer was taken as done";
        if (name == "locked at sign-out, then a relaunch") {
            quit();
            EXPECT_TRUE(base::UserDefaults::standard().boolean(UserAccountManager::kTokensToRemoveKey));
            service.setLocked(false);
            launchNextRun();
            EXPECT_EQ(firstDrawnContent, delegate->loginVC());
        } else {
            service.setLocked(false);
        }
        EXPECT_TRUE(waitFor([&] { return service.itemCount() == 0; }, testsupport::scaledMs(10000)))
            << "the signed-out user's tokens stayed";
        EXPECT_TRUE(waitFor([] { return !UserAccountManager::shared().tokenRemovalsOwed(); }));
        EXPECT_FALSE(base::UserDefaults::standard().object(UserAccountManager::kTokensToRemoveKey).has_value());
    } else if (name == "locked at sign-out, then a new sign-in") {
        // After the sign-out's removal from the locked database, which the store did not
        // show done, the next sign-in's first write still goes at once (a user's
        // KeePassXC would show its unlock dialog for it); after its failure only the
        // database's state is asked, until it is found open.
        ASSERT_NO_FATAL_FAILURE(signOutWhileLocked());
        const size_t before = service.calls().size();
        ASSERT_NO_FATAL_FAILURE(signInOnTheLoginScreen(accountJson("access-tok-2", "refresh-tok-2")));
        ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->mainVC(); }));
        ASSERT_NO_FATAL_FAILURE(expectTheActionsCallThenOnlyTheStateSince(before));
        service.setLocked(false);
        EXPECT_TRUE(waitFor([&] { return service.secretOf(accessItem) == "access-tok-2"; }, testsupport::scaledMs(10000)));
        EXPECT_TRUE(waitFor([&] { return service.secretOf(refreshItem) == "refresh-tok-2"; }, testsupport::scaledMs(10000)));
        EXPECT_TRUE(waitFor([] { return UserAccountManager::shared().tokensStored(); }));
    } else if (name == "locked at sign-in, then a sign-out and a new sign-in") {
        // The locked database does not take a sign-in's tokens. The sign-out after it and
        // the next sign-in each call into it once, at once; then only its state is asked,
        // until it is found open, and then the newest tokens land.
        launchNextRun();
        UserAccountManager::shared().setTokenRetryDelaysForTesting(50ms, 200ms);
        ASSERT_EQ(window->contentViewController(), delegate->mainVC());
        ASSERT_NO_FATAL_FAILURE(signOutInTheSettings());
        ASSERT_TRUE(waitFor([&] { return service.itemCount() == 0; }));
        service.setLocked(true);
        ASSERT_NO_FATAL_FAILURE(signInOnTheLoginScreen(accountJson("access-tok-2", "refresh-tok-2")));
        ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->mainVC(); }));
        ASSERT_TRUE(waitFor([] { return !UserAccountManager::shared().tokenCallsOnTheirWay(); }, testsupport::scaledMs(10000)));
        ASSERT_FALSE(UserAccountManager::shared().tokensStored());
        const size_t before = service.calls().size();
        ASSERT_NO_FATAL_FAILURE(signOutInTheSettings());
        ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->loginVC(); }));
        ASSERT_NO_FATAL_FAILURE(signInOnTheLoginScreen(accountJson("access-tok-3", "refresh-tok-3")));
        ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->mainVC(); }));
        ASSERT_NO_FATAL_FAILURE(expectTheActionsCallThenOnlyTheStateSince(before));
        service.setLocked(false);
        EXPECT_TRUE(waitFor([&] { return service.secretOf(accessItem) == "access-tok-3"; }, testsupport::scaledMs(10000)));
        EXPECT_TRUE(waitFor([&] { return service.secretOf(refreshItem) == "refresh-tok-3"; }, testsupport::scaledMs(10000)));
    } else if (name == "no default collection") {
        // The user deleted the keyring: nothing can hold the tokens.
        service.removeDefaultCollection();
        launchNextRun();
        expectSignedOutAtOnce();
        quit();
        EXPECT_FALSE(accountStored());
    } else {
        FAIL() << "unknown case";
    }
}

namespace {

// Runs one case of a fixture above in a process of its own, on a private bus where only
// the keyring daemon the case starts answers.
void runKeyringCase(const std::string& test, const char* caseName)
{
    for (const char* program : {"dbus-daemon", "gnome-keyring-daemon", "secret-tool"})
        ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) << program << " is not installed";
    std::map<std::string, std::string> services;
    // The service file a removed or broken keyring daemon left behind.
    if (std::string(caseName) == "a secret service that fails to start, a sign-in")
        services["org.freedesktop.secrets"] = "/bin/false";
    runCaseOnPrivateBus(test, caseName, "gnome-keyring", SIGTERM, services);
}

} // namespace

// For each state of the keyring: the first screen drawn, whether the stored account
// survives the launch and the quit, and the token of every request.
class RealKeyring : public ::testing::TestWithParam<const char*> {};

TEST_P(RealKeyring, SignedInLaunchFollowsWhatTheKeyringHolds)
{
    runKeyringCase("RealKeyringShell.DISABLED_Case", GetParam());
}

INSTANTIATE_TEST_SUITE_P(States, RealKeyring,
                         ::testing::Values("unlocked", "locked", "stopped", "absent", "both tokens cleared",
                                           "access token cleared", "paused at sign-in",
                                           "paused at sign-out, then a new sign-in", "quit with a write on its way",
                                           "locked at sign-out, unlocked as the run goes on", "locked at sign-out, then Ctrl+Q",
                                           "stopped at sign-out, then Ctrl+Q",
                                           "stopped at sign-out and a new sign-in, then Ctrl+Q",
                                           "locked before the first launch", "no secret service, a sign-in",
                                           "a secret service that fails to start, a sign-in",
                                           "locked at sign-out, then a new sign-in, unlocked in place"),
                         caseTestName);

// For each state of a password manager that hides a locked database's items: the same.
class HidingSecretService : public ::testing::TestWithParam<const char*> {};

TEST_P(HidingSecretService, SignedInLaunchFollowsWhatTheServiceSays)
{
    runKeyringCase("HidingServiceShell.DISABLED_Case", GetParam());
}

INSTANTIATE_TEST_SUITE_P(States, HidingSecretService,
                         ::testing::Values("unlocked", "locked", "locked, no answer on the collection", "tokens removed",
                                           "no default collection", "a late write carried out after the sign-out",
                                           "a removal that fails", "locked at sign-out", "locked at sign-out, then a relaunch",
                                           "locked at sign-out, then a new sign-in",
                                           "locked at sign-in, then a sign-out and a new sign-in"),
                         caseTestName);
