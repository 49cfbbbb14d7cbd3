#include "actions/ClipRecorder.h"

#include "actions/ProgramLauncher.h"
#include "platform/Diagnostics.h"
#include "platform/Platform.h"

#include <chrono>

namespace {

constexpr auto FeedWait = std::chrono::milliseconds(200);
constexpr const char* BacklogFailure = "clip encoding falls behind";
constexpr const char* BacklogObject = "frames dropped";
constexpr const char* CopyFailure = "cannot copy the camera's stream into clips";

// A frame's capture time on the millisecond timeline of the ticks: both are the program
// clock's monotonic time (IClock::MonotonicTime, MonotonicMs).
int64_t MonotonicMsOf(std::chrono::steady_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::string SourceObject(int32_t source) {
    return "source " + std::to_string(source);
}

} // namespace

size_t CClipRecorder::CWork::Bytes() const {
    if (eKind == EWork::Frame) {
        return pFrame->BitsSize();
    }
    return eKind == EWork::Packet ? static_cast<size_t>(pPacket->size) : 0;
}

CClipRecorder::CClipRecorder(const IClock& clock, const IPlatform& platform,
                             CFailureTracker& failures, const char* encoderName)
    : m_platform(platform), m_failures(failures),
      m_cutter(
          failures, [this](const CPlacedClip& clip) { OnPlaced(clip); }, encoderName),
      m_loop(clock, m_mutex, m_wake), m_feedLoop(clock, m_feedMutex, m_feedWake) {
    m_loop.Start([this] { Run(); });
}

CClipRecorder::~CClipRecorder() {
    StopFeeding();
    Close();
    m_loop.Stop(); // what is queued is done first
}

void CClipRecorder::SetUploader(UploadHook upload) {
    CMutexLock lock(m_mutex);
    m_upload = std::move(upload);
}

bool CClipRecorder::Admit(const CWork& work) {
    // Once behind, frames and packets are dropped until the queue has run empty.
    bool bFirstDrop = false;
    {
        CMutexLock lock(m_mutex);
        if (m_nQueuedFrames >= MaxQueuedFrames || m_nQueuedPackets >= MaxQueuedPackets ||
            m_nQueuedBytes + work.Bytes() > MaxQueuedBytes) {
            bFirstDrop = !m_bDropping;
            m_bDropping = true;
        }
        if (!m_bDropping) {
            return true;
        }
        // The packets after a gap decode only from their next keyframe on.
        m_bPacketGap = m_bPacketGap || work.eKind == EWork::Packet;
    }
    if (bFirstDrop) {
        m_failures.Fail(BacklogFailure, BacklogObject, "encoder too slow");
    }
    return false;
}

void CClipRecorder::OnFrame(FramePtr pFrame, int64_t ms) {
    CWork work;
    work.eKind = EWork::Frame;
    work.pFrame = std::move(pFrame);
    work.nMs = ms;
    if (Admit(work)) {
        Queue(std::move(work));
    }
}

void CClipRecorder::OnPacket(const SStreamPacket& packet, bool separate) {
    {
        CMutexLock lock(m_mutex);
        if (packet.pStream == m_pIgnoredStream) {
            return;
        }
        if (m_bPacketGap && !m_bDropping) {
            if ((packet.packet.flags & AV_PKT_FLAG_KEY) == 0) {
                return;
            }
            m_bPacketGap = false;
        }
    }
    CWork work;
    work.eKind = EWork::Packet;
    work.pPacket.reset(av_packet_clone(&packet.packet));
    work.pStream = packet.pStream;
    work.nMs = packet.nMs;
    work.bFlag = separate;
    if (work.pPacket && Admit(work)) {
        Queue(std::move(work));
    }
}

void CClipRecorder::OnFrameSource(const IFrameSource* pSource) {
    {
        CMutexLock lock(m_feedMutex);
        m_pSource = pSource;
        if (!m_feedLoop.Running() && pSource != nullptr) {
            m_feedLoop.Start([this] { Feed(); });
        }
    }
    m_feedWake.notify_all();
}

void CClipRecorder::Feed() {
    uint64_t serial = 0;
    int32_t source = -1;
    const IFrameSource* pFeeding = nullptr;
    std::shared_ptr<CPacketFeed> pFeed;
    std::unique_ptr<CPacketFeed::CSubscription> pSubscription;
    CMutexLock lock(m_feedMutex);
    // The subscription ends outside the lock: it waits for a packet being handed over.
    const auto unsubscribe = [&] {
        lock.Native().unlock();
        pSubscription.reset();
        pFeed.reset();
        lock.Native().lock();
    };
    while (!m_feedLoop.Stopping()) {
        if (!m_bFeedWanted || m_pSource == nullptr) {
            if (pSubscription) {
                unsubscribe();
                continue;
            }
            m_feedLoop.Wait(lock, [this] { return m_bFeedWanted && m_pSource != nullptr; });
            continue;
        }
        const IFrameSource* pSource = m_pSource;
        if (m_nFeedSource != source || pSource != pFeeding) {
            source = m_nFeedSource;
            pFeeding = pSource;
            serial = 0;
            unsubscribe();
            continue;
        }
        if (!pSubscription) {
            // With a feed, frames are not wanted until its first packet's use says so: set
            // before the packets come, so that decision is never overwritten here.
            m_bFramesWanted = false;
            lock.Native().unlock();
            // A row that appears later (a camera that joins) gets its feed on a later pass.
            pFeed = pSource->PacketFeed(source);
            if (pFeed) {
                // Its packets' use is decided afresh, before the first of them is queued.
                {
                    CMutexLock queueLock(m_mutex);
                    m_pIgnoredStream.reset();
                }
                CWork work;
                work.eKind = EWork::NewFeed;
                Queue(std::move(work));
                pSubscription = CPacketFeed::Subscribe(
                    pFeed, [this, separate = pFeed->SeparateStream()](const SStreamPacket& packet) {
                        OnPacket(packet, separate);
                    });
            }
            lock.Native().lock();
            if (!pFeed) {
                m_bFramesWanted = true;
            }
        }
        if (!m_bFramesWanted) {
            m_feedLoop.Wait(lock, {}, FeedWait);
            continue;
        }
        lock.Native().unlock();
        FramePtr pFrame = pSource->WaitFrame(source, serial, FeedWait);
        const bool bArrived = pFrame != nullptr;
        if (bArrived) {
            serial = pFrame->Serial();
            const int64_t ms = MonotonicMsOf(pFrame->CaptureTime());
            OnFrame(std::move(pFrame), ms);
        }
        lock.Native().lock();
        if (!bArrived) {
            // No new picture: a source that cannot wait answers at once, so pause here.
            m_feedLoop.Wait(lock, {}, FeedWait);
        }
    }
    if (pSubscription) {
        unsubscribe();
    }
}

void CClipRecorder::StopFeeding() {
    m_feedLoop.Stop();
}

void CClipRecorder::OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) {
    {
        CMutexLock lock(m_feedMutex);
        m_bFeedWanted = ReadClipSettings(*pSettings).bClip;
        m_nFeedSource = pSettings->m_nVideoSource;
    }
    m_feedWake.notify_all();
    CWork work;
    work.eKind = EWork::Settings;
    work.pSettings = pSettings;
    Queue(std::move(work));
}

void CClipRecorder::OnTick(const CTickInfo& tick) {
    CWork work;
    work.eKind = EWork::Tick;
    work.nMs = tick.nMonotonicMs;
    work.bFlag = tick.bMotion;
    Queue(std::move(work));
}

void CClipRecorder::OnEvent(CEvent& event) {
    if (event.eCause != ECause::Motion) {
        return;
    }
    CWork work;
    work.eKind = EWork::Event;
    work.nEvent = event.nSequence;
    work.bFlag = event.bFilesAllowed;
    work.nMs = event.nMonotonicMs;
    Queue(std::move(work));
}

void CClipRecorder::Close() {
    CWork work;
    work.eKind = EWork::Close;
    Queue(std::move(work));
    WaitIdle();
}

void CClipRecorder::WaitIdle() {
    CMutexLock lock(m_mutex);
    m_idle.wait(lock.Native(), [this] { return m_queue.empty() && !m_bBusy; });
}

void CClipRecorder::Queue(CWork work) {
    {
        CMutexLock lock(m_mutex);
        m_nQueuedFrames += work.eKind == EWork::Frame ? 1 : 0;
        m_nQueuedPackets += work.eKind == EWork::Packet ? 1 : 0;
        m_nQueuedBytes += work.Bytes();
        m_queue.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void CClipRecorder::Run() {
    CMutexLock lock(m_mutex);
    for (;;) {
        m_loop.Wait(lock, [this] { return !m_queue.empty(); });
        if (m_queue.empty()) {
            return; // stopping, and everything queued is done
        }
        CWork work = std::move(m_queue.front());
        m_queue.pop_front();
        m_bBusy = true;
        lock.Native().unlock();
        Handle(work);
        lock.Native().lock();
        m_bBusy = false;
        m_nQueuedBytes -= work.Bytes();
        m_nQueuedFrames -= work.eKind == EWork::Frame ? 1 : 0;
        m_nQueuedPackets -= work.eKind == EWork::Packet ? 1 : 0;
        const bool bMedia = work.eKind == EWork::Frame || work.eKind == EWork::Packet;
        if (bMedia && m_nQueuedFrames == 0 && m_nQueuedPackets == 0 && m_bDropping) {
            m_bDropping = false;
            lock.Native().unlock();
            m_failures.Succeed(BacklogFailure, BacklogObject);
            lock.Native().lock();
        }
        if (m_queue.empty()) {
            m_idle.notify_all();
        }
    }
}

void CClipRecorder::Handle(CWork& work) {
    switch (work.eKind) {
    case EWork::Frame:
        m_cutter.Frame(work.pFrame->Info(), work.pFrame->Bits(), work.nMs);
        break;
    case EWork::Packet:
        HandlePacket(work);
        break;
    case EWork::NewFeed:
        m_pDecided.reset();
        break;
    case EWork::Tick:
        m_cutter.Tick(work.nMs, work.bFlag);
        break;
    case EWork::Event:
        m_cutter.MotionEvent(work.nEvent, work.bFlag, work.nMs);
        break;
    case EWork::Settings: {
        const CClipSettings clip = ReadClipSettings(*work.pSettings);
        if (clip.bCopyHevc != m_bCopyHevc || work.pSettings->m_nVideoSource != m_nSource) {
            // The stream's use follows the settings: decided (and said) again at its next
            // packet. Clips switched off and on again keep what was said of the stream.
            m_pDecided.reset();
            m_failures.Clear(CopyFailure);
        }
        m_bClip = clip.bClip;
        m_bCopyHevc = clip.bCopyHevc;
        m_nSource = work.pSettings->m_nVideoSource;
        m_pSettings = work.pSettings;
        m_cutter.SetSettings(work.pSettings);
        break;
    }
    case EWork::Close:
        m_cutter.Close();
        m_pictures.Reset();
        break;
    }
}

void CClipRecorder::HandlePacket(CWork& work) {
    if (!m_bClip) {
        return; // queued before clips went off
    }
    if (work.pStream != m_pDecided) {
        Decide(work);
    }
    const SStreamPacket packet{*work.pPacket, work.pStream, work.nMs};
    if (m_eUse == EPacketUse::Copy) {
        m_cutter.Packet(packet);
    } else if (m_eUse == EPacketUse::Decode) {
        std::string error;
        if (!m_pictures.Decode(
                packet,
                [this](const BITMAPINFOHEADER& info, const uint8_t* pBits, int64_t ms) {
                    m_cutter.Frame(info, pBits, ms);
                },
                error)) {
            m_failures.Fail(CopyFailure, SourceObject(m_nSource), "cannot decode it: " + error);
        }
    }
}

void CClipRecorder::Decide(const CWork& work) {
    m_pDecided = work.pStream;
    const AVCodecParameters& codec = *work.pStream->pCodec;
    const bool bHevc = codec.codec_id == AV_CODEC_ID_HEVC;
    const bool bWanted = codec.codec_id == AV_CODEC_ID_H264 || (bHevc && m_bCopyHevc);
    std::string reason;
    const CMp4Stream stream{&codec, work.pStream->timeBase, work.pStream->frameRate};
    if (bWanted && CMp4File::Accepts(stream, reason)) {
        m_eUse = EPacketUse::Copy;
        m_failures.Succeed(CopyFailure, SourceObject(m_nSource));
    } else {
        // An H.265 stream not to be copied is encoded by choice, MJPEG (and snapshots) as
        // ever; any other stream is said.
        if ((!bHevc || m_bCopyHevc) && codec.codec_id != AV_CODEC_ID_MJPEG) {
            m_failures.Fail(CopyFailure, SourceObject(m_nSource),
                            std::string(avcodec_get_name(codec.codec_id)) +
                                (reason.empty() ? "" : ": " + reason) +
                                "; its clips are encoded to H.264");
        }
        m_eUse = work.bFlag ? EPacketUse::Decode : EPacketUse::Ignore;
    }
    {
        CMutexLock lock(m_mutex);
        m_pIgnoredStream = m_eUse == EPacketUse::Ignore ? work.pStream : nullptr;
    }
    {
        CMutexLock lock(m_feedMutex);
        m_bFramesWanted = m_eUse == EPacketUse::Ignore;
    }
    m_feedWake.notify_all();
}

void CClipRecorder::TakePlacedClips(std::vector<CPlacedFile>& clips) {
    CMutexLock lock(m_mutex);
    for (CPlacedFile& clip : m_aPlaced) {
        clips.push_back(std::move(clip));
    }
    m_aPlaced.clear();
}

void CClipRecorder::OnPlaced(const CPlacedClip& clip) {
    const CCameraSettings& s = *m_pSettings;
    UploadHook upload;
    {
        CMutexLock lock(m_mutex);
        upload = m_upload;
        // For the periods' clip lists; a camera that never asks keeps the last few.
        if (m_aPlaced.size() >= MaxPlacedKept) {
            m_aPlaced.erase(m_aPlaced.begin());
        }
        m_aPlaced.push_back({clip.nEvent, clip.strPath});
    }
    if (s.m_bMotionFtp == 1 && upload) {
        upload(clip.strPath);
    }
    if (ReadClipSettings(s).bParamClip && s.m_bMotionProcess == 1 && s.m_szProgram[0] != '\0') {
        // The clip's path is one argument, never an option of the program.
        m_platform.StartProgram(s.m_szProgram, {CProgramLauncher::AsArgument(clip.strPath)}, {});
    }
}
