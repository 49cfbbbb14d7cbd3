#pragma once

#include "engine/CameraWorker.h"
#include "engine/ShownFrame.h"
#include "platform/ThreadAnnotations.h"

#include <atomic>
#include <memory>
#include <string>

class CAppConfig;
class IEventAction;

// One camera the camera set runs, as the shells and the web server see it: who it is, what
// its last tick showed and the settings it runs with. The set starts and stops it; every
// method may be called from any thread.
class CRunningCamera {
public:
    CRunningCamera(int id, std::string name, std::string file,
                   std::unique_ptr<CCameraWorker> pWorker);
    ~CRunningCamera();
    CRunningCamera(const CRunningCamera&) = delete;
    CRunningCamera& operator=(const CRunningCamera&) = delete;

    // Unique in the set, in start order.
    int Id() const { return m_nId; }
    // The name the camera's diagnostics, mails and MQTT topics use: its own name, with
    // "-2", "-3", ... when a camera of that name was running already when it started.
    const std::string& Name() const { return m_strName; }
    // The camera file it runs from; empty for a camera never saved.
    const std::string& File() const { return m_strFile; }
    // From its start until the set stops it.
    bool Running() const { return m_bRunning; }

    // The last processed frame with its tick's readout (changed share, level, motion); null
    // before the first one, and while frames are not shown.
    ShownFramePtr LastFrame() const { return m_pWorker->LastFrame(); }
    // Publishes every processed frame from the next tick on (a window or a viewer shows
    // them), or no longer.
    void SetShowFrames(bool show) { m_pWorker->SetShowFrames(show); }
    // Ticks run so far and the number of the camera's last event.
    int64_t TickCount() const { return m_pWorker->TickCount(); }
    int32_t Sequence() const { return m_pWorker->Sequence(); }

    // The snapshot the camera runs with from its next tick on.
    std::shared_ptr<const CCameraSettings> Settings() const { return m_pWorker->Settings(); }
    void SetSettings(std::shared_ptr<const CCameraSettings> pSettings);
    // One more event action at the end of this camera's chain, from the next tick on.
    void AddAction(std::unique_ptr<IEventAction> pAction);
    // The lock the camera holds on its file, through which a save of the file goes.
    CCameraFileLock& FileLock() { return m_pWorker->FileLock(); }

private:
    friend class CCameraSet;

    bool Start(std::string& error);
    void SetAppConfig(std::shared_ptr<const CAppConfig> pConfig);
    // Ends the tick in progress and lets every action finish; idempotent.
    void Stop();

    const int m_nId;
    const std::string m_strName;
    const std::string m_strFile;
    CMutex m_stopMutex; // one Stop at a time (the set's, then the destructor's)
    std::atomic<bool> m_bRunning{false};
    const std::unique_ptr<CCameraWorker> m_pWorker;
};

using RunningCameraPtr = std::shared_ptr<CRunningCamera>;
