#include "service/HeadlessCamera.h"

#include "camera/CameraFile.h"
#include "engine/FrameSource.h"
#include "platform/Diagnostics.h"
#include "platform/Platform.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr const char* StartFailed = "cannot start camera";

std::string NameFromPath(const std::string& path, int windowNumber) {
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    constexpr std::string_view Extension = ".cam";
    if (name.size() > Extension.size() && name.ends_with(Extension)) {
        name.resize(name.size() - Extension.size());
    }
    return name.empty() ? "camera" + std::to_string(windowNumber) : name;
}

} // namespace

CHeadlessCamera::CHeadlessCamera(std::string path, int windowNumber, IFrameSource* pSources,
                                 CPlatform* pPlatform)
    : m_strPath(std::move(path)), m_strName(NameFromPath(m_strPath, windowNumber)),
      m_nWindowNumber(windowNumber), m_pSources(pSources), m_pPlatform(pPlatform),
      m_document(pSources ? pSources->SourceCount() : 0, pPlatform) {}

CHeadlessCamera::~CHeadlessCamera() = default;

bool CHeadlessCamera::ReadInto(COmbrelixDoc& document, std::string& reason) const {
    struct stat info {};
    if (::stat(m_strPath.c_str(), &info) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    if (!ReadCameraFile(document, m_strPath)) {
        reason = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    if (!document.SourceAccessible()) {
        reason = "video source " + std::to_string(document.m_nVideoSource) + " is not available (" +
                 std::to_string(document.m_nVideoSources) + " sources)";
        return false;
    }
    return true;
}

bool CHeadlessCamera::Start() {
    std::string reason;
    if (!ReadInto(m_document, reason)) {
        m_pPlatform->Report(CDiagnostic{m_strName, StartFailed, m_strPath, reason, false});
        return false;
    }
    m_document.m_strPathName = m_strPath;
    m_pEngine = std::make_unique<CCameraEngine>(&m_document, m_pPlatform);
    m_pEngine->m_pMainFrame = m_pSources;
    m_pEngine->SetCameraName(m_strName);
    return true;
}

bool CHeadlessCamera::Reload() {
    COmbrelixDoc fresh(m_document.m_nVideoSources, m_pPlatform);
    std::string reason;
    if (!ReadInto(fresh, reason)) {
        m_pPlatform->Report(
            CDiagnostic{m_strName, "cannot read camera file again", m_strPath, reason, false});
        return false;
    }
    static_cast<CCameraSettings&>(m_document) = static_cast<const CCameraSettings&>(fresh);
    return true;
}

void CHeadlessCamera::Tick() {
    if (m_pEngine) {
        m_pEngine->Tick();
    }
}
