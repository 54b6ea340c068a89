#pragma once

#include <string>

namespace testsupport {

// A stand-in for a lock on NFS, where flock() is carried out as a whole-file fcntl()
// lock of the process: the process loses it the moment it closes any descriptor of the
// file. Takes such a lock on the file (created when missing) for the life of the object
// and tells whether this process still holds it, as another open file sees it.
class ProcessFileLock {
public:
    explicit ProcessFileLock(const std::string& path);
    ~ProcessFileLock();
    ProcessFileLock(const ProcessFileLock&) = delete;
    ProcessFileLock& operator=(const ProcessFileLock&) = delete;

    // Whether the lock was taken at the start.
    bool taken() const { return m_taken; }
    bool held() const;
    // The file's bytes, read through the lock's own descriptor: opening another one and
    // closing it would drop the lock.
    std::string contents() const;

private:
    int m_locked = -1;
    int m_probe = -1;
    bool m_taken = false;
};

} // namespace testsupport
