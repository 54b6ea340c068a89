#include "AppShellFixture.h"

#include "app/KitRecordingEngines.h"
#include "app/device/KitDeviceViewController.h"
#include "base/NotificationCenter.h"
#include "device/DongleKitManager.h"
#include "device/hid/HidManager.h"
#include "device/hid/HidSocketBackend.h"
#include "device/protocol/CommandManager.h"
#include "fakes/DongleAudioFile.h"
#include "fakes/FakeSpeechServer.h"
#include "fakes/SimulatedDongle.h"
#include "foundation/SharedSignals.h"
#include "foundation/audio/EPWAVEHelper.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "screens/recordlist/KitRecordListViewController.h"
#include "screens/floating/EPWindow.h"
#include "screens/floating/FloatingTranslateContentController.h"
#include "screens/floating/FloatingWindowController.h"
#include "screens/recording/CurrentRecordMode.h"
#include "screens/recording/KitA2DPRecordingViewController.h"
#include "screens/recording/KitCallRecordingViewController.h"
#include "screens/recording/RecTestCell.h"
#include "screens/recording/RecTestCellDelegate.h"
#include "screens/recordmode/KitCloudSpaceIntroViewController.h"
#include "screens/recordmode/KitRecordModeSelectViewController.h"
#include "screens/waveform/EPAudioVolumeWaveView.h"
#include "speech/engines/KitA2DPRecordEngine.h"
#include "speech/engines/KitCallRecordEngine.h"
#include "uikit/Asset.h"
#include "uikit/controls/KitCustomButton.h"
#include "uikit/controls/KitCustomDropButton.h"
#include "uikit/controls/ToastView.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <map>
#include <set>

namespace apptest {
namespace {

using namespace std::chrono_literals;

const FakeSpeechServer::Credentials kSpeech {"ab12cd", "AKID012345", "0123456789abcdefghijABCDEFGHIJ01"};
// The fake service hears the far end as one word and the microphone as another, by the
// loudness of what each channel carries.
constexpr int kSpeakerClass = 6;
constexpr int kMicClass = 2;

void saveShot(QWidget* widget, const QString& name)
{
    const QByteArray dir = qgetenv("SK_SCREENSHOT_DIR");
    const QString folder = dir.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(dir);
    widget->grab().save(QDir(folder).filePath(name));
}

QAction* menuItem(QMenu* menu, const QString& title)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == title)
            return action;
        if (action->menu())
            if (QAction* inner = menuItem(action->menu(), title))
                return inner;
    }
    return nullptr;
}

// The application over the whole path: the simulated dongle on a socket with linked
// earbuds, the real transport and command protocol feeding the application's own hub,
// the fake speech service and the fake business API, and the window with its launch.
class RecordingScreens : public AppShell {
protected:
    void SetUp() override
    {
        AppShell::SetUp();
        ASSERT_TRUE(speech.listen());
        setenv("SONQUILL_SPEECH_HOST", speech.url().c_str(), 1);
        setenv("SONQUILL_SPEECH_APP_ID", kSpeech.appId.c_str(), 1);
        setenv("SONQUILL_SPEECH_ACCESS_KEY", kSpeech.accessKeyId.c_str(), 1);
        setenv("SONQUILL_SPEECH_SECRET_KEY", kSpeech.accessKeySecret.c_str(), 1);

        ASSERT_NO_FATAL_FAILURE(connectSimulatedDongle(folder.path(), dongle, hid, hub, commands));
    }

    void TearDown() override
    {
        if (dongle) {
            dongle->pushCallState(false);
            dongle->pushMuteState(false);
            dongle->pushSppState(SimulatedDongle::SppState::down);
            waitFor([&] { return !hub->sppConnected(); }, 2000);
        }
        delegate.reset();
        window.reset();
        pump(50);
        commands.reset();
        hid.reset();
        dongle.reset();
        for (const char* name : {"SONQUILL_SPEECH_HOST", "SONQUILL_SPEECH_APP_ID", "SONQUILL_SPEECH_ACCESS_KEY",
                                 "SONQUILL_SPEECH_SECRET_KEY"})
            unsetenv(name);
        AppShell::TearDown();
    }

    void launchWithDongle()
    {
        launch(KitRecordEnginePeers {commands, hub}, QSize(1100, 720));
        dongle->clearReceivedPackets();
    }

    static void setRecording(const std::function<void(AppSetting::Recording&)>& change)
    {
        auto recording = UserAccountManager::shared().appSetting().recordingSetting();
        change(recording);
        UserAccountManager::shared().setRecordingSetting(recording);
    }

    std::vector<std::vector<uint8_t>> commandsSent(uint8_t id) const { return dongle->dongleCommandsReceived(id); }

    // The main screen's device page, ready to start: the sound device is the kit's (the
    // test's sound server has no such card) and the earbuds are of a model that records
    // (the model lookup has its own tests).
    KitDeviceViewController* readyDevicePage()
    {
        auto* page = delegate->mainVC()->findChild<KitDeviceViewController*>();
        if (page == nullptr)
            return nullptr;
        hub->SoundConnectedChangedSubject.accept(true);
        hub->earbudsTypeChangedSubject.accept(EarbudsModelType::vanta);
        delegate->mainVC()->showDevicePage();
        return waitFor([&] { return page->startRecordButton->isEnabled(); }) ? page : nullptr;
    }

    testsupport::TemporaryDirectory folder;
    FakeSpeechServer speech {kSpeech};
    std::unique_ptr<SimulatedDongle> dongle;
    std::unique_ptr<HidManager> hid;
    std::shared_ptr<DongleKitManager> hub;
    std::shared_ptr<CommandManager> commands;
};

TEST_F(RecordingScreens, CallScreenShowsTheLiveCallAndItsStopFilesTheRecord)
{
    setRecording([](AppSetting::Recording& r) {
        r.autoRecord = true;
        r.language = LanguageCode(LanguageCode::cn);
    });
    signedInEarlier();
    launchWithDongle();
    ASSERT_EQ(window->contentViewController(), delegate->mainVC());

    // The earbuds report a call: the engine records it and the window shows the call screen.
    ASSERT_TRUE(dongle->pushCallState(true));
    ASSERT_TRUE(waitFor([&] { return qobject_cast<KitCallRecordingViewController*>(window->contentViewController()); }));
    auto* screen = qobject_cast<KitCallRecordingViewController*>(window->contentViewController());
    QPointer<KitCallRecordingViewController> screenAlive(screen);
    EXPECT_EQ(currentRecordMode.load(), kCurrentRecordModeCall);
    EXPECT_TRUE(window->isVisible()) << "a call never asks for the floating window";
    auto& engine = KitCallRecordEngine::shared();
    auto& source = engine.dataSource();
    ASSERT_EQ(screen->collectionView->model(), &source) << "the list shows the engine's own transcript";
    auto* cells = qobject_cast<RecTestCellDelegate*>(screen->collectionView->itemDelegate());
    ASSERT_NE(cells, nullptr);

    // Bubbles of both sides, each labelled when the speaker changes.
    auto rowOf = [&](bool speaker) {
        for (int row = 0; row < source.rowCount(); ++row)
            if (source.bubbleAt(row)->isSpeaker == speaker && source.showsSpeakerLabel(row))
                return row;
        return -1;
    };
    ASSERT_TRUE(waitFor([&] { return rowOf(true) >= 0 && rowOf(false) >= 0; }, 20000));
    for (const auto& [speaker, prefix] : {std::pair{true, QStringLiteral("对方：")}, std::pair{false, QStringLiteral("我：")}}) {
        const RecTestCell& cell = cells->cellForRow(rowOf(speaker));
        ASSERT_TRUE(cell.label().text.startsWith(prefix)) << cell.label().text.toStdString();
        EXPECT_EQ(cell.label().colorAt(0), Asset::Greytone_NormalD4().color());
        EXPECT_EQ(cell.label().colorAt(int(prefix.size())).isValid(), true);
    }
    // A bubble still being recognised shows its tail in the emphasis colour, the text
    // before it in the transcript colour.
    const auto unfinishedRow = [&] {
        for (int row = 0; row < source.rowCount(); ++row) {
            const auto bubble = source.bubbleAt(row);
            if (!bubble->sentences.empty() && !bubble->sentences.back()->isFinal
                && !bubble->sentences.back()->content.value_or("").empty())
                return row;
        }
        return -1;
    };
    ASSERT_TRUE(waitFor([&] { return unfinishedRow() >= 0; }, 20000));
    {
        const int row = unfinishedRow();
        const RecTestCell& cell = cells->cellForRow(row);
        const auto bubble = source.bubbleAt(row);
        const int tail = int(QString::fromStdString(*bubble->sentences.back()->content).size());
        const int length = int(cell.label().text.size());
        EXPECT_EQ(cell.label().colorAt(length - 1), Asset::Emphtone_Normal().color());
        EXPECT_EQ(cell.label().colorAt(length - tail), Asset::Emphtone_Normal().color());
        // Before the tail: the finished sentences, or the speaker's name.
        if (bubble->sentences.size() >= 2 && !bubble->sentences.front()->isTagged) {
            EXPECT_EQ(cell.label().colorAt(length - tail - 1), Asset::Greytone_NormalD7().color());
        } else if (length - tail > 0) {
            EXPECT_EQ(cell.label().colorAt(length - tail - 1), Asset::Greytone_NormalD4().color());
        }
    }

    // The timer and the bars move.
    ASSERT_TRUE(waitFor([&] { return screen->durationLabel->text() >= QStringLiteral("00:00:02"); }, 5000));
    EXPECT_FALSE(screen->waveView->pointsArray().empty());
    EXPECT_EQ(screen->languageButton->customText(), QStringLiteral("普通话"));
    EXPECT_EQ(screen->transButton->customText(), QStringLiteral("翻译关闭"));
    saveShot(window.get(), QStringLiteral("call-recording.png"));

    // English: each channel reconnects exactly once, in English; the title relays that
    // the choice wrote restart nothing more.
    const size_t before = speech.connectionCount();
    EXPECT_EQ(before, 2u);
    QMenu* languages = screen->makeLanguageMenu();
    QAction* english = menuItem(languages, QStringLiteral("英语"));
    ASSERT_NE(english, nullptr);
    english->trigger();
    delete languages;
    ASSERT_TRUE(waitFor([&] { return speech.connectionCount() >= before + 2; }, 5000));
    pump(1500);
    ASSERT_EQ(speech.connectionCount(), before + 2);
    std::map<int, int> reconnected;
    for (size_t i = before; i < speech.connectionCount(); ++i) {
        EXPECT_EQ(speech.connections()[i].query.at("lang"), "en") << i;
        waitFor([&] { return speech.connections()[i].frames >= 20; }, 3000);
        ++reconnected[speech.dominantClass(i)];
    }
    EXPECT_EQ(reconnected[kSpeakerClass], 1);
    EXPECT_EQ(reconnected[kMicClass], 1);
    // The same choice again, and a view that loads now and is replayed the titles,
    // restart nothing.
    languages = screen->makeLanguageMenu();
    menuItem(languages, QStringLiteral("英语"))->trigger();
    delete languages;
    {
        // (It takes the engine's delegate; the rest of this test needs neither the
        // timer nor the bars.)
        KitCallRecordingViewController another;
        pump(1000);
        EXPECT_EQ(another.languageButton->customText(), QStringLiteral("英语"));
    }
    EXPECT_EQ(speech.connectionCount(), before + 2);
    EXPECT_EQ(UserAccountManager::shared().appSetting().recordingSetting().language.wrappedValue, LanguageCode::en);
    EXPECT_EQ(screen->languageButton->customText(), QStringLiteral("英语"));
    // Recognising English translates to Chinese; the business API's translation shows
    // under the far end's text.
    EXPECT_EQ(screen->transButton->customText(), QStringLiteral("普通话"));
    EXPECT_EQ(translationMenuTitleRelay().value(), "普通话");
    const auto translatedRow = [&] {
        for (int row = 0; row < source.rowCount(); ++row) {
            const RecTestCell& cell = cells->cellForRow(row);
            if (cell.translationVisible() && cell.transLabel().text.contains(QStringLiteral("[cn]")))
                return row;
        }
        return -1;
    };
    ASSERT_TRUE(waitFor([&] { return translatedRow() >= 0; }, 20000));
    EXPECT_EQ(cells->cellForRow(translatedRow()).transLabel().colorAt(0), Asset::Greytone_NormalD5().color());
    // The row is as tall as the cell's text: nothing clipped.
    for (int row = 0; row < source.rowCount(); ++row)
        EXPECT_NEAR(cells->cellForRow(row).contentHeight(), source.itemSize(row).height(), 0.5) << row;
    waitFor([&] { return false; }, 500);
    saveShot(window.get(), QStringLiteral("call-recording-translated.png"));

    // Mute: the button went off, so the earbuds are asked to mute.
    ASSERT_EQ(screen->muteButton->state(), TintColorButton::State::on);
    screen->muteButton->click();
    ASSERT_TRUE(waitFor([&] { return commandsSent(26).size() == 1; }));
    const auto mute = commandsSent(26).front();
    EXPECT_NE(std::find(mute.begin() + 4, mute.end(), uint8_t(1)), mute.end());
    // The earbuds take it and the dongle reports the new state.
    ASSERT_TRUE(waitFor([&] { return screen->muteButton->customText() == QStringLiteral("已静音"); }));
    EXPECT_EQ(screen->muteButton->state(), TintColorButton::State::off);

    // Stop: the dongle is asked to stop, the record is filed, the main screen comes back
    // on its record page with the new record selected.
    const auto recordId = source.recordModel()->recordId.value_or("");
    screen->stopRecordButton->click();
    ASSERT_TRUE(waitFor([&] { return commandsSent(18).size() == 1; }));
    EXPECT_FALSE(engine.sessionWorking());
    ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->mainVC(); }, 10000));
    EXPECT_EQ(delegate->mainVC()->selectIndex(), 1);
    auto* list = window->findChild<KitRecordListViewController*>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitFor([&] {
        const int row = list->listView()->currentIndex().row();
        return row >= 0 && size_t(row) < list->shownRecords().size()
            && list->shownRecords()[size_t(row)]->recordId == recordId;
    }));
    ASSERT_TRUE(EPPhoneCallPersistenceManager::sharedManager().fetchRecordById(recordId));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(screenAlive.isNull()) << "the screen goes with its recording";
}

TEST_F(RecordingScreens, MediaScreenAsksForTheFloatingWindowWhenSubtitlesAreOn)
{
    signedInEarlier();
    for (const bool subtitles : {false, true}) {
        if (!window)
            UserAccountManager::shared().loadSetting();
        setRecording([subtitles](AppSetting::Recording& r) { r.useSubtitleInA2dpRecord = subtitles; });
        if (!window)
            launchWithDongle();
        window->show();
        std::vector<bool> asked;
        auto watch = floatingWindowSwitchSubject().subscribe([&](const bool& show) { asked.push_back(show); });
        currentRecordMode = kCurrentRecordModeCall;

        // The start button outside a call: the media engine opens its session when the
        // dongle starts watching the play state.
        KitDeviceViewController* page = readyDevicePage();
        ASSERT_NE(page, nullptr);
        QTest::mouseClick(page->startRecordButton, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return qobject_cast<KitA2DPRecordingViewController*>(window->contentViewController()); }));
        auto* screen = qobject_cast<KitA2DPRecordingViewController*>(window->contentViewController());
        EXPECT_EQ(currentRecordMode.load(), kCurrentRecordModeMedia);
        EXPECT_EQ(asked, subtitles ? std::vector<bool> {true} : std::vector<bool> {});
        EXPECT_EQ(screen->collectionView->model(), &KitA2DPRecordEngine::shared().dataSource());
        if (!subtitles) {
            ASSERT_TRUE(dongle->pushPlayState(true));
            ASSERT_TRUE(waitFor([&] { return !screen->waveView->pointsArray().empty(); }, 5000));
            ASSERT_TRUE(waitFor([&] { return screen->durationLabel->text() >= QStringLiteral("00:00:02"); }, 5000));
            ASSERT_TRUE(waitFor([&] { return KitA2DPRecordEngine::shared().dataSource().rowCount() > 0; }, 20000));
            pump(300);
            saveShot(window.get(), QStringLiteral("media-recording.png"));
        } else {
            // The application swapped the main window for the floating one.
            EXPECT_TRUE(waitFor([&] { return !window->isVisible(); }));
        }

        // Its stop asks the dongle to stop recording and watching; the screen goes.
        dongle->clearReceivedPackets();
        screen->stopRecordButton->click();
        ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->mainVC(); }, 10000));
        EXPECT_EQ(commandsSent(21).size(), 1u);
        ASSERT_EQ(commandsSent(24).size(), 1u);
        watch.dispose();
        floatingWindowSwitchSubject().onNext(false);
        pump(50);
    }
}

// Every way a user starts a recording, in the running application against the simulated
// dongle: a media recording outside a call, a call recording during one; each reaches the
// recording screen, and its stop files a record of that kind.
TEST_F(RecordingScreens, EveryWayToStartARecordingFilesARecord)
{
    setRecording([](AppSetting::Recording& r) {
        r.autoRecord = false;
        r.saveDataInA2dpRecord = true;
        r.useSubtitleInA2dpRecord = false;
    });
    signedInEarlier();
    launchWithDongle();
    KitMainViewController* main = delegate->mainVC();
    ASSERT_EQ(window->contentViewController(), main);
    auto* page = readyDevicePage();
    ASSERT_NE(page, nullptr);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), testsupport::scaledMs(5000)));

    const auto sheetEntry = [&](const QString& title) {
        auto* sheet = new KitRecordModeSelectViewController(window.get());
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->show();
        for (auto* button : sheet->findChildren<QPushButton*>())
            if (button->text() == title) {
                QTest::mouseClick(button, Qt::LeftButton);
                return sheet;
            }
        ADD_FAILURE() << "no entry " << title.toStdString();
        return sheet;
    };

    // The sheet's call entry with no call: the user is told, nothing is started.
    {
        QPointer<KitRecordModeSelectViewController> sheet = sheetEntry(QStringLiteral("通话录音"));
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(waitFor([&] { return sheet->findChild<ToastView*>() != nullptr; }));
        EXPECT_EQ(sheet->findChild<ToastView*>()->message(), "当前无通话");
        EXPECT_TRUE(sheet->isVisible());
        pump(200);
        EXPECT_TRUE(commandsSent(17).empty());
        sheet->close();
    }

    struct Entry {
        const char* name;
        bool inCall;
        std::function<void()> start;
    };
    const auto click = [&] {
        main->showDevicePage();
        QTest::mouseClick(page->startRecordButton, Qt::LeftButton);
    };
    const auto ctrlN = [&] { QTest::keyClick(window->windowHandle(), Qt::Key_N, Qt::ControlModifier); };
    const Entry entries[] = {
        {"start button, media", false, click},
        {"start button, call", true, click},
        {"Ctrl+N, media", false, ctrlN},
        {"Ctrl+N, call", true, ctrlN},
        {"sheet's media entry", false, [&] { sheetEntry(QStringLiteral("媒体录音")); }},
        {"sheet's call entry", true, [&] { sheetEntry(QStringLiteral("通话录音")); }},
    };
    auto& store = EPPhoneCallPersistenceManager::sharedManager();
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        if (entry.inCall) {
            ASSERT_TRUE(dongle->pushCallState(true));
            ASSERT_TRUE(waitFor([&] { return hub->callState(); }));
        }
        const uint64_t type = entry.inCall ? EPRecordTypeCall : EPRecordTypeMedia;
        const uint64_t before = store.getRecordCountWithType(type);
        // The record page offers the cloud space the first time it shows; the user closes it.
        for (auto* intro : window->findChildren<KitCloudSpaceIntroViewController*>())
            if (intro->isVisible())
                QTest::mouseClick(intro->closeButton(), Qt::LeftButton);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), testsupport::scaledMs(5000)));
        entry.start();
        KitRecordingViewController* screen = nullptr;
        ASSERT_TRUE(waitFor([&] {
            screen = entry.inCall ? static_cast<KitRecordingViewController*>(
                                        qobject_cast<KitCallRecordingViewController*>(window->contentViewController()))
                                  : qobject_cast<KitA2DPRecordingViewController*>(window->contentViewController());
            return screen != nullptr;
        }));
        // Media is recorded while it plays.
        if (!entry.inCall) {
            ASSERT_TRUE(dongle->pushPlayState(true));
        }
        ASSERT_TRUE(waitFor([&] { return screen->durationLabel->text() >= QStringLiteral("00:00:01"); }, 5000));
        screen->stopRecordButton->click();
        ASSERT_TRUE(waitFor([&] { return window->contentViewController() == main; }, 10000));
        ASSERT_TRUE(waitFor([&] { return store.getRecordCountWithType(type) == before + 1; }, 10000));
        if (!entry.inCall) {
            ASSERT_TRUE(dongle->pushPlayState(false));
        }
        if (entry.inCall) {
            ASSERT_TRUE(dongle->pushCallState(false));
            ASSERT_TRUE(waitFor([&] { return !hub->callState(); }));
        }
        pump(100);
    }
}

// Media that already plays when the user presses the start button, with subtitles on:
// the dongle tells the play state as it starts watching, so the recording begins at the
// press, the floating window shows the transcript, and its stop files a record of the
// whole media (the sample call's far end, as the demo streams it), each sentence once.
TEST_F(RecordingScreens, StartPressedWhileMediaPlaysRecordsFromThePress)
{
    const auto sample = DongleAudioFile::sampleCall(SK_TEST_DATA_DIR "/../../resources/sample", folder.path());
    ASSERT_TRUE(sample);
    speech.setSampleCall(sample->transcript);
    dongle->setAudioForRecordings(sample->farEndFrames, sample->micFrames);
    const size_t frames = sample->farEndFrames.size() / 40;
    dongle->setAudioFrameLimit(frames, false);
    std::vector<SampleCallTranscript::Sentence> heard;
    for (const auto& sentence : sample->transcript->sentences())
        if (sentence.channel == SampleCallTranscript::Channel::farEnd)
            heard.push_back(sentence);
    ASSERT_GE(heard.size(), 2u);
    setRecording([](AppSetting::Recording& r) {
        r.useSubtitleInA2dpRecord = true;
        r.saveDataInA2dpRecord = true;
        r.convertTextInRecording = true;
        r.language = LanguageCode(LanguageCode::cn);
    });
    signedInEarlier();
    launchWithDongle();
    KitDeviceViewController* page = readyDevicePage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(dongle->pushPlayState(true));

    QTest::mouseClick(page->startRecordButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return delegate->floatingWin() && delegate->floatingWin()->isWindowVisible(); }));
    EXPECT_TRUE(waitFor([&] { return !window->isVisible(); }));
    auto& engine = KitA2DPRecordEngine::shared();
    ASSERT_TRUE(waitFor([&] { return engine.recording(); })) << "no recording without a change of the play state";
    EXPECT_EQ(commandsSent(20).size(), 1u);
    const auto record = engine.dataSource().recordModel();
    ASSERT_TRUE(record && record->recordId);
    FloatingTranslateContentController* content = delegate->floatingWin()->contentViewController();
    ASSERT_TRUE(waitFor([&] { return !content->bottomWhiteTextView()->toPlainText().isEmpty(); }, 20000))
        << "the floating window stays empty";

    // Once through the media at the dongle's pace, until its last sentence is told.
    const auto toldFinal = [&](const std::string& text) {
        const auto& items = engine.dataSource().rawItems();
        return std::any_of(items.begin(), items.end(), [&](const EPSentenceModelPtr& sentence) {
            return sentence->isFinal && sentence->content.value_or("") == text;
        });
    };
    ASSERT_TRUE(waitFor([&] { return dongle->speakerFramesSent() == frames && toldFinal(heard.back().text); }, 60000));
    // Audio goes to the speech service once it has confirmed the session: on a slow
    // machine that may come after the first sentence began, which it then cannot tell.
    const auto heardFrom = int64_t(engine.recEngine().audioTimeOffset());
    ASSERT_LT(heardFrom, heard[1].beginMs);
    saveShot(delegate->floatingWin()->window(), QStringLiteral("media-playing-at-the-press.png"));
    content->stopButton()->click();
    ASSERT_TRUE(waitFor([&] { return window->isVisible() && !engine.holdsUnfiledRecording(); }, 10000));

    const auto filed = EPPhoneCallPersistenceManager::sharedManager().fetchRecordById(*record->recordId);
    ASSERT_TRUE(filed);
    EXPECT_EQ(filed->recordType, EPRecordTypeMedia);
    // Every frame the dongle sent, from the press on.
    EXPECT_EQ(testsupport::readFile(filed->absoluteOtherAudioPath()).size(), 44 + frames * 640);
    EXPECT_EQ(filed->duration, frames * 20);
    std::multiset<std::string> told;
    std::string first;
    for (const auto& sentence :
         EPPhoneCallPersistenceManager::sharedManager().fetchAllNormalSetenceByRecordId(*filed->recordId)) {
        told.insert(sentence->content.value_or(""));
        if (first.empty())
            first = sentence->content.value_or("");
        EXPECT_EQ(sentence->source, uint64_t(EPSentenceSourceMediaSpeaker));
    }
    for (const auto& sentence : heard) {
        if (sentence.beginMs >= heardFrom) {
            EXPECT_EQ(told.count(sentence.text), 1u) << sentence.text;
        }
    }
    EXPECT_LE(told.size(), heard.size());
    // The list shows the record by its first words, not as one without text.
    EXPECT_EQ(filed->subtitle.value_or("").rfind(first, 0), 0u) << filed->subtitle.value_or("");
    EXPECT_FALSE(first.empty());
}

// The sample call streamed by the dongle, its far end and microphone each on its own
// channel, and the speech service that knows it: the call's transcript holds each
// sentence once, with the speaker who said it. A channel's audio goes to the service
// once it has confirmed that channel's session, and the call begins speaking at once:
// on a slow machine the first words may go by before then, and the sentence they begin
// cannot be told.
TEST_F(RecordingScreens, CallTranscriptHoldsEachSampleSentenceOnceWithItsSpeaker)
{
    const auto sample = DongleAudioFile::sampleCall(SK_TEST_DATA_DIR "/../../resources/sample", folder.path());
    ASSERT_TRUE(sample);
    speech.setSampleCall(sample->transcript);
    dongle->setAudioForRecordings(sample->farEndFrames, sample->micFrames);
    // Once through the call at the dongle's own pace (the service tells a sentence when
    // its end has been heard); then the dongle ends the recording.
    dongle->setAudioFrameLimit(std::max(sample->farEndFrames.size(), sample->micFrames.size()) / 40, true);
    setRecording([](AppSetting::Recording& r) {
        r.autoRecord = true;
        r.language = LanguageCode(LanguageCode::cn);
    });
    signedInEarlier();
    launchWithDongle();
    std::optional<std::string> recordId;
    auto filed = DongleKitManager::shared().newRecordGenerateSubject.subscribe([&](const std::monostate&) {
        if (auto engine = KitCallRecordEngine::existing(); engine && engine->dataSource().recordModel())
            recordId = engine->dataSource().recordModel()->recordId;
    });
    ASSERT_TRUE(dongle->pushCallState(true));
    ASSERT_TRUE(waitFor([&] { return qobject_cast<KitCallRecordingViewController*>(window->contentViewController()); }));
    ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->mainVC(); }, 60000));
    ASSERT_TRUE(waitFor([&] { return recordId.has_value(); }, 10000));
    filed.dispose();

    // Both channels were recognised, and heard growing as they were spoken.
    ASSERT_EQ(speech.connectionCount(), 2u);
    std::map<SampleCallTranscript::Channel, int64_t> heardFrom;
    for (const auto& connection : speech.connections())
        if (connection.sampleChannel && connection.sampleHeardFromMs)
            heardFrom[*connection.sampleChannel] = *connection.sampleHeardFromMs;
    ASSERT_EQ(heardFrom.size(), 2u) << "a channel the service did not recognise";
    std::map<SampleCallTranscript::Channel, std::vector<int64_t>> begins;
    for (const auto& sentence : sample->transcript->sentences())
        begins[sentence.channel].push_back(sentence.beginMs);
    for (const auto& [channel, from] : heardFrom) {
        ASSERT_GE(begins[channel].size(), 2u);
        EXPECT_LT(from, begins[channel][1]) << "the session opened only after the channel's second sentence began";
    }

    std::multimap<std::string, int64_t> told;
    for (const auto& sentence : EPPhoneCallPersistenceManager::sharedManager().fetchAllNormalSetenceByRecordId(*recordId))
        told.emplace(sentence->content.value_or(""), int64_t(sentence->source));
    size_t toldOfTheSample = 0;
    for (const auto& sentence : sample->transcript->sentences()) {
        SCOPED_TRACE(sentence.text);
        const size_t count = told.count(sentence.text);
        if (sentence.beginMs >= heardFrom[sentence.channel])
            EXPECT_EQ(count, 1u);
        else
            EXPECT_LE(count, 1u);
        toldOfTheSample += count;
        const auto found = told.find(sentence.text);
        if (found != told.end()) {
            EXPECT_EQ(found->second, sentence.channel == SampleCallTranscript::Channel::farEnd ? 2 : 1);
        }
    }
    EXPECT_EQ(told.size(), toldOfTheSample) << "sentences the call does not have";
    for (size_t i = 0; i < speech.connectionCount(); ++i) {
        EXPECT_TRUE(speech.connections()[i].sampleChannel.has_value()) << "connection " << i << " not recognised";
        const auto& sent = speech.connections()[i].messagesSent;
        EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const std::string& m) {
            return m.find("\"type\":\"1\"") != std::string::npos;
        })) << "no partial result on connection " << i;
    }
}

} // namespace
} // namespace apptest
