#include "platform/ProcessLock.h"

#include "platform/Folders.h"
#include "platform/Text.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr mode_t LockFileMode = 0600;
constexpr size_t PidTextMax = 32;

// The process id written in a held lock file, empty when it cannot be read.
std::string OwnerOf(int fd) {
    char text[PidTextMax] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    return got > 0 ? Trim(std::string(text, size_t(got))) : std::string();
}

} // namespace

CProcessLock::~CProcessLock() {
    Release();
}

std::string CProcessLock::Folder() {
    return UserStateDirectory() + "/ombrelix/processes";
}

bool CProcessLock::Acquire(const std::string& name, std::string& error) {
    Release();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        error = "not a fit name: " + name;
        return false;
    }
    std::error_code made;
    std::filesystem::create_directories(Folder(), made);
    const std::string path = Folder() + "/" + name + ".lock";
    CUniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, LockFileMode));
    if (!fd.IsValid()) {
        error = path + ": " + ErrnoText(errno);
        return false;
    }
    int result;
    while ((result = ::flock(fd.Get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
        const int lockError = errno;
        const std::string owner = OwnerOf(fd.Get());
        error = lockError == EWOULDBLOCK
                    ? (owner.empty() ? "held by another process" : "held by process " + owner)
                    : path + ": " + ErrnoText(lockError);
        return false;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd.Get(), 0) != 0 || ::pwrite(fd.Get(), pid.data(), pid.size(), 0) < 0) {
        // The lock holds without the id; only a refused process's message lacks it.
    }
    m_fd = std::move(fd);
    return true;
}

void CProcessLock::Release() {
    m_fd.Reset();
}
