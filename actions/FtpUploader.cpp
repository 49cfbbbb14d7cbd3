#include "actions/FtpUploader.h"

#include "platform/Clock.h"
#include "platform/Diagnostics.h"

#include <chrono>
#include <filesystem>

namespace {

constexpr const char* UploadFailure = "FTP upload failed";
constexpr const char* QueueFailure = "FTP queue full, oldest upload dropped";

} // namespace

CFtpUploader::CFtpUploader(const IClock& clock, CFailureTracker& failures, const CFtpBounds& bounds)
    : m_failures(failures), m_bounds(bounds), m_loop(clock, m_mutex, m_wake) {}

CFtpUploader::~CFtpUploader() {
    Close();
}

std::string CFtpUploader::ServerName(const std::string& server) {
    // Host and port only: a login written into the server text never reaches a message.
    std::string name = server;
    if (const size_t scheme = name.find("://"); scheme != std::string::npos) {
        name.erase(0, scheme + 3);
    }
    if (const size_t at = name.rfind('@'); at != std::string::npos) {
        name.erase(0, at + 1);
    }
    return name.empty() ? "(no server)" : name;
}

void CFtpUploader::OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) {
    CTarget target;
    if (pSettings) {
        target.strServer = pSettings->m_szFtpServer;
        target.strDirectory = pSettings->m_szFtpDir;
        target.bAnonymous = pSettings->m_bFtpAnonymous == 1;
        target.bPassive = pSettings->ExtensionInt(FtpPassiveKey) == 1;
        if (!target.bAnonymous) {
            target.strUser = pSettings->m_szFtpUser;
            target.strPassword = pSettings->m_szFtpPassword;
        }
    }
    CMutexLock lock(m_mutex);
    m_pSettings = pSettings;
    m_target = std::move(target);
}

void CFtpUploader::OnEvent(CEvent& event) {
    std::shared_ptr<const CCameraSettings> pSettings;
    {
        CMutexLock lock(m_mutex);
        pSettings = m_pSettings;
    }
    if (!pSettings) {
        return;
    }
    const bool wanted = (event.eCause == ECause::Capture && pSettings->m_bScheduleFtp == 1) ||
                        (event.eCause == ECause::Motion && pSettings->m_bMotionFtp == 1);
    if (!wanted) {
        return;
    }
    for (const std::string& path : event.aFiles) {
        Queue(path);
    }
}

void CFtpUploader::Queue(const std::string& path) {
    std::string dropped;
    std::string server;
    {
        CMutexLock lock(m_mutex);
        if (m_bStopping) {
            return;
        }
        if (m_queue.size() >= QueueLimit) {
            dropped = m_queue.front().strPath;
            m_queue.pop_front();
        }
        m_queue.push_back({path, 0});
        server = ServerName(m_target.strServer);
        if (!m_loop.Running()) {
            m_loop.Start([this] { Run(); });
        }
    }
    m_wake.notify_all();
    if (!dropped.empty()) {
        m_failures.Fail(QueueFailure, server, dropped + " not sent");
    }
}

size_t CFtpUploader::Waiting() const {
    CMutexLock lock(m_mutex);
    return m_queue.size() + (m_bBusy ? 1 : 0);
}

bool CFtpUploader::WaitUntilIdle(int timeoutMs) {
    CMutexLock lock(m_mutex);
    return m_wake.wait_for(lock.Native(), std::chrono::milliseconds(timeoutMs),
                           [this] { return m_queue.empty() && !m_bBusy; });
}

void CFtpUploader::Close() {
    {
        CMutexLock lock(m_mutex);
        m_bStopping = true;
        m_bAbort = true;
        // A call waiting on a server that stopped answering ends now, not at its bound.
        if (m_pOpenSession != nullptr) {
            m_pOpenSession->Interrupt();
        }
    }
    m_loop.Stop();
}

void CFtpUploader::Run() {
    for (;;) {
        CItem item;
        CTarget target;
        {
            CMutexLock lock(m_mutex);
            if (!m_loop.Wait(lock, [this] { return m_bStopping || !m_queue.empty(); }) ||
                m_bStopping) {
                m_queue.clear();
                break;
            }
            item = std::move(m_queue.front());
            m_queue.pop_front();
            target = m_target;
            m_bBusy = true;
        }
        Send(std::move(item), target);
        {
            CMutexLock lock(m_mutex);
            m_bBusy = false;
        }
        m_wake.notify_all();
    }
    UseSession(nullptr);
}

bool CFtpUploader::UseSession(std::unique_ptr<CFtpSession> pSession) {
    bool bClosing = false;
    {
        CMutexLock lock(m_mutex);
        bClosing = m_bAbort;
        m_pOpenSession = bClosing ? nullptr : pSession.get();
    }
    // The session given up (if any) goes outside the lock: Close no longer reaches it.
    m_pSession = bClosing ? nullptr : std::move(pSession);
    return !bClosing;
}

bool CFtpUploader::EnsureSession(const CTarget& target) {
    if (m_pSession && m_connected == target) {
        return true;
    }
    UseSession(nullptr);
    const std::string server = ServerName(target.strServer);
    std::unique_ptr<CFtpSession> pSession =
        CFtpSession::Open(CFtpSession::ServerUrl(target.strServer));
    if (!pSession) {
        m_failures.Fail(UploadFailure, server, "not an FTP server address");
        return false;
    }
    pSession->SetBounds(m_bounds);
    pSession->SetPassive(target.bPassive);
    pSession->SetAbortFlag(&m_bAbort);
    CFtpSession* pOpening = pSession.get();
    if (!UseSession(std::move(pSession))) {
        return false;
    }
    CFtpLogin login;
    login.bAnonymous = target.bAnonymous;
    login.strUser = target.strUser;
    login.strPassword = target.strPassword;
    std::string error;
    if (!pOpening->Connect(login, target.strDirectory, error)) {
        if (!m_bAbort) { // a camera closing is no failure of the server
            m_failures.Fail(UploadFailure, server, error);
        }
        UseSession(nullptr);
        return false;
    }
    m_connected = target;
    return true;
}

void CFtpUploader::Send(CItem item, const CTarget& target) {
    std::error_code missing;
    if (!std::filesystem::is_regular_file(item.strPath, missing)) {
        return; // removed meanwhile (retention): nothing left to send
    }
    const std::string server = ServerName(target.strServer);
    bool requeue = false;
    if (!EnsureSession(target)) {
        requeue = true; // the connection failed, not this file
    } else {
        std::string error;
        if (m_pSession->PutFile(item.strPath, error)) {
            m_backoff.Reset();
            m_failures.Succeed(UploadFailure, server);
            CMutexLock lock(m_mutex);
            if (m_queue.empty()) {
                m_failures.Succeed(QueueFailure, server);
            }
            return;
        }
        if (m_bAbort) {
            return;
        }
        m_failures.Fail(UploadFailure, server, error);
        requeue = ++item.nAttempts < MaxAttempts;
    }
    if (requeue) {
        CMutexLock lock(m_mutex);
        if (!m_bStopping && m_queue.size() < QueueLimit) {
            m_queue.push_front(std::move(item));
        }
    }
    WaitBeforeRetry();
}

void CFtpUploader::WaitBeforeRetry() {
    const int64_t delay = m_backoff.NextDelayMs();
    CMutexLock lock(m_mutex);
    m_loop.WaitFor(lock, delay, [this] { return m_bStopping; });
}
