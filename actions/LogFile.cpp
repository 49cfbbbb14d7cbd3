#include "actions/LogFile.h"

#include "platform/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t LogFileMode = 0644;

} // namespace

CLogFile::~CLogFile() {
    if (m_nFd >= 0) {
        ::close(m_nFd);
    }
}

bool CLogFile::OpenForAppend(const std::string& path) {
    return Open(path, O_WRONLY | O_APPEND | O_CREAT);
}

bool CLogFile::OpenForWrite(const std::string& path) {
    return Open(path, O_WRONLY | O_APPEND | O_CREAT | O_TRUNC);
}

bool CLogFile::Open(const std::string& path, int flags) {
    // Not inherited by a program started meanwhile.
    m_nFd = ::open(path.c_str(), flags | O_CLOEXEC, LogFileMode);
    return m_nFd >= 0;
}

bool CLogFile::Append(const std::string& text) {
    if (m_nFd < 0) {
        errno = EBADF;
        return false;
    }
    int result;
    while ((result = ::flock(m_nFd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat before {};
    const bool measured = ::fstat(m_nFd, &before) == 0;
    bool ok = WriteAll(m_nFd, text.data(), text.size());
    const int saved = errno;
    if (!ok && measured) {
        // Under the lock nobody else has appended since: the file ends where it began.
        (void)!::ftruncate(m_nFd, before.st_size);
    }
    ::flock(m_nFd, LOCK_UN);
    errno = saved;
    return ok;
}
