#pragma once

#include "base/xlog/XlogAppender.h"
#include "base/xlog/XlogRecord.h"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace base::xlog {

// The process-wide log: one appender, a lowest level and an optional copy of every record
// on standard error. All functions are thread-safe; records written while the appender is
// closed are dropped.
class Xlog {
public:
    static bool appenderOpen(const XlogConfig& config);
    static void appenderClose();
    // Waits for the writer at most `bound` (XlogAppender::close).
    static bool appenderClose(std::chrono::milliseconds bound);
    static void appenderFlushSync();
    static bool setMaxAliveTime(int64_t seconds);

    static void setLevel(int32_t level);
    static int32_t level();
    static void setConsoleLogOpen(bool open);

    static void write(const XlogRecordInfo& info, std::string_view message);

    static XlogAppender& appender();
};

} // namespace base::xlog
