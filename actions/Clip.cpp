#include "actions/Clip.h"

#include "actions/EventName.h"
#include "actions/FolderLock.h"
#include "platform/AtomicFile.h"
#include "platform/RunOwner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

// The kind of this run's hidden file that holds a clip's finished copy until it is placed.
constexpr const char* FinishingKind = "finish";

// Gives a clip's file its final name, never over a file there.
bool Rename(const std::string& from, const std::string& to, std::string& error) {
    const int renamed = RenameNoReplace(from, to);
    if (renamed != 0) {
        error = std::filesystem::path(to).filename().string() + ": " + std::strerror(renamed);
        return false;
    }
    return true;
}

// Copies the fragmented clip part into its finished form and places that under final;
// false (nothing placed, the part as it was) when the copy fails or final is taken.
bool PlaceFinishedCopy(const std::string& part, const std::string& final, std::string& error) {
    const std::string copy = HiddenPartPath(final, FinishingKind);
    if (!CMp4File::CopyFinished(part, copy, error)) {
        return false;
    }
    if (!Rename(copy, final, error)) {
        std::remove(copy.c_str());
        return false;
    }
    std::remove(part.c_str());
    return true;
}

} // namespace

bool CClip::PlaceLeftover(const std::string& part, const std::string& final, std::string& error) {
    std::string ignored;
    if (PlaceFinishedCopy(part, final, ignored)) {
        return true;
    }
    // What cannot be copied is kept as it was recorded, up to its last whole fragment.
    return Rename(part, final, error);
}

void CClip::PlaceLeftovers(const std::string& folder) {
    const CFolderLock lock(folder);
    ForEachDeadLeftover(folder, [](const std::string& path, const COwnedName& owned) {
        std::string error;
        return owned.strKind == ClipPartKind &&
               PlaceLeftover(path, FolderOfPath(path) + owned.strName, error);
    });
}

bool CClip::Open(const std::string& final, const CMp4Stream& stream, int64_t startMs,
                 int64_t ptsOrigin, std::string& error) {
    m_strFinal = final;
    m_nStartMs = startMs;
    m_nPtsOrigin = ptsOrigin;
    m_bStarted = false;
    m_waiting.clear();
    // The folder names this run as the owner of the part while it is recorded.
    if (!CRunOwner::Process().Claim(FolderOfPath(final), error)) {
        return false;
    }
    return m_file.Open(HiddenPartPath(final), stream, EMp4Layout::Fragmented, error);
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
    if (!m_bStarted && m_nPtsOrigin == OriginAtFirstKey) {
        m_nPtsOrigin = packet.pts;
    }
    m_bStarted = true;
    return m_file.Write(packet, m_nPtsOrigin, error);
}

bool CClip::Place(std::string& error) {
    m_waiting.clear();
    const std::string part = m_file.Path();
    // A file that could not be finished (a full disk) still holds its whole fragments.
    const bool finished = m_file.Finish(error);
    std::string placing;
    const bool placed = (finished && PlaceFinishedCopy(part, m_strFinal, placing)) ||
                        Rename(part, m_strFinal, placing);
    // A part whose name is taken stays, as one left by an ended run would.
    if (finished && !placed) {
        error = placing;
    }
    return finished && placed;
}

bool CClip::Deleted() const {
    std::error_code error;
    return !std::filesystem::exists(m_file.Path(), error) && !error;
}

void CClip::Abandon() {
    m_waiting.clear();
    m_file.Abandon();
}
