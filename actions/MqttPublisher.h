#pragma once

#include "event/EventAction.h"

#include <cstdint>
#include <memory>
#include <string>

class CMqttLink;
class IClock;
class IDiagnosticSink;

// The camera's MQTT action: every event goes to <prefix>/<camera>/event as JSON, its
// frame to <prefix>/<camera>/snapshot as a retained JPEG; <prefix>/<camera>/motion says
// "ON" at a motion event and "OFF" once no tick has shown motion for MotionOffMs. The
// calls only queue on the program's shared link, never wait on the broker.
class CMqttPublisher final : public IEventAction {
public:
    static constexpr int64_t MotionOffMs = 5000;

    // clock gives the events' local time, diagnostics hears of the link's failures; both
    // outlive the publisher.
    CMqttPublisher(std::shared_ptr<CMqttLink> pLink, std::string camera, const IClock& clock,
                   const IDiagnosticSink& diagnostics);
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
    const IClock& m_clock;
    bool m_bMotionOn = false;
    int64_t m_nLastMotionMs = 0;
    int64_t m_nNowMs = 0;
};
