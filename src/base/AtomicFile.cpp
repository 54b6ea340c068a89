/*
 * Writes a whole file by filling a uniquely named temporary beside the target, syncing it and
 * renaming it over the target, so readers see either the old or the new contents.
 * removeTemporaries deletes temporaries of that naming left by interrupted writes, and read
 * returns the file whole.
 */
#include "base/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <sstream>
#include <unistd.h>

namespace base {

namespace {

// Temporaries are "<name>.tmp-" and six characters of mkstemp.
constexpr const char* kTemporaryInfix = ".tmp-";
// Matches the six X characters that mkstemp replaces, so removeTemporaries can check a name's
// exact length.
constexpr size_t kUniqueLength = 6;

} // namespace

bool AtomicFile::write(const std::string& path, std::span<const uint8_t> bytes)
{
    std::string temporary = path + kTemporaryInfix + "XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return false;

    size_t written = 0;
    // Short writes are resumed and EINTR retried; any other error ends the loop with written short
    // of the size.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        written += static_cast<size_t>(n);
    }
    const bool complete = written == bytes.size() && ::fsync(fd) == 0;
    ::fchmod(fd, 0600);
    // On any failure the temporary is unlinked and the target is left as it was.
    if (::close(fd) != 0 || !complete || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Make the rename itself durable.
    const std::string folder = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    if (const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY); dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool AtomicFile::write(const std::string& path, const std::string& text)
{
    return write(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::optional<std::string> AtomicFile::read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

} // namespace base

namespace base {

void AtomicFile::removeTemporaries(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string head = (slash == std::string::npos ? path : path.substr(slash + 1)) + kTemporaryInfix;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // For "/d/db.json" the head is "db.json.tmp-", and only names of that head plus six
        // characters, like "db.json.tmp-a1B2c3", pass.
        if (name.size() != head.size() + kUniqueLength || name.compare(0, head.size(), head) != 0)
            continue;
        const std::string candidate = folder + "/" + name;
        struct stat info {};
        // lstat keeps symbolic links and folders of a matching name from being removed.
        if (::lstat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            ::unlink(candidate.c_str());
    }
    ::closedir(dir);
}

} // namespace base
