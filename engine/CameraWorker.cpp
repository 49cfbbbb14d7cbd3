#include "engine/CameraWorker.h"

#include "platform/Clock.h"

#include <algorithm>

CCameraWorker::CCameraWorker(const IClock& clock, const IPlatform& platform,
                             const IDiagnosticSink& diagnostics, IFrameSource* pSource,
                             std::shared_ptr<const CCameraSettings> pSettings,
                             std::string cameraName, const EventActionFactory& actions,
                             std::chrono::milliseconds tick)
    : m_clock(clock), m_engine(clock, platform, diagnostics, pSource, pSettings, actions),
      m_tick(tick), m_pSettings(std::move(pSettings)), m_loop(clock, m_mutex, m_wake) {
    m_engine.SetCameraName(cameraName);
}

CCameraWorker::~CCameraWorker() {
    Stop();
}

bool CCameraWorker::Start(const std::string& cameraFile, std::string& error) {
    if (m_loop.Running()) {
        return true;
    }
    if (!m_lock.Acquire(cameraFile, error)) {
        return false;
    }
    m_engine.SetExchangeKey(cameraFile);
    m_loop.Start([this] { Run(); });
    return true;
}

void CCameraWorker::Stop() {
    m_loop.Stop();
    m_engine.Close();
    m_lock.Release();
}

void CCameraWorker::SetSettings(std::shared_ptr<const CCameraSettings> pSettings) {
    CMutexLock lock(m_mutex);
    m_pSettings = pSettings;
    m_pPendingSettings = std::move(pSettings);
}

std::shared_ptr<const CCameraSettings> CCameraWorker::Settings() const {
    CMutexLock lock(m_mutex);
    return m_pSettings;
}

void CCameraWorker::AddAction(std::unique_ptr<IEventAction> pAction) {
    CMutexLock lock(m_mutex);
    m_aPendingActions.push_back(std::move(pAction));
}

void CCameraWorker::SetAppConfig(std::shared_ptr<const CAppConfig> pConfig) {
    CMutexLock lock(m_mutex);
    m_pPendingConfig = std::move(pConfig);
}

void CCameraWorker::SetFrameCallback(std::function<void()> callback) {
    CMutexLock lock(m_mutex);
    m_fnFrameCallback = std::move(callback);
}

ShownFramePtr CCameraWorker::LastFrame() const {
    CMutexLock lock(m_mutex);
    return m_pLastFrame;
}

void CCameraWorker::Publish() {
    const BITMAPINFOHEADER* pInfo = m_engine.FrameInfo();
    if (pInfo == nullptr || !m_bShowFrames) {
        return;
    }
    auto pFrame = std::make_shared<CShownFrame>();
    pFrame->info = *pInfo;
    const std::vector<uint8_t>& work = m_engine.WorkBuffer();
    const size_t bytes = std::min<size_t>(pInfo->biSizeImage, work.size());
    pFrame->bits.assign(work.begin(), work.begin() + long(bytes));
    pFrame->dChangedPercent = m_engine.LastPass().ChangedPercent();
    pFrame->nDetectionLevel = m_engine.LastTickLevel();
    pFrame->bMotion = m_engine.LastTickMotion();
    pFrame->bLightingChange = m_engine.LastTickLighting();
    pFrame->nLightingTicks = m_engine.LightingTicks();
    pFrame->bNight = m_engine.Night();
    CMutexLock lock(m_mutex);
    m_pLastFrame = std::move(pFrame);
}

void CCameraWorker::Run() {
    int64_t next = m_clock.MonotonicMs();
    for (;;) {
        std::shared_ptr<const CCameraSettings> pSettings;
        std::shared_ptr<const CAppConfig> pConfig;
        std::vector<std::unique_ptr<IEventAction>> actions;
        {
            CMutexLock lock(m_mutex);
            if (!m_loop.WaitUntil(lock, next, {})) {
                return;
            }
            pSettings = std::move(m_pPendingSettings);
            pConfig = std::move(m_pPendingConfig);
            actions.swap(m_aPendingActions);
        }
        if (pSettings) {
            m_engine.SetSettings(std::move(pSettings));
        }
        if (pConfig) {
            m_engine.ApplyAppConfig(std::move(pConfig));
        }
        for (auto& pAction : actions) {
            m_engine.AddAction(std::move(pAction));
        }
        ++m_nTicks;
        const bool processed = m_engine.Tick();
        m_nSequence = m_engine.Sequence();
        if (processed) {
            Publish();
            std::function<void()> callback;
            {
                CMutexLock lock(m_mutex);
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
