#include "engine/CameraWorker.h"

#include "platform/Clock.h"

#include <algorithm>

CCameraWorker::CCameraWorker(const IClock& clock, const IPlatform& platform,
                             const IDiagnosticSink& diagnostics, IFrameSource* pSource,
                             std::shared_ptr<const CCameraSettings> pSettings,
                             std::string cameraName, const EventActionFactory& actions,
                             std::chrono::milliseconds tick)
    : m_clock(clock), m_engine(nullptr, clock, platform, diagnostics, actions), m_tick(tick) {
    m_engine.m_pMainFrame = pSource;
    m_engine.SetCameraName(cameraName);
    m_engine.SetSettings(std::move(pSettings));
}

CCameraWorker::~CCameraWorker() {
    Stop();
}

bool CCameraWorker::Start(const std::string& cameraFile, std::string& error) {
    if (m_thread.joinable()) {
        return true;
    }
    if (!m_lock.Acquire(cameraFile, error)) {
        return false;
    }
    m_engine.SetExchangeKey(cameraFile);
    {
        std::lock_guard lock(m_mutex);
        m_bStopping = false;
    }
    m_thread = std::thread(&CCameraWorker::Run, this);
    return true;
}

void CCameraWorker::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_bStopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_engine.Close();
    m_lock.Release();
}

void CCameraWorker::SetSettings(std::shared_ptr<const CCameraSettings> pSettings) {
    std::lock_guard lock(m_mutex);
    m_pPendingSettings = std::move(pSettings);
}

void CCameraWorker::SetAppConfig(std::shared_ptr<const CAppConfig> pConfig) {
    std::lock_guard lock(m_mutex);
    m_pPendingConfig = std::move(pConfig);
}

void CCameraWorker::SetFrameCallback(std::function<void()> callback) {
    std::lock_guard lock(m_mutex);
    m_fnFrameCallback = std::move(callback);
}

ShownFramePtr CCameraWorker::LastFrame() const {
    std::lock_guard lock(m_mutex);
    return m_pLastFrame;
}

void CCameraWorker::Publish() {
    const BITMAPINFOHEADER* pInfo = m_engine.FrameInfo();
    if (pInfo == nullptr || !m_bShowFrames) {
        return;
    }
    auto pFrame = std::make_shared<CShownFrame>();
    pFrame->info = *pInfo;
    const size_t bytes = std::min<size_t>(pInfo->biSizeImage, m_engine.m_pWorkBits.size());
    pFrame->bits.assign(m_engine.m_pWorkBits.begin(), m_engine.m_pWorkBits.begin() + long(bytes));
    pFrame->dChangedPercent = m_engine.m_motionPass.ChangedPercent();
    pFrame->nDetectionLevel = m_engine.m_pSettings->m_nDetectionLevel;
    pFrame->bMotion = m_engine.m_motionPass.AboveLevel(pFrame->nDetectionLevel) &&
                      m_engine.m_pSettings->m_bMotionDetection == 1;
    std::lock_guard lock(m_mutex);
    m_pLastFrame = std::move(pFrame);
}

void CCameraWorker::Run() {
    int64_t next = m_clock.MonotonicMs();
    for (;;) {
        std::shared_ptr<const CCameraSettings> pSettings;
        std::shared_ptr<const CAppConfig> pConfig;
        {
            std::unique_lock lock(m_mutex);
            if (m_clock.WaitUntil(lock, m_wake, next, [this] { return m_bStopping; })) {
                return;
            }
            pSettings = std::move(m_pPendingSettings);
            pConfig = std::move(m_pPendingConfig);
        }
        if (pSettings) {
            m_engine.SetSettings(std::move(pSettings));
        }
        if (pConfig) {
            m_engine.ApplyAppConfig(*pConfig);
        }
        ++m_nTicks;
        const bool processed = m_engine.Tick();
        m_engine.m_bActionDue = 0;
        m_nSequence = m_engine.m_nSequence;
        if (processed) {
            Publish();
            std::function<void()> callback;
            {
                std::lock_guard lock(m_mutex);
                callback = m_fnFrameCallback;
            }
            if (callback) {
                callback();
            }
        }
        // One tick per period; a tick that overran does not make the next ones come in a
        // burst.
        next += m_tick.count();
        const int64_t now = m_clock.MonotonicMs();
        if (next < now) {
            next = now + m_tick.count();
        }
    }
}
