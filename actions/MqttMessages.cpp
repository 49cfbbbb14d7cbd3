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

// A JSON object written member by member: values through the library, and numbers with a
// fixed count of decimals as subscribers have always seen them ("12.50", where the library
// writes a double in its shortest form, "12.5").
class CJsonObject {
public:
    CJsonObject& Add(const char* key, const Json& value) { return Raw(key, Text(value)); }
    CJsonObject& Fixed(const char* key, double value, int decimals) {
        char number[48];
        std::snprintf(number, sizeof number, "%.*f", decimals, value);
        return Raw(key, number);
    }
    // text is JSON already.
    CJsonObject& Raw(const char* key, const std::string& text) {
        m_strText += (m_strText.size() > 1 ? ",\"" : "\"") + std::string(key) + "\":" + text;
        return *this;
    }
    std::string Written() const { return m_strText + "}"; }

private:
    std::string m_strText = "{";
};

Json BoxJson(const CEventBox& box) {
    if (box.Empty()) {
        return nullptr;
    }
    return {box.nX, box.nY, box.nWidth, box.nHeight};
}

Json TimeOrNull(const std::tm* pTime) {
    return pTime != nullptr ? Json(IsoTime(*pTime)) : Json(nullptr);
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
    CJsonObject json;
    json.Add("camera", camera)
        .Add("sequence", event.nSequence)
        .Add("cause", event.eCause == ECause::Capture ? "capture" : "motion")
        .Add("time", IsoTime(local))
        .Fixed("changed_percent", event.dChangedPercent, 2)
        .Add("position", {event.nX, event.nY})
        .Add("color", {event.nRed, event.nGreen, event.nBlue})
        .Add("files", paths)
        .Add("box", BoxJson(event.box));
    if (event.nPeriod != 0) {
        json.Add("period", event.nPeriod);
    }
    if (!event.object.Empty()) {
        CJsonObject object;
        object.Add("label", event.object.strLabel)
            .Fixed("score", double(event.object.fScore), 3)
            .Add("box", BoxJson(event.object.box));
        json.Raw("object", object.Written());
    }
    return json.Written();
}

std::string MqttPeriodJson(const CMotionPeriod& period, const std::tm& start, const std::tm* pEnd) {
    return CJsonObject()
        .Add("number", period.nNumber)
        .Add("start", IsoTime(start))
        .Add("end", TimeOrNull(pEnd))
        .Add("events", period.nEvents)
        .Fixed("changed_percent", period.dStrongest, 2)
        .Add("labels", period.aLabels)
        .Add("clips", period.aClips)
        .Written();
}

std::string MqttStorageJson(const std::string& camera, const CStorageState& state,
                            const std::tm* pOldest) {
    CJsonObject json;
    json.Add("camera", camera).Fixed("used_mb", double(state.nUsedBytes) * 0.000001, 1);
    if (state.nFreeBytes >= 0) {
        json.Fixed("free_mb", double(state.nFreeBytes) * 0.000001, 1);
    } else {
        json.Add("free_mb", nullptr);
    }
    return json.Add("oldest", TimeOrNull(pOldest))
        .Add("state", state.bWarning ? "warning" : "ok")
        .Written();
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
    strPeriod = base + "period";
    strStorage = base + "storage";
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
