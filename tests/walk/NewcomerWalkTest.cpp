// A newcomer's walk through the whole application: the application's own objects, built
// as the program builds them, on the test services' X server; its peers (the fake cloud,
// the fake speech service and the simulated dongle) as programs of their own on loopback
// and a Unix socket; a private sound server with the dongle's sound devices. Each step
// checks what the user sees and what the peers were asked, and keeps a screenshot in
// SK_WALK_SHOTS_DIR (or SK_SCREENSHOT_DIR when set). The home and the cloud's keeping lie
// in one folder laid out as the run command's demo lays out its own: the application
// quits and starts again on it, with the cloud program restarted, as a second run of the
// demo does; at the end the run command itself starts the demo afresh on that folder.
#include "WalkPeer.h"
#include "XInputFocus.h"

#include "app/AppDelegate.h"
#include "app/KitLoginViewController.h"
#include "app/KitMainViewController.h"
#include "app/KitQuitController.h"
#include "app/KitWindowController.h"
#include "app/UpdaterController.h"
#include "app/device/KitDeviceViewController.h"
#include "app/settings/GlobalHotKeyController.h"
#include "app/settings/KitSettingViewController.h"
#include "app/welcome/WelcomeHomeController.h"
#include "base/Environment.h"
#include "base/NotificationCenter.h"
#include "base/UserDefaults.h"
#include "base/xlog/XlogCrypto.h"
#include "device/DongleKitManager.h"
#include "device/SoundDeviceServer.h"
#include "foundation/KitRecordingDisplayModel.h"
#include "foundation/SharedSignals.h"
#include "foundation/account/EPRecordCategoryHelper.h"
#include "foundation/account/KeychainSecretStore.h"
#include "foundation/account/SettingsTestSupport.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/log/LogHelper.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "network/backup/KitRecordUploader.h"
#include "network/download/EPDownloadhelper.h"
#include "screens/container/KitRecordContainerViewController.h"
#include "screens/detail/KitDetailCell.h"
#include "screens/floating/EPWindow.h"
#include "screens/floating/FloatingTranslateContentController.h"
#include "screens/floating/FloatingWindowController.h"
#include "screens/recording/KitA2DPRecordingViewController.h"
#include "screens/recording/KitCallRecordingViewController.h"
#include "screens/detail/KitRecordDetailViewController.h"
#include "screens/export/ExportSuccessAlertController.h"
#include "screens/export/RecordExportAlertController.h"
#include "screens/recordlist/KitRecordListModel.h"
#include "screens/recordlist/KitRecordListViewController.h"
#include "screens/recordmode/KitCloudSpaceIntroViewController.h"
#include "screens/waveform/KitWaveView.h"
#include "device/codec/STAudioCodec.h"
#include "fakes/DongleAudioFile.h"
#include "fakes/SampleCallTranscript.h"
#include "speech/engines/KitA2DPRecordEngine.h"
#include "speech/engines/KitCallRecordEngine.h"
#include "support/TestSupport.h"
#include "uikit/controls/KitCustomDropButton.h"
#include "uikit/controls/KitCustomButton.h"
#include "uikit/controls/KitMenuItem.h"
#include "uikit/controls/KitMenuView.h"
#include "uikit/controls/KitPlainAlertController.h"
#include "screens/waveform/EPAudioVolumeWaveView.h"
#include "uikit/controls/ToastView.h"
#include "uikit/fields/LoginInputTextFiled.h"

#include <Chordwell/HotKeyFiledEditor.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QTextEdit>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKeyPrefix = "Wa1kTh3u";
constexpr const char* kDemoCode = "246810";
constexpr const char* kPhone = "13800000000";
constexpr const char* kNewerVersion = "99.1.0";
constexpr const char* kGid = "5a1c0e2b9d8f47a6b3c2d1e0f9a8b7c6";

std::string shotsFolder()
{
    if (const QByteArray dir = qgetenv("SK_SCREENSHOT_DIR"); !dir.isEmpty())
        return dir.toStdString();
    return SK_WALK_SHOTS_DIR;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s)
{
    return testsupport::processEventsAndDeletesUntil(condition, timeout);
}

void pump(std::chrono::milliseconds time)
{
    testsupport::processEventsAndDeletesUntil([] { return false; }, time);
}

// The visible button (push or tool button) with this text or tool tip below a widget.
QAbstractButton* buttonNamed(QWidget* root, const QString& text)
{
    for (auto* button : root->findChildren<QAbstractButton*>())
        if ((button->text() == text || button->toolTip() == text) && button->isVisible())
            return button;
    return nullptr;
}

// The window-modal sheet of a type currently shown, if any.
template <class Sheet>
Sheet* shownSheet()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* sheet = qobject_cast<Sheet*>(widget); sheet && sheet->isVisible())
            return sheet;
    return nullptr;
}

QString lastToast(QWidget* root)
{
    const auto toasts = root->findChildren<ToastView*>();
    return toasts.isEmpty() ? QString() : toasts.last()->message();
}

void click(QAbstractButton* button)
{
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
    // A check box takes clicks on its box and its text, not on the row's empty rest.
    if (qobject_cast<QCheckBox*>(button) != nullptr)
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    else
        QTest::mouseClick(button, Qt::LeftButton);
}

class NewcomerWalk : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The main window as the user sees it (dimmed under a sheet), with the sheet drawn
    // where it stands.
    void shoot(const char* name, QWidget* sheet = nullptr);
    std::string waitForCloud(const std::string& pattern, std::chrono::milliseconds timeout = 15s)
    {
        const auto found = cloud.waitForLine(pattern, timeout);
        return found ? found->at(0) : std::string();
    }
    KitMainViewController* mainScreen() const { return delegate->mainVC(); }
    KitRecordContainerViewController* recordPage() const
    {
        return qobject_cast<KitRecordContainerViewController*>(mainScreen()->childScreen(1));
    }
    // The detail of the record page once its record has been read.
    KitRecordDetailViewController* detail() const
    {
        auto* shown = recordPage() ? qobject_cast<KitRecordDetailViewController*>(recordPage()->detail()) : nullptr;
        return shown && !shown->isLoading() ? shown : nullptr;
    }
    void selectRecord(const std::string& recordId);
    static std::string storedRecords();

    // The demo's folder: the application's home and the cloud's keeping.
    std::string stateFolder() const { return fs::path(home->path()).parent_path().string(); }
    void writeFeed();
    void startCloud();
    void launch();
    void quit();

    void signIn();
    void welcomeAndDevicePage();
    void recordACall();
    void readTheRecord();
    void exportTheRecord();
    void cloudSpace();
    void recordMedia();
    void settings();
    void quitWithEverythingBackedUp();
    void secondRun();
    void categories();
    void signInAgainByQr();
    void freshStart();
    // The signed-in user's records.
    static std::set<std::string> storedRecordIds();

    testsupport::TemporaryDirectory folder;
    std::unique_ptr<testsupport::TemporaryHome> home;
    std::unique_ptr<SoundDeviceServer> sound;
    WalkPeer cloud{"fake-cloud"};
    WalkPeer speech{"fake-speech"};
    WalkPeer dongle{"sonquill-dongle-sim"};
    std::unique_ptr<KitWindowController> window;
    std::unique_ptr<AppDelegate> delegate;
    std::vector<base::rx::Disposable> observations;
    std::vector<std::shared_ptr<KitRecordingDisplayModel>> bubbles;
    base::xlog::XlogCrypto::PrivateKey logKey{};
    std::string callRecordId;
    std::string phoneRecordId;
    std::set<std::string> recordsBeforeSignOut;
    std::set<std::string> recordsOfTheFirstRun;
    std::string feed;
    std::string apiPort;
    const std::string secretService = "Sonquill_Kit_walk_" + std::to_string(::getpid());
    QElapsedTimer clock;
};

void NewcomerWalk::SetUp()
{
    clock.start();
    fs::remove_all(shotsFolder());
    fs::create_directories(shotsFolder());
    home = std::make_unique<testsupport::TemporaryHome>();

    // The desktop's sound server, with the dongle's speaker and microphone as defaults.
    sound = std::make_unique<SoundDeviceServer>();
    ASSERT_TRUE(sound->running()) << "pulseaudio and pactl are needed";
    setenv("PULSE_SERVER", sound->address().c_str(), 1);
    ASSERT_TRUE(sound->pactl("set-default-sink kit_sink"));
    ASSERT_TRUE(sound->pactl("set-default-source kit_source"));

    // The two voices of the sample call, one per channel, as the dongle's input.
    const std::string speakerWav = folder.path() + "/far-end.wav";
    const std::string micWav = folder.path() + "/microphone.wav";
    for (const auto& [mp3, wav] : {std::pair{std::string("1594020600000_speaker.mp3"), speakerWav},
                                   std::pair{std::string("1594020600000_mic.mp3"), micWav}}) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-loglevel", "error", "-y", "-i", QString::fromStdString(std::string(SK_SOURCE_DIR) + "/resources/sample/" + mp3),
                      "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", QString::fromStdString(wav)});
        ASSERT_TRUE(ffmpeg.waitForFinished(testsupport::scaledMs(30000)) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().toStdString();
    }

    // What the application will hear of each voice, through the dongle's codec: the
    // speech service knows the sample call by it and answers its own sentences.
    const std::string speakerHeard = folder.path() + "/far-end.heard.pcm";
    const std::string micHeard = folder.path() + "/microphone.heard.pcm";
    for (const auto& [wav, heard] : {std::pair{speakerWav, speakerHeard}, std::pair{micWav, micHeard}}) {
        const auto frames = DongleAudioFile::encodedFrames(wav);
        ASSERT_TRUE(frames) << wav;
        const auto pcm = STAudioCodec::decodeBuffer(*frames);
        std::ofstream(heard, std::ios::binary).write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size()));
    }

    // The peers. The cloud keeps what it is given in the demo's folder, as the run
    // command's demo has it: the walk's home is that folder's home.
    feed = folder.path() + "/appcast.xml";
    writeFeed();
    testsupport::writeFile(stateFolder() + "/gid", kGid);
    ASSERT_NO_FATAL_FAILURE(startCloud());

    const std::map<std::string, std::string> speechCredentials{{"SONQUILL_SPEECH_APP_ID", "walk-app"},
                                                               {"SONQUILL_SPEECH_ACCESS_KEY", "walk-access"},
                                                               {"SONQUILL_SPEECH_SECRET_KEY", "walk-secret-0123456789abcdef"}};
    ASSERT_TRUE(speech.start(SK_FAKE_SPEECH,
                             {"--sample-far-end", QString::fromStdString(speakerHeard), "--sample-mic",
                              QString::fromStdString(micHeard), "--sample-sentences",
                              QString::fromStdString(std::string(SK_SOURCE_DIR) + "/resources/sample/Sentence.json")},
                             speechCredentials));
    const auto speechHost = speech.waitForLine("^SONQUILL_SPEECH_HOST=(\\S+)", 10s);
    ASSERT_TRUE(speechHost) << speech.output();

    const std::string socket = folder.path() + "/dongle.sock";
    ASSERT_TRUE(dongle.start(SK_DONGLE_SIM,
                             {QString::fromStdString(socket), "--status-every", "2000", "--speaker-audio",
                              QString::fromStdString(speakerWav), "--mic-audio", QString::fromStdString(micWav),
                              "--play-once"}));
    ASSERT_TRUE(dongle.waitForLine("^listening on", 10s)) << dongle.output();

    // The application, pointed at them as the run command's demo does.
    const auto keys = base::xlog::XlogCrypto::generateKeyPair();
    ASSERT_TRUE(keys);
    logKey = keys->privateKey;
    std::map<std::string, std::string> application{
        {"SONQUILL_API_KEY_PREFIX", kKeyPrefix},
        {"SONQUILL_API_GID", kGid},
        {"SONQUILL_SPEECH_HOST", speechHost->at(1)},
        {"SONQUILL_DONGLE_SOCKET", socket},
        {"SONQUILL_WEB_HOST", ""},
        {"SONQUILL_LOG_PUBLIC_KEY", base::xlog::XlogCrypto::toHex(keys->publicKey)},
    };
    application.insert(speechCredentials.begin(), speechCredentials.end());
    for (const auto& [name, value] : application)
        setenv(name.c_str(), value.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(launch());

    observations.push_back(recordingDisplaySubject().subscribe(
        [this](const std::shared_ptr<KitRecordingDisplayModel>& bubble) {
            if (bubble && !bubble->sentences.empty())
                bubbles.push_back(bubble);
        }));
}

void NewcomerWalk::writeFeed()
{
    // A feed that offers a newer release.
    std::ofstream(feed) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
                           "<channel><title>Sonquill Kit</title>\n"
                           "<item><title>Sonquill Kit "
                        << kNewerVersion
                        << "</title><link>http://127.0.0.1/releases/" << kNewerVersion
                        << "</link><sparkle:version>" << kNewerVersion << "</sparkle:version>"
                        << "<enclosure url=\"http://127.0.0.1/sonquill-kit.tar.gz\" length=\"1\" type=\"application/gzip\"/>"
                           "</item></channel></rss>\n";
}

void NewcomerWalk::startCloud()
{
    // The business API keeps its address from one run to the next, as the real one does.
    QStringList arguments{"--demo-code", kDemoCode, "--log-requests", "--state", QString::fromStdString(stateFolder() + "/cloud"),
                          "--serve-file", QString::fromStdString("/appcast.xml=" + feed), "--phone-record",
                          QString::fromStdString(std::string(SK_SOURCE_DIR) + "/resources/sample/1594020600000_speaker.mp3,24768")};
    if (!apiPort.empty())
        arguments << "--port" << QString::fromStdString(apiPort);
    ASSERT_TRUE(cloud.start(SK_FAKE_CLOUD, arguments, {{"SONQUILL_API_KEY_PREFIX", kKeyPrefix}}));
    const auto api = cloud.waitForLine("fake business API listening on (http://127.0.0.1:([0-9]+))", 10s);
    const auto downloads = cloud.waitForLine("fake download server listening on (http://\\S+)", 10s);
    ASSERT_TRUE(api && downloads) << cloud.output();
    apiPort = api->at(2);
    setenv("SONQUILL_API_BASE_URL", api->at(1).c_str(), 1);
    setenv("SONQUILL_UPDATE_FEED_URL", (downloads->at(1) + "/appcast.xml").c_str(), 1);
}

void NewcomerWalk::launch()
{
    // The application's objects as a new process has them: the stored settings, records,
    // categories and sign-in are read again. The tokens live in the test desktop's secret
    // store under a name of this walk's own, which other tests do not touch.
    base::UserDefaults::resetForTesting();
    EPPhoneCallPersistenceManager::resetForTesting();
    EPRecordCategoryHelper::resetForTesting();
    KitRecordUploader::resetForTesting();
    EPDownloadhelper::resetForTesting();
    UserAccountManager::resetForTesting(std::make_shared<KeychainSecretStore>(secretService));
    window = std::make_unique<KitWindowController>();
    AppDelegate::Options options;
    options.useTrayIcon = false;
    delegate = std::make_unique<AppDelegate>(window.get(), options);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, delegate.get(), &AppDelegate::applicationWillTerminate);
    delegate->applicationDidFinishLaunching();
    window->resize(1100, 720);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testsupport::scaledMs(5000)));
}

void NewcomerWalk::quit()
{
    // The application ends as it does at the quit key, and the demo's cloud with it: the
    // secret store's answers on their way are waited for a moment.
    testsupport::processEventsUntil([] { return !UserAccountManager::shared().tokenCallsOnTheirWay(); },
                                    KitQuitController::kQuitCeiling);
    delegate->applicationWillTerminate();
    delegate.reset();
    window.reset();
    pump(200ms);
    cloud.stop();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return cloud.groupGone(); }, 3s));
}

void NewcomerWalk::TearDown()
{
    for (auto& observation : observations)
        observation.dispose();
    GlobalHotKeyController::shared().apply({}, false);
    if (delegate)
        delegate->applicationWillTerminate();
    if (HasFailure()) {
        // The end of the application's own log tells what it made of the failed step.
        const std::string log = testsupport::decodedLogText(LogHelper::logDirectory(), logKey);
        std::printf("the application's log, last part:\n%s\n", log.substr(log.size() > 6000 ? log.size() - 6000 : 0).c_str());
    }
    delegate.reset();
    window.reset();
    pump(100ms);
    // The walk's sign-in leaves nothing in the test desktop's secret store.
    const auto walkSecrets = std::make_shared<KeychainSecretStore>(secretService);
    settingstest::removeNow(*walkSecrets, UserAccountManager::kAccessTokenKey);
    settingstest::removeNow(*walkSecrets, UserAccountManager::kRefreshTokenKey);
    dongle.stop();
    speech.stop();
    cloud.stop();
    // Nothing of the peers is left running.
    for (const WalkPeer* peer : {&dongle, &speech, &cloud})
        EXPECT_TRUE(testsupport::processEventsUntil([peer] { return peer->groupGone(); }, 3s));
    sound.reset();
    unsetenv("PULSE_SERVER");
    std::printf("the walk took %.1f s; screenshots in %s\n", double(clock.elapsed()) / 1000.0, shotsFolder().c_str());
}

void NewcomerWalk::shoot(const char* name, QWidget* sheet)
{
    // Page changes and the sidebar's marker animate for a moment.
    pump(350ms);
    QImage image = window->grab().toImage();
    if (sheet != nullptr && sheet->isVisible()) {
        QPainter painter(&image);
        const QPoint at = sheet->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0));
        // A sheet that the window manager left at the screen's corner is drawn centred.
        const QPoint centred((image.width() - sheet->width()) / 2, (image.height() - sheet->height()) / 3);
        const bool inside = QRect(QPoint(0, 0), window->size()).contains(QRect(at, sheet->size()));
        painter.drawPixmap(inside ? at : centred, sheet->grab());
    }
    const QString path = QDir(QString::fromStdString(shotsFolder())).filePath(QString::fromLatin1(name) + ".png");
    EXPECT_TRUE(image.save(path)) << path.toStdString();
}

std::string NewcomerWalk::storedRecords()
{
    std::string text = "stored records:\n";
    for (const auto& record : EPPhoneCallPersistenceManager::sharedManager().fetchAllRecord(false))
        text += "  " + record->recordId.value_or("?") + " origin " + std::to_string(record->orginType) + " user "
            + record->userId.value_or("?") + "\n";
    return text;
}

void NewcomerWalk::selectRecord(const std::string& recordId)
{
    auto* list = recordPage()->listVC();
    const auto& shown = list->shownRecords();
    int row = -1;
    for (size_t i = 0; i < shown.size(); ++i)
        if (shown[i]->recordId.value_or("") == recordId)
            row = int(i);
    ASSERT_GE(row, 0) << "record " << recordId << " is not in the list";
    QListView* view = list->listView();
    const QRect rect = view->visualRect(view->model()->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    ASSERT_TRUE(waitFor([&] { return recordPage()->shownRecordId() == recordId && detail() != nullptr; }));
}

// 1. Sign in by phone code.
void NewcomerWalk::signIn()
{
    auto* login = delegate->loginVC();
    ASSERT_EQ(window->contentViewController(), login) << "a new user starts at the login screen";
    login->setTimingForTesting(40ms, 2s);
    QTest::keyClicks(login->phoneNumberTextFiled(), kPhone);
    click(login->sendVerifyCodeButton());
    ASSERT_FALSE(waitForCloud("^api verifycode/login/issue$").empty()) << cloud.output();
    EXPECT_FALSE(waitForCloud("the demo code is 246810").empty());
    ASSERT_TRUE(waitFor([&] { return login->sendVerifyCodeButton()->text().endsWith(QStringLiteral("s 后重新获取")); }));
    EXPECT_EQ(lastToast(login), QStringLiteral("已发送验证码"));
    QTest::keyClicks(login->verifyCodeTextFiled(), kDemoCode);
    shoot("01-login-code-sent");
    ASSERT_TRUE(waitFor([&] { return login->sendVerifyCodeButton()->text() == QStringLiteral("重新获取验证码"); }, 60s))
        << "the countdown ends";

    // The agreement must be ticked first.
    click(login->loginButton());
    EXPECT_EQ(lastToast(login), QStringLiteral("请阅读并同意用户协议和隐私条款"));
    EXPECT_EQ(cloud.countLines("^api user/login$"), 0u);
    click(login->checkPrivicyLabel());
    ASSERT_TRUE(login->checkPrivicyLabel()->isChecked());
    click(login->loginButton());
    ASSERT_FALSE(waitForCloud("^api user/login$").empty());
    ASSERT_TRUE(waitFor([&] { return window->contentViewController() != login; })) << "still at the login screen";
    ASSERT_TRUE(UserAccountManager::shared().userInfo.has_value());
}

// 2. Welcome, the earbuds link, the device page.
void NewcomerWalk::welcomeAndDevicePage()
{
    ASSERT_EQ(window->contentViewController(), delegate->welcomeVC()) << "a first sign-in shows the welcome screen";
    shoot("02-welcome");
    ASSERT_TRUE(waitFor([] { return DongleKitManager::shared().hidConnected(); })) << dongle.output();
    dongle.send("spp up");
    ASSERT_TRUE(waitFor(
        [&] { return window->contentViewController()->objectName() == QStringLiteral("WelcomeSuccussController"); }, 15s))
        << "no success page after the earbuds linked";
    EXPECT_TRUE(UserAccountManager::shared().appSetting().didFnishedWelcomeGuider);
    shoot("03-welcome-success");
    click(buttonNamed(window->contentViewController(), QStringLiteral("进入主界面")));
    ASSERT_TRUE(waitFor([&] { return window->contentViewController() == mainScreen(); }));

    auto* page = qobject_cast<KitDeviceViewController*>(mainScreen()->childScreen(0));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(mainScreen()->selectIndex(), 0);
    dongle.send("serials L-WALK-0001 R-WALK-0002 C-WALK-0003");
    ASSERT_TRUE(waitFor([&] {
        return page->earbudsPowerProgress->value() > 0 && !page->earbudsHardVersionLabel->text().isEmpty()
            && page->earbudsHardVersionLabel->text() != QStringLiteral("-")
            && !page->earbudsSNLabel->text().isEmpty() && page->pannelBluetoothLabel->text().startsWith(QStringLiteral("已连接"))
            && page->pannelSoundLabel->text() == QStringLiteral("正常");
    }, 15s)) << "battery " << page->earbudsPowerProgress->value() << ", version \""
             << page->earbudsHardVersionLabel->text().toStdString() << "\", serial \""
             << page->earbudsSNLabel->text().toStdString() << "\", link \""
             << page->pannelBluetoothLabel->text().toStdString() << "\", sound \""
             << page->pannelSoundLabel->text().toStdString() << "\"";
    EXPECT_FALSE(page->kitNotFoundBox->isVisible());
    EXPECT_TRUE(page->earbudsPowerLabel->text().contains(QString::number(page->earbudsPowerProgress->value())));
    EXPECT_TRUE(page->pannelBluetoothLabel->text().contains(QStringLiteral("Sonquill"))) << "the model's name";
    EXPECT_FALSE(page->modelImageName().isEmpty());
    EXPECT_FALSE(waitForCloud("^api headset/mac/to/info$", 5s).empty());
    shoot("04-device-page");
}

// 3. Calls recorded with the two-voice sample. A short one started with the device page's
// button and ended by hanging up, as the demo's banner has it; then one recorded as it
// begins: the call screen, a translation target, the floating subtitles, and the stop.
void NewcomerWalk::recordACall()
{
    auto* page = qobject_cast<KitDeviceViewController*>(mainScreen()->childScreen(0));
    KitCallRecordEngine& engine = KitCallRecordEngine::shared();
    ASSERT_FALSE(UserAccountManager::shared().appSetting().recordingSetting().autoRecord.wrappedValue);
    dongle.send("call on");
    ASSERT_TRUE(waitFor([&] { return DongleKitManager::shared().callState() && page->callingTipImage->isVisible(); }))
        << "the device page shows no call";
    click(page->startRecordButton);
    ASSERT_TRUE(waitFor([&] { return engine.recording(); }, 10s)) << dongle.output();
    ASSERT_TRUE(waitFor([&] { return qobject_cast<KitCallRecordingViewController*>(window->contentViewController()) != nullptr; }))
        << "the window shows no call recording screen";
    auto* hungUpScreen = qobject_cast<KitCallRecordingViewController*>(window->contentViewController());
    const std::string hungUpId = engine.dataSource().recordModel()->recordId.value_or("");
    ASSERT_FALSE(hungUpId.empty());
    ASSERT_TRUE(waitFor([&] { return hungUpScreen->durationLabel->text() >= QStringLiteral("00:00:03"); }, 10s))
        << hungUpScreen->durationLabel->text().toStdString();
    EXPECT_TRUE(waitFor([&] { return engine.dataSource().rowCount() > 0; }, 20s)) << "no words on the call screen";
    shoot("04a-call-to-hang-up");

    // The phone hangs up: the dongle ends the recording itself, the call screen goes and
    // the record opens on the record page, with no stop asked of the dongle.
    // The dongle prints each packet it is sent: the start command was one of them.
    EXPECT_EQ(dongle.countLines(" 55 60 03 11 $"), 1u) << dongle.output();
    const size_t stopsAsked = dongle.countLines(" 55 60 03 12 $");
    dongle.send("call off");
    ASSERT_TRUE(waitFor([&] { return !engine.recording() && window->contentViewController() == mainScreen(); }, 10s))
        << "the call screen stays after the hang-up, at " << hungUpScreen->durationLabel->text().toStdString();
    ASSERT_TRUE(waitFor([&] { return recordPage() != nullptr && recordPage()->isVisible(); }))
        << "the record page does not open";
    ASSERT_TRUE(waitFor([&] { return recordPage()->shownRecordId() == hungUpId && detail() != nullptr; }))
        << "the hung-up call is not shown; shown: " << recordPage()->shownRecordId();
    EXPECT_EQ(dongle.countLines(" 55 60 03 12 $"), stopsAsked) << "the application asked the dongle to stop";
    EXPECT_FALSE(DongleKitManager::shared().callState());
    EXPECT_TRUE(page->callingTipImage->isHidden()) << "the device page still shows the call";
    const auto hungUp = EPPhoneCallPersistenceManager::sharedManager().fetchRecordById(hungUpId);
    ASSERT_TRUE(hungUp) << "the hung-up call was not filed";
    EXPECT_GE(hungUp->duration, 3000u);
    EXPECT_TRUE(detail()->waveView()->isVisible());

    // That first visit to the record page offers the cloud space; this newcomer looks at
    // the records first.
    ASSERT_TRUE(waitFor([] { return shownSheet<KitCloudSpaceIntroViewController>() != nullptr; }))
        << "the cloud space is offered on the first visit";
    auto* intro = shownSheet<KitCloudSpaceIntroViewController>();
    pump(300ms);
    shoot("04b-hung-up-call-and-cloud-space-offer", intro);
    click(intro->closeButton());
    ASSERT_TRUE(waitFor([] { return shownSheet<KitCloudSpaceIntroViewController>() == nullptr; }));
    click(mainScreen()->deviceButton());
    ASSERT_TRUE(waitFor([&] { return page->isVisible(); }));

    const size_t recordsBefore = EPPhoneCallPersistenceManager::sharedManager().fetchAllRecord(false).size();
    // This user has calls recorded as they begin: the settings page's check box.
    click(mainScreen()->settingButton());
    auto* settingsPage = qobject_cast<KitSettingViewController*>(mainScreen()->childScreen(2));
    ASSERT_NE(settingsPage, nullptr);
    ASSERT_TRUE(waitFor([&] { return settingsPage->autoRecordCheckButton()->isVisible(); }));
    if (!settingsPage->autoRecordCheckButton()->isChecked())
        click(settingsPage->autoRecordCheckButton());
    ASSERT_TRUE(UserAccountManager::shared().appSetting().recordingSetting().autoRecord.wrappedValue);
    click(mainScreen()->deviceButton());
    ASSERT_TRUE(waitFor([&] { return page->isVisible(); }));

    // The phone rings and is answered: the earbuds carry the call and the dongle streams
    // both voices.
    dongle.send("call on");
    ASSERT_TRUE(waitFor([] { return DongleKitManager::shared().callState(); }));
    ASSERT_TRUE(waitFor([&] { return engine.recording(); }, 10s)) << dongle.output();
    callRecordId = engine.dataSource().recordModel()->recordId.value_or("");
    ASSERT_TRUE(waitFor([&] { return qobject_cast<KitCallRecordingViewController*>(window->contentViewController()) != nullptr; }))
        << "the window shows no call recording screen";
    auto* screen = qobject_cast<KitCallRecordingViewController*>(window->contentViewController());
    auto& source = engine.dataSource();
    EXPECT_EQ(screen->collectionView->model(), &source);

    // The timer runs, the bars move, and both sides' words arrive as labelled bubbles.
    ASSERT_TRUE(waitFor([&] { return screen->durationLabel->text() >= QStringLiteral("00:00:02"); }, 10s))
        << screen->durationLabel->text().toStdString();
    auto labelledRow = [&](bool speaker) {
        for (int row = 0; row < source.rowCount(); ++row)
            if (source.bubbleAt(row)->isSpeaker == speaker && source.showsSpeakerLabel(row))
                return row;
        return -1;
    };
    EXPECT_TRUE(waitFor([&] { return labelledRow(true) >= 0 && labelledRow(false) >= 0; }, 20s))
        << "rows: " << source.rowCount();
    const QImage bars = screen->waveView->grab().toImage();
    std::set<QRgb> barColours;
    for (int x = 0; x < bars.width(); x += 2)
        for (int y = 0; y < bars.height(); ++y)
            barColours.insert(bars.pixel(x, y));
    EXPECT_GT(barColours.size(), 2u) << "the volume strip is blank";
    EXPECT_EQ(screen->transButton->customText(), QStringLiteral("翻译关闭"));
    shoot("05-call-screen");

    // English subtitles under the Mandarin the speech service hears.
    QMenu* targets = screen->makeTranslationMenu();
    QAction* english = nullptr;
    for (QAction* item : targets->actions())
        english = item->text() == QStringLiteral("英语") ? item : english;
    ASSERT_NE(english, nullptr) << "no English in the translation menu";
    english->trigger();
    delete targets;
    EXPECT_EQ(screen->transButton->customText(), QStringLiteral("英语"));
    auto translated = [&] {
        for (int row = 0; row < source.rowCount(); ++row)
            for (const auto& sentence : source.bubbleAt(row)->sentences)
                if (sentence->translatedContent.value_or("").rfind("[en]", 0) == 0)
                    return true;
        return false;
    };
    EXPECT_TRUE(waitFor(translated, 20s)) << "no translated sentence";
    EXPECT_FALSE(waitForCloud("^api trans/literalTranslation$", 5s).empty());
    shoot("06-call-translated");

    // The subtitles float above the desktop; the main window steps aside.
    click(screen->floatingTranslateButton);
    FloatingWindowController* floating = delegate->floatingWin();
    ASSERT_TRUE(waitFor([&] { return floating->isWindowVisible() && !window->isVisible(); }))
        << "no floating subtitles";
    auto* subtitles = floating->contentViewController();
    EXPECT_TRUE(waitFor([&] { return !subtitles->bottomWhiteTextView()->toPlainText().isEmpty(); }, 10s))
        << "the floating window shows no text";
    // The whole sample call is heard before it is stopped.
    EXPECT_TRUE(waitFor([&] { return engine.duration() >= 26; }, 40s));
    subtitles->showPanel();
    pump(300ms);
    const QString floatShot = QDir(QString::fromStdString(shotsFolder())).filePath(QStringLiteral("07-floating-subtitles.png"));
    EXPECT_TRUE(floating->window()->grab().save(floatShot));

    // Stopped from the floating window: the dongle is asked to stop, the record is
    // filed and the main window comes back with it.
    click(subtitles->stopButton());
    ASSERT_TRUE(waitFor([&] { return !engine.recording() && window->isVisible() && !floating->isWindowVisible(); }, 10s));
    ASSERT_TRUE(waitFor([&] { return window->contentViewController() == mainScreen(); }, 10s));
    dongle.send("call off");
    ASSERT_TRUE(waitFor([&] {
        return EPPhoneCallPersistenceManager::sharedManager().fetchAllRecord(false).size() == recordsBefore + 1;
    }, 15s)) << "the call was not filed";
    ASSERT_FALSE(callRecordId.empty());
    const auto record = EPPhoneCallPersistenceManager::sharedManager().fetchRecordById(callRecordId);
    EXPECT_GE(record->duration, 24000u);
    for (const auto& path : {record->speakerAudioPath, record->micAudioPath}) {
        ASSERT_TRUE(path.has_value());
        EXPECT_GT(fs::file_size(base::Environment::containerPath(*path)), 100000u) << *path;
    }
    // The transcript: each sentence of the sample call once, with the side that said it.
    std::string error;
    const auto said = SampleCallTranscript::readSentences(std::string(SK_SOURCE_DIR) + "/resources/sample/Sentence.json", error);
    ASSERT_TRUE(said) << error;
    std::multimap<std::string, uint64_t> told;
    std::string transcript;
    for (const auto& sentence : EPPhoneCallPersistenceManager::sharedManager().fetchAllNormalSetenceByRecordId(callRecordId)) {
        told.emplace(sentence->content.value_or(""), sentence->source);
        transcript += std::to_string(sentence->source) + " " + sentence->content.value_or("") + "\n";
    }
    for (const auto& sentence : *said) {
        EXPECT_EQ(told.count(sentence.text), 1u) << sentence.text << " in\n" << transcript;
        const auto found = told.find(sentence.text);
        if (found != told.end()) {
            EXPECT_EQ(found->second, sentence.channel == SampleCallTranscript::Channel::farEnd ? 2u : 1u) << sentence.text;
        }
    }
    EXPECT_EQ(told.size(), said->size()) << transcript;
}

// 7. Media recordings: the device page's button, then Ctrl+N; each stretch of playback
// is recorded and the record filed.
void NewcomerWalk::recordMedia()
{
    auto& store = EPPhoneCallPersistenceManager::sharedManager();
    click(mainScreen()->deviceButton());
    auto* page = qobject_cast<KitDeviceViewController*>(mainScreen()->childScreen(0));
    ASSERT_TRUE(waitFor([&] { return page->isVisible() && page->startRecordButton->isEnabled(); }));
    // Subtitles stay in the main window for these: the record settings box.
    click(page->recordSettingButton);
    ASSERT_TRUE(waitFor([&] { return page->recordSettingBox->isVisible(); }));
    if (page->useSubtitleInA2dpButton->isChecked())
        click(page->useSubtitleInA2dpButton);
    EXPECT_TRUE(page->saveDataInA2dp->isChecked()) << "media records are kept by default";
    shoot("17a-record-settings");
    click(page->recordSettingButton);
    ASSERT_FALSE(UserAccountManager::shared().appSetting().recordingSetting().useSubtitleInA2dpRecord.wrappedValue);

    const std::function<void()> starts[] = {
        [&] { click(page->startRecordButton); },
        [&] {
            window->activateWindow();
            ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == window.get(); }, 20s));
            QTest::keyClick(window->windowHandle(), Qt::Key_N, Qt::ControlModifier);
        },
    };
    const char* const names[] = {"17b-media-by-button", "17c-media-by-ctrl-n"};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        const uint64_t before = store.getRecordCountWithType(EPRecordTypeMedia);
        starts[i]();
        ASSERT_TRUE(waitFor([&] { return qobject_cast<KitA2DPRecordingViewController*>(window->contentViewController()); }))
            << "no media recording screen";
        auto* screen = qobject_cast<KitA2DPRecordingViewController*>(window->contentViewController());
        dongle.send("play on");
        ASSERT_TRUE(waitFor([&] { return screen->durationLabel->text() >= QStringLiteral("00:00:03"); }, 15s));
        ASSERT_TRUE(waitFor([&] { return KitA2DPRecordEngine::shared().dataSource().rowCount() > 0; }, 15s))
            << "no live text";
        shoot(names[i]);
        click(screen->stopRecordButton);
        ASSERT_TRUE(waitFor([&] { return window->contentViewController() == mainScreen(); }, 10s));
        dongle.send("play off");
        ASSERT_TRUE(waitFor([&] { return store.getRecordCountWithType(EPRecordTypeMedia) == before + 1; }, 15s))
            << "the media recording was not filed";
        click(mainScreen()->deviceButton());
        ASSERT_TRUE(waitFor([&] { return page->isVisible(); }));
    }
}

// 4. The record page: the new record, its paragraphs, waveform, playback, search.
void NewcomerWalk::readTheRecord()
{
    click(mainScreen()->recordButton());
    ASSERT_TRUE(waitFor([&] { return recordPage() != nullptr && recordPage()->isVisible(); }));
    // The cloud space was offered once, at the first visit: not again.
    pump(300ms);
    EXPECT_EQ(shownSheet<KitCloudSpaceIntroViewController>(), nullptr);

    ASSERT_TRUE(waitFor([&] { return recordPage()->shownRecordId() == callRecordId && detail() != nullptr; }))
        << "the new record is not selected; shown: " << recordPage()->shownRecordId();
    auto* shown = detail();
    ASSERT_TRUE(waitFor([&] { return !shown->cells().empty(); }));
    EXPECT_TRUE(shown->recordTitleLabel()->isVisible());
    EXPECT_FALSE(shown->recordTitleLabel()->text().isEmpty());
    EXPECT_TRUE(shown->waveView()->isVisible());
    // Paragraphs by speaker: each change of side starts with the speaker's name.
    bool farEnd = false, ownSide = false;
    for (auto* cell : shown->cells()) {
        farEnd = farEnd || (cell->model()->source == EPSentenceSourceCallSpeaker && cell->shouldShowName());
        ownSide = ownSide || (cell->model()->source == EPSentenceSourceCallMic && cell->shouldShowName());
    }
    EXPECT_TRUE(farEnd && ownSide) << "paragraphs of both sides with their names";
    shoot("09-record-page");

    // A click on a sentence plays from it and marks it.
    const int row = shown->cells().size() > 1 ? 1 : 0;
    KitDetailCell* cell = shown->cells()[size_t(row)];
    const auto clicked = cell->model();
    std::vector<std::string> marked;
    auto highlights = base::NotificationCenter::defaultCenter().addObserver(
        KitDetailCellHighlightChangeNotification, [&](const base::Notification& n) {
            for (const auto& id : std::any_cast<std::vector<std::string>>(n.object))
                marked.push_back(id);
        });
    QListView* transcript = shown->scrollView();
    const QModelIndex rowIndex = transcript->model()->index(row, 0);
    ASSERT_TRUE(waitFor([&] { return !transcript->visualRect(rowIndex).isEmpty(); }));
    transcript->scrollTo(rowIndex);
    QTest::mouseClick(transcript->viewport(), Qt::LeftButton, {},
                      transcript->visualRect(rowIndex).topLeft() + QPoint(30, cell->height() / 2));
    ASSERT_TRUE(waitFor([&] { return shown->hasPlayer() && shown->player().state() == EPAudioPlayer::playing; }))
        << "playback did not start";
    // Paragraphs here last half a second, so a busy machine may report the first playing
    // time already in the next one: the marks must start at the clicked paragraph, never
    // before it.
    const auto& paragraphs = shown->dataSource();
    auto indexOf = [&](const std::string& id) {
        for (size_t i = 0; i < paragraphs.size(); ++i)
            if (paragraphs[i]->sentenceId.value_or("") == id)
                return int(i);
        return -1;
    };
    const int clickedIndex = indexOf(clicked->sentenceId.value_or("?"));
    ASSERT_GE(clickedIndex, 0);
    EXPECT_TRUE(waitFor([&] { return std::any_of(marked.begin(), marked.end(), [&](const auto& id) { return indexOf(id) >= 0; }); }, 5s))
        << "no sentence is marked while playing";
    for (const auto& id : marked) {
        if (const int index = indexOf(id); index >= 0) {
            EXPECT_GE(index, clickedIndex - 1) << "marked before the clicked sentence: " << id;
        }
    }
    highlights.dispose();
    EXPECT_TRUE(waitFor([&] { return shown->playerCurTimeLabel()->text() != QStringLiteral("00:00") || clicked->audioStartOffset < 1000; }));
    shoot("10-playing-from-a-sentence");
    click(shown->playbackButton());
    ASSERT_TRUE(waitFor([&] { return shown->player().state() != EPAudioPlayer::playing; }));

    // Search with Return: a word of no record empties the list, a word of its text
    // finds it. Chinese comes through the input method as committed text, not as key
    // presses.
    auto* list = recordPage()->listVC();
    auto search = [&](const QString& text) {
        list->searchField()->setFocus();
        list->searchField()->selectAll();
        list->searchField()->insert(text);
        QTest::keyClick(list->searchField(), Qt::Key_Return);
    };
    search(QStringLiteral("没有这个词"));
    ASSERT_TRUE(waitFor([&] { return list->shownRecords().empty(); })) << "a search for nothing still lists records";
    const std::string content = clicked->content.value_or("");
    ASSERT_FALSE(content.empty());
    const QString word = QString::fromStdString(content).left(2);
    search(word);
    ASSERT_TRUE(waitFor([&] {
        const auto& records = list->shownRecords();
        return std::any_of(records.begin(), records.end(),
                           [&](const auto& r) { return r->recordId.value_or("") == callRecordId; });
    })) << "searching \"" << word.toStdString() << "\" did not find the record";
    shoot("11-search");
    list->clearSearch();
    ASSERT_TRUE(waitFor([&] { return list->searchField()->text().isEmpty(); }));
}

// 5. Export text and audio.
void NewcomerWalk::exportTheRecord()
{
    selectRecord(callRecordId);
    const std::string out = folder.path() + "/exported";
    fs::create_directories(out);
    // The folder this user chose with the sheet's Change button before.
    base::UserDefaults::standard().set(RecordExportAlertController::kRecordPathKey, out);
    click(buttonNamed(detail(), QStringLiteral("导出")));
    ASSERT_TRUE(waitFor([] { return shownSheet<RecordExportAlertController>() != nullptr; }));
    auto* sheet = shownSheet<RecordExportAlertController>();
    EXPECT_EQ(sheet->exportPath().toStdString(), out);
    EXPECT_EQ(sheet->selectedType(), ExportSelectType::audioAndText);
    shoot("12-export-sheet", sheet);
    sheet->clickConfirmButton();
    ASSERT_TRUE(waitFor([] { return shownSheet<ExportSuccessAlertController>() != nullptr; }, 30s)) << "no export success";
    auto* done = shownSheet<ExportSuccessAlertController>();
    shoot("13-export-done", done);
    done->handleCloseAction();

    std::vector<fs::path> texts, audio;
    for (const auto& entry : fs::directory_iterator(out))
        (entry.path().extension() == ".txt" ? texts : audio).push_back(entry.path());
    ASSERT_EQ(texts.size(), 1u);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].extension(), ".m4a");
    const std::string text = testsupport::readFile(texts[0]);
    const auto sentences = EPPhoneCallPersistenceManager::sharedManager().fetchAllSetenceByRecordId(callRecordId);
    ASSERT_FALSE(sentences.empty());
    EXPECT_NE(text.find(sentences.front()->content.value_or("?")), std::string::npos) << text;
    const std::string m4a = testsupport::readFile(audio[0]);
    ASSERT_GT(m4a.size(), 1000u);
    EXPECT_EQ(m4a.substr(4, 4), "ftyp");
    // Both voices in one mixed track.
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "stream=codec_type,channels", "-of", "csv=p=0",
                                            QString::fromStdString(audio[0].string())});
    ASSERT_TRUE(probe.waitForFinished(testsupport::scaledMs(20000)));
    EXPECT_EQ(probe.readAllStandardOutput().trimmed().toStdString(), "audio,1");
}

// 6. The cloud space: backup, a sync from the phone, a download.
void NewcomerWalk::cloudSpace()
{
    auto* list = recordPage()->listVC();
    ASSERT_TRUE(list->cloudSpaceDisableBanner()->isVisible()) << "the list offers the cloud space while it is off";
    click(buttonNamed(list->cloudSpaceDisableBanner(), QStringLiteral("开启")));
    ASSERT_TRUE(waitFor([] { return shownSheet<KitCloudSpaceIntroViewController>() != nullptr; }));
    click(shownSheet<KitCloudSpaceIntroViewController>()->openButton());
    ASSERT_FALSE(waitForCloud("^api user/other/config$").empty());
    ASSERT_TRUE(waitFor([] { return UserAccountManager::shared().appSetting().cloudSetting->autoBackupEnable.wrappedValue; }));
    EXPECT_TRUE(waitFor([&] { return lastToast(list) == QStringLiteral("云空间已开启"); }, 3s)) << lastToast(list).toStdString();
    EXPECT_TRUE(waitFor([&] { return !list->cloudSpaceDisableBanner()->isVisible(); }));

    // The backup starts at once, while the user stays on the record.
    const std::string put = waitForCloud("^put (\\S+) 200 ([0-9]+)$", 30s);
    ASSERT_FALSE(put.empty()) << cloud.output();
    EXPECT_FALSE(waitForCloud("^api file/permission/apply$", 5s).empty());
    ASSERT_TRUE(waitFor([&] {
        const auto record = EPPhoneCallPersistenceManager::sharedManager().fetchRecordById(callRecordId);
        return record && record->orginType == 2;
    }, 30s)) << "the record is not marked as backed up";
    EXPECT_FALSE(waitForCloud("^api transfer/upload/sync$", 5s).empty());
    ASSERT_EQ(recordPage()->shownRecordId(), callRecordId);
    EXPECT_TRUE(waitFor([&] { return detail()->cloudStateImageView()->isVisible(); }, 5s))
        << "the open record does not show its backup";

    // The call recorded on the phone is listed, in the cloud only. When the sync ends the
    // list shows its newest record again.
    // The sign-in's own sync already read the cloud list (the phone's record waited,
    // hidden while the cloud space was off); the sync button asks for the sync time again.
    EXPECT_GE(cloud.countLines("^api transfer/list$"), 1u);
    const size_t syncsBefore = cloud.countLines("^api transfer/record/sync/info$");
    list->clickSyncButton();
    ASSERT_TRUE(cloud.waitForCount("^api transfer/record/sync/info$", syncsBefore + 1, 15s)) << cloud.output();
    ASSERT_TRUE(waitFor([&] {
        for (const auto& record : list->shownRecords())
            if (record->title.value_or("") == "手机上的通话录音" && record->orginType == 1) {
                phoneRecordId = record->recordId.value_or("");
                return true;
            }
        return false;
    }, 15s)) << "the phone's record is not listed\n" << storedRecords() << cloud.output();
    ASSERT_TRUE(waitFor([&] { return !list->isSyncing(); }, 10s));
    ASSERT_TRUE(waitFor([&] { return recordPage()->shownRecordId() == callRecordId && detail() != nullptr; }));
    shoot("14-synced");

    // Opening it offers the download; the audio comes from the download server.
    selectRecord(phoneRecordId);
    auto* shown = detail();
    ASSERT_TRUE(waitFor([&] { return shown->downloadBox()->isVisible(); })) << "no download offered";
    shoot("15-cloud-only-record");
    click(buttonNamed(shown->downloadBox(), QStringLiteral("下载")));
    EXPECT_FALSE(waitForCloud("^get /phone-records/\\S+ 20[06]$", 20s).empty()) << cloud.output();
    ASSERT_TRUE(waitFor([&] {
        const auto record = EPPhoneCallPersistenceManager::sharedManager().fetchRecordById(phoneRecordId);
        return record && record->speakerAudioPath && !record->speakerAudioPath->empty()
            && fs::exists(base::Environment::containerPath(*record->speakerAudioPath));
    }, 20s)) << "the audio was not downloaded";
    EXPECT_TRUE(waitFor([&] { return !shown->downloadBox()->isVisible(); }));
    pump(500ms);
    EXPECT_EQ(recordPage()->shownRecordId(), phoneRecordId) << "the page left the record being downloaded";
    EXPECT_TRUE(waitFor([&] { return !shown->cells().empty(); })) << "the phone record's text is not shown";
    shoot("16-downloaded");

    // Opened again, the call made here carries its backed-up mark.
    selectRecord(callRecordId);
    EXPECT_TRUE(waitFor([&] { return detail()->cloudStateImageView()->isVisible(); }, 5s))
        << "the backed-up record shows no cloud mark";
    EXPECT_EQ(detail()->cloudStateImageView()->toolTip(), QStringLiteral("已备份到云端"));
    shoot("17-backed-up");
}

// 11. Settings: hot key, update check, log export, sign-out.
void NewcomerWalk::settings()
{
    click(mainScreen()->settingButton());
    auto* page = qobject_cast<KitSettingViewController*>(mainScreen()->childScreen(2));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitFor([&] { return page->isVisible(); }));
    EXPECT_EQ(page->acountNameLabel()->text(), QStringLiteral("138 **** 0000"));
    EXPECT_TRUE(page->autoBackupButton()->isChecked()) << "the cloud space was turned on";

    // A hot key recorded in the field.
    if (!page->hotKeySwitch()->isChecked())
        click(page->hotKeySwitch());
    auto* field = page->hotKeylabel();
    // The keys go to the window that has the X server's input focus: ask the server for it
    // and wait for its answer (the focus event) before typing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testsupport::scaledMs(10000)));
    ASSERT_TRUE(requestXInputFocus(window->winId())) << "the X server refused the focus";
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == window->windowHandle(); }))
        << "the X server did not give the window the focus";
    field->setFocus();
    ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
    QTest::keyClick(field, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(field->text(), QStringLiteral("Ctrl+R")) << "shown as the desktop names it";
    ASSERT_NE(GlobalHotKeyController::shared().current(), nullptr) << "the key is not registered";
    EXPECT_EQ(QString::fromStdString(base::UserDefaults::standard().string(GlobalHotKeyController::kTextKey).value_or("")),
              field->keyText());
    shoot("18-settings-hot-key");

    // The update check reads the local feed.
    click(buttonNamed(page, QStringLiteral("检查更新")));
    EXPECT_FALSE(cloud.waitForLine("^get /appcast.xml 200$", 10s) == std::nullopt) << cloud.output();
    ASSERT_TRUE(waitFor([] { return shownSheet<KitPlainAlertController>() != nullptr; }));
    auto* box = shownSheet<KitPlainAlertController>();
    EXPECT_EQ(box->titleLabel()->text(), QStringLiteral("检查更新"));
    EXPECT_TRUE(box->contentLabel()->text().startsWith(QStringLiteral("发现新版本 %1").arg(QString::fromLatin1(kNewerVersion))))
        << box->contentLabel()->text().toStdString();
    shoot("19-update-found", box);
    click(buttonNamed(box, QStringLiteral("稍后")));
    ASSERT_TRUE(waitFor([] { return shownSheet<KitPlainAlertController>() == nullptr; }));

    // The log, zipped into a folder chosen on the export sheet.
    const std::string logs = folder.path() + "/logs-out";
    fs::create_directories(logs);
    click(buttonNamed(page, QStringLiteral("导出日志")));
    ASSERT_TRUE(waitFor([] { return shownSheet<RecordExportAlertController>() != nullptr; })) << "no export sheet";
    auto* logSheet = shownSheet<RecordExportAlertController>();
    EXPECT_TRUE(logSheet->isExportLog());
    logSheet->choosePath(QString::fromStdString(logs));
    shoot("20-log-export-sheet", logSheet);
    logSheet->clickConfirmButton();
    ASSERT_TRUE(waitFor([] { return shownSheet<ExportSuccessAlertController>() != nullptr; }, 30s)) << "no log export success";
    shownSheet<ExportSuccessAlertController>()->handleCloseAction();
    std::vector<fs::path> zips;
    for (const auto& entry : fs::directory_iterator(logs))
        if (entry.path().extension() == ".zip")
            zips.push_back(entry.path());
    ASSERT_EQ(zips.size(), 1u);
    EXPECT_EQ(testsupport::readFile(zips[0]).substr(0, 2), "PK");

    // Sign-out returns to the login screen.
    recordsBeforeSignOut = storedRecordIds();
    click(buttonNamed(page, QStringLiteral("退出登录")));
    ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->loginVC(); }));
    EXPECT_FALSE(UserAccountManager::shared().userInfo.has_value());
    shoot("21-signed-out");
}

// 12. The same user back by QR code: the records made and backed up here are all still
// there, with their audio.
void NewcomerWalk::signInAgainByQr()
{
    const auto& before = recordsBeforeSignOut;
    ASSERT_GE(before.size(), 4u) << "the sample, the call and two media records";
    auto* login = delegate->loginVC();
    ASSERT_EQ(window->contentViewController(), login);
    click(login->qrSegementButton());
    ASSERT_TRUE(waitFor([&] { return login->qrContainerView()->isVisible() && !login->qrInfoValue().empty(); }, 10s))
        << "no QR code shown";
    shoot("22-qr-code");
    // The phone scans and confirms it; the application notices by polling.
    ASSERT_TRUE(waitFor([&] { return window->contentViewController() == mainScreen(); }, 30s)) << cloud.output();
    ASSERT_TRUE(UserAccountManager::shared().userInfo.has_value());
    // A sign-in turns the main screen to the device page (it was left on the settings).
    ASSERT_TRUE(waitFor([&] { return mainScreen()->selectIndex() == 0; }));
    const size_t syncs = cloud.countLines("^api transfer/list$");
    click(mainScreen()->recordButton());
    ASSERT_TRUE(waitFor([&] { return recordPage() != nullptr && recordPage()->isVisible(); }));
    // The sign-in's sync of the cloud list has run.
    EXPECT_TRUE(cloud.waitForCount("^api transfer/list$", std::max<size_t>(syncs, 1), 15s));
    ASSERT_TRUE(waitFor([&] { return !recordPage()->listVC()->isSyncing(); }, 15s));
    pump(500ms);
    const auto after = storedRecordIds();
    for (const auto& id : before)
        EXPECT_EQ(after.count(id), 1u) << "record " << id << " lost across the sign-out\n" << storedRecords();
    const auto call = EPPhoneCallPersistenceManager::sharedManager().fetchRecordById(callRecordId);
    ASSERT_TRUE(call);
    for (const auto& path : {call->speakerAudioPath, call->micAudioPath}) {
        ASSERT_TRUE(path.has_value());
        EXPECT_TRUE(fs::exists(base::Environment::containerPath(*path))) << *path;
    }
    selectRecord(callRecordId);
    EXPECT_TRUE(waitFor([&] { return !detail()->cells().empty(); })) << "the kept record shows no text";
    // The server kept the cloud space switched on for this user.
    EXPECT_TRUE(waitFor([] { return UserAccountManager::shared().appSetting().cloudSetting->autoBackupEnable.wrappedValue; }));
    EXPECT_TRUE(waitFor([&] { return !recordPage()->listVC()->cloudSpaceDisableBanner()->isVisible(); }));
    shoot("23-kept-after-qr-sign-in");
}

// 8. Quit once every record is in the cloud, as the user saw them all marked.
void NewcomerWalk::quitWithEverythingBackedUp()
{
    auto& store = EPPhoneCallPersistenceManager::sharedManager();
    ASSERT_TRUE(waitFor([&] {
        const auto records = store.fetchAllRecord(false);
        return std::all_of(records.begin(), records.end(), [](const auto& r) {
            return r->orginType == 2 || r->recordId.value_or("") == EPRecordModel::kSampleRecordId;
        });
    }, 60s)) << "not everything was backed up\n" << storedRecords() << cloud.output();
    recordsOfTheFirstRun = storedRecordIds();
    ASSERT_GE(recordsOfTheFirstRun.size(), 5u) << "the sample, the call, the phone's and two media records";
    ASSERT_NO_FATAL_FAILURE(quit());
}

// 9. The demo started again: the user is still signed in and the window never shows the
// login; the list's sync against the restarted cloud keeps every record, with its audio.
void NewcomerWalk::secondRun()
{
    ASSERT_NO_FATAL_FAILURE(startCloud());
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_EQ(window->contentViewController(), mainScreen()) << "a kept sign-in goes straight to the main screen";
    // The stored tokens are read from the secret store at the launch, before the first route.
    ASSERT_TRUE(waitFor([] { return !UserAccountManager::shared().tokensPending(); }, 20s));
    ASSERT_TRUE(UserAccountManager::shared().userInfo.has_value()) << "the sign-in was lost";
    EXPECT_FALSE(UserAccountManager::shared().userInfo->token.empty());
    EXPECT_EQ(window->contentViewController(), mainScreen());

    // The cloud list changed after the first run's last sync (the media records' backups):
    // the record page's first sync reads it whole from the restarted cloud.
    const size_t pages = cloud.countLines("^api transfer/list$");
    click(mainScreen()->recordButton());
    ASSERT_TRUE(waitFor([&] { return recordPage() != nullptr && recordPage()->isVisible(); }));
    ASSERT_TRUE(cloud.waitForCount("^api transfer/list$", pages + 1, 15s)) << cloud.output();
    ASSERT_TRUE(waitFor([&] { return !recordPage()->listVC()->isSyncing(); }, 15s));
    pump(500ms);
    EXPECT_EQ(cloud.countLines("^signed out:"), 0u) << cloud.output();
    EXPECT_EQ(window->contentViewController(), mainScreen());
    const auto after = storedRecordIds();
    for (const auto& id : recordsOfTheFirstRun)
        EXPECT_EQ(after.count(id), 1u) << "record " << id << " lost in the second run\n" << storedRecords();
    EXPECT_EQ(recordPage()->listVC()->shownRecords().size(), recordsOfTheFirstRun.size());
    // Every record plays: the audio it plays from is on disk (a call made here keeps both
    // channels; one downloaded from the cloud has the one mixed file).
    for (const auto& id : recordsOfTheFirstRun) {
        const auto record = EPPhoneCallPersistenceManager::sharedManager().fetchRecordById(id);
        ASSERT_TRUE(record) << id;
        const std::string audio = record->validAudioPath();
        EXPECT_TRUE(!audio.empty() && fs::exists(audio)) << id << " has no audio: " << audio;
    }
    const auto call = EPPhoneCallPersistenceManager::sharedManager().fetchRecordById(callRecordId);
    ASSERT_TRUE(call);
    for (const auto& path : {call->speakerAudioPath, call->micAudioPath})
        EXPECT_TRUE(path && fs::exists(base::Environment::containerPath(*path))) << path.value_or("no path");
    selectRecord(callRecordId);
    EXPECT_TRUE(waitFor([&] { return !detail()->cells().empty(); })) << "the call shows no text";
    EXPECT_TRUE(waitFor([&] { return detail()->cloudStateImageView()->isVisible(); }, 5s));
    shoot("17d-second-run-list");
}

// 10. The categories menu: the cloud's categories, and the list of the one chosen.
void NewcomerWalk::categories()
{
    auto* list = recordPage()->listVC();
    ASSERT_NE(list->categoryButton(), nullptr);
    QTest::mouseClick(list->categoryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return list->categoryMenu() != nullptr && list->categoryMenu()->isVisible(); }));
    KitMenuView* menu = list->categoryMenu();
    ASSERT_TRUE(waitFor([&] { return menu->dataSource.size() >= 3; })) << "the menu lists no categories";
    EXPECT_EQ(menu->dataSource.front(), QStringLiteral("全部记录"));
    EXPECT_TRUE(menu->dataSource.contains(QStringLiteral("通话录音")));
    const int media = int(menu->dataSource.indexOf(QStringLiteral("媒体录音")));
    ASSERT_GE(media, 0);
    shoot("17e-categories-menu");

    QTest::mouseClick(menu->items().at(media), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return list->categoryNameLabel()->text() == QStringLiteral("媒体录音"); }));
    ASSERT_TRUE(waitFor([&] { return list->shownRecords().size() == 2; }))
        << list->shownRecords().size() << " records shown for the media category\n" << storedRecords();
    for (const auto& record : list->shownRecords())
        EXPECT_EQ(record->recordType, EPRecordTypeMedia) << record->recordId.value_or("");
    EXPECT_EQ(list->categoryCountLabel()->text(), QStringLiteral("2"));
    shoot("17f-media-category");

    // All records again.
    QTest::mouseClick(list->categoryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return list->categoryMenu() != nullptr && list->categoryMenu()->isVisible(); }));
    QTest::mouseClick(list->categoryMenu()->items().at(0), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return list->shownRecords().size() == recordsOfTheFirstRun.size(); }));
}

// 13. The run command's fresh start on the same demo folder: an empty cloud, no records,
// nobody signed in.
void NewcomerWalk::freshStart()
{
    ASSERT_NO_FATAL_FAILURE(quit());
    const std::string state = stateFolder();
    ASSERT_TRUE(fs::exists(state + "/cloud/cloud.json"));
    const std::string noSoundServer = folder.path() + "/no-sound-server";
    WalkPeer demo("scripts/run --demo --fresh");
    ASSERT_TRUE(demo.start("bash", {QStringLiteral(SK_SOURCE_DIR "/scripts/run"), "--demo", "--fresh"},
                           {{"SONQUILL_RUN_SKIP_BUILD", "1"},
                            {"SONQUILL_BUILD_DIR", SK_BUILD_DIR},
                            {"SONQUILL_DEMO_STATE", state},
                            // Its own sound server: the walk's stays as it is.
                            {"PULSE_SERVER", "unix:" + noSoundServer},
                            {"QT_QPA_PLATFORM", "xcb"},
                            {"ASAN_OPTIONS", "detect_leaks=0"}}));
    ASSERT_TRUE(demo.waitForLine("^Sonquill Kit demo:", 60s)) << demo.output();
    // The application's first settings, written at its launch.
    const std::string defaults = state + "/home/.config/Sonquill_Kit/defaults.json";
    ASSERT_TRUE(waitFor([&] { return fs::exists(defaults); }, 60s)) << demo.output();
    pump(1s);
    const auto settings = nlohmann::json::parse(testsupport::readFile(defaults), nullptr, false);
    ASSERT_TRUE(settings.is_object()) << testsupport::readFile(defaults);
    EXPECT_FALSE(settings.contains("CodableSaver_UserAccountItem")) << "someone is signed in";
    const auto kept = nlohmann::json::parse(testsupport::readFile(state + "/cloud/cloud.json"), nullptr, false);
    ASSERT_TRUE(kept.is_object());
    EXPECT_TRUE(kept["records"].empty()) << kept.dump(1);
    EXPECT_FALSE(kept["auto_backup"].get<bool>());
    EXPECT_FALSE(fs::exists(state + "/cloud/objects") && !fs::is_empty(state + "/cloud/objects")) << "audio left in the cloud";
    // The sample call's audio comes with a fresh start; no other.
    const std::string data = state + "/home/.local/share/Sonquill_Kit";
    const std::set<std::string> audio{".wav", ".mp3", ".m4a"};
    if (fs::exists(data)) {
        for (const auto& entry : fs::recursive_directory_iterator(data)) {
            if (entry.is_regular_file() && audio.count(entry.path().extension().string()) != 0) {
                EXPECT_NE(entry.path().filename().string().find(EPRecordModel::kSampleRecordId), std::string::npos)
                    << "left from before: " << entry.path();
            }
        }
    }
    // Its window on the screen, where nothing else of the walk shows any more.
    QImage screen;
    EXPECT_TRUE(waitFor([&] {
        screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        for (int y = 0; y < screen.height(); y += 16)
            for (int x = 0; x < screen.width(); x += 16)
                if (qGray(screen.pixel(x, y)) > 32)
                    return true;
        return false;
    }, 30s)) << "the fresh demo shows no window\n" << demo.output();
    const QString shot = QDir(QString::fromStdString(shotsFolder())).filePath(QStringLiteral("24-fresh-start.png"));
    EXPECT_TRUE(screen.save(shot));
    demo.stop();
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return demo.groupGone(); }, 5s));
}

std::set<std::string> NewcomerWalk::storedRecordIds()
{
    std::set<std::string> ids;
    for (const auto& record : EPPhoneCallPersistenceManager::sharedManager().fetchAllRecord(false))
        ids.insert(record->recordId.value_or(""));
    return ids;
}

} // namespace

// The demo run twice: what the first run recorded and backed up, and its sign-in, are
// all there in the second; then the run command's fresh start begins empty.
TEST_F(NewcomerWalk, FromSignInToSignOutOverTwoRuns)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_NO_FATAL_FAILURE(welcomeAndDevicePage());
    ASSERT_NO_FATAL_FAILURE(recordACall());
    ASSERT_NO_FATAL_FAILURE(readTheRecord());
    ASSERT_NO_FATAL_FAILURE(exportTheRecord());
    ASSERT_NO_FATAL_FAILURE(cloudSpace());
    ASSERT_NO_FATAL_FAILURE(recordMedia());
    ASSERT_NO_FATAL_FAILURE(quitWithEverythingBackedUp());
    ASSERT_NO_FATAL_FAILURE(secondRun());
    ASSERT_NO_FATAL_FAILURE(categories());
    ASSERT_NO_FATAL_FAILURE(settings());
    ASSERT_NO_FATAL_FAILURE(signInAgainByQr());
    ASSERT_NO_FATAL_FAILURE(freshStart());
}
