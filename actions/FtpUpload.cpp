#include "engine/CameraEngine.h"

#include "platform/Diagnostics.h"
#include "platform/FtpSession.h"
#include "platform/Platform.h"

constexpr const char* FtpClientFailedText = "FTP client can not be started";

void CCameraEngine::ConnectFtp() {
    const CCameraSettings& s = *m_pSettings;
    if (m_pFtpConnection || (s.m_bMotionFtp != 1 && s.m_bScheduleFtp != 1)) {
        return;
    }
    std::unique_ptr<CFtpSession> pSession =
        CFtpSession::Open(CFtpSession::ServerUrl(s.m_szFtpServer));
    if (!pSession) {
        m_pPlatform->Report({"", "cannot upload", s.m_szFtpServer, FtpClientFailedText});
        return;
    }
    CFtpLogin login;
    login.bAnonymous = s.m_bFtpAnonymous == 1;
    if (!login.bAnonymous) {
        login.strUser = s.m_szFtpUser;
        login.strPassword = s.m_szFtpPassword;
    }
    std::string error;
    if (!pSession->Connect(login, s.m_szFtpDir, error)) {
        m_pPlatform->Report({"", "cannot upload", s.m_szFtpServer, error});
        return;
    }
    m_pFtpConnection = std::move(pSession);
}

void CCameraEngine::UploadFile(int cause, const std::string& path) {
    const CCameraSettings& s = *m_pSettings;
    const bool bWanted = (cause == CauseCapture && s.m_bScheduleFtp == 1) ||
                         (cause == CauseMotion && s.m_bMotionFtp == 1);
    if (bWanted && m_pFtpConnection) {
        m_pFtpConnection->PutFile(path);
    }
}
