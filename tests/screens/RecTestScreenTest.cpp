/*
 * Drives the recognition-test screen by posting result models through the default notification
 * center under the screen's notification name. It then reads back the screen's paragraph data, its
 * list and table views, and its reload counter. Helpers build results, post them, pump the event
 * loop and count dark and red pixels in a list row, which tells settled text from the changing
 * tail. The tests cover building paragraphs, merging many posts into one reload, ignoring other
 * names and payloads, handing off posts from another thread, and ending the timer and observation
 * with the screen.
 */
#include "screens/rectest/RecTestItemDelegate.h"
#include "screens/rectest/RecTestViewController.h"
#include "screens/rectest/simpleCell.h"

#include "base/NotificationCenter.h"
#include "speech/EPRecResultModel.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QTableWidget>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace {

// The split flag sets shouldSplitParagraph, which the screen takes as the start of a new
// paragraph.
EPRecResultModel result(const std::string& content, bool isFinish, bool split = false)
{
    EPRecResultModel model;
    model.content = content;
    model.isFinish = isFinish;
    model.shouldSplitParagraph = split;
    return model;
}

void post(const EPRecResultModel& model)
{
    base::NotificationCenter::defaultCenter().post(RecTestViewController::kNotificationName, model);
}

// The condition never holds, so this returns only when the timeout ends, running events for ms
// milliseconds.
void pump(int ms)
{
    testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(ms));
}

// Returns false if the condition still fails after five seconds, so callers assert on it.
bool waitFor(const std::function<bool()>& condition)
{
    return testsupport::processEventsUntil(condition, std::chrono::seconds(5));
}

struct Paragraph {
    QString fix;
    QString tail;
};

// Copies the settled and unsettled text of each paragraph out of the screen's models, so a test
// can check both at once.
std::vector<Paragraph> paragraphs(const RecTestViewController& screen)
{
    std::vector<Paragraph> list;
    for (const auto& model : screen.data())
        list.push_back({model->fixContent, model->unFinalContent});
    return list;
}

// Counts the black and the red pixels a list row draws.
std::pair<int, int> blackAndRed(QListView* list, int row)
{
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    const QImage image = list->viewport()->grab(rect).toImage();
    int black = 0;
    int red = 0;
    // A pixel counts as black when all three channels are under 60, and as red when red is over
    // 200 and the others are under 60; anti-aliased edge pixels count as neither.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            black += c.red() < 60 && c.green() < 60 && c.blue() < 60;
            red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
        }
    return {black, red};
}

} // namespace

TEST(RecTestScreen, ResultsBuildParagraphsWithSettledTextAndAChangingTail)
{
    RecTestViewController screen;
    screen.resize(900, 500);
    screen.show();

    // The first partial result opens the first paragraph, all of it still changing.
    post(result("今天", false));
    ASSERT_EQ(screen.data().size(), 1u);
    EXPECT_EQ(screen.data()[0]->fixContent, QString());
    EXPECT_EQ(screen.data()[0]->unFinalContent, QStringLiteral("今天"));
    // The data changed as soon as the post was made, but the view reloads only on the refresh
    // timer, so the test waits for the counter to reach 1.
    ASSERT_TRUE(waitFor([&] { return screen.reloadCount() == 1; }));
    pump(50);
    EXPECT_EQ(screen.collectionView()->model()->rowCount(), 1);
    auto [black, red] = blackAndRed(screen.collectionView(), 0);
    EXPECT_EQ(black, 0);
    EXPECT_GT(red, 0);

    // A final result settles; the next partial is the new tail.
    post(result("今天天气很好。", true));
    post(result("我们", false));
    ASSERT_TRUE(waitFor([&] { return screen.reloadCount() == 2; }));
    pump(50);
    const QModelIndex first = screen.collectionView()->model()->index(0, 0);
    EXPECT_EQ(first.data().toString(), QStringLiteral("今天天气很好。我们"));
    // The settled sentence 今天天气很好。 is seven characters, full stop included, so the delegate draws
    // those seven black and the two-character tail 我们 red.
    EXPECT_EQ(first.data(RecTestItemDelegate::FixLengthRole).toInt(), 7);
    std::tie(black, red) = blackAndRed(screen.collectionView(), 0);
    EXPECT_GT(black, 0);
    EXPECT_GT(red, 0);

    // A new paragraph drops the old one's unsettled tail and starts a row.
    post(result("下一段", false, true));
    post(result("下一段开始。", true));
    ASSERT_TRUE(waitFor([&] { return screen.reloadCount() == 3; }));
    pump(50);
    const auto rows = paragraphs(screen);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].fix, QStringLiteral("今天天气很好。"));
    EXPECT_EQ(rows[0].tail, QString());
    EXPECT_EQ(rows[1].fix, QStringLiteral("下一段开始。"));
    EXPECT_EQ(screen.collectionView()->model()->rowCount(), 2);
    std::tie(black, red) = blackAndRed(screen.collectionView(), 1);
    EXPECT_GT(black, 0);
    EXPECT_EQ(red, 0);

    // The table shows the same paragraphs, whole and red, on blue.
    ASSERT_EQ(screen.tableView()->rowCount(), 2);
    auto* cell = qobject_cast<simpleCell*>(screen.tableView()->cellWidget(1, 0));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->label->text(), QStringLiteral("下一段开始。"));
    EXPECT_EQ(cell->label->font().pixelSize(), 17);
    // Each list row is as high as its text measured 8 narrower, plus 9.
    const int width = screen.collectionView()->viewport()->width();
    EXPECT_EQ(screen.collectionView()->visualRect(first).height(),
              RecTestItemDelegate::itemSize(first.data().toString(), width).height());

    if (const QByteArray folder = qgetenv("SK_SCREENSHOT_DIR"); !folder.isEmpty())
        screen.grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(QStringLiteral("rec-test-screen.png")));
}

TEST(RecTestScreen, ManyResultsWithinOneTickReloadOnce)
{
    RecTestViewController screen;
    for (int i = 0; i < 10; ++i)
        post(result(std::string("片段") + std::to_string(i), i % 3 == 2));
    // Posting updates the data at once but leaves the reload to the timer, so none has happened
    // yet.
    EXPECT_EQ(screen.reloadCount(), 0);
    ASSERT_TRUE(waitFor([&] { return screen.reloadCount() == 1; }));
    // Two more refresh intervals show that once needRefresh is cleared, later ticks do not reload
    // again.
    pump(2 * RecTestViewController::kRefreshIntervalMs + 50);
    EXPECT_EQ(screen.reloadCount(), 1);
    EXPECT_FALSE(screen.needRefresh());
}

TEST(RecTestScreen, OtherNotificationsAndObjectsChangeNothing)
{
    RecTestViewController screen;
    auto& center = base::NotificationCenter::defaultCenter();
    center.post(RecTestViewController::kNotificationName);
    center.post(RecTestViewController::kNotificationName, std::string("不是识别结果"));
    // An empty shared pointer is rejected just like a missing payload or a string.
    center.post(RecTestViewController::kNotificationName, std::shared_ptr<EPRecResultModel>());
    center.post("testAAB", result("别的通知", true));
    center.post("KitA2DPRecordStartNotification", result("别的通知", true));
    EXPECT_TRUE(screen.data().empty());
    EXPECT_FALSE(screen.needRefresh());
    // A shared result is taken like a plain one.
    center.post(RecTestViewController::kNotificationName, std::make_shared<EPRecResultModel>(result("共享", true)));
    ASSERT_EQ(screen.data().size(), 1u);
    EXPECT_EQ(screen.data()[0]->fixContent, QStringLiteral("共享"));
}

TEST(RecTestScreen, ResultsFromAnotherThreadAreAppliedOnTheMainThread)
{
    RecTestViewController screen;
    // The worker is joined before the check, so empty data here means the result was queued to the
    // main thread and not applied on the posting thread.
    std::thread poster([] { post(result("线程", true)); });
    poster.join();
    EXPECT_TRUE(screen.data().empty());
    ASSERT_TRUE(waitFor([&] { return screen.data().size() == 1; }));
    EXPECT_EQ(screen.data()[0]->fixContent, QStringLiteral("线程"));
}

TEST(RecTestScreen, TimerAndObservationEndWithTheScreen)
{
    auto screen = std::make_unique<RecTestViewController>();
    // QPointer turns null when the timer is destroyed, which is how the test sees that the timer
    // ends with the screen.
    QPointer<QTimer> timer = screen->refreshTimer();
    ASSERT_TRUE(timer && timer->isActive());
    post(result("关闭前", false));
    screen.reset();
    EXPECT_TRUE(timer.isNull());
    // Results after the screen has gone reach nothing (the sanitizer build would catch
    // a call into the freed screen).
    post(result("关闭后", true));
    std::thread poster([] { post(result("关闭后", true)); });
    poster.join();
    // Gives any delivery queued by the worker thread time to run after the screen is gone.
    pump(3 * RecTestViewController::kRefreshIntervalMs);
}
