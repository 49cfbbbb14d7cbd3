#pragma once

#include "actions/ClipCutter.h"
#include "capture/Frame.h"
#include "event/EventAction.h"
#include "platform/ThreadAnnotations.h"
#include "platform/WorkerLoop.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class IClock;
class IPlatform;
class CFailureTracker;

// The clip action of a camera: records each motion event as an H.264 MP4 named after the
// event, from every grabbed frame of the camera's source. Encoding runs on a thread of its
// own; the camera's worker and the capture thread only queue work. A placed clip is handed
// to the uploader (motion FTP flag) and, with param_clip, to the user's program.
class CClipRecorder final : public IEventAction {
public:
    using UploadHook = std::function<void(const std::string& path)>;

    // Frames queued beyond either bound are dropped (and reported) while the encoder falls
    // behind: two seconds of frames, and no more memory than the pre-roll ring may hold.
    static constexpr size_t MaxQueuedFrames = 60;
    static constexpr size_t MaxQueuedBytes = CClipCutter::RingBytes;
    // Placed clips kept for TakePlacedClips at most.
    static constexpr size_t MaxPlacedKept = 64;

    // clock paces its threads' waits.
    CClipRecorder(const IClock& clock, const IPlatform& platform, CFailureTracker& failures,
                  const char* encoderName = CH264Encoder::DefaultEncoder);
    ~CClipRecorder() override;
    CClipRecorder(const CClipRecorder&) = delete;
    CClipRecorder& operator=(const CClipRecorder&) = delete;

    // Where complete clips go for upload; called on the recorder's thread.
    void SetUploader(UploadHook upload);

    // One grabbed frame of the source, with the monotonic time of its grab (the program's
    // clock, as the ticks' nMonotonicMs). Any thread.
    void OnFrame(FramePtr pFrame, int64_t ms);

    // From then on a thread of the recorder takes every frame of the camera's source while
    // clips are on.
    void OnFrameSource(const IFrameSource* pSource) override;
    void OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) override;
    void OnTick(const CTickInfo& tick) override;
    void OnEvent(CEvent& event) override;
    void TakePlacedClips(std::vector<CPlacedFile>& clips) override;
    // Places the clip in progress and returns when it is under its final name.
    void Close() override;
    // Returns when everything queued so far has been handled (tests, benchmarks).
    void WaitIdle();

private:
    enum class EWork { Frame, Tick, Event, Settings, Close };
    struct CWork {
        EWork eKind = EWork::Frame;
        FramePtr pFrame;
        int64_t nMs = 0;
        bool bFlag = false; // Tick: motion; Event: files allowed
        int32_t nEvent = 0;
        std::shared_ptr<const CCameraSettings> pSettings;
    };

    void Queue(CWork work);
    void Run();
    void Feed();
    void StopFeeding();
    void Handle(CWork& work);
    void OnPlaced(const CPlacedClip& clip);

    const IPlatform& m_platform;
    CFailureTracker& m_failures;
    UploadHook m_upload;
    std::shared_ptr<const CCameraSettings> m_pSettings; // the recorder thread's copy
    CClipCutter m_cutter;

    CMutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<CWork> m_queue;
    size_t m_nQueuedFrames = 0;
    size_t m_nQueuedBytes = 0;
    bool m_bBusy = false;
    bool m_bDropping = false;
    std::vector<CPlacedFile> m_aPlaced GUARDED_BY(m_mutex); // placed since TakePlacedClips
    CWorkerLoop m_loop;

    // The feeding thread's side: which source to wait on, and whether to at all.
    CMutex m_feedMutex;
    std::condition_variable m_feedWake;
    const IFrameSource* m_pSource = nullptr;
    int32_t m_nFeedSource = -1;
    bool m_bFeedWanted = false;
    CWorkerLoop m_feedLoop;
};
