#pragma once

#include <QString>

// Packs the application log (every file of the log folder, flushed first) into one zip
// file in a folder the user chose. The files stay encrypted; support reads them with
// tools/xlog-decode and the private key.
class LogZipExporter {
public:
    // The zip's path, or empty when nothing could be written.
    static QString exportLog(const QString& folder);
    // The same for any log folder (tests).
    static QString zipFolder(const QString& logFolder, const QString& folder);
};
