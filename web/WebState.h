#pragma once

#include "platform/Diagnostics.h"
#include "web/LiveStreams.h"
#include "web/LoginThrottle.h"
#include "web/WebCameras.h"
#include "web/WebEvents.h"
#include "web/WebPages.h"
#include "web/WebSessions.h"
#include "web/WebUsers.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class IClock;
class IDiagnosticSink;
class CWebFeed;
struct CWebUpdate;

// Jobs that take long on a thread of their own (password hashes: 64 MiB and three passes
// each), so no I/O thread ever waits for one. A bounded queue: a flood of logins is refused,
// not queued without end.
class CHashWorker {
public:
    static constexpr size_t MaxQueued = 8;

    CHashWorker();
    ~CHashWorker();
    CHashWorker(const CHashWorker&) = delete;
    CHashWorker& operator=(const CHashWorker&) = delete;

    // False when the queue is full or the worker stopped.
    bool Post(std::function<void()> job);
    // Lets the job in progress finish, drops the queued ones and ends the thread; from the
    // server's owner (never from a job), before the I/O threads stop, so a job's answer
    // always finds its connection's executor.
    void Stop();

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_bStop = false;
    std::thread m_thread;
};

// A live-update connection (WebSocket) as the server's fan-out sees it.
class IUpdateSink {
public:
    virtual ~IUpdateSink() = default;
    // Queues one message; any thread.
    virtual void Post(std::shared_ptr<const std::string> text) = 0;
    // Ends the connection; any thread.
    virtual void End() = 0;
    virtual const std::string& User() const = 0;
    virtual const std::string& Token() const = 0;
};

class CServerState;

// One connection counted against its client address; given back with the object.
class CConnectionSlot {
public:
    CConnectionSlot() = default;
    CConnectionSlot(std::shared_ptr<CServerState> pState, std::string address);
    ~CConnectionSlot();
    CConnectionSlot(CConnectionSlot&& other) noexcept;
    CConnectionSlot& operator=(CConnectionSlot&& other) noexcept;
    CConnectionSlot(const CConnectionSlot&) = delete;
    CConnectionSlot& operator=(const CConnectionSlot&) = delete;

    const std::string& Address() const { return m_strAddress; }

private:
    std::shared_ptr<CServerState> m_pState;
    std::string m_strAddress;
};

// What every connection of one running server shares. Thread-safe.
class CServerState : public std::enable_shared_from_this<CServerState> {
public:
    static constexpr int MaxConnectionsPerAddress = 32;
    static constexpr int MaxConnections = 4000;

    CServerState(IWebCameras& cameras, CWebFeed& feed, const IClock& clock,
                 const IDiagnosticSink& diagnostics);
    ~CServerState();

    IWebCameras& m_cameras;
    CWebFeed& m_feed;
    const IClock& m_clock;
    // Its monotonic milliseconds, as sessions and login waits count them.
    int64_t NowMs() const;
    CWebSessions m_sessions;
    CLoginThrottle m_throttle;
    CWebEvents m_events;
    CLiveStreams m_live;
    CFailureTracker m_failures;
    CHashWorker m_hasher;
    CWebPages m_pages;
    bool m_bTls = false;
    std::chrono::milliseconds m_headerTimeout{10000};
    std::chrono::milliseconds m_idleTimeout{60000};

    void SetUsers(std::vector<CWebUser> users);
    std::optional<CWebUser> User(const std::string& name) const;
    // The user of a session token that is live now (and counts as used when use is set).
    std::optional<CWebUser> SessionUser(const std::string& token, bool use);
    // The camera of that web name among those running now.
    std::optional<CWebCamera> Camera(const std::string& name) const;

    // A new connection from address; nothing when the address has MaxConnectionsPerAddress
    // open already, or the server MaxConnections.
    std::optional<CConnectionSlot> TakeSlot(const std::string& address);
    void GiveSlot(const std::string& address);
    int OpenConnections() const;

    void AddSink(const std::shared_ptr<IUpdateSink>& sink);
    // Ends the live-update connections of a session (logout) or of a user (removed).
    void EndSinksOfToken(const std::string& token);
    void EndSinksOfUser(const std::string& user);
    // A change from the feed or a new readout, to every connection whose user may see camera.
    void Broadcast(const std::string& camera, const std::string& text);
    void OnUpdate(const CWebUpdate& update);
    // Ends every live-update connection (the server stops).
    void EndAllSinks();

private:
    mutable std::mutex m_usersMutex;
    std::vector<CWebUser> m_users;
    mutable std::mutex m_slotsMutex;
    std::unordered_map<std::string, int> m_slots;
    int m_nOpen = 0;
    std::mutex m_sinksMutex;
    std::vector<std::weak_ptr<IUpdateSink>> m_sinks;
};
