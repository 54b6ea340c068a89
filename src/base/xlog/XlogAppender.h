#pragma once

#include "base/xlog/XlogRecord.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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
    size_t backlogLimit = 32 * 1024 * 1024;
};

// An asynchronous appender. write() serializes the record and copies it, encrypted, into a
// memory-mapped cache file; it never touches the disk itself. A writer thread turns full
// cache slots into compressed, encrypted blocks of the day's log file. Records that sat in
// the cache when the process died are appended to the log on the next open.
class XlogAppender {
public:
    XlogAppender();
    ~XlogAppender();
    XlogAppender(const XlogAppender&) = delete;
    XlogAppender& operator=(const XlogAppender&) = delete;

    // False, and the appender stays closed, when the key is not a valid public key or the
    // folder cannot be created.
    bool open(const XlogConfig& config);
    // Writes everything still buffered and stops the writer thread.
    void close();
    bool isOpen() const;

    // Thread-safe. Records written while closed are dropped.
    void write(const XlogRecordInfo& info, std::string_view message);
    // Returns when every record written before the call is in the log file and synced.
    void flush();
    // Log files whose last change is older than this are deleted; only one day and more
    // is accepted. The clean-up runs on the writer thread.
    bool setMaxAliveTime(int64_t seconds);

    // Whether the cache is a file shared with the kernel, so that a killed process loses
    // nothing that write() accepted. False while another process holds the cache file.
    bool isCacheFileBacked() const;
    uint64_t droppedRecords() const;
    // Records that waited in memory instead of the cache because the writer was behind;
    // a kill before they were written loses them.
    uint64_t spilledRecords() const;
    std::string cacheFilePath() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace base::xlog
