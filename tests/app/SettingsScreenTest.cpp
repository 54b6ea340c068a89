#include "AppShellFixture.h"

#include "app/KitQuitController.h"
#include "app/device/KitDeviceViewController.h"
#include "app/settings/GlobalHotKeyController.h"
#include "app/settings/PortalHotKeyBackend.h"
#include "app/settings/KitSettingViewController.h"
#include "app/settings/WebPageOpener.h"
#include "base/UserDefaults.h"
#include "base/rx/Disposable.h"
#include "base/xlog/Xlog.h"
#include "base/xlog/XlogCrypto.h"
#include "device/DongleKitManager.h"
#include "device/hid/HidManager.h"
#include "device/hid/HidSocketBackend.h"
#include "device/protocol/CommandManager.h"
#include "fakes/FakeGlobalShortcutsPortal.h"
#include "fakes/SimulatedDongle.h"
#include "foundation/SharedSignals.h"
#include "foundation/account/RecognitionDisplayNames.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/log/LogHelper.h"
#include "screens/export/ExportManager.h"
#include "screens/export/ExportSuccessAlertController.h"
#include "screens/export/RecordExportAlertController.h"
#include "speech/engines/KitA2DPRecordEngine.h"
#include "speech/engines/KitCallRecordEngine.h"
#include "support/HeadlessCompositor.h"
#include "support/PrivateSessionBus.h"
#include "support/ProcessFileLock.h"
#include "uikit/controls/KitCustomButton.h"
#include "uikit/controls/KitPlainAlertController.h"
#include "uikit/controls/KitSimpleDropButton.h"
#include "uikit/controls/SimpleBackImageButton.h"
#include "uikit/controls/ToastView.h"

#include <Chordwell/HotKey.h>
#include <Chordwell/HotKeyBackend.h>
#include <Chordwell/HotKeyFiledEditor.h>

#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>

using namespace apptest;
using Reply = FakeBusinessApi::Reply;
using testsupport::HeadlessCompositor;

namespace {

int g_xError = 0;
int recordXError(Display*, XErrorEvent* event)
{
    g_xError = event->error_code;
    return 0;
}

class SettingsScreen : public AppShell {
protected:
    void SetUp() override
    {
        AppShell::SetUp();
        signedInEarlier();
        launch();
        ASSERT_NE(delegate->mainVC(), nullptr);
        // Built as its first showing builds it.
        screen = qobject_cast<KitSettingViewController*>(delegate->mainVC()->childScreen(2));
        ASSERT_NE(screen, nullptr);
    }

    void TearDown() override
    {
        GlobalHotKeyController::shared().apply({}, false);
        AppShell::TearDown();
    }

    QString toastText() const
    {
        const auto toasts = screen->findChildren<ToastView*>();
        return toasts.isEmpty() ? QString() : toasts.last()->message();
    }

    KitSettingViewController* screen = nullptr;
};

} // namespace

TEST(SettingsAccount, ElevenCharactersAreMaskedInTheMiddleOthersShownAsTheyAre)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"13812345678", "138 **** 5678"},
        {"1381234567", "1381234567"},
        {"138123456789", "138123456789"},
        {"", ""},
    };
    for (const auto& [caller, shown] : cases)
        EXPECT_EQ(KitSettingViewController::maskedAccount(caller), shown) << caller.toStdString();
}

TEST_F(SettingsScreen, ShowsTheSignedInAccountMaskedAndTheVersion)
{
    EXPECT_EQ(screen->acountNameLabel()->text(), QStringLiteral("138 **** 5678"));
    EXPECT_TRUE(screen->versionLabel()->text().startsWith(QStringLiteral("当前版本: ")));
    EXPECT_GT(screen->versionLabel()->text().size(), QStringLiteral("当前版本: ").size());
}

TEST_F(SettingsScreen, CheckBoxesAreStoredAndSurviveARestart)
{
    const std::vector<std::pair<QCheckBox*, std::function<bool(const AppSetting::Recording&)>>> boxes = {
        {screen->autoRecordCheckButton(), [](const auto& r) { return bool(r.autoRecord); }},
        {screen->autoConvertTextButton(), [](const auto& r) { return bool(r.convertTextInRecording); }},
        {screen->saveDataInA2dp(), [](const auto& r) { return bool(r.saveDataInA2dpRecord); }},
        {screen->useSubtitleInA2dpButton(), [](const auto& r) { return bool(r.useSubtitleInA2dpRecord); }},
    };
    std::vector<AppSetting::Recording> announced;
    auto sub = recordingSettingChangedSubject().subscribe([&](const AppSetting::Recording& r) { announced.push_back(r); });
    for (const auto& [box, field] : boxes) {
        const bool before = box->isChecked();
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        EXPECT_EQ(box->isChecked(), !before) << box->objectName().toStdString();
        EXPECT_EQ(field(UserAccountManager::shared().appSetting().recordingSetting()), !before);
        ASSERT_FALSE(announced.empty());
        EXPECT_EQ(field(announced.back()), !before);
    }
    sub.dispose();
    const auto expected = UserAccountManager::shared().appSetting().recordingSetting();
    // A new run reads them back from the stored settings.
    UserAccountManager::resetForTesting(store);
    UserAccountManager::shared().loadSetting();
    EXPECT_EQ(UserAccountManager::shared().appSetting().recordingSetting(), expected);
}

TEST_F(SettingsScreen, DomainRowFollowsTheLanguageChosenHereOrElsewhere)
{
    auto withLanguage = [](const char* raw) {
        auto recording = UserAccountManager::shared().appSetting().recordingSetting();
        recording.language = *LanguageCode::fromRawValue(raw);
        UserAccountManager::shared().setRecordingSetting(recording);
    };
    auto name = [](const std::string& key) { return QString::fromStdString(RecognitionDisplayNames::text(key)); };

    withLanguage("en"); // on the device page, say
    EXPECT_EQ(screen->languageButton()->customText(), QStringLiteral("英语"));
    EXPECT_TRUE(screen->domainButton()->isHidden());
    EXPECT_TRUE(screen->domainLabel()->isHidden());
    withLanguage("cn");
    EXPECT_FALSE(screen->domainButton()->isHidden());
    EXPECT_FALSE(screen->domainLabel()->isHidden());

    screen->updateLanguageValue(name("ja_lang_name"));
    EXPECT_EQ(UserAccountManager::shared().appSetting().recordingSetting().language->rawValue(), "ja");
    EXPECT_TRUE(screen->domainButton()->isHidden());
    screen->updateLanguageValue(QStringLiteral("no such language"));
    EXPECT_EQ(UserAccountManager::shared().appSetting().recordingSetting().language->rawValue(), "ja");
    screen->updateLanguageValue(name("cn_lang_name"));
    EXPECT_FALSE(screen->domainButton()->isHidden());

    // The domain menu's titles end in two spaces; the domain is stored all the same.
    QMenu* menu = screen->makeDomainMenu();
    ASSERT_EQ(menu->actions().size(), 10);
    const QString title = menu->actions().at(4)->text();
    EXPECT_TRUE(title.endsWith(QStringLiteral("  ")));
    menu->actions().at(4)->trigger();
    EXPECT_EQ(UserAccountManager::shared().appSetting().recordingSetting().domian->rawValue(), "medical");
    EXPECT_EQ(screen->domainButton()->customText(), title.trimmed());
    delete menu;

    QMenu* languages = screen->makeLanguageMenu();
    const auto items = languages->actions();
    ASSERT_EQ(items.size(), 25);
    EXPECT_FALSE(items.at(0)->isEnabled());
    EXPECT_EQ(items.at(0)->text(), QStringLiteral("语言"));
    EXPECT_TRUE(items.at(11)->isSeparator());
    EXPECT_FALSE(items.at(12)->isEnabled());
    EXPECT_EQ(items.at(12)->text(), QStringLiteral("方言"));
    delete languages;
}

TEST_F(SettingsScreen, CloudSwitchOnAsksTheServerAndKeepsItsAnswer)
{
    server->script("user/other/config", Reply::success(nullptr));
    QCheckBox* sw = screen->autoBackupButton();
    ASSERT_FALSE(sw->isChecked());
    sw->click();
    ASSERT_TRUE(waitFor([&] { return toastText() == QStringLiteral("云空间已开启"); }));
    EXPECT_TRUE(sw->isChecked());
    EXPECT_TRUE(UserAccountManager::shared().appSetting().cloudSetting->autoBackupEnable);
    EXPECT_TRUE(autoBackupEnableRelay().value());
    const auto sent = server->requestsFor("user/other/config");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].body.dump().find("\"auto_backup\":true"), std::string::npos) << sent[0].body.dump();
}

TEST_F(SettingsScreen, ACloudSwitchTheServerRefusesGoesBackToTheOldState)
{
    for (const Reply& reply : {Reply::failure("100001", "失败"), Reply::dropped(Reply::Drop::afterBody), Reply::status(500)}) {
        server->script("user/other/config", reply);
        QCheckBox* sw = screen->autoBackupButton();
        for (auto* toast : screen->findChildren<ToastView*>())
            delete toast;
        sw->click();
        ASSERT_TRUE(waitFor([&] { return toastText() == QStringLiteral("操作失败"); }));
        EXPECT_FALSE(sw->isChecked());
        EXPECT_FALSE(UserAccountManager::shared().appSetting().cloudSetting->autoBackupEnable);
        EXPECT_FALSE(autoBackupEnableRelay().value());
    }
}

TEST_F(SettingsScreen, TurningTheCloudOffAsksFirst)
{
    server->script("user/other/config", Reply::success(nullptr));
    autoBackupEnableRelay().accept(true);
    QCheckBox* sw = screen->autoBackupButton();
    ASSERT_TRUE(sw->isChecked());

    auto visibleAlert = [] {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* a = qobject_cast<KitPlainAlertController*>(w); a && a->isVisible())
                return a;
        return static_cast<KitPlainAlertController*>(nullptr);
    };
    sw->click();
    ASSERT_TRUE(waitFor([&] { return visibleAlert() != nullptr; }));
    KitPlainAlertController* alert = visibleAlert();
    EXPECT_EQ(alert->alertTitle, QStringLiteral("确认关闭云空间？"));
    alert->cancelButton()->click();
    ASSERT_TRUE(waitFor([&] { return sw->isChecked() && visibleAlert() == nullptr; }));
    EXPECT_EQ(requestsFor("user/other/config"), 0u);

    sw->click();
    ASSERT_TRUE(waitFor([&] { return visibleAlert() != nullptr; }));
    alert = visibleAlert();
    alert->okButton()->click();
    ASSERT_TRUE(waitFor([&] { return toastText() == QStringLiteral("云空间已关闭"); }));
    EXPECT_FALSE(sw->isChecked());
    EXPECT_FALSE(autoBackupEnableRelay().value());
    EXPECT_EQ(requestsFor("user/other/config"), 1u);
}

template <typename T>
T* shownWidget()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<T*>(widget); found && found->isVisible())
            return found;
    }
    return nullptr;
}

// The log export from the button: the sheet asks for the folder, the zip lands there and
// the support tool decodes the log files in it; a folder that cannot be written says so.
// The log's cache and the day's log file, each held under a lock that goes with any closed
// descriptor of it (flock() on an NFS home), are in the zip and keep their locks.
TEST_F(SettingsScreen, ExportedLogZipDecodesWithTheSupportTool)
{
    const auto keys = *base::xlog::XlogCrypto::generateKeyPair();
    setenv("SONQUILL_LOG_PUBLIC_KEY", base::xlog::XlogCrypto::toHex(keys.publicKey).c_str(), 1);
    std::filesystem::create_directories(LogHelper::logDirectory());
    const std::string cache = LogHelper::logDirectory() + "/EPLOG.mmap";
    std::optional<testsupport::ProcessFileLock> lock(std::in_place, cache);
    ASSERT_TRUE(lock->taken());
    const std::string day = QDate::currentDate().toString("yyyyMMdd").toStdString();
    std::optional<testsupport::ProcessFileLock> dayLock(std::in_place, LogHelper::logDirectory() + "/EPLOG_" + day + ".xlog");
    ASSERT_TRUE(dayLock->taken());
    LogHelper::xlogInit();
    ASSERT_EQ(base::xlog::Xlog::appender().cacheFilePath(), cache);
    const std::string marker = "settings log export check 4f1c";
    KITLOG(marker);

    QTemporaryDir out;
    exportedFileURLs().clear();
    screen->findChild<QAbstractButton*>(QStringLiteral("exportLogButton"))->click();
    ASSERT_TRUE(waitFor([] { return shownWidget<RecordExportAlertController>() != nullptr; }));
    auto* sheet = shownWidget<RecordExportAlertController>();
    EXPECT_TRUE(sheet->isExportLog());
    sheet->choosePath(out.path());
    sheet->clickConfirmButton();
    ASSERT_TRUE(waitFor([] { return shownWidget<ExportSuccessAlertController>() != nullptr; }, 30000));
    ASSERT_EQ(exportedFileURLs().size(), 1u);
    const QString zip = QString::fromStdString(exportedFileURLs().front());
    EXPECT_EQ(QFileInfo(zip).absolutePath(), QDir(out.path()).absolutePath());
    EXPECT_TRUE(lock->held()) << "the export let the log cache's lock go";
    EXPECT_TRUE(dayLock->held()) << "the export let the day's log file's lock go";
    // Taken at once: the application's threads may log on after the export.
    const std::string cacheBytes = lock->contents();
    shownWidget<ExportSuccessAlertController>()->handleCloseAction();
    LogHelper::xLogDeinit();
    unsetenv("SONQUILL_LOG_PUBLIC_KEY");
    lock.reset();
    dayLock.reset();

    QTemporaryDir unpacked;
    QProcess unzip;
    unzip.start(QStringLiteral("python3"),
                {QStringLiteral("-c"), QStringLiteral("import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); z.extractall(sys.argv[2]);"
                                                      "print('\\n'.join(n for n in z.namelist() if n.endswith('.xlog')))"),
                 zip, unpacked.path()});
    ASSERT_TRUE(unzip.waitForFinished(testsupport::scaledMs(20000)));
    ASSERT_EQ(unzip.exitCode(), 0) << unzip.readAllStandardError().toStdString();
    QStringList logFiles;
    for (const QString& name : QString::fromUtf8(unzip.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        logFiles << QDir(unpacked.path()).filePath(name);
    ASSERT_FALSE(logFiles.isEmpty());
    // The cache's bytes: the same size and header as the held file (records the
    // application wrote since may differ).
    const std::string zippedCache = testsupport::readFile(QDir(unpacked.path()).filePath("EPLOG.mmap").toStdString());
    EXPECT_EQ(zippedCache.size(), cacheBytes.size());
    EXPECT_GE(zippedCache.size(), 64u);
    EXPECT_EQ(zippedCache.substr(0, 64), cacheBytes.substr(0, 64));

    QProcess decode;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SONQUILL_LOG_PRIVATE_KEY"), QString::fromStdString(base::xlog::XlogCrypto::toHex(keys.privateKey)));
    decode.setProcessEnvironment(env);
    decode.start(QStringLiteral(SK_XLOG_DECODE), logFiles);
    ASSERT_TRUE(decode.waitForFinished(testsupport::scaledMs(30000)));
    EXPECT_EQ(decode.exitCode(), 0) << decode.readAllStandardError().toStdString();
    const QString decoded = QString::fromUtf8(decode.readAllStandardOutput());
    EXPECT_TRUE(decoded.contains(QString::fromStdString(marker))) << decoded.right(2000).toStdString();

    // A folder that cannot be made (its parent is a file): a sheet that says why and
    // stays until it is closed; no success sheet, nothing listed.
    QFile blocker(QDir(out.path()).filePath(QStringLiteral("a-file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    screen->findChild<QAbstractButton*>(QStringLiteral("exportLogButton"))->click();
    ASSERT_TRUE(waitFor([] { return shownWidget<RecordExportAlertController>() != nullptr; }));
    sheet = shownWidget<RecordExportAlertController>();
    const QString impossible = QDir(out.path()).filePath(QStringLiteral("a-file/logs"));
    sheet->choosePath(impossible);
    sheet->clickConfirmButton();
    ASSERT_TRUE(waitFor([] { return shownWidget<KitPlainAlertController>() != nullptr; }, 30000));
    auto* failure = shownWidget<KitPlainAlertController>();
    EXPECT_EQ(failure->titleLabel()->text(), QStringLiteral("导出日志失败"));
    EXPECT_TRUE(failure->contentLabel()->text().startsWith(QStringLiteral("无法创建文件夹 ") + impossible))
        << failure->contentLabel()->text().toStdString();
    pump(2500);
    EXPECT_TRUE(failure->isVisible()) << "gone before it could be read";
    EXPECT_EQ(shownWidget<ExportSuccessAlertController>(), nullptr);
    EXPECT_TRUE(exportedFileURLs().empty());
    failure->okButtonClick();
    EXPECT_TRUE(waitFor([] { return shownWidget<KitPlainAlertController>() == nullptr; }));

    // A folder that does not exist yet is made, and the log lands in it.
    exportedFileURLs().clear();
    screen->findChild<QAbstractButton*>(QStringLiteral("exportLogButton"))->click();
    ASSERT_TRUE(waitFor([] { return shownWidget<RecordExportAlertController>() != nullptr; }));
    sheet = shownWidget<RecordExportAlertController>();
    const QString fresh = QDir(out.path()).filePath(QStringLiteral("new/logs"));
    sheet->choosePath(fresh);
    sheet->clickConfirmButton();
    ASSERT_TRUE(waitFor([] { return shownWidget<ExportSuccessAlertController>() != nullptr; }, 30000));
    ASSERT_EQ(exportedFileURLs().size(), 1u);
    EXPECT_EQ(QFileInfo(QString::fromStdString(exportedFileURLs()[0])).path(), fresh);

    // "在文件夹中显示" where the desktop has no file manager (the tests' private bus has
    // none, and nothing on the path opens folders): a toast says so over the page.
    {
        NoDesktopOpener nothingOpens;
        auto* done = shownWidget<ExportSuccessAlertController>();
        QAbstractButton* reveal = nullptr;
        for (auto* button : done->findChildren<QAbstractButton*>())
            if (button->text() == QStringLiteral("在文件夹中显示"))
                reveal = button;
        ASSERT_NE(reveal, nullptr);
        QTest::mouseClick(reveal, Qt::LeftButton);
        EXPECT_TRUE(waitFor([] { return shownWidget<ExportSuccessAlertController>() == nullptr; }));
        ASSERT_TRUE(waitFor([&] { return !window->findChildren<ToastView*>().isEmpty(); }));
        auto* toast = window->findChildren<ToastView*>().last();
        EXPECT_EQ(toast->message(), ExportSuccessAlertController::kNoFileManagerMessage);
        EXPECT_EQ(toast->style(), ToastDisplayStyle::error);
        EXPECT_TRUE(toast->isVisible());
    }
}

// A log writer stuck in the writers' lock of the day's file (another process on a stalled
// network home holds it): 导出日志 shows the export busy and takes no second click, the
// export gives up at its bound with the failure sheet and writes nothing, and Ctrl+Q still
// ends within its ceiling and the log's own wait. The records the writer could not write
// stay in the cache file, and the next start brings them back from there.
TEST_F(SettingsScreen, AStuckLogWriterEndsTheExportAtItsBoundAndDoesNotHoldTheQuit)
{
    const auto keys = *base::xlog::XlogCrypto::generateKeyPair();
    setenv("SONQUILL_LOG_PUBLIC_KEY", base::xlog::XlogCrypto::toHex(keys.publicKey).c_str(), 1);
    LogHelper::xlogInit();
    KITLOG("written before the writer stuck");
    LogHelper::xLogFlush();
    const std::string dayFile = LogHelper::logDirectory() + "/EPLOG_"
        + QDate::currentDate().toString("yyyyMMdd").toStdString() + ".xlog";
    const int stalled = ::open(dayFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(stalled, 0);
    ASSERT_EQ(::flock(stalled, LOCK_EX), 0);
    const std::string marker = "written while the writer is stuck 7d2e";
    KITLOG(marker);

    QTest::mouseClick(delegate->mainVC()->settingButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return screen->isVisible(); }));
    QAbstractButton* exportButton = screen->exportLogButton();
    ASSERT_NE(exportButton, nullptr);
    QTemporaryDir out;
    exportedFileURLs().clear();
    QTest::mouseClick(exportButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([] { return shownWidget<RecordExportAlertController>() != nullptr; }));
    shownWidget<RecordExportAlertController>()->choosePath(out.path());
    QElapsedTimer sinceConfirm;
    sinceConfirm.start();
    shownWidget<RecordExportAlertController>()->clickConfirmButton();
    EXPECT_FALSE(exportButton->isEnabled());
    EXPECT_EQ(exportButton->text(), QStringLiteral("导出中…"));
    ASSERT_TRUE(waitFor([] { return shownWidget<RecordExportAlertController>() == nullptr; }));
    QDir().mkpath(QStringLiteral(SK_GALLERY_DIR));
    window->grab().save(QStringLiteral(SK_GALLERY_DIR "/settings-log-export-busy.png"));
    QTest::mouseClick(exportButton, Qt::LeftButton);
    pump(100);
    EXPECT_EQ(shownWidget<RecordExportAlertController>(), nullptr) << "a second export began beside the first";

    const auto bound = ExportManager::kLogWriterWait.count();
    ASSERT_TRUE(waitFor([] { return shownWidget<KitPlainAlertController>() != nullptr; },
                        int(bound) + testsupport::scaledMs(10000)))
        << "the export still waits for the log writer";
    EXPECT_GE(sinceConfirm.elapsed(), bound - 100);
    auto* failure = shownWidget<KitPlainAlertController>();
    EXPECT_EQ(failure->titleLabel()->text(), QStringLiteral("导出日志失败"));
    EXPECT_TRUE(exportButton->isEnabled());
    EXPECT_EQ(exportButton->text(), QStringLiteral("导出日志"));
    EXPECT_TRUE(exportedFileURLs().empty());
    EXPECT_TRUE(QDir(out.path()).isEmpty()) << "no archive, finished or partial";
    failure->okButtonClick();
    ASSERT_TRUE(waitFor([] { return shownWidget<KitPlainAlertController>() == nullptr; }));

    // Ctrl+Q, with the quit wired as the application's main() wires it.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), testsupport::scaledMs(5000)));
    KitQuitController quitter;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, delegate.get(), &AppDelegate::applicationWillTerminate);
    QElapsedTimer quitting;
    QTimer::singleShot(0, [&] {
        quitting.start();
        QTest::keyClick(window->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    });
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    stuck.start(testsupport::scaledMs(15000));
    EXPECT_EQ(QApplication::exec(), 0) << "Ctrl+Q did not end the application";
    EXPECT_LT(quitting.elapsed(), KitQuitController::kQuitCeiling.count() + LogHelper::kDeinitBound.count()
                                      + testsupport::scaledMs(1000))
        << "the quit waited for the stuck log writer";
    EXPECT_FALSE(base::xlog::Xlog::appender().isOpen());

    // The next start, once this process is gone, finds the cache file as the quit left it.
    const std::string next = home.path() + "/next-start";
    std::filesystem::create_directories(next);
    std::filesystem::copy_file(LogHelper::logDirectory() + "/EPLOG.mmap", next + "/EPLOG.mmap");
    {
        base::xlog::XlogConfig config;
        config.directory = next;
        config.namePrefix = "EPLOG";
        config.publicKeyHex = base::xlog::XlogCrypto::toHex(keys.publicKey);
        base::xlog::XlogAppender nextStart;
        ASSERT_TRUE(nextStart.open(config));
        nextStart.close();
    }
    EXPECT_NE(testsupport::decodedLogText(next, keys.privateKey).find(marker), std::string::npos)
        << "the record the writer could not write is not in the cache";
    ::close(stalled);
    unsetenv("SONQUILL_LOG_PUBLIC_KEY");
}

namespace {

// A file manager that owns its name on the tests' bus and takes every call without ever
// answering, as a hung one does: a caller hears only its own time limit. It runs on a
// thread of its own, as a file manager is a process of its own.
class HungFileManager {
public:
    HungFileManager() = default;
    ~HungFileManager()
    {
        if (!m_thread.isRunning())
            return;
        QMetaObject::invokeMethod(
            m_object,
            [object = m_object] {
                auto bus = QDBusConnection(kConnection);
                bus.unregisterService(kName);
                bus.unregisterObject(kPath);
                QDBusConnection::disconnectFromBus(kConnection);
                delete object;
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    bool start()
    {
        m_object = new Object(this);
        m_object->moveToThread(&m_thread);
        m_thread.start();
        bool started = false;
        QMetaObject::invokeMethod(
            m_object,
            [this, &started] {
                auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection);
                started = bus.isConnected() && bus.registerVirtualObject(kPath, m_object) && bus.registerService(kName);
            },
            Qt::BlockingQueuedConnection);
        return started;
    }

    // The items of each ShowItems call it took, oldest first.
    std::vector<QStringList> asked() const
    {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    static inline const QString kConnection = QStringLiteral("hung-file-manager");
    static inline const QString kName = QStringLiteral("org.freedesktop.FileManager1");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");

    class Object : public QDBusVirtualObject {
    public:
        explicit Object(HungFileManager* owner)
            : m_owner(owner)
        {
        }
        bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
        {
            if (message.member() == QLatin1String("ShowItems")) {
                std::lock_guard lock(m_owner->m_mutex);
                m_owner->m_asked.push_back(message.arguments().value(0).toStringList());
            }
            return true; // taken, and never answered
        }
        QString introspect(const QString&) const override { return {}; }

    private:
        HungFileManager* m_owner;
    };

    QThread m_thread;
    Object* m_object = nullptr;
    mutable std::mutex m_mutex;
    std::vector<QStringList> m_asked;
};

} // namespace

// 在文件夹中显示 while the desktop's file manager has its name on the bus but never answers:
// the window takes the next click at once, and after the call's time limit the folder is
// to be opened instead; nothing opens folders here, and a toast says so.
TEST_F(SettingsScreen, OpenFolderWithAFileManagerThatNeverAnswersLeavesTheWindowFree)
{
    HungFileManager fileManager;
    ASSERT_TRUE(fileManager.start());
    testsupport::writeFile(LogHelper::logDirectory() + "/EPLOG_20260101.xlog", "log");
    NoDesktopOpener nothingOpens;
    QTemporaryDir out;
    exportedFileURLs().clear();
    QTest::mouseClick(delegate->mainVC()->settingButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return screen->isVisible(); }));
    QTest::mouseClick(screen->findChild<QAbstractButton*>(QStringLiteral("exportLogButton")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([] { return shownWidget<RecordExportAlertController>() != nullptr; }));
    shownWidget<RecordExportAlertController>()->choosePath(out.path());
    shownWidget<RecordExportAlertController>()->clickConfirmButton();
    ASSERT_TRUE(waitFor([] { return shownWidget<ExportSuccessAlertController>() != nullptr; }, 30000));
    ASSERT_EQ(exportedFileURLs().size(), 1u);
    const QString archive = QString::fromStdString(exportedFileURLs().front());
    QAbstractButton* reveal = nullptr;
    for (auto* button : shownWidget<ExportSuccessAlertController>()->findChildren<QAbstractButton*>())
        if (button->text() == QStringLiteral("在文件夹中显示"))
            reveal = button;
    ASSERT_NE(reveal, nullptr);

    QElapsedTimer sinceClick;
    sinceClick.start();
    QTest::mouseClick(reveal, Qt::LeftButton);
    EXPECT_EQ(shownWidget<ExportSuccessAlertController>(), nullptr);
    QCheckBox* box = screen->autoRecordCheckButton();
    const bool before = box->isChecked();
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    EXPECT_EQ(box->isChecked(), !before);
    EXPECT_TRUE(window->findChildren<ToastView*>().isEmpty()) << "the click waited for the file manager";
    ASSERT_TRUE(waitFor([&] { return fileManager.asked().size() == 1; }));
    EXPECT_EQ(fileManager.asked().front(), QStringList{QUrl::fromLocalFile(archive).toString()});

    // The fallback comes with the call's time limit (a coarse timer may end it a little early).
    const qint64 limit = ExportSuccessAlertController::kFileManagerTimeout.count();
    ASSERT_TRUE(waitFor([&] { return !window->findChildren<ToastView*>().isEmpty(); }, int(limit) + 10000));
    EXPECT_GE(sinceClick.elapsed(), limit * 9 / 10);
    EXPECT_EQ(window->findChildren<ToastView*>().last()->message(), ExportSuccessAlertController::kNoFileManagerMessage);
    QDir().mkpath(QStringLiteral(SK_GALLERY_DIR));
    window->grab().save(QStringLiteral(SK_GALLERY_DIR "/settings-file-manager-never-answered.png"));
}

// The update button against a feed on disk: the answer is the application's own alert
// sheet over the settings window. A release above the build's version is offered with
// its download link (where no browser takes it, a toast says so); the build's own
// version is told as up to date with one button. Both name the build's version.
TEST_F(SettingsScreen, UpdateButtonAnswersInTheApplicationsAlertSheet)
{
    const QString version = QStringLiteral(SK_PROJECT_VERSION);
    ASSERT_FALSE(version.isEmpty());
    EXPECT_EQ(screen->versionLabel()->text(), QStringLiteral("当前版本: ") + version);

    QTemporaryDir dir;
    const QString feedPath = QDir(dir.path()).filePath(QStringLiteral("appcast.xml"));
    auto feedWith = [&](const QString& release) {
        QFile file(feedPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>"
                                  "<item><sparkle:version>%1</sparkle:version>"
                                  "<link>https://downloads.example.org/sonquill/%1</link></item></channel></rss>")
                       .arg(release)
                       .toUtf8());
    };
    setenv("SONQUILL_UPDATE_FEED_URL", QUrl::fromLocalFile(feedPath).toString().toUtf8().constData(), 1);
    auto clickForAnswer = [&]() -> KitPlainAlertController* {
        QTest::mouseClick(screen->findChild<QAbstractButton*>(QStringLiteral("checkUpdateButton")), Qt::LeftButton);
        KitPlainAlertController* alert = nullptr;
        EXPECT_TRUE(waitFor([&] { return (alert = shownWidget<KitPlainAlertController>()) != nullptr; }));
        EXPECT_EQ(shownWidget<QMessageBox>(), nullptr) << "a plain system message box";
        if (alert) {
            EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
            EXPECT_EQ(alert->parentWidget(), screen->window());
            EXPECT_EQ(alert->titleLabel()->text(), QStringLiteral("检查更新"));
        }
        return alert;
    };

    feedWith(QStringLiteral("99.0.0"));
    KitPlainAlertController* alert = clickForAnswer();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->contentLabel()->text(), QStringLiteral("发现新版本 99.0.0（当前版本 %1）").arg(version));
    EXPECT_EQ(alert->okButton()->text(), QStringLiteral("前往下载"));
    EXPECT_EQ(alert->cancelButton()->text(), QStringLiteral("稍后"));
    EXPECT_TRUE(alert->cancelButton()->isVisible());
    QTest::mouseClick(alert->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([] { return shownWidget<KitPlainAlertController>() == nullptr; }));

    {
        NoDesktopOpener nothingOpens;
        alert = clickForAnswer();
        ASSERT_NE(alert, nullptr);
        QTest::mouseClick(alert->okButton(), Qt::LeftButton);
        EXPECT_TRUE(waitFor([] { return shownWidget<KitPlainAlertController>() == nullptr; }));
        EXPECT_TRUE(waitFor([&] { return toastText() == WebPageOpener::kNoBrowserMessage; }));
    }

    feedWith(version);
    alert = clickForAnswer();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->contentLabel()->text(), QStringLiteral("当前已是最新版本（%1）").arg(version));
    EXPECT_EQ(alert->okButton()->text(), QStringLiteral("确定"));
    EXPECT_FALSE(alert->cancelButton()->isVisible());
    QTest::mouseClick(alert->okButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([] { return shownWidget<KitPlainAlertController>() == nullptr; }));
    unsetenv("SONQUILL_UPDATE_FEED_URL");
}

// The three web links as a user clicks them, on each kind of desktop: nothing that
// opens web pages at all; an opener that starts and then finds no browser (it says so on
// the terminal and exits 3, as xdg-open does); an opener that hands the page to a
// browser. Each link asks for its own page, and the no-browser toast shows on the page
// unless a browser took it.
TEST_F(SettingsScreen, WebLinksSayWhenNoBrowserTookThePage)
{
    const QByteArray shots = qgetenv("SK_SCREENSHOT_DIR");
    QTest::mouseClick(delegate->mainVC()->settingButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return screen->isVisible(); }));
    struct Link {
        QString title;
        QString url;
    };
    const std::vector<Link> links = {
        {QStringLiteral("官方网站"), QStringLiteral("https://pages.example.invalid/")},
        {QStringLiteral("用户协议"), QStringLiteral("https://pages.example.invalid/pages/agreement.html")},
        {QStringLiteral("隐私政策"), QStringLiteral("https://pages.example.invalid/pages/privacy.html")},
    };
    enum class Desktop { noOpener, openerFindsNoBrowser, browserOpens };
    for (const Desktop desktop : {Desktop::noOpener, Desktop::openerFindsNoBrowser, Desktop::browserOpens}) {
        std::optional<NoDesktopOpener> nothingOpens;
        std::optional<FakeDesktopOpener> opener;
        if (desktop == Desktop::noOpener)
            nothingOpens.emplace();
        else
            opener.emplace(desktop == Desktop::browserOpens ? 0 : 3);
        for (size_t i = 0; i < links.size(); ++i) {
            const Link& link = links[i];
            SCOPED_TRACE(link.title.toStdString() + " on desktop " + std::to_string(int(desktop)));
            for (ToastView* old : screen->findChildren<ToastView*>())
                delete old;
            QAbstractButton* button = nullptr;
            for (auto* candidate : screen->findChildren<QAbstractButton*>())
                if (candidate->text() == link.title)
                    button = candidate;
            ASSERT_NE(button, nullptr);
            QTest::mouseClick(button, Qt::LeftButton);
            if (opener) {
                // The opener's answer is all the application hears of the page.
                ASSERT_TRUE(waitFor([&] { return size_t(opener->openedUrls().size()) == i + 1; }));
                EXPECT_EQ(opener->openedUrls().back(), link.url);
                ASSERT_TRUE(waitFor([] { return WebPageOpener::openersRunning() == 0; }));
                QCoreApplication::sendPostedEvents();
            }
            if (desktop == Desktop::browserOpens) {
                EXPECT_TRUE(screen->findChildren<ToastView*>().isEmpty()) << toastText().toStdString();
                continue;
            }
            ASSERT_TRUE(waitFor([&] { return !screen->findChildren<ToastView*>().isEmpty(); }));
            const ToastView* toast = screen->findChildren<ToastView*>().last();
            EXPECT_EQ(toast->message(), WebPageOpener::kNoBrowserMessage);
            EXPECT_EQ(toast->style(), ToastDisplayStyle::error);
            EXPECT_TRUE(toast->isVisible());
            if (!shots.isEmpty() && desktop == Desktop::openerFindsNoBrowser && i == 1)
                window->grab().save(QDir(QString::fromLocal8Bit(shots)).filePath(QStringLiteral("settings-no-browser.png")));
        }
    }
}

// A simulated dongle whose earbuds are in a call, linked to a device page of its own.
struct SimulatedCall {
    explicit SimulatedCall(FakeBusinessApi& api)
    {
        nlohmann::json info{{"sn", "EB23W63000042"}, {"left_mac", "L"},          {"right_mac", "R"},
                            {"left_sn", "LS"},       {"headset_type", "W63"}, {"right_sn", "RS"}};
        api.script("headset/mac/to/info", Reply::success({{"A4C1385E029B", info}, {"9B025E38C1A4", info}}));
        dongle = std::make_unique<SimulatedDongle>(folder.path() + "/dongle.sock");
        if (!dongle->start())
            return;
        hid = std::make_unique<HidManager>(std::make_unique<HidSocketBackend>(dongle->socketPath()));
        hub = DongleKitManager::create({.watchSoundDevices = false});
        commands = CommandManager::create(*hid, hub);
        // The engines the launch makes, over this link; the start stays unanswered, so
        // one requested session stays requested and a second press starts nothing.
        KitCallRecordEngine::resetForTesting(KitRecordEnginePeers{commands, hub});
        KitA2DPRecordEngine::resetForTesting(KitRecordEnginePeers{commands, hub});
        dongle->setSilentCommand(kStartCall, true);
        page = std::make_unique<KitDeviceViewController>(hub, commands.get());
    }
    ~SimulatedCall()
    {
        page.reset();
        KitCallRecordEngine::resetForTesting(std::nullopt);
        KitA2DPRecordEngine::resetForTesting(std::nullopt);
        commands.reset();
        hid.reset();
        dongle.reset();
        hub.reset();
        testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    // Linked, earbuds known, sound device the dongle's, in a call: the start is allowed.
    bool ready()
    {
        if (!page || !testsupport::processEventsUntil([&] { return hub->hidConnected(); })) {
            ADD_FAILURE() << "not linked";
            return false;
        }
        // The earbuds' model is looked up while the link is still coming up.
        if (!testsupport::processEventsUntil(
                [&] { return hub->earbudsTypeChangedSubject.value() == EarbudsModelType::vanta; })) {
            ADD_FAILURE() << "earbuds not known";
            return false;
        }
        hub->setSppConnected(true);
        hub->SoundConnectedChangedSubject.accept(true);
        hub->setCallState(true);
        return testsupport::processEventsUntil([&] { return page->startRecordButton->isEnabled(); });
    }
    // How often the host sent the call recording's start command.
    size_t startsSent() const
    {
        size_t count = 0;
        for (const auto& packet : dongle->receivedPackets())
            count += packet.bytes.size() > 3 && packet.bytes[1] == 0x60 && packet.bytes[3] == kStartCall ? 1 : 0;
        return count;
    }
    static constexpr uint8_t kStartCall = 17;

    testsupport::TemporaryDirectory folder;
    std::unique_ptr<SimulatedDongle> dongle;
    std::unique_ptr<HidManager> hid;
    std::shared_ptr<DongleKitManager> hub;
    std::shared_ptr<CommandManager> commands;
    std::unique_ptr<KitDeviceViewController> page;
};

// Under the test services' Xvfb: the key recorded in the field is grabbed on the server
// and a press from another client starts a recording as Ctrl+N does.
class SettingsHotKey : public SettingsScreen {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0')
            GTEST_SKIP() << "needs an X server";
        keyboard = XOpenDisplay(display);
        int event, error, major, minor;
        if (keyboard == nullptr || !XTestQueryExtension(keyboard, &event, &error, &major, &minor))
            GTEST_SKIP() << "needs an X server with XTest";
        Chordwell::HotKeyBackend::install(nullptr);
        SettingsScreen::SetUp();
    }
    void TearDown() override
    {
        SettingsScreen::TearDown();
        if (other != nullptr)
            XCloseDisplay(other);
        if (keyboard != nullptr)
            XCloseDisplay(keyboard);
    }
    void key(KeySym sym, bool down)
    {
        XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, sym), down ? True : False, CurrentTime);
        XFlush(keyboard);
    }
    bool grabElsewhere(KeySym sym, unsigned modifiers)
    {
        if (other == nullptr)
            other = XOpenDisplay(std::getenv("DISPLAY"));
        XSync(other, False);
        g_xError = 0;
        auto* previous = XSetErrorHandler(recordXError);
        XGrabKey(other, XKeysymToKeycode(other, sym), modifiers, DefaultRootWindow(other), True, GrabModeAsync,
                 GrabModeAsync);
        XSync(other, False);
        XSetErrorHandler(previous);
        const bool ok = g_xError == 0;
        if (ok)
            XUngrabKey(other, XKeysymToKeycode(other, sym), modifiers, DefaultRootWindow(other));
        XSync(other, False);
        return ok;
    }
    Display* keyboard = nullptr;
    Display* other = nullptr;
};

TEST_F(SettingsHotKey, RecordedKeyIsGrabbedStartsARecordingAndIsLetGoWhenSwitchedOff)
{
    int started = 0;
    auto sub = commandNPressedSubject().subscribe([&](const std::monostate&) { ++started; });
    QCheckBox* sw = screen->hotKeySwitch();
    if (!sw->isChecked())
        sw->click();
    auto* field = screen->hotKeylabel();
    delegate->mainVC()->showSettingPage();
    window->activateWindow();
    field->setFocus();
    ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
    QTest::keyClick(field, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_EQ(field->keyText(), QStringLiteral("⌥⌘ R"));
    EXPECT_EQ(field->text(), QStringLiteral("Ctrl+Alt+R")) << "shown as the desktop names it";
    ASSERT_NE(GlobalHotKeyController::shared().current(), nullptr);
    EXPECT_NE(GlobalHotKeyController::shared().current()->carbonHotKeyID(), 0u);
    EXPECT_EQ(QString::fromStdString(base::UserDefaults::standard().string(GlobalHotKeyController::kTextKey).value_or("")),
              field->keyText());
    const unsigned ctrlAlt = ControlMask | Mod1Mask;
    ASSERT_TRUE(waitFor([&] { return !grabElsewhere(XK_r, ctrlAlt); })) << "the key is not grabbed";
    EXPECT_TRUE(grabElsewhere(XK_r, ControlMask)) << "only the recorded set is grabbed";

    // A call on simulated earbuds, and the device page that starts its recording.
    SimulatedCall call(*server);
    ASSERT_TRUE(call.ready());
    call.dongle->clearReceivedPackets();

    // Ctrl+R is not the recorded combination; Ctrl+Alt+R is. X delivers in order, so
    // one start after both presses means the first did nothing.
    key(XK_Control_L, true);
    key(XK_r, true);
    key(XK_r, false);
    key(XK_Alt_L, true);
    key(XK_r, true);
    key(XK_r, false);
    key(XK_Alt_L, false);
    key(XK_Control_L, false);
    EXPECT_TRUE(waitFor([&] { return started == 1 && call.startsSent() == 1; }));
    pump(100);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(call.startsSent(), 1u) << "the call recording starts once";

    sw->click();
    EXPECT_EQ(GlobalHotKeyController::shared().current(), nullptr);
    EXPECT_TRUE(waitFor([&] { return grabElsewhere(XK_r, ctrlAlt); })) << "the key is still grabbed";
    EXPECT_FALSE(base::UserDefaults::standard().boolean(GlobalHotKeyController::kEnabledKey));
    sub.dispose();
}

TEST_F(SettingsHotKey, TheStoredKeyIsGrabbedAgainAtLaunch)
{
    GlobalHotKeyController::shared().apply(QStringLiteral("⌘ R"), true);
    delegate.reset();
    window.reset();
    pump(20);
    ASSERT_TRUE(waitFor([&] { return grabElsewhere(XK_r, ControlMask); })) << "no main screen, yet grabbed";
    launch();
    EXPECT_TRUE(waitFor([&] { return !grabElsewhere(XK_r, ControlMask); })) << "not grabbed again at launch";
    auto* page = qobject_cast<KitSettingViewController*>(delegate->mainVC()->childScreen(2));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->hotKeylabel()->keyText(), QStringLiteral("⌘ R"));
    EXPECT_EQ(page->hotKeylabel()->text(), QStringLiteral("Ctrl+R"));
}

// A Wayland session: the hot key goes through the desktop portal's global shortcuts, here
// a stand-in of the portal on a bus of the test's own. The session is a Wayland one
// without X unless a test gives it Xwayland (the test services' Xvfb).
class SettingsPortalHotKey : public SettingsScreen {
protected:
    void SetUp() override
    {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) {
            if (const char* value = std::getenv(name))
                saved.emplace_back(name, value);
        }
        display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        setenv("XDG_SESSION_TYPE", "wayland", 1);
        setenv("WAYLAND_DISPLAY", "wayland-sk-test", 1);
        unsetenv("DISPLAY");
        const std::string address = startDesktop();
        if (IsSkipped() || HasFatalFailure())
            return;
        appBus = QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("sk-app-test-bus"));
        ASSERT_TRUE(appBus->isConnected());
        LogHelper::setObserverForTesting([this](const std::string& message) {
            std::lock_guard<std::mutex> lock(logMutex);
            logged.push_back(QString::fromStdString(message));
        });
    }
    // Skips the test from SetUp, for startDesktop().
    static std::string skip(const std::string& why)
    {
        [&] { GTEST_SKIP() << why; }();
        return {};
    }
    static std::string fail(const std::string& why)
    {
        [&] { FAIL() << why; }();
        return {};
    }
    // The session's bus with its portal; its address.
    virtual std::string startDesktop()
    {
        if (const std::string failed = bus.start(); !failed.empty())
            return fail(failed);
        if (const std::string failed = portal.start(bus.address()); !failed.empty())
            return fail(failed);
        return bus.address();
    }
    void TearDown() override
    {
        if (screen != nullptr)
            SettingsScreen::TearDown();
        LogHelper::setObserverForTesting({});
        GlobalHotKeyController::shared().resetForTesting();
        appBus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("sk-app-test-bus"));
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
            unsetenv(name);
        for (const auto& [name, value] : saved)
            setenv(name.c_str(), value.c_str(), 1);
    }
    // The application finds the desktop afresh at launch, on the test's bus.
    void launchOnWayland(std::chrono::milliseconds bindingDeadline = std::chrono::minutes(2))
    {
        PortalHotKeyBackend::Deadlines deadlines;
        deadlines.portal = testsupport::scaled(std::chrono::seconds(5));
        deadlines.binding = bindingDeadline;
        GlobalHotKeyController::shared().resetForTesting(*appBus, deadlines);
        SettingsScreen::SetUp();
    }
    // Records the combination on the page, as a user does, with the switch on.
    void recordOnThePage(Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        if (!screen->hotKeySwitch()->isChecked())
            screen->hotKeySwitch()->click();
        auto* field = screen->hotKeylabel();
        delegate->mainVC()->showSettingPage();
        window->activateWindow();
        field->setFocus();
        ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
        QTest::keyClick(field, key, modifiers);
    }
    // The key recorded on the page, once the portal has bound it; its session.
    void recordAndWaitTillBound(QString* session)
    {
        recordOnThePage(Qt::Key_F9, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_TRUE(waitFor([&] { return loggedLines(QStringLiteral("Ctrl+Shift+F9 已由桌面设定")) == 1; })) << hotKeyLog();
        ASSERT_EQ(portal.openSessions().size(), 1u);
        *session = portal.openSessions()[0];
    }
    QString shownNote() const
    {
        return screen->hotKeyNote()->isVisibleTo(screen) ? screen->hotKeyNote()->text() : QString();
    }
    // The hot key's lines of the log, for a failure's message.
    std::string hotKeyLog()
    {
        std::lock_guard<std::mutex> lock(logMutex);
        std::string text;
        for (const QString& line : logged) {
            if (line.contains(QStringLiteral("快捷键")) || line.contains(QStringLiteral("portal")))
                text += line.toStdString() + "\n";
        }
        return text;
    }
    // The hot key's lines that end where their reason should be.
    int linesWithoutAReason()
    {
        std::lock_guard<std::mutex> lock(logMutex);
        return static_cast<int>(std::count_if(logged.begin(), logged.end(), [](const QString& m) {
            const QString line = m.trimmed();
            return line.contains(QStringLiteral("快捷键")) && (line.endsWith(QLatin1Char(':')) || line.endsWith(QChar(0xFF1A)));
        }));
    }
    // A note a user understands: no word of the portal's, no bare answer code.
    static bool speaksPlainly(const QString& note)
    {
        QString words = note;
        words.remove(QStringLiteral("X11"));
        for (const char* jargon : {"门户", "回应", "portal", "Portal", "CreateSession", "BindShortcuts", "会话", "D-Bus"})
            if (words.contains(QString::fromUtf8(jargon)))
                return false;
        return !note.isEmpty() && !words.contains(QRegularExpression(QStringLiteral("[0-9]")));
    }
    // Every note the page is given from now on, in order.
    void collectNotes()
    {
        QObject::connect(&GlobalHotKeyController::shared(), &GlobalHotKeyController::noteChanged, screen,
                         [this] { notes << GlobalHotKeyController::shared().note(); });
    }
    int loggedLines(const QString& part)
    {
        std::lock_guard<std::mutex> lock(logMutex);
        return static_cast<int>(std::count_if(logged.begin(), logged.end(), [&](const QString& m) { return m.contains(part); }));
    }

    testsupport::PrivateSessionBus bus;
    FakeGlobalShortcutsPortal portal;
    std::optional<QDBusConnection> appBus;
    std::vector<std::pair<std::string, std::string>> saved;
    std::string display;
    std::mutex logMutex;
    std::vector<QString> logged;
    QStringList notes;
};

TEST_F(SettingsPortalHotKey, TheKeySetOnThePageIsBoundThroughThePortalAndItsActivationStartsARecording)
{
    launchOnWayland();
    int started = 0;
    auto sub = commandNPressedSubject().subscribe([&](const std::monostate&) { ++started; });
    recordOnThePage(Qt::Key_F9, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(screen->hotKeylabel()->text(), QStringLiteral("Ctrl+Shift+F9"));

    // The portal is asked for the combination as a trigger, with what it is for, in the
    // session's options (where KDE reads it) and in the binding (where the others do).
    ASSERT_TRUE(waitFor([&] { return !portal.binds().empty(); }))
        << "nothing was bound; sessions " << portal.sessionsCreated().size() << "\n" << hotKeyLog();
    const auto bind = portal.binds().back();
    ASSERT_EQ(bind.shortcuts.size(), 1u);
    EXPECT_EQ(bind.shortcuts[0].id, QString::fromLatin1(PortalHotKeyBackend::kShortcutId));
    EXPECT_EQ(bind.shortcuts[0].preferredTrigger, QStringLiteral("CTRL+SHIFT+F9"));
    EXPECT_EQ(bind.shortcuts[0].description, QStringLiteral("开始录音"));
    ASSERT_EQ(portal.creates().size(), 1u);
    ASSERT_EQ(portal.creates()[0].shortcuts.size(), 1u);
    EXPECT_EQ(portal.creates()[0].shortcuts[0].id, bind.shortcuts[0].id);
    EXPECT_EQ(portal.creates()[0].shortcuts[0].preferredTrigger, QStringLiteral("CTRL+SHIFT+F9"));
    EXPECT_TRUE(waitFor([&] { return loggedLines(QStringLiteral("Ctrl+Shift+F9 已由桌面设定")) == 1; })) << hotKeyLog();
    // Beside the switch: the key as the desktop gives it.
    EXPECT_TRUE(waitFor([&] { return shownNote() == GlobalHotKeyController::kNoteDesktopKey.arg("Ctrl+Shift+F9"); }))
        << shownNote().toStdString();

    SimulatedCall call(*server);
    ASSERT_TRUE(call.ready());
    call.dongle->clearReceivedPackets();
    ASSERT_TRUE(portal.activate(bind.session, bind.shortcuts[0].id));
    EXPECT_TRUE(waitFor([&] { return started == 1 && call.startsSent() == 1; }));
    pump(100);
    EXPECT_EQ(started, 1) << "one activation, one start (its release runs nothing)";

    // Another key: the same shortcut in a session of the same name, so that the desktop
    // keeps one place for it; the new key is what is asked for.
    recordOnThePage(Qt::Key_F8, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(waitFor([&] { return shownNote() == GlobalHotKeyController::kNoteDesktopKey.arg("Ctrl+Shift+F8"); }))
        << shownNote().toStdString() << "\n" << hotKeyLog();
    const auto rebound = portal.binds().back();
    ASSERT_EQ(rebound.shortcuts.size(), 1u);
    EXPECT_EQ(rebound.shortcuts[0].id, bind.shortcuts[0].id);
    EXPECT_EQ(rebound.shortcuts[0].preferredTrigger, QStringLiteral("CTRL+SHIFT+F8"));
    EXPECT_EQ(rebound.session, bind.session);
    EXPECT_EQ(portal.openSessions().size(), 1u);
    ASSERT_TRUE(portal.activate(rebound.session, rebound.shortcuts[0].id));
    EXPECT_TRUE(waitFor([&] { return started == 2; }));

    // Switched off: the session ends, and the desktop's shortcut runs nothing any more.
    screen->hotKeySwitch()->click();
    EXPECT_TRUE(waitFor([&] { return portal.openSessions().empty(); })) << "the session stays open";
    portal.activate(bind.session, bind.shortcuts[0].id);
    pump(200);
    EXPECT_EQ(started, 2);
    sub.dispose();
}

// The desktop may end the session (a portal restarted, a desktop that closes it): it is
// made again under the same name, and the key fires as before.
TEST_F(SettingsPortalHotKey, ASessionTheDesktopClosesIsMadeAgain)
{
    launchOnWayland();
    int started = 0;
    auto sub = commandNPressedSubject().subscribe([&](const std::monostate&) { ++started; });
    recordOnThePage(Qt::Key_F9, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitFor([&] { return portal.binds().size() == 1; })) << hotKeyLog();
    const QString session = portal.binds().back().session;
    ASSERT_TRUE(waitFor([&] { return loggedLines(QStringLiteral("已由桌面设定")) == 1; })) << hotKeyLog();

    ASSERT_TRUE(portal.closeSession(session));
    ASSERT_TRUE(waitFor([&] { return portal.binds().size() == 2; })) << "not bound again\n" << hotKeyLog();
    EXPECT_EQ(portal.binds().back().session, session);
    EXPECT_TRUE(waitFor([&] { return shownNote() == GlobalHotKeyController::kNoteDesktopKey.arg("Ctrl+Shift+F9"); }));
    ASSERT_TRUE(waitFor([&] { return portal.activate(session, QString::fromLatin1(PortalHotKeyBackend::kShortcutId)); }));
    EXPECT_TRUE(waitFor([&] { return started == 1; }));

    // A desktop that keeps closing it is not asked for ever.
    for (int i = 0; i < PortalHotKeyBackend::kReopenLimit + 1; ++i) {
        SCOPED_TRACE(i);
        const size_t before = portal.binds().size();
        ASSERT_TRUE(portal.closeSession(session));
        if (i < PortalHotKeyBackend::kReopenLimit) {
            ASSERT_TRUE(waitFor([&] { return portal.binds().size() == before + 1; }));
            ASSERT_TRUE(waitFor([&] { return !shownNote().isEmpty(); }));
        }
    }
    EXPECT_TRUE(waitFor([&] { return shownNote() == GlobalHotKeyController::kNoteFailed; })) << shownNote().toStdString();
    pump(300);
    EXPECT_TRUE(portal.openSessions().empty());
    sub.dispose();
}

// The portal's process ends without a word (a crash, an update) and the bus has it again
// under a new connection: the session is made again under the same name, the page says the
// key is not set meanwhile, and the key fires. A portal that does not come back is a
// failure the page states in plain words.
TEST_F(SettingsPortalHotKey, TheKeyLivesThroughARestartOfThePortalAndThePageSaysWhenItCannot)
{
    launchOnWayland();
    collectNotes();
    int started = 0;
    base::rx::DisposeBag subscriptions;
    commandNPressedSubject().subscribe([&](const std::monostate&) { ++started; }).disposed(subscriptions);
    QString session;
    ASSERT_NO_FATAL_FAILURE(recordAndWaitTillBound(&session));

    for (int restart = 1; restart <= 2; ++restart) {
        SCOPED_TRACE("restart " + std::to_string(restart));
        const QString before = portal.uniqueName();
        notes.clear();
        portal.stop();
        ASSERT_EQ(portal.start(bus.address()), "");
        ASSERT_NE(portal.uniqueName(), before);
        ASSERT_TRUE(waitFor([&] { return portal.openSessions().size() == 1; })) << "not made again\n" << hotKeyLog();
        EXPECT_EQ(portal.openSessions()[0], session);
        EXPECT_TRUE(waitFor([&] { return shownNote() == GlobalHotKeyController::kNoteDesktopKey.arg("Ctrl+Shift+F9"); }))
            << shownNote().toStdString();
        EXPECT_TRUE(notes.contains(GlobalHotKeyController::kNoteRestarting)) << notes.join(QLatin1Char('|')).toStdString();
        ASSERT_TRUE(portal.activate(session, QString::fromLatin1(PortalHotKeyBackend::kShortcutId)));
        EXPECT_TRUE(waitFor([&] { return started == restart; })) << hotKeyLog();
    }

    // Gone for good (nothing starts it on this bus): no X here, so the key is nowhere.
    portal.stop();
    EXPECT_TRUE(waitFor([&] { return shownNote() == GlobalHotKeyController::kNoteFailed; })) << shownNote().toStdString();
    EXPECT_TRUE(speaksPlainly(shownNote())) << shownNote().toStdString();
    EXPECT_EQ(loggedLines(QStringLiteral("未能由桌面设定: 门户退出后未能再启动")), 1) << hotKeyLog();
    EXPECT_EQ(linesWithoutAReason(), 0) << hotKeyLog();
    pump(200);
    EXPECT_EQ(started, 2);
    if (const char* dir = std::getenv("SK_SCREENSHOT_DIR")) {
        EXPECT_TRUE(window->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("settings-hot-key-failed.png"))));
    }
}

// Any program on the session bus can send the portal's signals with our session's path
// (it is made of our bus name and a fixed token); only the portal's own connection is
// heard.
TEST_F(SettingsPortalHotKey, SignalsOfAnotherProgramOnTheBusStartNoRecording)
{
    launchOnWayland();
    int started = 0;
    base::rx::DisposeBag subscriptions;
    commandNPressedSubject().subscribe([&](const std::monostate&) { ++started; }).disposed(subscriptions);
    QString session;
    ASSERT_NO_FATAL_FAILURE(recordAndWaitTillBound(&session));
    const size_t created = portal.sessionsCreated().size();

    QDBusConnection stranger = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("sk-stranger"));
    ASSERT_TRUE(stranger.isConnected());
    FakeGlobalShortcutsPortal::sendAsAStranger(stranger, appBus->baseService(), session,
                                               QString::fromLatin1(PortalHotKeyBackend::kShortcutId));
    pump(500);
    EXPECT_EQ(started, 0) << "a stranger's signal started a recording";
    EXPECT_EQ(portal.sessionsCreated().size(), created) << "a stranger's Closed was taken for the portal's";
    EXPECT_EQ(shownNote(), GlobalHotKeyController::kNoteDesktopKey.arg("Ctrl+Shift+F9"));
    // The portal's own press, on the same path, fires.
    ASSERT_TRUE(portal.activate(session, QString::fromLatin1(PortalHotKeyBackend::kShortcutId)));
    EXPECT_TRUE(waitFor([&] { return started == 1; })) << hotKeyLog();
    stranger = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(QStringLiteral("sk-stranger"));
}

// The portal refuses the way the real one can: the user says no, the desktop fails, or
// no answer ever comes. The page says so beside the switch, the log names the key, and
// nothing is left bound.
TEST_F(SettingsPortalHotKey, APortalThatDoesNotGiveTheKeyIsShownBesideTheSwitch)
{
    launchOnWayland(testsupport::scaled(std::chrono::milliseconds(1500)));
    using Creation = FakeGlobalShortcutsPortal::Creation;
    using Binding = FakeGlobalShortcutsPortal::Binding;
    const struct {
        Creation creation;
        Binding binding;
        Qt::Key key;
        QString name;
        QString note;
        QString logged;
    } cases[] = {
        {Creation::granted, Binding::refusedByUser, Qt::Key_F10, "Ctrl+Shift+F10", GlobalHotKeyController::kNoteRefused,
         "未获桌面允许: BindShortcuts 的回应代码 1（用户取消）"},
        {Creation::granted, Binding::failed, Qt::Key_F11, "Ctrl+Shift+F11", GlobalHotKeyController::kNoteFailed,
         "未能由桌面设定: BindShortcuts 的回应代码 2（失败）"},
        {Creation::granted, Binding::neverAnswered, Qt::Key_F12, "Ctrl+Shift+F12", GlobalHotKeyController::kNoteFailed,
         "未能由桌面设定: BindShortcuts: 门户没有回应"},
        {Creation::failed, Binding::granted, Qt::Key_F7, "Ctrl+Shift+F7", GlobalHotKeyController::kNoteFailed,
         "未能由桌面设定: CreateSession 的回应代码 2（失败）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        portal.setCreation(c.creation);
        portal.setBinding(c.binding);
        const size_t before = portal.binds().size() + portal.creates().size();
        recordOnThePage(c.key, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_TRUE(waitFor([&] { return portal.binds().size() + portal.creates().size() > before; }));
        EXPECT_TRUE(waitFor([&] { return shownNote() == c.note; }, 10000)) << shownNote().toStdString();
        EXPECT_TRUE(speaksPlainly(shownNote())) << shownNote().toStdString();
        EXPECT_EQ(loggedLines(c.name + " " + c.logged), 1) << hotKeyLog();
        EXPECT_TRUE(waitFor([&] { return portal.openSessions().empty(); })) << "a session is left open";
    }
    // A key the desktop then gives shows instead.
    portal.setCreation(Creation::granted);
    portal.setBinding(Binding::granted);
    recordOnThePage(Qt::Key_F9, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(waitFor([&] { return shownNote() == GlobalHotKeyController::kNoteDesktopKey.arg("Ctrl+Shift+F9"); }));
    EXPECT_EQ(linesWithoutAReason(), 0) << hotKeyLog();
}

// GNOME's portal has no global shortcuts. Without X the page says that the desktop lets
// no program have a global hot key, and the log says it once, naming the key; with
// Xwayland the key is grabbed there and the page says it fires only in X11 windows.
TEST_F(SettingsPortalHotKey, ADesktopWithoutGlobalShortcutsIsShownBesideTheSwitchAndLoggedOnce)
{
    portal.setOffersGlobalShortcuts(false);
    launchOnWayland();
    recordOnThePage(Qt::Key_F9, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitFor([&] { return GlobalHotKeyController::shared().reach() == GlobalHotKeyController::Reach::nowhere; }));
    EXPECT_TRUE(waitFor([&] { return shownNote() == GlobalHotKeyController::kNoteNowhere; })) << shownNote().toStdString();
    // Switched off and on, and another key: still said once.
    screen->hotKeySwitch()->click();
    screen->hotKeySwitch()->click();
    recordOnThePage(Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
    pump(200);
    EXPECT_EQ(loggedLines(GlobalHotKeyController::kNoteNowhere), 1);
    EXPECT_EQ(loggedLines(QStringLiteral("全局快捷键 Ctrl+Shift+F9 未注册")), 1);
    EXPECT_EQ(shownNote(), GlobalHotKeyController::kNoteNowhere);
    EXPECT_TRUE(portal.sessionsCreated().empty());

    pump(300);
    const QImage image = window->grab().toImage();
    ASSERT_FALSE(image.isNull());
    if (const char* dir = std::getenv("SK_SCREENSHOT_DIR")) {
        EXPECT_TRUE(image.save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("settings-no-global-hot-key.png"))));
    }

}

TEST_F(SettingsPortalHotKey, ADesktopWithoutGlobalShortcutsButXwaylandGrabsThereAndSaysItFiresOnlyInX11Windows)
{
    if (display.empty())
        GTEST_SKIP() << "needs an X server";
    portal.setOffersGlobalShortcuts(false);
    setenv("DISPLAY", display.c_str(), 1);
    launchOnWayland();
    recordOnThePage(Qt::Key_F9, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitFor(
        [&] { return GlobalHotKeyController::shared().reach() == GlobalHotKeyController::Reach::x11WindowsOnly; }));
    EXPECT_TRUE(waitFor([&] { return shownNote() == GlobalHotKeyController::kNoteX11WindowsOnly; }));
    pump(200);
    EXPECT_EQ(loggedLines(QStringLiteral("全局快捷键 Ctrl+Shift+F9 只在 X11 窗口中有效")), 1);
    // Grabbed on the X server: another client cannot take the combination.
    Display* other = XOpenDisplay(display.c_str());
    ASSERT_NE(other, nullptr);
    const auto grabbedByUs = [&] {
        const unsigned keycode = XKeysymToKeycode(other, XK_F9);
        XSync(other, False);
        g_xError = 0;
        auto* previous = XSetErrorHandler(recordXError);
        XGrabKey(other, static_cast<int>(keycode), ControlMask | ShiftMask, DefaultRootWindow(other), True, GrabModeAsync,
                 GrabModeAsync);
        XSync(other, False);
        XSetErrorHandler(previous);
        const bool refused = g_xError != 0;
        if (!refused)
            XUngrabKey(other, static_cast<int>(keycode), ControlMask | ShiftMask, DefaultRootWindow(other));
        XSync(other, False);
        return refused;
    };
    EXPECT_TRUE(waitFor(grabbedByUs)) << "not grabbed through Xwayland";
    XCloseDisplay(other);
}

namespace {

const QStringList kPortalServices{QStringLiteral("org.freedesktop.portal.Desktop"),
                                  QStringLiteral("org.freedesktop.impl.portal.desktop.kde"),
                                  QStringLiteral("org.freedesktop.impl.portal.PermissionStore")};

// What of Debian's desktop portal for KDE is not installed here.
std::string portalMissing()
{
    std::string missing;
    for (const QString& service : kPortalServices)
        if (!QFile::exists(QStringLiteral("/usr/share/dbus-1/services/%1.service").arg(service)))
            missing += service.toStdString() + " ";
    return missing;
}

} // namespace

// KDE's desktop on KWin (headless, with its Xwayland), and Debian's real desktop portal
// with its KDE backend on KWin's session bus, started on demand there once the bus has the
// session's environment, as Plasma's startup hands it. The application runs in the test;
// the user's window is a native Wayland one in a process of its own; keys are pressed on
// KWin's seat.
class SettingsHotKeyOnKde : public SettingsPortalHotKey {
protected:
    std::string startDesktop() override
    {
        if (qEnvironmentVariableIsSet("SK_TEST_OTHER_WINDOW"))
            return skip("a child of this test");
        compositor = std::make_unique<HeadlessCompositor>(HeadlessCompositor::Kind::KWin);
        if (const std::string absent = compositor->missing() + portalMissing(); !absent.empty())
            return skip("KDE's desktop cannot run here, missing: " + absent);
        compositor->offerServices(kPortalServices);
        if (const std::string failed = compositor->start(); !failed.empty())
            return fail("KWin did not start: " + failed);
        if (const std::string failed = compositor->handServicesTheSession(QStringLiteral("KDE")); !failed.empty())
            return fail("the bus did not take the session's environment: " + failed);
        const QProcessEnvironment session = compositor->environment();
        setenv("WAYLAND_DISPLAY", session.value(QStringLiteral("WAYLAND_DISPLAY")).toLocal8Bit().constData(), 1);
        setenv("DISPLAY", session.value(QStringLiteral("DISPLAY")).toLocal8Bit().constData(), 1);
        desktopBus = QDBusConnection::connectToBus(QString::fromStdString(compositor->busAddress()),
                                                   QStringLiteral("sk-test-kde-desktop"));
        return compositor->busAddress();
    }
    void TearDown() override
    {
        if (other.state() != QProcess::NotRunning)
            testsupport::endProcess(other, 5000);
        SettingsPortalHotKey::TearDown();
        desktopBus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("sk-test-kde-desktop"));
        compositor.reset();
    }
    // The components of the desktop's global shortcuts (kglobalaccel in KWin).
    QStringList components()
    {
        QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
                                                          QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("allComponents"));
        const QDBusReply<QList<QDBusObjectPath>> reply = desktopBus->call(ask, QDBus::Block, testsupport::scaledMs(10000));
        QStringList paths;
        for (const QDBusObjectPath& path : reply.value())
            paths << path.path();
        return paths;
    }
    // The user gives the shortcut another key in the desktop's own settings, as its
    // shortcut page does.
    bool setKeyOnTheDesktop(int qtKeys)
    {
        QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
                                                          QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("setForeignShortcut"));
        set << QStringList{QString::fromLatin1(PortalHotKeyBackend::kSessionToken), QString::fromLatin1(PortalHotKeyBackend::kShortcutId),
                           QString::fromLatin1(PortalHotKeyBackend::kSessionToken), QStringLiteral("开始录音")}
            << QVariant::fromValue(QList<int>{qtKeys});
        return desktopBus->call(set, QDBus::Block, testsupport::scaledMs(10000)).type() != QDBusMessage::ErrorMessage;
    }
    // Ctrl+Shift+F9 recorded on the page, until the desktop gives it.
    void recordTheKeyTillTheDesktopGivesIt()
    {
        recordOnThePage(Qt::Key_F9, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_TRUE(waitFor([&] { return shownNote() == GlobalHotKeyController::kNoteDesktopKey.arg("Ctrl+Shift+F9"); }, 30000))
            << shownNote().toStdString() << "\n" << hotKeyLog() << compositor->log().toStdString();
    }
    // The user's native window, focused with a click.
    void focusTheUsersWindow()
    {
        if (other.state() == QProcess::NotRunning) {
            QProcessEnvironment environment = compositor->environment();
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
            environment.insert(QStringLiteral("SK_TEST_OTHER_WINDOW"), QStringLiteral("1"));
            // A program of the desktop's session, on its bus, as the portal it may ask is.
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromStdString(compositor->busAddress()));
            other.setProcessEnvironment(environment);
            other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=CompositorOtherWindow.*")});
        }
        auto active = [&] {
            otherSays += other.readAllStandardOutput();
            const QList<QByteArray> lines = otherSays.trimmed().split('\n');
            return !lines.isEmpty() && lines.last().startsWith("active");
        };
        for (int attempt = 0; attempt < 5 && !active(); ++attempt) {
            compositor->click(QPoint(compositor->size().width() - 40, 40));
            testsupport::processEventsUntil(active, std::chrono::seconds(10));
        }
        ASSERT_TRUE(active()) << otherSays.toStdString() << other.readAllStandardError().toStdString();
    }

    std::unique_ptr<HeadlessCompositor> compositor;
    std::optional<QDBusConnection> desktopBus;
    QProcess other;
    QByteArray otherSays;
};

TEST_F(SettingsHotKeyOnKde, TheKeySetOnThePageFiresWhileANativeWindowHasTheFocusAndStaysInOneComponent)
{
    launchOnWayland(std::chrono::seconds(30));
    const QStringList before = components();
    int started = 0;
    base::rx::DisposeBag subscriptions;
    commandNPressedSubject().subscribe([&](const std::monostate&) { ++started; }).disposed(subscriptions);
    ASSERT_NO_FATAL_FAILURE(recordTheKeyTillTheDesktopGivesIt());
    EXPECT_EQ(GlobalHotKeyController::shared().reach(), GlobalHotKeyController::Reach::everywhere);

    SimulatedCall call(*server);
    ASSERT_TRUE(call.ready());
    call.dongle->clearReceivedPackets();
    focusTheUsersWindow();
    ASSERT_TRUE(compositor->pressKeys(QStringLiteral("ctrl+shift+F9")));
    EXPECT_TRUE(waitFor([&] { return started == 1 && call.startsSent() == 1; }, 10000)) << hotKeyLog();

    // Another key on the page: the desktop keeps the key it has for the shortcut (the
    // user's own, it may be), in the one component of the application. The field shows the
    // key that fires, stored as the page's key, and the note says where to change it.
    recordOnThePage(Qt::Key_F8, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitFor([&] { return loggedLines(QStringLiteral("Ctrl+Shift+F8 已由桌面设定，按键: Ctrl+Shift+F9")) == 1; },
                        20000))
        << hotKeyLog();
    EXPECT_TRUE(waitFor([&] { return screen->hotKeylabel()->text() == QStringLiteral("Ctrl+Shift+F9"); }))
        << screen->hotKeylabel()->text().toStdString();
    EXPECT_EQ(Chordwell::KeyCombo::fromText(GlobalHotKeyController::shared().savedText())->nativeText(),
              QStringLiteral("Ctrl+Shift+F9"));
    EXPECT_TRUE(waitFor([&] { return shownNote() == GlobalHotKeyController::kNoteDesktopKeepsKey.arg("Ctrl+Shift+F9"); }))
        << shownNote().toStdString();
    focusTheUsersWindow();
    ASSERT_TRUE(compositor->pressKeys(QStringLiteral("ctrl+shift+F9")));
    EXPECT_TRUE(waitFor([&] { return started == 2; }, 10000)) << "the key the field shows does not fire\n" << hotKeyLog();
    ASSERT_TRUE(compositor->pressKeys(QStringLiteral("ctrl+shift+F8")));
    pump(500);
    EXPECT_EQ(started, 2);
    pump(300);
    if (const char* dir = std::getenv("SK_SCREENSHOT_DIR")) {
        EXPECT_TRUE(window->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("settings-hot-key-kde.png"))));
    }
    QStringList added = components();
    for (const QString& known : before)
        added.removeAll(known);
    EXPECT_EQ(added, QStringList{QStringLiteral("/component/") + QString::fromLatin1(PortalHotKeyBackend::kSessionToken)});

    // The user sets the new key in the desktop's settings: the page follows, field and
    // note, the new key fires, the old one no longer does.
    ASSERT_TRUE(setKeyOnTheDesktop((Qt::CTRL | Qt::SHIFT | Qt::Key_F8).toCombined()));
    EXPECT_TRUE(waitFor([&] { return shownNote() == GlobalHotKeyController::kNoteDesktopKeepsKey.arg("Ctrl+Shift+F8"); }, 10000))
        << shownNote().toStdString();
    EXPECT_TRUE(waitFor([&] { return screen->hotKeylabel()->text() == QStringLiteral("Ctrl+Shift+F8"); }))
        << screen->hotKeylabel()->text().toStdString();
    focusTheUsersWindow();
    ASSERT_TRUE(compositor->pressKeys(QStringLiteral("ctrl+shift+F8")));
    EXPECT_TRUE(waitFor([&] { return started == 3; }, 10000)) << hotKeyLog();
    ASSERT_TRUE(compositor->pressKeys(QStringLiteral("ctrl+shift+F9")));
    pump(500);
    EXPECT_EQ(started, 3);
    added = components();
    for (const QString& known : before)
        added.removeAll(known);
    EXPECT_EQ(added.size(), 1);
    EXPECT_EQ(linesWithoutAReason(), 0) << hotKeyLog();
}

// The desktop portal's processes end (a crash, an update) while the key is set. The key
// pressed again within seconds starts a recording, or the page says it is not set until it
// is set again; the desktop keeps its one component. Signals another program on the
// desktop's bus sends with the session's path start nothing.
TEST_F(SettingsHotKeyOnKde, TheKeyLivesThroughARestartOfThePortalAndOnlyThePortalFiresIt)
{
    launchOnWayland(std::chrono::seconds(30));
    collectNotes();
    const QStringList before = components();
    int started = 0;
    base::rx::DisposeBag subscriptions;
    commandNPressedSubject().subscribe([&](const std::monostate&) { ++started; }).disposed(subscriptions);
    ASSERT_NO_FATAL_FAILURE(recordTheKeyTillTheDesktopGivesIt());
    focusTheUsersWindow();
    ASSERT_TRUE(compositor->pressKeys(QStringLiteral("ctrl+shift+F9")));
    ASSERT_TRUE(waitFor([&] { return started == 1; }, 10000)) << hotKeyLog();

    // Another program on the desktop's bus (this test's own connection there), with the
    // session's path as the portal makes it.
    FakeGlobalShortcutsPortal::sendAsAStranger(
        *desktopBus, appBus->baseService(),
        FakeGlobalShortcutsPortal::sessionPath(appBus->baseService(), QString::fromLatin1(PortalHotKeyBackend::kSessionToken)),
        QString::fromLatin1(PortalHotKeyBackend::kShortcutId));
    pump(500);
    EXPECT_EQ(started, 1) << "another program's signal started a recording";
    EXPECT_EQ(shownNote(), GlobalHotKeyController::kNoteDesktopKey.arg("Ctrl+Shift+F9")) << "another program's Closed was heard";

    // The portal and its KDE backend end, by their pids.
    std::vector<uint> pids;
    for (const QString& name : {QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("org.freedesktop.impl.portal.desktop.kde")}) {
        const QDBusReply<uint> pid = desktopBus->interface()->servicePid(name);
        ASSERT_TRUE(pid.isValid()) << name.toStdString() << ": " << pid.error().message().toStdString();
        pids.push_back(pid.value());
    }
    notes.clear();
    QElapsedTimer sinceTheEnd;
    sinceTheEnd.start();
    for (const uint pid : pids)
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0) << pid;
    // The page learns of it first: until the key is set again it says so.
    ASSERT_TRUE(waitFor([&] { return notes.contains(GlobalHotKeyController::kNoteRestarting); }, 10000))
        << notes.join(QLatin1Char('|')).toStdString() << "\n" << hotKeyLog();
    // Pressed again and again: each press either starts a recording, or comes while the
    // page says the key is not set.
    int pressesUnheard = 0;
    QStringList notesOfUnheard;
    const auto deadline = testsupport::scaled(std::chrono::seconds(30));
    while (started == 1 && sinceTheEnd.elapsed() < deadline.count()) {
        const QString noteWhenPressed = shownNote();
        ASSERT_TRUE(compositor->pressKeys(QStringLiteral("ctrl+shift+F9")));
        if (!waitFor([&] { return started == 2; }, 1000)) {
            ++pressesUnheard;
            notesOfUnheard << noteWhenPressed;
        }
    }
    ASSERT_EQ(started, 2) << "the key never fired again\n" << hotKeyLog() << compositor->log().toStdString();
    std::cout << "[          ] fired again " << sinceTheEnd.elapsed() << " ms after the portal ended, " << pressesUnheard
              << " presses before" << std::endl;
    for (const QString& note : notesOfUnheard)
        EXPECT_TRUE(note == GlobalHotKeyController::kNoteRestarting || note == GlobalHotKeyController::kNoteSetting)
            << "a press that fired nothing while the page said: " << note.toStdString();
    EXPECT_TRUE(waitFor([&] { return shownNote() == GlobalHotKeyController::kNoteDesktopKey.arg("Ctrl+Shift+F9"); }))
        << shownNote().toStdString();
    const QDBusReply<uint> again = desktopBus->interface()->servicePid(QStringLiteral("org.freedesktop.portal.Desktop"));
    ASSERT_TRUE(again.isValid());
    EXPECT_NE(again.value(), pids[0]) << "the portal did not start again";
    QStringList added = components();
    for (const QString& known : before)
        added.removeAll(known);
    EXPECT_EQ(added, QStringList{QStringLiteral("/component/") + QString::fromLatin1(PortalHotKeyBackend::kSessionToken)});
    EXPECT_EQ(linesWithoutAReason(), 0) << hotKeyLog();
}

// The same portal off Plasma (a desktop that is not KDE, with KDE's portal installed):
// the KDE backend cannot make the session and answers 2. Where X is there the key is
// grabbed on it and fires while an X11 window has the focus; the page says where it
// fires, with the desktop's answer.
class SettingsHotKeyPortalOffPlasma : public SettingsPortalHotKey {
protected:
    std::string startDesktop() override
    {
        if (const std::string absent = portalMissing(); !absent.empty())
            return skip("the desktop portal is not installed: " + absent);
        if (display.empty())
            return skip("needs an X server");
        if (const std::string failed = desktopBus.start(kPortalServices); !failed.empty())
            return fail("the session bus did not start: " + failed);
        if (const std::string failed =
                desktopBus.updateActivationEnvironment({{QStringLiteral("DISPLAY"), QString::fromStdString(display)},
                                                        {QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME")},
                                                        {QStringLiteral("XDG_CONFIG_HOME"), config.path()}});
            !failed.empty())
            return fail("the bus did not take the session's environment: " + failed);
        setenv("DISPLAY", display.c_str(), 1);
        return desktopBus.address();
    }

    testsupport::PrivateSessionBus desktopBus;
    QTemporaryDir config;
};

TEST_F(SettingsHotKeyPortalOffPlasma, AFailingPortalLeavesTheKeyToXwaylandAndThePageSaysSo)
{
    launchOnWayland(std::chrono::seconds(30));
    int started = 0;
    auto sub = commandNPressedSubject().subscribe([&](const std::monostate&) { ++started; });
    recordOnThePage(Qt::Key_F9, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitFor(
        [&] { return GlobalHotKeyController::shared().reach() == GlobalHotKeyController::Reach::x11WindowsOnly; }, 30000))
        << hotKeyLog();
    EXPECT_TRUE(waitFor([&] { return shownNote().contains(QStringLiteral("只在 X11 窗口中有效")); }));
    EXPECT_EQ(shownNote(), GlobalHotKeyController::kNoteFailedX11WindowsOnly);
    EXPECT_TRUE(speaksPlainly(shownNote())) << shownNote().toStdString();
    // The failure once, with the portal's answer; where the key went, without it again.
    EXPECT_EQ(loggedLines(QStringLiteral("全局快捷键 Ctrl+Shift+F9 未能由桌面设定: CreateSession 的回应代码 2（失败）")), 1)
        << hotKeyLog();
    EXPECT_EQ(loggedLines(QStringLiteral("CreateSession 的回应代码 2")), 1) << hotKeyLog();
    EXPECT_EQ(loggedLines(QStringLiteral("全局快捷键 Ctrl+Shift+F9 改由 X 服务器抓取，只在 X11 窗口中有效")), 1) << hotKeyLog();
    EXPECT_EQ(linesWithoutAReason(), 0) << hotKeyLog();

    // An X11 window of another program has the focus; the key pressed there fires.
    Display* x = XOpenDisplay(display.c_str());
    ASSERT_NE(x, nullptr);
    const Window focused = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 200, 200, 0, 0, 0);
    XMapWindow(x, focused);
    XSync(x, False);
    ASSERT_TRUE(waitFor([&] {
        XSetInputFocus(x, focused, RevertToParent, CurrentTime);
        XSync(x, False);
        Window now = 0;
        int revert = 0;
        XGetInputFocus(x, &now, &revert);
        return now == focused;
    }));
    auto key = [&](KeySym sym, bool down) {
        XTestFakeKeyEvent(x, XKeysymToKeycode(x, sym), down ? True : False, CurrentTime);
        XFlush(x);
    };
    key(XK_Control_L, true);
    key(XK_Shift_L, true);
    key(XK_F9, true);
    key(XK_F9, false);
    key(XK_Shift_L, false);
    key(XK_Control_L, false);
    EXPECT_TRUE(waitFor([&] { return started == 1; })) << hotKeyLog();

    // Another key later in the run: still there, and still said once.
    recordOnThePage(Qt::Key_F8, Qt::ControlModifier | Qt::ShiftModifier);
    pump(300);
    EXPECT_EQ(loggedLines(QStringLiteral("只在 X11 窗口中有效")), 1) << hotKeyLog();
    XDestroyWindow(x, focused);
    XCloseDisplay(x);

    pump(300);
    const QImage image = window->grab().toImage();
    if (const char* dir = std::getenv("SK_SCREENSHOT_DIR")) {
        EXPECT_TRUE(image.save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("settings-hot-key-x11-only.png"))));
    }
    sub.dispose();
}

// Draws the page as the main window shows it; SK_SCREENSHOT_DIR keeps the picture.
TEST_F(SettingsScreen, DrawsThePage)
{
    delegate->mainVC()->showSettingPage();
    screen->hotKeylabel()->setKeyText(QStringLiteral("⌥⌘ R")); // shown as recorded, not applied
    auto* scroll = screen->findChild<QScrollArea*>(QStringLiteral("scrollViewContainerView"));
    ASSERT_NE(scroll, nullptr);
    // From the window's default size down to its smallest the whole page shows without
    // scrolling.
    const QSize defaultSize = window->size();
    for (const QSize size : {window->minimumSize(), defaultSize}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        window->resize(size);
        pump(300);
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible())
            << "page " << scroll->widget()->sizeHint().height() << " in " << scroll->viewport()->height();
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    }
    pump(400);
    const QImage image = window->grab().toImage();
    ASSERT_FALSE(image.isNull());
    if (const char* dir = std::getenv("SK_SCREENSHOT_DIR")) {
        EXPECT_TRUE(image.save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("settings.png"))));
    }
}
