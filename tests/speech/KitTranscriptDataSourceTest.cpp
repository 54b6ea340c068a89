/*
 * Drives the two transcript data sources, media (one channel) and call (two sides told apart by
 * the appendResult flag), through startNewRecord, appendResult, refresh ticks and close. The tests
 * read back what persistence stored, the bubbles the list model shows, the model signals, the wave
 * files and the translations. Helpers build recognition pieces, collect stored rows in sentence
 * order and write channel files as the audio provider leaves them. SpeechHome supplies the store,
 * settings, log and fake translation API. Time is driven either by spinning the event loop or, in
 * one test, by an injected clock.
 */
#include "speech/datasource/KitA2DPDataSource.h"
#include "speech/datasource/KitCallRecordDataSource.h"
#include "speech/layout/KitLiveBubbleText.h"
#include "speech/layout/KitTranscriptBubbleMetrics.h"

#include "foundation/SharedSignals.h"
#include "foundation/audio/EPWAVEHelper.h"

#include "SpeechTestHome.h"


#include <QCoreApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

namespace testsupport {
// Item sizes are measured with real fonts, which need a GUI application.
bool wantsGuiApplication()
{
    // Returning true asks the test support for a GUI application instead of a core one, so that
    // font metrics in the bubble measurements are real.
    return true;
}
} // namespace testsupport

using speechtest::SpeechHome;
using testsupport::processEventsUntil;
using namespace std::chrono_literals;

namespace {

// Builds one recognition result; by default it is unsplit, carries no leading punctuation and has
// zero audio offsets, as the partials in these tests use.
EPRecResultModel piece(const std::string& content, bool final, int64_t bg = 0, int64_t ed = 0, bool split = false,
                       std::optional<std::string> prefix = std::nullopt)
{
    EPRecResultModel result;
    result.content = content;
    result.isFinish = final;
    result.bg = bg;
    result.ed = ed;
    result.shouldSplitParagraph = split;
    result.prefixPunctuation = std::move(prefix);
    return result;
}

// The fields of one stored sentence that the tests compare; translated stays nullopt in an
// expectation when the translation is not to be checked.
struct Row {
    std::string content;
    bool isFinal;
    uint64_t start;
    uint64_t end;
    uint64_t paragraph;
    uint64_t source;
    std::optional<std::string> translated = std::nullopt;
};

// The stored rows of the record, in the order the sentences were made.
std::vector<Row> storedRows(const KitTranscriptDataSource& source)
{
    // Stored rows are keyed by sentence id because the store's order is not relied on; the order
    // comes from rawItems instead.
    std::map<std::string, EPSentenceModelPtr> byId;
    for (const auto& row : EPPhoneCallPersistenceManager::sharedManager().fetchAllSetenceByRecordId(
             *source.recordModel()->recordId))
        byId[*row->sentenceId] = row;
    std::vector<Row> rows;
    for (const auto& sentence : source.rawItems()) {
        const auto found = byId.find(*sentence->sentenceId);
        // A sentence of the data source that has no stored row is skipped, so a missing row shows
        // up as a size mismatch in expectRows.
        if (found == byId.end())
            continue;
        const auto& s = *found->second;
        rows.push_back({s.content.value_or(""), s.isFinal, s.audioStartOffset, s.audioEndOffset, s.paragraphIndex,
                        s.source, s.translatedContent});
    }
    return rows;
}

void expectRows(const std::vector<Row>& actual, const std::vector<Row>& expected)
{
    // ASSERT stops the comparison on a size mismatch, so the indexing below never runs past
    // actual.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(actual[i].content, expected[i].content);
        EXPECT_EQ(actual[i].isFinal, expected[i].isFinal);
        EXPECT_EQ(actual[i].start, expected[i].start);
        EXPECT_EQ(actual[i].end, expected[i].end);
        EXPECT_EQ(actual[i].paragraph, expected[i].paragraph);
        EXPECT_EQ(actual[i].source, expected[i].source);
        if (expected[i].translated) {
            EXPECT_EQ(actual[i].translated.value_or("<none>"), *expected[i].translated);
        }
    }
}

// The bubbles as the list shows them: each bubble's sentence texts.
std::vector<std::vector<std::string>> bubbleTexts(const KitTranscriptDataSource& source)
{
    // One inner vector per model row, holding the texts of that bubble's sentences in order.
    std::vector<std::vector<std::string>> out;
    for (int row = 0; row < source.rowCount(); ++row) {
        std::vector<std::string> texts;
        for (const auto& sentence : source.bubbleAt(row)->sentences)
            texts.push_back(sentence->content.value_or(""));
        out.push_back(texts);
    }
    return out;
}

// A channel file as the audio provider leaves it: a 44-byte placeholder, then PCM.
void writeProviderFile(const std::string& path, size_t pcmBytes)
{
    // Creates the record's directory if needed, then writes 44 zero bytes where a wave header
    // goes, followed by pcmBytes bytes of 0x11.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    const std::string placeholder(44, '\0');
    out << placeholder << std::string(pcmBytes, '\x11');
}

uint32_t le32(const std::string& bytes, size_t at)
{
    // Reads four bytes little-endian: bytes 80 3E 00 00 give 0x3E80, which is 16000.
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 | uint32_t(uint8_t(bytes[at + 2])) << 16
        | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

void expectValidWave(const std::string& path, size_t pcmBytes)
{
    const std::string bytes = testsupport::readFile(path);
    // Close must turn the 44-byte placeholder into a header without changing the file size.
    // Durations in these tests follow 32 PCM bytes per millisecond, so 96000 bytes is 3000 ms.
    ASSERT_EQ(bytes.size(), pcmBytes + 44);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
    EXPECT_EQ(le32(bytes, 24), 16000u);
    EXPECT_EQ(uint8_t(bytes[22]), 1); // mono
    EXPECT_EQ(bytes.substr(36, 4), "data");
    // The data chunk size at offset 40 must equal everything after the 44-byte header.
    EXPECT_EQ(le32(bytes, 40), bytes.size() - 44);
}

// Counts how often a signal fired.
struct SignalCount {
    template <class Sender, class Signal>
    SignalCount(Sender* sender, Signal signal)
    {
        // The lambda captures this, so a SignalCount must stay where it was constructed for as
        // long as the sender can emit.
        QObject::connect(sender, signal, [this] { ++value; });
    }
    int count() const { return value; }
    void clear() { value = 0; }
    int value = 0;
};

class TranscriptTest : public ::testing::Test {
protected:
    bool waitForTranslations(const KitTranscriptDataSource& source)
    {
        // True once the translating array exists and has been drained, waiting up to 10 s of event
        // processing.
        return processEventsUntil([&] { return source.translaingArray() && source.translaingArray()->empty(); }, 10s);
    }

    SpeechHome env;
};

} // namespace

TEST_F(TranscriptTest, MediaPiecesBecomeStoredSentencesAndBubbles)
{
    KitA2DPDataSource source;
    source.startNewRecord();
    const auto recordId = *source.recordModel()->recordId;

    // A media record stores source 5 on every sentence; each partial starts or revises the open
    // sentence of the current paragraph.
    source.appendResult(piece("今天", false));
    source.appendResult(piece("今天天气", false));
    // A partial revision is not written: the row still holds the text it was made with.
    expectRows(storedRows(source), {{"今天", false, 0, 0, 1, 5}});

    source.appendResult(piece("今天天气很好", true, 100, 900));
    // The split flag starts paragraph 2. The later "，" prefix on 365 is appended to this sentence,
    // so it is stored as "第二段开始，".
    source.appendResult(piece("第二段开始", true, 1000, 1500, true));
    source.appendResult(piece("我们", false));
    // A paragraph mark while the bubble holds a final sentence moves the open one.
    source.appendResult(piece("我们去", false, 0, 0, true));
    source.appendResult(piece("我们去公园", true, 1600, 2400, false, "，"));
    source.appendResult(piece("然后", false));
    source.appendResult(piece("然后呢", false));

    // "然后" is stored as first written, since its revision "然后呢" is a partial and not yet written.
    expectRows(storedRows(source), {
                                       {"今天天气很好", true, 100, 900, 1, 5},
                                       {"第二段开始，", true, 1000, 1500, 2, 5},
                                       {"我们去公园", true, 1600, 2400, 3, 5},
                                       {"然后", false, 0, 0, 3, 5},
                                   });

    // Three seconds of audio: the open sentence ends with the record.
    writeProviderFile(source.recordModel()->absoluteOtherAudioPath(), 96000);
    // Close finalizes the open sentence with the revised text and ends it at the audio length:
    // 96000 bytes / 32 per ms = 3000.
    source.close();
    expectValidWave(source.recordModel()->absoluteOtherAudioPath(), 96000);
    expectRows(storedRows(source), {
                                       {"今天天气很好", true, 100, 900, 1, 5},
                                       {"第二段开始，", true, 1000, 1500, 2, 5},
                                       {"我们去公园", true, 1600, 2400, 3, 5},
                                       {"然后呢", true, 0, 3000, 3, 5},
                                   });
    const auto stored = EPPhoneCallPersistenceManager::sharedManager().fetchRecordById(recordId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->duration, 3000u);
    // recordType is 1 for a media record and 0 for a call record.
    EXPECT_EQ(stored->recordType, 1u);
    EXPECT_NE(stored->subtitle.value_or("").find("今天天气很好"), std::string::npos);

    source.refreshIfNeeded();
    // One bubble per paragraph: paragraphs 1 and 2 hold one sentence each, and paragraph 3 holds
    // the moved open sentence and the one after it.
    EXPECT_EQ(bubbleTexts(source), (std::vector<std::vector<std::string>> {
                                       {"今天天气很好"}, {"第二段开始，"}, {"我们去公园", "然后呢"}}));
    for (int row = 0; row < source.rowCount(); ++row)
        EXPECT_FALSE(source.showsSpeakerLabel(row));
}

TEST_F(TranscriptTest, EveryPiecePublishesTheBubbleBeingWritten)
{
    KitA2DPDataSource source;
    std::vector<std::string> published;
    // Each published bubble is reduced to the text of its last sentence, or "" when it has none.
    auto subscription = recordingDisplaySubject().subscribe([&](const std::shared_ptr<KitRecordingDisplayModel>& bubble) {
        published.push_back(bubble->sentences.empty() ? "" : bubble->sentences.back()->content.value_or(""));
    });
    source.startNewRecord();
    source.appendResult(piece("一", false));
    source.appendResult(piece("一二", true, 0, 10));
    source.appendResult(piece("三", true, 20, 30, true));
    subscription.dispose();
    // The third piece starts a new paragraph, so its bubble's last sentence is "三" and not the
    // sentence "一二".
    EXPECT_EQ(published, (std::vector<std::string> {"一", "一二", "三"}));
}

TEST_F(TranscriptTest, CallChannelsKeepTheirOwnSentenceAndBubble)
{
    KitCallRecordDataSource source;
    int64_t audioTime = 0;
    source.setAudioTimeProvider([&] { return audioTime; });
    source.startNewRecord();

    // The second argument picks the side: true is stored as source 2, false as source 1.
    source.appendResult(piece("你好", false), true);
    source.appendResult(piece("喂", false), false);
    // The other party's revision lands in bubble 1 although bubble 2 is the last one.
    source.appendResult(piece("你好请问", false), true);
    source.appendResult(piece("你好请问是谁", true, 50, 800), true);
    source.appendResult(piece("喂你好", true, 100, 700), false);
    source.appendResult(piece("我是小王", true, 900, 1500), false);
    // A split on the same side starts paragraph 3 without a side change; the speaker's next final
    // then opens paragraph 4 because the side changes.
    source.appendResult(piece("第二件事", true, 1510, 1590, true), false);
    source.appendResult(piece("好的", true, 1600, 2000), true);
    source.appendResult(piece("那么", false), true);
    source.appendResult(piece("嗯", false), false);

    audioTime = 2600;
    // Each side's open sentence is finalized and ends at the provided audio time, 2600, while its
    // start stays 0.
    source.finishCurrentSentences();

    expectRows(storedRows(source), {
                                       {"你好请问是谁", true, 50, 800, 1, 2},
                                       {"喂你好", true, 100, 700, 2, 1},
                                       {"我是小王", true, 900, 1500, 2, 1},
                                       {"第二件事", true, 1510, 1590, 3, 1},
                                       {"好的", true, 1600, 2000, 4, 2},
                                       {"那么", true, 0, 2600, 4, 2},
                                       {"嗯", true, 0, 2600, 5, 1},
                                   });
    source.refreshIfNeeded();
    EXPECT_EQ(bubbleTexts(source), (std::vector<std::vector<std::string>> {
                                       {"你好请问是谁"}, {"喂你好", "我是小王"}, {"第二件事"}, {"好的", "那么"}, {"嗯"}}));
    const std::vector<bool> speaker {true, false, false, true, false};
    // A label shows on the first bubble and wherever a bubble's side differs from the bubble
    // above: row 2 follows another other-side bubble and gets none.
    const std::vector<bool> labelled {true, true, false, true, true};
    for (int row = 0; row < source.rowCount(); ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(source.bubbleAt(row)->isSpeaker, speaker[size_t(row)]);
        EXPECT_EQ(source.showsSpeakerLabel(row), labelled[size_t(row)]);
        // The same answer must come through the model's ShowsSpeakerLabelRole, which a view would
        // read.
        EXPECT_EQ(source.data(source.index(row), KitTranscriptDataSource::ShowsSpeakerLabelRole).toBool(),
                  labelled[size_t(row)]);
    }
}

TEST_F(TranscriptTest, CallCloseFilesBothChannelsAndIsNotSkippedBySaveSetting)
{
    // This setting is turned off to show that a call record ignores it.
    env.changeRecording([](AppSetting::Recording& r) { r.saveDataInA2dpRecord = false; });
    KitCallRecordDataSource source;
    source.startNewRecord();
    source.appendResult(piece("对方说", true, 0, 500), true);
    source.appendResult(piece("我说", false), false);
    writeProviderFile(source.recordModel()->absoluteOtherAudioPath(), 64000);
    writeProviderFile(source.recordModel()->absoluteMicAudioPath(), 64000);
    source.close();
    expectValidWave(source.recordModel()->absoluteOtherAudioPath(), 64000);
    expectValidWave(source.recordModel()->absoluteMicAudioPath(), 64000);
    // The microphone side's open sentence ends at the record length: 64000 bytes / 32 per ms =
    // 2000.
    expectRows(storedRows(source), {{"对方说", true, 0, 500, 1, 2}, {"我说", true, 0, 2000, 2, 1}});
    const auto stored = EPPhoneCallPersistenceManager::sharedManager().fetchRecordById(*source.recordModel()->recordId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->duration, 2000u);
    EXPECT_EQ(stored->recordType, 0u);
}

// A record is filed only when its recording got something: audio in a channel file, or
// text (whose audio a failing disk may have lost). One that got nothing leaves neither a
// row nor a file, whatever the audio provider had opened.
TEST_F(TranscriptTest, CloseFilesOnlyARecordingThatGotAudioOrText)
{
    // kNoFile means no channel file is written at all, unlike 0, which writes the 44-byte
    // placeholder only.
    constexpr int kNoFile = -1;
    struct Case {
        const char* name;
        bool call;
        int speakerPcm; // bytes behind the placeholder, or kNoFile
        int micPcm;
        bool text;
        bool filed;
    };
    const Case cases[] = {
        {"media, no file", false, kNoFile, kNoFile, false, false},
        {"media, placeholder only", false, 0, kNoFile, false, false},
        {"media, one frame", false, 640, kNoFile, false, true},
        {"media, text without a file", false, kNoFile, kNoFile, true, true},
        {"call, both placeholders", true, 0, 0, false, false},
        {"call, audio on the microphone only", true, 0, 640, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KitA2DPDataSource media;
        KitCallRecordDataSource call;
        // One reference serves both kinds, while both objects live for the whole iteration.
        KitTranscriptDataSource& source = c.call ? static_cast<KitTranscriptDataSource&>(call) : media;
        source.startNewRecord();
        const auto record = source.recordModel();
        // Only media cases set text, so the piece always goes to the source that close() is called
        // on.
        if (c.text)
            media.appendResult(piece("有字", true, 0, 500));
        std::vector<std::string> paths {record->absoluteOtherAudioPath()};
        if (c.call)
            paths.push_back(record->absoluteMicAudioPath());
        // pcm[i] belongs to paths[i]: the other-party file first and, for calls, the microphone
        // file second.
        const int pcm[] = {c.speakerPcm, c.micPcm};
        for (size_t i = 0; i < paths.size(); ++i)
            if (pcm[i] != kNoFile)
                writeProviderFile(paths[i], size_t(pcm[i]));

        EXPECT_EQ(source.close(), c.filed);
        const auto stored = EPPhoneCallPersistenceManager::sharedManager().fetchRecordById(*record->recordId);
        EXPECT_EQ(stored != nullptr, c.filed);
        for (size_t i = 0; i < paths.size(); ++i) {
            // An unfiled record must also have removed the placeholder files that were written.
            if (!c.filed) {
                EXPECT_FALSE(std::filesystem::exists(paths[i])) << paths[i];
            } else if (pcm[i] != kNoFile) {
                // One frame of 640 bytes, 20 ms, is enough for the record to be filed with a valid
                // wave header.
                expectValidWave(paths[i], size_t(pcm[i]));
            }
        }
    }
}

TEST_F(TranscriptTest, MediaWithSavingOffWritesNothing)
{
    env.changeRecording([](AppSetting::Recording& r) { r.saveDataInA2dpRecord = false; });
    KitA2DPDataSource source;
    source.startNewRecord();
    source.appendResult(piece("不存", true, 0, 100));
    writeProviderFile(source.recordModel()->absoluteOtherAudioPath(), 3200);
    source.close();
    EXPECT_TRUE(EPPhoneCallPersistenceManager::sharedManager()
                    .fetchAllSetenceByRecordId(*source.recordModel()->recordId)
                    .empty());
    EXPECT_FALSE(EPPhoneCallPersistenceManager::sharedManager().fetchRecordById(*source.recordModel()->recordId));
    // The placeholder is left untouched: its first four bytes are still zero instead of "RIFF".
    EXPECT_EQ(testsupport::readFile(source.recordModel()->absoluteOtherAudioPath()).substr(0, 4), std::string(4, '\0'));
    EXPECT_EQ(env.logCount("已设置不存储数据 跳过Save"), 1u);
}

TEST_F(TranscriptTest, RecordWithoutTranscriptionIsSubtitledAsRecordedOnly)
{
    env.changeRecording([](AppSetting::Recording& r) { r.convertTextInRecording = false; });
    KitA2DPDataSource source;
    source.startNewRecord();
    writeProviderFile(source.recordModel()->absoluteOtherAudioPath(), 320);
    source.close();
    const auto stored = EPPhoneCallPersistenceManager::sharedManager().fetchRecordById(*source.recordModel()->recordId);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->noneRecognize);
    EXPECT_EQ(stored->subtitle.value_or(""), "已录音");
    // 320 PCM bytes / 32 per ms = 10 ms.
    EXPECT_EQ(stored->duration, 10u);
}

TEST_F(TranscriptTest, UpdatesAreCoalescedToTheRefreshTick)
{
    KitA2DPDataSource source;
    SignalCount inserts(&source, &QAbstractItemModel::rowsInserted);
    SignalCount scrolls(&source, &KitTranscriptDataSource::scrollToEndRequested);
    source.startNewRecord();
    // An open record with nothing arriving keeps the main thread asleep.
    EXPECT_FALSE(source.isRefreshTimerActive());
    // Forty pieces whose lengths cycle 1 to 5; every fifth is final, giving eight sentences in one
    // paragraph, hence a single bubble.
    for (int i = 0; i < 40; ++i)
        source.appendResult(piece(std::string(size_t(i % 5 + 1), 'a'), i % 5 == 4, i * 10, i * 10 + 5));
    EXPECT_EQ(source.rowCount(), 0) << "rows change only on a tick";
    ASSERT_TRUE(processEventsUntil([&] { return scrolls.count() >= 1; }, 2s));
    // The whole burst reaches the view as one insertion and one scroll request.
    EXPECT_EQ(inserts.count(), 1);
    EXPECT_EQ(scrolls.count(), 1);
    EXPECT_EQ(source.rowCount(), 1);
    // Nothing new: nothing more is updated, and the timer is off until something arrives.
    processEventsUntil([] { return false; }, 450ms);
    EXPECT_EQ(scrolls.count(), 1);
    EXPECT_FALSE(source.isRefreshTimerActive());
    source.appendResult(piece("b", true, 500, 505));
    // A piece arriving after the timer stopped must restart it.
    EXPECT_TRUE(processEventsUntil([&] { return scrolls.count() >= 2; }, 2s)) << "a later piece is never shown";
}

TEST_F(TranscriptTest, AChangeAfterAQuietSpellIsShownAtOnceAndLaterOnesAtTheEndOfTheInterval)
{
    KitCallRecordDataSource source;
    int64_t now = 10000;
    // The injected clock decides whether the refresh interval has passed, while event processing
    // still runs the timer.
    source.setClockForTesting([&] { return now; });
    // Each update of the list ends with one request to scroll to its end.
    SignalCount updates(&source, &KitTranscriptDataSource::scrollToEndRequested);
    SignalCount changedRows(&source, &QAbstractItemModel::dataChanged);
    source.startNewRecord();

    // The first result of the record: shown in the wake-up that brought it, no timer.
    source.appendResult(piece("Hello", false), true);
    EXPECT_EQ(source.rowCount(), 0) << "shown once the result's own work is done";
    QCoreApplication::processEvents();
    // With no earlier update, the change is shown on the next event pass and no timer is started.
    EXPECT_EQ(source.rowCount(), 1);
    EXPECT_EQ(updates.count(), 1);
    EXPECT_FALSE(source.isRefreshTimerActive());

    // Within the interval after that update: both changes wait for its end and come together.
    now += 50;
    // 50 ms after the last update is within the interval, so the change is held and the timer
    // starts.
    source.appendResult(piece("Hello there", false), true);
    EXPECT_TRUE(source.isRefreshTimerActive());
    now += 10;
    source.appendResult(piece("Hello there.", true, 0, 900), true);
    QCoreApplication::processEvents();
    EXPECT_EQ(updates.count(), 1) << "a change within the interval is shown at its end";
    ASSERT_TRUE(processEventsUntil([&] { return updates.count() >= 2; }, 2s));
    // Both held revisions of row 0 arrive as one dataChanged.
    EXPECT_EQ(changedRows.count(), 1);
    EXPECT_FALSE(source.isRefreshTimerActive());

    // Just under the interval after the last update still waits; once the interval has
    // passed, a change is shown at once again.
    now += KitTranscriptDataSource::kRefreshIntervalMs - 1;
    source.appendResult(piece("And", false), true);
    EXPECT_TRUE(source.isRefreshTimerActive());
    ASSERT_TRUE(processEventsUntil([&] { return updates.count() >= 3; }, 2s));
    // Exactly one interval after update 3 counts as passed, so the change is shown on the next
    // event pass without a timer.
    now += KitTranscriptDataSource::kRefreshIntervalMs;
    source.appendResult(piece("And you", false), true);
    QCoreApplication::processEvents();
    EXPECT_EQ(updates.count(), 4);
    EXPECT_EQ(changedRows.count(), 3);
    EXPECT_FALSE(source.isRefreshTimerActive());
    // Sentences in one bubble are joined with no separator, so "Hello there." and "And you" run
    // together.
    EXPECT_EQ(source.data(source.index(0), Qt::DisplayRole).toString().toStdString(), "Hello there.And you");

    // A close with a change still waiting shows nothing more.
    now += KitTranscriptDataSource::kRefreshIntervalMs;
    // This change is held for the timer, but close cancels it.
    source.appendResult(piece("And you?", true, 1000, 1500), true);
    source.close();
    processEventsUntil([] { return false; }, 300ms);
    EXPECT_EQ(updates.count(), 4);
}

// What a list view is told on each tick, one entry per model signal.
struct ModelLog {
    explicit ModelLog(KitTranscriptDataSource& source)
    {
        // Each signal is logged by kind; dataChanged counts as "resized" when its roles include
        // SizeHintRole and as "changed" otherwise.
        QObject::connect(&source, &QAbstractItemModel::modelReset, [this] { entries.push_back("reset"); });
        QObject::connect(&source, &QAbstractItemModel::layoutChanged, [this] { entries.push_back("layout"); });
        QObject::connect(&source, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                             entries.push_back((roles.contains(Qt::SizeHintRole) ? "resized " : "changed ")
                                               + std::to_string(from.row()) + "-" + std::to_string(to.row()));
                         });
        QObject::connect(&source, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int first, int last) {
            entries.push_back("inserted " + std::to_string(first) + "-" + std::to_string(last));
        });
    }
    // Returns the entries since the last take and empties the log.
    std::vector<std::string> take() { return std::exchange(entries, {}); }
    std::vector<std::string> entries;
};

TEST_F(TranscriptTest, ATickRepaintsOnlyTheRowsThatChanged)
{
    KitCallRecordDataSource source;
    source.setLangCode(LanguageCode::en);
    source.startNewRecord();
    ModelLog log(source);
    using Log = std::vector<std::string>;
    struct Step {
        const char* what;
        std::string content;
        bool isSpeaker;
        bool final;
        Log expected;
    };
    // A new side begins a new row, while the same side's next sentence joins its open row. Only a
    // change of height is reported with SizeHintRole.
    const std::vector<Step> steps {
        {"the first piece", "Hello", true, false, {"inserted 0-0"}},
        {"a partial result of the open sentence", "Hello there", true, false, {"changed 0-0"}},
        {"the sentence becomes final", "Hello there.", true, true, {"changed 0-0"}},
        {"a new sentence of the same side joins its bubble", "How", true, false, {"changed 0-0"}},
        {"the other side begins its own bubble", "Hi", false, false, {"inserted 1-1"}},
        {"the other side's partial result", "Hi you", false, false, {"changed 1-1"}},
        {"the first side's open sentence, above the other", "How are", true, false, {"changed 0-0"}},
        {"a partial result that wraps onto more lines", std::string(400, 'w'), true, false, {"resized 0-0"}},
    };
    for (const Step& step : steps) {
        // Finals end at 500 and partials carry no offsets.
        source.appendResult(piece(step.content, step.final, 0, step.final ? 500 : 0), step.isSpeaker);
        source.refreshIfNeeded();
        EXPECT_EQ(log.take(), step.expected) << step.what;
        // The view lays out and paints every row it shows.
        for (int row = 0; row < source.rowCount(); ++row)
            source.itemSize(row);
    }
    // A tick with nothing new tells the view nothing.
    source.refreshIfNeeded();
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(source.rowCount(), 2);
    // The open sentence's last partial replaced "How are" entirely, so the row ends with the 400
    // 'w' characters.
    EXPECT_EQ(source.data(source.index(0), Qt::DisplayRole).toString().toStdString(), "Hello there." + std::string(400, 'w'));
}

TEST_F(TranscriptTest, SecondStartLeavesOneRefreshTimer)
{
    KitA2DPDataSource source;
    source.startNewRecord();
    // The second start comes without a close in between.
    source.startNewRecord();
    source.appendResult(piece("一", true, 0, 10));
    source.close();
    EXPECT_FALSE(source.isRefreshTimerActive());
    SignalCount scrolls(&source, &KitTranscriptDataSource::scrollToEndRequested);
    // 450 ms of event processing would let any leftover timer fire at least once.
    processEventsUntil([] { return false; }, 450ms);
    EXPECT_EQ(scrolls.count(), 0) << "a timer of the first start still updates the list";
}

TEST_F(TranscriptTest, TranslationsLandOnTheirSentenceAcrossEmptyFinals)
{
    KitA2DPDataSource source;
    source.setLangCode(LanguageCode::en);
    source.startNewRecord();
    // For en the start presets turn translation on, with cn as the target.
    source.setTranslationPresets(KitRecognitionParameters::presetsAtStart(LanguageCode::en));

    source.appendResult(piece("Hello, wor", false));
    source.appendResult(piece("Hello, world.", true, 0, 500));
    // An empty final still becomes a sentence and a stored row, but nothing is sent for it and it
    // gets no translation.
    source.appendResult(piece("", true, 600, 700));
    source.appendResult(piece("Bye.", true, 800, 900));
    ASSERT_TRUE(waitForTranslations(source));

    ASSERT_EQ(source.rawItems().size(), 3u);
    EXPECT_EQ(source.rawItems()[0]->translatedContent.value_or(""), "[cn] Hello, world.");
    EXPECT_FALSE(source.rawItems()[1]->translatedContent.has_value());
    EXPECT_EQ(source.rawItems()[2]->translatedContent.value_or(""), "[cn] Bye.");
    expectRows(storedRows(source), {{"Hello, world.", true, 0, 500, 1, 5, "[cn] Hello, world."},
                                    {"", true, 600, 700, 1, 5},
                                    {"Bye.", true, 800, 900, 1, 5, "[cn] Bye."}});
    // The partial's completed clause went first, then the two finals; the empty one not at all.
    const auto requests = env.api.requestsFor("trans/literalTranslation");
    ASSERT_EQ(requests.size(), 3u);
    // "Hello" is the completed clause of "Hello, wor", cut before its comma.
    EXPECT_EQ(requests[0].body["param"]["original_text_list"], nlohmann::json::array({"Hello"}));
    EXPECT_EQ(requests[2].body["param"]["original_text_list"], nlohmann::json::array({"Bye."}));
}

TEST_F(TranscriptTest, LeftoverAnswerOfThePreviousRecordIsDropped)
{
    env.api.script("trans/literalTranslation",
                   FakeBusinessApi::Reply::success({{"translate_text_list", {"迟到的翻译"}}}).after(300ms));
    KitA2DPDataSource source;
    source.setLangCode(LanguageCode::en);
    source.startNewRecord();
    source.setTranslationPresets({true, LanguageCode::cn});
    source.appendResult(piece("First.", true, 0, 100));
    const auto firstSentence = source.rawItems().front();
    source.close();

    source.startNewRecord();
    source.setTranslationPresets({true, LanguageCode::cn});
    source.appendResult(piece("Second.", true, 0, 100));
    ASSERT_TRUE(waitForTranslations(source));
    // Both records' requests must have been sent before the stored rows are compared.
    ASSERT_TRUE(processEventsUntil([&] { return env.api.requestsFor("trans/literalTranslation").size() == 2; }));

    EXPECT_EQ(source.rawItems().front()->translatedContent.value_or(""), "迟到的翻译");
    expectRows(storedRows(source), {{"Second.", true, 0, 100, 1, 5, "迟到的翻译"}});
    // The first record's answer came after its record was filed: it went nowhere.
    const auto firstRows = EPPhoneCallPersistenceManager::sharedManager().fetchAllSetenceByRecordId(
        *firstSentence->recordId);
    ASSERT_EQ(firstRows.size(), 1u);
    EXPECT_FALSE(firstRows[0]->translatedContent.has_value());
}

TEST_F(TranscriptTest, FailedTranslationIsStoredEmptyAndTheQueueGoesOn)
{
    // Every translation request fails with this code.
    env.api.script("trans/literalTranslation", FakeBusinessApi::Reply::failure("100001", "busy"));
    KitA2DPDataSource source;
    source.setLangCode(LanguageCode::ja);
    source.startNewRecord();
    source.setTranslationPresets({true, LanguageCode::cn});
    source.appendResult(piece("一つ目。", true, 0, 100));
    source.appendResult(piece("二つ目。", true, 200, 300));
    ASSERT_TRUE(waitForTranslations(source));
    // A failed translation is stored as an empty string, not left unset, and the second sentence
    // is still translated.
    expectRows(storedRows(source), {{"一つ目。", true, 0, 100, 1, 5, ""}, {"二つ目。", true, 200, 300, 1, 5, ""}});
}

TEST_F(TranscriptTest, CallTranslatesOnlyTheOtherParty)
{
    KitCallRecordDataSource source;
    source.setLangCode(LanguageCode::en);
    source.startNewRecord();
    source.setTranslationPresets({true, LanguageCode::cn});
    source.appendResult(piece("Hi there.", true, 0, 100), true);
    source.appendResult(piece("Hello.", true, 50, 150), false);
    // A new paragraph is expected at each side change: 1, 2, then 3.
    source.appendResult(piece("How are you.", true, 200, 300), true);
    ASSERT_TRUE(waitForTranslations(source));
    expectRows(storedRows(source), {{"Hi there.", true, 0, 100, 1, 2, "[cn] Hi there."},
                                    {"Hello.", true, 50, 150, 2, 1},
                                    {"How are you.", true, 200, 300, 3, 2, "[cn] How are you."}});
    EXPECT_FALSE(source.rawItems()[1]->translatedContent.has_value());
    // Only the two sentences from the isSpeaker side were sent.
    EXPECT_EQ(env.api.requestsFor("trans/literalTranslation").size(), 2u);
}

TEST(KitTranscriptBubbleMetrics, ItemIsFullWidthAndGrowsByLinesAndTranslation)
{
    using M = KitTranscriptBubbleMetrics;
    // The height of one line at the text's size and line spacing; it must exceed the pixel size.
    const double line = M::textHeight("你", M::kTextPixelSize, M::kTextLineHeightMultiple);
    EXPECT_GT(line, M::kTextPixelSize);
    // Every item is 692 wide; one line without translation adds a fixed 13 to the line height.
    EXPECT_EQ(M::itemSize("你好", ""), QSizeF(692, line + 13));

    // A text far wider than the item wraps onto several lines.
    const QString longText = QString("会议纪要").repeated(60);
    const QSizeF wrapped = M::itemSize(longText, "");
    EXPECT_EQ(wrapped.width(), 692);
    // Sixty repeats of a four-character word cannot fit on two lines of 692.
    EXPECT_GE(wrapped.height(), 3 * line + 13);

    const double translationLine = M::textHeight("Hi", M::kTranslationPixelSize, M::kTranslationLineHeightMultiple);
    // With a translation, its line height is added and the fixed extra becomes 4 + 12 + 1 = 17
    // instead of 13.
    EXPECT_EQ(M::itemSize("你好", "Hello"), QSizeF(692, line + translationLine + 4 + 12 + 1));
}

TEST_F(TranscriptTest, ASentenceTooLongForAnyScreenIsCutForDisplayAndStoredWhole)
{
    KitA2DPDataSource source;
    source.startNewRecord();
    // What the speech client lets through at most: a message of about 1 MB.
    std::string huge;
    // 300000 characters of three UTF-8 bytes each, about 900000 bytes. Every 50th is "。", so the
    // text ends with one: 299999 % 50 is 49.
    for (int i = 0; i < 300000; ++i)
        huge += i % 50 == 49 ? "。" : "长";
    source.appendResult(piece(huge, true, 0, 900000));
    source.appendResult(piece("之后的话", true, 900000, 901000, true));
    source.refreshIfNeeded();
    ASSERT_EQ(source.rowCount(), 2);

    // The store and the sentence keep every character.
    expectRows(storedRows(source), {{huge, true, 0, 900000, 1, 5}, {"之后的话", true, 900000, 901000, 2, 5}});
    EXPECT_EQ(source.rawItems()[0]->content, huge);

    // The row shows what a screen can: its beginning and its newest words.
    const KitLiveBubbleText shown = KitLiveBubbleText::make(*source.bubbleAt(0));
    // The shown text is cut to exactly the sentence limit, keeping the start and the newest end
    // around an ellipsis.
    EXPECT_EQ(shown.text.size(), KitLiveBubbleText::kMaxSentenceChars);
    EXPECT_TRUE(shown.text.startsWith(QStringLiteral("长长长")));
    EXPECT_TRUE(shown.text.endsWith(QStringLiteral("长。")));
    EXPECT_TRUE(shown.text.contains(KitLiveBubbleText::kEllipsis));
    // The row's height comes from the cut text, never from the stored whole.
    EXPECT_DOUBLE_EQ(source.itemSize(0).height(), KitTranscriptBubbleMetrics::itemSize(shown.text, {}).height());
}

TEST_F(TranscriptTest, ABubbleOfManySentencesShowsItsNewestWithinTheBudget)
{
    KitA2DPDataSource source;
    source.startNewRecord();
    // Sentences of 1,000 characters, one paragraph: far more than the budget.
    const int count = 3 * KitLiveBubbleText::kMaxBubbleChars / 1000;
    for (int i = 0; i < count; ++i) {
        const std::string mark = "<" + std::to_string(i) + ">";
        const std::string text = mark + std::string(1000 - mark.size(), 'w');
        // Every sentence gets its own start, 1 ms after a multiple of 1000, and none is split, so
        // all share one bubble.
        source.appendResult(piece(text, true, i * 1000 + 1, i * 1000 + 900));
    }
    source.refreshIfNeeded();
    ASSERT_EQ(source.rowCount(), 1);
    const KitLiveBubbleText shown = KitLiveBubbleText::make(*source.bubbleAt(0));
    EXPECT_LE(shown.text.size(), KitLiveBubbleText::kMaxBubbleChars + 1);
    // When older sentences are left out, the shown text begins with the ellipsis.
    EXPECT_TRUE(shown.text.startsWith(KitLiveBubbleText::kEllipsis)) << "older sentences were left out";
    EXPECT_TRUE(shown.text.contains("<" + QString::number(count - 1) + ">")) << "the newest sentence shows";
    EXPECT_FALSE(shown.text.contains(QStringLiteral("<0>"))) << "the oldest does not";
    // Every sentence is stored whole all the same.
    EXPECT_EQ(storedRows(source).size(), size_t(count));
}

TEST_F(TranscriptTest, ARowIsMeasuredAfreshWhenAnEarlierBubbleChanges)
{
    KitA2DPDataSource source;
    source.setLangCode(LanguageCode::en);
    source.startNewRecord();
    source.setTranslationPresets(KitRecognitionParameters::presetsAtStart(LanguageCode::en));
    // A first bubble measured before its translation arrived and before the next
    // segment's leading mark was added to it.
    source.appendResult(piece(std::string(300, 'a'), true, 0, 500));
    // The split opens a second bubble, so the long sentence stays in row 0.
    source.appendResult(piece("next", false, 0, 0, true));
    source.refreshIfNeeded();
    ASSERT_EQ(source.rowCount(), 2);
    const double before = source.itemSize(0).height();

    // Waits until the first sentence's translation has finished.
    ASSERT_TRUE(processEventsUntil([&] { return source.rawItems()[0]->transFinish; }, 10s));
    source.refreshIfNeeded();
    const double translated = source.itemSize(0).height();
    EXPECT_GT(translated, before) << "the translation takes room in the earlier bubble";

    // A mark long enough to need a line of its own shows in the earlier bubble too.
    source.appendResult(piece("next one", true, 600, 900, false, std::string(80, '.')));
    source.refreshIfNeeded();
    EXPECT_GT(source.itemSize(0).height(), translated);
    const KitLiveBubbleText shown = KitLiveBubbleText::make(*source.bubbleAt(0));
    // The height must match a fresh measurement of the current text and translation.
    EXPECT_DOUBLE_EQ(source.itemSize(0).height(),
                     KitTranscriptBubbleMetrics::itemSize(shown.text, shown.translation).height());
}
