#include "actions/Clip.h"

#include "actions/EventName.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

// A clip's layout: its index in front, so a player starts at once.
constexpr const char* ClipMovFlags = "+faststart";
constexpr const char* LeftoverEnd = ".mp4.part";

} // namespace

void CClip::RemoveLeftovers(const std::string& folder, const std::string& prefix, int32_t source,
                            const std::string& keep) {
    const std::string head = "." + prefix;
    const std::string tail = "-" + SourceNumberText(source) + LeftoverEnd;
    const std::string keepName = std::filesystem::path(keep).filename().string();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name != keepName && EventOfStem(name, head, tail) > 0) {
            std::filesystem::remove(entry.path(), error);
        }
    }
}

bool CClip::Open(const std::string& final, const AVCodecContext& encoder, int64_t startMs,
                 int64_t ptsOrigin, std::string& error) {
    m_strFinal = final;
    m_nStartMs = startMs;
    m_nPtsOrigin = ptsOrigin;
    m_bStarted = false;
    m_waiting.clear();
    return m_file.Open(HiddenPartPath(final), encoder, ClipMovFlags, error);
}

bool CClip::Add(const CTimedPacket& packet, int64_t endMs, std::string& error) {
    if (packet.nMs <= endMs && m_waiting.empty()) {
        return WritePacket(*packet.pPacket, error);
    }
    m_waiting.push_back({CPacketPtr(av_packet_clone(packet.pPacket.get())), packet.nMs});
    return Extend(endMs, error);
}

bool CClip::Extend(int64_t endMs, std::string& error) {
    size_t written = 0;
    while (written < m_waiting.size() && m_waiting[written].nMs <= endMs) {
        if (!WritePacket(*m_waiting[written].pPacket, error)) {
            return false;
        }
        ++written;
    }
    m_waiting.erase(m_waiting.begin(), m_waiting.begin() + static_cast<ptrdiff_t>(written));
    return true;
}

bool CClip::WritePacket(const AVPacket& packet, std::string& error) {
    if (!m_bStarted && (packet.flags & AV_PKT_FLAG_KEY) == 0) {
        return true; // nothing decodes before the first keyframe
    }
    m_bStarted = true;
    return m_file.Write(packet, m_nPtsOrigin, error);
}

bool CClip::Place(std::string& error) {
    m_waiting.clear();
    const std::string part = m_file.Path();
    if (!m_file.Finish(error)) {
        std::remove(part.c_str());
        return false;
    }
    if (std::rename(part.c_str(), m_strFinal.c_str()) != 0) {
        error = std::strerror(errno);
        std::remove(part.c_str());
        return false;
    }
    return true;
}

bool CClip::Deleted() const {
    std::error_code error;
    return !std::filesystem::exists(m_file.Path(), error) && !error;
}

void CClip::Abandon() {
    m_waiting.clear();
    m_file.Abandon();
}
