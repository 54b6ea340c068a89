#pragma once

#include <string>

namespace base {

// Where the application keeps its files. Everything is read from the environment at
// the moment of the call, so tests can point HOME and the XDG variables at a
// temporary folder before touching any singleton.
class Environment {
public:
    static constexpr const char* kApplicationName = "Sonquill_Kit";

    // The user's home directory: $HOME, else the password database entry.
    static std::string homeDirectory();
    // "<home>/Documents": audio, the record database and the log live below it.
    static std::string documentsDirectory();
    // "$XDG_CONFIG_HOME/Sonquill_Kit" (default "<home>/.config/Sonquill_Kit").
    static std::string configDirectory();
    // "$XDG_CACHE_HOME/Sonquill_Kit" (default "<home>/.cache/Sonquill_Kit").
    static std::string cacheDirectory();

    // Creates the folder and its missing parents; true when it exists afterwards.
    static bool makeDirectories(const std::string& path);
};

} // namespace base
