/*
 * Opens files from fopen-style modes through open(2), so a created file gets mode 0600, which the
 * umask can only narrow, then wraps the descriptor in a stdio stream. restrict strips group and
 * other bits from an existing file.
 */
#include "base/PrivateFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base {

FILE* PrivateFile::open(const std::string& path, const char* mode)
{
    if (mode == nullptr || mode[0] == '\0')
        return nullptr;
    // A '+' anywhere in the mode means read and write; letters such as 'b' are ignored.
    const bool update = std::strchr(mode, '+') != nullptr;
    int flags = O_CLOEXEC;
    switch (mode[0]) {
    case 'r':
        flags |= update ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        errno = EINVAL;
        return nullptr;
    }
    if (std::strchr(mode, 'x') != nullptr)
        flags |= O_EXCL;
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0)
        return nullptr;
    // fdopen() must not be given "x", and the file already has its flags.
    const char* streamMode = mode[0] == 'r' ? (update ? "r+" : "r") : mode[0] == 'w' ? (update ? "w+" : "w")
                                                                                      : (update ? "a+" : "a");
    FILE* file = ::fdopen(fd, streamMode);
    if (file == nullptr) {
        // Saved so that close cannot overwrite the errno that fdopen left.
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file;
}

bool PrivateFile::restrict(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    // Already private: no chmod is made.
    if ((info.st_mode & 077) == 0)
        return true;
    // For example, 0644 becomes 0600; masking with 0700 also drops setuid, setgid and sticky bits.
    return ::chmod(path.c_str(), info.st_mode & 0700) == 0;
}

} // namespace base
