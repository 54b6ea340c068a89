/*
 * Derives the application's folders from HOME or the password database and the XDG variables, read
 * at each call, and creates folders either plainly or as private ones.
 */
#include "base/Environment.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <sys/stat.h>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace base {

namespace {

// An unset or empty variable both mean the fallback.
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
    // Last resort when neither HOME nor a password entry gives a folder.
    return "/";
}

std::string Environment::dataDirectory()
{
    return envOr("XDG_DATA_HOME", homeDirectory() + "/.local/share") + "/" + kApplicationName;
}

std::string Environment::containerPath(const std::string& relativePath)
{
    constexpr std::string_view kDocuments = "Documents/";
    std::string_view rest = relativePath;
    // "Documents" alone maps to the data folder itself, and "Documents/rec/a.wav" maps to
    // "<data>/rec/a.wav"; any other path, such as "rec/a.wav", is simply appended.
    if (rest == kDocuments.substr(0, kDocuments.size() - 1))
        return dataDirectory();
    if (rest.substr(0, kDocuments.size()) == kDocuments)
        rest.remove_prefix(kDocuments.size());
    return dataDirectory() + "/" + std::string(rest);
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
    // Errors are caught in the error code and ignored; the result comes from whether the folder
    // exists afterwards, so an existing folder counts as success.
    std::filesystem::create_directories(std::filesystem::u8path(path), error);
    return std::filesystem::is_directory(std::filesystem::u8path(path), error);
}

bool Environment::makePrivateDirectories(const std::string& path)
{
    if (path.empty())
        return false;
    // Walk down from the first missing folder, making each one private.
    std::string partial;
    size_t at = 0;
    while (at != std::string::npos) {
        at = path.find('/', at + 1);
        partial = path.substr(0, at);
        if (partial.empty())
            continue;
        // Folders that already exist are accepted as they are; only the last one's mode is checked
        // below.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // Only a folder owned by the effective user is tightened, keeping just the owner's bits: 0755
    // becomes 0700.
    if ((info.st_mode & 077) != 0 && info.st_uid == ::geteuid())
        ::chmod(path.c_str(), info.st_mode & 0700);
    return true;
}

} // namespace base
