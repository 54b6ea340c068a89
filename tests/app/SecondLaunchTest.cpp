#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

// After Qt's headers: Xlib defines names that Qt's use.
#include "TopLevelWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The X server's windows, with a cover window of the test's own.
class XView : public TopLevelWindows {
public:
    XView() = default;
    ~XView()
    {
        if (m_cover != 0)
            XDestroyWindow(m_display, m_cover);
    }

    // The largest top-level window on screen of that process; 0 for none.
    Window mainWindowOf(qint64 pid) { return TopLevelWindows::mainWindowOf(pid, m_cover); }

    // A window of the test's own laid over that one, on top of everything.
    void cover(Window window)
    {
        XWindowAttributes attributes;
        ASSERT_TRUE(XGetWindowAttributes(m_display, window, &attributes));
        if (m_cover == 0) {
            XSetWindowAttributes settings {};
            settings.override_redirect = True;
            m_cover = XCreateWindow(m_display, DefaultRootWindow(m_display), attributes.x, attributes.y,
                                    unsigned(attributes.width), unsigned(attributes.height), 0, CopyFromParent,
                                    InputOutput, CopyFromParent, CWOverrideRedirect, &settings);
            XMapWindow(m_display, m_cover);
        }
        XRaiseWindow(m_display, m_cover);
        XSync(m_display, False);
        ASSERT_TRUE(isAbove(m_cover, window));
    }

    // Whether that window is stacked above the test's cover.
    bool isAboveCover(Window window) { return isAbove(window, m_cover); }

private:
    bool isAbove(Window upper, Window lower)
    {
        const std::vector<Window> stack = topLevels();
        const auto u = std::find(stack.begin(), stack.end(), upper);
        const auto l = std::find(stack.begin(), stack.end(), lower);
        return u != stack.end() && l != stack.end() && u > l;
    }

    Window m_cover = 0;
};

// The built program as a user starts it from the desktop, on the test services' X
// server, with a home of its own and no peers: signed out, it shows its login window.
class SecondLaunch : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display (scripts/with-test-services gives one)";
        ASSERT_TRUE(x.isOpen());
        const QString home = QString::fromStdString(m_root.path());
        testsupport::insertHome(m_environment, home);
        m_environment.insert(QStringLiteral("SONQUILL_DONGLE_SOCKET"), home + QStringLiteral("/no-dongle.sock"));
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // The running instance is ended from outside; its leak report would only slow
        // that down.
        m_environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    }
    void TearDown() override
    {
        for (const auto& process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(testsupport::scaledMs(10000));
            }
        }
    }

    QProcess* start()
    {
        auto& process = m_processes.emplace_back(std::make_unique<QProcess>());
        process->setProcessEnvironment(m_environment);
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(QStringLiteral(SK_APP_PROGRAM), {});
        return process.get();
    }

    // The process ended by itself, with status 0, and did not crash.
    static void expectCleanExit(QProcess* process)
    {
        // (Waiting for a process that has already ended answers false.)
        if (process->state() != QProcess::NotRunning) {
            ASSERT_TRUE(process->waitForFinished(testsupport::scaledMs(60000))) << "still running";
        }
        ASSERT_NE(process->error(), QProcess::FailedToStart);
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit) << ended(process);
        EXPECT_EQ(process->exitCode(), 0) << ended(process);
    }

    static std::string ended(QProcess* process)
    {
        return process->exitStatus() == QProcess::CrashExit ? "killed by signal " + std::to_string(process->exitCode())
                                                            : "ended with " + std::to_string(process->exitCode());
    }

    Window waitForMainWindow(QProcess* process)
    {
        Window window = 0;
        testsupport::processEventsUntil(
            [&] {
                window = process->state() == QProcess::Running ? x.mainWindowOf(process->processId()) : 0;
                return window != 0 || process->state() == QProcess::NotRunning;
            },
            60s);
        return window;
    }

    XView x;

private:
    testsupport::TemporaryDirectory m_root;
    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

TEST_F(SecondLaunch, ExitsAtOnceAndBringsTheRunningWindowForwardEveryTime)
{
    QProcess* first = start();
    const Window window = waitForMainWindow(first);
    ASSERT_NE(window, 0u) << "the first start showed no window";

    // Each later start finds the window under another one and must bring it up again.
    for (int launch = 0; launch < 10; ++launch) {
        SCOPED_TRACE(launch);
        ASSERT_NO_FATAL_FAILURE(x.cover(window));
        QProcess* second = start();
        expectCleanExit(second);
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return x.isAboveCover(window); }, 10s))
            << "the running window did not come forward";
        ASSERT_EQ(first->state(), QProcess::Running) << ended(first);
        if (HasFailure())
            break;
    }

    // Several at once, as a hurried double-click on the desktop icon sends them.
    std::vector<QProcess*> burst;
    for (int i = 0; i < 6; ++i)
        burst.push_back(start());
    for (QProcess* second : burst)
        expectCleanExit(second);
    EXPECT_EQ(x.mainWindowOf(first->processId()), window);

    // The running instance still quits cleanly.
    first->terminate();
    expectCleanExit(first);
}

TEST_F(SecondLaunch, StartsAtTheSameMomentLeaveOneRunning)
{
    std::vector<QProcess*> starts;
    for (int i = 0; i < 4; ++i)
        starts.push_back(start());
    // One of them runs and shows its window; every other one ends by itself without
    // crashing, whether it found the first before or after it opened the display.
    QProcess* running = nullptr;
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] {
            const auto ended = std::count_if(starts.begin(), starts.end(),
                                             [](QProcess* p) { return p->state() == QProcess::NotRunning; });
            for (QProcess* p : starts)
                if (p->state() == QProcess::Running && x.mainWindowOf(p->processId()) != 0)
                    running = p;
            return ended == qsizetype(starts.size()) - 1 && running != nullptr;
        },
        90s))
        << "not exactly one start kept running with a window";
    for (QProcess* p : starts) {
        if (p != running)
            expectCleanExit(p);
    }
    running->terminate();
    expectCleanExit(running);
}

} // namespace
