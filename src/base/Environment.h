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
    // "$XDG_DATA_HOME/Sonquill_Kit" (default "<home>/.local/share/Sonquill_Kit"): the
    // application's own container, where the record database, the record audio and the
    // log live. It is private to the user: folders 0700, files 0600. (The user's own
    // documents folder is only where exports go.)
    static std::string dataDirectory();
    // Records keep their audio paths relative to the container, as "Documents/..." (the
    // form stored in the database and in older copies of it). This is the file's place
    // on disk: the part after "Documents/" below dataDirectory().
    static std::string containerPath(const std::string& relativePath);
    // "$XDG_CONFIG_HOME/Sonquill_Kit" (default "<home>/.config/Sonquill_Kit").
    static std::string configDirectory();
    // "$XDG_CACHE_HOME/Sonquill_Kit" (default "<home>/.cache/Sonquill_Kit").
    static std::string cacheDirectory();

    // Creates the folder and its missing parents; true when it exists afterwards.
    static bool makeDirectories(const std::string& path);
    // The same for private data: missing folders are made 0700 and the folder itself is
    // set to 0700 when it already existed with more.
    static bool makePrivateDirectories(const std::string& path);
};

} // namespace base
