/*
 * Provides the test fixture that launches the application shell against a fake business API, plus
 * helpers for the tests that use it. SetUp resets the shared singletons, starts the fake server
 * and points the API environment variables at it, and TearDown undoes the same steps. A test can
 * store an account with signedInEarlier before launch, which builds the window and delegate and
 * records what was drawn first. waitFor and pump run the event loop. The other helpers connect a
 * simulated dongle, swap the desktop URL opener for none or for a script, and click the login
 * page's agreement link.
 */
#include "AppShellFixture.h"

#include "base/UserDefaults.h"
#include "device/DongleKitManager.h"
#include "device/hid/HidManager.h"
#include "device/hid/HidSocketBackend.h"
#include "device/protocol/CommandManager.h"
#include "fakes/DongleAudioFile.h"
#include "fakes/SimulatedDongle.h"
#include "foundation/account/EPRecordCategoryHelper.h"
#include "foundation/account/UserAccountItem.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "network/ApiAccountBridge.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTest>

#include <cstdlib>

namespace apptest {

void AppShell::SetUp()
{
    base::UserDefaults::resetForTesting();
    EPPhoneCallPersistenceManager::resetForTesting();
    EPRecordCategoryHelper::resetForTesting();
    // The account manager and the tests share this in-memory store, so signedInEarlier can persist
    // into it and launch can read from it.
    store = std::make_shared<settingstest::MemorySecretStore>();
    UserAccountManager::resetForTesting(store);
    server = std::make_unique<FakeBusinessApi>(kKeyPrefix);
    // The server must be listening before its base URL is put into the environment.
    ASSERT_TRUE(server->listen());
    setenv("SONQUILL_API_BASE_URL", server->baseUrl().c_str(), 1);
    setenv("SONQUILL_API_KEY_PREFIX", kKeyPrefix, 1);
    setenv("SONQUILL_API_GID", "0123456789abcdef0123456789abcdef", 1);
    // Empty providers, so no token or logout handler carries over from an earlier test.
    ApiAccountBridge::setTokenProvider({});
    ApiAccountBridge::setLogoutHandler({});
}

void AppShell::TearDown()
{
    // The delegate holds the window as a raw pointer, so it is destroyed first. The pump then lets
    // queued events and deferred deletions run while the server still answers.
    delegate.reset();
    window.reset();
    pump(20);
    server.reset();
    pump(20);
    for (const char* name : {"SONQUILL_API_BASE_URL", "SONQUILL_API_KEY_PREFIX", "SONQUILL_API_GID"})
        unsetenv(name);
    // A fresh store, so the next test does not find this test's account.
    UserAccountManager::resetForTesting(std::make_shared<settingstest::MemorySecretStore>());
    EPPhoneCallPersistenceManager::resetForTesting();
    EPRecordCategoryHelper::resetForTesting();
    base::UserDefaults::resetForTesting();
}

nlohmann::json AppShell::accountJson(const std::string& token, const std::string& refresh)
{
    // The shape that UserAccountItem::decode reads, with the given token and refresh token.
    return {{"userid", "u-42"},
            {"register", false},
            {"refreshtoken_expire", 2592000},
            {"logintype", "0"},
            {"userinfo", {{"caller", kPhone}, {"nickname", "小王"}}},
            {"token_expire", 2592000},
            {"token", token},
            {"refreshtoken", refresh}};
}

void AppShell::signedInEarlier(bool guideFinished)
{
    // The account and the guide flag go through the manager into the store.
    UserAccountManager::shared().updateUserInfo(UserAccountItem::decode(accountJson()));
    UserAccountManager::shared().updateAppSetting(
        [guideFinished](AppSetting& setting) { setting.didFnishedWelcomeGuider = guideFinished; });
    // The next run starts with nothing in memory.
    UserAccountManager::resetForTesting(store);
}

void AppShell::launch(KitRecordEnginePeers peers, QSize size)
{
    // The window is created before the delegate, which receives its raw pointer.
    window = std::make_unique<KitWindowController>();
    AppDelegate::Options options;
    options.startDeviceLink = false;
    options.useTrayIcon = false;
    // No test starts the process's own HID link: the recording engines use the link the
    // test made, or none (the recording screens still have engines to show).
    options.recordingPeers = std::move(peers);
    // The first route's wait for the secret store, stretched on a slow machine like the
    // tests' own bounds.
    options.storedTokensWait = testsupport::scaled(options.storedTokensWait);
    delegate = std::make_unique<AppDelegate>(window.get(), options);
    delegate->applicationDidFinishLaunching();
    firstDrawnContent = nullptr;
    firstDrawn = false;
    // Connected before show(), so the first paint is seen. Only the content controller of that
    // first paint is kept.
    QObject::connect(window.get(), &KitWindowController::firstPainted, window.get(), [this] {
        if (!firstDrawn)
            firstDrawnContent = window->contentViewController();
        firstDrawn = true;
    });
    // An invalid size, such as a default QSize, keeps the window's own size.
    if (size.isValid())
        window->resize(size);
    window->show();
}

bool AppShell::waitFor(const std::function<bool()>& condition, int ms)
{
    // Returns whether the condition became true within ms.
    return testsupport::processEventsUntil(condition, std::chrono::milliseconds(ms));
}

void AppShell::pump(int ms)
{
    // At least one turn, however late this thread runs again on a busy machine.
    QElapsedTimer timer;
    timer.start();
    // A do-while, so at least one turn runs even for ms of 0. Each turn blocks for at most 5 ms.
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    while (timer.elapsed() < ms);
}

void connectSimulatedDongle(const std::string& folder, std::unique_ptr<SimulatedDongle>& dongle,
                            std::unique_ptr<HidManager>& hid, std::shared_ptr<DongleKitManager>& hub,
                            std::shared_ptr<CommandManager>& commands)
{
    using namespace std::chrono_literals;
    // The audio is set before start(), so the recordings have it from the first connection. A
    // failed ASSERT returns early and leaves later outputs unset.
    const auto call = DongleAudioFile::twoVoiceCall(folder);
    ASSERT_TRUE(call);
    dongle = std::make_unique<SimulatedDongle>(folder + "/dongle.sock");
    dongle->setAudioForRecordings(call->first, call->second);
    ASSERT_TRUE(dongle->start());
    hid = std::make_unique<HidManager>(std::make_unique<HidSocketBackend>(dongle->socketPath()));
    // The application's own hub: the record list listens to it for new records.
    hub = DongleKitManager::sharedPointer();
    // The sound-device check the application starts once its window is up, made now:
    // a test that then says the kit's sound is ready is not overruled by it later.
    hub->watchSoundDevices();
    // The waits follow the link's order: client connected, HID connected, then SPP pushed up and
    // seen by the hub. Each wait is bounded at 5 seconds.
    commands = CommandManager::create(*hid, hub);
    ASSERT_TRUE(dongle->waitForClient(5s));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return hub->hidConnected(); }, 5s));
    ASSERT_TRUE(dongle->pushSppState(SimulatedDongle::SppState::up));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return hub->sppConnected(); }, 5s));
}

NoDesktopOpener::NoDesktopOpener()
    : m_path(qgetenv("PATH"))
    , m_browser(qgetenv("BROWSER"))
{
    // PATH points at an empty temporary folder, so no opener program is found. BROWSER is put back
    // afterwards only if it was non-empty.
    qputenv("PATH", m_empty.path().toUtf8());
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
    qputenv("SONQUILL_WEB_HOST", "https://pages.example.invalid");
}

NoDesktopOpener::~NoDesktopOpener()
{
    qputenv("PATH", m_path);
    if (!m_browser.isEmpty())
        qputenv("BROWSER", m_browser);
    qunsetenv("SONQUILL_WEB_HOST");
}

FakeDesktopOpener::FakeDesktopOpener(int exitStatus)
    : m_path(qgetenv("PATH"))
    , m_browser(qgetenv("BROWSER"))
{
    const QString script = m_folder.filePath(QStringLiteral("xdg-open"));
    QFile file(script);
    // The script appends its first argument as a line to "opened" and exits with the given status.
    // A non-zero status also writes an error line to stderr.
    if (file.open(QIODevice::WriteOnly)) {
        QByteArray text = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + m_folder.filePath(QStringLiteral("opened")).toUtf8() + "'\n";
        if (exitStatus != 0)
            text += "echo \"xdg-open: no method available for opening '$1'\" >&2\n";
        text += "exit " + QByteArray::number(exitStatus) + "\n";
        file.write(text);
        file.close();
        // Without the owner execute bit the shell would not run the script.
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }
    // Prepended, so this xdg-open is found before any on the system.
    qputenv("PATH", m_folder.path().toUtf8() + ":" + m_path);
    qunsetenv("BROWSER");
    qputenv("SONQUILL_WEB_HOST", "https://pages.example.invalid");
}

FakeDesktopOpener::~FakeDesktopOpener()
{
    qputenv("PATH", m_path);
    if (!m_browser.isEmpty())
        qputenv("BROWSER", m_browser);
    qunsetenv("SONQUILL_WEB_HOST");
}

QStringList FakeDesktopOpener::openedUrls() const
{
    QFile file(m_folder.filePath(QStringLiteral("opened")));
    // No file means nothing was opened, and an empty list is returned.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace apptest

void apptest::clickAgreementLink(KitLoginViewController* login)
{
    QLabel* links = nullptr;
    // If several visible labels match, the last one found is used.
    for (auto* label : login->findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral("用户协议")) && label->isVisible())
            links = label;
    ASSERT_NE(links, nullptr) << "no agreement link on the login page";
    // The line reads " 用户协议 和 隐私政策 ": the first link takes its first third.
    const QPoint onLink(links->contentsRect().left() + links->contentsRect().width() / 5, links->height() / 2);
    QTest::mouseClick(links, Qt::LeftButton, {}, onLink);
}
