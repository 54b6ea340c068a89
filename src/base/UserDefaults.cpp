/*
 * Keeps the settings as one JSON object in memory, loaded at construction and rewritten whole
 * through AtomicFile after every set or remove. Reads go through object(), which copies a value
 * under the instance mutex. The typed getters convert that copy and fall back to 0, false or
 * nullopt. A file that exists but cannot be read, is not JSON, or is not an object is renamed
 * aside. The top-level members read whole before the damage are kept and written back. standard()
 * builds the shared instance lazily under a global mutex.
 */
#include "base/UserDefaults.h"

#include "base/AtomicFile.h"
#include "base/Environment.h"
#include "base/SystemLog.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace base {

namespace {

// Guards creation and reset of the shared instance.
std::mutex g_standardMutex;
std::unique_ptr<UserDefaults> g_standard;

// A number too large for a double (1e999) makes the JSON reader refuse the whole file.
// Such a number is read as null instead, so that its key falls back to its default and
// every other setting survives.
std::string withoutOverflowingNumbers(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // For example, {"a": 1e999, "b": 2} becomes {"a": null, "b": 2}. Strings are copied untouched,
    // so digits inside them are never examined.
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            // Copy the string as it is, escapes included.
            const size_t start = i++;
            while (i < text.size() && text[i] != '"')
                i += text[i] == '\\' ? 2 : 1;
            i = std::min(i + 1, text.size());
            out.append(text, start, i - start);
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            const size_t start = i;
            // Takes every character a JSON number may contain. Only a token whose strtod value is
            // infinite, such as -1e999, is replaced; any other token is copied as it is, so
            // malformed numbers are left for the parser to reject.
            while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '-'
                                       || text[i] == '+' || text[i] == '.' || text[i] == 'e' || text[i] == 'E'))
                ++i;
            const std::string number = text.substr(start, i - start);
            errno = 0;
            const double value = std::strtod(number.c_str(), nullptr);
            if (std::isinf(value))
                out += "null";
            else
                out += number;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// The top-level members that were read whole before the reader met the damage.
nlohmann::json readableMembers(const std::string& text)
{
    auto members = nlohmann::json::object();
    bool topIsObject = false;
    std::string key;
    // Parses with exceptions off. The callback keeps each member at depth 1: plain values when
    // read, objects and arrays when their closing bracket is read, so a member cut off midway is
    // not kept. Parsing stops at the damage, and its own result is discarded.
    const auto ignored = nlohmann::json::parse(
        text,
        [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            using Event = nlohmann::json::parse_event_t;
            if (depth == 0 && event == Event::object_start)
                topIsObject = true;
            // When the top level is not an object nothing is collected, and the result is empty.
            if (!topIsObject || depth != 1)
                return true;
            if (event == Event::key)
                key = parsed.get<std::string>();
            else if (event == Event::value || event == Event::object_end || event == Event::array_end)
                members[key] = parsed;
            return true;
        },
        false);
    (void)ignored;
    return members;
}

} // namespace

UserDefaults::UserDefaults(std::string path)
    : m_path(std::move(path))
{
    // Leftover temporaries from an interrupted write are removed before the file is read.
    AtomicFile::removeTemporaries(m_path);
    load();
}

void UserDefaults::load()
{
    struct stat info {};
    if (::stat(m_path.c_str(), &info) != 0)
        return; // a first start: nothing stored yet
    auto text = AtomicFile::read(m_path);
    std::string reason;
    if (!text) {
        reason = std::string("cannot be read: ") + std::strerror(errno);
    } else {
        // Overflowing numbers are nulled first. With exceptions off, bad input gives a discarded
        // value instead of throwing.
        auto parsed = nlohmann::json::parse(withoutOverflowingNumbers(*text), nullptr, false);
        if (parsed.is_object()) {
            m_values = std::move(parsed);
            return;
        }
        reason = parsed.is_discarded() ? "not valid JSON (cut short, damaged or not UTF-8)" : "not a JSON object";
    }
    // The next save would replace the file. Keep it beside the new one, untouched, and
    // carry on with whatever whole settings can still be read from it.
    if (text)
        m_values = readableMembers(withoutOverflowingNumbers(*text));
    // Empty when the file could not be moved.
    const std::string aside = keepAside();
    SystemLog::write("UserDefaults: " + m_path + " is " + reason + "; "
                     + (aside.empty() ? std::string("it could not be moved aside") : "kept as " + aside) + ", "
                     + std::to_string(m_values.size()) + " settings recovered");
    // Writes the recovered settings back only after the damaged file was renamed, so the write
    // never replaces it, and only when something was recovered.
    if (!aside.empty() && !m_values.empty())
        save();
}

std::string UserDefaults::keepAside() const
{
    const time_t now = ::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = m_path + ".damaged-" + stamp;
    // Tries the stamped name, then suffixes -1 to -99 for files damaged within the same second.
    // lstat counts even a dangling symlink as taken.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        struct stat info {};
        if (::lstat(candidate.c_str(), &info) == 0)
            continue;
        if (std::rename(m_path.c_str(), candidate.c_str()) == 0)
            return candidate;
        // A failed rename gives up at once rather than trying the next name.
        return {};
    }
    return {};
}

UserDefaults& UserDefaults::standard()
{
    std::lock_guard lock(g_standardMutex);
    // Created on first use, from defaults.json in the configuration directory.
    if (!g_standard)
        g_standard = std::make_unique<UserDefaults>(Environment::configDirectory() + "/defaults.json");
    return *g_standard;
}

void UserDefaults::resetForTesting()
{
    std::lock_guard lock(g_standardMutex);
    // The next standard() call reads the file again.
    g_standard.reset();
}

std::optional<nlohmann::json> UserDefaults::object(const std::string& key) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    // Returns a copy, so callers hold nothing inside m_values once the lock is released.
    return *it;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const
{
    auto value = object(key);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

int64_t UserDefaults::integer(const std::string& key) const
{
    auto value = object(key);
    if (!value)
        return 0;
    // Numbers that no 64-bit signed integer holds read as the default.
    if (value->is_number_unsigned())
        return value->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(value->get<uint64_t>()) : 0;
    if (value->is_number_integer())
        return value->get<int64_t>();
    // Floats truncate toward zero: 2.9 gives 2, -2.9 gives -2, and 1e19 gives 0.
    if (value->is_number_float()) {
        const double d = value->get<double>();
        // 2^63 itself is out of range; -2^63 is the smallest value that fits.
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
            return 0;
        return static_cast<int64_t>(d);
    }
    // Booleans read as 1 or 0; strings, arrays, objects and null give 0.
    if (value->is_boolean())
        return value->get<bool>() ? 1 : 0;
    return 0;
}

double UserDefaults::doubleValue(const std::string& key) const
{
    auto value = object(key);
    if (!value)
        return 0;
    // Every kind of number converts, large integers possibly losing precision.
    if (value->is_number())
        return value->get<double>();
    if (value->is_boolean())
        return value->get<bool>() ? 1 : 0;
    return 0;
}

bool UserDefaults::boolean(const std::string& key) const
{
    auto value = object(key);
    if (!value)
        return false;
    if (value->is_boolean())
        return value->get<bool>();
    // Any nonzero number is true and 0 or 0.0 false. A string, even "true", reads as false.
    if (value->is_number())
        return value->get<double>() != 0;
    return false;
}

bool UserDefaults::set(const std::string& key, nlohmann::json value)
{
    std::lock_guard lock(m_mutex);
    // Memory changes first; when the save fails, the call returns false but later reads still see
    // the new value.
    m_values[key] = std::move(value);
    return save();
}

bool UserDefaults::remove(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    // Removing an absent key still rewrites the file.
    m_values.erase(key);
    return save();
}

bool UserDefaults::save()
{
    const auto slash = m_path.find_last_of('/');
    if (slash != std::string::npos)
        Environment::makePrivateDirectories(m_path.substr(0, slash));
    // Two-space indentation. Invalid UTF-8 in strings is replaced rather than making dump throw.
    if (!AtomicFile::write(m_path, m_values.dump(2, ' ', false, nlohmann::json::error_handler_t::replace))) {
        SystemLog::write("UserDefaults: cannot write " + m_path);
        return false;
    }
    return true;
}

} // namespace base
