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

// Opens path and locks it; the locked descriptor, or none with the errno of the failure in
// reason (EWOULDBLOCK: another window or process holds the lock).
CUniqueFd OpenLocked(const std::string& path, int& reason) {
    // A lock of its own open file: a second window of this process is refused as well.
    CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsValid()) {
        reason = errno;
        return {};
    }
    if ((reason = LockExclusive(fd.Get())) != 0) {
        return {};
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
    m_fd = OpenLocked(path, reason);
    if (!m_fd.IsValid()) {
        error = LockError(reason);
        return false;
    }
    return true;
}

void CCameraFileLock::Release() {
    m_fd.Reset();
}

bool CCameraFileLock::HoldsFileAt(const std::string& path) const {
    struct stat held {};
    struct stat named {};
    return m_fd.IsValid() && ::fstat(m_fd.Get(), &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool CCameraFileLock::Write(const std::string& path, const std::function<bool(int fd)>& write,
                            mode_t mode, std::string& error) {
    // Held through the write, so nobody starts the file being replaced meanwhile.
    CCameraFileLock existing;
    if (!HoldsFileAt(path)) {
        int reason = 0;
        existing.m_fd = OpenLocked(path, reason);
        if (!existing.m_fd.IsValid() && reason != ENOENT) {
            error = LockError(reason);
            return false;
        }
    }
    CUniqueFd locked;
    const bool bWritten = WriteFileAtomically(
        path,
        [&](int fd) {
            if (!write(fd)) {
                return false;
            }
            // The duplicate shares the new file's open file, and with it the lock, after
            // the writer has closed its descriptor.
            locked.Reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
            return locked.IsValid() && LockExclusive(locked.Get()) == 0;
        },
        mode, error, EFileMode::Always);
    if (!bWritten) {
        return false;
    }
    m_fd = std::move(locked);
    return true;
}
