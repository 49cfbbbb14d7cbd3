#pragma once

#include "platform/AppConfig.h"
#include "platform/ThreadAnnotations.h"

#include <memory>
#include <string>
#include <sys/types.h>

// The one owner of a loaded ombrelix.conf: the driver set, the camera set and the shells
// ask it for the machine's settings instead of reading the file themselves. It reads the
// file once, and again when asked or when the file has changed (another name, time, size
// or file), so a hot-plug scan that asks every 2 s costs a stat. Thread-safe.
class CConfigFile {
public:
    // The file at path; an empty path follows CAppConfig::DefaultPath(), as the
    // environment names it at each look.
    explicit CConfigFile(std::string path = {});
    CConfigFile(const CConfigFile&) = delete;
    CConfigFile& operator=(const CConfigFile&) = delete;

    // The machine's ombrelix.conf, the one the program's parts share.
    static CConfigFile& Machine();

    std::string Path() const;
    // Reads the file now; false with the reason when it cannot be read, the settings
    // last read staying.
    bool Load(std::string& error);
    // The settings as last read, read again first when the file changed since; empty
    // settings while it has never been readable. The same object until the file changes.
    std::shared_ptr<const CAppConfig> Current();

private:
    // What tells one state of the file from another.
    struct SStamp {
        std::string strPath;
        bool bExists = false;
        dev_t nDevice = 0;
        ino_t nInode = 0;
        off_t nSize = 0;
        int64_t nModifiedNs = 0;
        bool operator==(const SStamp&) const = default;
    };
    SStamp StampNow() const;
    bool LoadLocked(const SStamp& stamp, std::string& error) REQUIRES(m_mutex);

    const std::string m_strPath;
    CMutex m_mutex;
    bool m_bRead GUARDED_BY(m_mutex) = false;
    SStamp m_stamp GUARDED_BY(m_mutex);
    std::shared_ptr<const CAppConfig> m_pConfig GUARDED_BY(m_mutex);
};
