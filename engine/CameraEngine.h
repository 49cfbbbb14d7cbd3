#pragma once

#include "camera/CameraSettings.h"
#include "capture/FrameSource.h"
#include "engine/MotionPass.h"
#include "engine/MotionStretch.h"
#include "event/EventAction.h"
#include "platform/Bitmap.h"
#include "platform/Diagnostics.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CAppConfig;
class IClock;
class IDiagnosticSink;
class IPlatform;

constexpr int ViewTimerId = 3;
constexpr int ViewTickMs = 400;

// The processing state of one camera, without a window: each Tick() takes the latest frame
// of the camera's source, runs the pixel pass and the motion and schedule decisions, and
// hands every event to the camera's chain of event actions, in their fixed order.
class CCameraEngine {
public:
    // The camera on the video sources pSources (none when null) with the settings snapshot
    // pSettings; the chain of event actions comes from actions (none when empty). clock,
    // platform and diagnostics outlive the engine.
    CCameraEngine(const IClock& clock, const IPlatform& platform,
                  const IDiagnosticSink& diagnostics, const IFrameSource* pSources,
                  std::shared_ptr<const CCameraSettings> pSettings,
                  const EventActionFactory& actions = {});
    ~CCameraEngine();
    CCameraEngine(const CCameraEngine&) = delete;
    CCameraEngine& operator=(const CCameraEngine&) = delete;

    // Takes the source's latest frame into the working buffer, then filters, compares and
    // decides (motion, timetable). False when the camera has no usable source or its
    // source no frame, or the frame is not 16 or 24 bits or does not fit the buffers:
    // nothing is to be drawn.
    bool Tick();

    // A new settings snapshot, taken by the engine and every action before the next tick.
    void SetSettings(std::shared_ptr<const CCameraSettings> pSettings);
    // The snapshot the camera runs with; null before the first one.
    const std::shared_ptr<const CCameraSettings>& Settings() const { return m_pSettings; }
    // Appends an action to the chain; it learns the settings, identity and machine
    // settings the others have, and takes part from the next tick on.
    void AddAction(std::unique_ptr<IEventAction> pAction);
    // The camera's name in its diagnostics and converter files.
    void SetCameraName(const std::string& name);
    // What makes the camera's converter files its own beside cameras of the same name (two
    // "front.cam" in different folders): the camera file, or the process for an unsaved
    // camera. Added to the name in "temp-<name>-<key>.bmp".
    void SetExchangeKey(const std::string& cameraFile);
    // The machine's settings (mail server, MQTT broker), before the first tick or while the
    // camera runs: the actions whose servers changed start over, every other action goes on
    // with its state (numbering, queued uploads, the clip being recorded). On the camera's
    // own thread, between ticks.
    void ApplyAppConfig(std::shared_ptr<const CAppConfig> pConfig);
    CFailureTracker& Failures() { return m_failures; }
    // Lets every action finish; the camera closes.
    void Close();

    // What the last tick left, for the window and the camera's readout:
    // the format block of its frame (null before the first tick and after a tick that
    // returned false),
    const BITMAPINFOHEADER* FrameInfo() const { return m_pFrame ? &m_pFrame->Info() : nullptr; }
    // the working buffer, the filtered frame at its start (it grows to the largest frame
    // seen and keeps what a larger frame left beyond a smaller one),
    const std::vector<uint8_t>& WorkBuffer() const { return m_aWorkBits; }
    // the pass with its numbers (changed share, counted pixels),
    const CMotionPass& LastPass() const { return m_motionPass; }
    // whether it counted as motion (above the level, with motion detection on),
    bool LastTickMotion() const { return m_bMotion; }
    // and the number of the camera's last event, as the chain numbered it.
    int32_t Sequence() const { return m_nSequence; }

private:
    void ProcessFrame();
    void Fire(ECause cause, int x, int y, int red, int green, int blue, double changedPercent);
    void ReportSource(bool usable);
    void AnnounceIdentity();
    CCameraIdentity Identity() const;

    const IClock& m_clock;
    const IFrameSource* m_pSources;
    std::shared_ptr<const CCameraSettings> m_pSettings;
    std::shared_ptr<const CAppConfig> m_pAppConfig;
    std::vector<uint8_t> m_aWorkBits;
    std::vector<uint8_t> m_aReferenceBits;
    int32_t m_nSequence = 0;
    int32_t m_nScheduleCountdown = 1;
    bool m_bMotion = false;
    CMotionStretch m_motionStretch;
    // The pass with mask and segmentation; its numbers are the last tick's readout.
    CMotionPass m_motionPass;
    FramePtr m_pFrame; // the frame of the last tick, kept for its format block
    const IFrameSource* m_pOfferedSource = nullptr; // the sources the actions were given
    CFailureTracker m_failures;
    std::string m_strExchangeKey;
    std::vector<std::unique_ptr<IEventAction>> m_aActions;
};
