#include "cameraset/RunningCamera.h"

#include "platform/AppConfig.h"

CRunningCamera::CRunningCamera(int id, std::string name, std::string file,
                               std::unique_ptr<CCameraWorker> pWorker)
    : m_nId(id), m_strName(std::move(name)), m_strFile(std::move(file)),
      m_pWorker(std::move(pWorker)) {}

CRunningCamera::~CRunningCamera() {
    Stop();
}

void CRunningCamera::SetSettings(std::shared_ptr<const CCameraSettings> pSettings) {
    m_pWorker->SetSettings(std::move(pSettings));
}

void CRunningCamera::AddAction(std::unique_ptr<IEventAction> pAction) {
    m_pWorker->AddAction(std::move(pAction));
}

bool CRunningCamera::Start(std::string& error) {
    CMutexLock lock(m_stopMutex);
    m_bRunning = m_pWorker->Start(m_strFile, error);
    return m_bRunning;
}

void CRunningCamera::SetAppConfig(std::shared_ptr<const CAppConfig> pConfig) {
    m_pWorker->SetAppConfig(std::move(pConfig));
}

void CRunningCamera::Stop() {
    CMutexLock lock(m_stopMutex);
    m_pWorker->Stop();
    m_bRunning = false;
}
