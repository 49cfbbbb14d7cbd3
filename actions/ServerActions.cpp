#include "actions/ServerActions.h"

#include "actions/Mailer.h"
#include "actions/MqttProcess.h"
#include "actions/MqttPublisher.h"

CServerActions::CServerActions(const IClock& clock, const IDiagnosticSink& diagnostics)
    : m_clock(clock), m_diagnostics(diagnostics) {}

CServerActions::~CServerActions() {
    Close();
}

void CServerActions::OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) {
    m_pSettings = pSettings;
    Each([&](IEventAction& action) { action.OnSettings(pSettings); });
}

void CServerActions::OnIdentity(const CCameraIdentity& identity) {
    if (identity.strName == m_strCamera) {
        return;
    }
    m_strCamera = identity.strName;
    if (m_bConfigured) {
        Rebuild(m_mail, m_broker, true);
    }
}

void CServerActions::OnAppConfig(const CAppConfig& config) {
    Rebuild(CMailServer::FromConfig(config), CMqttBroker::FromConfig(config), false);
    m_bConfigured = true;
}

void CServerActions::Rebuild(const CMailServer& mail, const CMqttBroker& broker, bool bRenamed) {
    if (bRenamed || !m_bConfigured || !(mail == m_mail)) {
        if (m_pMailer) {
            m_pMailer->Close();
            m_pMailer.reset();
        }
        if (mail.Enabled()) {
            m_pMailer = std::make_unique<CMailer>(mail, m_strCamera, m_clock, m_diagnostics);
            Prime(*m_pMailer);
        }
    }
    if (bRenamed || !m_bConfigured || !(broker == m_broker)) {
        if (m_pPublisher) {
            m_pPublisher->Close();
            m_pPublisher.reset();
        }
        if (broker.Enabled()) {
            m_pPublisher = std::make_unique<CMqttPublisher>(MqttProcessLink(broker, m_clock),
                                                            m_strCamera, m_clock, m_diagnostics);
            Prime(*m_pPublisher);
            if (m_storage) {
                CStorageState state = *m_storage;
                state.bChange = false;
                m_pPublisher->OnStorage(state);
            }
        }
    }
    m_mail = mail;
    m_broker = broker;
}

template <typename Call> void CServerActions::Each(Call call) const {
    for (IEventAction* pAction : {m_pMailer.get(), m_pPublisher.get()}) {
        if (pAction) {
            call(*pAction);
        }
    }
}

void CServerActions::Prime(IEventAction& action) const {
    if (m_pSettings) {
        action.OnSettings(m_pSettings);
    }
    if (m_pSource) {
        action.OnFrameSource(m_pSource);
    }
}

void CServerActions::OnFrameSource(const IFrameSource* pSource) {
    m_pSource = pSource;
    Each([&](IEventAction& action) { action.OnFrameSource(pSource); });
}

void CServerActions::OnTick(const CTickInfo& tick) {
    Each([&](IEventAction& action) { action.OnTick(tick); });
}

bool CServerActions::WantsBox() const {
    bool bWanted = false;
    Each([&](IEventAction& action) { bWanted = bWanted || action.WantsBox(); });
    return bWanted;
}

void CServerActions::OnEvent(CEvent& event) {
    Each([&](IEventAction& action) { action.OnEvent(event); });
}

void CServerActions::OnPeriodStart(const CMotionPeriod& period) {
    Each([&](IEventAction& action) { action.OnPeriodStart(period); });
}

void CServerActions::OnPeriodEnd(const CMotionPeriod& period) {
    Each([&](IEventAction& action) { action.OnPeriodEnd(period); });
}

void CServerActions::OnFilePlaced(const CPlacedFile& file) {
    Each([&](IEventAction& action) { action.OnFilePlaced(file); });
}

void CServerActions::OnStorage(const CStorageState& state) {
    m_storage = state;
    Each([&](IEventAction& action) { action.OnStorage(state); });
}

void CServerActions::Close() {
    Each([](IEventAction& action) { action.Close(); });
}
