#include "web/WebState.h"

#include "platform/Clock.h"
#include "web/WebFeed.h"
#include "web/WebJson.h"

#include <algorithm>

CHashWorker::CHashWorker() : m_thread(&CHashWorker::Run, this) {}

CHashWorker::~CHashWorker() {
    Stop();
}

void CHashWorker::Stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
        dropped.swap(m_jobs);
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool CHashWorker::Post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        if (m_jobs.size() >= MaxQueued || m_bStop) {
            return false;
        }
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
    return true;
}

void CHashWorker::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_bStop || !m_jobs.empty(); });
        if (m_bStop) {
            return;
        }
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

CConnectionSlot::CConnectionSlot(std::shared_ptr<CServerState> pState, std::string address)
    : m_pState(std::move(pState)), m_strAddress(std::move(address)) {}

CConnectionSlot::~CConnectionSlot() {
    if (m_pState) {
        m_pState->GiveSlot(m_strAddress);
    }
}

CConnectionSlot::CConnectionSlot(CConnectionSlot&& other) noexcept
    : m_pState(std::move(other.m_pState)), m_strAddress(std::move(other.m_strAddress)) {
    other.m_pState.reset();
}

CConnectionSlot& CConnectionSlot::operator=(CConnectionSlot&& other) noexcept {
    if (this != &other) {
        if (m_pState) {
            m_pState->GiveSlot(m_strAddress);
        }
        m_pState = std::move(other.m_pState);
        m_strAddress = std::move(other.m_strAddress);
        other.m_pState.reset();
    }
    return *this;
}

CServerState::CServerState(IWebCameras& cameras, CWebFeed& feed, const IClock& clock,
                           const IDiagnosticSink& diagnostics)
    : m_cameras(cameras), m_feed(feed), m_clock(clock), m_sessions(clock), m_live(cameras, clock),
      m_failures(diagnostics, "web view") {}

int64_t CServerState::NowMs() const {
    return m_clock.MonotonicMs();
}

CServerState::~CServerState() = default;

void CServerState::SetUsers(std::vector<CWebUser> users) {
    std::vector<std::string> ended;
    {
        std::lock_guard lock(m_usersMutex);
        for (const CWebUser& old : m_users) {
            const auto now = std::find_if(users.begin(), users.end(), [&](const CWebUser& u) {
                return u.strName == old.strName;
            });
            if (now == users.end() || !(*now == old)) {
                ended.push_back(old.strName);
            }
        }
        m_users = std::move(users);
    }
    // A removed user, a new password or other rights: its sessions end and it logs in again.
    for (const std::string& user : ended) {
        m_sessions.EndUser(user);
        EndSinksOfUser(user);
    }
}

std::optional<CWebUser> CServerState::User(const std::string& name) const {
    std::lock_guard lock(m_usersMutex);
    const auto it = std::find_if(m_users.begin(), m_users.end(),
                                 [&](const CWebUser& u) { return u.strName == name; });
    return it == m_users.end() ? std::nullopt : std::optional<CWebUser>(*it);
}

std::optional<CWebUser> CServerState::SessionUser(const std::string& token, bool use) {
    if (token.empty()) {
        return std::nullopt;
    }
    const std::optional<std::string> name = use ? m_sessions.Use(token) : m_sessions.Peek(token);
    return name ? User(*name) : std::nullopt;
}

std::optional<CWebCamera> CServerState::Camera(const std::string& name) const {
    for (CWebCamera& camera : m_cameras.Cameras()) {
        if (camera.strName == name) {
            return std::move(camera);
        }
    }
    return std::nullopt;
}

std::optional<CConnectionSlot> CServerState::TakeSlot(const std::string& address) {
    {
        std::lock_guard lock(m_slotsMutex);
        int& count = m_slots[address];
        if (count >= MaxConnectionsPerAddress || m_nOpen >= MaxConnections) {
            if (count == 0) {
                m_slots.erase(address);
            }
            return std::nullopt;
        }
        ++count;
        ++m_nOpen;
    }
    return CConnectionSlot(shared_from_this(), address);
}

void CServerState::GiveSlot(const std::string& address) {
    std::lock_guard lock(m_slotsMutex);
    const auto it = m_slots.find(address);
    if (it != m_slots.end() && --it->second <= 0) {
        m_slots.erase(it);
    }
    --m_nOpen;
}

int CServerState::OpenConnections() const {
    std::lock_guard lock(m_slotsMutex);
    return m_nOpen;
}

void CServerState::AddSink(const std::shared_ptr<IUpdateSink>& sink) {
    std::lock_guard lock(m_sinksMutex);
    std::erase_if(m_sinks, [](const std::weak_ptr<IUpdateSink>& s) { return s.expired(); });
    m_sinks.push_back(sink);
}

void CServerState::EndSinksOfToken(const std::string& token) {
    std::vector<std::shared_ptr<IUpdateSink>> ending;
    {
        std::lock_guard lock(m_sinksMutex);
        for (const auto& weak : m_sinks) {
            if (auto sink = weak.lock(); sink && sink->Token() == token) {
                ending.push_back(std::move(sink));
            }
        }
    }
    for (const auto& sink : ending) {
        sink->End();
    }
}

void CServerState::EndSinksOfUser(const std::string& user) {
    std::vector<std::shared_ptr<IUpdateSink>> ending;
    {
        std::lock_guard lock(m_sinksMutex);
        for (const auto& weak : m_sinks) {
            if (auto sink = weak.lock(); sink && sink->User() == user) {
                ending.push_back(std::move(sink));
            }
        }
    }
    for (const auto& sink : ending) {
        sink->End();
    }
}

void CServerState::EndAllSinks() {
    std::vector<std::shared_ptr<IUpdateSink>> ending;
    {
        std::lock_guard lock(m_sinksMutex);
        for (const auto& weak : m_sinks) {
            if (auto sink = weak.lock()) {
                ending.push_back(std::move(sink));
            }
        }
        m_sinks.clear();
    }
    for (const auto& sink : ending) {
        sink->End();
    }
}

void CServerState::Broadcast(const std::string& camera, const std::string& text) {
    std::vector<std::shared_ptr<IUpdateSink>> sinks;
    {
        std::lock_guard lock(m_sinksMutex);
        for (const auto& weak : m_sinks) {
            if (auto sink = weak.lock()) {
                sinks.push_back(std::move(sink));
            }
        }
    }
    if (sinks.empty()) {
        return;
    }
    const auto shared = std::make_shared<const std::string>(text);
    for (const auto& sink : sinks) {
        const std::optional<CWebUser> user = User(sink->User());
        if (user && user->MaySee(camera)) {
            sink->Post(shared);
        }
    }
}

void CServerState::OnUpdate(const CWebUpdate& update) {
    Broadcast(update.strCamera, JsonText(UpdateJson(update, LocalOffsetNow())));
}
