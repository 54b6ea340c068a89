// The record page's moving pictures (the sync button's reload animation, the detail's
// waiting spinner) and the export and delete sheets as a user sees them.
#include "DetailTestSupport.h"
#include "screens/ScreensFixture.h"

#include "foundation/SharedSignals.h"
#include "screens/detail/DetailLoadingImageView.h"
#include "screens/detail/KitRecordDeleteAlertController.h"
#include "screens/detail/KitRecordDetailViewController.h"
#include "screens/export/ExportManager.h"
#include "screens/export/ExportSuccessAlertController.h"
#include "screens/export/RecordExportAlertController.h"
#include "screens/recordlist/KitRecordListViewController.h"
#include "screens/recordmode/KitCloudSpaceIntroViewController.h"
#include "uikit/controls/SimpleBackImageButton.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMovie>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>

using Reply = FakeBusinessApi::Reply;

namespace {

void shoot(QWidget* widget, const char* name)
{
    if (const char* folder = std::getenv("SK_SCREENSHOT_DIR")) {
        EXPECT_TRUE(widget->grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(QString::fromLatin1(name))));
    }
}

QImage iconImage(const QToolButton* button)
{
    return button->icon().pixmap(QSize(18, 18)).toImage();
}

class SyncAnimation : public screenstest::ScreensTest {};

} // namespace

// The sync button plays the reload animation for the sync it started, ignores clicks
// while it plays, and shows its still icon again when the sync ends.
TEST_F(SyncAnimation, ButtonPlaysTheReloadAnimationUntilItsSyncEnds)
{
    KitRecordListViewController list;
    list.presentCloudSpaceIntroHook = [] {};
    list.resize(264, 400);
    list.show();
    ASSERT_TRUE(waitFor([&] { return !server->requestsFor("transfer/list").empty() || list.isSyncing(); }));
    ASSERT_TRUE(waitFor([&] { return !list.isSyncing(); }, 4000));

    QMovie* movie = list.syncImageView();
    ASSERT_TRUE(movie->isValid()) << movie->lastErrorString().toStdString();
    EXPECT_GT(movie->frameCount(), 1);
    EXPECT_EQ(movie->state(), QMovie::NotRunning);
    const QImage still = iconImage(list.syncButton());

    const size_t before = server->requestsFor("transfer/record/sync/info").size();
    list.syncButton()->click();
    EXPECT_EQ(movie->state(), QMovie::Running);
    list.syncButton()->click();
    const int firstFrame = movie->currentFrameNumber();
    ASSERT_TRUE(waitFor([&] { return movie->currentFrameNumber() != firstFrame; }, 1000));
    EXPECT_NE(iconImage(list.syncButton()), still);
    if (const char* folder = std::getenv("SK_SCREENSHOT_DIR"))
        list.grab(list.syncButton()->geometry().adjusted(-200, -12, 12, 12))
            .save(QDir(QString::fromLocal8Bit(folder)).filePath(QStringLiteral("record-list-syncing.png")));

    ASSERT_TRUE(waitFor([&] { return !list.isSyncing(); }, 4000));
    EXPECT_EQ(server->requestsFor("transfer/record/sync/info").size(), before + 1) << "the second click is ignored";
    EXPECT_EQ(movie->state(), QMovie::NotRunning);
    EXPECT_EQ(iconImage(list.syncButton()), still);
}

namespace {

class DetailSpinner : public detailtest::DetailTest {};

} // namespace

// A record whose cloud transcript was never fetched shows the spinner while it is
// fetched; the spinner turns, and stops when the fetch has failed.
TEST_F(DetailSpinner, TurnsWhileTheCloudTranscriptIsFetched)
{
    auto record = std::make_shared<EPRecordModel>();
    record->recordId = "1765600205020";
    record->title = "云端转写";
    record->createTime = 1765600205020;
    record->recordType = EPRecordTypeMedia;
    record->duration = 2000;
    record->userId = "10001";
    record->orginType = 2;
    record->cloud_id = "c20";
    record->lastUpdateTime = 0;
    record->cloudLastUpdateTime = 5;
    record->speakerAudioPath = std::string(EPRecordModel::kA2DPAudioFolder) + "/1765600205020.wav";
    detailtest::writeWave(record->absoluteOtherAudioPath(), detailtest::steppedTone(2.0, 440));
    ASSERT_TRUE(store().insertNewRecord(*record));
    server->script("transfer/detail", Reply::failure("500001", "busy").after(std::chrono::milliseconds(900)));

    KitRecordDetailViewController detail;
    detail.resize(700, 600);
    detail.show();
    detail.showRecord("1765600205020");
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !detail.isLoading(); }));
    DetailLoadingImageView* spinner = detail.loadingImageView();
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isVisible());
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return spinner->isAnimating(); }));
    const qreal first = spinner->angle();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return spinner->angle() < first - 30; }))
        << "it turns against the clock";
    shoot(&detail, "record-detail-loading.png");

    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !spinner->isVisible(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(spinner->isAnimating());
    EXPECT_EQ(spinner->angle(), 0);
}

namespace {

class Sheets : public screenstest::ScreensTest {};

} // namespace

// The export sheet in both modes, the success sheet and the delete sheet, drawn over a
// window as the detail and the settings page open them.
TEST_F(Sheets, ExportAndDeleteSheetsAreTheToolkitsSheets)
{
    QWidget window;
    window.resize(900, 640);
    window.show();

    RecordExportAlertController record(false, &window);
    record.choosePath(QStringLiteral("/home/user/Downloads"));
    record.open();
    pump(50);
    shoot(&record, "sheet-export-record.png");

    RecordExportAlertController log(true, &window);
    log.open();
    pump(50);
    shoot(&log, "sheet-export-log.png");

    ExportSuccessAlertController success(false, &window);
    success.open();
    pump(50);
    shoot(&success, "sheet-export-success.png");

    KitRecordDeleteAlertController remove(&window);
    remove.open();
    pump(50);
    shoot(&remove, "sheet-delete.png");
}

// The cloud-space offer holds its text and buttons without an empty band between them.
TEST_F(Sheets, CloudSpaceOfferFitsItsContent)
{
    QWidget window;
    window.resize(900, 640);
    KitCloudSpaceIntroViewController intro(&window);
    intro.open();
    pump(50);
    shoot(&intro, "sheet-cloud-space-offer.png");
    const int textBottom = intro.smallLabel()->geometry().bottom();
    const int buttonsTop = intro.openButton()->geometry().top();
    EXPECT_GT(buttonsTop, textBottom);
    EXPECT_LE(buttonsTop - textBottom, 32);
    EXPECT_LE(intro.height() - intro.openButton()->geometry().bottom(), 32);
    for (QAbstractButton* button : {intro.openButton(), intro.cancelButton()})
        EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()) + 24) << button->text().toStdString();
    intro.close();
}

// Each title of the success sheet fits its button with room on both sides, in both its
// forms, and the buttons lie inside the sheet.
TEST_F(Sheets, SuccessSheetButtonsHoldTheirTitles)
{
    QWidget window;
    window.resize(900, 640);
    window.show();
    for (const bool isExportLog : {false, true}) {
        SCOPED_TRACE(isExportLog ? "log" : "record");
        ExportSuccessAlertController success(isExportLog, &window);
        success.open();
        pump(50);
        QList<SimpleBackImageButton*> buttons; // the titled ones; the close cross has none
        for (auto* button : success.findChildren<SimpleBackImageButton*>())
            if (!button->text().isEmpty())
                buttons << button;
        ASSERT_EQ(buttons.size(), 2);
        for (const auto* button : buttons) {
            SCOPED_TRACE(button->text().toStdString());
            EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()) + 24);
            EXPECT_TRUE(success.rect().contains(button->geometry()));
        }
        EXPECT_EQ(buttons[0]->width(), buttons[1]->width());
        success.handleCloseAction();
    }
}

// A folder too long for the sheet is shown shortened, yet the export gets all of it;
// closing the sheet any way but confirm exports nothing.
TEST_F(Sheets, ExportSheetHandsOnTheWholeFolderAndOnlyOnConfirm)
{
    QWidget window;
    window.resize(900, 640);
    window.show();
    const QString folder = QStringLiteral("/home/user/文档/一个很长很长的文件夹名字/录音导出/二〇二六年十二月/客户回访");
    std::vector<std::pair<std::string, ExportSelectType>> calls;
    auto open = [&] {
        auto sheet = std::make_unique<RecordExportAlertController>(false, &window);
        sheet->closure = [&](const std::string& path, ExportSelectType type) { calls.emplace_back(path, type); };
        sheet->choosePath(folder);
        sheet->open();
        pump(30);
        return sheet;
    };

    auto sheet = open();
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    sheet = open();
    sheet->clickCancelButton();
    EXPECT_TRUE(calls.empty());

    sheet = open();
    const auto labels = sheet->findChildren<QLabel*>();
    const bool shortened = std::any_of(labels.begin(), labels.end(), [&](QLabel* label) {
        return label->toolTip() == folder && label->text() != folder && label->text().contains(QChar(0x2026));
    });
    EXPECT_TRUE(shortened);
    shoot(sheet.get(), "sheet-export-long-path.png");
    sheet->clickRadioButton(3);
    QTest::mouseClick(sheet->comfirmButton(), Qt::LeftButton);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, folder.toStdString());
    EXPECT_EQ(calls[0].second, ExportSelectType::textOnly);
    EXPECT_FALSE(sheet->isVisible());
}
