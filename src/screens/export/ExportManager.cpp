#include "screens/export/ExportManager.h"

#include "base/Environment.h"
#include "base/GlobalQueue.h"
#include "base/MainQueue.h"
#include "foundation/VeskNSDate.h"
#include "foundation/audio/EPWAVEHelper.h"
#include "foundation/log/LogHelper.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <minizip/zip.h>

#include <memory>

namespace {

struct ExportDataItem {
    std::string recordId;
    std::string title;
    std::string content;
    std::string audiopathMain;
    bool needsMix = false;
};

// Writes data as a new file, whole or not at all.
bool writeNewFile(const std::string& path, const QByteArray& data, std::string* error)
{
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString().toStdString();
        return false;
    }
    if (file.write(data) != data.size()) {
        *error = file.errorString().toStdString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString().toStdString();
        return false;
    }
    return true;
}

bool copyToNewFile(const std::string& source, const std::string& target, std::string* error)
{
    QFile input(QString::fromStdString(source));
    if (!input.open(QIODevice::ReadOnly)) {
        *error = input.errorString().toStdString() + ": " + source;
        return false;
    }
    QSaveFile output(QString::fromStdString(target));
    if (!output.open(QIODevice::WriteOnly)) {
        *error = output.errorString().toStdString();
        return false;
    }
    QByteArray buffer;
    while (!(buffer = input.read(1 << 20)).isEmpty()) {
        if (output.write(buffer) != buffer.size()) {
            *error = output.errorString().toStdString();
            output.cancelWriting();
            return false;
        }
    }
    if (input.error() != QFileDevice::NoError) {
        *error = input.errorString().toStdString();
        output.cancelWriting();
        return false;
    }
    if (!output.commit()) {
        *error = output.errorString().toStdString();
        return false;
    }
    return true;
}

std::optional<ExportDataItem> exportItem(EPRecordModel& record)
{
    ExportDataItem item;
    item.recordId = record.recordId.value_or("");
    item.title = record.title.value_or("");
    item.content = ExportManager::exportText(
        EPPhoneCallPersistenceManager::sharedManager().fetchAllNormalSetenceByRecordId(record.recordId.value_or("")));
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

std::vector<std::string>& exportedFileURLs()
{
    static std::vector<std::string> urls;
    return urls;
}

ExportManager& ExportManager::shared()
{
    static ExportManager manager;
    return manager;
}

QString ExportManager::sanitizedFileName(const QString& name)
{
    QString result;
    for (const QChar c : name) {
        if (c == '/' || c == '\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            result.append('_');
        else
            result.append(c);
    }
    result = result.trimmed();
    // "." and ".." are not names; a leading dot would hide the file.
    while (result.startsWith('.'))
        result.remove(0, 1);
    // Leave room for the date part, " (n)" and the extension in a 255-byte name.
    while (result.toUtf8().size() > 180)
        result.chop(1);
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
        if (record.isTitleEdit)
            return title;
        return record.headsetModel == 2 ? QStringLiteral("widget_live_rec_title") : QStringLiteral("widget_mic_rec_title");
    default:
        return {};
    }
}

std::string ExportManager::exportText(const std::vector<EPSentenceModelPtr>& sentences)
{
    std::string text;
    std::string pendingTranslation;
    std::string lastLabel;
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
    auto finish = [completion](const Result& result) {
        for (const auto& path : result.written)
            exportedFileURLs().push_back(path);
        if (completion)
            completion(result);
    };
    if (!record) {
        finish(Result{{}, {"no record"}});
        return;
    }
    const auto item = exportItem(*record);
    if (!item) {
        KITLOG("生成 exportItem 失败");
        finish(Result{{}, {"生成 exportItem 失败"}});
        return;
    }
    const QString date = VeskNSDate::getShareStringWithTimestamp(record->createTime);
    const bool wantsAudio = selectedType != ExportSelectType::textOnly;
    const bool wantsText = selectedType != ExportSelectType::audioOnly;

    // Audio first, then text; the text is written even when the audio fails.
    auto writeAll = [=](const std::string& audioSource, std::optional<std::string> audioError, bool removeSource) {
        Result result;
        if (wantsAudio) {
            if (audioError) {
                KITLOG(*audioError);
                result.errors.push_back(*audioError);
            } else {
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

    if (!wantsAudio) {
        writeAll({}, std::nullopt, false);
        return;
    }
    if (!item->needsMix) {
        if (item->audiopathMain.empty()) {
            KITLOG("exportItem audiopathMain 为空");
            writeAll({}, std::string("exportItem audiopathMain 为空"), false);
            return;
        }
        writeAll(item->audiopathMain, std::nullopt, false);
        return;
    }
    // The two channels become one M4A in the cache folder; it is copied and then removed.
    const std::string mixName = "export-" + sanitizedFileName(QString::fromStdString(record->recordId.value_or(""))).toStdString() + ".m4a";
    EPWAVEHelper::compositAudioWith(*record, mixName,
                                    [writeAll](const std::optional<std::string>& path, bool success) {
                                        if (!success || !path)
                                            writeAll({}, std::string("合成音频失败"), false);
                                        else
                                            writeAll(*path, std::nullopt, true);
                                    });
}

bool ExportManager::zipFolder(const std::string& folder, const std::string& archivePath, std::string* error)
{
    auto fail = [error](const std::string& message) {
        if (error)
            *error = message;
        return false;
    };
    const QDir root(QString::fromStdString(folder));
    if (!root.exists())
        return fail("no folder " + folder);
    // The archive goes next to its final name and is renamed into place, so that a
    // failed zip leaves nothing behind.
    const std::string partial = archivePath + ".part";
    zipFile zip = zipOpen64(partial.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return fail("cannot create " + archivePath);
    bool ok = true;
    QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (ok && it.hasNext()) {
        const QString path = it.next();
        const QByteArray name = root.relativeFilePath(path).toUtf8();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            ok = false;
            fail("cannot read " + path.toStdString());
            break;
        }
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
            fail("cannot add " + path.toStdString());
            break;
        }
        QByteArray buffer;
        while (ok && !(buffer = file.read(1 << 16)).isEmpty()) {
            if (zipWriteInFileInZip(zip, buffer.constData(), static_cast<unsigned>(buffer.size())) != ZIP_OK) {
                ok = false;
                fail("cannot write " + archivePath);
            }
        }
        if (zipCloseFileInZip(zip) != ZIP_OK && ok) {
            ok = false;
            fail("cannot write " + archivePath);
        }
    }
    if (zipClose(zip, nullptr) != ZIP_OK && ok) {
        ok = false;
        fail("cannot finish " + archivePath);
    }
    if (ok && QFileInfo::exists(QString::fromStdString(archivePath))) {
        ok = false;
        fail("exists " + archivePath);
    }
    if (ok && !QFile::rename(QString::fromStdString(partial), QString::fromStdString(archivePath))) {
        ok = false;
        fail("cannot rename to " + archivePath);
    }
    if (!ok)
        QFile::remove(QString::fromStdString(partial));
    return ok;
}

void ExportManager::exportLog(const std::string& directory,
                              std::function<void(const std::optional<std::string>& archive)> completion)
{
    const std::string logFolder = LogHelper::logDirectory();
    const std::string archive =
        directory + "/VeskKit_Log_" + QDateTime::currentDateTime().toString("yyyy-MM-dd-HH-mm-ss").toStdString() + ".zip";
    base::GlobalQueue::async([=] {
        LogHelper::xLogFlush();
        std::string error;
        const bool ok = zipFolder(logFolder, archive, &error);
        base::MainQueue::async([=] {
            if (ok) {
                exportedFileURLs().push_back(archive);
            } else {
                KITLOG("导出日志失败 " + error);
            }
            if (completion)
                completion(ok ? std::optional<std::string>(archive) : std::nullopt);
        });
    });
}
