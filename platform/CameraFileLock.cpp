#include "platform/CameraFileLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

CCameraFileLock::~CCameraFileLock() {
    Release();
}

bool CCameraFileLock::Acquire(const std::string& path, std::string& error) {
    Release();
    if (path.empty()) {
        return true;
    }
    // A lock of its own open file: a second window of this process is refused as well.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    int result;
    while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
        error = errno == EWOULDBLOCK ? "the camera is already running" : std::strerror(errno);
        ::close(fd);
        return false;
    }
    m_nFd = fd;
    return true;
}

void CCameraFileLock::Release() {
    if (m_nFd >= 0) {
        ::close(m_nFd);
        m_nFd = -1;
    }
}
