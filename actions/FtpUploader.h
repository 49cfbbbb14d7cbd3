#pragma once

#include "event/EventAction.h"
#include "net/FtpSession.h"
#include "platform/Backoff.h"
#include "platform/ThreadAnnotations.h"
#include "platform/WorkerLoop.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <string>

class IClock;
class CFailureTracker;

// Uploads the image files of events whose cause has its FTP flag set. The worker only
// queues the files; a thread of the uploader's own logs in and puts them, so a slow or
// frozen server never delays the camera or any other one. The queue is bounded (the
// oldest file goes when it is full); a failed connection or put is retried after the
// back-off of every server of the program.
class CFtpUploader final : public IEventAction {
public:
    CFtpUploader(const IClock& clock, CFailureTracker& failures, const CFtpBounds& bounds = {});
    ~CFtpUploader() override;
    CFtpUploader(const CFtpUploader&) = delete;
    CFtpUploader& operator=(const CFtpUploader&) = delete;

    void OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) override;
    void OnEvent(CEvent& event) override;
    // Ends the transfer in progress at once and stops the thread; queued files stay home.
    void Close() override;

    // Queues one local file (its event's flags already checked).
    void Queue(const std::string& path);
    // True once every queued file has been handled (sent, dropped or given up), within
    // timeout milliseconds.
    bool WaitUntilIdle(int timeoutMs);
    size_t Waiting() const;

    static constexpr size_t QueueLimit = 64;
    static constexpr int MaxAttempts = 3;

private:
    // The server, login and directory of a settings snapshot, for comparing snapshots.
    struct CTarget {
        std::string strServer, strDirectory, strUser, strPassword;
        bool bAnonymous = true;
        bool bPassive = false;
        bool operator==(const CTarget&) const = default;
    };
    struct CItem {
        std::string strPath;
        int nAttempts = 0;
    };

    void Run();
    // Connects when there is no session; false after a failed attempt.
    bool EnsureSession(const CTarget& target);
    // Makes pSession (null: none) the thread's session, which Close interrupts; false, with
    // no session kept, when the uploader is closing.
    bool UseSession(std::unique_ptr<CFtpSession> pSession);
    void Send(CItem item, const CTarget& target);
    // Sleeps the back-off delay unless Close comes first.
    void WaitBeforeRetry();
    static std::string ServerName(const std::string& server);

    CFailureTracker& m_failures;
    const CFtpBounds m_bounds;
    mutable CMutex m_mutex;
    std::condition_variable m_wake;
    std::deque<CItem> m_queue;
    std::shared_ptr<const CCameraSettings> m_pSettings;
    CTarget m_target;
    bool m_bBusy = false;
    bool m_bStopping = false;
    std::atomic<bool> m_bAbort{false};
    // The session the thread has open or is opening, for Close to interrupt; under m_mutex.
    CFtpSession* m_pOpenSession = nullptr;
    // Thread side only.
    std::unique_ptr<CFtpSession> m_pSession;
    CTarget m_connected;
    CBackoff m_backoff;
    CWorkerLoop m_loop; // last: stopped before the rest goes
};
