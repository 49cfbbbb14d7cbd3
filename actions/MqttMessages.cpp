#include "actions/MqttMessages.h"

#include "platform/TimeText.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json; // keys in the order subscribers have always seen

constexpr const char* DiscoveryPrefix = "homeassistant";

bool IsAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Never throws: bytes that are not UTF-8 (a camera file's name) become U+FFFD.
std::string Text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// What both discovery entities share: availability and the device they belong to.
void AddCommonFields(Json& entity, const CMqttTopics& topics, const std::string& deviceId,
                     const std::string& camera) {
    entity["availability_topic"] = topics.strState;
    entity["payload_available"] = "online";
    entity["payload_not_available"] = "offline";
    entity["device"] = {{"identifiers", Json::array({deviceId})},
                        {"name", camera},
                        {"manufacturer", "Ombrelix"},
                        {"model", "Ombrelix camera"}};
}

} // namespace

std::string MqttTopicLevel(const std::string& name) {
    std::string level;
    for (const char c : name) {
        const bool bad =
            c == '/' || c == '+' || c == '#' || static_cast<unsigned char>(c) < ' ' || c == 0x7F;
        level += bad ? '_' : c;
    }
    return level.empty() ? "_" : level;
}

std::string MqttObjectId(const std::string& name) {
    std::string id;
    for (const char c : name) {
        id += IsAsciiAlnum(c) || c == '-' ? c : '_';
    }
    return id.empty() ? "_" : id;
}

std::string JsonString(const std::string& text) {
    return Text(Json(text));
}

std::string IsoTime(const std::tm& local) {
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text + UtcOffsetText(local, true);
}

std::string MqttEventJson(const std::string& camera, const CEventCopy& event, const std::tm& local,
                          const std::vector<std::string>& paths) {
    const Json head = {{"camera", camera},
                       {"sequence", event.nSequence},
                       {"cause", event.eCause == ECause::Capture ? "capture" : "motion"},
                       {"time", IsoTime(local)}};
    const Json tail = {{"position", {event.nX, event.nY}},
                       {"color", {event.nRed, event.nGreen, event.nBlue}},
                       {"files", paths}};
    // changed_percent keeps the two decimals subscribers have always seen ("12.50"); a
    // JSON writer gives a double its shortest form ("12.5"), so this one member is written
    // here, between the library's two halves.
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.2f", event.dChangedPercent);
    std::string text = Text(head);
    text.pop_back();
    return text + ",\"changed_percent\":" + percent + "," + Text(tail).substr(1);
}

std::string MqttJpegJson(int32_t sequence, const std::string& file) {
    return Text(Json{{"sequence", sequence}, {"file", file}});
}

CMqttTopics::CMqttTopics(const std::string& prefix, const std::string& host,
                         const std::string& process, const std::string& camera) {
    const std::string base = prefix + "/" + MqttTopicLevel(camera) + "/";
    strEvent = base + "event";
    strSnapshot = base + "snapshot";
    strMotion = base + "motion";
    strJpeg = base + "jpeg";
    strState = prefix + "/" + MqttTopicLevel(host) + "/" + MqttTopicLevel(process) + "/state";
}

std::string MqttHostStateTopic(const std::string& prefix, const std::string& host) {
    return prefix + "/" + MqttTopicLevel(host) + "/state";
}

std::vector<std::pair<std::string, std::string>> MqttDiscovery(const std::string& prefix,
                                                               const std::string& host,
                                                               const std::string& process,
                                                               const std::string& camera) {
    const CMqttTopics topics(prefix, host, process, camera);
    const std::string node = "ombrelix_" + MqttObjectId(host);
    const std::string object = MqttObjectId(camera);
    const std::string deviceId = node + "_" + object;
    Json sensor = {{"name", camera + " motion"},
                   {"unique_id", deviceId + "_motion"},
                   {"state_topic", topics.strMotion},
                   {"payload_on", "ON"},
                   {"payload_off", "OFF"},
                   {"device_class", "motion"}};
    AddCommonFields(sensor, topics, deviceId, camera);
    Json entity = {
        {"name", camera}, {"unique_id", deviceId + "_camera"}, {"topic", topics.strSnapshot}};
    AddCommonFields(entity, topics, deviceId, camera);
    const std::string root = std::string(DiscoveryPrefix) + "/";
    return {{root + "binary_sensor/" + node + "/" + object + "_motion/config", Text(sensor)},
            {root + "camera/" + node + "/" + object + "/config", Text(entity)}};
}
