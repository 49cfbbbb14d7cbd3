#pragma once

#include "event/EventAction.h"
#include "net/MailServer.h"
#include "net/MqttBroker.h"

#include <memory>
#include <optional>
#include <string>

// The actions that exist because of the machine's settings: the mailer of the [mail]
// server and the MQTT publisher of the [mqtt] broker, in that order. Each starts when its
// server is set and starts over only when its own server (or the camera's name) changes;
// the other goes on with its queue.
class CServerActions final : public IEventAction {
public:
    // clock and diagnostics (both outliving the actions) go to the mailer and publisher.
    CServerActions(const IClock& clock, const IDiagnosticSink& diagnostics);
    ~CServerActions() override;
    CServerActions(const CServerActions&) = delete;
    CServerActions& operator=(const CServerActions&) = delete;

    void OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) override;
    void OnIdentity(const CCameraIdentity& identity) override;
    void OnAppConfig(const CAppConfig& config) override;
    void OnFrameSource(const IFrameSource* pSource) override;
    void OnTick(const CTickInfo& tick) override;
    bool WantsBox() const override;
    void OnEvent(CEvent& event) override;
    void OnPeriodStart(const CMotionPeriod& period) override;
    void OnPeriodEnd(const CMotionPeriod& period) override;
    void OnFilePlaced(const CPlacedFile& file) override;
    void OnStorage(const CStorageState& state) override;
    void Close() override;

private:
    void Rebuild(const CMailServer& mail, const CMqttBroker& broker, bool bRenamed);
    template <typename Call> void Each(Call call) const;
    // Hands a new action what the camera has told the chain so far.
    void Prime(IEventAction& action) const;

    const IClock& m_clock;
    const IDiagnosticSink& m_diagnostics;
    std::string m_strCamera;
    CMailServer m_mail;
    CMqttBroker m_broker;
    bool m_bConfigured = false;
    std::shared_ptr<const CCameraSettings> m_pSettings;
    const IFrameSource* m_pSource = nullptr;
    // The last storage state, for a publisher made later (its topic is retained).
    std::optional<CStorageState> m_storage;
    std::unique_ptr<IEventAction> m_pMailer;
    std::unique_ptr<IEventAction> m_pPublisher;
};
