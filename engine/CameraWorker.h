#pragma once

#include "engine/CameraEngine.h"
#include "engine/ShownFrame.h"
#include "platform/CameraFileLock.h"
#include "platform/ThreadAnnotations.h"
#include "platform/WorkerLoop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CAppConfig;
class IClock;
class IDiagnosticSink;
class IPlatform;
class IFrameSource;

// Runs one camera on a thread of its own: a tick every ViewTickMs of the program's clock (the
// pixel pass, the decisions, the event actions in their order), whatever its window does. The
// window hands over settings snapshots and paints the last processed frame; it never waits
// for a tick.
class CCameraWorker {
public:
    // clock, platform and diagnostics outlive the worker.
    CCameraWorker(const IClock& clock, const IPlatform& platform,
                  const IDiagnosticSink& diagnostics, IFrameSource* pSource,
                  std::shared_ptr<const CCameraSettings> pSettings, std::string cameraName,
                  const EventActionFactory& actions,
                  std::chrono::milliseconds tick = std::chrono::milliseconds(ViewTickMs));
    ~CCameraWorker();
    CCameraWorker(const CCameraWorker&) = delete;
    CCameraWorker& operator=(const CCameraWorker&) = delete;

    // Locks the camera file (none for an unsaved camera) and starts ticking. False with the
    // reason in error when the file is run elsewhere already.
    bool Start(const std::string& cameraFile, std::string& error);
    // Ends the tick in progress and the thread, then lets every action finish.
    void Stop();
    bool Running() const { return m_loop.Running(); }

    // A new snapshot, taken as a whole before the next tick.
    void SetSettings(std::shared_ptr<const CCameraSettings> pSettings);
    // The snapshot last given (the one the next tick runs with).
    std::shared_ptr<const CCameraSettings> Settings() const;
    // New machine settings (ombrelix.conf), applied as a whole before the next tick (the
    // first one too); only the actions that depend on them start over.
    void SetAppConfig(std::shared_ptr<const CAppConfig> pConfig);
    // One more event action at the end of the chain, from the next tick on.
    void AddAction(std::unique_ptr<IEventAction> pAction);
    // Called on the worker's thread after every tick that processed a frame.
    void SetFrameCallback(std::function<void()> callback);
    // Publish the processed frame of every tick for a window (off for a headless camera).
    void SetShowFrames(bool show) { m_bShowFrames = show; }

    // The frame of the last tick that had one; null before.
    ShownFramePtr LastFrame() const;
    int64_t TickCount() const { return m_nTicks; }
    int32_t Sequence() const { return m_nSequence; }

    // The lock on the camera's file, for saves of it (user-interface thread): a save moves
    // the lock to the file that replaces the old one, or to the file of a Save As.
    CCameraFileLock& FileLock() { return m_lock; }

private:
    void Run();
    void Publish();

    const IClock& m_clock;
    CCameraEngine m_engine;
    const std::chrono::milliseconds m_tick;
    std::atomic<bool> m_bShowFrames{true};
    CCameraFileLock m_lock;

    mutable CMutex m_mutex;
    std::condition_variable m_wake;
    std::shared_ptr<const CCameraSettings> m_pSettings GUARDED_BY(m_mutex); // the last given
    std::shared_ptr<const CCameraSettings> m_pPendingSettings GUARDED_BY(m_mutex);
    std::shared_ptr<const CAppConfig> m_pPendingConfig GUARDED_BY(m_mutex);
    std::vector<std::unique_ptr<IEventAction>> m_aPendingActions GUARDED_BY(m_mutex);
    std::function<void()> m_fnFrameCallback GUARDED_BY(m_mutex);
    ShownFramePtr m_pLastFrame GUARDED_BY(m_mutex);

    std::atomic<int64_t> m_nTicks{0};
    std::atomic<int32_t> m_nSequence{0};
    CWorkerLoop m_loop; // last: stopped before the rest goes
};
