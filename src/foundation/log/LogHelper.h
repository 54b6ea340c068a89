#pragma once

#include "base/xlog/XlogAppender.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// The one front end of the application log. LogHelper opens, flushes and closes the
// log writer and writes single records; kitLog() joins its items into a message.
//
// The log lives in "<data folder>/AppLog", files "EPLOG_<yyyymmdd>.xlog", every block
// encrypted for the public key of the build setting LOG_PUBLIC_KEY (read them back with
// tools/xlog-decode and the matching private key). Without a valid key the log stays
// closed: records are dropped and one line in the system log says why. The log is never
// written unencrypted.
class LogHelper {
public:
    // How long the application's termination waits for the log writer. A writer stuck on
    // a stalled disk is left behind; what it has not written waits in the cache file for
    // the next start.
    static constexpr std::chrono::milliseconds kDeinitBound{2000};

    static void xlogInit();
    // Closes the log, waiting for its writer at most `bound` (kDeinitBound at most).
    static void xLogDeinit(std::chrono::milliseconds bound = kDeinitBound);
    static void xLogFlush();
    // The same, waiting at most `bound`; false when the writer did not get there in time.
    static bool xLogFlush(std::chrono::milliseconds bound);
    // The files the open log holds (its cache and the log file it appends to), with their
    // bytes taken by the log itself, and which files of the folder it may open later: a
    // copy of the log folder must open none of them (XlogAppender::copyHeldFiles). No
    // copies while the log is closed; none at all when the writer did not answer within
    // `bound`.
    static std::optional<base::xlog::XlogAppender::HeldFiles> heldFiles(std::chrono::milliseconds bound);
    static void logWithLevel(int32_t level, const char* moduleName, const char* fileName, int32_t lineNumber,
                             const char* funcName, const std::string& message);
    // The same with a printf format and its arguments in place of the message.
    static void logWithLevelFormat(int32_t level, const char* moduleName, const char* fileName, int32_t lineNumber,
                                   const char* funcName, const char* format, ...)
        __attribute__((format(printf, 6, 7)));

    // True when a kitLog() message would be kept: the log is open and takes its level, or a
    // test watches. Hot paths that build a message per audio packet ask first.
    static bool isLogging();

    // "<data folder>/AppLog" (base::Environment::dataDirectory()).
    static std::string logDirectory();

    // Tests watch every message that kitLog() hands to the log, as it is written (items
    // joined and cleaned). An empty function removes the observer. Any thread may log.
    static void setObserverForTesting(std::function<void(const std::string& message)> observer);
};

// Joins the items' descriptions, each followed by one space, cleans escape sequences and
// writes the message at level Info, module "_", with the file's last path component.
void kitLog(const std::vector<std::string>& items, bool enabled, std::string_view file, std::string_view function,
            int line);

// Gives components without access to kitLog a way into it.
class DebugLogHelper {
public:
    static DebugLogHelper& shared();
    void addLogWithFileName(const char* file, int64_t line, const char* function, const std::string& message);
};

namespace logdetail {

template <class T>
std::string describe(const T& value)
{
    using V = std::decay_t<T>;
    if constexpr (std::is_same_v<V, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_same_v<V, std::string>) {
        return value;
    } else if constexpr (std::is_same_v<V, std::string_view>) {
        return std::string(value);
    } else if constexpr (std::is_array_v<std::remove_reference_t<T>>) {
        return std::string(value);
    } else if constexpr (std::is_convertible_v<V, const char*>) {
        return value == nullptr ? std::string("nil") : std::string(value);
    } else if constexpr (std::is_same_v<V, QString>) {
        return value.toStdString();
    } else if constexpr (std::is_same_v<V, QByteArray>) {
        return value.toStdString();
    } else if constexpr (requires { value.has_value(); *value; }) {
        return value.has_value() ? describe(*value) : std::string("nil");
    } else {
        std::ostringstream out;
        out << value;
        return out.str();
    }
}

template <class... Items>
std::vector<std::string> items(const Items&... values)
{
    return {describe(values)...};
}

} // namespace logdetail

#define KITLOG(...) ::kitLog(::logdetail::items(__VA_ARGS__), true, __FILE__, __func__, __LINE__)
