#pragma once

#include "base/xlog/XlogRecord.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::xlog {

struct XlogConfig {
    std::string directory;      // the log files' folder, created when missing
    std::string namePrefix;     // files are named <prefix>_<yyyymmdd>.xlog by local date
    std::string publicKeyHex;   // 128 hexadecimal characters: X and Y of a secp256k1 point
    int compressionLevel = 6;   // raw deflate level
    std::string cacheDirectory; // folder of the memory-mapped cache; empty: the log folder
    int64_t maxAliveSeconds = 10 * 24 * 3600;
    // Below: tuning that tests and benchmarks change.
    size_t cacheSlotCapacity = 64 * 1024;
    std::chrono::milliseconds sealInterval = std::chrono::minutes(5);
    // How long a caller waits for the writer when every cache slot is full. Past it the
    // record is dropped, and so are the next ones until the writer frees a slot; the
    // first record after the gap says how many were lost.
    std::chrono::milliseconds maxWaitForCache = std::chrono::milliseconds(500);
    // The wall clock that names the day's file and ages old files; the system's when empty.
    std::function<time_t()> clock;
};

// An asynchronous appender. write() serializes the record and copies it, encrypted, into a
// memory-mapped cache file; it never touches the disk itself. A writer thread turns full
// cache slots into compressed, encrypted blocks of the day's log file. Records that sat in
// the cache when the process died are appended to the log on the next open, so a record
// that write() has returned from survives a kill. When every slot waits for the writer,
// write() waits too, for a bounded time (XlogConfig::maxWaitForCache).
class XlogAppender {
public:
    XlogAppender();
    ~XlogAppender();
    XlogAppender(const XlogAppender&) = delete;
    XlogAppender& operator=(const XlogAppender&) = delete;

    // False, and the appender stays closed, when the key is not a valid public key or the
    // folder cannot be created. Records a killed or crashed process left in its cache are
    // in the log file when this returns, once that process is gone (reaped), whatever
    // still holds its memory and in whichever pid namespace. Never waits for another
    // process: a cache file held by one still running (a second instance, or one not yet
    // gone) is left to it, and this process takes a cache file of its own. When another
    // process holds the writers' lock of the log file, those records follow as soon as it
    // lets the lock go, ahead of this session's (the writer thread waits for it); until
    // then they stay in their cache file, which this process keeps locked, so a kill
    // leaves them to the next open.
    // Also false while the writer of a close() that stopped waiting for it still runs.
    bool open(const XlogConfig& config);
    // Writes everything still buffered and stops the writer thread.
    void close();
    // The same, waiting for the writer at most `bound`: a writer stuck in a write or in the
    // writers' lock (a stalled network home) must not hold up the application's quit. False
    // when it did not end in time; the appender is closed all the same and the writer is
    // left to end on its own. What it had not written stays in the cache file, which the
    // next process to open the folder appends to the log, once this one is gone.
    bool close(std::chrono::milliseconds bound);
    bool isOpen() const;

    // Thread-safe. Records written while closed are dropped.
    void write(const XlogRecordInfo& info, std::string_view message);
    // Returns when every record written before the call is in the log file and synced.
    void flush();
    // The same, waiting at most `bound`; false when the writer did not get there in time
    // (the flush still happens once it does).
    bool flush(std::chrono::milliseconds bound);
    // Log files whose last change is older than this are deleted; only one day and more
    // is accepted. The clean-up runs on the writer thread.
    bool setMaxAliveTime(int64_t seconds);

    // Whether the cache is a file shared with the kernel, so that a killed process loses
    // nothing that write() accepted. Beside another process on the same folder the cache
    // is a file of its own; false only when no cache file can be made.
    bool isCacheFileBacked() const;
    uint64_t droppedRecords() const;
    // Calls that had to wait for the writer because the cache was full.
    uint64_t waitedRecords() const;
    std::string cacheFilePath() const;

    // The files this appender holds, each with its bytes, taken without opening either
    // again: where flock() is carried out as an fcntl() lock (NFS), opening and closing
    // another descriptor of a file lets the process's lock on it go while the appender
    // still writes there, so a copy of the log folder takes these two from here. They are
    // the cache file, read from the appender's own mapping at a moment when no record and
    // no slot is half written, and the log file it appends to, read through its own
    // descriptor under the lock writers append under, up to its last whole block. Both are
    // taken at one moment of the writer, so a record is in one copy or the other, never in
    // neither. No copies while closed; no cache file when the cache is in memory only, no
    // log file before the first block.
    struct HeldFileCopy {
        std::string path;
        std::vector<uint8_t> bytes;
        // False when the file could not be read (its bytes are then empty).
        bool readable = true;
    };
    struct HeldFiles {
        std::vector<HeldFileCopy> copies;
        // The local day of the copy (yyyymmdd) and the files' prefix; empty while closed.
        std::string day;
        std::string namePrefix;
        // Whether the writer may open the file of this name in the log folder at any
        // moment after the copy: a log file of the copy's day or a later one (past
        // midnight the writer starts the next day's). A copy of the folder takes such a
        // file only from `copies`, never by opening it.
        bool writerMayOpen(std::string_view fileName) const;
    };
    // Waits for the writer at most `bound`: none when it did not answer in time.
    std::optional<HeldFiles> copyHeldFiles(std::chrono::milliseconds bound) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace base::xlog
