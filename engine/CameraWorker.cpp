#include "engine/CameraWorker.h"

#include <algorithm>

CCameraWorker::CCameraWorker(CPlatform* pPlatform, IFrameSource* pSource,
                             std::shared_ptr<const CCameraSettings> pSettings,
                             std::string cameraName, const EventActionFactory& actions,
                             std::chrono::milliseconds tick)
    : m_engine(nullptr, pPlatform, actions), m_tick(tick) {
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
        CMutexLock lock(m_mutex);
        m_bStopping = false;
    }
    m_thread = std::thread(&CCameraWorker::Run, this);
    return true;
}

void CCameraWorker::Stop() {
    {
        CMutexLock lock(m_mutex);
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
    CMutexLock lock(m_mutex);
    m_pPendingSettings = std::move(pSettings);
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
    const size_t bytes = std::min<size_t>(pInfo->biSizeImage, m_engine.m_pWorkBits.size());
    pFrame->bits.assign(m_engine.m_pWorkBits.begin(), m_engine.m_pWorkBits.begin() + long(bytes));
    pFrame->dChangedPercent = m_engine.m_motionPass.ChangedPercent();
    pFrame->nDetectionLevel = m_engine.m_pSettings->m_nDetectionLevel;
    pFrame->bMotion = m_engine.m_motionPass.AboveLevel(pFrame->nDetectionLevel) &&
                      m_engine.m_pSettings->m_bMotionDetection == 1;
    CMutexLock lock(m_mutex);
    m_pLastFrame = std::move(pFrame);
}

void CCameraWorker::Run() {
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        std::shared_ptr<const CCameraSettings> pSettings;
        std::shared_ptr<const CAppConfig> pConfig;
        {
            CMutexLock lock(m_mutex);
            if (m_wake.wait_until(lock.Native(), next,
                                  [this]() REQUIRES(m_mutex) { return m_bStopping; })) {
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
                CMutexLock lock(m_mutex);
                callback = m_fnFrameCallback;
            }
            if (callback) {
                callback();
            }
        }
        // One tick per period of wall time; a tick that overran does not make the next ones
        // come in a burst.
        next += m_tick;
        const auto now = std::chrono::steady_clock::now();
        if (next < now) {
            next = now + m_tick;
        }
    }
}
