#include "DetailTestSupport.h"

#include "base/Environment.h"
#include "base/xlog/Xlog.h"
#include "base/xlog/XlogCrypto.h"
#include "foundation/log/LogHelper.h"
#include "screens/export/ExportManager.h"
#include "screens/export/MinizipLibrary.h"
#include "screens/export/RecordExportAlertController.h"
#include "support/ProcessFileLock.h"
#include "uikit/controls/SimpleBackImageButton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sys/stat.h>

using detailtest::DetailTest;

namespace {

EPSentenceModelPtr sentence(uint64_t paragraph, const std::string& role, const std::string& content,
                            const std::string& translation)
{
    auto s = std::make_shared<EPSentenceModel>();
    s->paragraphIndex = paragraph;
    if (!role.empty())
        s->roleName = role;
    s->content = content;
    if (!translation.empty())
        s->translatedContent = translation;
    return s;
}

class Export : public DetailTest {
protected:
    ExportManager::Result run(const EPRecordModelPtr& record, ExportSelectType type, const std::string& folder)
    {
        ExportManager::Result result;
        bool done = false;
        ExportManager::shared().handleExportMissionFrom(record, type, folder, [&](const ExportManager::Result& r) {
            result = r;
            done = true;
        });
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return done; }, std::chrono::seconds(30)));
        return result;
    }
    std::string folder()
    {
        const std::string path = home() + "/exports";
        std::filesystem::create_directories(path);
        return path;
    }
    static QStringList names(const std::vector<std::string>& paths)
    {
        QStringList list;
        for (const auto& p : paths)
            list << QFileInfo(QString::fromStdString(p)).fileName();
        return list;
    }
};

} // namespace

TEST(ExportText, ParagraphsLabelsAndTranslations)
{
    const auto text = ExportManager::exportText({sentence(0, "A", "你好", "Hello"), sentence(0, "A", "。", ""),
                                                 sentence(1, "B", "嗯", "Um")});
    EXPECT_EQ(text, "\nA：你好。\n\nHello\n\nB：嗯\n\nUm");
    EXPECT_EQ(QString::fromStdString(text).split('\n').size(), 8);
    EXPECT_EQ(ExportManager::exportText({}), "\n");
}

TEST(ExportText, FileNamesByRecordKind)
{
    EPRecordModel call;
    call.recordType = 0;
    call.title = "张三";
    EXPECT_EQ(ExportManager::exportFileName(call, true), "和张三的通话记录");
    EXPECT_EQ(ExportManager::exportFileName(call, false), "和张三的通话音频");
    call.isTitleEdit = true;
    call.title = "周会";
    EXPECT_EQ(ExportManager::exportFileName(call, true), "周会");
    EPRecordModel media;
    media.recordType = 1;
    media.title = "";
    EXPECT_EQ(ExportManager::exportFileName(media, true), "音视频录音");
    // Microphone records are named as the list shows them, never by a string-table key.
    const struct {
        std::string title;
        int headsetModel;
        QString name;
    } mics[] = {{"会议纪要", 0, "会议纪要"}, {"", 0, "麦克风录音"}, {"", 2, "现场录音"}};
    for (const auto& m : mics) {
        EPRecordModel mic;
        mic.recordType = 3;
        mic.title = m.title;
        mic.headsetModel = m.headsetModel;
        for (bool isText : {true, false}) {
            EXPECT_EQ(ExportManager::exportFileName(mic, isText), m.name) << m.title << " " << m.headsetModel;
            EXPECT_FALSE(ExportManager::looksLikeKey(ExportManager::exportFileName(mic, isText)));
        }
    }
    // A title never escapes the folder or hides the file.
    EXPECT_EQ(ExportManager::sanitizedFileName("../a/b\nc"), "_a_b_c");
    EXPECT_EQ(exportSelectTypeFromRawValue(2), ExportSelectType::audioOnly);
    EXPECT_FALSE(exportSelectTypeFromRawValue(4).has_value());
}

TEST_F(Export, TwoChannelCallIsMixedToM4aAndASecondExportDoesNotOverwrite)
{
    auto record = addCall("1765600205000", "张三");
    addSentences("1765600205000", {{"s1", "你好", 0, 1, 0, 900, "Hello", "", ""}});
    const auto first = run(record, ExportSelectType::audioAndText, folder());
    ASSERT_TRUE(first.succeeded()) << (first.errors.empty() ? "" : first.errors.front());
    ASSERT_EQ(first.written.size(), 2u);
    EXPECT_TRUE(names(first.written)[0].startsWith("和张三的通话音频（2025-12-1"));
    EXPECT_TRUE(names(first.written)[0].endsWith(").m4a") || names(first.written)[0].endsWith("）.m4a"));
    EXPECT_TRUE(names(first.written)[1].endsWith("）.txt"));
    EXPECT_EQ(testsupport::readFile(first.written[1]), "你好\n\nHello");

    // ffprobe sees one AAC stream as long as the longer channel (4 s).
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,channels:format=duration", "-of",
                            "default=noprint_wrappers=1", QString::fromStdString(first.written[0])});
    ASSERT_TRUE(probe.waitForFinished(testsupport::scaledMs(30000)));
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    EXPECT_TRUE(out.contains("codec_name=aac")) << out.toStdString();
    const auto duration = out.section("duration=", 1).trimmed().toDouble();
    EXPECT_NEAR(duration, 4.0, 0.1) << out.toStdString();
    // The mix in the cache folder is gone after the copy.
    EXPECT_TRUE(QDir(QString::fromStdString(base::Environment::cacheDirectory())).entryList({"export-*"}).isEmpty());

    const auto second = run(record, ExportSelectType::audioAndText, folder());
    ASSERT_TRUE(second.succeeded());
    EXPECT_TRUE(names(second.written)[0].endsWith(" (1).m4a")) << names(second.written)[0].toStdString();
    EXPECT_TRUE(names(second.written)[1].endsWith(" (1).txt"));
    EXPECT_EQ(testsupport::readFile(first.written[1]), "你好\n\nHello");
    EXPECT_EQ(QDir(QString::fromStdString(folder())).entryList(QDir::Files).size(), 4);
}

TEST_F(Export, ChoiceOfContentAndSourceExtension)
{
    auto media = addMedia("1765600205001", "", 1.0);
    const auto audio = run(media, ExportSelectType::audioOnly, folder());
    ASSERT_TRUE(audio.succeeded());
    ASSERT_EQ(names(audio.written).size(), 1);
    EXPECT_TRUE(names(audio.written)[0].startsWith("音视频录音（"));
    EXPECT_TRUE(names(audio.written)[0].endsWith(".wav"));
    EXPECT_EQ(testsupport::readFile(audio.written[0]), testsupport::readFile(media->absoluteOtherAudioPath()));

    const auto text = run(media, ExportSelectType::textOnly, folder());
    ASSERT_TRUE(text.succeeded());
    ASSERT_EQ(text.written.size(), 1u);
    EXPECT_EQ(testsupport::readFile(text.written[0]), "\n");
}

TEST_F(Export, UnwritableFolderIsAFailureAndWritesNothing)
{
    auto media = addMedia("1765600205002", "会议", 1.0);
    // A read-only folder for an ordinary user; as root (which writes anywhere) a folder
    // path under a regular file, which no one can write into.
    std::string locked = folder() + "/locked";
    if (geteuid() == 0) {
        testsupport::writeFile(folder() + "/plain", "x");
        locked = folder() + "/plain/sub";
    } else {
        std::filesystem::create_directories(locked);
        chmod(locked.c_str(), 0500);
    }
    exportedFileURLs().clear();
    const auto result = run(media, ExportSelectType::audioAndText, locked);
    chmod(locked.c_str(), 0700);
    EXPECT_FALSE(result.succeeded());
    EXPECT_TRUE(result.written.empty());
    // One reason, in words the user can act on.
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0], (geteuid() == 0 ? "无法创建文件夹 " : "没有权限写入文件夹 ") + locked);
    EXPECT_TRUE(exportedFileURLs().empty());
    if (geteuid() != 0) {
        EXPECT_TRUE(QDir(QString::fromStdString(locked)).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

// The offered download folder does not exist on a fresh account: it is made.
TEST_F(Export, MissingFolderIsCreated)
{
    auto media = addMedia("1765600205003", "会议", 1.0);
    const std::string target = home() + "/no/such/folder";
    const auto result = run(media, ExportSelectType::audioAndText, target);
    ASSERT_TRUE(result.succeeded()) << (result.errors.empty() ? "" : result.errors.front());
    ASSERT_EQ(result.written.size(), 2u);
    for (const auto& path : result.written)
        EXPECT_EQ(QFileInfo(QString::fromStdString(path)).path().toStdString(), target);
}

TEST_F(Export, LogFolderIsZippedWithItsFiles)
{
    const std::string logs = LogHelper::logDirectory();
    std::filesystem::create_directories(logs + "/old");
    testsupport::writeFile(logs + "/a.xlog", std::string(5000, 'x'));
    testsupport::writeFile(logs + "/old/b.xlog", "bee");
    std::optional<std::string> archive;
    bool done = false;
    ExportManager::shared().exportLog(folder(), [&](const std::optional<std::string>& path, const std::string&) {
        archive = path;
        done = true;
    });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return done; }, std::chrono::seconds(30)));
    ASSERT_TRUE(archive.has_value());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(*archive)).fileName().startsWith("VeskKit_Log_"));
    QProcess list;
    list.start("python3", {"-c", "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); print(sorted(z.namelist())); "
                                 "print(len(z.read('a.xlog')))",
                           QString::fromStdString(*archive)});
    ASSERT_TRUE(list.waitForFinished(testsupport::scaledMs(30000)));
    const QString out = QString::fromUtf8(list.readAllStandardOutput());
    EXPECT_TRUE(out.contains("'a.xlog'") && out.contains("'old/b.xlog'")) << out.toStdString();
    EXPECT_TRUE(out.contains("5000"));

    // A folder that does not exist yet is made; one that cannot be made is told why.
    std::string error;
    done = false;
    ExportManager::shared().exportLog(home() + "/missing/logs", [&](const std::optional<std::string>& path, const std::string& why) {
        archive = path;
        error = why;
        done = true;
    });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return done; }, std::chrono::seconds(30)));
    ASSERT_TRUE(archive.has_value()) << error;
    EXPECT_EQ(QFileInfo(QString::fromStdString(*archive)).path().toStdString(), home() + "/missing/logs");

    testsupport::writeFile(home() + "/a-file", "x");
    done = false;
    ExportManager::shared().exportLog(home() + "/a-file/logs", [&](const std::optional<std::string>& path, const std::string& why) {
        archive = path;
        error = why;
        done = true;
    });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return done; }, std::chrono::seconds(30)));
    EXPECT_FALSE(archive.has_value());
    EXPECT_EQ(error, "无法创建文件夹 " + home() + "/a-file/logs");
}

// Where flock() is carried out as a whole-file fcntl() lock (an NFS home), closing any
// descriptor of the log's cache file or of the day's log file lets the log's lock on it go
// while the log still writes there. The export takes both files through the log: the
// locks outlive it, and the archive holds the files' bytes, under their own names.
TEST_F(Export, TheLogExportKeepsTheLocksOfTheCacheAndTheDaysLogAndHoldsTheirBytes)
{
    const auto keys = *base::xlog::XlogCrypto::generateKeyPair();
    setenv("SONQUILL_LOG_PUBLIC_KEY", base::xlog::XlogCrypto::toHex(keys.publicKey).c_str(), 1);
    std::filesystem::create_directories(LogHelper::logDirectory());
    const std::string cache = LogHelper::logDirectory() + "/EPLOG.mmap";
    testsupport::ProcessFileLock lock(cache);
    ASSERT_TRUE(lock.taken());
    const std::string dayName = "EPLOG_" + QDate::currentDate().toString("yyyyMMdd").toStdString() + ".xlog";
    testsupport::ProcessFileLock dayLock(LogHelper::logDirectory() + "/" + dayName);
    ASSERT_TRUE(dayLock.taken());
    LogHelper::xlogInit();
    ASSERT_EQ(base::xlog::Xlog::appender().cacheFilePath(), cache);
    KITLOG("written before the export");

    std::optional<std::string> archive;
    std::string error;
    bool done = false;
    ExportManager::shared().exportLog(folder(), [&](const std::optional<std::string>& path, const std::string& why) {
        archive = path;
        error = why;
        done = true;
    });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return done; }, std::chrono::seconds(30)));
    ASSERT_TRUE(archive.has_value()) << error;
    EXPECT_TRUE(lock.held()) << "the export let the cache's lock go";
    EXPECT_TRUE(dayLock.held()) << "the export let the day's log file's lock go";
    const std::string held = lock.contents();
    const std::string dayHeld = dayLock.contents();

    const std::string unpacked = home() + "/unpacked";
    QProcess unzip;
    unzip.start("python3", {"-c", "import sys,zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])",
                            QString::fromStdString(*archive), QString::fromStdString(unpacked)});
    ASSERT_TRUE(unzip.waitForFinished(testsupport::scaledMs(30000)));
    ASSERT_EQ(unzip.exitCode(), 0) << unzip.readAllStandardError().toStdString();
    ASSERT_TRUE(std::filesystem::exists(unpacked + "/EPLOG.mmap"));
    const std::string zipped = testsupport::readFile(unpacked + "/EPLOG.mmap");
    EXPECT_EQ(zipped.size(), held.size());
    EXPECT_TRUE(zipped == held) << "the archive's cache is not the held file's bytes";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(unpacked))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"EPLOG.mmap", dayName}));
    ASSERT_FALSE(dayHeld.empty()) << "the flush wrote no block";
    EXPECT_TRUE(testsupport::readFile(unpacked + "/" + dayName) == dayHeld)
        << "the archive's log file is not the day's file's bytes";
    EXPECT_NE(testsupport::decodedLogText(unpacked, keys.privateKey).find("written before the export"), std::string::npos);

    // The stand-in goes with a closed descriptor: the log's own close lets it go.
    LogHelper::xLogDeinit();
    unsetenv("SONQUILL_LOG_PUBLIC_KEY");
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(dayLock.held());
}

namespace {

// The entries of a zip archive, sorted.
std::vector<std::string> zipEntries(const std::string& archive)
{
    QProcess list;
    list.start("python3", {"-c", "import sys,zipfile; print('\\n'.join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))",
                           QString::fromStdString(archive)});
    if (!list.waitForFinished(testsupport::scaledMs(30000)) || list.exitCode() != 0)
        return {"(unreadable archive)"};
    std::vector<std::string> names;
    for (const QString& name : QString::fromUtf8(list.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        names.push_back(name.toStdString());
    return names;
}

} // namespace

// Past midnight the log's writer starts the next day's file, at any moment of an export.
// The export takes the log's own files from the log and only earlier days' files from the
// folder, so it never opens the new day's file and the writer keeps its lock there (the
// stand-in goes with any closed descriptor, as flock() on an NFS home does). The day
// changes once before the export (the new file is there when the folder is walked) and
// once between the copy of the held files and the walk.
TEST_F(Export, TheLogExportAcrossMidnightLeavesTheNewDaysFileToTheWriter)
{
    const auto keys = *base::xlog::XlogCrypto::generateKeyPair();
    // Tonight, so that the log's clean-up of old files keeps the ones made now.
    const QDate today = QDate::currentDate();
    const time_t beforeMidnight = QDateTime(today, QTime(23, 59, 59)).toSecsSinceEpoch();
    std::atomic<time_t> clock{beforeMidnight};
    auto dayFile = [](const QDate& date) { return "EPLOG_" + date.toString("yyyyMMdd").toStdString() + ".xlog"; };
    const std::string logs = LogHelper::logDirectory();
    std::filesystem::create_directories(logs);
    testsupport::writeFile(logs + "/" + dayFile(today.addDays(-1)), "the day before");
    testsupport::ProcessFileLock cacheLock(logs + "/EPLOG.mmap");
    std::optional<testsupport::ProcessFileLock> dayLock(std::in_place, logs + "/" + dayFile(today));
    // Made by the stand-in as the writer makes it with its first block after midnight.
    testsupport::ProcessFileLock nextDayLock(logs + "/" + dayFile(today.addDays(1)));
    ASSERT_TRUE(cacheLock.taken() && dayLock->taken() && nextDayLock.taken());
    base::xlog::XlogConfig config;
    config.directory = logs;
    config.namePrefix = "EPLOG";
    config.publicKeyHex = base::xlog::XlogCrypto::toHex(keys.publicKey);
    config.clock = [&clock] { return clock.load(); };
    ASSERT_TRUE(base::xlog::Xlog::appenderOpen(config));
    KITLOG("before midnight");
    const std::vector<std::string> earlierAndHeld = {"EPLOG.mmap", dayFile(today.addDays(-1)), dayFile(today)};

    std::optional<std::string> archive;
    std::string error;
    bool done = false;
    ExportManager::shared().exportLog(folder(), [&](const std::optional<std::string>& path, const std::string& why) {
        archive = path;
        error = why;
        done = true;
    });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return done; }, std::chrono::seconds(30)));
    ASSERT_TRUE(archive.has_value()) << error;
    EXPECT_TRUE(nextDayLock.held()) << "the export opened the next day's file";
    EXPECT_TRUE(cacheLock.held());
    EXPECT_TRUE(dayLock->held());
    EXPECT_EQ(zipEntries(*archive), earlierAndHeld);

    const auto held = LogHelper::heldFiles(ExportManager::kLogWriterWait);
    ASSERT_TRUE(held.has_value());
    // The writer closes the old day's file as it starts the next one, which lets the
    // stand-in's lock go by itself.
    dayLock.reset();
    clock = beforeMidnight + 2;
    KITLOG("after midnight");
    ASSERT_TRUE(LogHelper::xLogFlush(ExportManager::kLogWriterWait));
    ASSERT_FALSE(nextDayLock.contents().empty()) << "the writer did not start the next day's file";
    const std::string across = folder() + "/across.zip";
    ASSERT_TRUE(ExportManager::zipFolder(logs, across, &error, *held)) << error;
    EXPECT_TRUE(nextDayLock.held()) << "the zip opened the file the writer started after the copy";
    EXPECT_TRUE(cacheLock.held());
    EXPECT_EQ(zipEntries(across), earlierAndHeld);

    const std::string unpacked = home() + "/unpacked";
    QProcess unzip;
    unzip.start("python3", {"-c", "import sys,zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])",
                            QString::fromStdString(across), QString::fromStdString(unpacked)});
    ASSERT_TRUE(unzip.waitForFinished(testsupport::scaledMs(30000)));
    const std::string text = testsupport::decodedLogText(unpacked, keys.privateKey);
    EXPECT_NE(text.find("before midnight"), std::string::npos) << text;
    EXPECT_EQ(text.find("after midnight"), std::string::npos) << text;
    base::xlog::Xlog::appenderClose();
}

// The zip library comes with the first archive, not with the program (every test runs in
// a process of its own); without it the export reports the failure and leaves nothing.
TEST_F(Export, TheZipLibraryIsLoadedWithTheFirstLogExportOnly)
{
    EXPECT_FALSE(miniziplibrary::isLoaded());
    EXPECT_FALSE(testsupport::libraryMapped("libminizip.so"));
    testsupport::writeFile(LogHelper::logDirectory() + "/a.xlog", "log");
    std::optional<std::string> archive;
    bool done = false;
    ExportManager::shared().exportLog(folder(), [&](const std::optional<std::string>& path, const std::string&) {
        archive = path;
        done = true;
    });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return done; }, std::chrono::seconds(30)));
    EXPECT_TRUE(archive.has_value());
    EXPECT_TRUE(miniziplibrary::isLoaded());
    EXPECT_TRUE(testsupport::libraryMapped("libminizip.so"));
}

TEST_F(Export, WithoutTheZipLibraryTheLogExportFailsAndWritesNothing)
{
    ASSERT_TRUE(miniziplibrary::useLibraryForTesting("libminizip-not-installed.so.1"));
    std::string error;
    EXPECT_FALSE(miniziplibrary::load(&error));
    EXPECT_NE(error.find("libminizip-not-installed"), std::string::npos) << error;
    EXPECT_FALSE(miniziplibrary::useLibraryForTesting("libminizip.so.1")) << "only before the first load";
    testsupport::writeFile(LogHelper::logDirectory() + "/a.xlog", "log");
    std::optional<std::string> archive;
    std::string why;
    bool done = false;
    ExportManager::shared().exportLog(folder(), [&](const std::optional<std::string>& path, const std::string& reason) {
        archive = path;
        why = reason;
        done = true;
    });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return done; }, std::chrono::seconds(30)));
    EXPECT_FALSE(archive.has_value());
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(QDir(QString::fromStdString(folder())).isEmpty()) << "no archive, finished or partial";
    EXPECT_FALSE(testsupport::libraryMapped("libminizip.so"));
}

TEST_F(Export, SheetRemembersOneFolderPerMode)
{
    RecordExportAlertController log(true);
    log.choosePath("/tmp/logs-here");
    RecordExportAlertController logAgain(true);
    EXPECT_EQ(logAgain.exportPath(), "/tmp/logs-here");
    RecordExportAlertController record(false);
    EXPECT_EQ(record.exportPath(), RecordExportAlertController::defaultFolder());
    record.clickRadioButton(3);
    EXPECT_EQ(record.selectedType(), ExportSelectType::textOnly);
    record.clickRadioButton(7);
    EXPECT_EQ(record.selectedType(), ExportSelectType::textOnly);
}

// Both sheets offer the desktop's download folder (as the user's XDG folders name it)
// when it exists, and the home folder while it does not.
TEST_F(Export, SheetsOfferTheDownloadFolderWhenItExistsElseHome)
{
    const std::string downloads = home() + "/下载";
    std::filesystem::create_directories(home() + "/.config");
    testsupport::writeFile(home() + "/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
    for (bool log : {false, true}) {
        std::filesystem::remove_all(downloads);
        EXPECT_EQ(RecordExportAlertController(log).exportPath().toStdString(), home()) << log;
        std::filesystem::create_directories(downloads);
        EXPECT_EQ(RecordExportAlertController(log).exportPath().toStdString(), downloads) << log;
    }
}

// The keyboard starts on Export and Return confirms; Return on Cancel, reached with
// Tab, cancels instead.
TEST_F(Export, SheetStartsOnExportAndReturnTakesTheFocusedButton)
{
    for (bool tabToCancel : {false, true}) {
        RecordExportAlertController sheet(false);
        int confirmed = 0;
        sheet.closure = [&](const std::string&, ExportSelectType) { ++confirmed; };
        sheet.show();
        QApplication::setActiveWindow(&sheet);
        ASSERT_EQ(sheet.focusWidget(), static_cast<QWidget*>(sheet.comfirmButton()));
        if (tabToCancel) {
            for (QAbstractButton* button : sheet.findChildren<QAbstractButton*>())
                if (button->text() == QStringLiteral("取消"))
                    button->setFocus(Qt::TabFocusReason);
            ASSERT_NE(sheet.focusWidget(), static_cast<QWidget*>(sheet.comfirmButton()));
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(&sheet, &press);
        EXPECT_EQ(confirmed, tabToCancel ? 0 : 1) << tabToCancel;
        EXPECT_FALSE(sheet.isVisible()) << tabToCancel;
    }
}
