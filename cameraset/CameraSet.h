#pragma once

#include "cameraset/RunningCamera.h"
#include "event/EventAction.h"
#include "platform/ThreadAnnotations.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

class CAppConfig;
class CConfigFile;
class CVideoSourceTable;
class IClock;
class IDiagnosticSink;
class IPlatform;

// What a shell hands the set to start one camera.
struct CCameraStart {
    std::shared_ptr<const CCameraSettings> pSettings;
    // The camera file it runs from, locked while it runs; empty for a camera never saved.
    std::string strFile;
    // The name it goes by; "-2", "-3", ... is added while a running camera has it.
    std::string strName;
    // Where its failures go; null: the set's own sink. It outlives the camera.
    const IDiagnosticSink* pDiagnostics = nullptr;
    // Publish every processed frame (a window shows them).
    bool bShowFrames = false;
    // Called on the camera's thread after every tick that processed a frame.
    std::function<void()> fnFrame;
};

// What happened to one camera file when the set ran or reread the files it was given.
struct CFileChange {
    enum class EKind { Started, Reread, Stopped };
    EKind eKind;
    std::string strName; // the camera's name
    std::string strFile;
};

// Called for every event of every running camera, on that camera's thread, after its
// chain of actions: the camera and the event, whose picture is valid for the call only. A
// listener returns quickly and never subscribes or unsubscribes from inside the call.
using CameraEventListener = std::function<void(const CRunningCamera& camera, const CEvent& event)>;

// The cameras of the program, for both shells and the web server: starts them (from a
// window's document or from camera files), reads their files and ombrelix.conf again,
// hands the machine's settings to every camera, and stops them, all of them at once at the
// end. The list may be read from any thread; starting and stopping come from the shell's
// own thread.
class CCameraSet {
public:
    // Cameras on sources; each one's chain comes from actions, with one more action at its
    // end that hands events to the listeners. diagnostics takes the set's own reports (an
    // unreadable camera file or ombrelix.conf) and the failures of cameras started without
    // a sink of their own. Everything given outlives the set.
    CCameraSet(CVideoSourceTable& sources, const IClock& clock, const IPlatform& platform,
               const IDiagnosticSink& diagnostics, EventActionFactory actions, CConfigFile& config);
    // Stops every camera (StopAll).
    ~CCameraSet();
    CCameraSet(const CCameraSet&) = delete;
    CCameraSet& operator=(const CCameraSet&) = delete;

    CVideoSourceTable& Sources() const { return m_sources; }
    std::string ConfigPath() const;

    // Reads ombrelix.conf (through its owner, config); when it differs from what the cameras run
    // with, every running camera gets it (only the actions whose servers changed start over) and so
    // does every camera started later. False with the reason when the file cannot be read: the
    // settings stay as they were.
    bool LoadAppConfig(std::string& error);
    // Machine settings written elsewhere (the Preferences dialog), as LoadAppConfig.
    void ApplyAppConfig(const CAppConfig& config);
    std::shared_ptr<const CAppConfig> AppConfig() const;

    // Starts a camera; null with the reason in error when its camera file runs already.
    RunningCameraPtr Start(CCameraStart start, std::string& error);
    // Stops one camera and takes it off the list; its actions finish first.
    void Stop(const RunningCameraPtr& pCamera);
    // Stops every camera at once, each letting its actions finish, and empties the list.
    // Their names, in start order.
    std::vector<std::string> StopAll();

    // The camera files of the service. Starts every file in files that does not run yet,
    // in that order, headless; a file that cannot be read or names a source the machine
    // lacks is reported and left out.
    std::vector<CFileChange> StartFiles(const std::vector<std::string>& files);
    // SIGHUP: ombrelix.conf again (reported when it cannot be read), a look for newly
    // listed network cameras (their rows open on their own threads), then the running
    // camera files: those no longer in files stop, the others are read again (a file that
    // cannot be read is reported and its camera goes on as it was). Numbering and every
    // other state of a running camera go on.
    std::vector<CFileChange> Reload(const std::vector<std::string>& files);

    // The running cameras in start order; one of them by id (null when it is gone).
    std::vector<RunningCameraPtr> Cameras() const;
    RunningCameraPtr Camera(int id) const;

    // A listener stays subscribed while its subscription lives; ending it waits for a call
    // in progress.
    class CSubscription {
    public:
        CSubscription() = default;
        ~CSubscription();
        CSubscription(CSubscription&& other) noexcept;
        CSubscription& operator=(CSubscription&& other) noexcept;

    private:
        friend class CCameraSet;
        struct CListeners;
        CSubscription(std::shared_ptr<CListeners> pListeners, int key);
        void End();
        std::shared_ptr<CListeners> m_pListeners;
        int m_nKey = 0;
    };
    CSubscription Subscribe(CameraEventListener listener);

private:
    class CEventTap;

    std::string UniqueName(const std::string& name) const REQUIRES(m_mutex);
    std::vector<CFileChange> StopCameras(std::vector<RunningCameraPtr> cameras);
    RunningCameraPtr StartFile(const std::string& file);

    CVideoSourceTable& m_sources;
    const IClock& m_clock;
    const IPlatform& m_platform;
    const IDiagnosticSink& m_diagnostics;
    const EventActionFactory m_actions;
    CConfigFile& m_config;
    const std::shared_ptr<CSubscription::CListeners> m_pListeners;

    mutable CMutex m_mutex;
    std::vector<RunningCameraPtr> m_aCameras GUARDED_BY(m_mutex);
    std::shared_ptr<const CAppConfig> m_pConfig GUARDED_BY(m_mutex);
    int m_nLastId GUARDED_BY(m_mutex) = 0;
    // Numbers an unnamed camera file as a window would.
    int m_nFilesStarted GUARDED_BY(m_mutex) = 0;
};
