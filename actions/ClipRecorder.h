#pragma once

#include "actions/ClipCutter.h"
#include "capture/Frame.h"
#include "capture/FrameSource.h"
#include "capture/PacketPictures.h"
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

// The clip action of a camera: records each motion event as an MP4 named after the event.
// A network camera's clips are its main stream's packets copied as they come (H.264, and
// H.265 with clip_copy_hevc); every other source's, and a stream of another codec, are
// encoded to H.264 from every grabbed frame of the source (or, for a main stream apart from
// the pictures' sub-stream, from its own decoded pictures). The main stream is taken only
// while clips are on. Writing and encoding run on a thread of their own; the camera's
// worker, the capture thread and the camera's stream only queue work. A placed clip is
// handed to the uploader (motion FTP flag) and, with param_clip, to the user's program.
class CClipRecorder final : public IEventAction {
public:
    using UploadHook = std::function<void(const std::string& path)>;

    // Frames queued beyond either bound are dropped (and reported) while the encoder falls
    // behind: two seconds of frames, and no more memory than the pre-roll ring may hold.
    static constexpr size_t MaxQueuedFrames = 60;
    static constexpr size_t MaxQueuedBytes = CClipCutter::RingBytes;
    // Packets wait within the same bytes, and at most about ten seconds of a fast stream.
    static constexpr size_t MaxQueuedPackets = 300;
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
    enum class EWork { Frame, Packet, NewFeed, Tick, Event, Settings, Close };
    struct CWork {
        EWork eKind = EWork::Frame;
        FramePtr pFrame;
        CPacketPtr pPacket;
        std::shared_ptr<const CStreamInfo> pStream;
        int64_t nMs = 0;
        bool bFlag = false; // Tick: motion; Event: files allowed; Packet: a stream apart
        int32_t nEvent = 0;
        std::shared_ptr<const CCameraSettings> pSettings;
        size_t Bytes() const;
    };
    // What a stream's packets become, decided when its first packet comes.
    enum class EPacketUse {
        Copy,   // copied into the clips
        Decode, // decoded and encoded: a main stream apart from the pictures
        Ignore, // the source's own frames are encoded: the pictures are of this stream
    };

    void Queue(CWork work);
    // One packet of the source's stream, on the stream's thread.
    void OnPacket(const SStreamPacket& packet, bool separate);
    // False (once reported) when the queue is full: the work is dropped.
    bool Admit(const CWork& work);
    void Run();
    void Feed();
    void StopFeeding();
    void Handle(CWork& work);
    void HandlePacket(CWork& work);
    void Decide(const CWork& work);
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
    size_t m_nQueuedPackets = 0;
    size_t m_nQueuedBytes = 0;
    bool m_bBusy = false;
    bool m_bDropping = false;
    bool m_bPacketGap = false; // packets were dropped: the next one taken is a keyframe
    std::shared_ptr<const CStreamInfo> m_pIgnoredStream;    // its packets are not even queued
    std::vector<CPlacedFile> m_aPlaced GUARDED_BY(m_mutex); // placed since TakePlacedClips
    CWorkerLoop m_loop;

    // The recorder thread's side of the stream.
    std::shared_ptr<const CStreamInfo> m_pDecided; // the stream whose use is decided
    EPacketUse m_eUse = EPacketUse::Copy;
    bool m_bClip = false;
    bool m_bCopyHevc = false;
    int32_t m_nSource = -1;
    CPacketPictures m_pictures;

    // The feeding thread's side: which source to wait on, and whether to at all.
    CMutex m_feedMutex;
    std::condition_variable m_feedWake;
    const IFrameSource* m_pSource = nullptr;
    int32_t m_nFeedSource = -1;
    bool m_bFeedWanted = false;
    bool m_bFramesWanted = true; // the source's frames are encoded (no stream, or Ignore)
    CWorkerLoop m_feedLoop;
};
