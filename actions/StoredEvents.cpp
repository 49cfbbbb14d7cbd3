#include "actions/StoredEvents.h"

#include "actions/EventName.h"
#include "platform/RunOwner.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 4> EventExtensions = {".bmp", ".dib", ".jpg", ".mp4"};

// The event number of a file name of the camera, or 0 when the name is not one.
int32_t EventOfName(std::string_view name, const std::string& prefix, const std::string& suffix) {
    const auto extension = std::find_if(EventExtensions.begin(), EventExtensions.end(),
                                        [name](std::string_view e) { return name.ends_with(e); });
    if (extension == EventExtensions.end()) {
        return 0;
    }
    name.remove_suffix(extension->size());
    return EventOfStem(name, prefix, suffix);
}

} // namespace

void CStoredEvents::Scan(const std::string& folder, const std::string& prefix, int32_t source,
                         std::vector<std::string>* pMarkers) {
    m_events.clear();
    const std::string suffix = "-" + SourceNumberText(source);
    std::error_code error;
    std::filesystem::directory_iterator it(folder.empty() ? "/" : folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        int32_t event = EventOfName(name, prefix, suffix);
        COwnedName owned;
        if (event == 0 && name.ends_with(JpegMarkerEnd)) {
            // ".<stem>.jpg.pending"
            event = EventOfStem(
                std::string_view(name).substr(1, name.size() - 1 - std::strlen(JpegMarkerEnd)),
                prefix, suffix);
            if (event > 0 && pMarkers != nullptr) {
                pMarkers->push_back(folder + name);
            }
        } else if (event == 0 && ParseOwnedName(name, owned) && owned.strKind == ClipPartKind) {
            event = EventOfName(owned.strName, prefix, suffix);
        }
        if (event > 0) {
            m_events.push_back(event);
        }
    }
    std::sort(m_events.begin(), m_events.end());
    m_events.erase(std::unique(m_events.begin(), m_events.end()), m_events.end());
}

void CStoredEvents::Add(int32_t event) {
    // Mostly the newest; a JPEG placed one event late lands just before it.
    const auto at = std::lower_bound(m_events.begin(), m_events.end(), event);
    if (at == m_events.end() || *at != event) {
        m_events.insert(at, event);
    }
}

bool CStoredEvents::TakeOldestUpTo(int32_t upTo, int32_t& event) {
    if (m_events.empty() || m_events.front() > upTo) {
        return false;
    }
    event = m_events.front();
    m_events.pop_front();
    return true;
}

int32_t HighestLoggedEvent(const std::string& folder, const std::string& prefix, int32_t source) {
    // The tail is enough: lines are appended in event order.
    constexpr std::streamoff TailBytes = 64 * 1024;
    std::ifstream log(folder + "log" + SourceNumberText(source) + ".txt", std::ios::binary);
    if (!log) {
        return 0;
    }
    log.seekg(0, std::ios::end);
    const std::streamoff size = log.tellg();
    log.seekg(std::max<std::streamoff>(size - TailBytes, 0));
    const std::string suffix = "-" + SourceNumberText(source);
    int32_t highest = 0;
    std::string line;
    while (std::getline(log, line)) {
        size_t start = 0;
        while (start <= line.size()) {
            const size_t end = std::min(line.find_first_of("\t\r", start), line.size());
            highest =
                std::max(highest, EventOfStem(std::string_view(line).substr(start, end - start),
                                              prefix, suffix));
            start = end + 1;
        }
    }
    return highest;
}
