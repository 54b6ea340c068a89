// How the record page looks after what a user does on it: the list after a delete from
// the detail, the banner of a cloud space left off, and the notice of a cloud space refused.
#include "screens/RecordListFixture.h"

#include "screens/container/KitRecordContainerViewController.h"
#include "screens/detail/KitRecordDeleteAlertController.h"
#include "screens/detail/KitRecordDetailViewController.h"
#include "screens/recordlist/KitCloudListSync.h"
#include "screens/recordlist/KitRecordListModel.h"
#include "screens/recordlist/KitRecordListViewController.h"
#include "screens/recordmode/KitCloudSpaceIntroViewController.h"
#include "uikit/controls/KitPlainAlertController.h"
#include "uikit/controls/SimpleBackImageButton.h"
#include "uikit/controls/PhraseWrapLabel.h"

#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>
#include <QToolButton>

using namespace screenstest;

namespace {

void shoot(QWidget* widget, const QString& name)
{
    if (const QByteArray folder = qgetenv("SK_SCREENSHOT_DIR"); !folder.isEmpty())
        widget->grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name + QStringLiteral(".png")));
}

class RecordPageLooks : public RecordListFixture {
protected:
    void TearDown() override
    {
        page.reset();
        RecordListFixture::TearDown();
    }

    // The record page as the main window shows it, with the newest record open; the
    // cloud-space offer of a first visit only when asked for.
    void showPage(bool offerCloudSpace = false)
    {
        page = std::make_unique<KitRecordContainerViewController>();
        KitRecordListViewController* list = page->listVC();
        if (!offerCloudSpace)
            list->presentCloudSpaceIntroHook = [] {};
        list->cloudSync().setEndDelay(std::chrono::milliseconds(50));
        page->setDetailFactory([](const std::string& id) -> QWidget* {
            auto* detail = new KitRecordDetailViewController();
            detail->showRecord(id);
            return detail;
        });
        page->resize(1000, 640);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        ASSERT_TRUE(waitFor([&] { return list->hasLoaded() && !list->isSyncing() && shownDetail(); }));
    }

    // The detail of the record the list selected, once it has read that record.
    KitRecordDetailViewController* shownDetail() const
    {
        auto* detail = qobject_cast<KitRecordDetailViewController*>(page->detail());
        if (!detail || detail->isLoading() || !detail->recordModel())
            return nullptr;
        return detail->recordModel()->recordId == page->shownRecordId() ? detail : nullptr;
    }

    std::string selectedId() const
    {
        const int row = page->listVC()->listView()->currentIndex().row();
        const auto& shown = page->listVC()->shownRecords();
        return row >= 0 && size_t(row) < shown.size() ? shown[size_t(row)]->recordId.value_or("") : std::string();
    }

    // The detail's delete button, then the confirmation sheet's.
    void deleteFromDetail()
    {
        KitRecordDetailViewController* detail = shownDetail();
        ASSERT_NE(detail, nullptr);
        QToolButton* button = nullptr;
        for (auto* candidate : detail->findChildren<QToolButton*>())
            if (candidate->toolTip() == QStringLiteral("删除") && candidate->isVisible())
                button = candidate;
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        KitRecordDeleteAlertController* sheet = nullptr;
        ASSERT_TRUE(waitFor([&] {
            for (auto* candidate : page->window()->findChildren<KitRecordDeleteAlertController*>())
                if (candidate->isVisible())
                    sheet = candidate;
            return sheet != nullptr;
        }));
        QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    }

    std::unique_ptr<KitRecordContainerViewController> page;
};

} // namespace

// A delete from the detail opens the record that took the deleted one's place; the list
// stays where the user left it, its top row whole: a list only a little longer than its
// view (it once scrolled by that little, cutting the top row's title), a long list
// scrolled down, and the last row of a list scrolled to its end.
TEST_F(RecordPageLooks, DeletingFromTheDetailKeepsTheListWhereItWas)
{
    // The rows the list shows whole at once, from a page with one record.
    addRecord("r100", "会议记录 1", now - 3600'000);
    showPage();
    QListView* view = page->listVC()->listView();
    const int rowHeight = view->visualRect(page->listVC()->model()->index(0)).height();
    ASSERT_GT(rowHeight, 0);
    const int rowsInSight = view->viewport()->height() / rowHeight;
    page.reset();

    struct Case {
        const char* name;
        int records;
        int scrolledRows; // the list scrolled by whole rows before the pick
        int picked;       // the row the user opens and deletes; -1 the last
    };
    const Case cases[] = {
        {"a list a little longer than its view", rowsInSight + 2, 0, 1},
        {"a long list scrolled down", rowsInSight + 8, 3, 5},
        {"the last row of a list scrolled to its end", rowsInSight + 8, 100, -1},
    };
    int stored = 1;
    int made = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (; stored < c.records; ++stored, ++made)
            addRecord("r" + std::to_string(100 + made), "会议记录 " + std::to_string(made + 1),
                      now - uint64_t(made + 1) * 3600'000);
        showPage();
        KitRecordListViewController* list = page->listVC();
        view = list->listView();
        ASSERT_EQ(int(list->shownRecords().size()), c.records);
        view->verticalScrollBar()->setValue(c.scrolledRows * rowHeight);
        const int scrolled = view->verticalScrollBar()->value();
        const int picked = c.picked >= 0 ? c.picked : c.records - 1;
        const std::string deleted = list->shownRecords()[size_t(picked)]->recordId.value_or("");
        const QRect pickedRow = view->visualRect(list->model()->index(picked));
        ASSERT_TRUE(view->viewport()->rect().contains(pickedRow)) << "the row to pick is in sight";
        const auto topRowWhole = [&] {
            const QModelIndex top = view->indexAt(QPoint(view->viewport()->width() / 2, 0));
            return top.isValid() && view->visualRect(top).top() >= 0;
        };
        const bool wholeBefore = topRowWhole();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pickedRow.center());
        ASSERT_TRUE(waitFor([&] { return page->shownRecordId() == deleted && shownDetail(); }));
        const QString shot = QStringLiteral("record-page-delete-%1-rows-scrolled-%2").arg(c.records).arg(c.scrolledRows);
        shoot(page.get(), shot + QStringLiteral("-before"));

        deleteFromDetail();
        --stored;
        // The neighbour: the record after the deleted one, or before it when it was last.
        ASSERT_TRUE(waitFor([&] {
            return int(list->shownRecords().size()) == c.records - 1 && !selectedId().empty()
                   && page->shownRecordId() == selectedId() && shownDetail();
        }));
        EXPECT_EQ(view->currentIndex().row(), std::min(picked, c.records - 2));
        shoot(page.get(), shot + QStringLiteral("-after"));
        EXPECT_EQ(view->verticalScrollBar()->value(), std::min(scrolled, view->verticalScrollBar()->maximum()));
        if (wholeBefore) {
            EXPECT_TRUE(topRowWhole()) << "the top row is cut";
        }
        EXPECT_TRUE(view->viewport()->rect().contains(view->visualRect(view->currentIndex())));
        page.reset();
    }
}

// The banner of a cloud space left off breaks only between its phrases: on the list at
// the width the page gives it, and its label made narrower and wider, as another font
// size would make it.
TEST_F(RecordPageLooks, CloudSpaceBannerBreaksBetweenPhrases)
{
    addRecord("r1", "会议记录", now - 3600'000);
    showPage();
    QWidget* banner = page->listVC()->cloudSpaceDisableBanner();
    ASSERT_FALSE(banner->isHidden());
    QLabel* onPage = banner->findChild<QLabel*>();
    ASSERT_NE(onPage, nullptr);
    shoot(page.get(), QStringLiteral("record-page-cloud-banner"));
    const QString whole = QStringLiteral("云空间未开启，录音仅保存在本机");
    const QStringList phrases = {QStringLiteral("云空间未开启，"), QStringLiteral("录音仅保存在本机")};
    // Each line the label shows is the message or one of its phrases, and wraps no further
    // at the label's width.
    const auto expectBreaksBetweenPhrases = [&](QLabel* label) {
        const QStringList lines = label->text().split(u'\n');
        EXPECT_EQ(lines.join(QString()), whole);
        for (const QString& line : lines) {
            EXPECT_TRUE(line == whole || phrases.contains(line)) << line.toStdString();
            QTextLayout layout(line, label->font());
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine wrapped = layout.createLine(); wrapped.isValid(); wrapped = layout.createLine())
                wrapped.setLineWidth(label->contentsRect().width());
            layout.endLayout();
            EXPECT_EQ(layout.lineCount(), 1) << line.toStdString() << " breaks inside a word at "
                                             << label->contentsRect().width();
        }
    };
    {
        SCOPED_TRACE("on the page");
        expectBreaksBetweenPhrases(onPage);
    }
    PhraseWrapLabel label(phrases);
    label.setFont(onPage->font());
    label.show();
    const int natural = QFontMetrics(label.font()).horizontalAdvance(whole);
    for (const int width : {natural * 2 / 3, natural - 4, natural + 4, natural * 2}) {
        SCOPED_TRACE(width);
        label.resize(width, 60);
        expectBreaksBetweenPhrases(&label);
        EXPECT_EQ(label.text() == whole, width > natural);
    }
}

// The first visit offers the cloud space; 暂不开启 brings the notice of what is lost
// without it. Its message is balanced so that no line ends on a lone character, and its
// lines still end between words, never inside one ("全 / 部丢失").
TEST_F(RecordPageLooks, CloudSpaceNoticeBreaksBetweenWords)
{
    addRecord("r1", "会议记录", now - 3600'000);
    showPage(true);
    const auto shown = []<typename Sheet>(Sheet*) -> Sheet* {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* sheet = qobject_cast<Sheet*>(widget); sheet && sheet->isVisible())
                return sheet;
        return nullptr;
    };
    KitCloudSpaceIntroViewController* intro = nullptr;
    ASSERT_TRUE(waitFor([&] { return (intro = shown(static_cast<KitCloudSpaceIntroViewController*>(nullptr))); }));
    ASSERT_EQ(intro->cancelButton()->text(), QStringLiteral("暂不开启"));
    QTest::mouseClick(intro->cancelButton(), Qt::LeftButton);
    KitPlainAlertController* notice = nullptr;
    ASSERT_TRUE(waitFor([&] { return (notice = shown(static_cast<KitPlainAlertController*>(nullptr))); }));
    ASSERT_EQ(notice->objectName(), QStringLiteral("cloudSpaceRefuseAlert"));
    pump(50);
    shoot(notice, QStringLiteral("record-page-cloud-notice"));

    // The lines as the label lays them out.
    QLabel* label = notice->contentLabel();
    QStringList lines;
    for (const QString& paragraph : label->text().split(u'\n')) {
        QTextLayout layout(paragraph, label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
            line.setLineWidth(label->contentsRect().width());
        layout.endLayout();
        for (int i = 0; i < layout.lineCount(); ++i)
            lines << paragraph.mid(layout.lineAt(i).textStart(), layout.lineAt(i).textLength());
    }
    ASSERT_GT(lines.size(), 2) << "the message wraps";
    const QStringList words = {QStringLiteral("全部"), QStringLiteral("丢失"), QStringLiteral("录音"),
                               QStringLiteral("数据"), QStringLiteral("启用"), QStringLiteral("软件"),
                               QStringLiteral("隐私"), QStringLiteral("安全"), QStringLiteral("加密"),
                               QStringLiteral("保护"), QStringLiteral("环节"), QStringLiteral("存储"),
                               QStringLiteral("传输"), QStringLiteral("严格")};
    for (int i = 1; i < lines.size(); ++i) {
        const QString around = lines[i - 1].right(1) + lines[i].left(1);
        EXPECT_FALSE(words.contains(around)) << "\"" << around.toStdString() << "\" is broken across lines: "
                                             << lines.join(u'/').toStdString();
        EXPECT_GE(lines[i].size(), 2) << lines.join(u'/').toStdString();
    }
    notice->reject();
}
