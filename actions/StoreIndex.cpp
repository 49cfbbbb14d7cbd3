#include "actions/StoreIndex.h"

#include "actions/EventName.h"
#include "platform/RunOwner.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>

namespace {

constexpr std::array<std::string_view, 4> EventExtensions = {".bmp", ".dib", ".jpg", ".mp4"};

std::string Stem(const std::string& prefix, int32_t source, int32_t sequence) {
    return prefix + EventNumberText(sequence) + "-" + SourceNumberText(source);
}

// A complete file of an event: its size and time.
bool AddFile(const struct stat& info, CStoredEvent& event) {
    if (!S_ISREG(info.st_mode)) {
        return false;
    }
    event.nBytes += info.st_size;
    event.nTime = std::max<int64_t>(event.nTime, info.st_mtim.tv_sec);
    return true;
}

} // namespace

void CStoreIndex::Put(int32_t sequence, const CStoredEvent& event) {
    auto& slot = m_events[sequence];
    m_nTotalBytes += event.nBytes - slot.nBytes;
    slot = event;
}

void CStoreIndex::Remove(int32_t sequence) {
    if (const auto at = m_events.find(sequence); at != m_events.end()) {
        m_nTotalBytes -= at->second.nBytes;
        m_events.erase(at);
    }
}

int64_t CStoreIndex::OldestTime() const {
    int64_t oldest = 0;
    for (const auto& [sequence, event] : m_events) {
        if (event.nTime != 0 && (oldest == 0 || event.nTime < oldest)) {
            oldest = event.nTime;
        }
    }
    return oldest;
}

void CStoreIndex::Scan(const std::string& folder, const std::string& prefix, int32_t source) {
    m_strFolder = JoinPath(folder, "");
    m_strPrefix = prefix;
    m_nSource = source;
    m_bScanned = true;
    m_events.clear();
    m_nTotalBytes = 0;
    DIR* dir = ::opendir(m_strFolder.c_str());
    if (dir == nullptr) {
        return;
    }
    const std::string suffix = "-" + SourceNumberText(source);
    const size_t markerEnd = std::strlen(JpegMarkerEnd);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        const auto extension =
            std::find_if(EventExtensions.begin(), EventExtensions.end(),
                         [name](std::string_view e) { return name.ends_with(e); });
        if (extension != EventExtensions.end()) {
            const int32_t sequence =
                EventOfStem(name.substr(0, name.size() - extension->size()), prefix, suffix);
            struct stat info {};
            if (sequence > 0 &&
                ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
                CStoredEvent event = m_events[sequence];
                if (AddFile(info, event)) {
                    Put(sequence, event);
                }
            }
            continue;
        }
        // The hidden files that keep an event's number while its files are made.
        int32_t busy = 0;
        COwnedName owned;
        if (name.starts_with('.') && name.ends_with(JpegMarkerEnd) && name.size() > 1 + markerEnd) {
            busy = EventOfStem(name.substr(1, name.size() - 1 - markerEnd), prefix, suffix);
        } else if (ParseOwnedName(name, owned) && owned.strKind == ClipPartKind &&
                   owned.strName.ends_with(".mp4")) {
            busy = EventOfStem(std::string_view(owned.strName).substr(0, owned.strName.size() - 4),
                               prefix, suffix);
        }
        if (busy > 0) {
            m_events[busy].bBusy = true;
        }
    }
    ::closedir(dir);
    // A number only held by a hidden file has no files yet: only the busy mark stays.
}

void CStoreIndex::Refresh(int32_t sequence) {
    if (!m_bScanned) {
        return;
    }
    const std::string base = m_strFolder + Stem(m_strPrefix, m_nSource, sequence);
    CStoredEvent event;
    bool any = false;
    for (const std::string_view extension : EventExtensions) {
        struct stat info {};
        const std::string path = base + std::string(extension);
        if (::lstat(path.c_str(), &info) == 0) {
            any = AddFile(info, event) || any;
        }
    }
    struct stat info {};
    const std::string stem = Stem(m_strPrefix, m_nSource, sequence);
    event.bBusy = ::lstat((m_strFolder + "." + stem + JpegMarkerEnd).c_str(), &info) == 0 ||
                  ::lstat(HiddenPartPath(base + ".mp4").c_str(), &info) == 0;
    if (any || event.bBusy) {
        Put(sequence, event);
    } else {
        Remove(sequence);
    }
}

CStoreUse StoreUseOf(const std::string& folder, const std::string& prefix, int32_t source) {
    CStoreIndex index;
    index.Scan(folder, prefix, source);
    CStoreUse use;
    use.nBytes = index.TotalBytes();
    for (const auto& [sequence, event] : index.Events()) {
        use.nEvents += event.nBytes > 0 || event.nTime > 0 ? 1 : 0;
    }
    use.nOldestTime = index.OldestTime();
    return use;
}
