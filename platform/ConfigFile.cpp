#include "platform/ConfigFile.h"

#include <sys/stat.h>

namespace {

constexpr int64_t NsPerSecond = 1000000000;

} // namespace

CConfigFile::CConfigFile(std::string path)
    : m_strPath(std::move(path)), m_pConfig(std::make_shared<const CAppConfig>()) {}

CConfigFile& CConfigFile::Machine() {
    static CConfigFile machine;
    return machine;
}

std::string CConfigFile::Path() const {
    return m_strPath.empty() ? CAppConfig::DefaultPath() : m_strPath;
}

CConfigFile::SStamp CConfigFile::StampNow() const {
    SStamp stamp;
    stamp.strPath = Path();
    struct stat info {};
    if (::stat(stamp.strPath.c_str(), &info) == 0) {
        stamp.bExists = true;
        stamp.nDevice = info.st_dev;
        stamp.nInode = info.st_ino;
        stamp.nSize = info.st_size;
        stamp.nModifiedNs = int64_t(info.st_mtim.tv_sec) * NsPerSecond + info.st_mtim.tv_nsec;
    }
    return stamp;
}

bool CConfigFile::LoadLocked(const SStamp& stamp, std::string& error) {
    m_bRead = true;
    m_stamp = stamp;
    CAppConfig config;
    if (!config.Load(stamp.strPath, error)) {
        return false;
    }
    if (*m_pConfig != config) {
        m_pConfig = std::make_shared<const CAppConfig>(std::move(config));
    }
    return true;
}

bool CConfigFile::Load(std::string& error) {
    const SStamp stamp = StampNow();
    CMutexLock lock(m_mutex);
    return LoadLocked(stamp, error);
}

std::shared_ptr<const CAppConfig> CConfigFile::Current() {
    const SStamp stamp = StampNow();
    CMutexLock lock(m_mutex);
    if (!m_bRead || stamp != m_stamp) {
        // A file that cannot be read keeps the settings last read, as an explicit Load does;
        // a missing one reads as empty.
        std::string ignored;
        LoadLocked(stamp, ignored);
    }
    return m_pConfig;
}
