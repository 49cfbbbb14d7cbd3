#include "web/WebEvents.h"

#include "browser/EventIndex.h"
#include "browser/EventNames.h"

#include <algorithm>
#include <sys/stat.h>

namespace {

CCameraSettings NamingOf(const CWebCamera& camera) {
    CCameraSettings settings;
    SetText(settings.m_szStoreDir, camera.strStoreFolder);
    SetText(settings.m_szNamePrefix, camera.strPrefix);
    settings.m_nVideoSource = camera.nSource;
    return settings;
}

} // namespace

struct CWebEvents::CIndex {
    CWebCamera camera;
    std::mutex mutex;
    std::unique_ptr<CEventIndex> pIndex;
};

CWebEvents::CWebEvents() = default;
CWebEvents::~CWebEvents() = default;

std::shared_ptr<CWebEvents::CIndex> CWebEvents::IndexOf(const CWebCamera& camera) {
    std::lock_guard lock(m_mutex);
    std::shared_ptr<CIndex>& index = m_indexes[camera.strName];
    // A camera whose folder or naming changed (reloaded settings) is read afresh.
    if (!index || !(index->camera == camera)) {
        index = std::make_shared<CIndex>();
        index->camera = camera;
        index->pIndex = std::make_unique<CEventIndex>(CEventNames(NamingOf(camera)));
    }
    return index;
}

std::vector<CEventRecord> CWebEvents::Events(const CWebCamera& camera) {
    const std::shared_ptr<CIndex> index = IndexOf(camera);
    std::lock_guard lock(index->mutex);
    index->pIndex->Update();
    return index->pIndex->Events();
}

std::vector<CPeriodRecord> CWebEvents::Periods(const CWebCamera& camera) {
    const std::shared_ptr<CIndex> index = IndexOf(camera);
    std::lock_guard lock(index->mutex);
    index->pIndex->Update();
    return index->pIndex->Periods();
}

std::optional<CEventRecord> CWebEvents::Event(const CWebCamera& camera, int32_t sequence) {
    const std::vector<CEventRecord> events = Events(camera);
    const auto it = std::find_if(events.begin(), events.end(), [sequence](const CEventRecord& e) {
        return e.nSequence == sequence;
    });
    return it == events.end() ? std::nullopt : std::optional<CEventRecord>(*it);
}

std::string CWebEvents::FilePath(const CWebCamera& camera, int32_t sequence, uint8_t file) {
    if (sequence <= 0) {
        return "";
    }
    const std::string path = CEventNames(NamingOf(camera)).Path(sequence, file);
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? path : "";
}

std::string CWebEvents::FileName(const CWebCamera& camera, int32_t sequence, uint8_t file) {
    const CEventNames names(NamingOf(camera));
    return names.Stem(sequence) + std::string(CEventNames::Extension(file));
}
