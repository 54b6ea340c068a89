/*
 * Tests of the record detail screen and the record page around it. The fixture base fills a store
 * with calls and their sentences; each test builds a KitRecordDetailViewController, or a
 * KitRecordContainerViewController holding one, waits until its read has finished and checks the
 * merged paragraphs, the coloured text of the cells, the row sizes, click-to-play, the highlight
 * that follows the player, search marks and scrolling, cloud download, deletion and the empty
 * state. Reads of a record run on a worker: ReadGate holds one record's read there, so a test can
 * act while that record is still loading. The Detail fixture gives every detail the fake playback
 * rig's backend and starts each test with an empty search.
 */
#include "DetailTestSupport.h"

#include "base/Environment.h"
#include "device/DongleKitManager.h"
#include "device/FakePlaybackRig.h"
#include "foundation/SharedSignals.h"
#include "foundation/audio/EPWAVEHelper.h"
#include "network/download/EPDownloadhelper.h"
#include "screens/container/KitRecordContainerViewController.h"
#include "screens/detail/DetailLoadingImageView.h"
#include "screens/detail/KitDetailCell.h"
#include "screens/recordlist/KitRecordListViewController.h"
#include "screens/detail/KitRecordDetailViewController.h"
#include "screens/waveform/KitWaveView.h"
#include "uikit/Asset.h"
#include "uikit/controls/ToastView.h"
#include "base/NotificationCenter.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <filesystem>

using detailtest::DetailTest;

namespace {

// Record id shared by most tests; it is also the creation time in milliseconds of the call added
// under it.
constexpr const char* kCall = "1765600205000";

// The call of the fixture: microphone and far end alternate; paragraph 0 has two
// sentences, the others one; many paragraphs so that the list scrolls.
std::vector<detailtest::SentenceRow> callSentences()
{
    // Fields per row, as the tests read them: sentence id, text, paragraph index, speaker (1 gives
    // the "me" prefix, 2 the far-end prefix), start and end in milliseconds, translation, and last
    // a JSON list of tagged character ranges within the sentence.
    std::vector<detailtest::SentenceRow> list = {
        {"a1", "你好，", 0, 1, 0, 500, "Hello, ", "", ""},
        {"a2", "请问是张先生吗？", 0, 1, 500, 1200, "is this Mr Zhang?", "", "[{\"begin_index\":4,\"end_index\":6}]"},
        {"b1", "是的，我是。", 1, 2, 1300, 2000, "Yes, it is.", "", ""},
        {"c1", "好的。", 2, 2, 2000, 2400, "", "", ""},
    };
    // Thirty one-sentence paragraphs with alternating speakers make the list taller than the
    // 600-pixel detail, so scrolling can be checked.
    for (int i = 0; i < 30; ++i) {
        // Each filler paragraph lasts 40 ms from 2500 ms on, so z28 covers 3620 to 3660 ms and
        // holds the 3.65 s used by the highlight test.
        const uint64_t start = 2500 + static_cast<uint64_t>(i) * 40;
        list.push_back({"z" + std::to_string(i), "这是第" + std::to_string(i) + "段比较长的内容，用来让列表可以滚动。",
                        static_cast<uint64_t>(3 + i), i % 2 ? 1u : 2u, start, start + 40, "", "", ""});
    }
    // Thirty-four sentences in all; with a1 and a2 merged, the detail shows 33 rows.
    return list;
}

// The cell's whole text: speaker prefix, original and any translation, as one plain string.
QString plain(const KitDetailCell* cell) { return cell->rawText().toPlainText(); }

// Colour of the character at the given index in the cell's text, used to check which parts are
// tagged, playing or plain.
QColor colourAt(const KitDetailCell* cell, int position)
{
    // The cursor is only read from and never edits, so casting the const away does not change the
    // cell.
    QTextCursor cursor(const_cast<QTextDocument*>(&cell->rawText()));
    // A cursor's char format is that of the character just before it, so the cursor is put one
    // past the character asked for.
    cursor.setPosition(position + 1);
    return cursor.charFormat().foreground().color();
}

// Holds the detail's reads of one record on their worker until it is opened; the other
// records are read at once.
class ReadGate {
public:
    // Only reads of the held record wait; all others pass straight through the hook.
    explicit ReadGate(std::string held)
        : m_held(std::move(held))
    {
        // The hook runs on the reading worker before each read, so blocking here stalls that read
        // and leaves the main thread running.
        KitRecordDetailViewController::beforeReadForTesting() = [this](const std::string& recordId) {
            // Reads of any other record return at once.
            if (recordId != m_held)
                return;
            std::unique_lock lock(m_mutex);
            // Counted before blocking, so waiting() tells the main thread that the read has really
            // started and is parked.
            ++m_waiting;
            // Waits until open(); the predicate guards against spurious wake-ups, and once opened
            // every later read of this record also passes at once.
            m_opened.wait(lock, [this] { return m_open; });
        };
    }
    // Open it before the detail goes: the detail waits for its reads.
    ~ReadGate()
    {
        // Opening first releases any parked worker; only then is the hook cleared.
        open();
        KitRecordDetailViewController::beforeReadForTesting() = nullptr;
    }
    // Can be called more than once: the scope guard in the search test calls it again after an
    // explicit open.
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            // The flag is set under the lock before notifying, so a worker just about to wait
            // still sees it.
            m_open = true;
        }
        m_opened.notify_all();
    }
    // Number of reads of the held record that have reached the gate; read under the lock because
    // the worker writes it.
    int waiting()
    {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }

private:
    // Id of the one record whose reads are held.
    std::string m_held;
    std::mutex m_mutex;
    // Signalled by open() to wake every held read.
    std::condition_variable m_opened;
    bool m_open = false;
    int m_waiting = 0;
};

// Detail tests with a fake playback rig and no search text left over from an earlier test.
class Detail : public DetailTest {
protected:
    void SetUp() override
    {
        DetailTest::SetUp();
        // Each detail that builds a player takes the rig's backend, so playback moves only when
        // the test advances the rig.
        KitRecordDetailViewController::playerBackendForTesting() = [this] { return rig.backend(); };
        // Clears the shared search text, which would otherwise mark titles and rows in the next
        // test.
        searchTextRelay().accept("");
    }
    // A detail showing the record, once it has been read.
    std::unique_ptr<KitRecordDetailViewController> makeDetail(const std::string& id)
    {
        // Shown at a fixed size so row widths, heights and scrolling are the same in every run.
        auto detail = std::make_unique<KitRecordDetailViewController>();
        detail->resize(700, 600);
        detail->show();
        detail->showRecord(id);
        // showRecord reads on a worker; the detail is returned only once loading has finished, or
        // the expectation fails.
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return !detail->isLoading(); }));
        return detail;
    }
    // Fake playback rig shared by every player of the test's details.
    FakePlaybackRig rig;
};

} // namespace

// One call: paragraph merging, speaker prefixes, tagged and plain colours, row sizes, and the
// header's duration text.
TEST_F(Detail, ParagraphsBySpeakerWithTranslationsAndItemSizes)
{
    addCall(kCall, "张三");
    addSentences(kCall, callSentences());
    auto detail = makeDetail(kCall);
    // 34 sentences, of which a1 and a2 share paragraph 0, give 33 paragraphs.
    ASSERT_EQ(detail->dataSource().size(), 33u);
    const auto& first = *detail->dataSource()[0];
    EXPECT_EQ(first.content.value_or(""), "你好，请问是张先生吗？");
    EXPECT_EQ(first.translatedContent.value_or(""), "Hello, is this Mr Zhang?");
    EXPECT_EQ(first.originalsSentenceModelArray.size(), 2u);
    // A merged paragraph spans from its first member's start (0) to its last member's end (1200).
    EXPECT_EQ(first.audioStartOffset, 0u);
    EXPECT_EQ(first.audioEndOffset, 1200u);
    // Only paragraphs with more than one sentence keep their member list.
    EXPECT_TRUE(detail->dataSource()[1]->originalsSentenceModelArray.empty());

    const auto cells = detail->cells();
    // The mic side carries a two-character prefix and the far end a three-character one.
    EXPECT_EQ(plain(cells[0]), "我：你好，请问是张先生吗？");
    EXPECT_EQ(plain(cells[1]), "对方：是的，我是。");
    // c1 has the same speaker as b1 just before it, so no prefix is repeated.
    EXPECT_EQ(plain(cells[2]), "好的。") << "same speaker: no prefix";
    EXPECT_EQ(cells[0]->nameLen(), 2);
    EXPECT_TRUE(cells[0]->translationVisible());
    EXPECT_FALSE(cells[2]->translationVisible());
    // The tag on the second member is shifted by the first member and the prefix.
    EXPECT_EQ(colourAt(cells[0], 2 + 3 + 4), Asset::Hightone_Normal().color());
    EXPECT_EQ(colourAt(cells[0], 2 + 3 + 3), Asset::Greytone_NormalD7().color());
    // The speaker prefix has a colour of its own.
    EXPECT_EQ(colourAt(cells[0], 0), Asset::Greytone_NormalD4().color());

    // Item sizes: width 556; 12 + text, plus 4 + translation when there is one.
    const QSize withTranslation = detail->itemSize(1);
    const QSize without = detail->itemSize(2);
    EXPECT_EQ(withTranslation.width(), 556);
    EXPECT_EQ(without.height(),
              static_cast<int>(std::ceil(12 + KitDetailCell::textHeight("好的。", 15, 114, 556))));
    EXPECT_EQ(withTranslation.height(),
              static_cast<int>(std::ceil(12 + KitDetailCell::textHeight("对方：是的，我是。", 15, 114, 556) + 4 +
                                         KitDetailCell::textHeight("Yes, it is.", 13, 110, 556))));
    // The drawn cell has the same height that the list was given for the row.
    EXPECT_EQ(cells[1]->height(), withTranslation.height());
    QListView* list = detail->scrollView();
    // Row rectangles are read on each pass because the list lays its rows out after events are
    // processed.
    const auto rowRect = [&](int row) { return list->visualRect(list->model()->index(row, 0)); };
    // The list places its rows end to end with the drawn rows' heights.
    EXPECT_TRUE(testsupport::processEventsUntil([&] {
        return rowRect(1).height() == withTranslation.height() && rowRect(2).top() == rowRect(1).top() + cells[1]->height();
    })) << rowRect(1).height() << " " << rowRect(2).top();

    // Header: creation date and a duration over an hour in uncapped minutes.
    EXPECT_EQ(detail->recordDurationLabel()->text(), "62:05");
    // 3725.9 s is 62 min 5.9 s; the fraction is dropped, giving 62:05.
    EXPECT_EQ(KitRecordDetailViewController::timeText(3725.9), "62:05");
    // Negative and NaN durations both fall back to zero.
    EXPECT_EQ(KitRecordDetailViewController::timeText(-1), "00:00");
    EXPECT_EQ(KitRecordDetailViewController::timeText(std::nan("")), "00:00");
    // The call has sentences, so the "no text" label stays hidden.
    EXPECT_TRUE(detail->noContentLabel()->isHidden());
}

// Sentences 1 and 2 share paragraph 0 and merge; 3 is paragraph 1; 4 is in paragraph 0 again but
// not next to 1 and 2, so it becomes a third paragraph.
TEST_F(Detail, RunsOfOneParagraphMergeOnlyWhenConsecutive)
{
    std::vector<EPSentenceModelPtr> sentences;
    for (auto [id, paragraph] : std::vector<std::pair<std::string, uint64_t>>{{"1", 0}, {"2", 0}, {"3", 1}, {"4", 0}}) {
        auto s = std::make_shared<EPSentenceModel>();
        s->sentenceId = id;
        s->content = "句" + id;
        s->paragraphIndex = paragraph;
        s->audioStartOffset = std::stoull(id) * 100;
        s->audioEndOffset = std::stoull(id) * 100 + 50;
        sentences.push_back(s);
    }
    // A static function, so no detail or store is needed.
    const auto list = KitRecordDetailViewController::paragraphs(sentences);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->content.value_or(""), "句1句2");
    // The merged end is sentence 2's end: 2 × 100 + 50 = 250.
    EXPECT_EQ(list[0]->audioEndOffset, 250u);
    // A merged paragraph keeps its first member's id.
    EXPECT_EQ(list[0]->sentenceId.value_or(""), "1");
    EXPECT_EQ(sentences[0]->content.value_or(""), "句1") << "stored sentences are not changed";
}

// Which start time a click on each part of a cell asks for, and, through the list, that a click
// starts playback.
TEST_F(Detail, ClickOnASentencePlaysFromItsStart)
{
    addCall(kCall, "张三");
    addSentences(kCall, callSentences());
    auto detail = makeDetail(kCall);
    KitDetailCell* cell = detail->cells()[0];
    // Find the character positions through the layout, as a user's click lands.
    (void)cell->rawText().size();
    const QTextLayout* layout = cell->rawText().firstBlock().layout();
    const QTextLine line = layout->lineAt(0);
    // The middle of a character: halfway between its left edge and the next one's, at the vertical
    // centre of the first line, shifted by the cell's top inset.
    auto pointOf = [&](int character) {
        return QPointF((line.cursorToX(character) + line.cursorToX(character + 1)) / 2,
                       KitDetailCell::kTopInset + line.y() + line.height() / 2);
    };
    // Checks the mapping from a point to a character before the clicks rely on it.
    EXPECT_EQ(cell->characterIndexAt(pointOf(7)), 7);

    // Which time a click asks for, seen through a recording delegate.
    struct Recorder : KitDetailCellDelegate {
        explicit Recorder(KitRecordDetailViewController* d) : detail(d) {}
        EPAudioPlayer& player() override { return detail->player(); }
        void playAtTime(float seconds) override { times.push_back(seconds); }
        KitRecordDetailViewController* detail;
        std::vector<float> times;
    } recorder(detail.get());
    cell->delegate = &recorder;
    // Index 7 is two characters into a2, which starts at 500 ms, so 0.5 s.
    cell->gestureFireAt(pointOf(2 + 3 + 2)); // third character of the second member
    // The prefix belongs to no sentence and resolves to the paragraph's first member, at 0 s.
    cell->gestureFireAt(pointOf(0));         // the prefix plays the first member
    detail->cells()[1]->delegate = &recorder;
    // Row 1 is b1, one sentence starting at 1300 ms, so any click on it asks for 1.3 s.
    detail->cells()[1]->gestureFireAt(QPointF(5, 10));
    // Floats compared exactly; these values are milliseconds divided by 1000.
    EXPECT_EQ(recorder.times, (std::vector<float>{0.5f, 0.0f, 1.3f}));

    // Through the screen, a click on the row: the first click waits for the player to open
    // the files, then plays.
    cell->delegate = detail.get();
    QListView* list = detail->scrollView();
    const QModelIndex first = list->model()->index(0, 0);
    // The row has no rectangle until the list has laid it out.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !list->visualRect(first).isEmpty(); }));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(first).topLeft() + pointOf(2 + 3 + 2).toPoint());
    // The player exists as soon as the click is handled; playing comes only after it has loaded
    // the files.
    ASSERT_TRUE(detail->hasPlayer());
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return detail->player().state() == EPAudioPlayer::playing; }));
}

// How the player's time selects a paragraph and member, is posted to the cells, moves the wave
// view's progress and scrolls the list.
TEST_F(Detail, HighlightFollowsThePlayerAndTheListScrolls)
{
    addCall(kCall, "张三");
    addSentences(kCall, callSentences());
    auto detail = makeDetail(kCall);
    std::vector<std::vector<std::string>> posted;
    // Each post carries the newly playing sentence id and the one it replaces, either of which may
    // be empty.
    auto observer = base::NotificationCenter::defaultCenter().addObserver(
        KitDetailCellHighlightChangeNotification, [&](const base::Notification& n) {
            posted.push_back(std::any_cast<std::vector<std::string>>(n.object));
        });

    // At a paragraph's start it does not play yet; one millisecond later it does.
    detail->highlightPlayingSentence(0);
    EXPECT_FALSE(detail->dataSource()[0]->isSelected);
    // 0.6 s is 600 ms, inside a2 (500–1200), so member 1 of paragraph 0 is selected.
    detail->audioPlayerOnCurrentTime(0.6f, 4.0f);
    EXPECT_TRUE(detail->dataSource()[0]->isSelected);
    EXPECT_EQ(detail->dataSource()[0]->selectedIndex, 1);
    ASSERT_EQ(posted.size(), 1u);
    // The first post names a1, the paragraph's id, as new and nothing as old.
    EXPECT_EQ(posted[0], (std::vector<std::string>{"a1", ""}));
    EXPECT_EQ(detail->playerCurTimeLabel()->text(), "00:00");
    // Progress is current time over duration: 0.6 / 4.0 = 0.15.
    EXPECT_NEAR(detail->waveView()->progress(), 0.15, 1e-6);
    KitDetailCell* cell = detail->cells()[0];
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return colourAt(cell, 2 + 3) == Asset::Emphtone_Normal().color(); }))
        << "the playing member";
    // Index 3 is the first member, which is not playing and stays plain.
    EXPECT_EQ(colourAt(cell, 2 + 1), Asset::Greytone_NormalD7().color());

    // Into a pause between paragraphs: the old paragraph is posted so that it loses its mark.
    detail->highlightPlayingSentence(1250);
    ASSERT_EQ(posted.size(), 2u);
    // Nothing new is playing; a1 is posted as the old one so its cell clears the mark.
    EXPECT_EQ(posted[1], (std::vector<std::string>{"", "a1"}));
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return colourAt(cell, 2 + 3) == Asset::Greytone_NormalD7().color(); }));

    // Far down the list: the list scrolls the playing item to the middle.
    EXPECT_EQ(detail->scrollView()->verticalScrollBar()->value(), 0);
    // 3.65 s is 3650 ms, inside z28's 3620–3660 ms.
    detail->audioPlayerOnCurrentTime(3.65f, 4.0f); // paragraph z28
    const int index = detail->lastIndex();
    EXPECT_EQ(detail->dataSource()[static_cast<size_t>(index)]->sentenceId.value_or(""), "z28");
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return detail->scrollView()->verticalScrollBar()->value() > 0; }));
    // Removes the observer, since its lambda refers to locals of this test.
    observer.dispose();
}

// Search text marks the title, scrolls to the first matching row, survives a pattern that does not
// compile, and clearing it restores the title.
TEST_F(Detail, SearchMarksTitleAndScrollsEvenWithAnInvalidPattern)
{
    addCall(kCall, "张三和张三");
    addSentences(kCall, callSentences());
    auto detail = makeDetail(kCall);
    searchTextRelay().accept("张三");
    detail->scrollToSearchMatchedRowIfNeeded();
    // The title holds the search text twice, so there are two marked spans.
    EXPECT_EQ(detail->recordTitleLabel()->text().count("<span"), 2);
    // Only z29, far down the list, contains this text, so the list has to scroll.
    searchTextRelay().accept("第29段");
    detail->scrollToSearchMatchedRowIfNeeded();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return detail->scrollView()->verticalScrollBar()->value() > 0; }));
    // The search text is compiled as a regular expression; an unclosed parenthesis is logged and
    // the screen carries on.
    searchTextRelay().accept("(");
    detail->scrollToSearchMatchedRowIfNeeded();
    EXPECT_TRUE(logContains("missing closing parenthesis"));
    // Clearing the search shows the plain title again.
    searchTextRelay().accept("");
    // The title is restored after events are processed, so the test waits rather than checking at
    // once.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return detail->recordTitleLabel()->text() == "张三和张三"; }));
}

// On the record page as a user works it: a search committed in the list opens the
// matching record, read on a worker as every selection is. Its marks and the scroll to
// its first matching paragraph are asked for before the record has arrived; once it is
// shown, its title and that paragraph carry the marks and the paragraph is in view, also
// far down a long transcript.
TEST_F(Detail, RecordOpenedFromASearchShowsItsMatches)
{
    // The short call's title contains the first case's search text once.
    addCall(kCall, "第29段的回访");
    addSentences(kCall, callSentences());
    // Second record: 1250 paragraphs, of which only p1079 contains the second search text and
    // whose title does not.
    const std::string big = "1765600206000";
    addCall(big, "年度规划长会");
    std::vector<detailtest::SentenceRow> paragraphs;
    for (int i = 0; i < 1250; ++i) {
        const uint64_t start = static_cast<uint64_t>(i) * 2000;
        paragraphs.push_back({"p" + std::to_string(i),
                              "第" + std::to_string(i) + "句：" +
                                  (i == 1079 ? "下周再开一次评审会，把预算定下来。" : "我们把排期再过一遍，看看还有什么问题。"),
                              static_cast<uint64_t>(i), i % 2 ? 1u : 2u, start, start + 1800, "", "", ""});
    }
    addSentences(big, paragraphs);
    // A newer record is the one shown before the search.
    auto newer = addCall("1765600299000", "李四");
    // The latest creation time puts this record first, so it is the one the page shows before any
    // search.
    newer->createTime = 1765600299000;
    ASSERT_TRUE(store().insertNewRecord(*newer));

    // matchedRow for z29 is 32: three rows for paragraphs 0–2, then z0 at row 3.
    const struct {
        std::string id;
        QString text;
        size_t matchedRow;
        std::string matchedId;
        int titleMarks;
        // The user had opened the record from the list before searching.
        bool openedBefore;
    } cases[] = {
        {kCall, QStringLiteral("第29段"), 32, "z29", 1, false},
        {big, QStringLiteral("评审会"), 1079, "p1079", 0, false},
        {big, QStringLiteral("评审会"), 1079, "p1079", 0, true},
    };
    // Each case builds a fresh page and gate; titleMarks is how many times the search text occurs
    // in the title.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + (c.openedBefore ? " opened before the search" : ""));
        searchTextRelay().accept("");
        // Only log lines written from here on count towards this case's reads.
        const size_t logged = logLines.size();
        ReadGate gate(c.id);
        KitRecordContainerViewController page;
        // The page waits for its reads when it goes: the gate is open by then, whatever failed.
        const auto openGate = qScopeGuard([&] { gate.open(); });
        // An empty hook keeps the cloud-space introduction from being shown over the page.
        page.listVC()->presentCloudSpaceIntroHook = [] {};
        // The page builds a detail per selected id; showRecord starts the read on the worker.
        page.setDetailFactory([](const std::string& id) -> QWidget* {
            auto* detail = new KitRecordDetailViewController();
            detail->showRecord(id);
            return detail;
        });
        page.resize(1100, 720);
        page.show();
        // The page first shows the newest record on its own.
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return page.shownRecordId() == "1765600299000"; }));
        const auto shownDetail = [&] { return qobject_cast<KitRecordDetailViewController*>(page.detail()); };
        if (c.openedBefore) {
            // The gate is opened first, so the user's click loads the record at once before the
            // search.
            gate.open();
            QListView* rows = page.listVC()->listView();
            const auto& listed = page.listVC()->shownRecords();
            // Finds the record's row in the list as it is currently shown.
            const auto at = std::find_if(listed.begin(), listed.end(), [&](const auto& r) { return r->recordId == c.id; });
            ASSERT_NE(at, listed.end());
            const QModelIndex row = rows->model()->index(static_cast<int>(at - listed.begin()), 0);
            rows->scrollTo(row);
            QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(row).center());
            ASSERT_TRUE(testsupport::processEventsUntil(
                [&] { return page.shownRecordId() == c.id && shownDetail() && !shownDetail()->isLoading(); }));
        }

        QLineEdit* field = page.listVC()->searchField();
        field->setText(c.text);
        // Return commits the search in the list, which selects the matching record.
        QTest::keyClick(field, Qt::Key_Return);
        if (!c.openedBefore) {
            // The page asks for the marks as it opens the record, which is still being read.
            ASSERT_TRUE(testsupport::processEventsUntil([&] { return page.shownRecordId() == c.id && gate.waiting() == 1; }));
            ASSERT_TRUE(shownDetail());
            EXPECT_TRUE(shownDetail()->isLoading());
            gate.open();
        }
        auto* detail = shownDetail();
        ASSERT_TRUE(detail);
        // Reading and laying out 1250 paragraphs may take a while, hence the 20-second bound.
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return !detail->isLoading(); }, std::chrono::seconds(20)));
        const auto loads = std::count_if(logLines.begin() + static_cast<std::ptrdiff_t>(logged), logLines.end(),
                                         [&](const std::string& line) {
            return line.find("detail load") != std::string::npos && line.find(c.id) != std::string::npos;
        });
        // The search's selection must not start a second read of a record already being read or
        // already shown.
        EXPECT_EQ(loads, 1) << "the selection reads its record once";
        EXPECT_EQ(detail->recordTitleLabel()->text().count("<span"), c.titleMarks);
        ASSERT_GT(detail->dataSource().size(), c.matchedRow);
        EXPECT_EQ(detail->dataSource()[c.matchedRow]->sentenceId, c.matchedId);
        const size_t last = detail->dataSource().size() - 1;
        // Checks the rows around the match and both ends; the min keeps matchedRow + 1 inside the
        // list.
        for (size_t row : {size_t(0), c.matchedRow - 1, c.matchedRow, std::min(c.matchedRow + 1, last), last})
            EXPECT_EQ(detail->cellAt(row)->searchMatched(), row == c.matchedRow) << row;

        QListView* list = detail->scrollView();
        // The scroll happens after layout, so the test waits until the matched row lies wholly
        // inside the viewport.
        ASSERT_TRUE(testsupport::processEventsUntil([&] {
            const QRect row = list->visualRect(list->model()->index(static_cast<int>(c.matchedRow), 0));
            return !row.isEmpty() && list->viewport()->rect().contains(row);
        }));
        // The match is far from the top in every case, so the list must have scrolled.
        EXPECT_GT(list->verticalScrollBar()->value(), 0);
        // Screenshots are written only when the environment names a directory.
        if (const QString out = qEnvironmentVariable("SK_SCREENSHOT_DIR"); !out.isEmpty()) {
            const QString name = QStringLiteral("/record-page-search-%1%2.png")
                                     .arg(c.id == big ? QStringLiteral("long") : QStringLiteral("short"),
                                          c.openedBefore ? QStringLiteral("-opened-before") : QString());
            EXPECT_TRUE(page.grab().save(out + name));
        }
    }
}

// A record that exists only in the cloud: playing is refused until downloaded, the download shows
// progress, then the wave is drawn and the audio plays.
TEST_F(Detail, CloudOnlyRecordDownloadsWithProgressThenPlays)
{
    // The cloud holds an MP3 of a 2-second record.
    testsupport::TemporaryDirectory source;
    // Two seconds of tone become the MP3 the fake server hands out.
    detailtest::writeWave(source.path() + "/x.wav", detailtest::steppedTone(2.0, 440));
    const std::string mp3 = EPWAVEHelper::transformWavToMp3(source.path() + "/x.wav");
    const std::string bytes = testsupport::readFile(mp3);
    auto record = std::make_shared<EPRecordModel>();
    record->recordId = "1765600205010";
    record->title = "云端";
    record->createTime = 1765600205010;
    record->recordType = EPRecordTypeMedia;
    record->orginType = 1;
    record->userId = "10001";
    record->cloud_id = "c10";
    // The size the cloud gives is the file's: a download of any other length is not complete.
    record->fileSize = bytes.size();
    record->audioDownloadURL = files->url("/audio/10.mp3");
    files->setFile("/audio/10.mp3", QByteArray::fromStdString(bytes));
    files->setMode(FakeDownloadServer::Mode::trickle);
    // A quarter of the file every 150 ms gives several progress steps before it ends.
    files->setTrickle(static_cast<qsizetype>(bytes.size() / 4), std::chrono::milliseconds(150));
    ASSERT_TRUE(store().insertNewRecord(*record));

    auto detail = makeDetail("1765600205010");
    EXPECT_FALSE(detail->downloadBox()->isHidden());
    // Megabytes rounded up to two places; for example 33,000 bytes is about 0.0315 MiB, so 3.15
    // becomes 4 and then 0.04.
    const double megabytes = std::ceil(double(bytes.size()) / 1024.0 / 1024.0 * 100.0) / 100.0;
    EXPECT_EQ(detail->downloadLabel()->text(), QStringLiteral("请下载音频 %1M").arg(megabytes, 0, 'f', 2));
    detail->playbackButtonClick();
    // Pressing play before downloading creates no player and only shows a toast.
    EXPECT_FALSE(detail->hasPlayer());
    auto toasts = detail->findChildren<ToastView*>();
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back()->message(), "请先下载音频");

    QStringList seen;
    QObject::connect(detail->downloadLabel(), &QObject::objectNameChanged, [] {});
    detail->clickDownloadButton();
    // Collects each new label text until the download box hides, which marks the end of the
    // download.
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] {
            const QString text = detail->downloadLabel()->text();
            if (seen.isEmpty() || seen.back() != text)
                seen << text;
            return detail->downloadBox()->isHidden();
        },
        std::chrono::seconds(30)));
    // At least one percentage below 100 must have shown, not only the final state.
    bool sawProgress = false;
    for (const auto& text : seen)
        if (text.startsWith("已下载 ") && text.endsWith(" %") && text != "已下载 100 %")
            sawProgress = true;
    EXPECT_TRUE(sawProgress) << seen.join(" | ").toStdString();
    // Downloading changes the record's origin type from 1 to 2.
    EXPECT_EQ(detail->recordModel()->orginType, 2u);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return detail->waveView()->loadsFinished() >= 1; }));
    // More than 100 bars shows the downloaded audio was decoded, not an empty wave.
    EXPECT_GT(detail->waveView()->barCount(), 100);

    detail->playbackButtonClick();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return detail->player().isLoaded(); }));
    // Moves the fake rig forward 400 ms so playback has started.
    rig.advance(400);
    EXPECT_EQ(detail->player().state(), EPAudioPlayer::playing);
    EXPECT_NEAR(detail->player().duration(), 2.0, 0.1);
}

// A download the server answers with not-found keeps the box shown and its label names the
// failure.
TEST_F(Detail, FailedDownloadShowsTheMessage)
{
    auto record = std::make_shared<EPRecordModel>();
    record->recordId = "1765600205011";
    record->title = "云端";
    record->createTime = 1765600205011;
    record->recordType = EPRecordTypeMedia;
    record->orginType = 1;
    record->userId = "10001";
    record->cloud_id = "c11";
    record->audioDownloadURL = files->url("/audio/11.mp3");
    files->setMode(FakeDownloadServer::Mode::notFound);
    ASSERT_TRUE(store().insertNewRecord(*record));
    auto detail = makeDetail("1765600205011");
    // No file size is set, so the prompt shows 0M.
    EXPECT_EQ(detail->downloadLabel()->text(), "请下载音频 0M");
    detail->clickDownloadButton();
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return detail->downloadLabel()->text() == "下载失败，请检查网络重试"; }, std::chrono::seconds(30)));
    EXPECT_FALSE(detail->downloadBox()->isHidden());
}

// Deleting a backed-up record asks the cloud first; while the business API is unreachable nothing
// local is removed.
TEST_F(Detail, DeleteGoesToTheCloudFirstAndKeepsTheRecordOffline)
{
    addCall(kCall, "张三");
    auto backedUp = store().fetchRecordById(kCall);
    // Origin type 2 with a cloud id marks the record as backed up, so deletion must go through the
    // cloud.
    backedUp->orginType = 2;
    backedUp->cloud_id = "cloud-1";
    ASSERT_TRUE(store().insertNewRecord(*backedUp));
    std::vector<std::string> deleted;
    auto subscription = DongleKitManager::shared().deleteDetailRecordSubject.subscribe(
        [&](const std::string& id) { deleted.push_back(id); });
    // Confirms the deletion dialog without showing it.
    KitRecordDetailViewController::deleteConfirmationForTesting() = [] { return true; };

    // Offline: the business API refuses connections.
    const std::string base = server->baseUrl();
    // Dropping the server makes every request to the business API fail to connect.
    server.reset();
    auto detail = makeDetail(kCall);
    detail->deleteButtonClick();
    ASSERT_TRUE(testsupport::processEventsUntil([&] {
        for (auto* toast : detail->findChildren<ToastView*>())
            if (toast->message() == "删除失败，请检查网络后重试")
                return true;
        return false;
    }, std::chrono::seconds(30)));
    // The failed cloud call leaves the record, its audio file and the deletion subject untouched.
    EXPECT_TRUE(store().fetchRecordById(kCall));
    EXPECT_TRUE(std::filesystem::exists(backedUp->absoluteMicAudioPath()));
    EXPECT_TRUE(deleted.empty());

    // Online: "transfer/delete" with the cloud id, then the local record and its files.
    server = std::make_unique<FakeBusinessApi>("k3yPr3f1");
    ASSERT_TRUE(server->listen());
    // Points the app's API base at the new server, whose address differs from the old one.
    setenv("SONQUILL_API_BASE_URL", server->baseUrl().c_str(), 1);
    server->route("transfer/delete", [](const nlohmann::json&) { return FakeBusinessApi::Reply::success(nullptr); });
    detail->deleteButtonClick();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !deleted.empty(); }, std::chrono::seconds(30)));
    const auto requests = server->requestsFor("transfer/delete");
    ASSERT_EQ(requests.size(), 1u);
    // The request names the cloud id, not the local record id.
    EXPECT_EQ(requests[0].body["param"].value("record_id", ""), "cloud-1");
    EXPECT_FALSE(store().fetchRecordById(kCall));
    EXPECT_FALSE(std::filesystem::exists(backedUp->absoluteMicAudioPath()));
    // The hub announces the local id once the record and its files are gone.
    EXPECT_EQ(deleted, std::vector<std::string>{kCall});
    subscription.dispose();
    (void)base;
}

// An empty id, a record without sentences, an unknown id, and selection through the hub.
TEST_F(Detail, MissingRecordAndEmptyIdShowTheEmptyState)
{
    // makeDetail returns once loading has ended; for an empty id the empty state shows.
    auto detail = makeDetail("");
    EXPECT_FALSE(detail->emptyLabel()->isHidden());
    addCall(kCall, "张三");
    detail->showRecord(kCall);
    // The empty state hides as soon as a read starts, before it finishes.
    EXPECT_TRUE(detail->emptyLabel()->isHidden());
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !detail->isLoading(); }));
    // A record with no sentences shows the "no text" label rather than the empty state.
    EXPECT_FALSE(detail->noContentLabel()->isHidden()) << "no sentences: 转写无文本";
    detail->showRecord("1765600209999");
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !detail->isLoading(); }));
    EXPECT_FALSE(detail->emptyLabel()->isHidden());
    // An unknown id leaves no record id behind.
    EXPECT_TRUE(detail->recordId().empty());
    // The list's selection reaches the detail through the hub.
    DongleKitManager::shared().reloadDetailRecordSubject.onNext(kCall);
    // The hub's subject reaches the detail asynchronously, so the test waits.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return detail->recordId() == kCall; }));
}


// The list's selection reaches the detail through the hub; a record is read off the main
// thread. Choosing B while A is still being read shows B, and A's read, when it ends, is
// dropped: A's page is never built, not even for a moment.
TEST_F(Detail, ChoosingAnotherRecordWhileOneIsReadShowsOnlyTheLast)
{
    // Two records; kCall's read is held so another can be chosen while it is still being read.
    addCall(kCall, "张三");
    addSentences(kCall, callSentences());
    const std::string other = "1765600206000";
    addCall(other, "李四");
    addSentences(other, {{"q1", "下午三点开会。", 0, 2, 0, 900, "", "", ""}});
    ReadGate gate(kCall);
    auto detail = std::make_unique<KitRecordDetailViewController>();
    detail->resize(700, 600);
    detail->show();

    DongleKitManager::shared().reloadDetailRecordSubject.onNext(kCall);
    // Waits until kCall's read is parked on the worker.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return gate.waiting() == 1; }));
    // Loading: neither the empty state nor a page; a read that keeps the user waiting
    // shows the turning picture.
    EXPECT_TRUE(detail->isLoading());
    EXPECT_TRUE(detail->emptyLabel()->isHidden());
    EXPECT_TRUE(detail->dataSource().empty());
    // The turning picture starts only after a delay, so the test waits for it.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return detail->selectionLoadingView()->isAnimating(); }));
    EXPECT_TRUE(detail->selectionLoadingView()->isVisible());
    if (const QString out = qEnvironmentVariable("SK_SCREENSHOT_DIR"); !out.isEmpty()) {
        EXPECT_TRUE(detail->grab().save(out + "/record-detail-reading.png"));
    }
    // The same record chosen again while it is read is not read twice.
    detail->showRecord(kCall);

    DongleKitManager::shared().reloadDetailRecordSubject.onNext(other);
    // The other record is not held, so it loads and is shown while kCall's read is still parked.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !detail->isLoading(); }));
    EXPECT_EQ(detail->recordId(), other);
    EXPECT_FALSE(detail->selectionLoadingView()->isVisible());
    EXPECT_FALSE(detail->selectionLoadingView()->isAnimating());
    // Releases the stale read; the 100 ms that follow let it finish, and it must change nothing.
    gate.open();
    testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(detail->recordId(), other);
    EXPECT_EQ(detail->recordTitleLabel()->text(), "李四");
    ASSERT_EQ(detail->dataSource().size(), 1u);
    EXPECT_EQ(plain(detail->cells()[0]), "对方：下午三点开会。");
    const auto loadsOf = [&](const std::string& id) {
        return std::count_if(logLines.begin(), logLines.end(), [&](const std::string& line) {
            return line.find("detail load") != std::string::npos && line.find(id) != std::string::npos;
        });
    };
    // "detail load" is logged only for a record whose page is built; the dropped read logs none.
    EXPECT_EQ(loadsOf(kCall), 0);
    EXPECT_EQ(loadsOf(other), 1);
}

// A record deleted while it is being read shows the empty state, never a half-filled page.
TEST_F(Detail, RecordDeletedWhileItIsReadShowsTheEmptyState)
{
    // A read held while its record is deleted from the store finds nothing once released.
    addCall(kCall, "张三");
    addSentences(kCall, callSentences());
    ReadGate gate(kCall);
    auto detail = std::make_unique<KitRecordDetailViewController>();
    detail->resize(700, 600);
    detail->show();
    detail->showRecord(kCall);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return gate.waiting() == 1; }));
    // Deleted while the worker is parked before reading.
    ASSERT_TRUE(store().deleteRecord(kCall));
    gate.open();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !detail->isLoading(); }));
    EXPECT_FALSE(detail->emptyLabel()->isHidden());
    EXPECT_TRUE(detail->recordId().empty());
    EXPECT_FALSE(detail->recordModel());
    // The missing record is logged and the empty state shown, with no record model kept.
    EXPECT_TRUE(logContains("detail record missing"));
}

// A playing state for the screenshot, and the far end's row marked at 1.5 s.
TEST_F(Detail, ScreenshotWhilePlaying)
{
    addCall(kCall, "和张三的通话");
    addSentences(kCall, callSentences());
    auto detail = makeDetail(kCall);
    // Waits for the wave view to load, so the screenshot includes the wave.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return detail->waveView()->loadsFinished() >= 1; }));
    detail->audioPlayerOnState(EPAudioPlayer::playing);
    // 1.5 s is 1500 ms, inside b1 (1300–2000), which is row 1.
    detail->audioPlayerOnCurrentTime(1.5f, 4.0f);
    // The far end's "是的，我是。" is heard: its row shows the mark.
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return colourAt(detail->cellAt(1), 3) == Asset::Emphtone_Normal().color(); }));
    const QString out = qEnvironmentVariable("SK_SCREENSHOT_DIR");
    const QImage image = detail->grab().toImage();
    EXPECT_FALSE(image.isNull());
    // The image is grabbed in every run; it is saved only when a directory is named.
    if (!out.isEmpty())
        image.save(out + "/record-detail-playing.png");
}
