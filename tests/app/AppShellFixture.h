#pragma once

#include "app/AppDelegate.h"
#include "app/KitLoginViewController.h"
#include "app/KitMainViewController.h"
#include "app/KitWindowController.h"
#include "fakes/FakeBusinessApi.h"
#include "foundation/account/SettingsTestSupport.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

class CommandManager;
class DongleKitManager;
class HidManager;
class SimulatedDongle;

namespace apptest {

inline constexpr const char* kKeyPrefix = "ApPt3st1";
inline constexpr const char* kPhone = "13812345678";

// A fresh home, fresh settings and account, the fake business API on loopback, and the
// main window with its launch delegate (no dongle link, no tray icon).
class AppShell : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The account a sign-in returns.
    static nlohmann::json accountJson(const std::string& token = "access-tok-1", const std::string& refresh = "refresh-tok-1");
    // A user who signed in during an earlier run: the account is stored, and the next
    // launch finds it.
    void signedInEarlier(bool guideFinished = true);
    // The launch: the main window with its delegate, its recording engines on the given
    // dongle link (none by default), at the given size (the window's own by default).
    void launch(KitRecordEnginePeers peers = {}, QSize size = {});
    // Runs the event loop until the condition holds (five seconds at most).
    static bool waitFor(const std::function<bool()>& condition, int ms = 5000);
    // Lets queued work run for a while.
    static void pump(int ms);

    size_t requestsFor(const std::string& path) const { return server->requestsFor(path).size(); }

    testsupport::TemporaryHome home;
    std::shared_ptr<settingstest::MemorySecretStore> store;
    std::unique_ptr<FakeBusinessApi> server;
    std::unique_ptr<KitWindowController> window;
    std::unique_ptr<AppDelegate> delegate;
    // What the window showed when it was first drawn: the first screen the user saw.
    bool firstDrawn = false;
    QPointer<QWidget> firstDrawnContent;
};

// While it lives, the web pages have a host but the desktop has nothing that opens
// them or folders: no xdg-open or browser on the path, no browser named in the
// environment.
class NoDesktopOpener {
public:
    NoDesktopOpener();
    ~NoDesktopOpener();

private:
    QTemporaryDir m_empty;
    QByteArray m_path;
    QByteArray m_browser;
};

// While it lives, the web pages have a host and the desktop's opener is a script of
// ours, first on the path, that notes each address it is given and answers with the
// exit status it was made with, as xdg-open does: 0 once a browser took the page, 3
// (with its message on stderr) when it found no way to open it.
class FakeDesktopOpener {
public:
    explicit FakeDesktopOpener(int exitStatus);
    ~FakeDesktopOpener();

    // The addresses it was asked to open, oldest first.
    QStringList openedUrls() const;

private:
    QTemporaryDir m_folder;
    QByteArray m_path;
    QByteArray m_browser;
};

// Clicks the "用户协议" link of the login page's agreement line, as a user does.
void clickAgreementLink(KitLoginViewController* login);

// Starts the simulated dongle on a socket in `folder`, playing the two-voice call for
// recordings, and links the real transport and command protocol to the application's own
// hub with the earbuds up. A step that does not happen fails the test fatally.
void connectSimulatedDongle(const std::string& folder, std::unique_ptr<SimulatedDongle>& dongle,
                            std::unique_ptr<HidManager>& hid, std::shared_ptr<DongleKitManager>& hub,
                            std::shared_ptr<CommandManager>& commands);

} // namespace apptest
