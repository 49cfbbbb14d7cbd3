#pragma once

#include "camera/CameraSettings.h"
#include "capture/FrameSource.h"
#include "engine/MotionPass.h"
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
    // Settings read live from *pSettings (copied into a new snapshot at every tick), or, with
    // a null pointer, the snapshots given to SetSettings. The chain of event actions comes
    // from actions (none when empty). clock, platform and diagnostics outlive the engine.
    CCameraEngine(const CCameraSettings* pSettings, const IClock& clock, const IPlatform& platform,
                  const IDiagnosticSink& diagnostics, const EventActionFactory& actions = {});
    virtual ~CCameraEngine();
    CCameraEngine(const CCameraEngine&) = delete;
    CCameraEngine& operator=(const CCameraEngine&) = delete;

    // Steps 1 to 3 of a tick (source check, frame, copy), then ProcessFrame. False when the
    // camera has no usable source or its source no frame, or the frame is not 16 or 24 bits
    // or does not fit the buffers: nothing is to be drawn.
    bool Tick();
    // Filter, compare, motion decision, schedule decision, over m_pWorkBits.
    void ProcessFrame();
    void CountMotionTick();

    // A new settings snapshot, taken by the engine and every action before the next tick.
    void SetSettings(std::shared_ptr<const CCameraSettings> pSettings);
    // The chain of event actions, called in this order; replaces the default chain.
    void SetActions(std::vector<std::unique_ptr<IEventAction>> actions);
    const std::vector<std::unique_ptr<IEventAction>>& Actions() const { return m_aActions; }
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
    void ApplyAppConfig(const CAppConfig& config);
    CFailureTracker& Failures() { return m_failures; }
    // Lets every action finish; the camera closes.
    void Close();

    // The format block of the frame of the last tick; null before the first tick and after
    // a tick that returned false.
    const BITMAPINFOHEADER* FrameInfo() const { return m_pFrame ? &m_pFrame->Info() : nullptr; }

    const CCameraSettings* m_pSettings;
    IFrameSource* m_pMainFrame = nullptr; // set at the view's first activation
    std::vector<uint8_t> m_pWorkBits;
    std::vector<uint8_t> m_pReferenceBits;
    int32_t m_nSequence = 0; // number of the last event, as the chain numbered it
    int32_t m_nMotionTicks = 0;
    int32_t m_nScheduleCountdown = 1;
    int32_t m_bActionDue = 0;
    // The pass with mask and segmentation; its numbers are the last tick's readout.
    CMotionPass m_motionPass;

protected:
    // Runs one event through the chain; virtual so tests and benchmarks can observe or
    // skip the actions.
    virtual void FireEvent(CEvent& event);

private:
    void Fire(ECause cause, int x, int y, int red, int green, int blue, double changedPercent);
    void ReportSource(bool usable);
    void AnnounceIdentity();

    const CCameraSettings* m_pLiveSettings;
    const IClock& m_clock;
    std::shared_ptr<const CCameraSettings> m_pSnapshot;
    FramePtr m_pFrame; // the frame of the last tick, kept for its format block
    const IFrameSource* m_pOfferedSource = nullptr; // the sources the actions were given
    CFailureTracker m_failures;
    std::string m_strExchangeKey;
    std::vector<std::unique_ptr<IEventAction>> m_aActions;
};
