#pragma once

#include "event/EventAction.h"
#include "platform/Diagnostics.h"
#include "web/WebCameras.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// An event of a camera as the web view tells it.
struct CWebEventNote {
    int32_t nSequence = 0;
    int64_t nTime = 0; // calendar seconds (UTC)
    ECause eCause = ECause::Motion;
    double dChangedPercent = 0.0;
    bool bFiles = false; // the store wrote files for it
    int32_t nPeriod = 0; // the motion period it belongs to; 0: none
};

// One failure of a camera's source or actions that is open now (a diagnostic that started
// and has not ended).
struct CWebFailure {
    std::string strWhat;
    std::string strObject;
    std::string strReason;
    int64_t nSince = 0; // calendar seconds
};

struct CWebCameraState {
    bool bMotion = false;
    std::optional<CWebEventNote> lastEvent;
    std::vector<CWebFailure> aFailures;
};

// What changed, for the live updates.
struct CWebUpdate {
    enum class EKind { Event, Motion, Health };
    EKind eKind = EKind::Event;
    std::string strCamera;  // the web name
    CWebEventNote event;    // Event
    bool bMotion = false;   // Motion
    CDiagnostic diagnostic; // Health: the line that started or ended a failure
};

// The live state of the process's cameras for the web view: each camera's motion, last
// event and open failures, and a fan-out of every change to the server's subscribers. Fed
// by one CWebEventAction per camera (events and motion, on the camera's worker) and by the
// shells' diagnostics hook (failures, any thread). Exists apart from the server, so a
// server started later (Preferences) finds the state of cameras that run already.
class CWebFeed {
public:
    using Listener = std::function<void(const CWebUpdate&)>;
    // A camera shows motion from a motion event until this long without motion, as the
    // MQTT motion sensor does.
    static constexpr int64_t MotionOffMs = 5000;

    CWebFeed() = default;
    CWebFeed(const CWebFeed&) = delete;
    CWebFeed& operator=(const CWebFeed&) = delete;

    // The event action a camera adds to its chain; it tells this feed who the camera is (its
    // name and where it stores), its events and its motion.
    std::unique_ptr<IEventAction> MakeAction();
    // Every diagnostic of the process: failures of a camera (by its name) or of its video
    // source row ("video source N (...)") become part of the camera's health.
    void OnDiagnostic(const CDiagnostic& diagnostic, int64_t now);
    // A camera stopped for good: its state goes.
    void Forget(const std::string& name);

    CWebCameraState State(const std::string& name) const;

    // Listeners are called on the thread the change came from, without the feed's lock
    // held; they only queue. Unsubscribe returns once no call is running.
    int Subscribe(Listener listener);
    void Unsubscribe(int id);

    // From the cameras' actions.
    void NoteCamera(const CWebCamera& camera);
    void NoteEvent(const std::string& name, const CWebEventNote& event);
    void NoteMotion(const std::string& name, bool motion);

private:
    struct CCameraEntry {
        CWebCamera identity;
        CWebCameraState state;
    };
    void Publish(const CWebUpdate& update);

    mutable std::mutex m_mutex;
    std::map<std::string, CCameraEntry> m_cameras;
    std::mutex m_listenerMutex; // held while listeners run, so Unsubscribe can wait
    std::map<int, Listener> m_listeners;
    int m_nNextId = 1;
};

// The web view's event action of one camera: tells the feed who the camera is (from its
// identity and settings), of every event once the actions before it have stored it, and of
// motion on and off.
class CWebEventAction final : public IEventAction {
public:
    explicit CWebEventAction(CWebFeed& feed);

    void OnIdentity(const CCameraIdentity& identity) override;
    void OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) override;
    void OnTick(const CTickInfo& tick) override;
    void OnEvent(CEvent& event) override;
    void Close() override;

private:
    void Announce();

    CWebFeed& m_feed;
    CWebCamera m_camera;
    std::string m_strName; // the name the feed knows the camera by; empty before
    int64_t m_nNowMs = 0;
    int64_t m_nLastMotionMs = 0;
    bool m_bMotionOn = false;
};
