#include "platform/AtomicFile.h"

#include "platform/RunOwner.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

namespace {

// Writes into a new temporary file made from pattern (ending in "XXXXXX") beside path and
// gives it path's name.
bool WriteThroughTemporary(const std::string& path, std::string pattern,
                           const std::function<bool(int fd)>& write, mode_t mode, EPlace place,
                           std::string& error) {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    CUniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.IsValid()) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = ::fchmod(fd.Get(), mode) == 0 && write(fd.Get()) && ::fsync(fd.Get()) == 0;
    int saved = errno;
    if (const int closed = fd.Close(); closed != 0 && ok) {
        ok = false;
        saved = closed;
    }
    if (ok) {
        const int placed = place == EPlace::NoReplace
                               ? RenameNoReplace(name.data(), path)
                               : (::rename(name.data(), path.c_str()) == 0 ? 0 : errno);
        ok = placed == 0;
        saved = placed;
    }
    if (!ok) {
        ::unlink(name.data());
        error = std::strerror(saved != 0 ? saved : EIO);
    }
    return ok;
}

} // namespace

int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return errno;
    }
    // A file system without the no-replace rename: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) {
        return errno;
    }
    // Nor links: the name is taken exclusively first, then the file replaces the placeholder.
    if (const CUniqueFd placeholder(
            ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        !placeholder.IsValid()) {
        return errno;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        return error;
    }
    return 0;
}

bool WriteFileAtomically(const std::string& path, const std::function<bool(int fd)>& write,
                         mode_t newMode, std::string& error, EFileMode rule) {
    mode_t mode = newMode;
    struct stat existing {};
    if (rule == EFileMode::KeepExisting && ::stat(path.c_str(), &existing) == 0 &&
        S_ISREG(existing.st_mode)) {
        mode = existing.st_mode & 07777;
    }
    // ".<name>.XXXXXX" beside the target: the same file system, so the rename is atomic,
    // and a dot file that listings and uploads of the folder skip.
    return WriteThroughTemporary(path, FolderOf(path) + "/." + NameOf(path) + ".XXXXXX", write,
                                 mode, EPlace::Replace, error);
}

bool WriteFileAtomically(const std::string& path, const std::string& content, mode_t newMode,
                         std::string& error, EFileMode rule) {
    return WriteFileAtomically(
        path, [&content](int fd) { return WriteAll(fd, content.data(), content.size()); }, newMode,
        error, rule);
}

bool WriteOwnedFileAtomically(const std::string& path, const std::function<bool(int fd)>& write,
                              mode_t mode, EPlace place, std::string& error) {
    const std::string folder = FolderOf(path);
    CRunOwner& owner = CRunOwner::Process();
    if (!owner.Claim(folder, error)) {
        return false;
    }
    return WriteThroughTemporary(path, folder + "/" + owner.OwnedName(NameOf(path), "XXXXXX"),
                                 write, mode, place, error);
}

bool WriteOwnedFileAtomically(const std::string& path, const std::string& content, mode_t mode,
                              EPlace place, std::string& error) {
    return WriteOwnedFileAtomically(
        path, [&content](int fd) { return WriteAll(fd, content.data(), content.size()); }, mode,
        place, error);
}
