#pragma once

#include <string>

class CAppConfig;

// The [mqtt] section of ombrelix.conf: the broker every camera's events go to.
struct CMqttBroker {
    static constexpr const char* Section = "mqtt";
    static constexpr int DefaultPort = 1883;
    static constexpr int DefaultTlsPort = 8883;
    static constexpr const char* DefaultTopic = "ombrelix";

    std::string strHost; // empty: no MQTT at all
    int nPort = DefaultPort;
    std::string strUser;
    std::string strPassword;
    bool bTls = false;
    std::string strTopic = DefaultTopic; // first level of every topic

    // Reads the section; without a port, TLS uses the TLS port.
    static CMqttBroker FromConfig(const CAppConfig& config);
    void ToConfig(CAppConfig& config) const;

    bool Enabled() const { return !strHost.empty(); }
    // "host:port", as reports name the broker.
    std::string Address() const { return strHost + ":" + std::to_string(nPort); }
    bool operator==(const CMqttBroker&) const = default;
};
