/*
 * Runs keyring cases from two sides: a parent that starts each case in a child process on a
 * private session bus, and the steps a case uses inside that child. The parent passes the case
 * name, the bus address and a pid file to the child through the environment. The child appends to
 * that file the pids given to noteServiceProcess, and once the child exits the parent wakes and
 * signals those services. Inside a case, launchNextRun resets in-memory state before each launch,
 * quit waits for pending token calls before termination, and endRun drops the window and delegate.
 */
#include "KeyringShellSteps.h"

#include "app/KitQuitController.h"
#include "base/UserDefaults.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "network/APIRequest.h"
#include "network/NetworkError.h"
#include "support/PrivateSessionBus.h"
#include "support/TimeScale.h"
#include "uikit/fields/LoginInputTextFiled.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fstream>

namespace apptest {

void runCaseOnPrivateBus(const std::string& test, const char* caseName, const char* program, int endSignal,
                         const std::map<std::string, std::string>& serviceFiles)
{
    testsupport::PrivateSessionBus bus;
    // start returns an error message, which is empty on success.
    const std::string failure = bus.start(serviceFiles);
    ASSERT_TRUE(failure.empty()) << failure;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The pid file lives in a temporary folder that is removed only when this function returns,
    // after the cleanup below has read it.
    const std::string pidFile = folder.filePath(QStringLiteral("service-pids")).toStdString();
    // The case's bound: its steps' own bounds end a failure sooner; beside a full parallel run
    // a case with two earlier runs takes over a minute. It stays inside the test's own limit,
    // so that what the case printed is seen.
    const auto child = settingstest::runChildTest(
        test, {{kCaseVariable, caseName}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {kServicePidFileVariable, pidFile}},
        240000);
    // A paused process cannot end: it is woken first. Only the service is signalled.
    std::ifstream pids(pidFile);
    // Reads whitespace-separated pids until extraction fails, so a truncated or garbled entry ends
    // the loop.
    for (long pid = 0; pids >> pid;) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        // The /proc comm check skips a pid reused by another process. rfind(program, 0) == 0 is a
        // prefix test: program "keyd" matches comm "keyd-daemon".
        if (pid > 0 && comm >> name && name.rfind(program, 0) == 0) {
            ::kill(pid_t(pid), SIGCONT);
            ::kill(pid_t(pid), endSignal);
        }
    }
    // Checked only after the cleanup, so leftover services are ended even when the case failed.
    EXPECT_EQ(child.exitCode, 0) << child.output;
}

void noteServiceProcess(qint64 pid)
{
    const QString pidFile = qEnvironmentVariable(kServicePidFileVariable);
    // Outside runCaseOnPrivateBus the variable is unset and nothing is written. Append mode lets
    // several services accumulate in one file.
    if (!pidFile.isEmpty() && pid > 0)
        std::ofstream(pidFile.toStdString(), std::ios::app) << pid << "\n";
}

std::string caseTestName(const ::testing::TestParamInfo<const char*>& info)
{
    std::string name;
    // Each character that is not alphanumeric becomes an underscore, so "store-locked" becomes
    // "store_locked", a valid test name.
    for (const char* c = info.param; *c != 0; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

void KeyringShellSteps::nextRun()
{
    // Clearing these singletons makes the next launch read from disk, as a fresh process would.
    base::UserDefaults::resetForTesting();
    UserAccountManager::resetForTesting();
}

void KeyringShellSteps::launchNextRun()
{
    nextRun();
    server->clearRequests();
    launch();
    ASSERT_TRUE(waitFor([&] { return firstDrawn; }, testsupport::scaledMs(10000)));
}

void KeyringShellSteps::waitForTokenCalls()
{
    testsupport::processEventsUntil([] { return !UserAccountManager::shared().tokenCallsOnTheirWay(); },
                                    KitQuitController::kQuitCeiling);
}

void KeyringShellSteps::quit()
{
    waitForTokenCalls();
    // delegate is null when no launch happened, so quit then only ends the run.
    if (delegate)
        delegate->applicationWillTerminate();
    endRun();
}

qint64 KeyringShellSteps::quitWithCtrlQ()
{
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get(), testsupport::scaledMs(5000)));
    KitQuitController quitter;
    QElapsedTimer quitting;
    // The key press is deferred until exec's loop runs; the timer starts there, so took measures
    // from the key to the loop's end.
    QTimer::singleShot(0, [&] {
        quitting.start();
        QTest::keyClick(window->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    });
    // A quit that does not end fails the case instead of hanging it.
    QTimer stuck;
    stuck.setSingleShot(true);
    // Exit code 99 tells a stuck quit apart from the 0 of a normal one.
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    stuck.start(testsupport::scaledMs(15000));
    EXPECT_EQ(QApplication::exec(), 0) << "Ctrl+Q did not end the application";
    const qint64 took = quitting.elapsed();
    // The allowed time is the quit ceiling plus one scaled second of slack.
    EXPECT_LT(took, KitQuitController::kQuitCeiling.count() + testsupport::scaledMs(1000)) << "the quit overran its bound";
    return took;
}

void KeyringShellSteps::endRun()
{
    delegate.reset();
    window.reset();
    pump(20);
    base::UserDefaults::resetForTesting();
}

void KeyringShellSteps::signInOnTheLoginScreen(const nlohmann::json& account, const char* phone)
{
    server->script("user/login", FakeBusinessApi::Reply::success(account));
    KitLoginViewController* login = delegate->loginVC();
    ASSERT_EQ(window->contentViewController(), login);
    // Ctrl+A selects the field's current text, so the typed number replaces it.
    QTest::keyClick(login->phoneNumberTextFiled(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(login->phoneNumberTextFiled(), QString::fromLatin1(phone));
    QTest::keyClicks(login->verifyCodeTextFiled(), QStringLiteral("246810"));
    login->checkPrivicyLabel()->setChecked(true);
    QTest::mouseClick(login->loginButton(), Qt::LeftButton);
}

void KeyringShellSteps::signOutInTheSettings()
{
    KitMainViewController* main = delegate->mainVC();
    QTest::mouseClick(main->settingButton(), Qt::LeftButton);
    auto* logout = main->childScreen(2)->findChild<QAbstractButton*>(QStringLiteral("logoutButton"));
    ASSERT_NE(logout, nullptr);
    QTest::mouseClick(logout, Qt::LeftButton);
}

bool KeyringShellSteps::listRecords(std::string& failure)
{
    // Stays empty until either callback runs; if the wait times out, value_or yields false.
    std::optional<bool> answered;
    // The subscription is kept in request so it stays alive until this function returns.
    auto request = requestTransferList(20, 0).subscribe([&](const nlohmann::json&) { answered = true; },
                                                        [&](base::rx::Error error) {
                                                            failure = errorMessage(error);
                                                            answered = false;
                                                        });
    EXPECT_TRUE(waitFor([&] { return answered.has_value(); }, testsupport::scaledMs(30000)));
    return answered.value_or(false);
}

void KeyringShellSteps::expectEveryRequestCarries(const std::string& token)
{
    // A request that lacks base or token compares as an empty string, so it fails with its path
    // shown.
    for (const auto& request : server->requests())
        EXPECT_EQ(request.body.value("base", nlohmann::json::object()).value("token", std::string()), token)
            << request.path;
}

void KeyringShellSteps::earlierRunInItsOwnProcess(const std::string& test, const char* run,
                                                  std::map<std::string, std::string> environment)
{
    environment[kEarlierRunVariable] = run;
    // The child reads this path back in moveIntoTheEarlierRunsHome.
    environment[kEarlierRunHomeVariable] = home.path();
    const auto child = settingstest::runChildTest(test, environment, 120000);
    EXPECT_EQ(child.exitCode, 0) << child.output;
}

void KeyringShellSteps::moveIntoTheEarlierRunsHome()
{
    const std::string folder = qEnvironmentVariable(kEarlierRunHomeVariable).toStdString();
    ASSERT_FALSE(folder.empty());
    setenv("HOME", folder.c_str(), 1);
    // The XDG folders are set explicitly, since inherited values would still point at this
    // process's old locations.
    setenv("XDG_CONFIG_HOME", (folder + "/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (folder + "/.cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder + "/.local/share").c_str(), 1);
    // Both are reset so that they read again from the new home.
    base::UserDefaults::resetForTesting();
    EPPhoneCallPersistenceManager::resetForTesting();
}

} // namespace apptest
