#pragma once

#include "camera/CameraSettings.h"
#include "event/MotionPeriod.h"
#include "platform/Bitmap.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CAppConfig;
class CFailureTracker;
class IClock;
class IDiagnosticSink;
class IPlatform;
class IFrameSource;

// Why an event fired; the values are those of the event log's cause column.
enum class ECause {
    Motion = 0,  // logged as "detect."
    Capture = 1, // the timetable; logged as "capture"
};

// A rectangle of a picture as shown (rows from the top): columns nX .. nX + nWidth - 1.
struct CEventBox {
    int32_t nX = 0;
    int32_t nY = 0;
    int32_t nWidth = 0;
    int32_t nHeight = 0;

    bool Empty() const { return nWidth <= 0 || nHeight <= 0; }
    bool operator==(const CEventBox&) const = default;
};

// What the camera's object check found in an event's motion period: the class, the
// detector's score (0..1) and where it was, in the frame's picture coordinates.
struct CEventObject {
    std::string strLabel; // empty: the camera checks no objects
    float fScore = 0.0f;
    CEventBox box;

    bool Empty() const { return strLabel.empty(); }
};

// What every event action sees of one event. The frame is the camera's filtered frame of
// the tick that fired (what is shown and stored); it stays valid for the call only, so an
// action that works later (a queue of its own) copies what it needs.
struct CEvent {
    ECause eCause = ECause::Motion;
    int32_t nSequence = 0; // the event's number, as in its file names and log line
    int64_t nTime = 0;     // calendar time of the tick, seconds since 1970 (UTC)
    int nX = 0, nY = 0;    // position of the strongest change (motion, colour mode)
    int nRed = 0, nGreen = 0, nBlue = 0;
    double dChangedPercent = 0.0; // share of changed pixels in the tick
    int64_t nMonotonicMs = 0;     // the tick's monotonic time (it may fire later)
    // The box of the tick's changed pixels (motion); empty when the camera did not need it
    // (see IEventAction::WantsBox) or for a scheduled capture.
    CEventBox box;
    // What confirmed the event's motion period, when the camera checks objects.
    CEventObject object;
    // Motion periods (periods=1): the number of the event's period, the sequence number of
    // its first event. The first event of a period learns its own number from the store, so
    // it comes with bOpensPeriod set and nPeriod 0: Period() is the number either way.
    int32_t nPeriod = 0;
    bool bOpensPeriod = false;
    const BITMAPINFOHEADER* pInfo = nullptr; // format block of the filtered frame
    const uint8_t* pBits = nullptr;          // its pixels (pInfo->biSizeImage bytes)
    std::vector<std::string> aFiles;         // image files the store wrote for this event
    std::string strLogLine;                  // the event's text log line, once written
    bool bFilesAllowed = true; // the store's retention and free-space rules let it keep files
    // This event's JPEG while it is converted: it is placed under this path later (with a
    // later event, or when the camera closes), unless the conversion fails.
    std::string strComingJpeg;
    // Earlier events whose pictures went since the last event (removed by the "last" rule,
    // or a JPEG that never came), so the logs stop linking them.
    std::vector<int32_t> aGoneEvents;

    // The event's motion period, 0 without periods.
    int32_t Period() const { return bOpensPeriod ? nSequence : nPeriod; }
};

// What every action sees of every tick, event or not (for actions with timing of their
// own: clip post-roll, MQTT "motion OFF").
struct CTickInfo {
    int64_t nTime = 0; // calendar seconds
    int64_t nMonotonicMs = 0;
    bool bMotion = false; // the tick showed motion
    double dChangedPercent = 0.0;
};

// A file of an earlier event placed since: the JPEG the converter made, which the store
// places while a later event runs (or when the camera closes).
struct CPlacedFile {
    int32_t nSequence = 0; // the event it belongs to
    std::string strPath;
};

// How a camera's storage stands, as its retention finds it: said when a warning starts and
// when it ends, and once as the camera starts (the state it starts with).
struct CStorageState {
    bool bWarning = false;
    bool bChange = true;     // false: the state found at the start, not a change of it
    int64_t nUsedBytes = 0;  // the camera's own event files
    size_t nEvents = 0;      // how many events they are
    int64_t nFreeBytes = -1; // free on its store's disk (the lower of two, see README); -1 unknown
    int64_t nOldestTime = 0; // calendar time of its oldest event's files; 0 without one
    std::string strFolder;   // the store folder
    std::string strReason;   // what is wrong, while warning
};

// Who the camera is, as its actions name it.
struct CCameraIdentity {
    std::string strName;        // in diagnostics, mails and MQTT topics
    std::string strExchangeTag; // in its converter files "temp-<tag>.bmp"
};

// One event action of a camera (image store, log, FTP, program, clip, mail, MQTT). The
// camera's worker calls every action in the fixed order, on that worker's thread; an
// action that talks to a server hands the work to a queue and thread of its own, so no
// call here ever waits on a network.
class IEventAction {
public:
    virtual ~IEventAction() = default;

    // A new snapshot of the camera's settings, between two ticks (and before the first).
    virtual void OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) {
        (void)pSettings;
    }
    // The camera's identity, before the first tick and whenever it changes.
    virtual void OnIdentity(const CCameraIdentity& identity) { (void)identity; }
    // The machine's settings (ombrelix.conf), before the first tick and whenever they
    // change; an action whose servers did not change goes on as it was.
    virtual void OnAppConfig(const CAppConfig& config) { (void)config; }
    // The camera's video sources, once known (and again when they change), for an action
    // that takes every grabbed frame of its source, not only each tick's (clips).
    virtual void OnFrameSource(const IFrameSource* pSource) { (void)pSource; }
    // After each tick's pass, before its events.
    virtual void OnTick(const CTickInfo& tick) { (void)tick; }
    // Whether the action reports the box of an event's changed pixels (CEvent::box); the
    // camera works the box out only while one of its actions (or its object check) needs it.
    virtual bool WantsBox() const { return false; }
    // One event. Actions earlier in the order may have filled aFiles / strLogLine.
    virtual void OnEvent(CEvent& event) = 0;
    // A file of an earlier event has been placed (on the worker's thread, during a later
    // event of the store or its Close).
    virtual void OnFilePlaced(const CPlacedFile& file) { (void)file; }
    // Motion periods (periods=1): a period began with the event that opened it (after that
    // event's OnEvent), and a period ended, a period_gap after its last motion or when the
    // camera closes (before Close).
    virtual void OnPeriodStart(const CMotionPeriod& period) { (void)period; }
    virtual void OnPeriodEnd(const CMotionPeriod& period) { (void)period; }
    // The clips the action placed since the last call, each with the event it is named
    // after (on the worker's thread, once a tick), for the periods' clip lists.
    virtual void TakePlacedClips(std::vector<CPlacedFile>& clips) { (void)clips; }
    // The camera's storage state (see CStorageState), on the worker's thread after a tick.
    virtual void OnStorage(const CStorageState& state) { (void)state; }
    // The camera closes or the program ends: finish and place what is in progress.
    virtual void Close() {}
};

// What the actions of one camera share: the clock, the platform's services, the camera's
// diagnostics sink (for an action that tracks failures of its own) and failure tracker.
struct CActionContext {
    const IClock& clock;
    const IPlatform& platform;
    const IDiagnosticSink& diagnostics;
    CFailureTracker& failures;
};

// Makes a camera's chain of event actions, in the order every event runs them.
using EventActionFactory =
    std::function<std::vector<std::unique_ptr<IEventAction>>(const CActionContext& context)>;
