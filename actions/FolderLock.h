#pragma once

#include "platform/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>

// An exclusive advisory lock on a folder for the life of the object, so the cameras of
// every process that store into one folder give out event numbers one at a time. A folder
// that cannot be opened is not locked (writing into it fails anyway).
class CFolderLock {
public:
    explicit CFolderLock(const std::string& folder)
        : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (m_fd.IsValid()) {
            while (::flock(m_fd.Get(), LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }

private:
    CUniqueFd m_fd; // closing the last descriptor releases the lock
};
