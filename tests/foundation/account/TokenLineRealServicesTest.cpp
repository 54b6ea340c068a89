// The tokens' line's seeded sequences against the real password manager, side by side with
// the model of the secret store. Each `launch` is a new process of the application (a
// driver hosting the account manager with the desktop's secret store, the real D-Bus
// adapter, which takes the user's steps as lines on its standard input), since KeePassXC
// grants access to a client and a client ends with its process. KeePassXC runs on a private
// session bus, with its own defaults or with its confirmations off as the sequence says, its
// dialogs on an X display of its own, where the test answers them with the keyboard and the
// mouse as a user does. After every
// step what can be seen (the application's sign-in and the tokens its requests carry, the
// dialog on screen, whether the database is locked, what the database file holds, the
// quit's line) must come to be what the model says; where it does not, the test fails and
// names the step and the difference. gnome-keyring runs the same way: a daemon of the
// sequence's own on the private bus, its prompts shown by gcr's prompter (started on demand
// by the bus) on an X display of the test's own, answered there with the keyboard.
#include "TokenLineSteps.h"

#include "foundation/account/KeychainSecretStore.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/log/LogHelper.h"
#include "support/KeePassXcService.h"
#include "support/PrivateSessionBus.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDateTime>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include <unistd.h>

using linemodel::Seen;
using linemodel::Sequence;
using linemodel::Step;
using linemodel::Store;
using namespace std::chrono_literals;

namespace {

// The line's back-off, as the application has it.
constexpr std::chrono::milliseconds kFirstRepeat = 5s;
constexpr std::chrono::milliseconds kLongestRepeat = 5min;
// The quit's wait for the store, as the application's.
constexpr std::chrono::milliseconds kQuitCeiling = 2600ms;

// The desktop's secret store as the application has it, with the test's hold on the
// process: once armed, the first write or search of an action reaches the service, and
// every call made after it waits in the process until released (a kill meanwhile loses
// them). Its questions (reads, searches, the collection's state) are past their limit when
// the test says time has passed, not by a clock.
class HeldKeychainStore : public KeychainSecretStore {
public:
    HeldKeychainStore()
        : KeychainSecretStore("Sonquill_Kit", std::chrono::hours(1))
    {
    }

    void holdAfterFirstCall()
    {
        m_holding = true;
        m_firstCalls = 0;
    }
    void releaseHeld()
    {
        m_holding = false;
        while (!m_held.empty()) {
            auto call = std::move(m_held.front());
            m_held.pop_front();
            call();
        }
    }
    // Every question on its way is told it got no answer in time.
    void timePasses()
    {
        for (auto& tell : std::exchange(m_questions, {}))
            tell();
    }

    void writeLater(const std::string& key, const std::string& secret, std::function<void(Result)> done) override
    {
        go(true, [this, key, secret, done = std::move(done)]() mutable {
            KeychainSecretStore::writeLater(key, secret, std::move(done));
        });
    }
    void defaultCollectionLater(std::function<void(Collection)> done) override
    {
        go(false, [this, done = std::move(done)]() mutable {
            KeychainSecretStore::defaultCollectionLater(question(std::move(done), Collection::unknown));
        });
    }

protected:
    void readItemLater(const std::string& key, std::function<void(Result, const std::string&)> done) override
    {
        go(false, [this, key, done = std::move(done)]() mutable {
            auto told = std::make_shared<std::function<void(Result, const std::string&)>>(std::move(done));
            m_questions.push_back([told] {
                if (auto tell = std::exchange(*told, nullptr))
                    tell(Result::Unavailable, {});
            });
            KeychainSecretStore::readItemLater(key, [told](Result result, const std::string& secret) {
                if (auto tell = std::exchange(*told, nullptr))
                    tell(result, secret);
            });
        });
    }
    void removeItemLater(const std::string& key, std::function<void(Result)> done) override
    {
        go(false, [this, key, done = std::move(done)]() mutable { KeychainSecretStore::removeItemLater(key, std::move(done)); });
    }
    void findItemLater(const std::string& key, std::function<void(Presence)> done) override
    {
        go(true, [this, key, done = std::move(done)]() mutable {
            KeychainSecretStore::findItemLater(key, question(std::move(done), Presence::unknown));
        });
    }
    void deleteFoundLater(const std::string& key, std::function<void(Result)> done) override
    {
        go(false, [this, key, done = std::move(done)]() mutable { KeychainSecretStore::deleteFoundLater(key, std::move(done)); });
    }

private:
    // The calls of one process reach the service in the order they were made.
    void go(bool itemsFirstCall, std::function<void()> call)
    {
        if (!m_held.empty() || (m_holding && itemsFirstCall && m_firstCalls++ > 0)) {
            m_held.push_back(std::move(call));
            return;
        }
        call();
    }
    template <typename Answer>
    std::function<void(Answer)> question(std::function<void(Answer)> done, Answer none)
    {
        auto told = std::make_shared<std::function<void(Answer)>>(std::move(done));
        m_questions.push_back([told, none] {
            if (auto tell = std::exchange(*told, nullptr))
                tell(none);
        });
        return [told](Answer answer) {
            if (auto tell = std::exchange(*told, nullptr))
                tell(answer);
        };
    }

    bool m_holding = false;
    int m_firstCalls = 0;
    std::deque<std::function<void()>> m_held;
    std::vector<std::function<void()>> m_questions;
};

// One process of the application: it launches as the application does, then takes one
// step per line of its standard input and answers each with a line that begins with "@".
class Driver {
    // A line of the process's log, timed as the bus's monitor times what it sees.
    static void note(const std::string& text)
    {
        std::fprintf(stderr, "%.6f %s\n", double(QDateTime::currentMSecsSinceEpoch()) / 1000.0, text.c_str());
    }

public:
    Driver()
    {
        // What the process logs, where the run keeps its standard error when asked.
        if (std::getenv("SK_TOKEN_REAL_VERBOSE"))
            LogHelper::setObserverForTesting([](const std::string& message) { note(message); });
        m_store = std::make_shared<HeldKeychainStore>();
        UserAccountManager::resetForTesting(m_store);
        manager().setTokenRetrySchedulerForTesting(
            [this](std::chrono::milliseconds delay, std::function<void()> check) { scheduled(delay, std::move(check)); });
        manager().setTokenRetryDelaysForTesting(kFirstRepeat, kLongestRepeat);
        manager().didLoginedTokensLater();
        manager().readStoredTokens();
    }

    // Empty to go on; "quit" once the process is to end.
    std::string take(const std::string& line)
    {
        if (std::getenv("SK_TOKEN_REAL_VERBOSE"))
            note("> " + line);
        std::istringstream words(line);
        std::string command;
        words >> command;
        const auto user = manager().userInfo.load();
        if (command == "signIn") {
            std::string who;
            int serial = 0;
            words >> who >> serial;
            if (user)
                return answer("skip");
            UserAccountItem item;
            item.userid = "user-" + who;
            item.registered = true;
            item.logintype = "0";
            item.token_expire = 604800;
            item.refreshtoken_expire = 2592000;
            item.token = who + std::to_string(serial) + "-access";
            item.refreshtoken = who + std::to_string(serial) + "-refresh";
            manager().updateUserInfo(item);
            return answer("did");
        }
        if (command == "renewal") {
            int serial = 0;
            words >> serial;
            if (!user || manager().tokensPending())
                return answer("skip");
            const std::string prefix = user->userid.substr(5) + std::to_string(serial);
            manager().updateRenewedTokens(prefix + "-access", prefix + "-refresh", 604800, 2592000);
            return answer("did");
        }
        if (command == "signOut") {
            if (!user)
                return answer("skip");
            manager().logout();
            return answer("did");
        }
        if (command == "request") {
            if (!user || !manager().tokensPending())
                return answer("skip");
            manager().whenTokensReady([] {}, [] {});
            return answer("did");
        }
        if (command == "hold") {
            m_store->holdAfterFirstCall();
            m_callsBefore = manager().tokenCallsMade();
            return answer("ok");
        }
        if (command == "held") {
            // The action's first call may wait for an answer of the bus or the service (whether
            // the service runs, whether its collection is open) before it goes: until then, or
            // until the line has nothing left to send, within a bound.
            testsupport::processEventsUntil(
                [this] {
                    return manager().tokenCallsMade() != m_callsBefore ||
                           (!manager().tokenCallsToCome() && !manager().tokenCallsOnTheirWay());
                },
                3s);
            // Nothing to stop between: the action made no call.
            if (manager().tokenCallsMade() == m_callsBefore)
                m_store->releaseHeld();
            return answer("ok");
        }
        if (command == "release") {
            m_store->releaseHeld();
            return answer("ok");
        }
        if (command == "timePasses") {
            m_store->timePasses();
            if (auto check = std::exchange(m_scheduled, nullptr))
                check();
            return answer("ok");
        }
        if (command == "state") {
            std::string text = "state";
            text += " " + (user ? user->userid : std::string("-"));
            text += manager().tokensPending() ? " pending" : " ready";
            text += " " + (user && !user->token.empty() ? user->token : std::string("-"));
            text += " " + (user && !user->refreshtoken.empty() ? user->refreshtoken : std::string("-"));
            // Tokens still to come have a read on its way or a check of the collection to come.
            if (m_broken.empty() && manager().tokensPending() && !manager().readingStoredTokens() &&
                !manager().tokenCallsToCome())
                m_broken = "tokens-to-come-with-nothing-asking-for-them";
            text += " " + (m_broken.empty() ? std::string("-") : m_broken);
            // For a look at a difference: what the line says of itself.
            text += std::string(" stored=") + (manager().tokensStored() ? "yes" : "no") +
                    " toCome=" + (manager().tokenCallsToCome() ? "yes" : "no") +
                    " onTheirWay=" + (manager().tokenCallsOnTheirWay() ? "yes" : "no") +
                    " owed=" + std::to_string(int(manager().tokenCallsOwed())) + " scheduled=" + (m_scheduled ? "yes" : "no");
            return answer(text);
        }
        if (command == "quit") {
            // Ctrl+Q: what the process had still to send goes, and the quit waits for the
            // calls on their way within its ceiling.
            m_store->releaseHeld();
            QElapsedTimer waited;
            waited.start();
            while (manager().tokenCallsOnTheirWay() && waited.elapsed() < kQuitCeiling.count())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            answer("owed " + std::to_string(int(manager().tokenCallsOwed())));
            return "quit";
        }
        return answer("unknown " + command);
    }

private:
    static UserAccountManager& manager() { return UserAccountManager::shared(); }
    static std::string answer(const std::string& text)
    {
        std::printf("@%s\n", text.c_str());
        std::fflush(stdout);
        return {};
    }
    // The line's next check: after its first wait, or twice the one before, never longer
    // than its longest.
    void scheduled(std::chrono::milliseconds delay, std::function<void()> check)
    {
        const bool doubled = m_lastDelay.count() > 0 && delay == std::min(m_lastDelay * 2, kLongestRepeat);
        if (m_broken.empty() && (delay < kFirstRepeat || delay > kLongestRepeat || (delay != kFirstRepeat && !doubled)))
            m_broken = "back-off:" + std::to_string(delay.count()) + "ms-after-" + std::to_string(m_lastDelay.count()) + "ms";
        m_lastDelay = delay;
        m_scheduled = std::move(check);
    }

    std::shared_ptr<HeldKeychainStore> m_store;
    std::function<void()> m_scheduled;
    std::chrono::milliseconds m_lastDelay{};
    int m_callsBefore = 0;
    std::string m_broken;
};

uint64_t environmentNumber(const char* name, uint64_t fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// Steps the real service cannot be made to take, with the reason; the sequence goes
// without them, for the model too.
struct Unreal {
    Step step;
    const char* reason;
};
const std::vector<Unreal> kUnrealSteps = {
    {Step::removeKeyring, "KeePassXC has no keyring to remove (the model does nothing for it either)"},
};
const std::vector<Unreal> kUnrealGnomeSteps = {
};
const std::vector<Unreal>& unrealSteps(Store store)
{
    return store == Store::gnomeKeyring ? kUnrealGnomeSteps : kUnrealSteps;
}

// The sequence as the real service can take it: its unreal steps left out, and the user's
// steps on KeePassXC's window or dialogs left out while KeePassXC is stopped (nobody can
// lock, unlock or answer a program that does not run). `left` gets the reasons.
Sequence withoutStepsWhere(Sequence sequence, std::set<std::string>& left,
                           const std::function<std::string(Step, const Seen&)>& leftOut);
Sequence withoutServiceChangesUnderAPrompt(const Sequence& sequence, std::set<std::string>& left);

Sequence realizable(const Sequence& sequence, std::set<std::string>& left)
{
    Sequence real;
    real.store = sequence.store;
    bool stalled = false;
    for (const Step step : sequence.steps) {
        bool unreal = false;
        for (const auto& entry : unrealSteps(sequence.store)) {
            if (entry.step == step) {
                left.insert(std::string(linemodel::nameOf(step)) + ": " + entry.reason);
                unreal = true;
            }
        }
        if (unreal)
            continue;
        if (stalled && (step == Step::lock || step == Step::unlock || step == Step::answer || step == Step::sayNo ||
                        (step == Step::withdrawAccess && sequence.store != Store::gnomeKeyring))) {
            left.insert(std::string(linemodel::nameOf(step)) + " while " + linemodel::nameOf(sequence.store) +
                        " is stopped: its window and prompts take nothing");
            continue;
        }
        // A keyring manager's deletion waits on a stopped daemon, which the model does not know.
        if (stalled && step == Step::removeKeyring) {
            left.insert("removeKeyring while gnome-keyring is stopped: the keyring manager's deletion waits for it");
            continue;
        }
        stalled = step == Step::stall ? true : step == Step::goOn ? false : stalled;
        real.steps.push_back(step);
    }
    return withoutServiceChangesUnderAPrompt(real, left);
}

// The sequence without each step for which `leftOut` gives a reason, told what the model
// shows before it; the model's run is made again after each step left out.
Sequence withoutStepsWhere(Sequence sequence, std::set<std::string>& left,
                           const std::function<std::string(Step, const Seen&)>& leftOut)
{
    for (int round = 0; round < 64; ++round) {
        std::vector<Seen> seen;
        linemodel::runModelSeeing(sequence, [&](size_t, const Seen& now) { seen.push_back(now); });
        size_t drop = 0;
        for (size_t at = 1; at <= seen.size() && at < sequence.steps.size() && drop == 0; ++at) {
            if (const std::string reason = leftOut(sequence.steps[at], seen[at - 1]); !reason.empty()) {
                left.insert(reason);
                drop = at;
            }
        }
        if (drop == 0)
            break;
        sequence.steps.erase(sequence.steps.begin() + long(drop));
    }
    return sequence;
}

// The steps left out where the model's run shows a dialog up and the real service does
// otherwise than the model.
Sequence withoutServiceChangesUnderAPrompt(const Sequence& sequence, std::set<std::string>& left)
{
    if (sequence.store == Store::gnomeKeyring)
        return sequence;
    return withoutStepsWhere(sequence, left, [](Step step, const Seen& before) {
        // KeePassXC's settings, where its user resets a client's grants, do not open while
        // one of its dialogs is up.
        if (step == Step::withdrawAccess && !before.dialogs.empty())
            return std::string("withdrawAccess while a KeePassXC dialog is up: its settings do not open over it");
        return std::string();
    });
}

// The X display the password manager's dialogs are shown on, for xdotool.
QString g_dialogDisplay;

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
constexpr const char* kKeyringPassword = "token-line-keyring-pw";
// Where the bus's start of the secret service on demand finds the running sequence's
// keyring folder; in that folder, a file "broken" makes the start fail.
QString g_keyringFolderNote;

// What the bus runs to start the secret service on demand: the sequence's daemon, its
// keyring locked as after a login without the password.
constexpr const char* kStartOnDemand = R"(folder=$(cat "$1") || exit 1
[ -e "$folder/broken" ] && exit 1
XDG_RUNTIME_DIR="$folder/run" XDG_DATA_HOME="$folder/data" exec gnome-keyring-daemon --foreground --components=secrets \
  >/dev/null 2>&1
)";

// A gnome-keyring-daemon of one sequence: its keyrings in a folder of its own, unlocked at
// its start (which makes the login keyring the default one).
class GnomeKeyring {
public:
    ~GnomeKeyring() { stop(); }

    std::string start()
    {
        if (!m_folder.isValid())
            return "no folder for the keyring";
        QDir().mkpath(m_folder.filePath(QStringLiteral("run")));
        QFile::setPermissions(m_folder.filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                          QFileDevice::ExeOwner);
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder.filePath(QStringLiteral("run")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_folder.filePath(QStringLiteral("data")));
        m_process.setProcessEnvironment(environment);
        if (!g_keyringFolderNote.isEmpty()) {
            QFile note(g_keyringFolderNote);
            if (!note.open(QIODevice::WriteOnly) || note.write(m_folder.path().toUtf8()) < 0 || !note.flush())
                return "cannot note the keyring's folder";
        }
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        // A daemon the bus started on demand for the sequence before (a late call of its
        // application) may hold the name still, on a folder that is gone: it ends first, and
        // the name is taken again if it came back meanwhile.
        for (int tries = 0;; ++tries) {
            end(false);
            m_process.start(QStringLiteral("gnome-keyring-daemon"),
                            {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
            if (!m_process.waitForStarted(testsupport::scaledMs(10000)))
                return "gnome-keyring-daemon did not start";
            m_process.write(kKeyringPassword);
            m_process.closeWriteChannel();
            if (!testsupport::processEventsUntil([] { return owned(); }, 20s))
                return "gnome-keyring-daemon took no name on the bus";
            if (processId() == m_process.processId())
                break;
            if (tries == 2)
                return "another gnome-keyring-daemon keeps the name on the bus";
            m_process.kill();
            m_process.waitForFinished(testsupport::scaledMs(5000));
        }
        // The login keyring is made by the first call that needs it.
        if (!testsupport::processEventsUntil([] { return locked().has_value(); }, 20s))
            return "gnome-keyring-daemon has no default keyring";
        return {};
    }
    void stop()
    {
        // A daemon the bus started on demand goes too.
        end(false);
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGCONT);
        m_process.terminate();
        if (!m_process.waitForFinished(testsupport::scaledMs(5000))) {
            m_process.kill();
            m_process.waitForFinished(testsupport::scaledMs(5000));
        }
        testsupport::processEventsUntil([] { return !owned(); }, 10s);
    }
    // The running daemon's process, whoever started it; 0 when none runs.
    static qint64 processId()
    {
        const auto* bus = QDBusConnection::sessionBus().interface();
        if (bus == nullptr)
            return 0;
        const QDBusReply<uint> pid = bus->servicePid(kSecrets);
        return pid.isValid() ? qint64(pid.value()) : 0;
    }
    // The daemon ends (killed, as a crash does); the bus starts it again on demand, or
    // (`broken`) fails to.
    void end(bool broken)
    {
        if (const qint64 pid = processId(); pid > 0) {
            ::kill(pid_t(pid), SIGCONT);
            ::kill(pid_t(pid), SIGKILL);
        }
        testsupport::processEventsUntil([] { return !owned(); }, 10s);
        QFile flag(QDir(m_folder.path()).filePath(QStringLiteral("broken")));
        if (broken)
            flag.open(QIODevice::WriteOnly);
        else
            flag.remove();
    }
    // Its user starts the daemon again (which starts locked); empty once it runs.
    std::string startAgain()
    {
        QFile::remove(QDir(m_folder.path()).filePath(QStringLiteral("broken")));
        if (owned())
            return {};
        // A start the bus still had under way for a call made while the daemon was broken
        // fails, and takes this request with it: asked again until the daemon runs.
        const bool started = testsupport::processEventsUntil(
            [] {
                if (owned())
                    return true;
                const QDBusReply<void> reply = QDBusConnection::sessionBus().interface()->startService(kSecrets);
                return reply.isValid() && owned();
            },
            20s);
        if (!started)
            return "the keyring daemon did not start again";
        return {};
    }

    static bool owned()
    {
        const auto* bus = QDBusConnection::sessionBus().interface();
        return bus != nullptr && bus->isServiceRegistered(kSecrets).value();
    }
    // Whether the default collection is locked; nullopt when the service does not say.
    static std::optional<bool> locked()
    {
        auto get = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets/aliases/default"),
                                                  QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
        const QDBusMessage answer = QDBusConnection::sessionBus().call(get, QDBus::Block, testsupport::scaledMs(3000));
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
            return std::nullopt;
        return answer.arguments().at(0).value<QDBusVariant>().variant().toBool();
    }
    // The Secret Service's own Lock, as a desktop's screen lock does.
    static void lock()
    {
        auto lock = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                                                   QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
        lock << QVariant::fromValue(
            QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/aliases/default"))});
        QDBusConnection::sessionBus().call(lock, QDBus::Block, testsupport::scaledMs(10000));
    }
    // The user deletes the default keyring in a keyring manager: the collection's own
    // Delete, which gnome-keyring carries out without a prompt, locked or not (a stopped
    // daemon is started for it on demand; one that cannot start deletes nothing). A stalled
    // daemon's answer is not waited for.
    std::string removeDefault(bool stalled)
    {
        auto remove = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets/aliases/default"),
                                                     QStringLiteral("org.freedesktop.Secret.Collection"),
                                                     QStringLiteral("Delete"));
        const QDBusPendingCall sent = QDBusConnection::sessionBus().asyncCall(remove, testsupport::scaledMs(10000));
        if (!stalled)
            testsupport::processEventsUntil([&] { return sent.isFinished(); }, 10s);
        return {};
    }
    // Whether the service has a default keyring (its alias names one); nullopt when it does
    // not answer (a daemon that cannot start).
    static std::optional<bool> hasDefault()
    {
        auto read = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                                                   QStringLiteral("org.freedesktop.Secret.Service"),
                                                   QStringLiteral("ReadAlias"));
        read << QStringLiteral("default");
        const QDBusMessage answer = QDBusConnection::sessionBus().call(read, QDBus::Block, testsupport::scaledMs(3000));
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
            return std::nullopt;
        return answer.arguments().at(0).value<QDBusObjectPath>().path() != QStringLiteral("/");
    }
    // The user makes a new default keyring in a keyring manager: the service's
    // CreateCollection with the alias "default", whose prompt asks for its password. The
    // prompt's answer is not waited for here.
    static std::string askForANewDefault()
    {
        auto create = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                                                     QStringLiteral("org.freedesktop.Secret.Service"),
                                                     QStringLiteral("CreateCollection"));
        QVariantMap properties;
        properties.insert(QStringLiteral("org.freedesktop.Secret.Collection.Label"), QStringLiteral("Default keyring"));
        create << properties << QStringLiteral("default");
        return promptOf(create);
    }
    // The user opens the keyring from a keyring manager: the service's Unlock, whose prompt
    // the user then answers with the password. The prompt's answer is not waited for here.
    static std::string askToUnlock()
    {
        auto unlock = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                                                     QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Unlock"));
        unlock << QVariant::fromValue(
            QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/aliases/default"))});
        return promptOf(unlock);
    }
    // A call of the service that answers with a prompt as its second value: the prompt is
    // shown (not waited for). Empty once shown, or when none was needed.
    static std::string promptOf(const QDBusMessage& call)
    {
        const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, testsupport::scaledMs(10000));
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().size() < 2)
            return call.member().toStdString() + ": " + answer.errorMessage().toStdString();
        const QString prompt = answer.arguments().at(1).value<QDBusObjectPath>().path();
        if (prompt == QStringLiteral("/"))
            return {};
        auto show = QDBusMessage::createMethodCall(kSecrets, prompt, QStringLiteral("org.freedesktop.Secret.Prompt"),
                                                   QStringLiteral("Prompt"));
        show << QString();
        QDBusConnection::sessionBus().asyncCall(show, testsupport::scaledMs(10000));
        return {};
    }
    // The application's items (key, secret) as libsecret's own tool reads them from the open
    // keyring; nullopt when it cannot.
    static std::optional<std::map<std::string, std::string>> items()
    {
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("server"), QStringLiteral("Sonquill_Kit")});
        if (!tool.waitForFinished(testsupport::scaledMs(5000))) {
            tool.kill();
            tool.waitForFinished();
            return std::nullopt;
        }
        if (tool.exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        // Each item: "[path]", "label = ...", "secret = ..." on the standard output, and its
        // attributes ("attribute.user = ...") on the standard error, item by item in the same order.
        std::vector<std::string> secrets, users;
        for (const QString& line : QString::fromUtf8(tool.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1Char('[')))
                secrets.emplace_back();
            else if (line.startsWith(QStringLiteral("secret = ")) && !secrets.empty())
                secrets.back() = line.mid(9).toStdString();
        }
        for (const QString& line : QString::fromUtf8(tool.readAllStandardError()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("attribute.user = ")))
                users.push_back(line.mid(17).toStdString());
        }
        if (users.size() != secrets.size())
            return std::nullopt;
        std::map<std::string, std::string> found;
        for (size_t i = 0; i < users.size(); ++i)
            found[users[i]] = secrets[i];
        return found;
    }

private:
    QTemporaryDir m_folder;
    QProcess m_process;
};

// An X display of the test's own (Xvfb); its name, or empty when it did not start.
class OwnDisplay {
public:
    ~OwnDisplay()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            m_server.waitForFinished(testsupport::scaledMs(5000));
        }
    }
    QString start()
    {
        m_server.start(QStringLiteral("sh"),
                       {QStringLiteral("-c"), QStringLiteral("exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp")});
        if (!m_server.waitForStarted(testsupport::scaledMs(10000)) ||
            !testsupport::processEventsUntil([&] { return m_server.canReadLine() || m_server.state() == QProcess::NotRunning; },
                                             20s) ||
            !m_server.canReadLine())
            return {};
        return QStringLiteral(":") + QString::fromLatin1(m_server.readLine().trimmed());
    }

private:
    QProcess m_server;
};

// The middle of the Delete button of KeePassXC's "Delete entry" dialog, from the dialog's
// bottom right corner.
constexpr QPoint kDeleteButton(172, 27);

// One sequence against a fresh KeePassXC with its defaults, its dialogs on a display of
// their own, beside the model.
class RealRun {
public:
    // A `recover` is taken as the real actions it is made of (linemodel::recoverySteps()), the
    // model too, each compared on its own, but those the service does not take.
    explicit RealRun(const Sequence& sequence)
    {
        m_sequence.store = sequence.store;
        for (size_t at = 0; at < sequence.steps.size(); ++at) {
            if (sequence.steps[at] != Step::recover) {
                m_sequence.steps.push_back(sequence.steps[at]);
                m_origin.push_back({at, false});
                continue;
            }
            for (const Step step : linemodel::recoverySteps()) {
                const auto& unreal = unrealSteps(sequence.store);
                if (std::any_of(unreal.begin(), unreal.end(), [&](const Unreal& entry) { return entry.step == step; }))
                    continue;
                m_sequence.steps.push_back(step);
                m_origin.push_back({at, true});
            }
        }
    }
    ~RealRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(testsupport::scaledMs(5000));
        }
        if (m_keepassxcPid > 0)
            ::kill(pid_t(m_keepassxcPid), SIGCONT);
        m_keepassxc.stop();
        m_keyring.stop();
    }

    // Empty when the real service showed what the model did after every step, else the
    // step and the difference.
    std::string run()
    {
        std::vector<Seen> expected;
        const auto broken = linemodel::runModelSeeing(m_sequence, [&](size_t, const Seen& seen) { expected.push_back(seen); });
        if (broken)
            std::printf("the model sees a rule broken (its own test's to say): %s\n", broken->c_str());
        if (gnome()) {
            if (const std::string failure = m_keyring.start(); !failure.empty())
                return "gnome-keyring did not start: " + failure;
            m_keepassxcPid = m_keyring.processId();
            return compareSteps(expected);
        }
        testsupport::KeePassXcService::Options options;
        options.onDisplay = true;
        options.confirmations = m_sequence.store == Store::keePassXcConfirming;
        if (const std::string failure = m_keepassxc.start(options); !failure.empty())
            return "KeePassXC did not start: " + failure;
        m_keepassxcPid = m_keepassxc.processId();
        std::string failure = compareSteps(expected);
        if (!failure.empty()) {
            // What the display showed, for a look: in SK_SCREENSHOT_DIR, or the folder the
            // tests run in.
            const QByteArray dir = qgetenv("SK_SCREENSHOT_DIR");
            const QString folder = dir.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(dir);
            testsupport::KeePassXcService::saveScreen(QDir(folder).filePath(QStringLiteral("token-line-real-services.png")));
        }
        return failure;
    }

private:
    std::string compareSteps(const std::vector<Seen>& expected)
    {
        for (size_t at = 0; at < expected.size(); ++at) {
            const Step step = m_sequence.steps[at];
            // The dialog the user answers is the one over the others, as the model had it.
            m_top = at > 0 ? expected[at - 1].dialog : std::string();
            // A recovery's answer with no dialog up is nothing done, in the model and here.
            if (m_origin[at].inRecovery && step == Step::answer && m_top.empty())
                continue;
            if (std::string failure = perform(step); !failure.empty())
                return stepName(at) + ": " + failure;
            // The step between two calls of one action is done: the process goes on (unless
            // that step was another action stopped after its first call, which holds on).
            if (at > 0 && linemodel::isHalf(m_sequence.steps[at - 1]) && !linemodel::isHalf(step) && m_running)
                ask("release");
            const std::string difference = comesToBe(expected[at]);
            if (std::getenv("SK_TOKEN_REAL_VERBOSE"))
                std::printf("  %s: %s\n", stepName(at).c_str(), linemodel::describe(expected[at]).c_str());
            if (!difference.empty())
                return stepName(at) + ": model / real: " + difference + "\n    the model: " + linemodel::describe(expected[at]);
        }
        return {};
    }

    std::string stepName(size_t at) const
    {
        return "step " + std::to_string(m_origin[at].step + 1) + " (" + (m_origin[at].inRecovery ? "recover: " : "") +
               linemodel::nameOf(m_sequence.steps[at]) + ")";
    }

    // A line to the application's process, and its answer (without the "@").
    std::string ask(const std::string& line)
    {
        if (!m_running)
            return {};
        m_process.write((line + "\n").c_str());
        return answer();
    }
    std::string answer()
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < testsupport::scaledMs(20000)) {
            while (m_process.canReadLine()) {
                const std::string read = m_process.readLine().trimmed().toStdString();
                if (!read.empty() && read[0] == '@')
                    return read.substr(1);
            }
            if (m_process.state() == QProcess::NotRunning)
                return "(ended)";
            m_process.waitForReadyRead(100);
        }
        return "(no answer)";
    }

    std::string launch()
    {
        if (m_running)
            return {};
        // Its home is the sequence's, kept from one process to the next.
        m_process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        // What the application's processes log, kept in the folder the tests run in when asked.
        if (std::getenv("SK_TOKEN_REAL_VERBOSE"))
            m_process.setStandardErrorFile(QDir::current().filePath(QStringLiteral("token-line-real-services.log")),
                                           QIODevice::Append);
        else
            m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=TokenLineDriver.DISABLED_Process"),
                         QStringLiteral("--gtest_also_run_disabled_tests")});
        if (!m_process.waitForStarted(testsupport::scaledMs(10000)))
            return "the application's process did not start";
        m_running = true;
        if (const std::string ready = answer(); ready != "ready")
            return "the application's process said " + ready;
        return {};
    }
    void ended()
    {
        m_process.waitForFinished(testsupport::scaledMs(10000));
        m_running = false;
    }

    static QString dialogTitle(const std::string& dialog)
    {
        if (dialog == "unlock")
            return g_dialogDisplay.isEmpty() ? QStringLiteral("Unlock Database") : QStringLiteral("^Unlock .*Keyring$");
        if (dialog == "access")
            return QStringLiteral("Access Request");
        return QStringLiteral("Delete entry");
    }
    // xdotool on KeePassXC's display: its output, or nullopt when it failed.
    static std::optional<QString> xdotool(const QStringList& arguments)
    {
        QProcess tool;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), g_dialogDisplay.isEmpty() ? qEnvironmentVariable("SK_KEEPASSXC_DISPLAY")
                                                                                : g_dialogDisplay);
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral("xdotool"), arguments);
        if (!tool.waitForFinished(testsupport::scaledMs(10000)) || tool.exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
    }
    // The shown windows of a dialog, the one over the others last (the X server lists them
    // in their stacking order).
    static QStringList windowsOf(const std::string& dialog)
    {
        // gcr's prompter gives the new keyring's password prompt no title: its shown
        // windows without a name.
        if (dialog == "newKeyring") {
            const auto prompts = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                                          QStringLiteral("gcr-prompter")});
            QStringList untitled;
            for (const QString& window : prompts ? prompts->split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList()) {
                if (const auto name = xdotool({QStringLiteral("getwindowname"), window}); name && name->isEmpty())
                    untitled.push_back(window);
            }
            return untitled;
        }
        const auto found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                    dialogTitle(dialog)});
        return found ? found->split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
    }
    // Each window of each dialog on KeePassXC's display, in the order of their names.
    static std::vector<std::string> dialogsShown()
    {
        std::vector<std::string> shown;
        // gnome-keyring's prompts, or KeePassXC's dialogs.
        const bool prompts = !g_dialogDisplay.isEmpty();
        for (const char* dialog : {"access", "deleteEntry", "newKeyring", "unlock"}) {
            const std::string name = dialog;
            if (prompts ? name == "access" || name == "deleteEntry" : name == "newKeyring")
                continue;
            for (qsizetype i = windowsOf(dialog).size(); i > 0; --i)
                shown.push_back(dialog);
        }
        return shown;
    }
    // The user's answer in the dialog over the others (where several of one kind are up,
    // the newest): keys pressed in it, or a click on its button that far from its bottom
    // right corner. Empty once the answer was given.
    static std::string answerInTopWindow(const std::string& dialog, const char* keys, std::optional<QPoint> button = {})
    {
        const QStringList windows = windowsOf(dialog);
        if (windows.isEmpty())
            return "no " + dialog + " dialog is shown";
        const QString window = windows.last();
        if (button) {
            // Where KeePassXC's main window came up over the dialog, the click waits until
            // the dialog is raised over it.
            if (const std::string failure = testsupport::KeePassXcService::clickInWindow(window, *button); !failure.empty())
                return failure;
        } else if (g_dialogDisplay.isEmpty()) {
            // KeePassXC's: pressed again where its main window took the keyboard meanwhile.
            if (const std::string failure = testsupport::KeePassXcService::pressInWindow(dialogTitle(dialog), window, keys);
                !failure.empty())
                return failure;
        } else {
            QStringList press{QStringLiteral("key")};
            press += QString::fromLatin1(keys).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (!xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}) || !xdotool(press))
                return std::string("xdotool could not press ") + keys;
        }
        // Gone, or (where another dialog of the same kind followed at once, in a window the
        // X server gave the same number) judged by what is seen after the step.
        testsupport::processEventsUntil([&] { return !windowsOf(dialog).contains(window); }, 3s);
        return {};
    }

    std::string perform(Step step)
    {
        using testsupport::KeePassXcService;
        switch (step) {
        case Step::launch:
            return launch();
        case Step::signInA:
        case Step::signInB:
            if (ask(std::string("signIn ") + (step == Step::signInA ? "A " : "B ") + std::to_string(m_serial + 1)) == "did")
                ++m_serial;
            return {};
        case Step::renewal:
            if (ask("renewal " + std::to_string(m_serial + 1)) == "did")
                ++m_serial;
            return {};
        case Step::signOut:
            ask("signOut");
            return {};
        case Step::request:
            ask("request");
            return {};
        case Step::halfSignInA:
        case Step::halfSignInB:
        case Step::halfRenewal:
        case Step::halfSignOut: {
            if (!m_running)
                return {};
            ask("hold");
            const std::string failure = perform(step == Step::halfSignInA   ? Step::signInA
                                                : step == Step::halfSignInB ? Step::signInB
                                                : step == Step::halfRenewal ? Step::renewal
                                                                            : Step::signOut);
            ask("held");
            return failure;
        }
        case Step::ctrlQ:
            if (m_running) {
                const std::string owed = ask("quit");
                if (owed.rfind("owed ", 0) != 0)
                    return "the quit said " + owed;
                m_owed = std::atoi(owed.c_str() + 5);
                m_quitOwed = true;
                ended();
            }
            return {};
        case Step::kill:
            if (m_running) {
                ::kill(pid_t(m_process.processId()), SIGKILL);
                ended();
            }
            return {};
        case Step::lock: {
            if (gnome()) {
                // As a screen lock: the service's own Lock (carried out once a stopped daemon goes on).
                auto lock = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                                                           QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
                lock << QVariant::fromValue(
                    QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/aliases/default"))});
                const QDBusPendingCall sent = QDBusConnection::sessionBus().asyncCall(lock, testsupport::scaledMs(10000));
                if (!m_stalled)
                    testsupport::processEventsUntil([&] { return sent.isFinished(); }, 10s);
                return {};
            }
            // As its window's lock button: KeePassXC answers once locked, or (under its
            // deletion dialog) not at all, so the answer is not waited for.
            const QString window = QStringLiteral("org.keepassxc.KeePassXC.MainWindow");
            QDBusConnection::sessionBus().asyncCall(
                QDBusMessage::createMethodCall(window, QStringLiteral("/keepassxc"), window, QStringLiteral("lockAllDatabases")),
                testsupport::scaledMs(10000));
            return {};
        }
        case Step::unlock:
            if (gnome())
                return unlockKeyringByHand();
            // By hand, in KeePassXC's window.
            if (KeePassXcService::locked() != true)
                return {};
            return m_keepassxc.unlock();
        case Step::answer:
        case Step::sayNo: {
            const std::string dialog = m_top;
            if (dialog.empty())
                return {};
            if (step == Step::sayNo)
                return answerInTopWindow(dialog, "Escape");
            if (gnome())
                return typePasswordInto(dialog);
            if (dialog == "unlock")
                return KeePassXcService::typePasswordIntoTheUnlockDialog();
            if (dialog == "access")
                return answerInTopWindow(dialog, "Return");
            return answerInTopWindow(dialog, nullptr, kDeleteButton);
        }
        case Step::withdrawAccess:
            if (gnome())
                return {}; // gnome-keyring grants no access per client: nothing to withdraw
            return m_keepassxc.resetClientAuthorizations();
        case Step::stopService:
        case Step::breakService:
            if (!gnome()) {
                // KeePassXC's user quits it; one that hangs is killed, and what waited for it
                // is lost. Nothing starts it on demand, so broken is the same as stopped.
                if (std::exchange(m_stalled, false) && m_keepassxcPid > 0)
                    ::kill(pid_t(m_keepassxcPid), SIGKILL);
                m_keepassxcPid = 0;
                return m_keepassxc.quit();
            }
            m_stalled = false;
            m_keyring.end(step == Step::breakService);
            return {};
        case Step::startService:
            m_stalled = false;
            if (!gnome()) {
                // Its user starts KeePassXC again, its database locked.
                if (const std::string failure = m_keepassxc.startAgain(); !failure.empty())
                    return failure;
                m_keepassxcPid = m_keepassxc.processId();
                return {};
            }
            return m_keyring.startAgain();
        case Step::stall:
            if (gnome())
                m_keepassxcPid = GnomeKeyring::processId();
            if (m_keepassxcPid <= 0)
                return {};
            ::kill(pid_t(m_keepassxcPid), SIGSTOP);
            m_stalled = true;
            return {};
        case Step::goOn:
            if (m_keepassxcPid > 0)
                ::kill(pid_t(m_keepassxcPid), SIGCONT);
            m_stalled = false;
            return {};
        case Step::timePasses:
            ask("timePasses");
            return {};
        case Step::removeKeyring:
            if (!gnome())
                break;
            return m_keyring.removeDefault(m_stalled);
        case Step::recover:
            break;
        }
        return "a step the real service does not take";
    }

    // What the user and KeePassXC's own tools see now.
    Seen seenNow(const Seen& expected)
    {
        Seen seen;
        seen.running = m_running;
        if (m_running) {
            const std::string said = ask("state");
            if (std::getenv("SK_TOKEN_REAL_VERBOSE"))
                std::printf("    the application: %s\n", said.c_str());
            std::istringstream state(said);
            std::string word, user, pending, token, refresh, broken;
            state >> word >> user >> pending >> token >> refresh >> broken;
            seen.user = user == "-" ? std::string() : user;
            seen.pending = pending == "pending";
            seen.callsOnTheirWay = said.find(" onTheirWay=yes") != std::string::npos;
            seen.token = token == "-" ? std::string() : token;
            seen.refresh = refresh == "-" ? std::string() : refresh;
            if (!broken.empty() && broken != "-")
                m_broken = broken;
        }
        seen.dialogs = dialogsShown();
        if (gnome()) {
            // A stopped daemon answers nothing; the model says so too. Its items are read
            // while the keyring is open (a read of a locked one would bring a prompt).
            // Asked only while the daemon runs: a question to a stopped one would start it.
            if (!m_stalled && GnomeKeyring::owned()) {
                seen.locked = GnomeKeyring::locked();
                if (seen.locked == false)
                    seen.items = GnomeKeyring::items();
            }
        } else if (expected.locked && !m_stalled) {
            seen.locked = testsupport::KeePassXcService::locked();
        }
        if (const auto entries = gnome() ? std::nullopt : m_keepassxc.entriesInFile()) {
            std::map<std::string, std::string> items;
            for (const auto& entry : *entries) {
                const auto server = entry.find("server");
                const auto user = entry.find("user");
                if (server != entry.end() && server->second == "Sonquill_Kit" && user != entry.end())
                    items[user->second] = entry.count("Password") != 0 ? entry.at("Password") : std::string();
            }
            seen.items = items;
        }
        if (std::exchange(m_quitOwed, false))
            seen.owed = m_owed;
        return seen;
    }

    // Waits (within the bound) until the real service shows what the model does; the
    // difference when it does not.
    std::string comesToBe(const Seen& expected)
    {
        QElapsedTimer waited;
        waited.start();
        std::string difference;
        for (;;) {
            const Seen seen = seenNow(expected);
            if (!m_broken.empty())
                return "the line broke a rule: " + m_broken;
            difference = linemodel::differences(expected, seen);
            if (difference.empty() || waited.elapsed() > testsupport::scaledMs(8000))
                return difference;
            // The quit's line is said once.
            if (seen.owed)
                m_quitOwed = true;
            testsupport::processEventsFor(150ms);
        }
    }

    bool gnome() const { return m_sequence.store == Store::gnomeKeyring; }

    // The password typed into gnome-keyring's prompt, as its user does; a new keyring's
    // prompt asks for it twice, in its password field and then in its confirmation.
    static std::string typePasswordInto(const std::string& dialog)
    {
        const QStringList windows = windowsOf(dialog);
        if (windows.isEmpty())
            return "no " + dialog + " prompt is shown";
        const QString window = windows.last();
        const auto type = [&] {
            return xdotool({QStringLiteral("type"), QStringLiteral("--window"), window, QString::fromLatin1(kKeyringPassword)})
                .has_value();
        };
        if (!xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}) || !type() ||
            (dialog == "newKeyring" &&
             (!xdotool({QStringLiteral("key"), QStringLiteral("--window"), window, QStringLiteral("Tab")}) || !type())) ||
            !xdotool({QStringLiteral("key"), QStringLiteral("--window"), window, QStringLiteral("Return")}))
            return "xdotool could not type into the " + dialog + " prompt";
        testsupport::processEventsUntil([&] { return !windowsOf(dialog).contains(window); }, 3s);
        return {};
    }
    // The user opens the keyring by hand: the password into the unlock prompt already up,
    // else into the one a keyring manager's unlock brings.
    std::string unlockKeyringByHand()
    {
        if (!windowsOf("unlock").isEmpty())
            return typePasswordInto("unlock");
        // With no default keyring, the user makes one: at the new-keyring prompt up, else at
        // the one a keyring manager's request brings.
        if (!windowsOf("newKeyring").isEmpty())
            return typePasswordInto("newKeyring");
        if (GnomeKeyring::hasDefault() == false) {
            if (const std::string failure = GnomeKeyring::askForANewDefault(); !failure.empty())
                return failure;
            if (!testsupport::processEventsUntil([] { return !windowsOf("newKeyring").isEmpty(); }, 10s))
                return "the new keyring's request brought no prompt";
            return typePasswordInto("newKeyring");
        }
        // A keyring manager's question starts a stopped daemon on demand (or fails to).
        if (GnomeKeyring::locked() != true)
            return {};
        if (const std::string failure = GnomeKeyring::askToUnlock(); !failure.empty())
            return failure;
        if (!testsupport::processEventsUntil([] { return !windowsOf("unlock").isEmpty(); }, 10s))
            return "the keyring's unlock brought no prompt";
        return typePasswordInto("unlock");
    }

    Sequence m_sequence;
    // Where each step of m_sequence comes from: the step of the sequence as written, and
    // whether it is one of the actions of its `recover`.
    struct Origin {
        size_t step;
        bool inRecovery;
    };
    std::vector<Origin> m_origin;
    testsupport::TemporaryHome m_home{"real-home"};
    GnomeKeyring m_keyring;
    testsupport::KeePassXcService m_keepassxc;
    qint64 m_keepassxcPid = 0;
    QProcess m_process;
    bool m_running = false;
    bool m_stalled = false;
    std::string m_top;
    int m_serial = 0;
    int m_owed = 0;
    bool m_quitOwed = false;
    std::string m_broken;
};

std::set<Step> kindsOf(const Sequence& sequence)
{
    return {sequence.steps.begin(), sequence.steps.end()};
}

} // namespace

// A process of the application for the sequences below: it ends at "quit", at the end of
// its input, or when killed.
TEST(TokenLineDriver, DISABLED_Process)
{
    Driver driver;
    std::string buffer;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QEventLoop loop;
    QObject::connect(&input, &QSocketNotifier::activated, &loop, [&] {
        char bytes[4096];
        const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (got <= 0) {
            loop.quit();
            return;
        }
        buffer.append(bytes, size_t(got));
        for (size_t end; (end = buffer.find('\n')) != std::string::npos;) {
            const std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            if (driver.take(line) == "quit") {
                std::fflush(stdout);
                ::_exit(0);
            }
        }
    });
    std::printf("@ready\n");
    std::fflush(stdout);
    loop.exec();
}

// The sequences where the model once said otherwise, then as many seeded sequences as fit in
// SK_TOKEN_REAL_SECONDS in all (120 by default; or SK_TOKEN_REAL_SEQUENCES of them), from
// SK_TOKEN_REAL_SEED, each chosen among the next seeds for the step kinds the run has not
// taken yet; SK_TOKEN_REAL_ONE replays one printed sequence instead (SK_TOKEN_REAL_VERBOSE
// prints what is seen after each step, and keeps what the processes log and the bus carries
// in token-line-real-services.log and token-line-real-services.bus). Every step kind the real
// service takes is taken at least once.
namespace {

// With SK_TOKEN_REAL_VERBOSE, what the sequences' bus carries, for a look at a difference.
void monitorTheBus(const std::string& address)
{
    if (!std::getenv("SK_TOKEN_REAL_VERBOSE"))
        return;
    auto* monitor = new QProcess(QCoreApplication::instance());
    monitor->setStandardOutputFile(QDir::current().filePath(QStringLiteral("token-line-real-services.bus")));
    monitor->start(QStringLiteral("dbus-monitor"), {QStringLiteral("--address"), QString::fromStdString(address)});
    monitor->waitForStarted(testsupport::scaledMs(5000));
}

// The runs of one kind of service, in a test of its own.
void runSequences(Store kind, uint64_t defaultSeconds, const std::vector<std::pair<const char*, const char*>>& named)
{
    const bool gnome = kind == Store::gnomeKeyring;
    const uint64_t seconds = environmentNumber("SK_TOKEN_REAL_SECONDS", defaultSeconds);
    const uint64_t count = environmentNumber("SK_TOKEN_REAL_SEQUENCES", 0);
    uint64_t seed = environmentNumber("SK_TOKEN_REAL_SEED", 20261217);
    std::set<std::string> left;
    std::set<Step> uncovered;
    for (const auto& entry : linemodel::kSteps) {
        bool unreal = false;
        for (const auto& other : unrealSteps(kind))
            unreal = unreal || other.step == entry.step;
        if (!unreal)
            uncovered.insert(entry.step);
    }
    QElapsedTimer running;
    running.start();
    const char* one = std::getenv("SK_TOKEN_REAL_ONE");
    // A replayed sequence runs in the test of its service only.
    if (one && (linemodel::parse(one).store == Store::gnomeKeyring) != gnome)
        return;
    if (!one) {
        for (const auto& [name, text] : named) {
            const Sequence sequence = realizable(linemodel::parse(text), left);
            std::printf("%s: %s\n", name, text);
            std::fflush(stdout);
            const std::string failure = RealRun(sequence).run();
            EXPECT_EQ(failure, "") << name << ": " << text;
            for (const Step step : sequence.steps)
                uncovered.erase(step);
        }
    }
    // The seeded sequences run until the budget is spent. Past it, the run goes on only for a
    // step kind not taken yet, for at most a budget of seeded sequences of their own: on a
    // slow machine the named ones alone may spend the whole budget.
    QElapsedTimer seeded;
    seeded.start();
    for (uint64_t done = 0; !::testing::Test::HasFailure(); ++done) {
        const qint64 budget = qint64(seconds) * 1000;
        if (one ? done == 1
                : count > 0 ? done == count
                            : running.elapsed() > budget && (uncovered.empty() || seeded.elapsed() > budget))
            break;
        Sequence sequence;
        std::string origin;
        if (one) {
            sequence = realizable(linemodel::parse(one), left);
            origin = "replayed";
        } else {
            // Among the next seeds on this service, the one that takes most kinds not taken yet.
            size_t best = 0;
            for (int tries = 0; tries < 64; ++seed) {
                const Sequence candidate = linemodel::generate(seed);
                if ((candidate.store == Store::gnomeKeyring) != gnome)
                    continue;
                ++tries;
                std::set<std::string> ignored;
                const Sequence real = realizable(candidate, ignored);
                size_t fresh = 0;
                for (const Step step : kindsOf(real))
                    fresh += uncovered.count(step);
                if (sequence.steps.empty() || fresh > best) {
                    best = fresh;
                    sequence = real;
                    origin = "seed " + std::to_string(seed);
                    left.insert(ignored.begin(), ignored.end());
                }
            }
        }
        std::printf("%s: %s\n", origin.c_str(), linemodel::describe(sequence).c_str());
        std::fflush(stdout);
        const std::string failure = RealRun(sequence).run();
        for (const Step step : sequence.steps) {
            uncovered.erase(step);
        }
        if (!failure.empty()) {
            ADD_FAILURE() << origin << ": " << linemodel::describe(sequence) << "\n    " << failure
                          << "\n    replay: SK_TOKEN_REAL_ONE=\"" << linemodel::describe(sequence) << "\"";
            break;
        }
    }
    for (const auto& reason : left)
        std::printf("left out: %s\n", reason.c_str());
    std::printf("%lld s\n", static_cast<long long>(running.elapsed() / 1000));
    if (!one && count == 0 && !::testing::Test::HasFailure()) {
        for (const Step step : uncovered)
            ADD_FAILURE() << "no sequence took the step " << linemodel::nameOf(step);
    }
}

} // namespace

TEST(TokenLineRealServices, KeePassXcShowsWhatTheModelDoesAfterEveryStep)
{
    if (const std::string reason = testsupport::KeePassXcService::unavailableReason(); !reason.empty())
        GTEST_SKIP() << reason;
    // KeePassXC, its dialogs and every process of the application on a bus of the test's own.
    testsupport::PrivateSessionBus bus;
    ASSERT_EQ(bus.start(), "");
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus.address()));
    monitorTheBus(bus.address());
    // Where the model once said otherwise than the real KeePassXC, first.
    runSequences(Store::keePassXc, 120, {
        // Its deletion dialog opens over the launch's access dialog, which waits below it.
        {"a deletion dialog over an access dialog",
         "keepassxc-confirming: launch signInB launch ctrlQ launch signOut answer answer answer"},
        // Opened from its window, the database leaves the unlock dialog of a write up, and the
        // write waits for its answer.
        {"an unlock dialog over a database opened by hand", "keepassxc: launch lock signInA unlock answer"},
        // The deletion dialog outlives its client; a yes to it then leaves the entry a new
        // sign-in wrote in its place.
        {"a deletion dialog left up by a quit",
         "keepassxc-confirming: launch halfSignInA signOut ctrlQ launch halfSignInB answer answer answer answer"},
        // Access dialogs come one after the other, also for a write over an item this client
        // was not granted.
        {"access dialogs one after the other",
         "keepassxc-confirming: launch signInA ctrlQ launch signOut sayNo signInB sayNo answer"},
        // Without its defaults too, a write over an item an earlier process wrote asks for
        // access (a renewal after a relaunch).
        {"a renewal after a relaunch", "keepassxc: launch signInB ctrlQ launch renewal answer"},
        // A stopped KeePassXC drops the calls of a client that has gone by the time it goes on.
        {"a write of a killed process", "keepassxc: launch halfSignInB stall launch kill goOn"},
        // Without its defaults, a read of its locked database finds nothing and asks nothing;
        // its database does not lock under an unlock dialog.
        {"a relaunch on a locked database", "keepassxc: launch signInB lock ctrlQ launch"},
        {"a lock under the unlock dialog", "keepassxc: launch halfSignInA lock unlock lock answer"},
        // The unlock dialog outlives its client, and the next process's writes wait behind it.
        // A no to the unlock dialog of a write: KeePassXC took nothing, though the keychain
        // library says done; the line writes again once the database is open.
        {"a sign-in whose unlock dialog is dismissed", "keepassxc-confirming: launch lock signInA sayNo sayNo ctrlQ launch"},
        {"a write's unlock dialog dismissed over a database opened by hand",
         "keepassxc: launch halfSignInA lock unlock sayNo timePasses"},
        // A sign-out's search whose unlock dialog is dismissed over a database opened by hand
        // finds nothing: the removal stays owed.
        {"a removal's unlock dialog dismissed over a database opened by hand",
         "keepassxc-confirming: launch signInA lock signOut unlock sayNo answer"},
        // Quit by its user, KeePassXC is not started on demand: the application's calls fail
        // at once; its user starts it again, its database locked, and the next launch's
        // removal asks once it is open. Broken is the same as quit.
        {"KeePassXC quit and started again",
         "keepassxc-confirming: launch signInA stopService signOut ctrlQ startService launch unlock timePasses answer"},
        {"a renewal while KeePassXC is away", "keepassxc: launch signInB breakService renewal ctrlQ startService launch recover"},
        // Quit and started again while the application runs: the KeePassXC that comes back
        // announces its database at once; the application goes on with it, and its sign-out
        // has KeePassXC ask before each deletion.
        {"KeePassXC quit and started again while the application runs",
         "keepassxc-confirming: launch signInA stopService startService unlock request signOut answer answer timePasses"},
        // Its database does not lock under its access request either (a client's grants
        // withdrawn in its settings, then a renewal over its items).
        {"a lock under an access request", "keepassxc: launch signInB withdrawAccess renewal lock answer answer"},
        // A launch's read of its locked database: the keychain library searches once for each
        // form of an item, and KeePassXC unlocks before each search; after a no to the first,
        // the read asks nothing more.
        {"a launch's unlock dialog dismissed", "keepassxc-confirming: launch lock signInA ctrlQ sayNo launch sayNo"},
        // KeePassXC quit while a sign-in's write waits at its unlock dialog: the write gets no
        // answer, the line's later calls go on, and the tokens land once it runs open again.
        {"KeePassXC quit under the unlock dialog of a write",
         "keepassxc-confirming: launch lock signInA stopService timePasses ctrlQ startService launch unlock answer "
         "timePasses"},
        // A read waits for an unlock dialog left up over a database opened by hand; the store's
        // own search and deletion under such a dialog go on.
        {"a read behind an unlock dialog left over a database opened by hand",
         "keepassxc-confirming: lock stall launch signInA ctrlQ goOn launch timePasses unlock request answer"},
        {"a removal under an unlock dialog left over a database opened by hand",
         "keepassxc-confirming: launch signInA kill lock launch unlock signOut sayNo answer"},
        // The next sign-in's writes wait behind the relaunch's read at its access request; the
        // refresh token's write then asks for access over the earlier sign-in's, which is
        // denied: KeePassXC keeps the old item and the keychain library says done. The write
        // is owed, and the quit says so.
        {"a write's access request denied",
         "keepassxc-confirming: launch halfSignInB ctrlQ launch halfSignOut signInB sayNo answer sayNo ctrlQ"},
        {"an unlock dialog left up by a quit",
         "keepassxc-confirming: launch lock signInA ctrlQ launch launch unlock launch signOut halfSignInB stall signInB "
         "timePasses launch"},
    });
}

TEST(TokenLineRealServices, GnomeKeyringShowsWhatTheModelDoesAfterEveryStep)
{
    for (const char* program : {"gnome-keyring-daemon", "secret-tool", "Xvfb", "xdotool", "/usr/libexec/gcr-prompter"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty() && !QFile::exists(QString::fromLatin1(program)))
            GTEST_SKIP() << program << " is not installed";
    }
    // gcr's prompter shows the daemon's prompts on a display of the test's own; the bus starts
    // it on demand, as a desktop's does, and the test starts the daemon of each sequence.
    OwnDisplay display;
    g_dialogDisplay = display.start();
    ASSERT_FALSE(g_dialogDisplay.isEmpty()) << "Xvfb did not start";
    testsupport::PrivateSessionBus bus;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    g_keyringFolderNote = folder.filePath(QStringLiteral("keyring-folder"));
    const QString script = folder.filePath(QStringLiteral("start-keyring.sh"));
    QFile scriptFile(script);
    ASSERT_TRUE(scriptFile.open(QIODevice::WriteOnly) && scriptFile.write(kStartOnDemand) > 0 && scriptFile.flush());
    scriptFile.close();
    ASSERT_EQ(bus.start(std::map<std::string, std::string>{
                  {"org.gnome.keyring.SystemPrompter", "/usr/libexec/gcr-prompter"},
                  {"org.gnome.keyring.PrivatePrompter", "/usr/libexec/gcr-prompter"},
                  {"org.freedesktop.secrets", "/bin/sh " + script.toStdString() + " " + g_keyringFolderNote.toStdString()}}),
              "");
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus.address()));
    monitorTheBus(bus.address());
    ASSERT_EQ(bus.updateActivationEnvironment({{QStringLiteral("DISPLAY"), g_dialogDisplay}}), "");
    runSequences(Store::gnomeKeyring, 75, {
        // A keyring deleted in a keyring manager; the new-keyring prompt of the next sign-in's
        // write is dismissed: no second prompt in that sign-in (the keychain library's write
        // tried again asked once more).
        {"a dismissed new-keyring prompt", "gnome-keyring: launch signInA removeKeyring signOut signInB sayNo timePasses"},
        // The daemon ended, then a keyring manager deletes the keyring with the daemon the bus
        // starts for it, which announces the deletion at once: the application goes on, and
        // the next sign-in's write makes a new keyring.
        {"a keyring deleted with a daemon started again",
         "gnome-keyring: launch signInA stopService removeKeyring signOut signInB answer timePasses"},
        // A relaunch finds nothing in the keyring locked under an ended process's unlock
        // prompt: no answer on the sign-in, which is asked again once the keyring is open.
        {"a launch behind an ended process's unlock prompt",
         "gnome-keyring: launch lock signInB ctrlQ launch answer timePasses"},
        // The daemon ends while a call waits at its unlock prompt: that call gets no answer,
        // and the line's calls go on with the daemon the bus starts next.
        {"a write waiting at the prompt of a daemon that ended",
         "gnome-keyring: launch lock signInB stopService startService unlock timePasses"},
        {"a launch's read waiting at the prompt of a daemon that ended",
         "gnome-keyring: launch signInA lock ctrlQ launch stopService request timePasses unlock timePasses"},
        // The daemon ends while a sign-in's write, its first call kept by the stalled daemon, is
        // between two calls: the write is given up and goes no further, so the daemon the bus
        // starts next shows no unlock prompt for it; the line writes once the keyring is open.
        {"a write between two calls of a daemon that ended",
         "gnome-keyring: launch lock stall signInB stopService request request goOn unlock timePasses"},
        // A keyring manager deletes the keyring while its unlock prompt for a call is up: the
        // prompt stays, and the call gets no answer at once (a yes to the prompt would never
        // complete it). The user's answer to the prompt left up asks nothing more (a no let
        // the write go on to ask for a new keyring); the tokens land once a keyring is made.
        {"a yes to the unlock prompt of a write whose keyring was deleted",
         "gnome-keyring: launch lock signInB removeKeyring answer unlock timePasses"},
        {"a no to the unlock prompt of a write whose keyring was deleted",
         "gnome-keyring: launch lock signInB removeKeyring sayNo timePasses unlock timePasses request"},
        {"a yes to the unlock prompt of a launch's read whose keyring was deleted",
         "gnome-keyring: launch signInA lock ctrlQ launch removeKeyring answer timePasses unlock timePasses request"},
        // A renewal's write waits at a stalled daemon for its first call, the store's question of
        // the collection; the process is killed, and the daemon goes on: nothing is written.
        {"a renewal at a stalled daemon whose process was killed",
         "gnome-keyring: launch signInB stall renewal kill goOn launch"},
        // The daemon ends under a write's new-keyring prompt: the write is given up, and the
        // line's check starts a new daemon on demand at once (which then stalls).
        {"a daemon started again by the line's check after one that ended under a prompt",
         "gnome-keyring: launch removeKeyring signInA stopService stall signInA halfSignOut signInB"},
        {"a sign-out at a daemon started again after one that ended under a prompt",
         "gnome-keyring: launch removeKeyring signInA stopService stall signOut signInB"},
        // A sign-in's second write goes just as the daemon ends, before the process heard of
        // it: that daemon never had the write, which starts the next one.
        {"a write asked just as the daemon ended", "gnome-keyring: launch halfSignInB stopService ctrlQ sayNo request"},
        // A write fails while the daemon cannot start; its user starts it right after. The step
        // is over once the write's answer has come (else the write reached the new daemon,
        // which has no keyring, and asked for one).
        {"a write that fails as the daemon is started again",
         "gnome-keyring: launch lock signInA signInB removeKeyring breakService signInA signOut halfSignInB startService "
         "halfSignInA answer"},
    });
    g_dialogDisplay.clear();
    g_keyringFolderNote.clear();
}
