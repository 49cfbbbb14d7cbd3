#include "actions/MqttProcess.h"

#include "actions/MqttMessages.h"
#include "net/MqttLink.h"
#include "platform/ProcessLock.h"

#include <mutex>
#include <unistd.h>

namespace {

constexpr size_t HostNameMax = 256;

struct CProcessName {
    std::mutex mutex;
    std::string strName = ServiceProcessName;
    bool bNamed = false; // by a shell: only then is the name claimed
    CProcessLock lock;
};

CProcessName& Process() {
    static CProcessName process;
    return process;
}

} // namespace

void SetMqttProcessName(const std::string& name) {
    CProcessName& process = Process();
    std::lock_guard lock(process.mutex);
    process.strName = name;
    process.bNamed = true;
}

std::string MqttProcessName() {
    CProcessName& process = Process();
    std::lock_guard lock(process.mutex);
    return process.strName;
}

std::string MqttProcessNameProblem(const std::string& name) {
    if (name.empty()) {
        return "an empty name";
    }
    if (name == "." || name == "..") {
        return "\"" + name + "\" is no name";
    }
    for (const char c : name) {
        if (c == '/' || c == '+' || c == '#' || static_cast<unsigned char>(c) < ' ' || c == 0x7F) {
            return "a name may not hold '/', '+', '#' or control characters";
        }
    }
    return {};
}

bool ClaimMqttProcessName(std::string& error) {
    CProcessName& process = Process();
    std::lock_guard lock(process.mutex);
    if (!process.bNamed || process.lock.Held()) {
        return true;
    }
    std::string reason;
    if (process.lock.Acquire(process.strName, reason)) {
        return true;
    }
    error = "another Ombrelix process of this machine is named \"" + process.strName + "\" (" +
            reason + ")";
    return false;
}

std::string MqttHostName() {
    char name[HostNameMax + 1] = {};
    if (::gethostname(name, HostNameMax) != 0 || !name[0]) {
        return "localhost";
    }
    return name;
}

std::string MqttProcessStateTopic(const std::string& prefix) {
    return CMqttTopics(prefix, MqttHostName(), MqttProcessName(), "").strState;
}

std::shared_ptr<CMqttLink> MqttProcessLink(const CMqttBroker& broker, const IClock& clock) {
    const std::string host = MqttHostName();
    const std::string name = MqttProcessName();
    CMqttPresence presence;
    presence.strStateTopic = CMqttTopics(broker.strTopic, host, name, "").strState;
    presence.strClientStem = "ombrelix-" + host + "-" + name;
    // Releases before processes had their own availability said it for the whole host.
    presence.aClearOnce = {MqttHostStateTopic(broker.strTopic, host)};
    std::string refusal;
    if (!ClaimMqttProcessName(refusal)) {
        presence.strRefusal = refusal;
    }
    return CMqttLink::Shared(broker, presence, clock);
}
