#include "actions/ClipCutter.h"

#include "actions/EventName.h"
#include "camera/DetectionSettings.h"
#include "platform/Diagnostics.h"
#include "platform/Folders.h"

#include <algorithm>
#include <sys/stat.h>

namespace {

constexpr int64_t MsPerSecond = 1000;
constexpr const char* EncoderFailure = "cannot record clips";
constexpr const char* EncoderObject = "H.264 encoder";
constexpr const char* WriteFailure = "cannot write clip";
constexpr const char* ClipExtension = ".mp4";

bool SameSize(const BITMAPINFOHEADER& info, const CEncoderFormat& format) {
    return CH264Encoder::EncodedSide(info.biWidth) == format.nWidth &&
           CH264Encoder::EncodedSide(info.biHeight) == format.nHeight;
}

} // namespace

CClipCutter::CClipCutter(CFailureTracker& failures, PlacedHook placed, const char* encoderName)
    : m_failures(failures), m_placed(std::move(placed)), m_encoder(encoderName) {}

CClipCutter::~CClipCutter() {
    Close();
}

void CClipCutter::SetSettings(const std::shared_ptr<const CCameraSettings>& pSettings) {
    const CClipSettings settings = ReadClipSettings(*pSettings);
    // A camera that checks objects fires a motion event up to object_wait after its tick:
    // the ring keeps that much more, so the clip still starts clip_pre before it.
    const CDetectionSettings detection = ReadDetectionSettings(*pSettings);
    m_nHeldMs = detection.aObjects.empty() ? 0 : detection.nObjectWaitMs;
    const bool bRestart = !settings.bClip || settings.nFps != m_settings.nFps;
    if (bRestart) {
        Close();
    }
    if (!settings.bClip) {
        m_failures.Clear(EncoderFailure);
        m_bEncoderFailed = false;
    }
    // Once per folder: snapshots come at every tick. Clips that ended runs were recording
    // there are placed, whether or not this camera records clips itself.
    const std::string folder = JoinPath(pSettings->m_szStoreDir, "");
    if (folder != m_strSweptFolder) {
        m_strSweptFolder = folder;
        SweepFolder(folder);
    }
    m_pSettings = pSettings;
    m_settings = settings;
}

void CClipCutter::Frame(const BITMAPINFOHEADER& info, const uint8_t* pBits, int64_t ms) {
    if (m_pStream) {
        Close(); // from copying to encoding: what was copied is placed
    }
    if (!m_settings.bClip || m_bEncoderFailed || !EnsureEncoder(info)) {
        return;
    }
    if (m_nLastPts < 0) {
        m_nOriginMs = ms;
    }
    const int64_t pts = PtsAt(ms);
    if (pts <= m_nLastPts) {
        return; // faster than the clip's frame rate
    }
    const bool bForceKey =
        m_bForceKey || (m_clip.IsOpen() && ms - m_clip.StartMs() >= m_settings.nMaxMs);
    std::vector<CPacketPtr> packets;
    std::string error;
    if (!m_encoder.Encode(info, pBits, pts, bForceKey, packets, error)) {
        m_failures.Fail(EncoderFailure, EncoderObject, error);
        return;
    }
    m_failures.Succeed(EncoderFailure, EncoderObject);
    m_nLastPts = pts;
    m_bForceKey = false;
    for (CPacketPtr& pPacket : packets) {
        const int64_t packetMs = MsAt(pPacket->pts);
        Route({std::move(pPacket), packetMs});
    }
}

bool CClipCutter::EnsureEncoder(const BITMAPINFOHEADER& info) {
    if (m_encoder.IsOpen() && SameSize(info, m_encoder.Format())) {
        return true;
    }
    Close(); // a new frame size starts a new stream
    std::string error;
    const CEncoderFormat format{info.biWidth, info.biHeight, m_settings.nFps, m_settings.nFps};
    if (!m_encoder.Open(format, error)) {
        m_bEncoderFailed = true;
        m_failures.Fail(EncoderFailure, EncoderObject, error);
        return false;
    }
    m_pEncoderCodec.reset(avcodec_parameters_alloc());
    if (!m_pEncoderCodec ||
        avcodec_parameters_from_context(m_pEncoderCodec.get(), m_encoder.Context()) < 0) {
        m_encoder.Reset();
        m_failures.Fail(EncoderFailure, EncoderObject, "out of memory");
        return false;
    }
    m_failures.Succeed(EncoderFailure, EncoderObject);
    m_nLastPts = -1;
    return true;
}

void CClipCutter::Packet(const SStreamPacket& packet) {
    if (!m_settings.bClip) {
        return;
    }
    if (m_encoder.IsOpen()) {
        Close(); // from encoding to copying: what was encoded is placed
    }
    if (packet.pStream != m_pStream) {
        // Another connection: its packets may not follow on from those written so far.
        if (m_clip.IsOpen()) {
            PlaceClip();
            m_nContinuationMs = packet.nMs;
        }
        m_ring.Clear();
        m_pStream = packet.pStream;
    }
    CPacketPtr pCopy(av_packet_clone(&packet.packet));
    if (pCopy) {
        Route({std::move(pCopy), packet.nMs});
    }
}

void CClipCutter::Route(CTimedPacket packet) {
    if (m_clip.IsOpen() && packet.IsKey() && packet.nMs - m_clip.StartMs() >= m_settings.nMaxMs) {
        // Split: the next part starts at this keyframe once an event names it.
        PlaceClip();
        m_nContinuationMs = packet.nMs;
    }
    if (m_clip.IsOpen()) {
        std::string error;
        if (!m_clip.Add(packet, m_nEndMs, error)) {
            FailWrite(error);
        }
    }
    m_ring.Push(std::move(packet), m_settings.nPreMs + m_nHeldMs, m_nContinuationMs);
}

void CClipCutter::Tick(int64_t ms, bool bMotion) {
    m_nLastTickMs = ms;
    if (bMotion) {
        m_nEndMs = std::max(m_nEndMs, ms + m_settings.nPostMs);
        std::string error;
        if (m_clip.IsOpen() && !m_clip.Extend(m_nEndMs, error)) {
            FailWrite(error);
        }
        return;
    }
    if (ms > m_nEndMs) {
        if (m_clip.IsOpen()) {
            PlaceClip();
        }
        m_nContinuationMs = NoTime;
        m_nEndMs = NoWindow;
    }
}

void CClipCutter::MotionEvent(int32_t event, bool bAllowed, int64_t eventMs) {
    if (!m_settings.bClip || (m_bEncoderFailed && !m_pStream)) {
        return;
    }
    m_nEndMs = std::max(m_nEndMs, m_nLastTickMs + m_settings.nPostMs);
    if (m_clip.IsOpen() || !bAllowed) {
        return;
    }
    const int64_t eventTickMs = std::min(m_nLastTickMs, eventMs);
    const int64_t startMs =
        m_nContinuationMs != NoTime ? m_nContinuationMs : eventTickMs - m_settings.nPreMs;
    m_nContinuationMs = NoTime;
    StartClip(event, startMs);
}

void CClipCutter::SweepFolder(const std::string& folder) {
    struct stat info {};
    m_sweptFolder =
        ::stat(folder.c_str(), &info) == 0 ? FolderId{info.st_dev, info.st_ino} : FolderId{0, 0};
    CClip::PlaceLeftovers(folder);
}

void CClipCutter::StartClip(int32_t event, int64_t startMs) {
    if (!m_encoder.IsOpen() && !m_pStream) {
        return; // no frame or packet has come yet
    }
    // A folder that appeared or was mounted since the last look may hold clips of runs
    // that ended there.
    struct stat info {};
    if (::stat(m_strSweptFolder.c_str(), &info) == 0 &&
        FolderId{info.st_dev, info.st_ino} != m_sweptFolder) {
        SweepFolder(m_strSweptFolder);
    }
    const size_t key = m_ring.KeyAtOrBefore(startMs);
    if (key < m_ring.size()) {
        startMs = std::max(startMs, m_ring[key].nMs);
    } else if (!m_pStream) {
        m_bForceKey = true; // the ring is empty: the clip begins with the next frame
        startMs = std::max(startMs, MsAt(m_nLastPts + 1));
    }
    // A copied stream's clip is shown from its first keyframe on; an encoded one from the
    // frame at its start (a keyframe before it is kept but not shown).
    CMp4Stream stream;
    int64_t ptsOrigin = CClip::OriginAtFirstKey;
    if (m_pStream) {
        stream = {m_pStream->pCodec.get(), m_pStream->timeBase, m_pStream->frameRate};
        if (key < m_ring.size()) {
            ptsOrigin = m_ring[key].pPacket->pts;
        }
    } else {
        const AVCodecContext& encoder = *m_encoder.Context();
        stream = {m_pEncoderCodec.get(), encoder.time_base, encoder.framerate};
        ptsOrigin = PtsAt(startMs);
    }
    std::string error;
    if (!EventNamesStayInFolder(*m_pSettings, error) ||
        !m_clip.Open(ClipPath(event), stream, startMs, ptsOrigin, error)) {
        FailWrite(error);
        return;
    }
    m_nClipEvent = event;
    for (size_t i = key; i < m_ring.size(); ++i) {
        if (!m_clip.Add(m_ring[i], m_nEndMs, error)) {
            FailWrite(error);
            return;
        }
    }
}

void CClipCutter::PlaceClip() {
    if (!m_clip.HasFrames() || m_clip.Deleted()) {
        m_clip.Abandon(); // closed before its first frame came, or its event is gone
        return;
    }
    std::string error;
    const CPlacedClip placed{m_clip.FinalPath(), m_nClipEvent};
    if (!m_clip.Place(error)) {
        FailWrite(error);
        return;
    }
    m_failures.Succeed(WriteFailure, std::string(m_pSettings->m_szStoreDir));
    if (m_placed) {
        m_placed(placed);
    }
}

void CClipCutter::FailWrite(const std::string& error) {
    // What was recorded up to the failure is kept.
    std::string ignored;
    if (!m_clip.HasFrames() || !m_clip.Place(ignored)) {
        m_clip.Abandon();
    }
    m_failures.Fail(WriteFailure, std::string(m_pSettings->m_szStoreDir), error);
}

void CClipCutter::Close() {
    if (m_clip.IsOpen()) {
        PlaceClip();
    }
    m_encoder.Reset();
    m_pStream.reset();
    m_ring.Clear();
    m_nLastPts = -1;
    m_nEndMs = NoWindow;
    m_nContinuationMs = NoTime;
    m_bForceKey = false;
}

int64_t CClipCutter::PtsAt(int64_t ms) const {
    return ((ms - m_nOriginMs) * m_settings.nFps + MsPerSecond / 2) / MsPerSecond;
}

int64_t CClipCutter::MsAt(int64_t pts) const {
    return m_nOriginMs + pts * MsPerSecond / m_settings.nFps;
}

std::string CClipCutter::ClipPath(int32_t event) const {
    return JoinPath(m_pSettings->m_szStoreDir, EventFileStem(*m_pSettings, event) + ClipExtension);
}
