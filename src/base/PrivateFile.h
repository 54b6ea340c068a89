#pragma once

#include <cstdio>
#include <string>

namespace base {

// Files of the user's private data (record audio, the database): created readable and
// writable by the owner only, whatever the process's umask.
class PrivateFile {
public:
    // As fopen(), with the mode's "w", "a" or "x" creating the file as 0600. Null on
    // failure, with errno set.
    static FILE* open(const std::string& path, const char* mode);
    // Takes group and other access away from an existing file; false when it cannot.
    static bool restrict(const std::string& path);
};

} // namespace base
