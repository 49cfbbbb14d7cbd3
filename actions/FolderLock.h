#pragma once

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

// An exclusive advisory lock on a folder for the life of the object, so the cameras of
// every process that store into one folder give out event numbers one at a time. A folder
// that cannot be opened is not locked (writing into it fails anyway).
class CFolderLock {
public:
    explicit CFolderLock(const std::string& folder)
        : m_nFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (m_nFd >= 0) {
            while (::flock(m_nFd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~CFolderLock() {
        if (m_nFd >= 0) {
            ::close(m_nFd); // closing the last descriptor releases the lock
        }
    }
    CFolderLock(const CFolderLock&) = delete;
    CFolderLock& operator=(const CFolderLock&) = delete;

private:
    int m_nFd;
};
