#include "AppShellFixture.h"

#include "app/KitQuitController.h"
#include "base/xlog/Xlog.h"
#include "base/xlog/XlogAppender.h"
#include "base/xlog/XlogCrypto.h"
#include "base/xlog/XlogDecoder.h"
#include "foundation/account/UserAccountItem.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/log/LogHelper.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

std::string today()
{
    return QDate::currentDate().toString(QStringLiteral("yyyyMMdd")).toStdString();
}

// A lock on a file as another process holds it (a copy of the log folder, a process stuck
// on a stalled network home): the writers' lock of the day's log file, on an open file of
// its own, so it keeps everyone else's out, this process's log writer included.
class HeldLock {
public:
    explicit HeldLock(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        m_held = m_fd >= 0 && ::flock(m_fd, LOCK_EX) == 0;
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    bool held() const { return m_held; }
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_held = false;
    }

private:
    int m_fd = -1;
    bool m_held = false;
};

// The built program as a user starts it, on the test services' X server, with a home of
// its own, no peers and its log on: signed out, it shows its login window.
class LaunchLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display (scripts/with-test-services gives one)";
        const QString home = QString::fromStdString(m_root.path());
        testsupport::insertHome(m_environment, home);
        m_environment.insert(QStringLiteral("SONQUILL_DONGLE_SOCKET"), home + QStringLiteral("/no-dongle.sock"));
        m_environment.insert(QStringLiteral("SONQUILL_LOG_PUBLIC_KEY"),
                             QString::fromStdString(base::xlog::XlogCrypto::toHex(m_keys.publicKey)));
        m_environment.insert(QStringLiteral("SONQUILL_REPORT_FIRST_WINDOW"), QStringLiteral("1"));
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        m_logDirectory = m_root.path() + "/.local/share/Sonquill_Kit/AppLog";
        std::filesystem::create_directories(m_logDirectory);
    }
    void TearDown() override
    {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(testsupport::scaledMs(10000));
        }
    }

    // Starts the program and waits until it reports its first window on screen, at most
    // `bound`; how long that took, none when it did not come.
    std::optional<std::chrono::milliseconds> launch(std::chrono::milliseconds bound)
    {
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(m_environment);
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const auto started = std::chrono::steady_clock::now();
        m_process->start(QStringLiteral(SK_APP_PROGRAM), {});
        QByteArray out;
        std::optional<std::chrono::milliseconds> took;
        testsupport::processEventsUntil(
            [&] {
                out += m_process->readAllStandardOutput();
                const qsizetype at = out.indexOf("first-window-exposed ");
                const qsizetype end = at < 0 ? -1 : out.indexOf('\n', at);
                if (end > at) {
                    const auto exposed = std::chrono::nanoseconds(
                        out.mid(at + 21, end - at - 21).trimmed().toLongLong());
                    took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::time_point(exposed) - started);
                }
                return took.has_value() || m_process->state() == QProcess::NotRunning;
            },
            bound);
        return took;
    }

    // Ends the program with SIGTERM, as a desktop's log-out does; true when it ended by
    // itself with status 0, within the signal's deadline and a little more.
    ::testing::AssertionResult terminate()
    {
        QElapsedTimer ending;
        ending.start();
        m_process->terminate();
        if (!m_process->waitForFinished(testsupport::scaledMs(30000)))
            return ::testing::AssertionFailure() << "still running after SIGTERM";
        if (m_process->exitStatus() != QProcess::NormalExit)
            return ::testing::AssertionFailure() << "killed by signal " << m_process->exitCode();
        if (m_process->exitCode() != 0)
            return ::testing::AssertionFailure() << "ended with " << m_process->exitCode();
        if (ending.elapsed() > KitQuitController::kSignalDeadlineSeconds * 1000 + testsupport::scaledMs(1000))
            return ::testing::AssertionFailure() << "ended " << ending.elapsed() << " ms after SIGTERM";
        return ::testing::AssertionSuccess();
    }

    std::string logText() const { return testsupport::decodedLogText(m_logDirectory, m_keys.privateKey); }

    testsupport::TemporaryDirectory m_root;
    base::xlog::XlogCrypto::KeyPair m_keys = *base::xlog::XlogCrypto::generateKeyPair();
    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();
    std::string m_logDirectory;
    std::unique_ptr<QProcess> m_process;
};

} // namespace

// The last run's records wait in the log's cache (its quit gave up on a writer stuck in
// the writers' lock of the day's file), and the process that holds that lock still holds
// it at the next launch: the first window shows within the launch's usual time, what the
// cache held reaches the log once the lock comes free, ahead of this run's lines, and a
// SIGTERM, with the lock taken again, ends the program cleanly within its deadline.
TEST_F(LaunchLog, TheFirstWindowDoesNotWaitForTheLogLockOfAnotherProcess)
{
    // The usual time: a launch beside nobody's lock.
    const auto usual = launch(testsupport::scaled(60s));
    ASSERT_TRUE(usual.has_value()) << "the launch showed no window";
    ASSERT_TRUE(terminate());

    // What the last run left in the cache: a copy of an open log's cache file, taken while
    // its record is there and nowhere else.
    const std::string marker = "left in the cache by the last run 4b1e";
    {
        testsupport::TemporaryDirectory elsewhere;
        base::xlog::XlogConfig config;
        config.directory = elsewhere.path();
        config.namePrefix = "EPLOG";
        config.publicKeyHex = base::xlog::XlogCrypto::toHex(m_keys.publicKey);
        base::xlog::XlogAppender last;
        ASSERT_TRUE(last.open(config));
        base::xlog::XlogRecordInfo info;
        info.level = base::xlog::kLevelInfo;
        info.tag = "_";
        last.write(info, marker);
        std::filesystem::copy_file(last.cacheFilePath(), m_logDirectory + "/EPLOG.mmap",
                                   std::filesystem::copy_options::overwrite_existing);
        last.close();
    }
    ASSERT_EQ(logText().find(marker), std::string::npos);

    const std::string dayFile = m_logDirectory + "/EPLOG_" + today() + ".xlog";
    std::optional<HeldLock> lock(std::in_place, dayFile);
    ASSERT_TRUE(lock->held());
    const auto bound = 3 * *usual + testsupport::scaled(3s);
    const auto took = launch(bound);
    ASSERT_TRUE(took.has_value()) << "no window within " << bound.count() << " ms (the usual launch took "
                                  << usual->count() << " ms)";
    EXPECT_LE(*took, bound);
    EXPECT_EQ(m_process->state(), QProcess::Running);
    EXPECT_EQ(logText().find(marker), std::string::npos) << "written past another process's lock";

    // The lock comes free: the cache's record follows without anything else happening.
    lock.reset();
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return logText().find(marker) != std::string::npos; }, 20s))
        << "the last run's record did not reach the log";

    lock.emplace(dayFile);
    ASSERT_TRUE(lock->held());
    const qint64 lockedRun = m_process->processId();
    EXPECT_TRUE(terminate());
    lock.reset();
    // What that run could not write stays in its cache for the next launch.
    EXPECT_TRUE(launch(testsupport::scaled(60s)).has_value());
    ASSERT_TRUE(terminate());
    base::xlog::XlogDecoder decoder(m_keys.privateKey);
    const auto records = decoder.decodeFile(dayFile).records;
    std::vector<size_t> markers;
    std::vector<size_t> lockedRunsLines;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].message == marker)
            markers.push_back(i);
        if (records[i].mainThreadId == lockedRun)
            lockedRunsLines.push_back(i);
    }
    ASSERT_EQ(markers.size(), 1u) << "the last run's record is not in the log once";
    ASSERT_FALSE(lockedRunsLines.empty()) << "the run beside the lock lost its lines";
    EXPECT_LT(markers.front(), lockedRunsLines.front()) << "that run's lines came before the last run's";
}

namespace {

// Run in a process of its own by the test below.
class LaunchLogQuit : public apptest::AppShell {};

} // namespace

// A SIGTERM while the sign-in's tokens wait for the secret store and the log writer is
// stuck in the day's lock: the quit waits for the store up to its ceiling, the log's close
// gets what is left before the signal's deadline, and the process leaves its event loop
// and winds down before the deadline would end it.
TEST_F(LaunchLogQuit, DISABLED_SignalWithTheStoreAndTheLogWriterStuck)
{
    const auto keys = *base::xlog::XlogCrypto::generateKeyPair();
    setenv("SONQUILL_LOG_PUBLIC_KEY", base::xlog::XlogCrypto::toHex(keys.publicKey).c_str(), 1);
    launch();
    ASSERT_TRUE(base::xlog::Xlog::appender().isOpen());
    HeldLock lock(LogHelper::logDirectory() + "/EPLOG_" + today() + ".xlog");
    ASSERT_TRUE(lock.held());
    KITLOG("written while another process holds the day's lock");
    store->holdCalls = true;
    UserAccountManager::shared().updateUserInfo(UserAccountItem::decode(accountJson()));
    ASSERT_TRUE(UserAccountManager::shared().tokenCallsOnTheirWay());

    QElapsedTimer quitting;
    qint64 loopEnded = 0;
    qint64 logClosed = 0;
    {
        // Wired as the application's main() wires it.
        KitQuitController quitter;
        quitter.installSignalHandlers();
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, delegate.get(), [&] {
            loopEnded = quitting.elapsed();
            delegate->applicationWillTerminate();
            logClosed = quitting.elapsed();
        });
        QTimer::singleShot(0, [&] {
            quitting.start();
            ::raise(SIGTERM);
        });
        QTimer stuck;
        stuck.setSingleShot(true);
        QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        stuck.start(testsupport::scaledMs(15000));
        EXPECT_EQ(QApplication::exec(), 0);
    }
    const qint64 deadline = KitQuitController::kSignalDeadlineSeconds * 1000;
    EXPECT_GE(loopEnded, KitQuitController::kQuitCeiling.count() - 100) << "the quit did not wait for the store";
    EXPECT_FALSE(base::xlog::Xlog::appender().isOpen());
    // The close takes no more than what was left before the time kept for the rest of the
    // way out (nothing, where the quit's own wait ended late on a busy machine).
    const qint64 leftForTheClose = std::max<qint64>(0, deadline - KitQuitController::kAfterTheLog.count() - loopEnded);
    EXPECT_LE(logClosed - loopEnded, leftForTheClose + 100)
        << "the log's close ran into the time kept for the rest of the way out";
    std::printf("quit: loop ended after %lld ms, log closed after %lld ms\n", static_cast<long long>(loopEnded),
                static_cast<long long>(logClosed));
    store->holdCalls = false;
    unsetenv("SONQUILL_LOG_PUBLIC_KEY");
}

// The process above ends by itself with status 0: not by the deadline's alarm.
TEST(LaunchLogQuitProcess, ASignalsQuitFitsTheLogsCloseInsideItsDeadline)
{
    const auto child = settingstest::runChildTest("LaunchLogQuit.DISABLED_SignalWithTheStoreAndTheLogWriterStuck", {});
    EXPECT_EQ(child.exitCode, 0) << (child.exitCode == -1 ? "killed (the deadline's alarm?)\n" : "") << child.output;
}
