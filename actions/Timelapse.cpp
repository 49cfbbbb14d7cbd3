#include "actions/Timelapse.h"

#include "actions/ClipSettings.h"
#include "actions/EventName.h"
#include "actions/Mp4Reader.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/Folders.h"
#include "platform/RunOwner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

// The hidden copy of the day's file while it is made (any kind but a clip part's).
constexpr const char* TimelapseCopyKind = "copy";
constexpr const char* WriteFailure = "cannot write timelapse";
constexpr int TmYearBase = 1900;
constexpr int KeyEveryFrame = 1;

} // namespace

CTimelapse::CTimelapse(const IClock& clock, CFailureTracker& failures)
    : m_clock(clock), m_failures(failures) {}

CTimelapse::~CTimelapse() {
    Close();
}

std::string CTimelapse::PathOf(const CCameraSettings& s, const std::tm& day) {
    char name[64];
    std::snprintf(name, sizeof name, "timelapse-%04d%02d%02d-%02d.mp4", day.tm_year + TmYearBase,
                  day.tm_mon + 1, day.tm_mday, static_cast<int>(s.m_nVideoSource));
    return JoinPath(s.m_szStoreDir, std::string(s.m_szNamePrefix) + name);
}

void CTimelapse::OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) {
    m_pSettings = pSettings;
    if (!ReadClipSettings(*pSettings).bTimelapse) {
        Close();
        m_failures.Clear(WriteFailure);
    }
}

void CTimelapse::OnEvent(CEvent& event) {
    if (event.eCause != ECause::Capture || !m_pSettings || !event.pInfo ||
        !ReadClipSettings(*m_pSettings).bTimelapse) {
        return;
    }
    const std::string path = PathOf(*m_pSettings, m_clock.LocalTime(event.nTime));
    if (path != m_strPath) {
        Close(); // a new day, or another folder or name
    }
    std::string error;
    if (!EventNamesStayInFolder(*m_pSettings, error) ||
        (!m_file.IsOpen() && !OpenDay(path, *event.pInfo, error)) || !AddFrame(event, error)) {
        Close();
        m_failures.Fail(WriteFailure, path, error);
        return;
    }
    m_failures.Succeed(WriteFailure, path);
}

bool CTimelapse::OpenDay(const std::string& path, const BITMAPINFOHEADER& info,
                         std::string& error) {
    std::error_code exists;
    if (std::filesystem::exists(path, exists) && CarryOn(path, error)) {
        m_strPath = path;
        return true;
    }
    m_nNextPts = 0;
    if (!m_encoder.Open({info.biWidth, info.biHeight, Fps, KeyEveryFrame}, error) ||
        !m_file.Open(path, *m_encoder.Context(), EMp4Layout::Fragmented, error)) {
        return false;
    }
    m_strPath = path;
    return true;
}

// The day's file exists (the program ran earlier today): its frames are copied into a new
// file under a hidden name, which replaces it whole; the day goes on in that file, at the
// size of its first frame.
bool CTimelapse::CarryOn(const std::string& path, std::string& error) {
    CMp4Reader reader;
    if (!reader.Open(path, error) ||
        !m_encoder.Open({reader.Width(), reader.Height(), Fps, KeyEveryFrame}, error)) {
        return false;
    }
    // A copy left by a run killed meanwhile is that run's, and goes when another run finds it.
    const std::string part = HiddenPartPath(path, TimelapseCopyKind);
    if (!CRunOwner::Process().Claim(FolderOfPath(path), error) ||
        !m_file.Open(part, *m_encoder.Context(), EMp4Layout::Fragmented, error)) {
        return false;
    }
    m_nNextPts = 0;
    CPacketPtr pPacket(av_packet_alloc());
    while (pPacket && reader.Next(*pPacket)) {
        pPacket->pts = pPacket->dts = m_nNextPts++;
        pPacket->duration = CMp4File::OneFrame;
        const bool bWritten = m_file.Write(*pPacket, 0, error);
        av_packet_unref(pPacket.get());
        if (!bWritten) {
            m_file.Abandon();
            return false;
        }
    }
    if (!m_file.Flush(error) || std::rename(part.c_str(), path.c_str()) != 0) {
        error = error.empty() ? std::strerror(errno) : error;
        m_file.Abandon();
        return false;
    }
    return true;
}

bool CTimelapse::AddFrame(const CEvent& event, std::string& error) {
    std::vector<CPacketPtr> packets;
    if (!m_encoder.Encode(*event.pInfo, event.pBits, m_nNextPts, true, packets, error)) {
        return false;
    }
    ++m_nNextPts;
    for (const CPacketPtr& pPacket : packets) {
        if (!m_file.Write(*pPacket, 0, error)) {
            return false;
        }
    }
    return m_file.Flush(error);
}

void CTimelapse::Close() {
    if (m_file.IsOpen()) {
        std::string error;
        if (!m_file.Finish(error)) {
            m_failures.Fail(WriteFailure, m_strPath, error);
        }
    }
    m_encoder.Reset();
    m_strPath.clear();
}
