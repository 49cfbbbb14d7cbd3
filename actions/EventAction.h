#pragma once

#include "camera/CameraSettings.h"
#include "platform/Bitmap.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IFrameSource;

// What every event action sees of one event. The frame is the camera's filtered frame of
// the tick that fired (what is shown and stored); it stays valid for the call only, so an
// action that works later (a queue of its own) copies what it needs.
struct CEvent {
    int nCause = 0;        // CauseMotion (0) or CauseCapture (1)
    int32_t nSequence = 0; // the event's number, as in its file names and log line
    int64_t nTime = 0;     // calendar time of the tick, seconds since 1970 (UTC)
    int nX = 0, nY = 0;    // position of the strongest change (motion, colour mode)
    int nRed = 0, nGreen = 0, nBlue = 0;
    double dChangedPercent = 0.0;            // share of changed pixels in the tick
    const BITMAPINFOHEADER* pInfo = nullptr; // format block of the filtered frame
    const uint8_t* pBits = nullptr;          // its pixels (pInfo->biSizeImage bytes)
    std::vector<std::string> aFiles;         // image files the store wrote for this event
    std::string strLogLine;                  // the event's text log line, once written
    bool bFilesAllowed = true; // the store's retention and free-space rules let it keep files
};

// What every action sees of every tick, event or not (for actions with timing of their
// own: clip post-roll, MQTT "motion OFF").
struct CTickInfo {
    int64_t nTime = 0; // calendar seconds
    int64_t nMonotonicMs = 0;
    bool bMotion = false; // the tick showed motion
    double dChangedPercent = 0.0;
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
    // The camera's video sources, once known (and again when they change), for an action
    // that takes every grabbed frame of its source, not only each tick's (clips).
    virtual void OnFrameSource(const IFrameSource* pSource) { (void)pSource; }
    // After each tick's pass, before its events.
    virtual void OnTick(const CTickInfo& tick) { (void)tick; }
    // One event. Actions earlier in the order may have filled aFiles / strLogLine.
    virtual void OnEvent(CEvent& event) = 0;
    // The camera closes or the program ends: finish and place what is in progress.
    virtual void Close() {}
};
