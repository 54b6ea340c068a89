#pragma once

#include "base/xlog/XlogAppender.h"
#include "foundation/records/EPRecordModel.h"
#include "foundation/records/EPSentenceModel.h"
#include "screens/export/ExportSelectType.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Every file that an export wrote and that the success sheet has not shown yet; touched
// on the main thread only.
std::vector<std::string>& exportedFileURLs();

// Writes a record's transcript and audio into a folder, and packs the log folder into a
// zip archive. Files are written whole or not at all (QSaveFile); an existing file is
// never replaced: the new one is named "name (1)", "name (2)", ...
class ExportManager {
public:
    struct Result {
        std::vector<std::string> written;  // the files this export created
        std::vector<std::string> errors;   // what went wrong, one line each, in words for the user
        bool succeeded() const { return errors.empty() && !written.empty(); }
    };
    using Completion = std::function<void(const Result& result)>;

    static ExportManager& shared();

    // Writes the chosen files into the folder. A two-channel call is mixed to M4A first,
    // off the main thread; the completion always runs once, on the main thread.
    void handleExportMissionFrom(const EPRecordModelPtr& record, ExportSelectType selectedType,
                                 const std::string& directorPath, Completion completion);
    // The transcript text: paragraphs separated by blank lines, a speaker label where the
    // speaker changes, the paragraph's translation after it.
    static std::string exportText(const std::vector<EPSentenceModelPtr>& sentences);
    // The base of a file name (before the date part), by record type and title.
    static QString exportFileName(const EPRecordModel& record, bool isText);
    // The text of a string-table key as the user reads it; never the key itself.
    static QString shownName(const std::string& key);
    // Whether a text reads like a string-table key ("widget_mic_rec_title").
    static bool looksLikeKey(const QString& text);
    // Makes sure the folder exists and takes files; otherwise why not, for the user.
    static std::optional<std::string> prepareFolder(const std::string& directory);
    // A title made safe as one file-name component.
    static QString sanitizedFileName(const QString& name);
    // The first free path: path itself, else "stem (1).ext", "stem (2).ext", ...
    static std::string availablePath(const std::string& directory, const QString& fileName);

    // Flushes the log and zips the log folder into "<folder>/VeskKit_Log_<local time>.zip"
    // on a background queue, creating the folder when it is missing; the completion runs
    // on the main thread with the archive's path, or none and why not. The log writer is
    // waited for at most kLogWriterWait: a writer stuck on a stalled disk fails the export
    // instead of holding it for ever.
    using LogCompletion = std::function<void(const std::optional<std::string>& archive, const std::string& error)>;
    void exportLog(const std::string& directory, LogCompletion completion);
    static constexpr std::chrono::milliseconds kLogWriterWait{5000};
    // The zip step alone: every file under folder, with paths relative to it. The files the
    // log holds are zipped from their copied bytes, and those its writer may open after the
    // copy are left out: none of them is opened.
    static bool zipFolder(const std::string& folder, const std::string& archivePath, std::string* error = nullptr,
                          const base::xlog::XlogAppender::HeldFiles& heldFiles = {});

private:
    ExportManager() = default;
};
