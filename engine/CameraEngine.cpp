#include "engine/CameraEngine.h"

#include "engine/PixelPass.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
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
    : m_clock(clock), m_pSources(pSources), m_motionStretch(ViewTickMs),
      m_failures(diagnostics, DefaultCameraName) {
    if (actions) {
        m_aActions = actions({clock, platform, diagnostics, m_failures});
    }
    AnnounceIdentity();
    SetSettings(std::move(pSettings));
}

CCameraEngine::~CCameraEngine() {
    Close();
}

void CCameraEngine::SetSettings(std::shared_ptr<const CCameraSettings> pSettings) {
    m_pSettings = std::move(pSettings);
    if (m_pSettings == nullptr) {
        return;
    }
    for (const auto& pAction : m_aActions) {
        pAction->OnSettings(m_pSettings);
    }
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
    const uint32_t bytesPerPixel = info.biBitCount / 8u;

    const CPassResult pass =
        m_motionPass.Run(settings, info, m_aWorkBits.data(), m_aReferenceBits.data(), nBytes);
    const bool bMotion =
        m_motionPass.AboveLevel(settings.m_nDetectionLevel) && settings.m_bMotionDetection == 1;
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
    if (!bMotion) {
        m_motionStretch.End();
    } else if (m_motionStretch.Count(settings.m_dDetectionTime)) {
        uint32_t x = 0;
        uint32_t y = 0;
        if (info.biWidth > 0 && bytesPerPixel > 0) {
            const uint32_t pixel = pass.nStrongestOffset / bytesPerPixel;
            x = pixel % uint32_t(info.biWidth);
            y = pixel / uint32_t(info.biWidth);
        }
        Fire(ECause::Motion, int(x), int(y), pass.nRed, pass.nGreen, pass.nBlue, changedPercent);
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
    event.pInfo = FrameInfo();
    event.pBits = m_aWorkBits.data();
    for (const auto& pAction : m_aActions) {
        pAction->OnEvent(event);
    }
    m_nSequence = event.nSequence;
}
