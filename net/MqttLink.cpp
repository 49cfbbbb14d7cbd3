#include "net/MqttLink.h"

#include "net/MqttClient.h"
#include "platform/Backoff.h"

#include <chrono>
#include <limits>
#include <set>
#include <unistd.h>

namespace {

// The broker's last answers at the end are waited for in real time, like libmosquitto's
// own socket timeouts; only the program's decisions (the back-off) run on its clock.
using IoClock = std::chrono::steady_clock;

constexpr auto ConnectTimeout = std::chrono::seconds(10);
// How long one round of the thread lets the connection move before looking at the queue.
constexpr auto LoopSlice = std::chrono::milliseconds(50);
// Posts published per round, so acknowledgements keep flowing under a burst.
constexpr int PublishBurst = 8;
// Messages handed to libmosquitto and not yet acknowledged, at most: its own queue has no
// bound, so a stalled broker leaves the rest in the link's bounded queue.
constexpr int MaxUnacknowledged = 16;
// How long the link's end may wait for the broker to take what is left.
constexpr auto CloseFlushTime = std::chrono::seconds(2);
constexpr const char* Online = "online";
constexpr const char* Offline = "offline";

std::mutex& SharedMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::weak_ptr<CMqttLink>>& SharedLinks() {
    static std::vector<std::weak_ptr<CMqttLink>> links;
    return links;
}

// The state topics of the links alive in this process: a link replaced by one of new
// broker settings must not say "offline" for the process while the other says "online".
std::mutex& StateMutex() {
    static std::mutex mutex;
    return mutex;
}

std::multiset<std::string>& LiveStates() {
    static std::multiset<std::string> states;
    return states;
}

// Each link its own client id: two links of one process must not take each other's
// session at the broker.
std::atomic<int> g_nLinks{0};

} // namespace

CMqttLink::CMqttLink(CMqttBroker broker, CMqttPresence presence, const IClock& clock)
    : m_broker(std::move(broker)), m_presence(std::move(presence)), m_clock(clock),
      m_failures(m_users, ""), m_nNumber(++g_nLinks) {
    std::lock_guard lock(StateMutex());
    LiveStates().insert(m_presence.strStateTopic);
}

CMqttLink::~CMqttLink() {
    Close();
    std::lock_guard lock(StateMutex());
    LiveStates().erase(LiveStates().find(m_presence.strStateTopic));
}

std::shared_ptr<CMqttLink> CMqttLink::Shared(const CMqttBroker& broker,
                                             const CMqttPresence& presence, const IClock& clock) {
    std::lock_guard lock(SharedMutex());
    auto& links = SharedLinks();
    std::erase_if(links, [](const std::weak_ptr<CMqttLink>& link) { return link.expired(); });
    for (const auto& weak : links) {
        if (auto link = weak.lock();
            link && link->Broker() == broker && link->Presence() == presence) {
            return link;
        }
    }
    auto link = std::make_shared<CMqttLink>(broker, presence, clock);
    links.push_back(link);
    return link;
}

void CMqttLink::AddUser(const void* pOwner, const std::string& name,
                        const IDiagnosticSink& diagnostics, CMqttUsers::CMessages announcements) {
    m_users.Add(pOwner, name, diagnostics, std::move(announcements));
    m_bAnnounce = true;
    // The first user starts the connection, so its sink hears of every failure.
    std::call_once(m_started, [this] { m_loop.Start([this] { Run(); }); });
}

void CMqttLink::RemoveUser(const void* pOwner) {
    m_users.Remove(pOwner);
}

void CMqttLink::Post(std::vector<CMqttOutgoing> messages) {
    if (!m_queue.Push(std::move(messages))) {
        m_bDropped = true;
        m_failures.Fail(QueueFull, m_broker.Address(),
                        "the broker takes messages slower than events come");
    }
}

void CMqttLink::Close() {
    if (!m_loop.Running()) {
        return;
    }
    // The thread waits on the queue: closed, it says farewell and ends.
    m_queue.Close();
    m_loop.Stop();
}

void CMqttLink::Run() {
    if (!m_presence.strRefusal.empty()) {
        // Never connected, so nothing of another process's presence is touched.
        m_failures.Fail(PublishFailed, m_broker.Address(), m_presence.strRefusal);
        m_queue.WaitForClose(std::numeric_limits<int64_t>::max());
        return;
    }
    CBackoff backoff;
    int64_t nextAttempt = m_clock.MonotonicMs();
    while (!m_queue.Closed()) {
        if (!m_pClient || !m_pClient->Connected()) {
            if (m_clock.MonotonicMs() < nextAttempt) {
                m_queue.WaitForClose(nextAttempt);
                continue;
            }
            if (!Reconnect()) {
                nextAttempt = m_clock.MonotonicMs() + backoff.NextDelayMs();
                continue;
            }
            backoff.Reset();
        }
        if (m_bAnnounce.exchange(false)) {
            AnnounceAll();
        }
        PublishQueued();
        std::string answer;
        if (!m_pClient->Loop(LoopSlice, answer)) {
            Lost(answer);
            nextAttempt = m_clock.MonotonicMs() + backoff.NextDelayMs();
        }
    }
    Farewell();
}

bool CMqttLink::Reconnect() {
    const CMqttClient::CWill will{m_presence.strStateTopic, Offline};
    const std::string clientId = m_presence.strClientStem + "-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(m_nNumber);
    m_pClient = std::make_unique<CMqttClient>(m_broker, clientId, &will);
    std::string answer;
    if (!m_pClient->Connect(ConnectTimeout, answer)) {
        Lost(answer);
        return false;
    }
    m_pClient->Publish(m_presence.strStateTopic, Online, true);
    if (!m_bCleared) {
        m_bCleared = true;
        for (const std::string& topic : m_presence.aClearOnce) {
            m_pClient->Publish(topic, "", true); // an empty retained message clears it
        }
    }
    m_bAnnounce = false;
    AnnounceAll();
    m_bConnected = true;
    m_failures.Succeed(PublishFailed, m_broker.Address());
    return true;
}

void CMqttLink::Lost(const std::string& reason) {
    m_bConnected = false;
    m_pClient.reset();
    m_failures.Fail(PublishFailed, m_broker.Address(), reason);
}

void CMqttLink::AnnounceAll() {
    for (const auto& [topic, payload] : m_users.Announcements()) {
        m_pClient->Publish(topic, payload, true);
    }
}

void CMqttLink::PublishQueued() {
    for (int i = 0; i < PublishBurst && m_pClient->Unacknowledged() < MaxUnacknowledged; ++i) {
        if (!m_pending) {
            m_pending = m_queue.TryPop();
        }
        if (!m_pending) {
            if (!m_bDropped.exchange(false)) {
                m_failures.Succeed(QueueFull, m_broker.Address());
            }
            return;
        }
        if (!Publish(*m_pending)) {
            return; // kept for the next connection
        }
        m_pending.reset();
    }
}

bool CMqttLink::Publish(const CPost& post) {
    for (size_t i = 0; i < post.size(); ++i) {
        const CMqttOutgoing& message = post[i];
        const std::string payload =
            message.makePayload ? message.makePayload() : message.strPayload;
        if (message.makePayload && payload.empty()) {
            continue;
        }
        // Only the first message decides whether the post waits for the next connection:
        // once it is out, the rest follow on this one or not at all.
        if (!m_pClient->Publish(message.strTopic, payload, message.bRetain) && i == 0) {
            return false;
        }
    }
    return true;
}

void CMqttLink::Farewell() {
    if (!m_pClient || !m_pClient->Connected()) {
        return;
    }
    const auto deadline = IoClock::now() + CloseFlushTime;
    std::string answer;
    while (IoClock::now() < deadline && (m_pending || m_queue.Size() > 0)) {
        PublishQueued();
        if (!m_pClient->Loop(LoopSlice, answer)) {
            return;
        }
    }
    bool alone = true;
    {
        std::lock_guard lock(StateMutex());
        alone = LiveStates().count(m_presence.strStateTopic) == 1;
    }
    if (alone) {
        m_pClient->Publish(m_presence.strStateTopic, Offline, true);
    }
    while (IoClock::now() < deadline && m_pClient->Pending() &&
           m_pClient->Loop(LoopSlice, answer)) {
    }
    m_pClient->Disconnect();
    m_bConnected = false;
}
