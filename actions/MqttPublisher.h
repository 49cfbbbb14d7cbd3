#pragma once

#include "event/EventAction.h"

#include <cstdint>
#include <memory>
#include <string>

class CMqttLink;
class IClock;
class IDiagnosticSink;

// The camera's MQTT action: every event goes to <prefix>/<camera>/event as JSON naming the
// event's own files, its frame to <prefix>/<camera>/snapshot as a retained JPEG (encoded
// on the link's thread); the JPEG file placed one event late goes to <prefix>/<camera>/jpeg
// (retained) when it is placed; <prefix>/<camera>/motion says "ON" at a motion event and
// "OFF" once no tick has shown motion for MotionOffMs; with periods=1, <prefix>/<camera>/period
// carries each motion period as retained JSON when it starts and when it ends;
// <prefix>/<camera>/storage holds the storage state (retained JSON, see MqttStorageJson).
// Its Home Assistant entities follow the availability of the process. The calls only queue
// on the process's shared link, never wait on the broker.
class CMqttPublisher final : public IEventAction {
public:
    static constexpr int64_t MotionOffMs = 5000;

    // clock gives the events' local time, diagnostics hears of the link's failures; both
    // outlive the publisher. process: the name in the availability topic (the process's
    // own when empty).
    CMqttPublisher(std::shared_ptr<CMqttLink> pLink, std::string camera, const IClock& clock,
                   const IDiagnosticSink& diagnostics, const std::string& process = "");
    ~CMqttPublisher() override;
    CMqttPublisher(const CMqttPublisher&) = delete;
    CMqttPublisher& operator=(const CMqttPublisher&) = delete;

    void OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) override;
    void OnTick(const CTickInfo& tick) override;
    // The event JSON carries the box of the changed pixels.
    bool WantsBox() const override { return true; }
    void OnEvent(CEvent& event) override;
    void OnPeriodStart(const CMotionPeriod& period) override;
    void OnPeriodEnd(const CMotionPeriod& period) override;
    void OnFilePlaced(const CPlacedFile& file) override;
    void OnStorage(const CStorageState& state) override;
    // A motion still on is said to be off: the camera no longer watches.
    void Close() override;

private:
    void PostMotion(bool bMotion);
    void PostPeriod(const CMotionPeriod& period, bool bEnded);

    std::shared_ptr<CMqttLink> m_pLink;
    const std::string m_strCamera;
    const IClock& m_clock;
    std::shared_ptr<const CCameraSettings> m_pSettings;
    std::string m_strEventTopic, m_strSnapshotTopic, m_strMotionTopic, m_strJpegTopic;
    std::string m_strPeriodTopic, m_strStorageTopic;
    bool m_bMotionOn = false;
    int64_t m_nLastMotionMs = 0;
    int64_t m_nNowMs = 0;
};
