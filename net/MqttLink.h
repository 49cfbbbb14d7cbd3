#pragma once

#include "net/MqttBroker.h"
#include "net/MqttUsers.h"
#include "platform/BoundedQueue.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/WorkerLoop.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CMqttClient;

// One message for the broker, with its payload given or made on the link's thread when it
// goes out (a picture encoded there, so whoever posts it never waits for the encoder). A
// made payload that comes back empty is not sent.
struct CMqttOutgoing {
    std::string strTopic;
    std::string strPayload;
    std::function<std::string()> makePayload;
    bool bRetain = false;
};

// Who a process is on the broker: its availability topic, "online" (retained) while the
// link is connected and "offline" as the connection's will and at a clean end; the stem of
// its client ids; topics whose retained message it clears once, after its first connect
// (what older releases left behind). A refusal (the process may not use its name) keeps
// the link from connecting at all and is reported as its failure.
struct CMqttPresence {
    std::string strStateTopic;
    std::string strClientStem;
    std::vector<std::string> aClearOnce;
    std::string strRefusal;
    bool operator==(const CMqttPresence&) const = default;
};

// A process's connection to one MQTT broker, shared by every camera's publisher, on a
// thread of its own: it says the presence, announces every user's retained messages (the
// Home Assistant discovery) on each connect, and sends what the users post. It knows
// topics and payloads only, nothing of cameras or events. A broker that is down, refuses
// the login or stops answering costs the users nothing: posts wait in a bounded queue (the
// oldest dropped when full), the link reconnects with back-off, and each outage is
// reported once.
class CMqttLink {
public:
    static constexpr size_t QueueCapacity = 32;
    static constexpr const char* PublishFailed = "MQTT publish failed";
    static constexpr const char* QueueFull = "MQTT queue full, oldest message dropped";

    // The back-off between connection attempts runs on clock, which outlives the link.
    CMqttLink(CMqttBroker broker, CMqttPresence presence, const IClock& clock);
    ~CMqttLink();
    CMqttLink(const CMqttLink&) = delete;
    CMqttLink& operator=(const CMqttLink&) = delete;

    // The link of this broker and presence that is already open in the process, or a new
    // one on clock.
    static std::shared_ptr<CMqttLink> Shared(const CMqttBroker& broker,
                                             const CMqttPresence& presence, const IClock& clock);

    // A user whose announcements go out from now on at every connect and whose diagnostics
    // sink (which outlives the user) hears of the link's failures under name, until
    // RemoveUser(pOwner). The first one opens the link.
    void AddUser(const void* pOwner, const std::string& name, const IDiagnosticSink& diagnostics,
                 CMqttUsers::CMessages announcements);
    void RemoveUser(const void* pOwner);
    // Queues messages that go out together and in order (an event, then its picture); the
    // queue holds QueueCapacity such posts.
    void Post(std::vector<CMqttOutgoing> messages);

    // True while the broker has the connection (for waiting in tests and the helper).
    bool Connected() const { return m_bConnected; }
    const CMqttBroker& Broker() const { return m_broker; }
    const CMqttPresence& Presence() const { return m_presence; }
    // Sends what is queued if connected, says "offline", disconnects; then ends the thread.
    void Close();

private:
    using CPost = std::vector<CMqttOutgoing>;

    void Run();
    bool Reconnect();
    void Lost(const std::string& reason);
    void AnnounceAll();
    bool Publish(const CPost& post);
    void PublishQueued();
    void Farewell();

    const CMqttBroker m_broker;
    const CMqttPresence m_presence;
    const IClock& m_clock;
    CMqttUsers m_users;
    CFailureTracker m_failures;
    const int m_nNumber; // of the links made in this process
    CBoundedQueue<CPost> m_queue{m_clock, QueueCapacity};
    std::atomic<bool> m_bAnnounce{false};
    std::atomic<bool> m_bDropped{false};
    std::atomic<bool> m_bConnected{false};
    std::unique_ptr<CMqttClient> m_pClient; // the link's thread only
    std::optional<CPost> m_pending;         // taken from the queue, not yet published
    bool m_bCleared = false;                // the link's thread only
    std::once_flag m_started;
    CWorkerLoop m_loop{m_clock}; // last: stopped before the rest goes
};
