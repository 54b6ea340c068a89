/*
 * Holds a whole-file write lock, taken with F_SETLK, on one descriptor of a file and checks it
 * through a second open file description of that file. Because held() queries with F_OFD_GETLK,
 * this process's own F_SETLK lock shows up as a conflict. taken() is true only when both opens,
 * the lock and that first check all succeeded.
 */
#include "support/ProcessFileLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

ProcessFileLock::ProcessFileLock(const std::string& path)
    : m_locked(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    , m_probe(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
{
    // Zero-initialised, so l_start and l_len are 0: the lock covers the whole file, however long
    // it grows.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    m_taken = m_locked >= 0 && m_probe >= 0 && ::fcntl(m_locked, F_SETLK, &whole) == 0 && held();
}

ProcessFileLock::~ProcessFileLock()
{
    if (m_probe >= 0)
        ::close(m_probe);
    if (m_locked >= 0)
        ::close(m_locked);
}

bool ProcessFileLock::held() const
{
    // An open-file lock's query: the process's own lock conflicts with it like anyone's.
    struct flock test {};
    test.l_type = F_WRLCK;
    test.l_whence = SEEK_SET;
    // Any lock found (l_type not F_UNLCK) counts as held; a failed query or a missing probe
    // descriptor counts as not held.
    return m_probe >= 0 && ::fcntl(m_probe, F_OFD_GETLK, &test) == 0 && test.l_type != F_UNLCK;
}

std::string ProcessFileLock::contents() const
{
    struct stat info {};
    if (m_locked < 0 || ::fstat(m_locked, &info) != 0)
        return {};
    // Reads the size through fstat on the locked descriptor; a short or failed pread stops the
    // loop and the string is cut to what was read.
    std::string bytes(static_cast<size_t>(info.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::pread(m_locked, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

} // namespace testsupport
