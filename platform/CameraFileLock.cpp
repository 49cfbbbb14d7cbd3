#include "platform/CameraFileLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* RunningElsewhere = "the camera is already running";

// An exclusive lock of fd's open file without waiting; 0 or the errno of the refusal.
int LockExclusive(int fd) {
    int result;
    while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return result == 0 ? 0 : errno;
}

// Opens path and locks it; the locked descriptor, or -1 with the errno of the failure in
// reason (EWOULDBLOCK: another window or process holds the lock).
int OpenLocked(const std::string& path, int& reason) {
    // A lock of its own open file: a second window of this process is refused as well.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = errno;
        return -1;
    }
    if ((reason = LockExclusive(fd)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string LockError(int reason) {
    return reason == EWOULDBLOCK ? RunningElsewhere : std::strerror(reason);
}

} // namespace

CCameraFileLock::~CCameraFileLock() {
    Release();
}

bool CCameraFileLock::Acquire(const std::string& path, std::string& error) {
    Release();
    if (path.empty()) {
        return true;
    }
    int reason = 0;
    m_nFd = OpenLocked(path, reason);
    if (m_nFd < 0) {
        error = LockError(reason);
        return false;
    }
    return true;
}

void CCameraFileLock::Release() {
    if (m_nFd >= 0) {
        ::close(m_nFd);
        m_nFd = -1;
    }
}

bool CCameraFileLock::HoldsFileAt(const std::string& path) const {
    struct stat held {};
    struct stat named {};
    return m_nFd >= 0 && ::fstat(m_nFd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool CCameraFileLock::Write(const std::string& path, const std::function<bool(int fd)>& write,
                            mode_t mode, std::string& error) {
    // Held through the write, so nobody starts the file being replaced meanwhile.
    CCameraFileLock existing;
    if (!HoldsFileAt(path)) {
        int reason = 0;
        existing.m_nFd = OpenLocked(path, reason);
        if (existing.m_nFd < 0 && reason != ENOENT) {
            error = LockError(reason);
            return false;
        }
    }
    int locked = -1;
    const bool bWritten = WriteFileAtomically(
        path,
        [&](int fd) {
            if (!write(fd)) {
                return false;
            }
            // The duplicate shares the new file's open file, and with it the lock, after
            // the writer has closed its descriptor.
            locked = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            return locked >= 0 && LockExclusive(locked) == 0;
        },
        mode, error, EFileMode::Always);
    if (!bWritten) {
        if (locked >= 0) {
            ::close(locked);
        }
        return false;
    }
    Release();
    m_nFd = locked;
    return true;
}
