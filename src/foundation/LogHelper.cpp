/*
 * kitLog joins its items, each followed by one space, and cuts the path down to the file name. It
 * then turns escaped newlines and quotes into real ones and passes the result at level 2 to
 * LogHelper::logWithLevel. DebugLogHelper sends single messages through the same route.
 */
#include "foundation/LogHelper.h"

namespace {

// A backslash before n becomes a newline, and a backslash before a quote becomes the quote. Any
// other backslash, a trailing one included, vanishes, so a\x becomes ax.
std::string cleaned(std::string message)
{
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

void LogHelper::xlogInit()
{
}

void LogHelper::xLogDeinit()
{
}

void LogHelper::xLogFlush()
{
}

void LogHelper::logWithLevel(int32_t, const char*, const char*, int32_t, const char*, const std::string&)
{
}

void kitLog(const std::vector<std::string>& items, bool enabled, std::string_view file, std::string_view function,
            int line)
{
    // "src/a/b.cpp" becomes "b.cpp"; a name without a slash is kept whole.
    const auto slash = file.find_last_of('/');
    const std::string fileName(slash == std::string_view::npos ? file : file.substr(slash + 1));
    std::string message;
    for (const auto& item : items) {
        message += item;
        message += ' ';
    }
    if (!enabled)
        return;
    LogHelper::logWithLevel(2, "_", fileName.c_str(), line, std::string(function).c_str(), cleaned(std::move(message)));
}

DebugLogHelper& DebugLogHelper::shared()
{
    static DebugLogHelper instance;
    return instance;
}

void DebugLogHelper::addLogWithFileName(const char* file, int64_t line, const char* function, const std::string& message)
{
    kitLog({message}, true, file != nullptr ? file : "", function != nullptr ? function : "", static_cast<int>(line));
}
