#pragma once

#include "event/EventAction.h"

#include <cstdint>
#include <memory>
#include <string>

class CMqttLink;
class CPlatform;

// The camera's MQTT action: every event goes to <prefix>/<camera>/event as JSON, its
// frame to <prefix>/<camera>/snapshot as a retained JPEG; <prefix>/<camera>/motion says
// "ON" at a motion event and "OFF" once no tick has shown motion for MotionOffMs. The
// calls only queue on the program's shared link, never wait on the broker.
class CMqttPublisher final : public IEventAction {
public:
    static constexpr int64_t MotionOffMs = 5000;

    // pPlatform (null: the system's) gives the events' local time and hears of the
    // link's failures; it outlives the publisher.
    CMqttPublisher(std::shared_ptr<CMqttLink> pLink, std::string camera,
                   const CPlatform* pPlatform);
    ~CMqttPublisher() override;
    CMqttPublisher(const CMqttPublisher&) = delete;
    CMqttPublisher& operator=(const CMqttPublisher&) = delete;

    void OnTick(const CTickInfo& tick) override;
    void OnEvent(CEvent& event) override;
    // A motion still on is said to be off: the camera no longer watches.
    void Close() override;

private:
    std::shared_ptr<CMqttLink> m_pLink;
    const std::string m_strCamera;
    const CPlatform* m_pPlatform;
    bool m_bMotionOn = false;
    int64_t m_nLastMotionMs = 0;
    int64_t m_nNowMs = 0;
};
