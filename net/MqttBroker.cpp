#include "net/MqttBroker.h"

#include "platform/AppConfig.h"
#include "platform/Text.h"

namespace {

constexpr long long MaxPort = 65535;

} // namespace

CMqttBroker CMqttBroker::FromConfig(const CAppConfig& config) {
    CMqttBroker broker;
    broker.strHost = Trim(config.Get(Section, "host"));
    broker.strUser = config.Get(Section, "user");
    broker.strPassword = config.Get(Section, "password");
    broker.bTls = config.GetInt(Section, "tls", 0) == 1;
    const long long port =
        config.GetInt(Section, "port", broker.bTls ? DefaultTlsPort : DefaultPort);
    broker.nPort = port > 0 && port <= MaxPort ? static_cast<int>(port) : DefaultPort;
    // Topic levels are joined with '/', so the prefix carries no '/' at its ends.
    const std::string topic = Trim(config.Get(Section, "topic", DefaultTopic), " \t/");
    broker.strTopic = topic.empty() ? DefaultTopic : topic;
    return broker;
}

void CMqttBroker::ToConfig(CAppConfig& config) const {
    config.Set(Section, "host", strHost);
    config.Set(Section, "port", std::to_string(nPort));
    config.Set(Section, "user", strUser);
    config.Set(Section, "password", strPassword);
    config.Set(Section, "tls", bTls ? "1" : "0");
    config.Set(Section, "topic", strTopic);
}
