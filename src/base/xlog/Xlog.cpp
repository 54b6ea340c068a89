#include "base/xlog/Xlog.h"

#include "base/xlog/XlogDecoder.h"

#include <atomic>
#include <cstdio>

namespace base::xlog {

namespace {

std::atomic<int32_t> g_level{kLevelInfo};
std::atomic<bool> g_console{false};

} // namespace

XlogAppender& Xlog::appender()
{
    // Never destroyed: queue and network threads may still log while the process exits,
    // after static objects are gone. The application's shutdown closes the log; records a
    // process left in the cache without closing are appended on the next open.
    static auto* instance = new XlogAppender();
    return *instance;
}

bool Xlog::appenderOpen(const XlogConfig& config)
{
    return appender().open(config);
}

void Xlog::appenderClose()
{
    appender().close();
}

bool Xlog::appenderClose(std::chrono::milliseconds bound)
{
    return appender().close(bound);
}

void Xlog::appenderFlushSync()
{
    appender().flush();
}

bool Xlog::setMaxAliveTime(int64_t seconds)
{
    return appender().setMaxAliveTime(seconds);
}

void Xlog::setLevel(int32_t level)
{
    g_level = level;
}

int32_t Xlog::level()
{
    return g_level;
}

void Xlog::setConsoleLogOpen(bool open)
{
    g_console = open;
}

void Xlog::write(const XlogRecordInfo& info, std::string_view message)
{
    if (info.level < g_level.load(std::memory_order_relaxed))
        return;
    if (g_console.load(std::memory_order_relaxed)) {
        XlogRecord record{info.level,         std::string(info.tag), std::string(info.fileName),
                          std::string(info.functionName), info.line, info.seconds, info.microseconds,
                          info.processId,     info.threadId,         info.mainThreadId,
                          std::string(message)};
        std::fprintf(stderr, "%s\n", XlogDecoder::format(record).c_str());
    }
    appender().write(info, message);
}

} // namespace base::xlog
