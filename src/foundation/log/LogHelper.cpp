/*
 * Writes the application's log records through the Xlog appender. Each record is stamped with the
 * time of the call and with thread and process ids that are cached per thread. xlogInit()
 * configures and opens the appender, and the flush, held-file and deinit calls pass through to it.
 * kitLog() joins and unescapes its items, shows the message to a test observer when one is set,
 * and writes it at a fixed level. The observer's function and mutex are function-local statics,
 * created on first use; an atomic flag lets every log call skip the lock while no observer is set.
 */
#include "foundation/log/LogHelper.h"

#include "base/BuildSettings.h"
#include "base/Environment.h"
#include "base/SystemLog.h"
#include "base/xlog/Xlog.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::mutex& observerMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& observer()
{
    static std::function<void(const std::string&)> current;
    return current;
}

// Read without the lock on every call; only tests set an observer.
std::atomic<bool> g_hasObserver{false};

// The thread and process ids go into every record. Asking the kernel costs a system call
// each, so they are read once per thread and kept; a forked child reads its own again.
std::atomic<uint64_t> g_forkGeneration{0};

// Registered as the child's pthread_atfork handler. Bumping the generation makes every
// thread-local cache stale, so the child fetches its own ids on its next record.
void forgetIdsAfterFork()
{
    g_forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

struct CallerIds {
    // UINT64_MAX never equals a real generation, which starts at 0, so each thread fetches its ids
    // on its first record.
    uint64_t generation = UINT64_MAX;
    int64_t threadId = 0;
    int64_t processId = 0;
};

const CallerIds& callerIds()
{
    // Initialising a function-local static registers the fork handler exactly once, even when
    // several threads log at the same time.
    static const bool registered = ::pthread_atfork(nullptr, nullptr, &forgetIdsAfterFork) == 0;
    (void)registered;
    thread_local CallerIds ids;
    const uint64_t generation = g_forkGeneration.load(std::memory_order_relaxed);
    if (ids.generation != generation) {
        ids.generation = generation;
        ids.threadId = static_cast<int64_t>(::syscall(SYS_gettid));
        // The main thread's id is the process id on Linux.
        ids.processId = static_cast<int64_t>(::getpid());
    }
    return ids;
}

// The timestamp is taken when the record is made, not when the appender writes it, so records keep
// their real times when the writer is behind.
void writeRecord(int32_t level, std::string_view tag, std::string_view fileName, int32_t line,
                 std::string_view function, std::string_view message)
{
    timeval now{};
    ::gettimeofday(&now, nullptr);
    const CallerIds& ids = callerIds();
    base::xlog::XlogRecordInfo info;
    info.level = level;
    info.tag = tag;
    info.fileName = fileName;
    info.functionName = function;
    info.line = line;
    info.seconds = now.tv_sec;
    info.microseconds = static_cast<int32_t>(now.tv_usec);
    info.processId = 0;
    info.threadId = ids.threadId;
    info.mainThreadId = ids.processId;
    base::xlog::Xlog::write(info, message);
}

constexpr const char* kNamePrefix = "EPLOG";
// kitLog() writes at Info.
constexpr int32_t kKitLogLevel = 2;
constexpr int64_t kMaxAliveSeconds = 14 * 24 * 3600;

// Turns the two-character sequences \n and \" into a newline and a quote, and drops any other
// backslash. For example, a\nb\q becomes "a", a newline, then "bq", and a trailing backslash
// disappears. A message without backslashes is returned unchanged without being copied.
std::string cleaned(std::string message)
{
    if (message.find('\\') == std::string::npos)
        return message;
    std::string out;
    out.reserve(message.size());
    for (size_t i = 0; i < message.size(); ++i) {
        if (message[i] != '\\') {
            out += message[i];
            continue;
        }
        if (i + 1 < message.size() && message[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else if (i + 1 < message.size() && message[i + 1] == '"') {
            out += '"';
            ++i;
        }
        // any other backslash is dropped
    }
    return out;
}

} // namespace

std::string LogHelper::logDirectory()
{
    return base::Environment::dataDirectory() + "/AppLog";
}

// If opening fails, the log stays closed and the reason goes to the system log instead. An empty
// key and a bad key or folder get different messages. The appender is opened only after the level
// and console settings are in place.
void LogHelper::xlogInit()
{
    using base::xlog::Xlog;
    const std::string directory = logDirectory();
    // Linux has no backup-exclusion flag; the attribute is kept where the filesystem takes
    // user attributes. On the first start the folder does not exist yet and this fails.
    const char flag = 1;
    ::setxattr(directory.c_str(), "user.com.apple.MobileBackup", &flag, 1, 0);
    Xlog::setLevel(base::xlog::kLevelInfo);
    Xlog::setConsoleLogOpen(false);
    base::xlog::XlogConfig config;
    config.directory = directory;
    config.namePrefix = kNamePrefix;
    config.publicKeyHex = base::BuildSettings::value("LOG_PUBLIC_KEY");
    // 6 is the middle of zlib's 0 to 9 range.
    config.compressionLevel = 6;
    config.cacheDirectory = "";
    config.maxAliveSeconds = kMaxAliveSeconds;
    if (!Xlog::appenderOpen(config)) {
        base::SystemLog::write(config.publicKeyHex.empty()
                                   ? "application log off: the build setting LOG_PUBLIC_KEY is not set"
                                   : "application log off: LOG_PUBLIC_KEY is not a secp256k1 public key or "
                                     + directory + " cannot be created");
        return;
    }
    Xlog::setMaxAliveTime(kMaxAliveSeconds);
}

// A test observer counts as logging even while the appender is closed, and it is checked first
// because the check needs no lock.
bool LogHelper::isLogging()
{
    if (g_hasObserver.load(std::memory_order_acquire))
        return true;
    return base::xlog::Xlog::level() <= kKitLogLevel && base::xlog::Xlog::appender().isOpen();
}

void LogHelper::xLogDeinit(std::chrono::milliseconds bound)
{
    // The wait never exceeds kDeinitBound; a request for 5000 ms waits 2000 ms.
    if (!base::xlog::Xlog::appenderClose(std::min(bound, kDeinitBound)))
        base::SystemLog::write("application log: the log writer did not finish in time; what it had not written "
                               "stays in the log cache for the next start");
}

void LogHelper::xLogFlush()
{
    base::xlog::Xlog::appenderFlushSync();
}

bool LogHelper::xLogFlush(std::chrono::milliseconds bound)
{
    return base::xlog::Xlog::appender().flush(bound);
}

std::optional<base::xlog::XlogAppender::HeldFiles> LogHelper::heldFiles(std::chrono::milliseconds bound)
{
    return base::xlog::Xlog::appender().copyHeldFiles(bound);
}

void LogHelper::logWithLevel(int32_t level, const char* moduleName, const char* fileName, int32_t lineNumber,
                             const char* funcName, const std::string& message)
{
    writeRecord(level, moduleName != nullptr ? moduleName : "", fileName != nullptr ? fileName : "", lineNumber,
                funcName != nullptr ? funcName : "", message);
}

// Formats in two passes. The first pass measures with a copy of the argument list, because a
// va_list read once cannot be read again. The second pass writes into a buffer one byte longer for
// the terminator, which is then trimmed. A format error or empty output still logs an empty
// message.
void LogHelper::logWithLevelFormat(int32_t level, const char* moduleName, const char* fileName, int32_t lineNumber,
                                   const char* funcName, const char* format, ...)
{
    if (format == nullptr)
        return;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message;
    if (length > 0) {
        message.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(message.data(), message.size(), format, args);
        message.resize(static_cast<size_t>(length));
    }
    va_end(args);
    logWithLevel(level, moduleName, fileName, lineNumber, funcName, message);
}

// Items are joined with a space after each one, so {"x", "y"} gives "x y ". The file is cut to its
// last path component, so "src/a/b.cpp" becomes "b.cpp".
void kitLog(const std::vector<std::string>& items, bool enabled, std::string_view file, std::string_view function,
            int line)
{
    if (!enabled)
        return;
    const auto slash = file.find_last_of('/');
    const std::string_view fileName = slash == std::string_view::npos ? file : file.substr(slash + 1);
    size_t length = 0;
    for (const auto& item : items)
        length += item.size() + 1;
    std::string message;
    // The joined length plus one space per item, so the appends below never reallocate.
    message.reserve(length);
    for (const auto& item : items) {
        message += item;
        message += ' ';
    }
    message = cleaned(std::move(message));
    // The observer sees the cleaned message before the record is written, and it is called under
    // the lock, so it must not set another observer.
    if (g_hasObserver.load(std::memory_order_acquire)) {
        std::lock_guard lock(observerMutex());
        if (observer())
            observer()(message);
    }
    writeRecord(kKitLogLevel, "_", fileName, line, function, message);
}

void LogHelper::setObserverForTesting(std::function<void(const std::string& message)> next)
{
    std::lock_guard lock(observerMutex());
    // Flag and function change under the same lock, so a logger that sees the flag set still finds
    // the observer, or an empty function, under the lock.
    g_hasObserver.store(static_cast<bool>(next), std::memory_order_release);
    observer() = std::move(next);
}

DebugLogHelper& DebugLogHelper::shared()
{
    static DebugLogHelper instance;
    return instance;
}

void DebugLogHelper::addLogWithFileName(const char* file, int64_t line, const char* function, const std::string& message)
{
    // Null pointers become empty strings, and the 64-bit line number is narrowed to int for
    // kitLog.
    kitLog({message}, true, file != nullptr ? file : "", function != nullptr ? function : "", static_cast<int>(line));
}
