#include "AppShellFixture.h"

#include "app/KitQuitController.h"
#include "base/Environment.h"
#include "base/NotificationCenter.h"
#include "device/DongleKitManager.h"
#include "device/hid/HidManager.h"
#include "device/hid/HidSocketBackend.h"
#include "device/protocol/CommandManager.h"
#include "fakes/DongleAudioFile.h"
#include "fakes/FakeSpeechServer.h"
#include "fakes/SimulatedDongle.h"
#include "foundation/SharedSignals.h"
#include "foundation/account/UserAccountItem.h"
#include "foundation/audio/EPWAVEHelper.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "screens/container/KitRecordContainerViewController.h"
#include "screens/detail/KitRecordDetailViewController.h"
#include "screens/recordlist/KitRecordListViewController.h"
#include "speech/engines/KitA2DPRecordEngine.h"
#include "speech/engines/KitCallRecordEngine.h"
#include "foundation/records/StorageProblem.h"
#include "uikit/controls/KitPlainAlertController.h"
#include "uikit/controls/SimpleBackImageButton.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QToolButton>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <thread>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace apptest {
namespace {

using namespace std::chrono_literals;

const FakeSpeechServer::Credentials kSpeech {"ab12cd", "AKID012345", "0123456789abcdefghijABCDEFGHIJ01"};

// The recordings filed in the store, without the first-launch sample.
std::vector<EPRecordModelPtr> recordsMade()
{
    auto& store = EPPhoneCallPersistenceManager::sharedManager();
    std::vector<std::string> ids;
    auto statement = store.database().prepare("SELECT recordId FROM t_call_record ORDER BY createTime");
    while (statement.step())
        ids.push_back(statement.text(0).value_or(""));
    std::vector<EPRecordModelPtr> made;
    for (const auto& id : ids)
        if (id != EPRecordModel::kSampleRecordId)
            made.push_back(store.fetchRecordById(id));
    return made;
}

// A channel file as a finished recording has it: the header over exactly the PCM.
void expectFiledChannel(const std::string& path)
{
    const std::string bytes = testsupport::readFile(path);
    ASSERT_GT(bytes.size(), 44u + 640u) << path;
    EXPECT_EQ(bytes.substr(8, 4), "WAVE") << path;
    const auto dataSize = uint32_t(uint8_t(bytes[40])) | uint32_t(uint8_t(bytes[41])) << 8
        | uint32_t(uint8_t(bytes[42])) << 16 | uint32_t(uint8_t(bytes[43])) << 24;
    EXPECT_EQ(dataSize, bytes.size() - 44) << path;
}

void setRecording(const std::function<void(AppSetting::Recording&)>& change)
{
    auto recording = UserAccountManager::shared().appSetting().recordingSetting();
    change(recording);
    UserAccountManager::shared().setRecordingSetting(recording);
}

// The application with the simulated dongle (linked earbuds, a two-voice call) and the
// fake speech service, as a user runs it.
class RecordingLife : public AppShell {
protected:
    void SetUp() override
    {
        AppShell::SetUp();
        ASSERT_TRUE(speech.listen());
        setenv("SONQUILL_SPEECH_HOST", speech.url().c_str(), 1);
        setenv("SONQUILL_SPEECH_APP_ID", kSpeech.appId.c_str(), 1);
        setenv("SONQUILL_SPEECH_ACCESS_KEY", kSpeech.accessKeyId.c_str(), 1);
        setenv("SONQUILL_SPEECH_SECRET_KEY", kSpeech.accessKeySecret.c_str(), 1);
    }

    void TearDown() override
    {
        closeApplication();
        for (const char* name : {"SONQUILL_SPEECH_HOST", "SONQUILL_SPEECH_APP_ID", "SONQUILL_SPEECH_ACCESS_KEY",
                                 "SONQUILL_SPEECH_SECRET_KEY"})
            unsetenv(name);
        AppShell::TearDown();
    }

    void connectDongle()
    {
        ASSERT_NO_FATAL_FAILURE(connectSimulatedDongle(folder.path(), dongle, hid, hub, commands));
    }

    void launchWithDongle()
    {
        launch(KitRecordEnginePeers {commands, hub}, QSize(1100, 720));
    }

    void closeApplication()
    {
        delegate.reset();
        window.reset();
        pump(50);
        if (dongle) {
            dongle->pushSppState(SimulatedDongle::SppState::down);
            waitFor([&] { return !hub->sppConnected(); }, 2000);
        }
        commands.reset();
        hid.reset();
        dongle.reset();
    }

    testsupport::TemporaryDirectory folder;
    FakeSpeechServer speech {kSpeech};
    std::unique_ptr<SimulatedDongle> dongle;
    std::unique_ptr<HidManager> hid;
    std::shared_ptr<DongleKitManager> hub;
    std::shared_ptr<CommandManager> commands;
};

// The account a sign-in returns, for the child process.
struct SignIn : AppShell {
    using AppShell::accountJson;
};

QAction* quitAction(QWidget* window)
{
    for (QAction* action : window->findChildren<QAction*>())
        if (action->text() == QStringLiteral("退出"))
            return action;
    return nullptr;
}

} // namespace

// Quitting while a call is recorded, by every way out a user or the system has: the
// application leaves its event loop only once the call is stopped and filed, and also
// when the dongle never answers the stop, well within the three seconds a terminating
// session grants.
TEST_F(RecordingLife, EveryWayOutFilesTheRunningRecordingFirst)
{
    signedInEarlier();
    setRecording([](AppSetting::Recording& r) { r.convertTextInRecording = false; });
    connectDongle();
    struct Case {
        const char* name;
        bool dongleAnswersStop;
        std::function<void(KitWindowController*, KitQuitController&)> quit;
    };
    const auto raiseSignal = [](int signal) {
        return [signal](KitWindowController*, KitQuitController&) { ::raise(signal); };
    };
    const Case cases[] = {
        {"menu", true, [](KitWindowController* w, KitQuitController&) { quitAction(w)->trigger(); }},
        {"Ctrl+Q", true,
         [](KitWindowController* w, KitQuitController&) {
             QTest::keyClick(w->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
         }},
        {"window close", true, [](KitWindowController* w, KitQuitController&) { w->close(); }},
        {"SIGTERM", true, raiseSignal(SIGTERM)},
        {"SIGINT", true, raiseSignal(SIGINT)},
        {"SIGHUP", true, raiseSignal(SIGHUP)},
        {"session end", true,
         [](KitWindowController*, KitQuitController& quitter) {
             quitter.sessionEnding();
             // The session manager ends the application once it has answered.
             EXPECT_FALSE(KitCallRecordEngine::shared().holdsUnfiledRecording()) << "filed before the answer";
             QCoreApplication::quit();
         }},
        {"SIGTERM, stop unanswered", false, raiseSignal(SIGTERM)},
        {"menu, stop unanswered", false, [](KitWindowController* w, KitQuitController&) { quitAction(w)->trigger(); }},
    };
    size_t filed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        launchWithDongle();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), testsupport::scaledMs(5000)));
        ASSERT_NE(quitAction(window.get()), nullptr);
        dongle->setSilentCommand(18, !c.dongleAnswersStop);
        auto& engine = KitCallRecordEngine::shared();
        engine.startCallRecord();
        ASSERT_TRUE(waitFor([&] { return engine.recording(); }));
        const std::string recordId = engine.dataSource().recordModel()->recordId.value_or("");
        const size_t framesAtStart = dongle->speakerFramesSent();
        ASSERT_TRUE(waitFor([&] { return dongle->speakerFramesSent() > framesAtStart + 20; }));

        KitQuitController quitter;
        quitter.installSignalHandlers();
        QElapsedTimer quitting;
        QTimer::singleShot(0, [&] {
            quitting.start();
            c.quit(window.get(), quitter);
        });
        // A way out that does not work fails the case instead of hanging the test.
        QTimer stuck;
        stuck.setSingleShot(true);
        QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        stuck.start(15000);
        const int code = QApplication::exec();
        const qint64 took = quitting.elapsed();
        EXPECT_EQ(code, 0);
        EXPECT_LT(took, 3000);

        const auto record = EPPhoneCallPersistenceManager::sharedManager().fetchRecordById(recordId);
        ASSERT_TRUE(record) << "the call was filed before the application left its loop";
        expectFiledChannel(record->absoluteOtherAudioPath());
        expectFiledChannel(record->absoluteMicAudioPath());
        EXPECT_GT(record->duration, 400u);
        EXPECT_EQ(recordsMade().size(), ++filed);
        dongle->setSilentCommand(18, false);
        delegate.reset();
        window.reset();
        pump(50);
    }
}

// A process recording a call through the simulated dongle is killed with SIGKILL when
// the recording has just begun, in the middle of the call, and when it asks the dongle
// to stop. The next launch lists each call, plays it, and shows its sentences.
TEST_F(RecordingLife, CallsOfAKilledProcessComeBackAtTheNextLaunch)
{
    signedInEarlier();
    setRecording([](AppSetting::Recording& r) {
        r.autoRecord = true;
        r.language = LanguageCode(LanguageCode::cn);
    });
    const std::string output = folder.path() + "/child.out";
    for (const char* moment : {"start", "mid-call", "stop"}) {
        SCOPED_TRACE(moment);
        setenv("SK_RECORDING_CHILD_KILL_AT", moment, 1);
        const std::string filter = "--gtest_filter=RecordingLifeChild.RecordsACallUntilKilled";
        const std::string self = QCoreApplication::applicationFilePath().toStdString();
        char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        QElapsedTimer waited;
        waited.start();
        // The speech service the child talks to runs on this event loop.
        while (::waitpid(child, &status, WNOHANG) == 0 && waited.elapsed() < 90000)
            pump(20);
        if (waited.elapsed() >= 90000) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        unsetenv("SK_RECORDING_CHILD_KILL_AT");
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << testsupport::readFile(output);
    }

    // The next launch.
    EPPhoneCallPersistenceManager::resetForTesting();
    signedInEarlier();
    launch();
    const auto recovered = recordsMade();
    ASSERT_EQ(recovered.size(), 3u) << testsupport::readFile(output);
    ASSERT_EQ(window->contentViewController(), delegate->mainVC());
    delegate->mainVC()->recordButton()->click();
    auto* container = window->findChild<KitRecordContainerViewController*>();
    ASSERT_NE(container, nullptr);
    auto* list = container->listVC();
    ASSERT_TRUE(waitFor([&] { return list->shownRecords().size() >= recovered.size(); }));
    size_t withSentences = 0;
    for (const auto& record : recovered) {
        const std::string id = record->recordId.value_or("");
        SCOPED_TRACE(id);
        expectFiledChannel(record->absoluteOtherAudioPath());
        expectFiledChannel(record->absoluteMicAudioPath());
        EXPECT_GT(record->duration, 0u);
        // The user picks the call in the list; its detail shows its sentences and plays it.
        const auto pick = [&] {
            const auto& shown = list->shownRecords();
            const auto at = std::find_if(shown.begin(), shown.end(), [&](const auto& r) { return r->recordId == id; });
            if (at == shown.end())
                return false;
            const QModelIndex index = list->listView()->model()->index(int(at - shown.begin()), 0);
            list->listView()->scrollTo(index);
            QTest::mouseClick(list->listView()->viewport(), Qt::LeftButton, {}, list->listView()->visualRect(index).center());
            return true;
        };
        ASSERT_TRUE(pick()) << "listed";
        // The page may rebuild its detail while the list settles: always the current one,
        // once it has read its record.
        const auto current = [&]() -> KitRecordDetailViewController* {
            auto* detail = qobject_cast<KitRecordDetailViewController*>(container->detail());
            return detail != nullptr && detail->recordId() == id && !detail->isLoading() && detail->recordModel()
                       ? detail
                       : nullptr;
        };
        // The list's first sync ends by showing the newest record again; the user picks again.
        ASSERT_TRUE(waitFor([&] {
            if (current() == nullptr && container->shownRecordId() != id)
                pick();
            return current() != nullptr;
        }));
        for (const auto& sentence : current()->dataSource())
            EXPECT_TRUE(sentence->isFinal);
        withSentences += current()->dataSource().empty() ? 0 : 1;
        QPointer<KitRecordDetailViewController> playing;
        EXPECT_TRUE(waitFor(
            [&] {
                // A reload of the list may select another record meanwhile; the user picks again.
                if (playing.isNull() && current() == nullptr && container->shownRecordId() != id)
                    pick();
                if (playing.isNull() && current() != nullptr) {
                    playing = current();
                    playing->player().play();
                }
                return !playing.isNull() && playing->player().duration() > 0 && playing->player().curTime() > 0;
            },
            10000))
            << "the recovered call plays; duration " << record->duration << " state "
            << (playing.isNull() ? -1 : int(playing->player().state())) << " cur "
            << (playing.isNull() ? -1.0 : playing->player().curTime());
        if (!playing.isNull())
            playing->player().pause();
    }
    // The calls killed in the middle and at the stop had stored sentences.
    EXPECT_GE(withSentences, 2u);
}

// A record database found damaged at launch: the window says, in a sheet, where the
// damaged file was kept; the application goes on with a fresh store.
TEST_F(RecordingLife, DamagedStoreAtLaunchIsKeptAsideAndTheWindowSaysWhere)
{
    signedInEarlier();
    StorageProblem::resetForTesting();
    EPPhoneCallPersistenceManager::resetForTesting();
    const std::string db = base::Environment::containerPath("Documents/CallRecord/call.db");
    ASSERT_TRUE(base::Environment::makePrivateDirectories(base::Environment::containerPath("Documents/CallRecord")));
    testsupport::writeFile(db, std::string(8192, '\x5a'));
    launch();
    ASSERT_TRUE(waitFor([&] { return delegate->storageProblemSheet() && delegate->storageProblemSheet()->isVisible(); }));
    auto* sheet = qobject_cast<KitPlainAlertController*>(delegate->storageProblemSheet());
    ASSERT_NE(sheet, nullptr);
    const auto problems = StorageProblem::reported();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_TRUE(sheet->contentLabel()->text().contains(QString::fromStdString(problems.front().path)));
    EXPECT_TRUE(sheet->contentLabel()->text().contains(QStringLiteral("已损坏")));
    EXPECT_EQ(testsupport::readFile(problems.front().path), std::string(8192, '\x5a'));
    EXPECT_TRUE(EPPhoneCallPersistenceManager::sharedManager().insertNewRecord(*EPRecordModel::defaultCallRecordModel()));
    const QString out = qEnvironmentVariable("SK_SCREENSHOT_DIR");
    if (!out.isEmpty())
        window->grab().save(out + "/storage-problem-sheet.png"), sheet->grab().save(out + "/storage-problem-sheet-only.png");
    // Told once: the same problem again shows nothing more.
    StorageProblem::report(problems.front());
    pump(50);
    EXPECT_EQ(window->findChildren<KitPlainAlertController*>(QStringLiteral("storageProblemSheet")).size(), 1);
    sheet->okButton()->click();
    StorageProblem::resetForTesting();
}

// The child of the test above: the application records a call the earbuds report, and
// the process kills itself at the moment it was told.
TEST(RecordingLifeChild, RecordsACallUntilKilled)
{
    const char* moment = std::getenv("SK_RECORDING_CHILD_KILL_AT");
    if (moment == nullptr)
        GTEST_SKIP() << "runs only as the child of CallsOfAKilledProcessComeBackAtTheNextLaunch";
    const std::string killAt = moment;
    // The parent's home, settings and signed-in user, with the token kept in memory.
    auto secrets = std::make_shared<settingstest::MemorySecretStore>();
    UserAccountManager::resetForTesting(secrets);
    UserAccountManager::shared().updateUserInfo(UserAccountItem::decode(SignIn::accountJson()));

    testsupport::TemporaryDirectory folder;
    const auto call = DongleAudioFile::twoVoiceCall(folder.path());
    ASSERT_TRUE(call);
    SimulatedDongle dongle(folder.path() + "/dongle.sock");
    dongle.setAudioForRecordings(call->first, call->second);
    // Just begun: under a second of audio on disk. At the stop: a moment after the dongle has the stop command, while its answer
    // travels and the record is being filed.
    if (killAt == "stop")
        dongle.setPacketObserver([](const SimulatedDongle::ReceivedPacket& packet) {
            if (packet.bytes.size() > 3 && packet.bytes[1] == 0x60 && packet.bytes[3] == 18)
                std::thread([] {
                    std::this_thread::sleep_for(15ms);
                    ::raise(SIGKILL);
                }).detach();
        });
    ASSERT_TRUE(dongle.start());
    HidManager hid(std::make_unique<HidSocketBackend>(dongle.socketPath()));
    auto hub = DongleKitManager::sharedPointer();
    auto commands = CommandManager::create(hid, hub);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return hub->hidConnected(); }));
    ASSERT_TRUE(dongle.pushSppState(SimulatedDongle::SppState::up));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return hub->sppConnected(); }));

    KitWindowController window;
    AppDelegate::Options options;
    options.startDeviceLink = false;
    options.useTrayIcon = false;
    options.recordingPeers = KitRecordEnginePeers {commands, hub};
    AppDelegate delegate(&window, options);
    delegate.applicationDidFinishLaunching();
    window.show();

    ASSERT_TRUE(dongle.pushCallState(true));
    auto& engine = KitCallRecordEngine::shared();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return engine.recording(); }, 10s));
    const std::string recordId = engine.dataSource().recordModel()->recordId.value_or("");
    auto& store = EPPhoneCallPersistenceManager::sharedManager();
    const auto finals = [&] {
        size_t count = 0;
        for (const auto& sentence : store.fetchAllSetenceByRecordId(recordId))
            count += sentence->isFinal ? 1 : 0;
        return count;
    };
    if (killAt == "start") {
        const std::string speakerFile = engine.dataSource().recordModel()->absoluteOtherAudioPath();
        ASSERT_TRUE(testsupport::processEventsUntil(
            [&] { return EPWAVEHelper::sizeOfAudioFile(speakerFile) > 44 + 40 * 640; }, 10s));
        ::raise(SIGKILL);
    }
    // Words of both sides are stored, and a sentence is still open.
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] {
            const auto sentences = store.fetchAllSetenceByRecordId(recordId);
            return finals() >= 2 && std::any_of(sentences.begin(), sentences.end(), [](const auto& s) { return !s->isFinal; });
        },
        30s));
    if (killAt == "mid-call")
        ::raise(SIGKILL);
    engine.stopCallRecord();
    testsupport::processEventsUntil([] { return false; }, 10s);
    FAIL() << "the stop never reached the dongle";
}

} // namespace apptest
