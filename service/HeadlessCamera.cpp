#include "service/HeadlessCamera.h"

#include "actions/ActionChain.h"
#include "camera/CameraFile.h"
#include "camera/CameraName.h"
#include "capture/FrameSource.h"
#include "platform/AppConfig.h"
#include "platform/DiagnosticSink.h"
#include "platform/Diagnostics.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr const char* StartFailed = "cannot start camera";

} // namespace

CHeadlessCamera::CHeadlessCamera(std::string path, int windowNumber, IFrameSource* pSources,
                                 const IClock& clock, const IPlatform& platform,
                                 const IDiagnosticSink& diagnostics)
    : m_strPath(std::move(path)), m_nWindowNumber(windowNumber), m_pSources(pSources),
      m_clock(clock), m_platform(platform), m_diagnostics(diagnostics) {
    m_strName = CameraName(CCameraSettings{}, m_strPath, windowNumber);
}

CHeadlessCamera::~CHeadlessCamera() {
    Stop();
}

bool CHeadlessCamera::ReadInto(COmbrelixDoc& document, std::string& what,
                               std::string& reason) const {
    errno = 0;
    CCameraFileNote note;
    if (!ReadCameraFile(document, m_strPath, &note)) {
        if (note.eKind == CCameraFileNote::EKind::NotACameraFile) {
            what = note.strWhat;
            reason = note.strDetail;
        } else {
            reason =
                errno == ENODEV ? "not a regular file" : std::strerror(errno != 0 ? errno : EIO);
        }
        return false;
    }
    if (note.eKind == CCameraFileNote::EKind::EndsEarly) {
        m_diagnostics.Report(CDiagnostic{CameraName(document, m_strPath, m_nWindowNumber),
                                         note.strWhat, m_strPath, "", false});
    }
    if (!document.SourceAccessible()) {
        reason = "video source " + std::to_string(document.m_nVideoSource) + " is not available (" +
                 std::to_string(document.m_nVideoSources) + " sources)";
        return false;
    }
    return true;
}

bool CHeadlessCamera::Start() {
    COmbrelixDoc document(m_pSources ? m_pSources->SourceCount() : 0);
    std::string what = StartFailed;
    std::string reason;
    const bool bRead = ReadInto(document, what, reason);
    m_strName = CameraName(document, m_strPath, m_nWindowNumber);
    if (!bRead) {
        m_diagnostics.Report(CDiagnostic{m_strName, what, m_strPath, reason, false});
        return false;
    }
    m_pWorker = std::make_unique<CCameraWorker>(m_clock, m_platform, m_diagnostics, m_pSources,
                                                std::make_shared<const CCameraSettings>(document),
                                                m_strName, BuildEventActions);
    m_pWorker->SetShowFrames(false);
    if (m_pConfig) {
        m_pWorker->SetAppConfig(std::make_shared<const CAppConfig>(*m_pConfig));
    }
    if (!m_pWorker->Start(m_strPath, reason)) {
        m_pWorker.reset();
        m_diagnostics.Report(CDiagnostic{m_strName, StartFailed, m_strPath, reason, false});
        return false;
    }
    return true;
}

bool CHeadlessCamera::Reload() {
    COmbrelixDoc fresh(m_pSources ? m_pSources->SourceCount() : 0);
    std::string what = "cannot read camera file again";
    std::string reason;
    if (!ReadInto(fresh, what, reason)) {
        m_diagnostics.Report(CDiagnostic{m_strName, what, m_strPath, reason, false});
        return false;
    }
    if (m_pWorker) {
        m_pWorker->SetSettings(std::make_shared<const CCameraSettings>(fresh));
    }
    return true;
}

void CHeadlessCamera::ApplyAppConfig(std::shared_ptr<const CAppConfig> pConfig) {
    if (m_pWorker) {
        m_pWorker->SetAppConfig(std::move(pConfig));
    }
}

void CHeadlessCamera::Stop() {
    if (m_pWorker) {
        m_pWorker->Stop();
        m_pWorker.reset();
    }
}
