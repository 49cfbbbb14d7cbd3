#include "net/MqttClient.h"

#include "platform/Text.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int QosAtLeastOnce = 1;
constexpr auto LoopSlice = std::chrono::milliseconds(20);
constexpr auto FarewellTime = std::chrono::milliseconds(500);

// libmosquitto is set up once per process.
bool InitMosquitto() {
    static const bool initialised = mosquitto_lib_init() == MOSQ_ERR_SUCCESS;
    return initialised;
}

std::string ErrorText(int code) {
    return code == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : mosquitto_strerror(code);
}

} // namespace

CMqttClient::CMqttClient(const CMqttBroker& broker, const std::string& clientId, const CWill* pWill)
    : m_broker(broker) {
    if (!InitMosquitto()) {
        m_strSetupError = "libmosquitto cannot be set up";
        return;
    }
    // No id: libmosquitto makes a random one.
    m_pMosq = mosquitto_new(clientId.empty() ? nullptr : clientId.c_str(), true, this);
    if (!m_pMosq) {
        m_strSetupError = "libmosquitto cannot make a client";
        return;
    }
    mosquitto_connect_callback_set(m_pMosq, &OnConnect);
    mosquitto_disconnect_callback_set(m_pMosq, &OnDisconnect);
    mosquitto_publish_callback_set(m_pMosq, &OnPublish);
    if (!broker.strUser.empty()) {
        mosquitto_username_pw_set(m_pMosq, broker.strUser.c_str(), broker.strPassword.c_str());
    }
    if (broker.bTls) {
        mosquitto_int_option(m_pMosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    }
    if (pWill) {
        mosquitto_will_set(m_pMosq, pWill->strTopic.c_str(), int(pWill->strPayload.size()),
                           pWill->strPayload.data(), QosAtLeastOnce, true);
    }
}

CMqttClient::~CMqttClient() {
    if (m_pMosq) {
        mosquitto_destroy(m_pMosq);
    }
}

void CMqttClient::OnConnect(mosquitto*, void* pSelf, int code) {
    auto* self = static_cast<CMqttClient*>(pSelf);
    self->m_bAnswered = true;
    self->m_nConnack = code;
    self->m_bConnected = code == 0;
}

void CMqttClient::OnDisconnect(mosquitto*, void* pSelf, int) {
    auto* self = static_cast<CMqttClient*>(pSelf);
    self->m_bConnected = false;
    self->m_nUnacked = 0;
}

void CMqttClient::OnPublish(mosquitto*, void* pSelf, int) {
    auto* self = static_cast<CMqttClient*>(pSelf);
    if (self->m_nUnacked > 0) {
        --self->m_nUnacked;
    }
}

bool CMqttClient::Connect(std::chrono::milliseconds timeout, std::string& answer) {
    if (!m_pMosq) {
        answer = m_strSetupError;
        return false;
    }
    m_bAnswered = false;
    m_bConnected = false;
    const int code =
        mosquitto_connect_async(m_pMosq, m_broker.strHost.c_str(), m_broker.nPort, KeepAliveS);
    if (code != MOSQ_ERR_SUCCESS) {
        answer = ErrorText(code);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_bAnswered) {
        if (std::chrono::steady_clock::now() >= deadline) {
            answer = "no answer from the broker";
            return false;
        }
        if (!Loop(LoopSlice, answer)) {
            return false;
        }
    }
    answer = HideSecret(mosquitto_connack_string(m_nConnack), m_broker.strPassword);
    return m_bConnected;
}

bool CMqttClient::Loop(std::chrono::milliseconds timeout, std::string& answer) {
    const int code = mosquitto_loop(m_pMosq, static_cast<int>(timeout.count()), 1);
    if (code == MOSQ_ERR_SUCCESS && (m_bConnected || !m_bAnswered)) {
        return true;
    }
    m_bConnected = false;
    if (m_bAnswered && m_nConnack != 0) {
        answer = mosquitto_connack_string(m_nConnack); // the broker refused the connection
    } else {
        answer = code != MOSQ_ERR_SUCCESS ? ErrorText(code) : "closed by the broker";
    }
    return false;
}

bool CMqttClient::Publish(const std::string& topic, const void* pPayload, size_t nSize,
                          bool retain) {
    if (!m_bConnected) {
        return false;
    }
    const int code = mosquitto_publish(m_pMosq, nullptr, topic.c_str(), int(nSize), pPayload,
                                       QosAtLeastOnce, retain);
    if (code != MOSQ_ERR_SUCCESS) {
        return false;
    }
    ++m_nUnacked;
    return true;
}

void CMqttClient::Disconnect() {
    if (!m_bConnected) {
        return;
    }
    mosquitto_disconnect(m_pMosq);
    const auto deadline = std::chrono::steady_clock::now() + FarewellTime;
    while (std::chrono::steady_clock::now() < deadline &&
           mosquitto_loop(m_pMosq, int(LoopSlice.count()), 1) == MOSQ_ERR_SUCCESS) {
    }
    m_bConnected = false;
}

bool CMqttClient::Probe(const CMqttBroker& broker, std::chrono::milliseconds timeout,
                        std::string& answer) {
    CMqttClient client(broker, "", nullptr);
    const bool ok = client.Connect(timeout, answer);
    client.Disconnect();
    return ok;
}
