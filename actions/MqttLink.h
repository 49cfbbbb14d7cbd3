#pragma once

#include "actions/BoundedQueue.h"
#include "actions/EventCopy.h"
#include "actions/MqttCameras.h"
#include "net/MqttBroker.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

class CMqttClient;

// The program's one connection to the MQTT broker, shared by every camera's publisher,
// on a thread of its own. It announces the host as "online" (retained; "offline" is the
// connection's will and is also said when the link closes), publishes the Home Assistant
// discovery of every camera on each connect, and sends what the cameras queue. A broker
// that is down or refuses the login costs the cameras nothing: their messages wait in a
// bounded queue (the oldest dropped when full), the link reconnects with back-off, and
// each outage is reported once.
class CMqttLink {
public:
    static constexpr size_t QueueCapacity = 32;
    static constexpr const char* PublishFailed = "MQTT publish failed";
    static constexpr const char* QueueFull = "MQTT queue full, oldest message dropped";

    // hostName: the <host> of the state topic; empty for this machine's name. The back-off
    // between connection attempts runs on clock, which outlives the link.
    CMqttLink(CMqttBroker broker, const IClock& clock, std::string hostName = "");
    ~CMqttLink();
    CMqttLink(const CMqttLink&) = delete;
    CMqttLink& operator=(const CMqttLink&) = delete;

    // The link of this broker setting that is already open, or a new one on clock.
    static std::shared_ptr<CMqttLink> Shared(const CMqttBroker& broker, const IClock& clock);

    // A camera whose entities the discovery announces from now on and whose diagnostics
    // sink hears of the link's failures, until RemoveCamera(pOwner). The first one opens the
    // link.
    void AddCamera(const void* pOwner, const std::string& camera,
                   const IDiagnosticSink& diagnostics);
    void RemoveCamera(const void* pOwner);
    // Queue one event (JSON with the event's local time, then its snapshot) or one
    // motion state of a camera.
    void PostEvent(const std::string& camera, CEventCopy event, const std::tm& local);
    void PostMotion(const std::string& camera, bool bMotion);

    // True while the broker has the connection (for waiting in tests and the helper).
    bool Connected() const { return m_bConnected; }
    const std::string& Host() const { return m_strHost; }
    const CMqttBroker& Broker() const { return m_broker; }
    // Sends what is queued if connected, says "offline", disconnects; then ends the thread.
    void Close();

private:
    struct CItem {
        std::string strCamera;
        std::optional<CEventCopy> event; // none: a motion state
        bool bMotion = false;
        std::tm local{}; // the event's local time
    };

    void Post(CItem item);
    void Run();
    bool Reconnect();
    void Lost(const std::string& reason);
    void AnnounceAll();
    bool Publish(const CItem& item);
    void PublishQueued();
    void Farewell();

    const CMqttBroker m_broker;
    const IClock& m_clock;
    const std::string m_strHost;
    const std::string m_strStateTopic;
    CMqttCameras m_cameras;
    CFailureTracker m_failures;
    const int m_nNumber; // of the links made in this program
    CBoundedQueue<CItem> m_queue{m_clock, QueueCapacity};
    std::atomic<bool> m_bAnnounce{false};
    std::atomic<bool> m_bDropped{false};
    std::atomic<bool> m_bConnected{false};
    std::unique_ptr<CMqttClient> m_pClient; // the link's thread only
    std::optional<CItem> m_pending;         // taken from the queue, not yet published
    std::once_flag m_started;
    std::thread m_thread;
};
