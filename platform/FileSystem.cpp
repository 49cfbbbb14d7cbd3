#include "platform/SystemPlatform.h"

#include <sys/statvfs.h>

bool CSystemPlatform::FreeSpace(const std::string& path, uint64_t& bytes) const {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) {
        return false;
    }
    bytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
    return true;
}
