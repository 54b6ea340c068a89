#include "base/UserDefaults.h"

#include "base/AtomicFile.h"
#include "base/Environment.h"
#include "base/SystemLog.h"

#include <memory>

namespace base {

namespace {

std::mutex g_standardMutex;
std::unique_ptr<UserDefaults> g_standard;

} // namespace

UserDefaults::UserDefaults(std::string path)
    : m_path(std::move(path))
{
    if (auto text = AtomicFile::read(m_path)) {
        auto parsed = nlohmann::json::parse(*text, nullptr, false);
        if (parsed.is_object())
            m_values = std::move(parsed);
        else
            SystemLog::write("UserDefaults: unreadable file ignored: " + m_path);
    }
}

UserDefaults& UserDefaults::standard()
{
    std::lock_guard lock(g_standardMutex);
    if (!g_standard)
        g_standard = std::make_unique<UserDefaults>(Environment::configDirectory() + "/defaults.json");
    return *g_standard;
}

void UserDefaults::resetForTesting()
{
    std::lock_guard lock(g_standardMutex);
    g_standard.reset();
}

std::optional<nlohmann::json> UserDefaults::object(const std::string& key) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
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
    if (value->is_number_integer())
        return value->get<int64_t>();
    if (value->is_number_float())
        return static_cast<int64_t>(value->get<double>());
    if (value->is_boolean())
        return value->get<bool>() ? 1 : 0;
    return 0;
}

double UserDefaults::doubleValue(const std::string& key) const
{
    auto value = object(key);
    if (!value)
        return 0;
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
    if (value->is_number())
        return value->get<double>() != 0;
    return false;
}

bool UserDefaults::set(const std::string& key, nlohmann::json value)
{
    std::lock_guard lock(m_mutex);
    m_values[key] = std::move(value);
    return save();
}

bool UserDefaults::remove(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    m_values.erase(key);
    return save();
}

bool UserDefaults::save()
{
    const auto slash = m_path.find_last_of('/');
    if (slash != std::string::npos)
        Environment::makeDirectories(m_path.substr(0, slash));
    if (!AtomicFile::write(m_path, m_values.dump(2, ' ', false, nlohmann::json::error_handler_t::replace))) {
        SystemLog::write("UserDefaults: cannot write " + m_path);
        return false;
    }
    return true;
}

} // namespace base
