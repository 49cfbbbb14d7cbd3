#include "actions/MqttPublisher.h"

#include "actions/EventCopy.h"
#include "actions/MqttLink.h"
#include "platform/Clock.h"

CMqttPublisher::CMqttPublisher(std::shared_ptr<CMqttLink> pLink, std::string camera,
                               const IClock& clock, const IDiagnosticSink& diagnostics)
    : m_pLink(std::move(pLink)), m_strCamera(std::move(camera)), m_clock(clock) {
    m_pLink->AddCamera(this, m_strCamera, diagnostics);
}

CMqttPublisher::~CMqttPublisher() {
    Close();
    m_pLink->RemoveCamera(this);
}

void CMqttPublisher::OnTick(const CTickInfo& tick) {
    m_nNowMs = tick.nMonotonicMs;
    if (tick.bMotion) {
        m_nLastMotionMs = tick.nMonotonicMs;
    } else if (m_bMotionOn && tick.nMonotonicMs - m_nLastMotionMs >= MotionOffMs) {
        m_bMotionOn = false;
        m_pLink->PostMotion(m_strCamera, false);
    }
}

void CMqttPublisher::OnEvent(CEvent& event) {
    m_pLink->PostEvent(m_strCamera, CEventCopy::From(event), m_clock.LocalTime(event.nTime));
    if (event.eCause == ECause::Motion) {
        m_nLastMotionMs = m_nNowMs;
        if (!m_bMotionOn) {
            m_bMotionOn = true;
            m_pLink->PostMotion(m_strCamera, true);
        }
    }
}

void CMqttPublisher::Close() {
    if (m_bMotionOn) {
        m_bMotionOn = false;
        m_pLink->PostMotion(m_strCamera, false);
    }
}
