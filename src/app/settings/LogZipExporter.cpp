/*
 * Flushes the log writer, then packs each regular file of the log folder, in name order, into a
 * timestamped zip inside the chosen folder. The archive is written under a ".part" name and gets
 * its real name only after every entry and the final close succeed. The result is the zip's path,
 * or empty when the folder holds no files or any step fails.
 */
#include "app/settings/LogZipExporter.h"

#include "foundation/log/LogHelper.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <minizip/zip.h>

QString LogZipExporter::exportLog(const QString& folder)
{
    // Records still in the writer's buffer belong in the export.
    LogHelper::xLogFlush();
    return zipFolder(QString::fromStdString(LogHelper::logDirectory()), folder);
}

QString LogZipExporter::zipFolder(const QString& logFolder, const QString& folder)
{
    // QDir::Files leaves out subfolders, so only top-level files are packed.
    const QFileInfoList files = QDir(logFolder).entryInfoList(QDir::Files, QDir::Name);
    if (files.isEmpty()) {
        KITLOG("导出日志: 没有日志文件");
        return {};
    }
    const QString name = QStringLiteral("SonquillKit_Log_%1.zip")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
    const QString zipPath = QDir(folder).filePath(name);
    const QString partPath = zipPath + QStringLiteral(".part");
    zipFile zip = zipOpen64(QFile::encodeName(partPath).constData(), APPEND_STATUS_CREATE);
    if (!zip) {
        KITLOG("导出日志: 无法创建", zipPath.toStdString());
        return {};
    }
    bool ok = true;
    for (const QFileInfo& info : files) {
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly)) {
            ok = false;
            break;
        }
        const QByteArray data = file.readAll();
        zip_fileinfo zinfo{};
        const QDateTime modified = info.lastModified();
        // The zip date keeps the month zero-based as in tm, so March (3) is stored as 2.
        zinfo.tmz_date.tm_year = static_cast<unsigned>(modified.date().year());
        zinfo.tmz_date.tm_mon = static_cast<unsigned>(modified.date().month() - 1);
        zinfo.tmz_date.tm_mday = static_cast<unsigned>(modified.date().day());
        zinfo.tmz_date.tm_hour = static_cast<unsigned>(modified.time().hour());
        zinfo.tmz_date.tm_min = static_cast<unsigned>(modified.time().minute());
        zinfo.tmz_date.tm_sec = static_cast<unsigned>(modified.time().second());
        const QByteArray entry = info.fileName().toUtf8();
        // The zip64 extension is requested only for an entry larger than 0xffffffff bytes.
        ok = zipOpenNewFileInZip64(zip, entry.constData(), &zinfo, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                   Z_DEFAULT_COMPRESSION, data.size() > 0xffffffffLL ? 1 : 0) == ZIP_OK
             && zipWriteInFileInZip(zip, data.constData(), static_cast<unsigned>(data.size())) == ZIP_OK
             && zipCloseFileInZip(zip) == ZIP_OK;
        if (!ok)
            break;
    }
    // Close always runs, even after a failed entry, so the handle is released; its result is
    // combined with the loop's result.
    ok = zipClose(zip, nullptr) == ZIP_OK && ok;
    // Only a complete archive gets the real name.
    if (!ok || !QFile::rename(partPath, zipPath)) {
        // Removing the part file keeps an incomplete archive out of the chosen folder.
        QFile::remove(partPath);
        KITLOG("导出日志失败");
        return {};
    }
    KITLOG("导出日志:", zipPath.toStdString());
    return zipPath;
}
