#include "engine/CameraEngine.h"

#include "detect/ObjectChecker.h"
#include "engine/PixelPass.h"
#include "platform/Clock.h"
#include "platform/DiagnosticSink.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <unistd.h>

namespace {

constexpr int32_t MillisecondsPerSecond = 1000;
constexpr const char* DefaultCameraName = "camera";
constexpr const char* SourceFailure = "camera's video source is not available";

// Bytes of the picture as drawn and stored: rows padded to 4 bytes.
int64_t PictureBytes(const BITMAPINFOHEADER& info) {
    const int64_t width = std::max<int64_t>(info.biWidth, 0);
    const int64_t rowBytes = (width * info.biBitCount + 31) / 32 * 4;
    return rowBytes * std::abs(int64_t(info.biHeight));
}

// The drawing shows the whole frame from the working buffer and the storage step writes it,
// so a frame is usable only at the two depths the filter knows, with its biSizeImage bytes
// of pixels all in the frame and a picture no larger than the frame's pixels plus the
// padding of its rows.
bool IsUsableFrame(const CFrame& frame) {
    const BITMAPINFOHEADER& info = frame.Info();
    if (info.biBitCount != 16 && info.biBitCount != 24) {
        return false;
    }
    const int64_t held = frame.BitsSize();
    constexpr int64_t rowPadding = 3;
    return info.biSizeImage <= held &&
           PictureBytes(info) <= held + rowPadding * std::abs(int64_t(info.biHeight));
}

int32_t ScheduleReload(int32_t frequency) {
    const int64_t ticks = int64_t(frequency) * MillisecondsPerSecond / ViewTickMs;
    return int32_t(std::clamp<int64_t>(ticks, 0, std::numeric_limits<int32_t>::max()));
}

bool IsInSchedule(const std::list<CapturePeriod>& schedule, int64_t now) {
    return std::any_of(schedule.begin(), schedule.end(), [now](const CapturePeriod& period) {
        return period.m_start <= now && now <= period.m_stop;
    });
}

} // namespace

CCameraEngine::CCameraEngine(const IClock& clock, const IPlatform& platform,
                             const IDiagnosticSink& diagnostics, const IFrameSource* pSources,
                             std::shared_ptr<const CCameraSettings> pSettings,
                             const EventActionFactory& actions)
    : m_clock(clock), m_diagnostics(diagnostics), m_pSources(pSources), m_motionStretch(ViewTickMs),
      m_failures(diagnostics, DefaultCameraName) {
    if (actions) {
        m_aActions = actions({clock, platform, diagnostics, m_failures});
    }
    AnnounceIdentity();
    SetSettings(std::move(pSettings));
}

CCameraEngine::~CCameraEngine() {
    Close();
    // The check's thread reports through the failure tracker, which goes before it.
    m_pChecker.reset();
}

void CCameraEngine::SetSettings(std::shared_ptr<const CCameraSettings> pSettings) {
    m_pSettings = std::move(pSettings);
    if (m_pSettings == nullptr) {
        return;
    }
    m_detection = ReadDetectionSettings(*m_pSettings);
    m_pNightSettings.reset();
    if (m_detection.HasNightProfile()) {
        auto pNight = std::make_shared<CCameraSettings>(*m_pSettings);
        ApplyNightProfile(*pNight, m_detection);
        m_pNightSettings = std::move(pNight);
    }
    m_periods.SetGap(m_detection.nPeriodGapMs);
    ConfigureChecker();
    for (const auto& pAction : m_aActions) {
        pAction->OnSettings(m_pSettings);
    }
}

void CCameraEngine::ConfigureChecker() {
    if (m_detection.aObjects.empty()) {
        m_pChecker.reset();
        return;
    }
    if (m_pChecker == nullptr) {
        m_pChecker = std::make_unique<CObjectChecker>(m_clock, m_failures);
    }
    CObjectCheckConfig config;
    config.aClasses = m_detection.aObjects;
    config.strModel = m_detection.strObjectModel;
    config.strFormat = m_detection.strObjectFormat;
    config.nRate = m_detection.nObjectRate;
    m_pChecker->Configure(config);
}

void CCameraEngine::WaitObjectCheck() {
    if (m_pChecker != nullptr) {
        m_pChecker->WaitIdle();
    }
}

bool CCameraEngine::ChecksObjects() const {
    return m_pChecker != nullptr && m_pChecker->Enabled();
}

bool CCameraEngine::TracksPeriods() const {
    return m_detection.bPeriods || m_pChecker != nullptr;
}

void CCameraEngine::AddAction(std::unique_ptr<IEventAction> pAction) {
    if (pAction == nullptr) {
        return;
    }
    if (m_pSettings) {
        pAction->OnSettings(m_pSettings);
    }
    pAction->OnIdentity(Identity());
    if (m_pAppConfig) {
        pAction->OnAppConfig(*m_pAppConfig);
    }
    if (m_pOfferedSource) {
        pAction->OnFrameSource(m_pOfferedSource);
    }
    m_aActions.push_back(std::move(pAction));
}

void CCameraEngine::ApplyAppConfig(std::shared_ptr<const CAppConfig> pConfig) {
    m_pAppConfig = std::move(pConfig);
    if (m_pAppConfig == nullptr) {
        return;
    }
    for (const auto& pAction : m_aActions) {
        pAction->OnAppConfig(*m_pAppConfig);
    }
}

void CCameraEngine::SetCameraName(const std::string& name) {
    m_failures.SetCamera(name);
    AnnounceIdentity();
}

CCameraIdentity CCameraEngine::Identity() const {
    const std::string& name = m_failures.Camera();
    return {name, m_strExchangeKey.empty() ? name : name + "-" + m_strExchangeKey};
}

void CCameraEngine::AnnounceIdentity() {
    const CCameraIdentity identity = Identity();
    for (const auto& pAction : m_aActions) {
        pAction->OnIdentity(identity);
    }
}

void CCameraEngine::SetExchangeKey(const std::string& cameraFile) {
    std::error_code error;
    const std::string identity =
        cameraFile.empty() ? "process " + std::to_string(::getpid())
                           : std::filesystem::weakly_canonical(cameraFile, error).string();
    // FNV-1a: short, stable across runs, so a camera reuses its own files.
    uint32_t hash = 2166136261u;
    for (const unsigned char c : identity) {
        hash = (hash ^ c) * 16777619u;
    }
    char key[9];
    std::snprintf(key, sizeof key, "%08x", unsigned(hash));
    m_strExchangeKey = key;
    AnnounceIdentity();
}

void CCameraEngine::Close() {
    // The open period ends with the camera; ticks still held were never confirmed.
    while (const std::optional<CMotionPeriod> ended = m_periods.Close()) {
        EndPeriod(*ended);
    }
    for (const auto& pAction : m_aActions) {
        pAction->Close();
    }
}

void CCameraEngine::ReportSource(bool usable) {
    const std::string object = "source " + std::to_string(m_pSettings->m_nVideoSource);
    if (usable) {
        m_failures.Succeed(SourceFailure, object);
    } else {
        m_failures.Fail(SourceFailure, object,
                        "the machine has " + std::to_string(m_pSources->SourceCount()) +
                            " video sources");
    }
}

bool CCameraEngine::Tick() {
    m_pFrame.reset();
    m_bMotion = false;
    if (m_pSources == nullptr || m_pSettings == nullptr) {
        return false;
    }
    if (m_pSources != m_pOfferedSource) {
        m_pOfferedSource = m_pSources;
        for (const auto& pAction : m_aActions) {
            pAction->OnFrameSource(m_pSources);
        }
    }
    const int32_t source = m_pSettings->m_nVideoSource;
    if (source == NoVideoSource) {
        return false;
    }
    const bool exists = source >= 0 && source < m_pSources->SourceCount();
    ReportSource(exists);
    if (!exists) {
        return false;
    }
    FramePtr frame = m_pSources->LatestFrame(source);
    if (frame == nullptr || !IsUsableFrame(*frame)) {
        return false;
    }
    // The buffers follow the frame's size; what they held before stays as the reference.
    const BITMAPINFOHEADER& info = frame->Info();
    const size_t needed = size_t(std::max<int64_t>(info.biSizeImage, PictureBytes(info)));
    if (m_aWorkBits.size() < needed) {
        m_aWorkBits.resize(needed, 0);
        m_aReferenceBits.resize(needed, 0);
    }
    std::memcpy(m_aWorkBits.data(), frame->Bits(), info.biSizeImage);
    m_pFrame = std::move(frame);
    ProcessFrame();
    return true;
}

void CCameraEngine::ProcessFrame() {
    if (m_pFrame == nullptr || m_pSettings == nullptr) {
        return;
    }
    const CCameraSettings& settings = *m_pSettings;
    const BITMAPINFOHEADER& info = m_pFrame->Info();
    const uint32_t nBytes =
        uint32_t(std::min<size_t>({info.biSizeImage, m_aWorkBits.size(), m_aReferenceBits.size()}));

    bool bWantsBox = ChecksObjects();
    for (const auto& pAction : m_aActions) {
        bWantsBox = bWantsBox || pAction->WantsBox();
    }
    m_motionPass.SetExtras(bWantsBox, ChecksObjects());

    bool bMotion = false;
    CPassResult pass;
    Detect(settings, info, nBytes, bMotion, pass);
    m_bMotion = bMotion;
    const double changedPercent = m_motionPass.ChangedPercent();
    CTickInfo tick;
    tick.nTime = m_clock.Now();
    tick.nMonotonicMs = m_clock.MonotonicMs();
    tick.bMotion = bMotion;
    tick.dChangedPercent = changedPercent;
    for (const auto& pAction : m_aActions) {
        pAction->OnTick(tick);
    }
    BeforeMotion(tick.nMonotonicMs);
    if (!bMotion) {
        m_motionStretch.End();
    } else {
        if (TracksPeriods() && m_periods.Motion(tick.nMonotonicMs, changedPercent, tick.nTime)) {
            // A new period: it needs a check of its own.
            m_bConfirmed = !ChecksObjects();
            m_confirmedBy = {};
            m_nPeriodTicket = m_nLastTicket + 1;
        }
        if (m_motionStretch.Count(settings.m_dDetectionTime)) {
            MotionTick(pass, info, changedPercent);
        }
    }

    if (settings.m_bSchedule != 1) {
        return;
    }
    if (!IsInSchedule(settings.m_schedule, m_clock.Now())) {
        return;
    }
    --m_nScheduleCountdown;
    if (m_nScheduleCountdown > 0) {
        return;
    }
    m_nScheduleCountdown = ScheduleReload(settings.m_nCaptureFrequency);
    Fire(ECause::Capture, 0, 0, 0, 0, 0, changedPercent);
}

void CCameraEngine::Detect(const CCameraSettings& settings, const BITMAPINFOHEADER& info,
                           uint32_t nBytes, bool& bMotion, CPassResult& pass) {
    const int bitCount = info.biBitCount;
    const int64_t nowMs = m_clock.MonotonicMs();
    // Grey frames switch to the night profile; the frame that jumped only renews the reference.
    const CCameraSettings* pTick = &settings;
    bool bJumped = false;
    if (m_pNightSettings != nullptr) {
        const ENightSwitch change =
            m_night.Update(GreyShare(bitCount, m_aWorkBits.data(), nBytes), nowMs);
        bJumped = m_night.Jumped();
        if (m_night.Night()) {
            pTick = m_pNightSettings.get();
        }
        ReportNight(change, *pTick);
    }
    const uint8_t* pCounted = nullptr;
    if (m_detection.bFlap) {
        m_flap.Update(info, m_aWorkBits.data(), m_aReferenceBits.data(), nBytes,
                      MarginThreshold(*pTick), nowMs, m_detection.nFlapMs);
        pCounted = m_flap.Counted();
    }
    uint8_t* pCompared = m_aReferenceBits.data();
    if (m_detection.bLighting) {
        pCompared = m_gate.Compensate(bitCount, m_aWorkBits.data(), m_aReferenceBits, nBytes,
                                      m_motionPass.MaskMap(*pTick, info, nBytes));
    }
    pass = m_motionPass.Run(*pTick, info, m_aWorkBits.data(), pCompared, nBytes, pCounted);
    if (m_detection.bLighting) {
        m_gate.Finish(m_aReferenceBits);
    }
    // Still changed over most of the frame after the compensation: a lighting change. A
    // tick the compensation calmed below the level was one too, for the readout and count.
    const bool bAbove = m_motionPass.AboveLevel(pTick->m_nDetectionLevel);
    const ELightingTick lighting =
        m_detection.bLighting ? JudgeLighting(m_motionPass.ChangedPercent(),
                                              m_detection.nLightingShare, bAbove, m_gate.Gain())
                              : ELightingTick::None;
    const bool bShare = lighting == ELightingTick::Change;
    m_bLighting = lighting != ELightingTick::None;
    if (m_bLighting) {
        ++m_nLightingTicks;
    }
    m_nLevel = pTick->m_nDetectionLevel;
    bMotion = bAbove && settings.m_bMotionDetection == 1 && !bShare && !bJumped;
}

void CCameraEngine::ReportNight(ENightSwitch change, const CCameraSettings& settings) {
    if (change == ENightSwitch::None) {
        return;
    }
    const bool bNight = change == ENightSwitch::ToNight;
    m_diagnostics.Report(CDiagnostic{m_failures.Camera(), bNight ? NightProfileOn : DayProfileOn,
                                     bNight ? "grey frames" : "colour frames",
                                     "margin " + std::to_string(settings.m_nMarginLevel) +
                                         " %, level " + std::to_string(settings.m_nDetectionLevel) +
                                         " %",
                                     false});
}

CEvent CCameraEngine::MotionEvent(const CPassResult& pass, const BITMAPINFOHEADER& info,
                                  double changedPercent) const {
    const uint32_t bytesPerPixel = info.biBitCount / 8u;
    uint32_t x = 0;
    uint32_t y = 0;
    if (info.biWidth > 0 && bytesPerPixel > 0) {
        const uint32_t pixel = pass.nStrongestOffset / bytesPerPixel;
        x = pixel % uint32_t(info.biWidth);
        y = pixel / uint32_t(info.biWidth);
    }
    CEvent event;
    event.eCause = ECause::Motion;
    event.nTime = m_clock.Now();
    event.nMonotonicMs = m_clock.MonotonicMs();
    event.nX = int(x);
    event.nY = int(y);
    event.nRed = pass.nRed;
    event.nGreen = pass.nGreen;
    event.nBlue = pass.nBlue;
    event.dChangedPercent = changedPercent;
    const CPixelBox& box = m_motionPass.Box();
    event.box = {box.nX, box.nY, box.nWidth, box.nHeight};
    return event;
}

void CCameraEngine::MotionTick(const CPassResult& pass, const BITMAPINFOHEADER& info,
                               double changedPercent) {
    CEvent event = MotionEvent(pass, info, changedPercent);
    if (!ChecksObjects() || m_bConfirmed) {
        event.object = m_confirmedBy;
        event.pInfo = FrameInfo();
        event.pBits = m_aWorkBits.data();
        FireEvent(event);
        return;
    }
    // The largest cluster of changed cells is most likely one object; the whole box of a
    // tick where several people walk would scale each of them below the detector's window.
    const std::vector<CPixelBox> clusters = m_motionPass.Clusters();
    const CPixelBox& box = clusters.empty() ? m_motionPass.Box() : clusters.front();
    const uint32_t nBytes = uint32_t(std::min<size_t>(info.biSizeImage, m_aWorkBits.size()));
    const uint64_t ticket =
        m_pChecker->Submit(info, m_aWorkBits.data(), nBytes,
                           {box.nX, box.nY, box.nWidth, box.nHeight}, event.nMonotonicMs);
    m_nLastTicket = std::max(m_nLastTicket, ticket);
    Hold(event, info);
}

void CCameraEngine::Hold(const CEvent& event, const BITMAPINFOHEADER& info) {
    if (m_detection.nObjectWaitMs <= 0) {
        return; // nothing waits: only a confirmed period fires
    }
    CHeldTick held;
    held.event = event;
    held.info = info;
    const size_t bytes = std::min<size_t>(info.biSizeImage, m_aWorkBits.size());
    held.bits.assign(m_aWorkBits.begin(), m_aWorkBits.begin() + long(bytes));
    m_nHeldBytes += held.bits.size();
    m_aHeld.push_back(std::move(held));
    while (m_aHeld.size() > 1 && m_nHeldBytes > HeldFramesBudget) {
        m_nHeldBytes -= m_aHeld.front().bits.size();
        m_aHeld.pop_front();
    }
}

void CCameraEngine::Release(const CEventObject& object) {
    std::deque<CHeldTick> held;
    held.swap(m_aHeld);
    m_nHeldBytes = 0;
    for (CHeldTick& tick : held) {
        tick.event.object = object;
        tick.event.pInfo = &tick.info;
        tick.event.pBits = tick.bits.data();
        FireEvent(tick.event);
    }
}

void CCameraEngine::BeforeMotion(int64_t nowMs) {
    if (!m_bConfirmed && !ChecksObjects()) {
        // The check is off now, or cannot run (which the checker reports once): the camera
        // goes on without it, and what it held fires.
        m_bConfirmed = true;
        m_confirmedBy = {};
        Release({});
    } else if (m_pChecker != nullptr) {
        for (const CObjectResult& result : m_pChecker->TakeResults()) {
            // Answers to checks of periods gone, or after this one was confirmed, are late.
            if (m_bConfirmed || result.nTicket < m_nPeriodTicket || result.aFound.empty()) {
                continue;
            }
            const CObjectDetection& found = result.aFound.front();
            m_bConfirmed = true;
            m_confirmedBy = {found.strLabel,
                             found.fScore,
                             {found.box.nX, found.box.nY, found.box.nWidth, found.box.nHeight}};
            m_periods.Label(found.strLabel);
            Release(m_confirmedBy);
        }
    }
    // Held ticks wait object_wait at most.
    while (!m_aHeld.empty() &&
           nowMs - m_aHeld.front().event.nMonotonicMs > m_detection.nObjectWaitMs) {
        m_nHeldBytes -= m_aHeld.front().bits.size();
        m_aHeld.pop_front();
    }
    if (!TracksPeriods()) {
        return;
    }
    m_aPlacedClips.clear();
    for (const auto& pAction : m_aActions) {
        pAction->TakePlacedClips(m_aPlacedClips);
    }
    const CMotionPeriod* pOpen = m_periods.Open();
    for (const CPlacedFile& clip : m_aPlacedClips) {
        if (pOpen != nullptr && pOpen->nNumber != 0 && clip.nSequence >= pOpen->nNumber) {
            m_periods.Clip(clip.strPath);
        }
    }
    while (const std::optional<CMotionPeriod> ended = m_periods.Tick(nowMs)) {
        EndPeriod(*ended);
    }
}

void CCameraEngine::EndPeriod(const CMotionPeriod& period) {
    // Ticks still held belong to the period that ended: it was never confirmed.
    m_aHeld.clear();
    m_nHeldBytes = 0;
    m_bConfirmed = !ChecksObjects();
    m_confirmedBy = {};
    if (!m_detection.bPeriods || period.nNumber == 0) {
        return; // a period without events is none to the user
    }
    for (const auto& pAction : m_aActions) {
        pAction->OnPeriodEnd(period);
    }
}

void CCameraEngine::Fire(ECause cause, int x, int y, int red, int green, int blue,
                         double changedPercent) {
    CEvent event;
    event.eCause = cause;
    event.nTime = m_clock.Now();
    event.nX = x;
    event.nY = y;
    event.nRed = red;
    event.nGreen = green;
    event.nBlue = blue;
    event.dChangedPercent = changedPercent;
    event.nMonotonicMs = m_clock.MonotonicMs();
    event.pInfo = FrameInfo();
    event.pBits = m_aWorkBits.data();
    FireEvent(event);
}

void CCameraEngine::FireEvent(CEvent& event) {
    const bool bPeriod = event.eCause == ECause::Motion && TracksPeriods();
    const CMotionPeriod* pOpen = bPeriod ? m_periods.Open() : nullptr;
    if (pOpen != nullptr && m_detection.bPeriods) {
        event.bOpensPeriod = pOpen->nNumber == 0;
        event.nPeriod = pOpen->nNumber;
    }
    for (const auto& pAction : m_aActions) {
        pAction->OnEvent(event);
    }
    m_nSequence = event.nSequence;
    if (pOpen == nullptr) {
        return;
    }
    const bool bFirst =
        m_periods.Event(event.nSequence, event.nMonotonicMs, event.dChangedPercent, event.nTime);
    if (!event.object.Empty()) {
        m_periods.Label(event.object.strLabel);
    }
    if (bFirst && m_detection.bPeriods) {
        for (const auto& pAction : m_aActions) {
            pAction->OnPeriodStart(*m_periods.Open());
        }
    }
}
