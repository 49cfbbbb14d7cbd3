#include "net/MqttClient.h"

#include "platform/ConnectionCheck.h"
#include "platform/Text.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <poll.h>

namespace {

constexpr int QosAtLeastOnce = 1;
constexpr auto LoopSlice = std::chrono::milliseconds(20);
constexpr auto FarewellTime = std::chrono::milliseconds(500);

// libmosquitto is set up once per process.
bool InitMosquitto() {
    static const bool initialised = mosquitto_lib_init() == MOSQ_ERR_SUCCESS;
    return initialised;
}

using Clock = std::chrono::steady_clock;

// True when the connection's socket has failed (refused, reset). libmosquitto's loop says
// nothing of a refused connection with TLS on and goes on until the connect times out, so
// the socket is asked itself.
bool SocketFailed(mosquitto* pMosq) {
    pollfd poller{mosquitto_socket(pMosq), POLLOUT, 0};
    return poller.fd >= 0 && ::poll(&poller, 1, 0) > 0 && (poller.revents & (POLLERR | POLLHUP));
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
    self->m_lastAnswer = Clock::now();
    if (self->m_nUnacked > 0) {
        --self->m_nUnacked;
    }
}

std::string CMqttClient::FailureText(int code) const {
    switch (code) {
    case MOSQ_ERR_ERRNO:
        return ErrnoText(errno);
    case MOSQ_ERR_KEEPALIVE:
        // libmosquitto gives up after one and a half keep-alive periods without a packet.
        return NoAnswerText(KeepAliveS * 1500L);
    case MOSQ_ERR_CONN_LOST:
        return "connection lost";
    case MOSQ_ERR_TLS: {
        // libmosquitto says no more than "a TLS error": the broker is asked once more why.
        const std::string why = WhyConnectionFails(
            {m_broker.strHost, m_broker.nPort, true, "", CMqttClient::NoAnswerMs});
        return why.empty() ? "TLS handshake failed" : why;
    }
    default:
        return mosquitto_strerror(code);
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
        answer = FailureText(code);
        return false;
    }
    const auto deadline = Clock::now() + timeout;
    while (!m_bAnswered) {
        if (SocketFailed(m_pMosq)) {
            answer = WhyConnectionFails(
                {m_broker.strHost, m_broker.nPort, m_broker.bTls, "",
                 long(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count())});
            answer = answer.empty() ? "connection lost" : answer;
            return false;
        }
        if (Clock::now() >= deadline) {
            answer = NoAnswerText(
                std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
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
    const bool silent = m_bConnected && m_nUnacked > 0 &&
                        Clock::now() - m_lastAnswer > std::chrono::milliseconds(NoAnswerMs);
    if (code == MOSQ_ERR_SUCCESS && (m_bConnected || !m_bAnswered) && !silent) {
        return true;
    }
    m_bConnected = false;
    if (m_bAnswered && m_nConnack != 0) {
        answer = mosquitto_connack_string(m_nConnack); // the broker refused the connection
    } else if (silent) {
        answer = NoAnswerText(NoAnswerMs);
    } else {
        answer = code != MOSQ_ERR_SUCCESS ? FailureText(code) : "closed by the broker";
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
    if (m_nUnacked++ == 0) {
        m_lastAnswer = Clock::now();
    }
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
