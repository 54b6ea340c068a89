/*
 * Tests for the recording screens and their transcript cell. The cell tests build display models
 * from plain rows and compare each character's colour against a letter map, and compare the cell's
 * height with KitTranscriptBubbleMetrics. The RecordingScreen fixture shares state across tests
 * through the account manager's stored setting, the call and media engine singletons and the two
 * menu-title relays. SetUp reloads the setting, resets both engines with empty peers and clears
 * both relays; TearDown resets the engines with nullopt before the base teardown. The screen tests
 * then check menus, choices, text formats, cross-thread updates and how narrowly each change
 * repaints or relays out the window.
 */
#include "screens/ScreensFixture.h"

#include "foundation/SharedSignals.h"
#include "foundation/account/UserAccountManager.h"
#include "screens/recording/CurrentRecordMode.h"
#include "screens/recording/KitA2DPRecordingViewController.h"
#include "screens/recording/KitCallRecordingViewController.h"
#include "screens/recording/RecTestCell.h"
#include "screens/waveform/EPAudioVolumeWaveView.h"
#include "screens/waveform/KitOnlyRecordView.h"
#include "speech/engines/KitA2DPRecordEngine.h"
#include "speech/engines/KitCallRecordEngine.h"
#include "speech/layout/KitTranscriptBubbleMetrics.h"
#include "uikit/Asset.h"
#include "uikit/controls/KitCustomDropButton.h"

#include "base/NotificationCenter.h"
#include "foundation/KitRecordingDisplayModel.h"

#include <QLabel>
#include <QListView>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>
#include <QMenu>

#include <cmath>
#include <thread>
#include <utility>

namespace screenstest {
namespace {

// One sentence of a bubble, filled by aggregate order (content, isFinal, isTagged, translation,
// transFinish); the defaults make {"你好。"} a final, untagged sentence with no translation, and
// {"再见", false} an unfinished one.
struct SentenceRow {
    std::string content;
    bool isFinal = true;
    bool isTagged = false;
    std::optional<std::string> translation {};
    bool transFinish = true;
};

// Each row becomes a new shared EPSentenceModel, appended in row order; isSpeaker goes to the
// model unchanged and decides which prefix a labelled bubble gets ("对方：" when true, "我：" when
// false, as the cases below expect).
KitRecordingDisplayModel bubble(bool isSpeaker, const std::vector<SentenceRow>& rows)
{
    KitRecordingDisplayModel model;
    model.isSpeaker = isSpeaker;
    for (const auto& row : rows) {
        auto sentence = std::make_shared<EPSentenceModel>();
        sentence->content = row.content;
        sentence->isFinal = row.isFinal;
        sentence->isTagged = row.isTagged;
        sentence->translatedContent = row.translation;
        sentence->transFinish = row.transFinish;
        model.sentences.push_back(sentence);
    }
    return model;
}

// The colour of every character, as one letter per character: T transcript, H tagged,
// E being recognised, P prefix, G translation, O translation pending.
std::string colourMap(const RecTestCell::Label& label)
{
    // Keyed by rgba, so if two of these assets had the same colour the initializer list keeps only
    // the first letter; a colour not listed becomes '?', which makes an unexpected colour show up
    // in the compared string.
    const std::map<QRgb, char> letters = {
        {Asset::Greytone_NormalD7().color().rgba(), 'T'}, {Asset::Hightone_Normal().color().rgba(), 'H'},
        {Asset::Emphtone_Normal().color().rgba(), 'E'},   {Asset::Greytone_NormalD4().color().rgba(), 'P'},
        {Asset::Greytone_NormalD5().color().rgba(), 'G'}, {RecTestCell::pendingTranslationColor().rgba(), 'O'},
    };
    std::string map;
    // One letter per UTF-16 unit of the label's text; the characters used in these cases each take
    // one unit, so the map lines up with the expected strings.
    for (int i = 0; i < label.text.size(); ++i) {
        const auto it = letters.find(label.colorAt(i).rgba());
        map += it == letters.end() ? '?' : it->second;
    }
    return map;
}

TEST(RecTestCell, ColoursFollowTheSentencesStates)
{
    // An empty translation means the translation label must be hidden, and its text and colours
    // are then not compared.
    struct Case {
        const char* name;
        KitRecordingDisplayModel model;
        bool prefix;
        std::string text;
        std::string colours;
        std::string translation;
        std::string translationColours;
    };
    // Traced example: "tagged and unfinished" gives TTTEE, so an unfinished sentence is coloured
    // as being recognised even when tagged; "own side labelled" gives PPE for the prefix "我："
    // followed by the unfinished "好".
    const std::vector<Case> cases = {
        {"final", bubble(true, {{"你好。"}, {"再见。"}}), false, "你好。再见。", "TTTTTT", "", ""},
        {"unfinished tail", bubble(true, {{"你好。"}, {"再见", false}}), false, "你好。再见", "TTTEE", "", ""},
        {"tagged", bubble(true, {{"你好。", true, true}, {"再见。"}}), false, "你好。再见。", "HHHTTT", "", ""},
        {"tagged and unfinished", bubble(true, {{"你好。"}, {"再见", false, true}}), false, "你好。再见", "TTTEE", "", ""},
        {"far end labelled", bubble(true, {{"好。"}}), true, "对方：好。", "PPPTT", "", ""},
        {"own side labelled", bubble(false, {{"好", false}}), true, "我：好", "PPE", "", ""},
        {"translation pending", bubble(true, {{"你好。", true, false, "Hi."}, {"再见", false, false, "Bye", false}}), false,
         "你好。再见", "TTTEE", "Hi.Bye", "GGGOOO"},
        {"translation done", bubble(true, {{"你好。", true, false, "Hi."}, {"再见。", true, false, "Bye."}}), false,
         "你好。再见。", "TTTTTT", "Hi.Bye.", "GGGGGGG"},
        // A long tagged transcript over a short translation: the tag colours the
        // transcript only and never reaches past the translation's end.
        {"tag longer than translation", bubble(true, {{"这是一段很长的被标记的句子。", true, true, "Ok"}}), false,
         "这是一段很长的被标记的句子。", std::string(14, 'H'), "Ok", "GG"},
    };
    for (const auto& c : cases) {
        // A fresh cell per case, so no label text or format carries over from the previous case.
        RecTestCell cell;
        cell.refresh(c.model, c.prefix);
        EXPECT_EQ(cell.label().text.toStdString(), c.text) << c.name;
        EXPECT_EQ(colourMap(cell.label()), c.colours) << c.name;
        EXPECT_EQ(cell.translationVisible(), !c.translation.empty()) << c.name;
        if (!c.translation.empty()) {
            EXPECT_EQ(cell.transLabel().text.toStdString(), c.translation) << c.name;
            EXPECT_EQ(colourMap(cell.transLabel()), c.translationColours) << c.name;
        }
        // Every format range on both labels must end inside its own text, the hidden translation
        // label included; the last case, a 14-character tag over the 2-character "Ok", is the one
        // that would reach past it.
        for (const auto* label : {&cell.label(), &cell.transLabel()})
            for (const auto& range : label->formats)
                EXPECT_LE(range.start + range.length, label->text.size()) << c.name;
    }
}

TEST(RecTestCell, AReusedCellKeepsAnOldTranslationWithoutRoom)
{
    // The same cell is refreshed twice, as a reused list cell would be: first with a translation,
    // then without one.
    RecTestCell cell;
    cell.refresh(bubble(true, {{"你好。", true, false, "Hello."}}), false);
    // The height with the translation is kept to show that the hidden, stale "Hello." adds no
    // height afterwards.
    const double withTranslation = cell.contentHeight();
    cell.refresh(bubble(true, {{"你好。"}}), false);
    EXPECT_FALSE(cell.translationVisible());
    EXPECT_EQ(cell.transLabel().text, QStringLiteral("Hello."));
    EXPECT_LT(cell.contentHeight(), withTranslation);
}

// The cell's height must equal the height the metrics give for the same text, so the cell fills
// exactly the row the list lays out for it.
TEST(RecTestCell, IsExactlyAsTallAsTheMeasureOfItsRow)
{
    // Long texts wrap; the prefix of a labelled bubble counts.
    const std::string longText(120, 'x');
    // Sixty CJK characters with no spaces, used as both transcript and translation to force
    // wrapping without word breaks.
    std::string chinese;
    for (int i = 0; i < 60; ++i)
        chinese += "长";
    // Three cases: 120 unbroken letters without a prefix, a long own-side sentence with a
    // translation and a prefix, and a short far-end sentence with a prefix.
    for (const auto& [model, prefix] : {std::pair{bubble(true, {{longText}}), false},
                                        std::pair{bubble(false, {{chinese, true, false, chinese}}), true},
                                        std::pair{bubble(true, {{"短句。"}}), true}}) {
        RecTestCell cell;
        cell.refresh(model, prefix);
        QString text, translation;
        // Rebuilds the text the cell shows by concatenating every sentence's content, and likewise
        // every translation, with an absent translation counted as empty.
        for (const auto& s : model.sentences) {
            text += QString::fromStdString(*s->content);
            translation += QString::fromStdString(s->translatedContent.value_or(""));
        }
        // The prefix is measured as part of the text, as the cell shows it.
        if (prefix)
            text = KitTranscriptBubbleMetrics::speakerPrefix(model.isSpeaker) + text;
        EXPECT_DOUBLE_EQ(cell.contentHeight(), KitTranscriptBubbleMetrics::itemSize(text, translation).height());
    }
}

// The recording screens over engines without a dongle link.
class RecordingScreen : public ScreensTest {
protected:
    void SetUp() override
    {
        ScreensTest::SetUp();
        // The setting is reloaded before the engines are reset, so each test starts from the
        // stored recording setting.
        UserAccountManager::shared().loadSetting();
        KitCallRecordEngine::resetForTesting(KitRecordEnginePeers {});
        KitA2DPRecordEngine::resetForTesting(KitRecordEnginePeers {});
        // Both relays are cleared so a title accepted in an earlier test cannot be replayed to a
        // screen created here.
        languageMenuTitleRelay().accept("");
        translationMenuTitleRelay().accept("");
    }
    void TearDown() override
    {
        // nullopt rather than empty peers, before the base teardown runs.
        KitCallRecordEngine::resetForTesting(std::nullopt);
        KitA2DPRecordEngine::resetForTesting(std::nullopt);
        ScreensTest::TearDown();
    }
    // Read, change, write back: a test alters one field of the recording setting and keeps all the
    // others as stored.
    static void setRecording(const std::function<void(AppSetting::Recording&)>& change)
    {
        auto recording = UserAccountManager::shared().appSetting().recordingSetting();
        change(recording);
        UserAccountManager::shared().setRecordingSetting(recording);
    }
    // Takes ownership of the menu it is given and deletes it after reading, so callers pass a
    // freshly made menu and must not touch it afterwards.
    static QStringList titles(QMenu* menu)
    {
        QStringList list;
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                list << action->text();
        delete menu;
        return list;
    }
};

// Cases: cn enables the translate button and offers off plus eight foreign languages; en offers
// off plus 普通话; cnen and cn_sichuan disable the button yet still build the same two-entry menu as
// en.
TEST_F(RecordingScreen, TranslationMenuAndButtonFollowTheLanguage)
{
    KitCallRecordingViewController screen;
    struct Case {
        LanguageCode language;
        bool enabled;
        QStringList menu;
    };
    const QStringList foreign = {"英语", "日语", "韩语", "西班牙语", "俄语", "法语", "德语", "意大利语"};
    for (const auto& c : {Case {LanguageCode::cn, true, QStringList {"翻译关闭"} + foreign},
                          Case {LanguageCode::en, true, {"翻译关闭", "普通话"}},
                          Case {LanguageCode::cnen, false, {"翻译关闭", "普通话"}},
                          Case {LanguageCode::cn_sichuan, false, {"翻译关闭", "普通话"}}}) {
        KitCallRecordEngine::shared().setLangCode(c.language);
        // The relay is cleared again each round so the previous case's title does not stand, then
        // pump lets queued updates reach the button before it is checked.
        translationMenuTitleRelay().accept("");
        pump(20);
        EXPECT_EQ(screen.transButton->isEnabled(), c.enabled) << c.language.rawValue();
        EXPECT_EQ(titles(screen.makeTranslationMenu()), c.menu) << c.language.rawValue();
    }
    // The media engine is the media screen's business only.
    EXPECT_EQ(KitA2DPRecordEngine::shared().langCode(), LanguageCode::cn);
}

TEST_F(RecordingScreen, LanguageMenuListsLanguagesMandarinDomainsAndDialects)
{
    KitA2DPRecordingViewController screen;
    QMenu* menu = screen.makeLanguageMenu();
    EXPECT_EQ(menu->title(), QStringLiteral("语言选择"));
    const auto actions = menu->actions();
    // 25 actions: index 0 the disabled heading "语言", 1 to 10 ten languages with 普通话 first, 11 a
    // separator, 12 the heading "方言", and 13 to 24 twelve dialects starting with 粤语.
    ASSERT_EQ(actions.size(), 1 + 10 + 1 + 1 + 12);
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_EQ(actions[0]->text(), QStringLiteral("语言"));
    ASSERT_NE(actions[1]->menu(), nullptr);
    EXPECT_EQ(actions[1]->text(), QStringLiteral("普通话"));
    EXPECT_EQ(actions[1]->menu()->objectName(), QStringLiteral("domainMenu"));
    EXPECT_EQ(actions[1]->menu()->actions().size(), 10);
    // Domain titles carry two trailing spaces, and the test matches them exactly, as it does again
    // when choosing one below.
    EXPECT_EQ(actions[1]->menu()->actions()[3]->text(), QStringLiteral("金融  "));
    EXPECT_TRUE(actions[11]->isSeparator());
    EXPECT_EQ(actions[12]->text(), QStringLiteral("方言"));
    EXPECT_EQ(actions[13]->text(), QStringLiteral("粤语"));
    delete menu;
}

TEST_F(RecordingScreen, AChoiceIsAppliedByItsMenuOnceAndTitlesOnlyShow)
{
    KitA2DPRecordingViewController screen;
    auto& engine = KitA2DPRecordEngine::shared();
    int settingWrites = 0;
    // Counts every write of the recording setting; the lambda holds the counter by reference, so
    // the subscription is disposed at the end before the counter goes out of scope.
    auto writes = recordingSettingChangedSubject().subscribe([&](const AppSetting::Recording&) { ++settingWrites; });

    // A domain: stored with the language cn; the button names the language.
    engine.setLangCode(LanguageCode::en);
    // Choosing a domain while the engine is at en moves both the engine and its data source to cn
    // and stores the domain and the language; this one choice makes the write count reach 2.
    screen.updateLanguageValue(QStringLiteral("金融  "));
    EXPECT_EQ(engine.langCode(), LanguageCode::cn);
    EXPECT_EQ(engine.dataSource().langCode(), LanguageCode::cn);
    const auto& stored = UserAccountManager::shared().appSetting().recordingSetting();
    EXPECT_EQ(stored.domian.wrappedValue, RecDomain::finance);
    EXPECT_EQ(stored.language.wrappedValue, LanguageCode::cn);
    EXPECT_EQ(settingWrites, 2);
    // The relay carries the domain's title, while the button, once the event loop has run, names
    // the language 普通话.
    EXPECT_EQ(languageMenuTitleRelay().value(), "金融  ");
    pump(20);
    EXPECT_EQ(screen.languageButton->customText(), QStringLiteral("普通话"));

    // The same choice again changes nothing; only the title is written.
    screen.updateLanguageValue(QStringLiteral("金融  "));
    // Repeating the same choice leaves the count at 2, so nothing is stored again.
    EXPECT_EQ(settingWrites, 2);

    // A title written by another view (the floating window) is not applied here: the
    // engine keeps its language, the button shows the engine's.
    languageMenuTitleRelay().accept("日语");
    // After pumping, the engine, the button and the write count are all unchanged by the foreign
    // title.
    pump(20);
    EXPECT_EQ(engine.langCode(), LanguageCode::cn);
    EXPECT_EQ(screen.languageButton->customText(), QStringLiteral("普通话"));
    EXPECT_EQ(settingWrites, 2);

    // Translation: a language turns it on, "翻译关闭" off; the engine is not restarted.
    screen.updateTranslationValue(QStringLiteral("英语"));
    // Translation choices change only the data source's flags and the titles; the write count
    // stays at 2 throughout, so they are not written to the recording setting.
    EXPECT_TRUE(engine.dataSource().translateEnable);
    EXPECT_EQ(engine.dataSource().translateLanguage, LanguageCode::en);
    EXPECT_EQ(screen.transButton->customText(), QStringLiteral("英语"));
    EXPECT_EQ(translationMenuTitleRelay().value(), "英语");
    screen.updateTranslationValue(QStringLiteral("翻译关闭"));
    EXPECT_FALSE(engine.dataSource().translateEnable);
    EXPECT_EQ(screen.transButton->customText(), QStringLiteral("翻译关闭"));
    // A stale title replayed to a screen that loads later changes nothing either.
    translationMenuTitleRelay().accept("韩语");
    // This screen is constructed while the relay holds 韩语, and it must still show translation off.
    KitA2DPRecordingViewController later;
    pump(20);
    EXPECT_FALSE(engine.dataSource().translateEnable);
    EXPECT_EQ(later.transButton->customText(), QStringLiteral("翻译关闭"));
    EXPECT_EQ(settingWrites, 2);
    writes.dispose();
}

TEST_F(RecordingScreen, DurationTexts)
{
    // Hours are zero-padded to two digits and grow past them: 3725 s is 1 h 2 min 5 s, giving
    // 01:02:05, and 360000 s is 100 h, giving 100:00:00.
    for (const auto& [seconds, text] : std::vector<std::pair<int64_t, const char*>> {
             {0, "00:00:00"}, {59, "00:00:59"}, {3725, "01:02:05"}, {360000, "100:00:00"}})
        EXPECT_EQ(KitRecordingViewController::durationText(seconds), QString::fromLatin1(text));
}

TEST_F(RecordingScreen, VolumesFromTheAudioQueueReachTheStripOnTheMainThread)
{
    // Subtitles are turned off in the media screen before it is built; this test then checks
    // waveView, which it expects to exist.
    setRecording([](AppSetting::Recording& r) { r.useSubtitleInA2dpRecord = false; });
    KitA2DPRecordingViewController screen;
    // The screen applies levels in one place, which asserts it runs on the main thread.
    std::thread audioQueue([&screen] { screen.volumesDidChange({0.25, 0.5}); });
    audioQueue.join();
    EXPECT_TRUE(screen.waveView->pointsArray().empty()) << "not touched from the audio queue";
    ASSERT_TRUE(waitFor([&] { return screen.waveView->pointsArray().size() == 2; }));
    // The second stored point is the second level given, so order is kept across the thread hop.
    EXPECT_FLOAT_EQ(screen.waveView->pointsArray()[1], 0.5f);
    screen.durationDidChange(3725);
    EXPECT_EQ(screen.durationLabel->text(), QStringLiteral("01:02:05"));
}

// The strip takes a batch of levels at a time while the event loop turns in between, and
// only its changing half is painted: what the window shows must be the screen as drawn
// afresh, and as a screen drawn once with all the levels.
TEST_F(RecordingScreen, TheWindowShowsTheStripAsDrawnAfresh)
{
    // Runs twice with the same checks, in the live transcript layout and in the record-only one.
    for (const bool liveText : {true, false}) {
        SCOPED_TRACE(liveText ? "live transcript layout" : "record-only layout");
        setRecording([liveText](AppSetting::Recording& r) { r.convertTextInRecording = liveText; });
        const QString started = QStringLiteral("2026/3/14 09:26");
        KitCallRecordingViewController screen;
        screen.resize(1100, 720);
        (liveText ? screen.timeLabel : screen.onlyRecordTimeLabel)->setText(started);
        screen.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
        std::vector<double> all;
        // 300 batches of two levels in 0..1, such as i = 3 giving 111 % 101 = 10 and 159 % 101 =
        // 58, that is 0.10 and 0.58; events are processed after each batch so the strip is painted
        // in many partial passes.
        for (int i = 0; i < 300; ++i) {
            const std::vector<double> batch {double((i * 37) % 101) / 100.0, double((i * 53) % 101) / 100.0};
            all.insert(all.end(), batch.begin(), batch.end());
            screen.showVolumes(batch);
            QCoreApplication::processEvents();
        }
        // Flushes the updates still posted so both images are taken after the last batch.
        QCoreApplication::sendPostedEvents();
        // grabWindow reads what the window system shows, while grab renders the widget afresh;
        // equal images mean the partial repaints left no stale pixels.
        const QImage shown = screen.screen()->grabWindow(screen.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage drawn = screen.grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(shown, drawn);

        // The strip's box; the rest of the screen may differ in focus alone.
        KitCallRecordingViewController fresh;
        fresh.resize(1100, 720);
        fresh.showVolumes(all);
        const QImage afresh = fresh.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The strip's container for the layout, mapped into screen coordinates; the two boxes are
        // asserted equal first so the copies compare the same area.
        const auto box = [liveText](const KitCallRecordingViewController& on) {
            const QWidget* box = liveText ? on.waveBaseView.data() : on.onlyRecordWaveBgBox.data();
            return QRect(box->mapTo(&on, QPoint(0, 0)), box->size());
        };
        ASSERT_EQ(box(fresh), box(screen));
        EXPECT_EQ(afresh.copy(box(fresh)), drawn.copy(box(screen)));

        const QString out = qEnvironmentVariable("SK_SCREENSHOT_DIR");
        // Writes a screenshot only when the directory variable is set.
        if (!out.isEmpty())
            shown.save(out + (liveText ? "/call-recording-strip.png" : "/call-recording-only-strip.png"));
    }
}

TEST_F(RecordingScreen, RecordOnlyLayoutHasNoListAndFeedsTheLargeView)
{
    // With live text off, both the call and the media screen build no list and no small strip,
    // only the large one, whose place differs by two pixels between them.
    setRecording([](AppSetting::Recording& r) { r.convertTextInRecording = false; });
    for (const bool call : {false, true}) {
        std::unique_ptr<KitRecordingViewController> screen;
        if (call)
            screen = std::make_unique<KitCallRecordingViewController>();
        else
            screen = std::make_unique<KitA2DPRecordingViewController>();
        EXPECT_TRUE(screen->collectionView.isNull());
        EXPECT_TRUE(screen->waveView.isNull());
        ASSERT_FALSE(screen->onlyWaveView.isNull());
        EXPECT_EQ(screen->onlyWaveView->geometry(), call ? QRect(4, 46, 680, 188) : QRect(6, 48, 680, 188));
        EXPECT_FALSE(screen->onlyRecordTimeLabel->text().isEmpty());
        screen->showVolumes({0.3});
        EXPECT_EQ(screen->onlyWaveView->pointsArray().size(), 1u);
        screen->durationDidChange(61);
        // 61 seconds shows as 00:01:01 in the record-only duration label.
        EXPECT_EQ(screen->onlyRecordDurationLabel->text(), QStringLiteral("00:01:01"));
    }
}

TEST_F(RecordingScreen, CallScreenSpeedLabelAndItsEnd)
{
    // A QPointer, so it turns null when the screen destroys the label and can be checked after the
    // scope ends.
    QPointer<QLabel> label;
    {
        KitCallRecordingViewController screen;
        label = screen.speedLable;
        EXPECT_EQ(label->text(), QStringLiteral("s"));
        // Posts from another thread: a speed string in the protocol's printf form, then an int
        // payload of 42.
        std::thread hid([] {
            base::NotificationCenter::defaultCenter().post(KitAudioTransferSpeedNotification,
                                                           std::string("Speaker 2000.000000 \nMic 2000.000000"));
            base::NotificationCenter::defaultCenter().post(KitAudioTransferSpeedNotification, 42);
        });
        hid.join();
        // Polls until the label shows both channels converted: 2000 bytes per second becomes 2.0
        // 千字节/秒.
        ASSERT_TRUE(waitFor([&] { return label->text() == QStringLiteral("对方 2.0 千字节/秒\n我方 2.0 千字节/秒"); }))
            << label->text().toStdString();
        // Building the call screen sets the shared record mode to call.
        EXPECT_EQ(currentRecordMode.load(), kCurrentRecordModeCall);
    }
    // The registration ended with the screen.
    base::NotificationCenter::defaultCenter().post(KitAudioTransferSpeedNotification, std::string("late"));
    pump(20);
    // The late post and pump must not reach the destroyed label, and the pointer confirms the
    // label went with the screen.
    EXPECT_TRUE(label.isNull());
}

// The protocol's printf figures are shown in Chinese, channel names and units alike;
// text of another shape is shown unchanged rather than half converted.
TEST(CallScreenSpeedText, RatesGetChineseNamesAndUnitsAndOtherTextStays)
{
    // Traced: 640.5 rounds to 641 bytes; 999.4 stays 999 bytes while 999.6 rounds to 1.0 千字节;
    // 20480 becomes 20.5 千字节 and 1260000 becomes 1.3 兆字节, so units step by 1000. Whole numbers are
    // accepted too; an unknown channel name, a word or a negative figure leaves the text
    // unchanged, and an empty text gives a null QString.
    const struct {
        std::string text;
        QString shown;
    } cases[] = {
        {"Speaker 1900.000000 \nMic 1900.000000", QStringLiteral("对方 1.9 千字节/秒\n我方 1.9 千字节/秒")},
        {"Speaker 0.000000 \nMic 640.500000", QStringLiteral("对方 0 字节/秒\n我方 641 字节/秒")},
        {"Speaker 999.400000 \nMic 999.600000", QStringLiteral("对方 999 字节/秒\n我方 1.0 千字节/秒")},
        {"Speaker 1260000.000000 \nMic 20480.000000", QStringLiteral("对方 1.3 兆字节/秒\n我方 20.5 千字节/秒")},
        {"Speaker 2000 \nMic 2000", QStringLiteral("对方 2.0 千字节/秒\n我方 2.0 千字节/秒")},
        {"Earbud 2000 \nMic 2000", QStringLiteral("Earbud 2000 \nMic 2000")},
        {"s", QStringLiteral("s")},
        {"", QString()},
        {"Speaker fast \nMic 2000.000000", QStringLiteral("Speaker fast \nMic 2000.000000")},
        {"Speaker -5.000000 \nMic 1.000000", QStringLiteral("Speaker -5.000000 \nMic 1.000000")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KitCallRecordingViewController::displayedSpeedText(c.text), c.shown) << c.text;
}

} // namespace

// While the speech service is gone the call goes on being recorded: the screen says so
// under the transcript, and stops saying it once words come again.
TEST_F(RecordingScreen, LiveTextStoppedNoteShowsWhileTheServiceIsGone)
{
    setRecording([](AppSetting::Recording& r) { r.convertTextInRecording = true; });
    auto& source = KitCallRecordEngine::shared().dataSource();
    // The data source starts a new record before the screen is built, and is closed at the end.
    source.startNewRecord();
    KitCallRecordingViewController screen;
    screen.resize(1100, 720);
    screen.show();
    // Asserts the note label exists before it is used.
    ASSERT_TRUE(screen.liveTextStoppedLabel);
    EXPECT_FALSE(screen.liveTextStoppedLabel->isVisible());
    source.setLiveTextStopped(true);
    // Shown right after the flag is set, without pumping, so the screen reacts synchronously.
    EXPECT_TRUE(screen.liveTextStoppedLabel->isVisible());
    EXPECT_EQ(screen.liveTextStoppedLabel->text(), QStringLiteral("实时转写已中断，录音仍在继续"));
    // The note must lie between the top of the transcript list and the bottom of the screen.
    const QRect note = screen.liveTextStoppedLabel->geometry();
    EXPECT_GE(note.top(), screen.collectionView->geometry().top());
    EXPECT_LE(note.bottom(), screen.height());
    const QString out = qEnvironmentVariable("SK_SCREENSHOT_DIR");
    if (!out.isEmpty())
        screen.grab().save(out + "/recording-live-text-stopped.png");
    EPRecResultModel words;
    words.content = "你好";
    source.appendResult(words, true);
    // One appended result hides the note again, also without pumping.
    EXPECT_FALSE(screen.liveTextStoppedLabel->isVisible());
    source.close();
}

} // namespace screenstest

namespace screenstest {
namespace {

// A finished result lasting 500 from bg; split asks for a new paragraph.
EPRecResultModel finalPiece(const std::string& content, int64_t bg, bool split = false)
{
    EPRecResultModel result;
    result.content = content;
    result.isFinish = true;
    result.bg = bg;
    result.ed = bg + 500;
    result.shouldSplitParagraph = split;
    return result;
}

TEST_F(RecordingScreen, TextTooLongForTheScreenIsCutInTheListOnly)
{
    auto& source = KitCallRecordEngine::shared().dataSource();
    source.startNewRecord();
    KitCallRecordingViewController screen;
    screen.resize(760, 560);
    screen.show();
    // A sentence of some 300,000 characters between two ordinary ones, as a faulty service
    // could send it in one message.
    std::string huge;
    // Appends 100,000 characters, every fortieth a full stop, so the sentence has punctuation but
    // no spaces to break at.
    for (int i = 0; i < 100000; ++i)
        huge += i % 40 == 39 ? "。" : "长";
    // The split flags on the last three pieces give four rows, as checked below.
    source.appendResult(finalPiece("您好，请问是王先生吗？", 100), true);
    source.appendResult(finalPiece("是的，我是。", 900, true), false);
    source.appendResult(finalPiece(huge, 2000, true), true);
    source.appendResult(finalPiece("好的，那我们下周再聊。", 9000, true), false);
    // Applies the appended results to the list, then pump lets the list lay them out.
    source.refreshIfNeeded();
    pump(50);

    auto* list = screen.findChild<QListView*>(QStringLiteral("collectionView"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->model()->rowCount(), 4);
    // The long row is as tall as the text it shows, which is cut to what a screen holds.
    const QModelIndex longRow = list->model()->index(2, 0);
    // The long row stays between 100 and 2000 pixels tall, while its stored item keeps the whole
    // 100,000-character text.
    const int height = list->visualRect(longRow).height();
    EXPECT_GT(height, 100);
    EXPECT_LT(height, 2000);
    EXPECT_EQ(source.rawItems()[2]->content, huge) << "the sentence keeps its whole text";

    if (const char* folder = std::getenv("SK_SCREENSHOT_DIR")) {
        // Two screenshots when the directory is set: the long row at the top, then the list
        // scrolled past it to its end.
        list->scrollTo(longRow, QAbstractItemView::PositionAtTop);
        pump(20);
        screen.grab().save(QString::fromUtf8(folder) + "/call-screen-long-sentence.png");
        list->scrollToBottom();
        pump(20);
        screen.grab().save(QString::fromUtf8(folder) + "/call-screen-after-long-sentence.png");
    }
}

// Collects what a widget is asked to paint.
class PaintedArea : public QObject {
public:
    // Installs itself as an event filter on the widget and adds up the region of every paint event
    // the widget receives.
    explicit PaintedArea(QWidget* widget) { widget->installEventFilter(this); }
    // Returns what was painted since the last call and starts empty again.
    QRegion take() { return std::exchange(painted, QRegion()); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        // Returning false lets every paint go on to the widget.
        return false;
    }
    QRegion painted;
};

// New words of the open sentence repaint its row alone; the rows move only when the row
// grows, and the list stays at its end.
TEST_F(RecordingScreen, APartialResultRepaintsItsRowOnly)
{
    setRecording([](AppSetting::Recording& r) { r.convertTextInRecording = true; });
    auto& source = KitCallRecordEngine::shared().dataSource();
    source.startNewRecord();
    KitCallRecordingViewController screen;
    screen.resize(1100, 720);
    screen.show();
    auto* list = screen.findChild<QListView*>(QStringLiteral("collectionView"));
    ASSERT_NE(list, nullptr);
    PaintedArea area(list->viewport());

    // One final sentence and one open sentence, then the paints of that first layout are waited
    // for, settled and thrown away.
    EPRecResultModel words;
    words.content = "您好，请问是王先生吗？";
    words.isFinish = true;
    words.ed = 500;
    source.appendResult(words, true);
    words.content = "是的";
    words.isFinish = false;
    source.appendResult(words, false);
    source.refreshIfNeeded();
    ASSERT_TRUE(waitFor([&] { return !area.painted.isEmpty(); }));
    pump(20);
    ASSERT_EQ(list->model()->rowCount(), 2);
    // The rows' places before the open sentence grows, for comparing afterwards.
    const QRect first = list->visualRect(list->model()->index(0, 0));
    const QRect open = list->visualRect(list->model()->index(1, 0));
    area.take();

    words.content = "是的，我是";
    source.appendResult(words, false);
    source.refreshIfNeeded();
    ASSERT_TRUE(waitFor([&] { return !area.painted.isEmpty(); }));
    pump(20);
    const QRegion painted = area.take();
    // The repainted area must be exactly the open row's rectangle, and the first row must not
    // move.
    EXPECT_EQ(painted.boundingRect(), open) << "only the open sentence's row is repainted";
    EXPECT_EQ(list->visualRect(list->model()->index(0, 0)), first);
    EXPECT_EQ(source.data(source.index(1), Qt::DisplayRole).toString(), QStringLiteral("是的，我是"));

    // Words enough to wrap: the row grows, is laid out anew and the list keeps its end in view.
    std::string longer = "是的，我是";
    // Twelve copies of a fourteen-character sentence, enough to wrap the open row onto several
    // lines.
    for (int i = 0; i < 12; ++i)
        longer += "我正在开车，稍后给您回电话。";
    words.content = longer;
    source.appendResult(words, false);
    source.refreshIfNeeded();
    ASSERT_TRUE(waitFor([&] { return !area.painted.isEmpty(); }));
    pump(20);
    const QRect grown = list->visualRect(list->model()->index(1, 0));
    // The row's height is the model's item height rounded up, and its bottom stays inside the
    // viewport, so the list is still at its end.
    EXPECT_EQ(grown.height(), int(std::ceil(source.itemSize(1).height())));
    EXPECT_GT(grown.height(), open.height());
    EXPECT_LE(grown.bottom(), list->viewport()->height());
    source.close();
}

// The strip is repainted with every batch of levels while recording: it covers its own
// pixels, so nothing beneath it is painted again with it.
TEST_F(RecordingScreen, TheStripsRepaintsGoNoDeeperThanTheStrip)
{
    setRecording([](AppSetting::Recording& r) { r.convertTextInRecording = true; });
    KitCallRecordingViewController screen;
    screen.resize(1100, 720);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    // Lets the paints from showing the window settle before the filters are installed, so only
    // repaints from the levels are counted.
    pump(20);
    // Three filters: the strip itself, its parent and waveBaseView.
    QWidget* beneath = screen.waveView->parentWidget();
    PaintedArea strip(screen.waveView);
    PaintedArea plate(beneath);
    PaintedArea box(screen.waveBaseView);
    // Ten batches of five levels; each waits for the strip to paint and then clears its region.
    for (int i = 0; i < 10; ++i) {
        screen.showVolumes({double(i) / 10, 0.5, 0.25, 0.75, 1.0});
        ASSERT_TRUE(waitFor([&] { return !strip.painted.isEmpty(); }));
        strip.take();
    }
    pump(20);
    // Neither the strip's parent nor waveBaseView may have been painted during all ten batches.
    EXPECT_TRUE(plate.take().isEmpty());
    EXPECT_TRUE(box.take().isEmpty());
}

// Counts the layout requests a widget is sent.
class LayoutRequests : public QObject {
public:
    // Counts LayoutRequest events sent to the widget and returns false, so layout still happens.
    explicit LayoutRequests(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            ++count;
        return false;
    }
    int count = 0;
};

// The duration changes every second: the label shows it without the screen beneath it
// being laid out again, in both layouts.
TEST_F(RecordingScreen, ADurationTickRepaintsItsLabelWithoutALayoutPass)
{
    for (const bool liveText : {true, false}) {
        SCOPED_TRACE(liveText ? "live transcript layout" : "record-only layout");
        setRecording([liveText](AppSetting::Recording& r) { r.convertTextInRecording = liveText; });
        KitCallRecordingViewController screen;
        screen.resize(1100, 720);
        screen.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
        // The duration label of the layout in use; its frame is kept so it can be checked
        // unchanged at the end.
        QLabel* label = liveText ? screen.durationLabel.data() : screen.onlyRecordDurationLabel.data();
        const QRect frame = label->geometry();
        // What showing the screen itself laid out is done first.
        pump(20);
        // Counts layout requests on the label's parent, installed after pumping so the requests
        // from showing the screen are not counted.
        LayoutRequests requests(label->parentWidget());
        const QImage before = screen.grab().toImage();
        PaintedArea area(label);
        PaintedArea beneath(&screen);
        // Ticks include 360000 s, whose text 100:00:00 is longer than the others, yet each paint
        // must cover exactly the label's own rectangle.
        for (const int64_t seconds : {1, 2, 3725, 360000}) {
            screen.durationDidChange(seconds);
            ASSERT_TRUE(waitFor([&] { return !area.painted.isEmpty(); }));
            EXPECT_EQ(area.take().boundingRect(), label->rect());
            EXPECT_EQ(label->text(), KitRecordingViewController::durationText(seconds));
        }
        pump(20);
        // No layout request reached the label's parent across all four ticks, whatever the text's
        // length.
        EXPECT_EQ(requests.count, 0);
        EXPECT_TRUE(beneath.take().isEmpty()) << "the screen beneath the label is not painted again";
        // Cleared by hand, since only the screen's image and the label's frame are checked from
        // here on.
        area.painted = QRegion();
        // The label's ground is the screen's: back at its first text it looks as before.
        screen.durationDidChange(0);
        pump(20);
        EXPECT_EQ(screen.grab().toImage(), before);
        EXPECT_EQ(label->geometry(), frame);
    }
}

} // namespace
} // namespace screenstest
