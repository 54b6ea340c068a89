/*
 * Carries out record exports and log exports. handleExportMissionFrom turns a record into an
 * ExportDataItem through exportItem and checks the folder with prepareFolder. It can have
 * EPWAVEHelper mix the audio first, then writes the audio and text through copyToNewFile and
 * writeNewFile, naming them with exportFileName, sanitizedFileName and availablePath. exportLog
 * runs on GlobalQueue: it flushes the log, takes copies of the held files, has zipFolder build a
 * ".part" archive and rename it into place, and reports back on MainQueue. Each path written is
 * appended to the shared exportedFileURLs list, which the success sheet reads and clears.
 */
#include "screens/export/ExportManager.h"

#include "base/Environment.h"
#include "base/GlobalQueue.h"
#include "base/MainQueue.h"
#include "foundation/Localization.h"
#include "foundation/VeskNSDate.h"
#include "foundation/audio/EPWAVEHelper.h"
#include "foundation/log/LogHelper.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <minizip/zip.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

namespace {

// What exportItem takes from a record: the formatted transcript and either a ready audio path or
// needsMix, meaning the audio has to be mixed first; when needsMix is set, audiopathMain stays
// empty.
struct ExportDataItem {
    std::string recordId;
    std::string title;
    std::string content;
    std::string audiopathMain;
    bool needsMix = false;
};

// Why a file could not be written, in words the user can act on.
std::string fileFailure(const QFileDevice& file, const std::string& path)
{
    // Only the last path component goes into the message, and the device's error code picks the
    // wording, so permission and full-disk cases read differently from other failures.
    const std::string name = QFileInfo(QString::fromStdString(path)).fileName().toStdString();
    switch (file.error()) {
    case QFileDevice::PermissionsError:
        return "没有权限写入 " + name;
    case QFileDevice::ResourceError:
    case QFileDevice::WriteError:
        return "写入 " + name + " 失败，磁盘可能已满";
    default:
        return "无法写入 " + name;
    }
}

// Writes data as a new file, whole or not at all.
bool writeNewFile(const std::string& path, const QByteArray& data, std::string* error)
{
    // QSaveFile writes to a temporary file and only creates path on commit, so a failed write
    // leaves nothing under the target name.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) {
        *error = fileFailure(file, path);
        return false;
    }
    // A short write counts as a failure, and the temporary file is dropped instead of committed.
    if (file.write(data) != data.size()) {
        *error = fileFailure(file, path);
        file.cancelWriting();
        return false;
    }
    // commit can still fail after every write succeeded, and its error is read from the same
    // device.
    if (!file.commit()) {
        *error = fileFailure(file, path);
        return false;
    }
    return true;
}

// Copies source to target in 1 MiB chunks through a QSaveFile, so target appears only once the
// whole copy has succeeded. A missing source and a read error get their own messages, apart from
// write errors. The source path goes only to the log.
bool copyToNewFile(const std::string& source, const std::string& target, std::string* error)
{
    QFile input(QString::fromStdString(source));
    if (!input.open(QIODevice::ReadOnly)) {
        *error = "找不到录音的音频文件";
        KITLOG(input.errorString().toStdString() + ": " + source);
        return false;
    }
    QSaveFile output(QString::fromStdString(target));
    if (!output.open(QIODevice::WriteOnly)) {
        *error = fileFailure(output, target);
        return false;
    }
    QByteArray buffer;
    // read returns an empty array both at end of file and on error, so the loop ends either way;
    // the error check after it tells the two apart.
    while (!(buffer = input.read(1 << 20)).isEmpty()) {
        if (output.write(buffer) != buffer.size()) {
            *error = fileFailure(output, target);
            output.cancelWriting();
            return false;
        }
    }
    if (input.error() != QFileDevice::NoError) {
        *error = "读取录音的音频文件失败";
        KITLOG(input.errorString().toStdString() + ": " + source);
        output.cancelWriting();
        return false;
    }
    if (!output.commit()) {
        *error = fileFailure(output, target);
        return false;
    }
    return true;
}

// Builds the export item for a record, or nullopt when recordType is outside 0 to 3. The
// transcript is fetched by recordId and formatted with exportText. A missing recordId or title
// becomes an empty string.
std::optional<ExportDataItem> exportItem(EPRecordModel& record)
{
    ExportDataItem item;
    item.recordId = record.recordId.value_or("");
    item.title = record.title.value_or("");
    item.content = ExportManager::exportText(
        EPPhoneCallPersistenceManager::sharedManager().fetchAllNormalSetenceByRecordId(record.recordId.value_or("")));
    // Type 0 is mixed unless the record is single-channel, in which case its other-audio path is
    // used as it is. Type 2 is always mixed, type 1 uses the other-audio path and type 3 the mic
    // path.
    switch (record.recordType) {
    case 0:
        item.needsMix = !record.isSingleChannelRecord();
        item.audiopathMain = item.needsMix ? std::string() : record.absoluteOtherAudioPath();
        break;
    case 1:
        item.audiopathMain = record.absoluteOtherAudioPath();
        break;
    case 2:
        item.needsMix = true;
        break;
    case 3:
        item.audiopathMain = record.absoluteMicAudioPath();
        break;
    default:
        KITLOG("遇到recordType非法");
        return std::nullopt;
    }
    return item;
}

} // namespace

// Created on first call and shared between ExportManager, which appends to it, and the success
// sheet, which empties it.
std::vector<std::string>& exportedFileURLs()
{
    static std::vector<std::string> urls;
    return urls;
}

ExportManager& ExportManager::shared()
{
    // Built on first call; the constructor is private, so this is the only instance.
    static ExportManager manager;
    return manager;
}

// Replaces slashes, backslashes and control characters with "_", trims, drops leading dots and
// caps the UTF-8 length. Example: " ../x " becomes " .._x " after replacement, ".._x" after
// trimming, and "_x" once the dots are gone.
QString ExportManager::sanitizedFileName(const QString& name)
{
    QString result;
    for (const QChar c : name) {
        if (c == '/' || c == '\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            result.append('_');
        else
            result.append(c);
    }
    // Trimming comes before the dot removal, so a name like " .x" still loses its dot.
    result = result.trimmed();
    // "." and ".." are not names; a leading dot would hide the file.
    while (result.startsWith('.'))
        result.remove(0, 1);
    // Leave room for the date part, " (n)" and the extension in a 255-byte name.
    while (result.toUtf8().size() > 180)
        result.chop(1);
    // A name left empty after all this, such as "..." or only spaces, falls back to 录音.
    return result.isEmpty() ? QStringLiteral("录音") : result;
}

std::string ExportManager::availablePath(const std::string& directory, const QString& fileName)
{
    const QDir dir(QString::fromStdString(directory));
    const QFileInfo info(fileName);
    const QString suffix = info.suffix();
    const QString stem = suffix.isEmpty() ? fileName : fileName.left(fileName.size() - suffix.size() - 1);
    QString candidate = fileName;
    for (int n = 1; QFileInfo::exists(dir.filePath(candidate)); ++n)
        candidate = stem + QStringLiteral(" (%1)").arg(n) + (suffix.isEmpty() ? QString() : "." + suffix);
    return dir.filePath(candidate).toStdString();
}

QString ExportManager::shownName(const std::string& key)
{
    // The second look-up resolves a translation that names another key.
    const std::string once = Localization::localized(key);
    const std::string twice = Localization::localized(once);
    // A result that is empty or still reads like a key counts as untranslated, so the fixed
    // Chinese fallbacks are used instead; any other key falls back to 录音.
    if (!twice.empty() && !looksLikeKey(QString::fromStdString(twice)))
        return QString::fromStdString(twice);
    // Without a translation installed, the words the record list would say.
    if (key == "widget_live_rec_title")
        return QStringLiteral("现场录音");
    if (key == "widget_mic_rec_title")
        return QStringLiteral("麦克风录音");
    return QStringLiteral("录音");
}

bool ExportManager::looksLikeKey(const QString& text)
{
    // Lower-case ASCII words joined by underscores, as the string tables name their texts.
    static const QRegularExpression key(QStringLiteral("[a-z][a-z0-9]*(_[a-z0-9]+)+"));
    // match is not anchored, so any text that contains such a run, for example "see my_file", also
    // counts as a key.
    return key.match(text).hasMatch();
}

// Types 0 and 2 use an edited title as it is; otherwise callType 1 gets a fixed name and other
// calls embed the title, so for title "Ann" the text name is "和Ann的通话记录". Type 3 keeps an edited
// or non-empty title, else asks shownName by headsetModel. An unknown type, or an edited empty
// title, yields an empty name, which sanitizedFileName turns into 录音.
QString ExportManager::exportFileName(const EPRecordModel& record, bool isText)
{
    const QString title = QString::fromStdString(record.title.value_or(""));
    switch (record.recordType) {
    case 0:
    case 2:
        if (record.isTitleEdit)
            return title;
        if (record.callType == 1)
            return isText ? QStringLiteral("通话记录") : QStringLiteral("通话音频");
        return (isText ? QStringLiteral("和%1的通话记录") : QStringLiteral("和%1的通话音频")).arg(title);
    case 1:
        return title.isEmpty() ? QStringLiteral("音视频录音") : title;
    case 3:
        if (record.isTitleEdit || !title.isEmpty())
            return title;
        return shownName(record.headsetModel == 2 ? "widget_live_rec_title" : "widget_mic_rec_title");
    default:
        return {};
    }
}

// Example: sentence A (paragraph 0, speaker "S1", "hi", translation "你好") then B (paragraph 1,
// role "R", "ok") gives "\nS1：hi\n\n你好\n\nR：ok\n". Sentences within one paragraph, and their
// translations, are joined with no separator.
std::string ExportManager::exportText(const std::vector<EPSentenceModelPtr>& sentences)
{
    std::string text;
    std::string pendingTranslation;
    std::string lastLabel;
    // Starting from the first sentence's paragraph stops the first sentence from emitting a
    // paragraph break; an empty list yields just "\n".
    uint64_t paragraph = sentences.empty() ? 0 : sentences.front()->paragraphIndex;
    for (const auto& sentence : sentences) {
        if (sentence->paragraphIndex != paragraph) {
            text += "\n";
            if (!pendingTranslation.empty()) {
                text += "\n" + pendingTranslation;
                pendingTranslation.clear();
            }
            paragraph = sentence->paragraphIndex;
            text += "\n";
        }
        const std::string role = sentence->roleName.value_or("");
        // roleName wins over speakerName. lastLabel carries across paragraphs, so a new paragraph
        // by the same speaker gets no new label. An unlabelled sentence resets it, so the next
        // labelled one is labelled again.
        const std::string label = !role.empty() ? role : sentence->speakerName.value_or("");
        if (label != lastLabel) {
            if (!label.empty())
                text += "\n" + label + "：";
            lastLabel = label;
        }
        text += sentence->content.value_or("");
        if (sentence->translatedContent && !sentence->translatedContent->empty())
            pendingTranslation += *sentence->translatedContent;
    }
    text += "\n";
    if (!pendingTranslation.empty())
        text += "\n" + pendingTranslation;
    return text;
}

void ExportManager::handleExportMissionFrom(const EPRecordModelPtr& record, ExportSelectType selectedType,
                                           const std::string& directorPath, Completion completion)
{
    // The written paths join exportedFileURLs before the completion runs, so the list already
    // holds them when it does.
    auto finish = [completion](const Result& result) {
        for (const auto& path : result.written)
            exportedFileURLs().push_back(path);
        if (completion)
            completion(result);
    };
    // Early failures report one error and no files, which makes Result::succeeded false.
    if (!record) {
        finish(Result{{}, {"找不到这条录音"}});
        return;
    }
    const auto item = exportItem(*record);
    if (!item) {
        KITLOG("生成 exportItem 失败");
        finish(Result{{}, {"这条录音的类型无法导出"}});
        return;
    }
    // The folder is checked before any mixing, so a bad folder fails without mixing any audio.
    if (const auto folderError = prepareFolder(directorPath)) {
        KITLOG(*folderError);
        finish(Result{{}, {*folderError}});
        return;
    }
    const QString date = VeskNSDate::getShareStringWithTimestamp(record->createTime);
    // audioAndText sets both flags; audioOnly clears wantsText, and textOnly clears wantsAudio.
    const bool wantsAudio = selectedType != ExportSelectType::textOnly;
    const bool wantsText = selectedType != ExportSelectType::audioOnly;

    // Audio first, then text; the text is written even when the audio fails.
    auto writeAll = [=](const std::string& audioSource, std::optional<std::string> audioError, bool removeSource) {
        // Files and errors are collected side by side, so a failed audio copy and a written text
        // give a Result with one of each.
        Result result;
        if (wantsAudio) {
            if (audioError) {
                KITLOG(*audioError);
                result.errors.push_back(*audioError);
            } else {
                // The extension comes from the source file, except that a mixed file is always
                // named ".m4a".
                QString extension = QFileInfo(QString::fromStdString(audioSource)).suffix();
                if (item->needsMix)
                    extension = QStringLiteral("m4a");
                const QString name = sanitizedFileName(exportFileName(*record, false)) + date + "." + extension;
                const std::string target = availablePath(directorPath, name);
                std::string error;
                if (copyToNewFile(audioSource, target, &error)) {
                    result.written.push_back(target);
                } else {
                    KITLOG(error);
                    result.errors.push_back(error);
                }
            }
            // removeSource is true only for the temporary mix, which is deleted whether or not the
            // copy worked.
            if (removeSource)
                QFile::remove(QString::fromStdString(audioSource));
        }
        if (wantsText) {
            const QString name = sanitizedFileName(exportFileName(*record, true)) + date + ".txt";
            const std::string target = availablePath(directorPath, name);
            std::string error;
            if (writeNewFile(target, QByteArray::fromStdString(item->content), &error)) {
                result.written.push_back(target);
            } else {
                KITLOG(error);
                result.errors.push_back(error);
            }
        }
        finish(result);
    };

    // Text only: no audio path is looked at.
    if (!wantsAudio) {
        writeAll({}, std::nullopt, false);
        return;
    }
    if (!item->needsMix) {
        if (item->audiopathMain.empty()) {
            KITLOG("exportItem audiopathMain 为空");
            writeAll({}, std::string("找不到录音的音频文件"), false);
            return;
        }
        writeAll(item->audiopathMain, std::nullopt, false);
        return;
    }
    // The two channels become one M4A in the cache folder; it is copied and then removed.
    const std::string mixName = "export-" + sanitizedFileName(QString::fromStdString(record->recordId.value_or(""))).toStdString() + ".m4a";
    // The callback treats a failure and a missing path alike; on success writeAll copies the mixed
    // file out and then removes it.
    EPWAVEHelper::compositAudioWith(*record, mixName,
                                    [writeAll](const std::optional<std::string>& path, bool success) {
                                        if (!success || !path)
                                            writeAll({}, std::string("合成音频失败"), false);
                                        else
                                            writeAll(*path, std::nullopt, true);
                                    });
}

// Checks in order: an empty path, an existing non-folder, creating a missing folder (mkpath
// creates the parents too), and then whether it is writable. The returned text is shown to the
// user.
std::optional<std::string> ExportManager::prepareFolder(const std::string& directory)
{
    if (directory.empty())
        return "没有选择导出文件夹";
    const QString path = QString::fromStdString(directory);
    const QFileInfo info(path);
    if (info.exists() && !info.isDir())
        return directory + " 不是文件夹";
    // A folder offered or remembered earlier may not exist (yet) on this account.
    if (!info.exists() && !QDir().mkpath(path))
        return "无法创建文件夹 " + directory;
    if (!QFileInfo(path).isWritable())
        return "没有权限写入文件夹 " + directory;
    return std::nullopt;
}

// Builds the archive at archivePath plus ".part" and renames it into place only when every step
// succeeded; on any failure the partial file is removed. fail only sets the message, when error is
// given, and returns false.
bool ExportManager::zipFolder(const std::string& folder, const std::string& archivePath, std::string* error,
                              const base::xlog::XlogAppender::HeldFiles& heldFiles)
{
    auto fail = [error](const std::string& message) {
        if (error)
            *error = message;
        return false;
    };
    const QDir root(QString::fromStdString(folder));
    if (!root.exists())
        return fail("找不到日志文件夹");
    // The archive goes next to its final name and is renamed into place, so that a
    // failed zip leaves nothing behind.
    const std::string partial = archivePath + ".part";
    zipFile zip = zipOpen64(partial.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return fail("无法创建压缩文件 " + archivePath);
    bool ok = true;
    // Held copies are keyed by canonical path, so a file the iterator reaches under another
    // spelling still matches; copies whose path does not resolve are dropped.
    std::map<QString, const base::xlog::XlogAppender::HeldFileCopy*> held;
    for (const auto& copy : heldFiles.copies) {
        const QString path = QFileInfo(QString::fromStdString(copy.path)).canonicalFilePath();
        if (!path.isEmpty())
            held[path] = &copy;
    }
    // Symbolic links are skipped; hidden files and subfolders are included, with entry names
    // relative to root.
    QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (ok && it.hasNext()) {
        const QString path = it.next();
        const QByteArray name = root.relativeFilePath(path).toUtf8();
        const auto heldCopy = held.find(QFileInfo(path).canonicalFilePath());
        const base::xlog::XlogAppender::HeldFileCopy* copy = heldCopy != held.end() ? heldCopy->second : nullptr;
        // A day's file the writer opened after the copy (past midnight) holds only records
        // written after the export began; opening it could let the writer's lock go.
        if (!copy && !name.contains('/') && heldFiles.writerMayOpen(name.toStdString()))
            continue;
        QFile file(path);
        // A held file is never opened, because its bytes come from the copy; an unreadable copy
        // fails the whole zip just as a file that will not open does.
        if (copy ? !copy->readable : !file.open(QIODevice::ReadOnly)) {
            ok = false;
            fail("无法读取日志文件 " + path.toStdString());
            break;
        }
        // info carries only the entry's local modification time, with a zero-based month. The open
        // call after it uses raw deflate (-MAX_WBITS, as zip entries store it) and allows zip64
        // sizes.
        zip_fileinfo info{};
        const QDateTime modified = QFileInfo(path).lastModified();
        info.tmz_date.tm_year = static_cast<uInt>(modified.date().year());
        info.tmz_date.tm_mon = static_cast<uInt>(modified.date().month() - 1);
        info.tmz_date.tm_mday = static_cast<uInt>(modified.date().day());
        info.tmz_date.tm_hour = static_cast<uInt>(modified.time().hour());
        info.tmz_date.tm_min = static_cast<uInt>(modified.time().minute());
        info.tmz_date.tm_sec = static_cast<uInt>(modified.time().second());
        // Flag bit 11: the name is UTF-8.
        if (zipOpenNewFileInZip4_64(zip, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr,
                                    0, 0, 1 << 11, 1) != ZIP_OK) {
            ok = false;
            fail("无法写入压缩文件 " + archivePath);
            break;
        }
        // A held file is written in one call from its copied bytes, while other files stream in 64
        // KiB chunks; the loop condition also stops after a write failure.
        if (copy) {
            if (zipWriteInFileInZip(zip, copy->bytes.data(), static_cast<unsigned>(copy->bytes.size())) != ZIP_OK) {
                ok = false;
                fail("无法写入压缩文件 " + archivePath + "，磁盘可能已满");
            }
        }
        QByteArray buffer;
        while (ok && !copy && !(buffer = file.read(1 << 16)).isEmpty()) {
            if (zipWriteInFileInZip(zip, buffer.constData(), static_cast<unsigned>(buffer.size())) != ZIP_OK) {
                ok = false;
                fail("无法写入压缩文件 " + archivePath + "，磁盘可能已满");
            }
        }
        // The entry is closed even after a write failure, and the "&& ok" checks keep only the
        // first failure's message.
        if (zipCloseFileInZip(zip) != ZIP_OK && ok) {
            ok = false;
            fail("无法写入压缩文件 " + archivePath + "，磁盘可能已满");
        }
    }
    // zipClose runs on every path, so the handle is released before the ".part" file is removed.
    if (zipClose(zip, nullptr) != ZIP_OK && ok) {
        ok = false;
        fail("无法写入压缩文件 " + archivePath + "，磁盘可能已满");
    }
    // An existing file at archivePath is never replaced; the export fails and the ".part" file is
    // removed.
    if (ok && QFileInfo::exists(QString::fromStdString(archivePath))) {
        ok = false;
        fail("已有同名文件 " + archivePath);
    }
    if (ok && !QFile::rename(QString::fromStdString(partial), QString::fromStdString(archivePath))) {
        ok = false;
        fail("无法写入压缩文件 " + archivePath);
    }
    if (!ok)
        QFile::remove(QString::fromStdString(partial));
    return ok;
}

void ExportManager::exportLog(const std::string& directory, LogCompletion completion)
{
    // The archive name carries the local time to the second, taken when exportLog is called and
    // not when the zip runs.
    const std::string logFolder = LogHelper::logDirectory();
    const std::string archive =
        directory + "/VeskKit_Log_" + QDateTime::currentDateTime().toString("yyyy-MM-dd-HH-mm-ss").toStdString() + ".zip";
    base::GlobalQueue::async([=] {
        // One bound for the flush and the copy together.
        const auto deadline = std::chrono::steady_clock::now() + kLogWriterWait;
        std::optional<base::xlog::XlogAppender::HeldFiles> heldFiles;
        // The copy gets whatever the flush left of the wait, clamped to zero; a failed or late
        // flush leaves heldFiles empty, and the export fails.
        if (LogHelper::xLogFlush(kLogWriterWait)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            heldFiles = LogHelper::heldFiles(std::max(left, std::chrono::milliseconds(0)));
        }
        // Failures are checked in order: flush or copy not done in time, then a folder problem,
        // then the zip itself. ok stays false unless zipFolder succeeds.
        std::string error;
        bool ok = false;
        if (!heldFiles)
            error = "日志文件所在的磁盘没有响应，请稍后再试";
        else if (const auto folderError = prepareFolder(directory))
            error = *folderError;
        else
            ok = zipFolder(logFolder, archive, &error, *heldFiles);
        // The outcome is handed back on the main queue, where the archive joins exportedFileURLs
        // before the completion runs; error is passed empty on success.
        base::MainQueue::async([=] {
            if (ok) {
                exportedFileURLs().push_back(archive);
            } else {
                KITLOG("导出日志失败 " + error);
            }
            if (completion)
                completion(ok ? std::optional<std::string>(archive) : std::nullopt, ok ? std::string() : error);
        });
    });
}
