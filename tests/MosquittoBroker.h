#pragma once

#include "net/MqttBroker.h"
#include "tests/TempDir.h"
#include "tests/TestProcess.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// A real mosquitto broker for one test on 127.0.0.1, a free port, keeping its sessions
// across a restart (persistence), so a subscriber's queued messages survive it. With a
// login, only User with Password may connect.
class CMosquittoBroker {
public:
    static constexpr const char* Program = "/usr/sbin/mosquitto";
    static constexpr const char* User = "camera";
    static constexpr const char* Password = "mq77-Pa55";

    // With a certificate and key, the listener speaks TLS only.
    explicit CMosquittoBroker(bool requireLogin = false, const std::string& cert = "",
                              const std::string& key = "")
        : m_nPort(CTestProcess::FreePort()) {
        if (::access(Program, X_OK) != 0) {
            return;
        }
        std::ofstream conf(m_dir.File("mosquitto.conf"));
        conf << "listener " << m_nPort << " 127.0.0.1\n"
             << "persistence true\npersistence_location " << m_dir.Path() << "/\n"
             << "log_dest file " << m_dir.File("broker.log") << "\n";
        if (!cert.empty()) {
            conf << "certfile " << cert << "\nkeyfile " << key << "\n";
        }
        if (const passwd* pUser = ::getpwuid(::getuid())) {
            conf << "user " << pUser->pw_name << "\n"; // a root broker would switch users
        }
        if (requireLogin) {
            CTestProcess::Run(
                {"/usr/bin/mosquitto_passwd", "-b", "-c", m_dir.File("passwords"), User, Password},
                m_dir.File("passwd.log"));
            conf << "allow_anonymous false\npassword_file " << m_dir.File("passwords") << "\n";
        } else {
            conf << "allow_anonymous true\n";
        }
        conf.close();
        Start();
    }

    bool Missing() const { return ::access(Program, X_OK) != 0; }
    bool Running() const { return m_bRunning; }
    int Port() const { return m_nPort; }
    // Stops the broker (it saves its sessions) and starts it again on the same port.
    void Stop() {
        m_process.Stop();
        m_bRunning = false;
    }
    void Freeze() { m_process.Freeze(); }
    void Thaw() { m_process.Thaw(); }
    void Start() {
        m_bRunning = m_process.Start({Program, "-c", m_dir.File("mosquitto.conf")},
                                     m_dir.File("broker.out"), m_dir.File("broker.out")) &&
                     CTestProcess::WaitForPort(m_nPort);
    }
    // The broker setting of a camera machine using this broker.
    CMqttBroker Setting() const {
        CMqttBroker broker;
        broker.strHost = "127.0.0.1";
        broker.nPort = m_nPort;
        return broker;
    }
    std::string Log() const { return ReadWholeFile(m_dir.File("broker.log")); }

private:
    CTempDir m_dir;
    int m_nPort;
    CTestProcess m_process; // after m_dir: stopped before its folder goes
    bool m_bRunning = false;
};

#define OMBRELIX_REQUIRE_BROKER(broker)                                                            \
    do {                                                                                           \
        if ((broker).Missing()) {                                                                  \
            GTEST_SKIP() << "mosquitto is not installed";                                          \
        }                                                                                          \
        ASSERT_TRUE((broker).Running()) << "mosquitto did not start";                              \
    } while (false)

// One message a subscriber got.
struct CMqttMessage {
    bool bRetained = false;
    std::string strTopic;
    std::string strPayload;
};

// mosquitto_sub on every topic, with a session the broker keeps (QoS 1), so messages
// published while it reconnects after a broker restart still reach it.
class CMqttSubscriber {
public:
    explicit CMqttSubscriber(int port) : m_nPort(port) {
        const std::string id = "ombrelix-test-" + std::to_string(::getpid());
        m_process.Start({"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port),
                         "-t", "#", "-q", "1", "-c", "-i", id, "-F", "%r %t %x"},
                        m_dir.File("out"), m_dir.File("err"));
    }

    // True once the subscription stands: a probe message published now comes back.
    bool Ready() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            CTestProcess::Run({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p",
                               std::to_string(m_nPort), "-t", "probe/ready", "-m", "1"},
                              m_dir.File("pub.log"));
            for (int i = 0; i < 20; ++i) {
                for (const CMqttMessage& message : Messages()) {
                    if (message.strTopic == "probe/ready") {
                        return true;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return false;
    }

    std::vector<CMqttMessage> Messages() const {
        std::vector<CMqttMessage> messages;
        std::istringstream lines(ReadWholeFile(m_dir.File("out")));
        for (std::string line; std::getline(lines, line);) {
            // Topics may hold blanks; the hex payload never does.
            const size_t first = line.find(' ');
            const size_t second = line.rfind(' ');
            if (first == std::string::npos || second == first) {
                continue; // a line still being written
            }
            messages.push_back({line.substr(0, first) == "1",
                                line.substr(first + 1, second - first - 1),
                                FromHex(line.substr(second + 1))});
        }
        return messages;
    }

    // The payloads that came on topic, in order.
    std::vector<std::string> On(const std::string& topic) const {
        std::vector<std::string> payloads;
        for (const CMqttMessage& message : Messages()) {
            if (message.strTopic == topic) {
                payloads.push_back(message.strPayload);
            }
        }
        return payloads;
    }

    // What the broker keeps retained on topic (a new subscription's first message).
    static std::string Retained(int port, const std::string& topic) {
        CTempDir dir;
        CTestProcess::Run({"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port),
                           "-t", topic, "-C", "1", "-W", "3", "-F", "%r %x", "--retained-only"},
                          dir.File("out"));
        const std::string out = ReadWholeFile(dir.File("out"));
        return out.rfind("1 ", 0) == 0 ? FromHex(out.substr(2, out.find('\n') - 2)) : "";
    }

private:
    static std::string FromHex(const std::string& hex) {
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
        }
        return bytes;
    }

    CTempDir m_dir;
    int m_nPort;
    CTestProcess m_process;
};
