#pragma once

#include "camera/CameraSettings.h"
#include "camera/DetectionSettings.h"
#include "capture/FrameSource.h"
#include "engine/FlapCells.h"
#include "engine/LightingGate.h"
#include "engine/MotionPass.h"
#include "engine/MotionPeriods.h"
#include "engine/MotionStretch.h"
#include "engine/NightProfile.h"
#include "event/EventAction.h"
#include "platform/Bitmap.h"
#include "platform/Diagnostics.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class CObjectChecker;

class CAppConfig;
class IClock;
class IDiagnosticSink;
class IPlatform;

constexpr int ViewTimerId = 3;
constexpr int ViewTickMs = 400;

// Ticks of a motion period held for its object check keep their frames within this many
// bytes; beyond, the oldest go first (a full-HD camera with a long object_wait).
constexpr size_t HeldFramesBudget = size_t(192) << 20;

// What the diagnostics say when grey frames switch a camera to its night profile and back.
constexpr const char* NightProfileOn = "night profile on";
constexpr const char* DayProfileOn = "day profile on";

// The processing state of one camera, without a window: each Tick() takes the latest frame
// of the camera's source, runs the pixel pass and the motion and schedule decisions, and
// hands every event to the camera's chain of event actions, in their fixed order.
//
// A tick's detection, in order: the night profile (grey frames switch the margin and level;
// the tick whose frame itself jumped to grey or back only renews the reference), the flapping
// cells, the lighting gate's compensation, the pass with the flapping cells left out, the
// lighting decision (a tick whose changed share stays above lighting_share is a lighting
// change: no event, counted). A tick that would fire and whose camera checks objects hands
// the box of its largest cluster of changed cells to the object check and is held, with its
// frame and time, until a check confirms its motion period (then the held ticks fire, and the
// rest of the period as usual) or for object_wait at most; a period never confirmed fires
// nothing. With periods=1 the actions hear of each period's start and end.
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
    // Waits until the object check asked last has answered (tests, benchmarks).
    void WaitObjectCheck();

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
    // whether it was a lighting change (lighting=1), and how many ticks were so far,
    bool LastTickLighting() const { return m_bLighting; }
    int64_t LightingTicks() const { return m_nLightingTicks; }
    // the detection level it was held against (the night profile's at night),
    int32_t LastTickLevel() const { return m_nLevel; }
    // whether the night profile applies,
    bool Night() const { return m_night.Night(); }
    // the flapping cells (flap=1),
    const CFlapCells& FlapCells() const { return m_flap; }
    // the ticks held for the object check now,
    size_t HeldTicks() const { return m_aHeld.size(); }
    // and the number of the camera's last event, as the chain numbered it.
    int32_t Sequence() const { return m_nSequence; }

private:
    // A tick that would fire, held until the object check confirms its period.
    struct CHeldTick {
        CEvent event; // its numbers and times; the frame below
        BITMAPINFOHEADER info{};
        std::vector<uint8_t> bits;
    };

    void ProcessFrame();
    void Detect(const CCameraSettings& settings, const BITMAPINFOHEADER& info, uint32_t nBytes,
                bool& bMotion, CPassResult& pass);
    void ReportNight(ENightSwitch change, const CCameraSettings& settings);
    void MotionTick(const CPassResult& pass, const BITMAPINFOHEADER& info, double changedPercent);
    CEvent MotionEvent(const CPassResult& pass, const BITMAPINFOHEADER& info,
                       double changedPercent) const;
    void Fire(ECause cause, int x, int y, int red, int green, int blue, double changedPercent);
    void FireEvent(CEvent& event);
    // The object check and the periods, before a tick's motion: results that confirm the
    // open period, clips placed, periods that ended, held ticks that waited too long.
    void BeforeMotion(int64_t nowMs);
    void Hold(const CEvent& event, const BITMAPINFOHEADER& info);
    void Release(const CEventObject& object);
    void EndPeriod(const CMotionPeriod& period);
    bool TracksPeriods() const;
    bool ChecksObjects() const;
    void ConfigureChecker();
    void ReportSource(bool usable);
    void AnnounceIdentity();
    CCameraIdentity Identity() const;

    const IClock& m_clock;
    const IDiagnosticSink& m_diagnostics;
    const IFrameSource* m_pSources;
    std::shared_ptr<const CCameraSettings> m_pSettings;
    std::shared_ptr<const CAppConfig> m_pAppConfig;
    std::vector<uint8_t> m_aWorkBits;
    std::vector<uint8_t> m_aReferenceBits;
    int32_t m_nSequence = 0;
    int32_t m_nScheduleCountdown = 1;
    bool m_bMotion = false;
    bool m_bLighting = false;
    int32_t m_nLevel = 0;
    int64_t m_nLightingTicks = 0;
    CMotionStretch m_motionStretch;
    // The detection keys of the snapshot, and its settings for night ticks.
    CDetectionSettings m_detection;
    std::shared_ptr<const CCameraSettings> m_pNightSettings;
    CNightProfile m_night;
    CFlapCells m_flap;
    CLightingGate m_gate;
    CMotionPeriods m_periods{CDetectionSettings{}.nPeriodGapMs};
    // The object check, while the camera has objects set.
    std::unique_ptr<CObjectChecker> m_pChecker;
    // Whether the open period is confirmed (or needs no check), by what, and the first
    // ticket of a check asked in it: answers to earlier ones belong to periods gone.
    bool m_bConfirmed = true;
    CEventObject m_confirmedBy;
    uint64_t m_nPeriodTicket = 1;
    uint64_t m_nLastTicket = 0;
    std::deque<CHeldTick> m_aHeld;
    size_t m_nHeldBytes = 0;
    std::vector<CPlacedFile> m_aPlacedClips; // scratch
    // The pass with mask and segmentation; its numbers are the last tick's readout.
    CMotionPass m_motionPass;
    FramePtr m_pFrame; // the frame of the last tick, kept for its format block
    const IFrameSource* m_pOfferedSource = nullptr; // the sources the actions were given
    CFailureTracker m_failures;
    std::string m_strExchangeKey;
    std::vector<std::unique_ptr<IEventAction>> m_aActions;
};
