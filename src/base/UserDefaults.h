#pragma once

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>

namespace base {

// Plain key/value settings kept in one JSON file (by default
// "<config>/defaults.json"). Every change rewrites the file atomically, so a crash
// leaves either the old or the new file, never a torn one; temporaries of a killed write
// are removed when the file is opened next. A file that cannot be read is never
// overwritten silently: it is renamed "<file>.damaged-<date>-<time>", the settings that
// could still be read from it are kept, and the system log says so.
class UserDefaults {
public:
    explicit UserDefaults(std::string path);

    // The shared store in the configuration folder of the current environment.
    static UserDefaults& standard();
    // Reopens the shared store from the current environment (tests change HOME).
    static void resetForTesting();

    const std::string& path() const { return m_path; }

    std::optional<nlohmann::json> object(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    // Absent or non-numeric values read as 0 / false, as plain defaults do.
    int64_t integer(const std::string& key) const;
    double doubleValue(const std::string& key) const;
    bool boolean(const std::string& key) const;

    // False when the file could not be written; the value is kept in memory regardless.
    bool set(const std::string& key, nlohmann::json value);
    bool remove(const std::string& key);

private:
    void load();
    std::string keepAside() const;
    bool save();

    std::string m_path;
    mutable std::mutex m_mutex;
    nlohmann::json m_values = nlohmann::json::object();
};

} // namespace base
