#include "AppShellFixture.h"

#include "base/Environment.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "foundation/records/StorageProblem.h"
#include "uikit/controls/KitPlainAlertController.h"
#include "uikit/controls/SimpleBackImageButton.h"

#include <QLabel>
#include <QPointer>
#include <QTest>

#include <filesystem>
#include <thread>

namespace apptest {
namespace {

KitPlainAlertController* visibleStorageSheet(QWidget* window)
{
    for (auto* sheet : window->findChildren<KitPlainAlertController*>(QStringLiteral("storageProblemSheet")))
        if (sheet->isVisible())
            return sheet;
    return nullptr;
}

size_t visibleStorageSheets(QWidget* window)
{
    size_t count = 0;
    for (auto* sheet : window->findChildren<KitPlainAlertController*>(QStringLiteral("storageProblemSheet")))
        count += sheet->isVisible() ? 1 : 0;
    return count;
}

} // namespace

// A damaged store set aside at launch is told in a sheet. While it is open the fresh
// store cannot be opened either and a recording finds the disk full (reported from its
// own thread), and each is reported again: once the user has read the first sheet, the
// other two follow one after another, in the order they came, each once.
TEST_F(AppShell, StorageProblemsReportedWhileASheetIsOpenFollowItInTurn)
{
    signedInEarlier();
    StorageProblem::resetForTesting();
    EPPhoneCallPersistenceManager::resetForTesting();
    const std::string db = base::Environment::containerPath("Documents/CallRecord/call.db");
    ASSERT_TRUE(base::Environment::makePrivateDirectories(base::Environment::containerPath("Documents/CallRecord")));
    testsupport::writeFile(db, std::string(8192, '\x5a'));
    launch();
    ASSERT_TRUE(waitFor([&] { return visibleStorageSheet(window.get()) != nullptr; }));
    const QString out = qEnvironmentVariable("SK_SCREENSHOT_DIR");
    if (!out.isEmpty())
        window->grab().save(out + "/storage-problem-1-window.png");

    // The fresh store stops opening: the next use reports it.
    EPPhoneCallPersistenceManager::resetForTesting();
    std::filesystem::remove(db);
    std::filesystem::create_directory(db);
    EPPhoneCallPersistenceManager::sharedManager();
    const std::string audioFolder = base::Environment::containerPath("Documents/CallRecord/Audio");
    std::thread recording([&] {
        StorageProblem::report({StorageProblem::Kind::diskFull, audioFolder});
        StorageProblem::report({StorageProblem::Kind::diskFull, audioFolder});
    });
    recording.join();
    const auto reported = StorageProblem::reported();
    ASSERT_GE(reported.size(), 3u);
    StorageProblem::report(reported.front());
    StorageProblem::report({StorageProblem::Kind::storeNotWritable, db});
    testsupport::processEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(visibleStorageSheets(window.get()), 1u);

    const std::vector<QString> told = {QStringLiteral("已损坏"), QStringLiteral("无法写入录音数据库“%1”").arg(QString::fromStdString(db)),
                                       QStringLiteral("磁盘空间不足")};
    QPointer<KitPlainAlertController> previous;
    for (size_t i = 0; i < told.size(); ++i) {
        SCOPED_TRACE(i);
        KitPlainAlertController* sheet = nullptr;
        ASSERT_TRUE(waitFor([&] {
            sheet = visibleStorageSheet(window.get());
            return previous.isNull() && sheet != nullptr;
        }));
        EXPECT_TRUE(sheet->contentLabel()->text().contains(told[i])) << sheet->contentLabel()->text().toStdString();
        EXPECT_EQ(visibleStorageSheets(window.get()), 1u);
        EXPECT_FALSE(sheet->cancelButton()->isVisible());
        if (!out.isEmpty())
            sheet->grab().save(out + QStringLiteral("/storage-problem-sheet-%1.png").arg(i + 1));
        previous = sheet;
        QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    }
    // Nothing more: every repeat was left out.
    testsupport::processEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(visibleStorageSheets(window.get()), 0u);
    EXPECT_EQ(delegate->storageProblemSheet(), nullptr);
    StorageProblem::resetForTesting();
}

} // namespace apptest
