#pragma once

#include "platform/AtomicFile.h"
#include "platform/UniqueFd.h"

#include <functional>
#include <string>
#include <sys/types.h>

// An advisory lock on a camera file for as long as the object lives, so one camera file is
// run by one window of one process at a time. The lock goes with the object or the process.
class CCameraFileLock {
public:
    CCameraFileLock() = default;
    ~CCameraFileLock();
    CCameraFileLock(const CCameraFileLock&) = delete;
    CCameraFileLock& operator=(const CCameraFileLock&) = delete;

    // Takes the lock on path (an empty path, a camera never saved, needs none). False with
    // the reason in error when another window or process holds it or the file cannot be
    // opened.
    bool Acquire(const std::string& path, std::string& error);
    void Release();
    bool Held() const { return m_fd.IsValid(); }

    // Writes path atomically (WriteFileAtomically, the mode always mode) and moves the lock
    // to the file that takes the name: the new file is locked before it is renamed into
    // place, so a save never leaves the camera's name unlocked for another run to take. A
    // file of that name that another window or process runs is not replaced (its run would
    // go on under a file that is no longer there). On failure the lock held before stays.
    bool Write(const std::string& path, const std::function<bool(int fd)>& write, mode_t mode,
               std::string& error);

private:
    // True when the lock held is on the file path names now.
    bool HoldsFileAt(const std::string& path) const;

    CUniqueFd m_fd;
};
