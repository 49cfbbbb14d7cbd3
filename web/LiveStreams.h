#pragma once

#include "web/LivePicture.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class IClock;
class IWebCameras;

// Someone who takes a camera's live pictures: an MJPEG stream, a snapshot request. Offer is
// called on the live thread and only hands the picture on (to the connection's own
// thread); a viewer that is still sending keeps only the newest picture.
class ILiveViewer {
public:
    virtual ~ILiveViewer() = default;
    // A new picture; null for a one-time viewer whose camera had none in time.
    virtual void Offer(const LivePicturePtr& picture) = 0;
};

// Encodes each watched camera's processed frames once for all its viewers, on a thread of
// its own: at most fps pictures a second per camera, scaled to at most width pixels, and
// only while someone watches. A camera nobody watches costs nothing.
class CLiveStreams {
public:
    // How often the thread looks for new frames of the watched cameras.
    static constexpr int64_t PollMs = 20;
    // A one-time viewer that got no picture in this long gets null.
    static constexpr int64_t OnceTimeoutMs = 3000;
    // A frame older than this is not shown to a viewer who comes now: a camera that keeps
    // frames only while watched kept it the last time someone watched.
    static constexpr int64_t FreshMs = 1500;

    // clock is the cameras' (their frames carry its monotonic time); it outlives the
    // streams.
    CLiveStreams(IWebCameras& cameras, const IClock& clock);
    ~CLiveStreams();
    CLiveStreams(const CLiveStreams&) = delete;
    CLiveStreams& operator=(const CLiveStreams&) = delete;

    void Start();
    void Stop();
    void Configure(int fps, int width);

    // The viewer takes every new picture of camera until Remove (it is kept by a weak
    // pointer, so a viewer that went is dropped too). The camera's latest picture, when it
    // is of the camera's current frame and that is fresh, is offered at once.
    void Add(const std::string& camera, const std::shared_ptr<ILiveViewer>& viewer);
    void Remove(const std::string& camera, const ILiveViewer* viewer);
    // The viewer gets one picture (or null after OnceTimeoutMs) and is dropped; it is held
    // until then.
    void AddOnce(const std::string& camera, const std::shared_ptr<ILiveViewer>& viewer);

    // Called on the live thread after each picture is made (the readout for live updates).
    void SetPictureListener(std::function<void(const std::string&, const LivePicturePtr&)> fn);

    // The camera's newest picture, when one was made; null otherwise.
    LivePicturePtr Latest(const std::string& camera) const;
    // Pictures encoded so far (all cameras), for tests and benchmarks.
    uint64_t EncodedCount() const;
    size_t ViewerCount(const std::string& camera) const;

private:
    struct CViewer {
        std::weak_ptr<ILiveViewer> pViewer;
        // A one-time viewer (a snapshot request) waits for nothing else: it is kept alive
        // here until it got its picture.
        std::shared_ptr<ILiveViewer> pHeld;
        const ILiveViewer* pKey = nullptr;
        bool bOnce = false;
        int64_t nDeadlineMs = 0;
    };
    struct CCamera {
        std::vector<CViewer> aViewers;
        ShownFramePtr pLastFrame;
        LivePicturePtr pLatest;
        int64_t nLastEncodeMs = 0;
        bool bEncoded = false; // nLastEncodeMs holds a time
        bool bWatched = false; // as last told to the cameras
    };

    void AddViewer(const std::string& camera, const std::shared_ptr<ILiveViewer>& viewer,
                   bool once);
    void Run();
    // One pass over the watched cameras; the viewers to offer to, filled outside the lock.
    void Pass();
    void UpdateWatched(const std::string& camera, CCamera& entry,
                       std::vector<std::pair<std::string, bool>>& changes);
    void TellWatched(const std::vector<std::pair<std::string, bool>>& changes);

    IWebCameras& m_cameras;
    const IClock& m_clock;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<std::string, CCamera> m_entries;
    std::function<void(const std::string&, const LivePicturePtr&)> m_fnPicture;
    int m_nFps;
    int m_nWidth;
    uint64_t m_nEncoded = 0;
    bool m_bStop = false;
    std::thread m_thread;
};
