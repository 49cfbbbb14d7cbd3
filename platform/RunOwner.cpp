#include "platform/RunOwner.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <random>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::string_view TagHead = "ombrelix-";
constexpr size_t TagDigits = 16;
constexpr mode_t LockFileMode = 0644; // others only open it to test the lock
constexpr int ClaimAttempts = 8;

bool IsTag(std::string_view text) {
    if (text.size() != TagHead.size() + TagDigits || !text.starts_with(TagHead)) {
        return false;
    }
    for (const char c : text.substr(TagHead.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::string Joined(const std::string& folder, std::string_view name) {
    return (folder.empty() ? std::string() : folder) + "/" + std::string(name);
}

std::string LockName(std::string_view tag) {
    return "." + std::string(tag) + "." + std::string(RunLockKind);
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// fd is the file path names now.
bool Names(int fd, const std::string& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && SameFile(held, named);
}

int LockWithoutWaiting(int fd) {
    int result;
    while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return result == 0 ? 0 : errno;
}

// The lock of an ended run, held while its files are handled; invalid when the run lives
// or that cannot be told.
class CEndedRun {
public:
    CEndedRun(const std::string& folder, std::string_view tag)
        : m_strPath(Joined(folder, LockName(tag))) {
        m_fd.Reset(::open(m_strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!m_fd.IsValid()) {
            m_bEnded = errno == ENOENT; // no lock file: nobody holds the run's files
            return;
        }
        m_bEnded = LockWithoutWaiting(m_fd.Get()) == 0;
    }

    bool Ended() const { return m_bEnded; }
    // Removes the lock file, still under its lock, unless a new one took its name.
    void RemoveLockFile() {
        if (m_bEnded && m_fd.IsValid() && Names(m_fd.Get(), m_strPath)) {
            ::unlink(m_strPath.c_str());
        }
    }

private:
    std::string m_strPath;
    CUniqueFd m_fd;
    bool m_bEnded = false;
};

} // namespace

bool ParseOwnedName(std::string_view file, COwnedName& owned) {
    if (!file.starts_with('.')) {
        return false;
    }
    std::vector<std::string_view> parts;
    for (size_t start = 1; start <= file.size();) {
        const size_t dot = std::min(file.find('.', start), file.size());
        parts.push_back(file.substr(start, dot - start));
        start = dot + 1;
    }
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (!IsTag(parts[i])) {
            continue;
        }
        const size_t tagAt = static_cast<size_t>(parts[i].data() - file.data());
        owned.strName = tagAt > 1 ? std::string(file.substr(1, tagAt - 2)) : std::string();
        owned.strTag = std::string(parts[i]);
        owned.strKind = std::string(file.substr(tagAt + parts[i].size() + 1));
        return !owned.strKind.empty();
    }
    return false;
}

CRunOwner& CRunOwner::Process() {
    static CRunOwner owner;
    return owner;
}

CRunOwner::CRunOwner() : m_strTag(NewTag()) {
    ::pthread_atfork(&CRunOwner::BeforeFork, &CRunOwner::AfterForkInParent,
                     &CRunOwner::AfterForkInChild);
}

CRunOwner::~CRunOwner() {
    CMutexLock lock(m_mutex);
    for (const auto& [id, claim] : m_claims) {
        if (Names(claim.fd.Get(), claim.strPath)) {
            ::unlink(claim.strPath.c_str());
        }
    }
    m_claims.clear();
}

std::string CRunOwner::NewTag() {
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
        std::random_device device;
        bits = (uint64_t(device()) << 32) ^ device() ^
               uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               uint64_t(::getpid());
    }
    char digits[TagDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(bits));
    return std::string(TagHead) + digits;
}

void CRunOwner::BeforeFork() {
    Process().m_mutex.lock();
}

void CRunOwner::AfterForkInParent() {
    Process().m_mutex.unlock();
}

void CRunOwner::AfterForkInChild() {
    // The child shares its parent's open lock files: closing them here keeps the parent's
    // locks, which its own descriptors still hold.
    CRunOwner& owner = Process();
    owner.m_claims.clear();
    owner.m_strTag = NewTag();
    owner.m_mutex.unlock();
}

std::string CRunOwner::OwnedName(std::string_view name, std::string_view kind) const {
    return "." + std::string(name) + "." + m_strTag + "." + std::string(kind);
}

bool CRunOwner::Claim(const std::string& folder, std::string& error) {
    const std::string where = folder.empty() ? "/" : folder;
    struct stat info {};
    if (::stat(where.c_str(), &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    const FolderId id{info.st_dev, info.st_ino};
    CMutexLock lock(m_mutex);
    if (const auto found = m_claims.find(id); found != m_claims.end()) {
        if (Names(found->second.fd.Get(), found->second.strPath)) {
            return true;
        }
        m_claims.erase(found); // its lock file was removed: make it again
    }
    // Claims of folders that were removed or mounted over are dropped with their locks.
    std::erase_if(m_claims, [](const auto& entry) {
        const CClaim& claim = entry.second;
        return !Names(claim.fd.Get(), claim.strPath);
    });
    std::error_code ignored;
    const std::string path = Joined(
        std::filesystem::absolute(where, ignored).lexically_normal().string(), LockName(m_strTag));
    for (int attempt = 0; attempt < ClaimAttempts; ++attempt) {
        CUniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, LockFileMode));
        if (!fd.IsValid()) {
            error = std::strerror(errno);
            return false;
        }
        int result;
        while ((result = ::flock(fd.Get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
        // Another run may have found the file free before it was locked and removed it:
        // then it is made again.
        if (result == 0 && Names(fd.Get(), path)) {
            m_claims[id] = CClaim{std::move(fd), path};
            return true;
        }
    }
    error = std::strerror(EAGAIN);
    return false;
}

bool CRunOwner::Alive(const std::string& folder, std::string_view tag) const {
    if (tag == m_strTag) {
        return true;
    }
    const CEndedRun run(folder, tag);
    return !run.Ended();
}

size_t ForEachDeadLeftover(
    const std::string& folder,
    const std::function<bool(const std::string& path, const COwnedName& owned)>& handle) {
    // The listing comes first: a file made after a run's lock was tested is not in it.
    std::map<std::string, std::vector<std::pair<std::string, COwnedName>>> byRun;
    std::error_code error;
    const std::string where = folder.empty() ? "/" : folder;
    for (std::filesystem::directory_iterator it(where, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        COwnedName owned;
        if (ParseOwnedName(name, owned) && owned.strTag != CRunOwner::Process().Tag()) {
            std::string tag = owned.strTag;
            byRun[tag].emplace_back(Joined(folder, name), std::move(owned));
        }
    }
    size_t taken = 0;
    for (const auto& [tag, files] : byRun) {
        CEndedRun run(folder, tag);
        if (!run.Ended()) {
            continue;
        }
        bool all = true;
        for (const auto& [path, owned] : files) {
            if (owned.strName.empty() && owned.strKind == RunLockKind) {
                continue;
            }
            const bool took = handle(path, owned);
            all = all && took;
            taken += took ? 1 : 0;
        }
        if (all) {
            run.RemoveLockFile();
        }
    }
    return taken;
}
