#include "actions/ClipRecorder.h"

#include "actions/ProgramLauncher.h"
#include "capture/FrameSource.h"
#include "platform/Diagnostics.h"
#include "platform/Platform.h"

#include <chrono>

namespace {

constexpr auto FeedWait = std::chrono::milliseconds(200);
constexpr const char* BacklogFailure = "clip encoding falls behind";
constexpr const char* BacklogObject = "frames dropped";

// A frame's capture time on the millisecond timeline of the ticks: both are the program
// clock's monotonic time (IClock::MonotonicTime, MonotonicMs).
int64_t MonotonicMsOf(std::chrono::steady_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

} // namespace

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

void CClipRecorder::OnFrame(FramePtr pFrame, int64_t ms) {
    // Once behind, frames are dropped until the queue has run empty.
    bool bDrop = false;
    bool bFirstDrop = false;
    {
        CMutexLock lock(m_mutex);
        if (m_nQueuedFrames >= MaxQueuedFrames ||
            m_nQueuedBytes + pFrame->BitsSize() > MaxQueuedBytes) {
            bFirstDrop = !m_bDropping;
            m_bDropping = true;
        }
        bDrop = m_bDropping;
    }
    if (bFirstDrop) {
        m_failures.Fail(BacklogFailure, BacklogObject, "encoder too slow");
    }
    if (bDrop) {
        return;
    }
    CWork work;
    work.eKind = EWork::Frame;
    work.pFrame = std::move(pFrame);
    work.nMs = ms;
    Queue(std::move(work));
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
    CMutexLock lock(m_feedMutex);
    while (!m_feedLoop.Stopping()) {
        if (!m_bFeedWanted || m_pSource == nullptr) {
            m_feedLoop.Wait(lock, [this] { return m_bFeedWanted && m_pSource != nullptr; });
            continue;
        }
        const IFrameSource* pSource = m_pSource;
        if (m_nFeedSource != source) {
            source = m_nFeedSource;
            serial = 0;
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
        if (work.eKind == EWork::Frame) {
            ++m_nQueuedFrames;
            m_nQueuedBytes += work.pFrame->BitsSize();
        }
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
        if (work.eKind == EWork::Frame) {
            m_nQueuedBytes -= work.pFrame->BitsSize();
        }
        if (work.eKind == EWork::Frame && --m_nQueuedFrames == 0 && m_bDropping) {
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
    case EWork::Tick:
        m_cutter.Tick(work.nMs, work.bFlag);
        break;
    case EWork::Event:
        m_cutter.MotionEvent(work.nEvent, work.bFlag, work.nMs);
        break;
    case EWork::Settings:
        m_pSettings = work.pSettings;
        m_cutter.SetSettings(work.pSettings);
        break;
    case EWork::Close:
        m_cutter.Close();
        break;
    }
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
