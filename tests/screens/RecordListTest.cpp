#include "screens/RecordListFixture.h"

#include "device/DongleKitManager.h"
#include "foundation/SharedSignals.h"
#include "foundation/account/EPRecordCategoryHelper.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "foundation/records/EPSentenceTextIndex.h"
#include "screens/container/KitRecordContainerViewController.h"
#include "screens/detail/KitRecordDetailViewController.h"
#include "screens/recordlist/KitCloudListSync.h"
#include "screens/recordlist/KitRecordListCell.h"
#include "screens/recordlist/KitRecordListModel.h"
#include "screens/recordlist/KitRecordListViewController.h"
#include "foundation/SharedSignals.h"
#include "screens/recordmode/KitCloudSpaceIntroViewController.h"
#include "uikit/Asset.h"
#include "uikit/controls/KitMenuItem.h"
#include "uikit/controls/KitPlainAlertController.h"
#include "uikit/controls/ToastView.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QToolButton>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>

using namespace screenstest;

namespace {

TEST(RecordListCellTest, TimeTextsCountWholeDays)
{
    const qint64 now = QDateTime(QDate(2026, 12, 14), QTime(10, 0)).toSecsSinceEpoch();
    const qint64 hour = 3600;
    const QString threeDaysAgo = QLocale(QStringLiteral("zh_CN")).toString(QDate(2026, 12, 11), QStringLiteral("dddd"));
    const struct {
        qint64 age;
        QString text;
    } cases[] = {
        {0, QStringLiteral("今天")},
        {23 * hour, QStringLiteral("今天")},
        {25 * hour, QStringLiteral("昨天")},
        {3 * 24 * hour, threeDaysAgo},
        {6 * 24 * hour + hour, QLocale(QStringLiteral("zh_CN")).toString(QDate(2026, 12, 8), QStringLiteral("dddd"))},
        {7 * 24 * hour, QStringLiteral("2026/12/7")},
        {40 * 24 * hour, QStringLiteral("2026/11/4")},
        {400 * 24 * hour, QStringLiteral("2025/11/9")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KitRecordListCell::recordTimeText(now - c.age, now), c.text) << c.age;
    EXPECT_EQ(threeDaysAgo, QStringLiteral("星期五"));
}

TEST(RecordListCellTest, DurationsIconsAndLiteralMatches)
{
    EXPECT_EQ(KitRecordListCell::durationText(0), QStringLiteral("< 1 分钟"));
    EXPECT_EQ(KitRecordListCell::durationText(59999), QStringLiteral("< 1 分钟"));
    EXPECT_EQ(KitRecordListCell::durationText(60000), QStringLiteral("1 分钟"));
    EXPECT_EQ(KitRecordListCell::durationText(119999), QStringLiteral("1 分钟"));
    EXPECT_EQ(KitRecordListCell::durationText(3600000), QStringLiteral("60 分钟"));
    EXPECT_EQ(KitRecordListCell::iconName(0), QStringLiteral("icon_record_list_type_call"));
    EXPECT_EQ(KitRecordListCell::iconName(1), QStringLiteral("icon_record_list_type_audio"));
    EXPECT_EQ(KitRecordListCell::iconName(3), QStringLiteral("icon_record_list_type_mic"));
    EXPECT_TRUE(KitRecordListCell::iconName(2).isEmpty());
    using Ranges = std::vector<std::pair<int, int>>;
    EXPECT_EQ(KitRecordListCell::matchRanges(QStringLiteral("a.b axb a.b"), QStringLiteral("a.b")), (Ranges{{0, 3}, {8, 3}}));
    EXPECT_EQ(KitRecordListCell::matchRanges(QStringLiteral("Abc abc"), QStringLiteral("abc")), (Ranges{{4, 3}}));
    EXPECT_TRUE(KitRecordListCell::matchRanges(QStringLiteral("(["), QStringLiteral("[(")).empty());
}

// Holds each search of the list where it starts looking through the sentences, until
// opened: other loads of the list then start while the search is under way.
struct SearchGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int entered = 0;

    int enteredSoFar()
    {
        std::lock_guard lock(mutex);
        return entered;
    }
    void setOpen(bool value)
    {
        std::lock_guard lock(mutex);
        open = value;
        changed.notify_all();
    }
};

class RecordListTest : public RecordListFixture {
protected:
    void TearDown() override
    {
        if (gate)
            gate->setOpen(true);
        container.reset();
        RecordListFixture::TearDown();
        // No worker is left to run the hook once the lists are gone.
        KitRecordListViewController::beforeSearchForTesting() = {};
        KitRecordListViewController::holdSearchPrepareForTesting() = false;
        KitRecordDetailViewController::deleteConfirmationForTesting() = {};
    }
    // From now on every search waits at the gate while it is closed.
    void holdSearches()
    {
        gate = std::make_shared<SearchGate>();
        KitRecordListViewController::beforeSearchForTesting() = [gate = gate](const std::string&) {
            std::unique_lock lock(gate->mutex);
            ++gate->entered;
            gate->changed.wait(lock, [&] { return gate->open; });
        };
    }
    void makeList()
    {
        list = std::make_unique<KitRecordListViewController>();
        list->presentCloudSpaceIntroHook = [this] { ++introShown; };
        list->resize(264, 800);
        // The first sync after loading.
        ASSERT_TRUE(waitFor([&] { return !server->requestsFor("transfer/list").empty(); }));
        ASSERT_TRUE(waitFor([&] { return !list->isSyncing(); }, 4000));
    }
    std::vector<std::string> shownIds() const
    {
        std::vector<std::string> ids;
        for (const auto& record : list->shownRecords())
            ids.push_back(record->recordId.value_or(""));
        return ids;
    }
    void search(const QString& text, KitRecordListViewController* target = nullptr)
    {
        QLineEdit* field = (target ? target : list.get())->searchField();
        field->setText(text);
        QTest::keyClick(field, Qt::Key_Return);
        settle(target);
    }
    // The list has taken every signal sent so far and shows the result of its last read.
    void settle(KitRecordListViewController* target = nullptr)
    {
        drainMainQueue();
        auto* shown = target ? target : list.get();
        ASSERT_TRUE(waitFor([&] { return !shown->isLoading(); }));
    }
    // Three records, newest first: r3, r2, r1.
    void addThree()
    {
        addRecord("r1", "周一例会", now - 3 * 3600'000, 0, 0, 30000);
        addRecord("r2", "客户回访 a.b", now - 2 * 3600'000, 0, 1, 61000);
        addRecord("r3", "项目复盘", now - 3600'000, 0, 3, 125000);
        addSentence("r1", "我们讨论了", 0);
        addSentence("r1", "预算的问题", 1000);
    }

    std::unique_ptr<KitRecordContainerViewController> container;
    std::shared_ptr<SearchGate> gate;
    int introShown = 0;
};

TEST_F(RecordListTest, RowsShowTimeDurationAndKind)
{
    addThree();
    makeList();
    ASSERT_EQ(shownIds(), (std::vector<std::string>{"r3", "r2", "r1"}));
    auto* model = list->model();
    EXPECT_EQ(model->data(model->index(2), KitRecordListModel::DurationRole).toString(), QStringLiteral("< 1 分钟"));
    EXPECT_EQ(model->data(model->index(1), KitRecordListModel::DurationRole).toString(), QStringLiteral("1 分钟"));
    EXPECT_EQ(model->data(model->index(0), KitRecordListModel::DurationRole).toString(), QStringLiteral("2 分钟"));
    EXPECT_EQ(model->data(model->index(0), KitRecordListModel::RecordTypeRole).toULongLong(), 3u);
    EXPECT_EQ(model->data(model->index(0), KitRecordListModel::SubtitleRole).toString(), QStringLiteral("转写无文本"));
    EXPECT_EQ(model->data(model->index(0), KitRecordListModel::LocationRole).toString(), QStringLiteral("深圳"));
    EXPECT_FALSE(model->data(model->index(5), KitRecordListModel::TitleRole).isValid());
    EXPECT_EQ(list->categoryCountLabel()->text(), QStringLiteral("3"));
    // Loading selects the first row and shows it.
    ASSERT_FALSE(announced.empty());
    EXPECT_EQ(announced.back(), "r3");
    EXPECT_EQ(list->listView()->currentIndex().row(), 0);
}

TEST_F(RecordListTest, ReturnFiltersByTitleOrSentencesLiterally)
{
    addThree();
    addRecord("r4", "axb 不该命中", now - 4 * 3600'000);
    makeList();

    list->searchField()->setText(QStringLiteral("预算"));
    pump(30);
    EXPECT_EQ(shownIds().size(), 4u) << "typing alone does not search";
    QTest::keyClick(list->searchField(), Qt::Key_Return);
    settle();
    EXPECT_EQ(searchTextRelay().value(), "预算");
    EXPECT_EQ(shownIds(), std::vector<std::string>{"r1"});
    EXPECT_EQ(announced.back(), "r1");

    search(QStringLiteral("a.b"));
    EXPECT_EQ(shownIds(), std::vector<std::string>{"r2"});
    EXPECT_EQ(list->model()->searchText(), QStringLiteral("a.b"));

    search(QStringLiteral("A.B"));
    EXPECT_TRUE(shownIds().empty()) << "the match is case-sensitive";
    EXPECT_EQ(announced.back(), "");
    EXPECT_EQ(list->categoryCountLabel()->text(), QStringLiteral("0"));

    list->clearSearch();
    settle();
    EXPECT_EQ(shownIds().size(), 4u);
    EXPECT_EQ(announced.back(), "r3");
}

// The search looks through every record's sentences off the main thread: what it finds
// is what the transcript reads (a match may span two sentences), and a search committed
// while another runs replaces it.
TEST_F(RecordListTest, SearchSpansSentencesAndTheNewestSearchWins)
{
    // The texts are read in parts side by side, as on a large store, with records
    // straddling the parts.
    EPSentenceTextIndex::setRowsPerPartForTesting(1);
    const std::shared_ptr<void> restore(nullptr, [](void*) { EPSentenceTextIndex::setRowsPerPartForTesting(0); });
    addThree();
    makeList();
    search(QStringLiteral("讨论了预算"));
    EXPECT_EQ(shownIds(), std::vector<std::string>{"r1"});

    QLineEdit* field = list->searchField();
    field->setText(QStringLiteral("预算"));
    QTest::keyClick(field, Qt::Key_Return);
    field->setText(QStringLiteral("项目"));
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_EQ(shownIds(), std::vector<std::string>{"r3"});
    EXPECT_EQ(list->model()->searchText(), QStringLiteral("项目"));
    EXPECT_EQ(announced.back(), "r3");

    // A search committed before a new list has read its records waits for them.
    auto fresh = std::make_unique<KitRecordListViewController>();
    fresh->presentCloudSpaceIntroHook = [] {};
    search(QStringLiteral("周一"), fresh.get());
    ASSERT_EQ(fresh->shownRecords().size(), 1u);
    EXPECT_EQ(fresh->shownRecords().front()->recordId, "r1");
}

// The first search after a launch comes before the sentences' texts are read: the
// store's query answers it (and every search until they are), and the reading follows
// for the searches after. Through the field and Return, each text finds the same records
// both ways, by title or by sentences, and as the transcripts read.
TEST_F(RecordListTest, TheFirstSearchAfterALaunchFindsWhatLaterSearchesFind)
{
    using Ids = std::vector<std::string>;
    addThree();
    addRecord("r4", "Weekly Sync", now - 4 * 3600'000);
    addSentence("r4", "Budget review", 0);
    addSentence("r4", "It's 100% done_ok", 1000);
    addRecord("r5", "50%_off 'quoted'", now - 5 * 3600'000);
    const struct {
        const char* text;
        Ids expected;
    } cases[] = {
        {"预算", {"r1"}},
        {"讨论了预算", {"r1"}}, // across two sentences
        {"周一", {"r1"}}, // a title
        {"a.b", {"r2"}}, // a title, the dot taken literally
        {"A.B", {}},
        {"Budget", {"r4"}},
        {"budget", {}},
        {"reviewIt", {"r4"}},
        {"100%", {"r4"}},
        {"%", {"r4", "r5"}},
        {"_", {"r4", "r5"}},
        {"'", {"r4", "r5"}},
        {"不存在", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        // A launch: the store opened afresh, its texts not read.
        list.reset();
        EPPhoneCallPersistenceManager::resetForTesting();
        auto& index = EPPhoneCallPersistenceManager::sharedManager().sentenceTextIndex();
        KitRecordListViewController::holdSearchPrepareForTesting() = true;
        makeList();
        settle();
        const uint64_t queries = index.searchesByQuery();
        search(text);
        EXPECT_EQ(shownIds(), c.expected) << "the first search";
        EXPECT_EQ(list->model()->searchText(), text);
        EXPECT_GT(index.searchesByQuery(), queries) << "answered by the store's query";
        EXPECT_FALSE(index.isRead());

        KitRecordListViewController::holdSearchPrepareForTesting() = false;
        search(text);
        EXPECT_EQ(shownIds(), c.expected) << "a search before the texts are read";
        ASSERT_TRUE(waitFor([&] { return list->isSearchPrepared(); })) << "the texts are read after it";
        const uint64_t read = index.searchesByQuery();
        search(text);
        EXPECT_EQ(shownIds(), c.expected) << "a search after the texts are read";
        EXPECT_EQ(index.searchesByQuery(), read) << "answered from the texts read";
    }
}

// A search committed while another runs replaces it, whether the store's query answers
// them (before the texts are read) or the texts read do, and across the switch (the
// texts read while the older one waits): the page lists only the newest search's
// matches, each once.
TEST_F(RecordListTest, TheNewestSearchWinsAcrossTheSwitchToTheTextsRead)
{
    using Ids = std::vector<std::string>;
    addThree();
    addSentence("r3", "项目的预算", 0);
    KitRecordListViewController::holdSearchPrepareForTesting() = true;
    makeList();
    settle();
    auto& store = EPPhoneCallPersistenceManager::sharedManager();
    auto& index = store.sentenceTextIndex();
    // Every search waits at the gate; the one for `readFirst` has the texts read first.
    gate = std::make_shared<SearchGate>();
    auto readFirst = std::make_shared<std::string>();
    KitRecordListViewController::beforeSearchForTesting() = [gate = gate, readFirst](const std::string& text) {
        {
            std::unique_lock lock(gate->mutex);
            ++gate->entered;
            gate->changed.wait(lock, [&] { return gate->open; });
        }
        if (text == *readFirst)
            EPPhoneCallPersistenceManager::sharedManager().prepareJoinedSentenceText();
    };
    QLineEdit* field = list->searchField();
    const auto commitWhileAnotherWaits = [&](const QString& older, const QString& newest) {
        gate->setOpen(false);
        const int before = gate->enteredSoFar();
        field->setText(older);
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return gate->enteredSoFar() == before + 1; })) << "the older search is under way";
        field->setText(newest);
        QTest::keyClick(field, Qt::Key_Return);
        drainMainQueue();
        gate->setOpen(true);
        settle();
    };

    // Both before the texts are read: the store's query answers.
    const uint64_t queries = index.searchesByQuery();
    commitWhileAnotherWaits(QStringLiteral("预算"), QStringLiteral("项目"));
    EXPECT_EQ(shownIds(), Ids{"r3"});
    EXPECT_EQ(list->model()->searchText(), QStringLiteral("项目"));
    EXPECT_EQ(announced.back(), "r3");
    EXPECT_GT(index.searchesByQuery(), queries);
    EXPECT_FALSE(index.isRead());

    // The texts are read while the older one waits: the newest is answered from them.
    *readFirst = "预算";
    commitWhileAnotherWaits(QStringLiteral("讨论了预算"), QStringLiteral("预算"));
    EXPECT_TRUE(index.isRead());
    EXPECT_EQ(shownIds(), (Ids{"r3", "r1"}));
    EXPECT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(list->model()->searchText(), QStringLiteral("预算"));
    EXPECT_EQ(list->categoryCountLabel()->text(), QStringLiteral("2"));

    // Both once the list has read the texts itself.
    KitRecordListViewController::holdSearchPrepareForTesting() = false;
    *readFirst = "";
    search(QStringLiteral("项目"));
    ASSERT_TRUE(waitFor([&] { return list->isSearchPrepared(); }));
    const uint64_t read = index.searchesByQuery();
    commitWhileAnotherWaits(QStringLiteral("预算"), QStringLiteral("讨论了预算"));
    EXPECT_EQ(shownIds(), Ids{"r1"});
    EXPECT_EQ(list->model()->searchText(), QStringLiteral("讨论了预算"));
    EXPECT_EQ(announced.back(), "r1");
    commitWhileAnotherWaits(QStringLiteral("讨论了预算"), QStringLiteral("周一"));
    EXPECT_EQ(shownIds(), Ids{"r1"});
    EXPECT_EQ(list->model()->searchText(), QStringLiteral("周一"));
    EXPECT_EQ(index.searchesByQuery(), read) << "answered from the texts read";
}

// The sentences' texts read for searching are kept: what a search finds follows the store
// through a recording filed after a search, an edited sentence, a deletion (and the id
// coming back with other sentences, as a cloud record downloaded again), a rename from the
// cloud, the case of letters and text beyond the Basic Multilingual Plane.
TEST_F(RecordListTest, SearchFollowsRecordsFiledEditedDeletedAndRenamed)
{
    using Ids = std::vector<std::string>;
    auto& store = EPPhoneCallPersistenceManager::sharedManager();
    addThree();
    addSentence("r2", "Budget 表情😀", 0);
    addSentence("r2", "在这里", 1000);
    makeList();
    // The list reads the texts by itself once it has been shown for a moment.
    ASSERT_TRUE(waitFor([&] { return list->isSearchPrepared(); }));
    search(QStringLiteral("预算"));
    EXPECT_EQ(shownIds(), Ids{"r1"});

    addRecord("r5", "新录音", now);
    addSentence("r5", "预算还要", 0);
    addSentence("r5", "再看", 1000);
    DongleKitManager::shared().newRecordGenerateSubject.onNext({});
    settle();
    EXPECT_EQ(shownIds(), (Ids{"r5", "r1"})) << "the committed search takes in the new recording";
    search(QStringLiteral("还要再看"));
    EXPECT_EQ(shownIds(), Ids{"r5"});

    for (const auto& sentence : store.fetchAllSetenceByRecordId("r1")) {
        if (sentence->content == "预算的问题") {
            sentence->content = "排期的问题";
            ASSERT_TRUE(store.updateSentence(*sentence));
        }
    }
    search(QStringLiteral("预算"));
    EXPECT_EQ(shownIds(), Ids{"r5"});
    search(QStringLiteral("讨论了排期"));
    EXPECT_EQ(shownIds(), Ids{"r1"});

    ASSERT_TRUE(store.deleteRecord("r5"));
    DongleKitManager::shared().deleteDetailRecordSubject.onNext("r5");
    settle();
    search(QStringLiteral("预算"));
    EXPECT_TRUE(shownIds().empty());
    addRecord("r5", "新录音", now);
    addSentence("r5", "别的话", 0);
    DongleKitManager::shared().newRecordGenerateSubject.onNext({});
    settle();
    EXPECT_TRUE(shownIds().empty()) << "the id came back without the old sentences";
    search(QStringLiteral("别的"));
    EXPECT_EQ(shownIds(), Ids{"r5"});

    // Renamed on another device: the next sync takes the cloud's title.
    server->script("transfer/record/sync/info", FakeBusinessApi::Reply::success({{"sync_time", 4242}}));
    serveCloudList({cloudRecord("r3", now - 3600'000, "预算复盘")});
    search(QStringLiteral("预算"));
    EXPECT_TRUE(shownIds().empty());
    list->syncButton()->click();
    ASSERT_TRUE(waitFor([&] { return list->isSyncing(); }));
    ASSERT_TRUE(waitFor([&] { return !list->isSyncing() && !list->isLoading(); }, 8000));
    EXPECT_EQ(shownIds(), Ids{"r3"});
    search(QStringLiteral("项目复盘"));
    EXPECT_TRUE(shownIds().empty());

    search(QStringLiteral("budget"));
    EXPECT_TRUE(shownIds().empty()) << "the match is case-sensitive";
    search(QStringLiteral("Budget"));
    EXPECT_EQ(shownIds(), Ids{"r2"});
    search(QStringLiteral("😀在"));
    EXPECT_EQ(shownIds(), Ids{"r2"}) << "a match across sentences, from a character of two UTF-16 units";
}

// A long list is shown a first page at once and the rest when read: the rows end up
// complete and in order, with the newest record chosen.
TEST_F(RecordListTest, LongListShowsItsFirstRowsThenEveryRecord)
{
    for (int i = 0; i < 130; ++i)
        addRecord("m" + std::to_string(i), "记录 " + std::to_string(i), now - uint64_t(i) * 60'000);
    makeList();
    settle();
    ASSERT_EQ(list->model()->rowCount(), 130);
    for (int row = 0; row < 130; ++row)
        ASSERT_EQ(list->model()->recordAt(row)->recordId, "m" + std::to_string(row));
    EXPECT_EQ(list->categoryCountLabel()->text(), QStringLiteral("130"));
    EXPECT_EQ(list->listView()->currentIndex().row(), 0);
    EXPECT_EQ(announced.back(), "m0");
}

// Rows are as wide as the list beside its scroll bar, also when the scroll bar appears
// only because the list grew: no row runs under it.
TEST_F(RecordListTest, RowsFitBesideTheScrollBar)
{
    addThree();
    makeList();
    list->show();
    settle();
    QListView* view = list->listView();
    ASSERT_FALSE(view->verticalScrollBar()->isVisible());
    for (int i = 0; i < 30; ++i)
        addRecord("n" + std::to_string(i), "新录音 " + std::to_string(i), now + uint64_t(i) * 1000);
    DongleKitManager::shared().newRecordGenerateSubject.onNext({});
    settle();
    ASSERT_EQ(list->model()->rowCount(), 33);
    ASSERT_TRUE(waitFor([&] { return view->verticalScrollBar()->isVisible(); }));
    for (int row : {0, 32}) {
        const QModelIndex index = list->model()->index(row);
        view->scrollTo(index, QAbstractItemView::PositionAtBottom);
        EXPECT_TRUE(waitFor([&] { return view->viewport()->rect().contains(view->visualRect(index)); }))
            << "row " << row << " " << view->visualRect(index).width() << " wide in " << view->viewport()->width();
    }
}

// A recording filed while the list still reads its records: the newer read replaces the
// older one, and the new record is listed once, on top, and chosen.
TEST_F(RecordListTest, RecordFiledWhileTheListLoadsIsShownOnce)
{
    for (int i = 0; i < 3000; ++i)
        addRecord("m" + std::to_string(i), "记录 " + std::to_string(i), now - 60'000 - uint64_t(i) * 1000);
    list = std::make_unique<KitRecordListViewController>();
    list->presentCloudSpaceIntroHook = [] {};
    ASSERT_TRUE(list->isLoading());
    addRecord("fresh", "刚录完", now);
    DongleKitManager::shared().newRecordGenerateSubject.onNext({});
    settle();
    ASSERT_EQ(list->model()->rowCount(), 3001);
    EXPECT_EQ(list->model()->recordAt(0)->recordId, "fresh");
    EXPECT_EQ(list->model()->recordAt(1)->recordId, "m0");
    EXPECT_EQ(std::count(announced.begin(), announced.end(), "fresh"), 1);
    EXPECT_EQ(announced.back(), "fresh");
    EXPECT_EQ(list->categoryCountLabel()->text(), QStringLiteral("3001"));
}

// A list made while a search is committed shows the matches from its first read on.
TEST_F(RecordListTest, ListMadeDuringASearchShowsItsMatches)
{
    addThree();
    searchTextRelay().accept("预算");
    makeList();
    settle();
    EXPECT_EQ(shownIds(), std::vector<std::string>{"r1"});
    EXPECT_EQ(list->model()->searchText(), QStringLiteral("预算"));
    EXPECT_EQ(announced.back(), "r1");
    list->clearSearch();
    settle();
    EXPECT_EQ(shownIds().size(), 3u);
}

// A load of the list that starts while a committed search is still looking through the
// sentences replaces it: the page then lists exactly that search's matches, and every
// record once the search is cleared, whichever load (a sync's reload, a filed recording,
// a deleted record, another category) started meanwhile.
TEST_F(RecordListTest, LoadsThatOverlapASearchKeepItsMatches)
{
    server->script("transfer/record/category",
                   FakeBusinessApi::Reply::success(
                       {{"data_list",
                         {{{"category_name", "全部"}, {"category_id", ""}, {"category_count", 6}, {"create_time", 1}},
                          {{"category_name", "工作"}, {"category_id", "c-work"}, {"category_count", 3}, {"create_time", 2}}}}}));
    // Newest first: m1 and m2 speak of the budget, t1 has it in its title, the rest do not.
    std::set<std::string> matching = {"m1", "m2", "t1"};
    const char* ids[] = {"m1", "o1", "m2", "t1", "o2", "o3"};
    for (int i = 0; i < 6; ++i) {
        const std::string id = ids[i];
        auto record = addRecord(id, id == "t1" ? "预算评审" : "例会 " + id, now - uint64_t(i + 1) * 3600'000);
        if (i % 2 == 0) {
            record->categoryId = "c-work";
            EPPhoneCallPersistenceManager::sharedManager().updateCallRecordCategory(*record);
        }
        addSentence(id, "我们讨论了", 0);
        addSentence(id, matching.count(id) && id != "t1" ? "预算的问题" : "排期的问题", 1000);
    }
    KitRecordDetailViewController::deleteConfirmationForTesting() = [] { return true; };
    auto& store = EPPhoneCallPersistenceManager::sharedManager();
    int filed = 0;
    std::string category;

    struct Case {
        const char* name;
        // Starts the load through the user's (or the system's) way in.
        std::function<void(KitRecordContainerViewController&)> start;
    };
    const Case cases[] = {
        {"sync reload", [](KitRecordContainerViewController& page) { page.listVC()->syncButton()->click(); }},
        {"filed recording",
         [&](KitRecordContainerViewController&) {
             const std::string id = "f" + std::to_string(++filed);
             addRecord(id, "新录音 " + id, now + uint64_t(filed) * 1000);
             addSentence(id, "预算还要再看", 0);
             matching.insert(id);
             DongleKitManager::shared().newRecordGenerateSubject.onNext({});
         }},
        {"deleted record",
         [](KitRecordContainerViewController& page) {
             auto* detail = qobject_cast<KitRecordDetailViewController*>(page.detail());
             ASSERT_TRUE(detail && detail->recordModel());
             detail->deleteButtonClick();
         }},
        {"category change",
         [&](KitRecordContainerViewController& page) {
             auto* list = page.listVC();
             ASSERT_TRUE(waitFor([] { return EPRecordCategoryHelper::shared().saver.categoryList.size() == 2; }));
             // A menu chosen from before is gone once the event loop has deleted it.
             QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
             list->categoryButton()->click();
             ASSERT_TRUE(list->categoryMenu());
             const int row = category.empty() ? 1 : 0;
             category = category.empty() ? "c-work" : "";
             QTest::mouseClick(list->categoryMenu()->items().at(row), Qt::LeftButton);
         }},
    };
    // What the page must list: the store's records of the chosen category, in its order,
    // and with a search only those that hold the text.
    const auto expected = [&](bool searched) {
        std::vector<std::string> wanted;
        const auto records = category.empty() ? store.fetchAllRecord(false) : store.fetchAllRecordWithCategoryId(category, false);
        for (const auto& record : records) {
            const std::string id = record->recordId.value_or("");
            if (!searched || matching.count(id))
                wanted.push_back(id);
        }
        return wanted;
    };
    holdSearches();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        container = std::make_unique<KitRecordContainerViewController>();
        auto* list = container->listVC();
        list->presentCloudSpaceIntroHook = [] {};
        list->cloudSync().setEndDelay(std::chrono::milliseconds(50));
        container->setDetailFactory([](const std::string& id) -> QWidget* {
            auto* detail = new KitRecordDetailViewController();
            detail->showRecord(id);
            return detail;
        });
        container->resize(1100, 720);
        container->show();
        ASSERT_TRUE(waitFor([&] { return !server->requestsFor("transfer/list").empty(); }));
        // The record shown is read: a delete from its page can start.
        const auto detailShown = [&](const std::string& id) {
            auto* detail = qobject_cast<KitRecordDetailViewController*>(container->detail());
            return detail && container->shownRecordId() == id && !detail->isLoading() && detail->recordModel();
        };
        ASSERT_TRUE(waitFor([&] { return list->hasLoaded() && !list->isSyncing() && detailShown(expected(false).front()); }));
        const auto shown = [&] {
            std::vector<std::string> rows;
            for (const auto& record : list->shownRecords())
                rows.push_back(record->recordId.value_or(""));
            return rows;
        };

        gate->setOpen(false);
        const int before = gate->enteredSoFar();
        list->searchField()->setText(QStringLiteral("预算"));
        QTest::keyClick(list->searchField(), Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return gate->enteredSoFar() == before + 1; })) << "the search is under way";
        const uint64_t started = list->loadsStarted();
        c.start(*container);
        ASSERT_TRUE(waitFor([&] { return list->loadsStarted() > started; }, 8000)) << "the other load has started";
        gate->setOpen(true);
        ASSERT_TRUE(waitFor([&] { return !list->isLoading() && !list->isSyncing(); }));
        const auto matches = expected(true);
        ASSERT_FALSE(matches.empty());
        EXPECT_EQ(shown(), matches);
        EXPECT_EQ(list->model()->rowCount(), int(matches.size()));
        EXPECT_EQ(list->categoryCountLabel()->text(), QString::number(matches.size()));
        EXPECT_EQ(list->model()->searchText(), QStringLiteral("预算"));
        ASSERT_TRUE(waitFor([&] { return detailShown(matches.front()); }));

        // Cleared, with the same kind of load started before the clearing has ended.
        list->searchField()->clear();
        c.start(*container);
        ASSERT_TRUE(waitFor([&] { return list->model()->searchText().isEmpty() && !list->isLoading() && !list->isSyncing(); }, 8000));
        EXPECT_EQ(shown(), expected(false));
        EXPECT_EQ(list->categoryCountLabel()->text(), QString::number(expected(false).size()));
        container.reset();
    }
}

TEST_F(RecordListTest, CategoriesFilterAndTheSameChoiceDoesNothing)
{
    auto a = addRecord("r1", "甲", now - 3000, 0);
    a->categoryId = "c-work";
    EPPhoneCallPersistenceManager::sharedManager().updateCallRecordCategory(*a);
    addRecord("r2", "乙", now - 2000, 0);
    server->script("transfer/record/category",
                   FakeBusinessApi::Reply::success(
                       {{"data_list",
                         {{{"category_name", "全部"}, {"category_id", ""}, {"category_count", 2}, {"create_time", 1}},
                          {{"category_name", "工作"}, {"category_id", "c-work"}, {"category_count", 1}, {"create_time", 2}},
                          {{"category_name", 5}}}}}));
    makeList();
    ASSERT_TRUE(waitFor([] { return EPRecordCategoryHelper::shared().saver.categoryList.size() == 2; }));

    list->toggleCategoryMenu();
    ASSERT_TRUE(list->categoryMenu());
    list->selectCategory(1);
    list->hideCategoryMenu();
    settle();
    EXPECT_EQ(shownIds(), std::vector<std::string>{"r1"});
    const size_t before = announced.size();
    list->selectCategory(1);
    EXPECT_EQ(announced.size(), before);
    list->selectCategory(0);
    settle();
    EXPECT_EQ(shownIds().size(), 2u);
}

TEST_F(RecordListTest, DeletingARowSelectsItsNeighbour)
{
    addThree();
    makeList();
    auto& store = EPPhoneCallPersistenceManager::sharedManager();

    // The first row goes: the new first row is chosen.
    store.deleteRecord("r3");
    DongleKitManager::shared().deleteDetailRecordSubject.onNext("r3");
    settle();
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"r2", "r1"}));
    EXPECT_EQ(announced.back(), "r2");

    // The last row goes: the row before it is chosen.
    store.deleteRecord("r1");
    DongleKitManager::shared().deleteDetailRecordSubject.onNext("r1");
    settle();
    EXPECT_EQ(announced.back(), "r2");
    EXPECT_EQ(list->listView()->currentIndex().row(), 0);

    // An unknown id changes nothing.
    DongleKitManager::shared().deleteDetailRecordSubject.onNext("nope");
    settle();
    EXPECT_EQ(shownIds(), std::vector<std::string>{"r2"});

    // The only row goes: nothing is chosen.
    store.deleteRecord("r2");
    DongleKitManager::shared().deleteDetailRecordSubject.onNext("r2");
    settle();
    EXPECT_TRUE(shownIds().empty());
    EXPECT_EQ(announced.back(), "");
}

TEST_F(RecordListTest, ReloadWhileAPageIsDelayedKeepsTheMerge)
{
    std::vector<nlohmann::json> cloud;
    for (int i = 0; i < 120; ++i)
        cloud.push_back(cloudRecord("c" + std::to_string(i), now - 10'000'000 - uint64_t(i) * 1000, "云端"));
    serveCloudList(cloud, std::chrono::milliseconds(200));
    addRecord("local", "本地", now - 1000, 0);
    list = std::make_unique<KitRecordListViewController>();
    list->presentCloudSpaceIntroHook = [] {};
    ASSERT_TRUE(waitFor([&] { return server->requestsFor("transfer/list").size() == 1; }));
    // While the pages are under way the user reloads the list every way there is.
    DongleKitManager::shared().newRecordGenerateSubject.onNext({});
    search(QStringLiteral("本地"));
    list->clearSearch();
    drainMainQueue();
    ASSERT_TRUE(waitFor(
        [&] { return server->requestsFor("transfer/list").size() == 3 && !list->isSyncing() && !list->isLoading(); }, 8000));
    EXPECT_EQ(EPPhoneCallPersistenceManager::sharedManager().fetchAllRecord(false).size(), 121u);
    EXPECT_EQ(shownIds().size(), 121u);
    EXPECT_TRUE(EPPhoneCallPersistenceManager::sharedManager().fetchRecordById("local"));
}

TEST_F(RecordListTest, SignInStartsASyncOtherChangesDoNot)
{
    makeList();
    const size_t before = server->requestsFor("transfer/record/sync/info").size();
    auto& subject = UserAccountManager::shared().userInfoChangedSubject;
    subject.accept({UserAccounStatus::logout, std::nullopt});
    subject.accept({UserAccounStatus::didLogined, std::nullopt});
    pump(100);
    EXPECT_EQ(server->requestsFor("transfer/record/sync/info").size(), before);
    subject.accept({UserAccounStatus::loginedSuccess, std::nullopt});
    ASSERT_TRUE(waitFor([&] { return server->requestsFor("transfer/record/sync/info").size() == before + 1; }));
}

// The list is made at launch with the main screen, before the login screen has been
// answered: nothing of a user is asked for until someone signs in.
TEST_F(RecordListTest, NoSyncBeforeSignIn)
{
    EPPhoneCallPersistenceManager::setCurrentUserIdProvider([] { return std::string(); });
    list = std::make_unique<KitRecordListViewController>();
    list->presentCloudSpaceIntroHook = [] {};
    pump(KitRecordListViewController::kFirstSyncDelayMs + 300);
    EXPECT_TRUE(server->requestsFor("transfer/record/sync/info").empty());
    EXPECT_TRUE(server->requestsFor("transfer/list").empty());
    EXPECT_TRUE(server->requestsFor("transfer/record/category").empty());
    EPPhoneCallPersistenceManager::setCurrentUserIdProvider([] { return std::string(kUserId); });
    UserAccountManager::shared().userInfoChangedSubject.accept({UserAccounStatus::loginedSuccess, std::nullopt});
    EXPECT_TRUE(waitFor([&] { return server->requestsFor("transfer/record/sync/info").size() == 1; }));
}

TEST_F(RecordListTest, IntroShowsOnceAndEnablingHidesTheBanner)
{
    makeList();
    list->show();
    EXPECT_TRUE(waitFor([&] { return introShown == 1; }));
    EXPECT_TRUE(UserAccountManager::shared().appSetting().cloudSetting->autoBackupAlertFinished);
    list->hide();
    list->show();
    pump(30);
    EXPECT_EQ(introShown, 1);
    // A later run with the same settings offers nothing.
    auto second = std::make_unique<KitRecordListViewController>();
    second->presentCloudSpaceIntroHook = [this] { ++introShown; };
    second->show();
    pump(30);
    EXPECT_EQ(introShown, 1);
    second.reset();

    EXPECT_FALSE(list->cloudSpaceDisableBanner()->isHidden());
    list->enableCloudBackup();
    ASSERT_TRUE(waitFor([&] { return list->cloudSpaceDisableBanner()->isHidden(); }));
    const auto calls = server->requestsFor("user/other/config");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].body["param"]["auto_backup"], true);
    EXPECT_TRUE(UserAccountManager::shared().appSetting().cloudSetting->autoBackupEnable);
}

TEST_F(RecordListTest, EnablingFailureKeepsTheSetting)
{
    server->script("user/other/config", FakeBusinessApi::Reply::failure("100009", "失败"));
    makeList();
    list->enableCloudBackup();
    ASSERT_TRUE(waitFor([&] {
        auto* toast = list->findChild<ToastView*>();
        return toast && toast->message() == QStringLiteral("操作失败");
    })) << "the failure is told";
    EXPECT_FALSE(UserAccountManager::shared().appSetting().cloudSetting->autoBackupEnable);
    EXPECT_FALSE(list->cloudSpaceDisableBanner()->isHidden());
}

TEST_F(RecordListTest, RefusalShowsTheWarningSheet)
{
    makeList();
    list->show();
    list->showCloudSpaceRefuseAlert();
    KitPlainAlertController* alert = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<KitPlainAlertController*>(widget); found && found->isVisible())
                alert = found;
        return alert != nullptr;
    }));
    EXPECT_EQ(alert->okButtonTitle, QStringLiteral("启用云空间"));
    EXPECT_EQ(alert->cancelButtonTitle, QStringLiteral("拒绝启用"));
    EXPECT_TRUE(alert->content.contains(QStringLiteral("若不启用云空间，软件卸载后，您的录音数据将全部丢失。")));
    ASSERT_TRUE(alert->clickBlock);
    alert->clickBlock(true);
    ASSERT_TRUE(waitFor([&] { return server->requestsFor("user/other/config").size() == 1; }));
    alert->close();
}

TEST(CloudSpaceIntroTest, ReportsTheChoiceAfterClosing)
{
    for (int button = 0; button < 3; ++button) {
        KitCloudSpaceIntroViewController intro;
        std::vector<bool> choices;
        bool visibleWhenCalled = true;
        intro.clickBlock = [&](bool open) {
            choices.push_back(open);
            visibleWhenCalled = intro.isVisible();
        };
        intro.show();
        QAbstractButton* buttons[] = {intro.openButton(), intro.cancelButton(), intro.closeButton()};
        buttons[button]->click();
        EXPECT_FALSE(intro.isVisible());
        if (button == 2) {
            EXPECT_TRUE(choices.empty());
        } else {
            EXPECT_EQ(choices, std::vector<bool>{button == 0});
            EXPECT_FALSE(visibleWhenCalled);
        }
    }
    const QString html = KitCloudSpaceIntroViewController::smallLabelHtml();
    EXPECT_TRUE(html.contains(QStringLiteral(">新用户帐号启用后，</span>")));
    EXPECT_TRUE(html.contains(QStringLiteral(">免费提供 6000 分钟。</span>")));
}

TEST_F(RecordListTest, ContainerFollowsTheAnnouncedRecord)
{
    addThree();
    container = std::make_unique<KitRecordContainerViewController>();
    int made = 0;
    container->setDetailFactory([&](const std::string& id) {
        ++made;
        auto* label = new QLabel(QString::fromStdString(id));
        return label;
    });
    // The list's first read and its first sync each end by announcing the newest record,
    // which the page shows; an announcement after the picks below would undo them.
    ASSERT_TRUE(waitFor([&] { return !server->requestsFor("transfer/list").empty(); }));
    ASSERT_TRUE(waitFor([&] {
        auto* list = container->listVC();
        return list->hasLoaded() && !list->isLoading() && !list->isSyncing() && !announced.empty()
            && container->shownRecordId() == announced.back();
    }, 4000));
    EXPECT_EQ(container->shownRecordId(), "r3");
    container->showDetail("r2");
    EXPECT_EQ(container->shownRecordId(), "r2");
    ASSERT_TRUE(container->detail());
    EXPECT_TRUE(container->emptyImage()->isHidden());
    const int before = made;
    QPointer<QWidget> first = container->detail();
    container->showDetail("r2");
    EXPECT_EQ(made, before);
    EXPECT_EQ(container->detail(), first.data());
    container->showDetail("r1");
    EXPECT_EQ(made, before + 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    container->showDetail("");
    EXPECT_FALSE(container->detail());
    EXPECT_FALSE(container->emptyImage()->isHidden());
    EXPECT_TRUE(container->emptyLabel()->isHidden());
    EXPECT_EQ(container->listVC()->width(), KitRecordContainerViewController::kListWidth);
}

TEST_F(RecordListTest, EmptyListShowsTheEmptyText)
{
    container = std::make_unique<KitRecordContainerViewController>();
    ASSERT_TRUE(waitFor([&] { return container->listVC()->hasLoaded() && !container->listVC()->isLoading(); }));
    drainMainQueue();
    EXPECT_FALSE(container->emptyLabel()->isHidden());
    EXPECT_EQ(container->listVC()->categoryCountLabel()->text(), QStringLiteral("0"));
    EXPECT_EQ(announced.back(), "");
}

// Writes the page as a user sees it when SK_SCREENSHOT_DIR names a folder.
TEST_F(RecordListTest, RecordPageScreenshot)
{
    const char* folder = std::getenv("SK_SCREENSHOT_DIR");
    if (!folder)
        GTEST_SKIP() << "SK_SCREENSHOT_DIR not set";
    const char* titles[] = {"产品周会纪要", "客户回访：续约方案", "招聘面试 后端工程师", "季度预算评审",
                            "与供应商的电话", "播客录音 第 12 期", "团队分享：性能优化", "项目复盘",
                            "用户访谈 #3", "法务咨询", "周末家庭通话", "英语口语练习"};
    for (int i = 0; i < 12; ++i) {
        const std::string id = "s" + std::to_string(i);
        auto record = addRecord(id, titles[i], now - uint64_t(i) * 20 * 3600'000, 0, uint64_t(i % 4 == 2 ? 3 : i % 2),
                                uint64_t(30000 + i * 170000));
        record->subtitle = i % 3 == 0 ? std::string() : std::string("大家好，今天我们主要讨论方案的预算和排期。");
        EPPhoneCallPersistenceManager::sharedManager().refreshCallRecordTempContentIfNeed(id);
        if (i % 3 != 0)
            addSentence(id, "大家好，今天我们主要讨论方案的预算和排期。", 0);
        EPPhoneCallPersistenceManager::sharedManager().refreshCallRecordTempContentIfNeed(id);
    }
    container = std::make_unique<KitRecordContainerViewController>();
    container->listVC()->presentCloudSpaceIntroHook = [] {};
    container->resize(1100, 720);
    container->show();
    ASSERT_TRUE(waitFor([&] { return container->listVC()->hasLoaded() && !container->listVC()->isLoading(); }));
    search(QStringLiteral("预算"), container->listVC());
    container->listVC()->listView()->setCurrentIndex(container->listVC()->model()->index(1));
    drainMainQueue();
    const QString path = QString::fromUtf8(folder) + QStringLiteral("/record-page.png");
    ASSERT_TRUE(container->grab().save(path));
}

} // namespace

namespace {

double luminance(const QColor& colour)
{
    auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

// The chosen category is readable whether its menu is open or closed: the caption's
// colour against what is drawn behind it, as the button's click leaves it.
// The record page as a user with a long history meets it: thousands of records, the whole
// list scrollable to its last row, and a call with a long transcript open beside it.
TEST_F(RecordListTest, LongListAndLongTranscriptOnTheRecordPage)
{
    constexpr int kRecords = 3000;
    for (int i = 0; i < kRecords - 1; ++i)
        addRecord("h" + std::to_string(i), "历史记录 " + std::to_string(i), now - 3600'000 - uint64_t(i) * 600'000, 0,
                  uint64_t(i % 2), 60'000 + uint64_t(i) * 1000);
    addRecord("long", "年度规划长会", now - 1000, 0, 0, 3'600'000);
    auto& store = EPPhoneCallPersistenceManager::sharedManager();
    for (int i = 0; i < 1500; ++i) {
        EPSentenceModel sentence;
        sentence.sentenceId = "long-" + std::to_string(i);
        sentence.content = "第" + std::to_string(i) + "句：我们讨论一下这个方案的预算和排期，看看还有什么问题。";
        sentence.audioStartOffset = uint64_t(i) * 2000;
        sentence.audioEndOffset = uint64_t(i) * 2000 + 1800;
        sentence.paragraphIndex = uint64_t(i / 3);
        sentence.source = (i / 3) % 2 ? 1 : 2;
        sentence.isFinal = true;
        ASSERT_TRUE(store.insertNewSentence(sentence, "long"));
    }
    container = std::make_unique<KitRecordContainerViewController>();
    container->listVC()->presentCloudSpaceIntroHook = [] {};
    container->setDetailFactory([](const std::string& id) -> QWidget* {
        auto* detail = new KitRecordDetailViewController();
        detail->showRecord(id);
        return detail;
    });
    container->resize(1100, 720);
    container->show();
    auto* list = container->listVC();
    const auto shownDetail = [&] { return qobject_cast<KitRecordDetailViewController*>(container->detail()); };
    ASSERT_TRUE(waitFor([&] {
        return list->hasLoaded() && !list->isLoading() && shownDetail() && !shownDetail()->isLoading() &&
               shownDetail()->recordId() == "long";
    }));
    EXPECT_EQ(list->categoryCountLabel()->text(), QString::number(kRecords));
    ASSERT_EQ(shownDetail()->dataSource().size(), 500u);

    // Every row can be scrolled to: the last one is there, painted at the bottom.
    QListView* view = list->listView();
    const QModelIndex last = view->model()->index(kRecords - 1, 0);
    ASSERT_TRUE(waitFor([&] {
        view->scrollTo(last, QAbstractItemView::PositionAtBottom);
        const QRect row = view->visualRect(last);
        return !row.isEmpty() && view->viewport()->rect().contains(row);
    }));
    EXPECT_EQ(view->model()->data(last, KitRecordListModel::TitleRole).toString(),
              QStringLiteral("历史记录 %1").arg(kRecords - 2));
    // The transcript scrolled to its middle.
    QListView* transcript = shownDetail()->scrollView();
    transcript->scrollTo(transcript->model()->index(250, 0), QAbstractItemView::PositionAtTop);
    EXPECT_TRUE(waitFor([&] { return transcript->verticalScrollBar()->value() > 0; }));
    if (const char* folder = std::getenv("SK_SCREENSHOT_DIR")) {
        EXPECT_TRUE(container->grab().save(QString::fromUtf8(folder) + QStringLiteral("/record-page-long.png")));
    }
}

TEST_F(RecordListTest, ChosenCategoryReadsWithTheMenuOpenOrClosed)
{
    makeList();
    list->resize(264, 600);
    list->show();
    drainMainQueue();
    for (bool open : {true, false}) {
        list->categoryButton()->click();
        ASSERT_EQ(list->categoryMenu() != nullptr, open);
        drainMainQueue();
        // The caption's text colour, and the button's face beside the caption.
        const QColor text = list->categoryNameLabel()->palette().color(QPalette::WindowText);
        QImage page(list->size(), QImage::Format_RGB32);
        page.fill(Asset::Greytone_BG().color());
        list->render(&page);
        const QPoint face = list->categoryButton()->mapTo(list.get(), QPoint(2, list->categoryButton()->height() / 2));
        const QColor behind = page.pixelColor(face);
        EXPECT_GE(contrast(text, behind), 4.5) << (open ? "open: " : "closed: ") << text.name().toStdString() << " on "
                                               << behind.name().toStdString();
    }
}
