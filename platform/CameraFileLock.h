#pragma once

#include <string>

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
    bool Held() const { return m_nFd >= 0; }

private:
    int m_nFd = -1;
};
