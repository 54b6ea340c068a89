#pragma once

#include "AppShellFixture.h"

#include <QtGlobal>

#include <map>
#include <string>

// The steps the keyring cases share, whichever secret service runs on their private bus:
// a case runs in a process of its own, drives the application as a user does and may run
// an earlier run in yet another process, in its home.
namespace apptest {

// What a case's process reads: the case it runs, and the file where it notes each service
// process it starts.
inline constexpr const char* kCaseVariable = "SK_KEYRING_CASE";
inline constexpr const char* kServicePidFileVariable = "SK_KEYRING_SERVICE_PID_FILE";
// The run an earlier process makes, and the home it makes it in (the case's).
inline constexpr const char* kEarlierRunVariable = "SK_EARLIER_RUN";
inline constexpr const char* kEarlierRunHomeVariable = "SK_EARLIER_RUN_HOME";

// Runs one case (`test`, a disabled test of this executable) in a process of its own, on a
// session bus of its own that starts nothing on demand: no secret service and no prompter
// appear unless the case starts them. A case that died leaves the services it noted
// running, perhaps paused: each of them whose process name begins with `program` is woken
// and sent `endSignal`.
// `serviceFiles` (name -> program) are services the bus starts on demand.
void runCaseOnPrivateBus(const std::string& test, const char* caseName, const char* program, int endSignal,
                         const std::map<std::string, std::string>& serviceFiles = {});
// Notes a service process the case started, for runCaseOnPrivateBus.
void noteServiceProcess(qint64 pid);
// A case's name as a test's name.
std::string caseTestName(const ::testing::TestParamInfo<const char*>& info);

class KeyringShellSteps : public AppShell {
protected:
    // A new process of the application: nothing in memory, the desktop's secret store.
    virtual void nextRun();
    void launchNextRun();
    // As the quit does, the run ends once the store has answered the token calls on their
    // way, or its bound has passed.
    static void waitForTokenCalls();
    // The application's way out without a key press, then what a new process would find
    // on disk.
    void quit();
    // Ctrl+Q on the window, as the application's main() runs the quit: the time from the
    // key to the end of the event loop, which must come within the quit's bound.
    qint64 quitWithCtrlQ();
    // What is left of the run once its event loop has ended.
    void endRun();

    // The user signs in on the login screen with a code (over whatever number the field
    // still shows); the fake cloud answers with the account given.
    void signInOnTheLoginScreen(const nlohmann::json& account, const char* phone = kPhone);
    // 设置, then 退出登录 on the settings screen.
    void signOutInTheSettings();
    // A request that needs the token, as the record list's sync makes: true when it was
    // answered, false when it failed (with the message shown to the user).
    bool listRecords(std::string& failure);
    void expectEveryRequestCarries(const std::string& token = "access-tok-1");

    // The run before the next launch, in a process of its own (`test`), in this case's home
    // and on its bus.
    void earlierRunInItsOwnProcess(const std::string& test, const char* run,
                                   std::map<std::string, std::string> environment = {});
    // In the earlier run's process: the home of the case that started it.
    void moveIntoTheEarlierRunsHome();
};

} // namespace apptest
