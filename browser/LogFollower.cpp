#include "browser/LogFollower.h"

#include "platform/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t ReadBlockSize = 1 << 20;

} // namespace

bool CLogFollower::Read(const std::function<void()>& restart, const TakeLines& take) {
    const CUniqueFd file(::open(m_strPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!file.IsValid() || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    const auto size = static_cast<uint64_t>(info.st_size);
    if (info.st_ino != m_nInode || size < m_nOffset) {
        m_nInode = info.st_ino;
        m_nOffset = 0;
        restart();
    }
    bool read = false;
    std::string carry;
    std::vector<char> block(ReadBlockSize);
    uint64_t at = m_nOffset;
    while (at < size) {
        const ssize_t n = ::pread(file.Get(), block.data(), block.size(), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        at += static_cast<uint64_t>(n);
        carry.append(block.data(), static_cast<size_t>(n));
        const size_t used = take(carry, at >= size);
        m_nOffset += used;
        read = read || used > 0;
        carry.erase(0, used);
    }
    return read;
}
