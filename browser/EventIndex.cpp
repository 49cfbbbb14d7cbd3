#include "browser/EventIndex.h"

#include "detect/ObjectCheck.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <dirent.h>
#include <string_view>
#include <sys/stat.h>

namespace {

// A folder changed less than this long before it was scanned is scanned again at the next
// update: a file system with coarse time stamps may give a later change the same time.
constexpr time_t SettleSeconds = 2;
constexpr std::array<uint8_t, 4> FileKinds = {EventFile::Jpeg, EventFile::Bmp, EventFile::Dib,
                                              EventFile::Clip};

bool operator==(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

int64_t LocalSeconds(time_t utc) {
    std::tm local{};
    localtime_r(&utc, &local);
    return static_cast<int64_t>(utc) + local.tm_gmtoff;
}

} // namespace

CEventIndex::CEventIndex(const CEventNames& names)
    : m_names(names), m_log(names), m_periods(names) {}

bool CEventIndex::FolderChanged(const timespec& modified) const {
    return !m_bScanned || !(modified == m_folderModified) ||
           m_lastScan.tv_sec - m_folderModified.tv_sec < SettleSeconds;
}

bool CEventIndex::Update() {
    bool changed = m_log.Update();
    changed = m_periods.Update() || changed;
    std::string error;
    if (m_kept.Refresh(m_names.Folder(), error) && m_kept.Generation() != m_nKeptGeneration) {
        m_nKeptGeneration = m_kept.Generation();
        changed = true;
    }
    struct stat info {};
    if (::stat(m_names.Folder().c_str(), &info) == 0 && FolderChanged(info.st_mtim)) {
        m_folderModified = info.st_mtim;
        clock_gettime(CLOCK_REALTIME, &m_lastScan);
        ScanFolder();
        changed = true;
    }
    return changed;
}

void CEventIndex::ScanFolder() {
    m_bScanned = true;
    m_files.clear();
    DIR* dir = ::opendir(m_names.Folder().c_str());
    if (!dir) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        for (const uint8_t file : FileKinds) {
            const std::string_view extension = CEventNames::Extension(file);
            if (!name.ends_with(extension)) {
                continue;
            }
            if (const auto sequence =
                    m_names.Sequence(name.substr(0, name.size() - extension.size()))) {
                m_files[*sequence] |= file;
            }
            break;
        }
    }
    ::closedir(dir);
}

int64_t CEventIndex::FileTime(int32_t sequence, uint8_t files) {
    if (const auto known = m_fileTimes.find(sequence); known != m_fileTimes.end()) {
        return known->second;
    }
    time_t newest = 0;
    for (const uint8_t file : FileKinds) {
        struct stat info {};
        if ((files & file) != 0 && ::stat(m_names.Path(sequence, file).c_str(), &info) == 0) {
            newest = std::max(newest, info.st_mtim.tv_sec);
        }
    }
    const int64_t time = newest != 0 ? LocalSeconds(newest) : 0;
    m_fileTimes[sequence] = time;
    return time;
}

std::vector<CPeriodRecord> CEventIndex::Periods() const {
    std::vector<CPeriodRecord> periods;
    periods.reserve(m_periods.Periods().size());
    for (auto at = m_periods.Periods().rbegin(); at != m_periods.Periods().rend(); ++at) {
        periods.push_back(at->second);
    }
    return periods;
}

std::vector<CEventRecord> CEventIndex::Events() {
    std::vector<CEventRecord> events;
    events.reserve(std::max(m_files.size(), m_log.Entries().size()));
    for (const auto& [sequence, entry] : m_log.Entries()) {
        const auto files = m_files.find(sequence);
        events.push_back({sequence, entry.nLocalTime, entry.eCause,
                          files == m_files.end() ? uint8_t{0} : files->second});
    }
    for (const auto& [sequence, files] : m_files) {
        if (!m_log.Entries().contains(sequence)) {
            events.push_back({sequence, 0, EEventCause::Unknown, files});
        }
    }
    const auto& labels = m_periods.Labels();
    const std::set<int32_t> kept = m_kept.Of(m_names.Prefix(), m_names.Source());
    for (CEventRecord& event : events) {
        if (event.nLocalTime == 0 && event.nFiles != 0) {
            event.nLocalTime = FileTime(event.nSequence, event.nFiles);
        }
        if (const auto label = labels.find(event.nSequence); label != labels.end()) {
            event.nLabel = static_cast<int8_t>(CocoClassIndex(label->second.strLabel));
            event.nScore = static_cast<uint8_t>(
                std::clamp(std::lround(label->second.fScore * 100.0f), 0L, 100L));
        }
        event.bKept = kept.count(event.nSequence) != 0;
    }
    std::sort(events.begin(), events.end(), [](const CEventRecord& a, const CEventRecord& b) {
        return a.nSequence > b.nSequence;
    });
    return events;
}
