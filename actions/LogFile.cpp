#include "actions/LogFile.h"

#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t LogFileMode = 0644;

} // namespace

CUniqueFd OpenLogFile(const std::string& path, int flags, mode_t mode) {
    // Not inherited by a program started meanwhile; O_NONBLOCK so a pipe never holds up the
    // open (it is refused below), dropped again for the file itself.
    CUniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (!fd.IsValid()) {
        return {};
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK) != 0) {
        const int reason = S_ISREG(info.st_mode) ? errno : EINVAL;
        fd.Reset();
        errno = reason;
        return {};
    }
    return fd;
}

std::string LogFileError(int error) {
    switch (error) {
    case ELOOP:
        return "a symbolic link, not written through";
    case EINVAL:
    case ENXIO: // a pipe without a reader
        return "not a regular file";
    default:
        return std::strerror(error);
    }
}

bool CLogFile::OpenForAppend(const std::string& path) {
    return Open(path, O_WRONLY | O_APPEND | O_CREAT);
}

bool CLogFile::OpenForWrite(const std::string& path) {
    return Open(path, O_WRONLY | O_APPEND | O_CREAT | O_TRUNC);
}

bool CLogFile::Open(const std::string& path, int flags) {
    m_fd = OpenLogFile(path, flags, LogFileMode);
    return m_fd.IsValid();
}

bool CLogFile::Append(const std::string& text) {
    if (!m_fd.IsValid()) {
        errno = EBADF;
        return false;
    }
    int result;
    while ((result = ::flock(m_fd.Get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat before {};
    const bool measured = ::fstat(m_fd.Get(), &before) == 0;
    bool ok = WriteAll(m_fd.Get(), text.data(), text.size());
    const int saved = errno;
    if (!ok && measured) {
        // Under the lock nobody else has appended since: the file ends where it began.
        (void)!::ftruncate(m_fd.Get(), before.st_size);
    }
    ::flock(m_fd.Get(), LOCK_UN);
    errno = saved;
    return ok;
}
