#pragma once

#include "net/MqttBroker.h"

#include <chrono>
#include <string>

struct mosquitto;

// One libmosquitto connection, driven by its owner's thread (no thread of libmosquitto's
// own): Connect starts it, Loop moves its traffic, Publish queues a message on it. TLS,
// when the broker setting asks for it, verifies the broker's certificate and host name
// against the system's authorities. Credentials go to libmosquitto only.
class CMqttClient {
public:
    struct CWill {
        std::string strTopic;
        std::string strPayload;
    };

    CMqttClient(const CMqttBroker& broker, const std::string& clientId, const CWill* pWill);
    ~CMqttClient();
    CMqttClient(const CMqttClient&) = delete;
    CMqttClient& operator=(const CMqttClient&) = delete;

    // Opens the connection and waits, moving its traffic, until the broker accepts or
    // refuses it or timeout passes. answer: the broker's answer or what failed.
    bool Connect(std::chrono::milliseconds timeout, std::string& answer);
    // Moves the connection's traffic for at most timeout; false (answer set) when the
    // connection is lost, or when messages wait for their acknowledgement and the broker has
    // said nothing for NoAnswerMs (a stalled broker is given up, not waited for).
    bool Loop(std::chrono::milliseconds timeout, std::string& answer);
    // Queues one message (QoS 1); false when not connected.
    bool Publish(const std::string& topic, const void* pPayload, size_t nSize, bool retain);
    bool Publish(const std::string& topic, const std::string& payload, bool retain) {
        return Publish(topic, payload.data(), payload.size(), retain);
    }
    // True while messages handed to Publish still wait for the broker's acknowledgement.
    bool Pending() const { return m_nUnacked > 0; }
    int Unacknowledged() const { return m_nUnacked; }
    // Says goodbye (the will is not sent) and moves the last traffic out.
    void Disconnect();
    bool Connected() const { return m_bConnected; }

    // Connects once and reports the broker's answer (the Preferences' test button).
    static bool Probe(const CMqttBroker& broker, std::chrono::milliseconds timeout,
                      std::string& answer);

    static constexpr int KeepAliveS = 30;
    static constexpr long NoAnswerMs = 10000;

private:
    static void OnConnect(mosquitto*, void* pSelf, int code);
    static void OnDisconnect(mosquitto*, void* pSelf, int code);
    static void OnPublish(mosquitto*, void* pSelf, int id);
    // What failed, in words a user can act on.
    std::string FailureText(int code) const;

    mosquitto* m_pMosq = nullptr;
    CMqttBroker m_broker;
    bool m_bConnected = false;
    bool m_bAnswered = false;
    int m_nConnack = -1;
    int m_nUnacked = 0;
    // Since when the broker owes an answer: the first unacknowledged message or the last
    // acknowledgement, whichever came later.
    std::chrono::steady_clock::time_point m_lastAnswer;
    std::string m_strSetupError;
};
