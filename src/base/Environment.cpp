#include "base/Environment.h"

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace base {

namespace {

std::string envOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0')
        return value;
    return fallback;
}

} // namespace

std::string Environment::homeDirectory()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0')
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/";
}

std::string Environment::documentsDirectory()
{
    return homeDirectory() + "/Documents";
}

std::string Environment::configDirectory()
{
    return envOr("XDG_CONFIG_HOME", homeDirectory() + "/.config") + "/" + kApplicationName;
}

std::string Environment::cacheDirectory()
{
    return envOr("XDG_CACHE_HOME", homeDirectory() + "/.cache") + "/" + kApplicationName;
}

bool Environment::makeDirectories(const std::string& path)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::u8path(path), error);
    return std::filesystem::is_directory(std::filesystem::u8path(path), error);
}

} // namespace base
