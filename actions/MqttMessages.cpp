#include "actions/MqttMessages.h"

#include "platform/TimeText.h"

#include <cstdio>

namespace {

constexpr const char* DiscoveryPrefix = "homeassistant";

bool IsAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string JsonList(const std::vector<std::string>& items) {
    std::string list = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        list += (i ? "," : "") + items[i];
    }
    return list + "]";
}

// What both discovery entities share: availability and the device they belong to.
std::string CommonFields(const CMqttTopics& topics, const std::string& deviceId,
                         const std::string& camera) {
    return "\"availability_topic\":" + JsonString(topics.strState) +
           ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\"" +
           ",\"device\":{\"identifiers\":[" + JsonString(deviceId) +
           "],\"name\":" + JsonString(camera) +
           ",\"manufacturer\":\"Ombrelix\",\"model\":\"Ombrelix camera\"}";
}

std::string JsonBox(const CEventBox& box) {
    if (box.Empty()) {
        return "null";
    }
    return JsonList({std::to_string(box.nX), std::to_string(box.nY), std::to_string(box.nWidth),
                     std::to_string(box.nHeight)});
}

std::string JsonStrings(const std::vector<std::string>& texts) {
    std::vector<std::string> items;
    for (const std::string& text : texts) {
        items.push_back(JsonString(text));
    }
    return JsonList(items);
}

std::string Percent(double value) {
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.2f", value);
    return percent;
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
    std::string json = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (c == '\n') {
            json += "\\n";
        } else if (c == '\t') {
            json += "\\t";
        } else if (byte < ' ' || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            json += escaped;
        } else {
            json += c;
        }
    }
    return json + "\"";
}

std::string IsoTime(const std::tm& local) {
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text + UtcOffsetText(local, true);
}

std::string MqttEventJson(const std::string& camera, const CEventCopy& event, const std::tm& local,
                          const std::vector<std::string>& paths) {
    std::string json =
        "{\"camera\":" + JsonString(camera) + ",\"sequence\":" + std::to_string(event.nSequence) +
        ",\"cause\":" + (event.eCause == ECause::Capture ? "\"capture\"" : "\"motion\"") +
        ",\"time\":" + JsonString(IsoTime(local)) +
        ",\"changed_percent\":" + Percent(event.dChangedPercent) +
        ",\"position\":" + JsonList({std::to_string(event.nX), std::to_string(event.nY)}) +
        ",\"color\":" +
        JsonList({std::to_string(event.nRed), std::to_string(event.nGreen),
                  std::to_string(event.nBlue)}) +
        ",\"files\":" + JsonStrings(paths) + ",\"box\":" + JsonBox(event.box);
    if (event.nPeriod != 0) {
        json += ",\"period\":" + std::to_string(event.nPeriod);
    }
    if (!event.object.Empty()) {
        char score[32];
        std::snprintf(score, sizeof score, "%.3f", double(event.object.fScore));
        json += ",\"object\":{\"label\":" + JsonString(event.object.strLabel) +
                ",\"score\":" + score + ",\"box\":" + JsonBox(event.object.box) + "}";
    }
    return json + "}";
}

std::string MqttPeriodJson(const CMotionPeriod& period, const std::tm& start, const std::tm* pEnd) {
    return "{\"number\":" + std::to_string(period.nNumber) +
           ",\"start\":" + JsonString(IsoTime(start)) +
           ",\"end\":" + (pEnd != nullptr ? JsonString(IsoTime(*pEnd)) : std::string("null")) +
           ",\"events\":" + std::to_string(period.nEvents) +
           ",\"changed_percent\":" + Percent(period.dStrongest) +
           ",\"labels\":" + JsonStrings(period.aLabels) +
           ",\"clips\":" + JsonStrings(period.aClips) + "}";
}

std::string MqttStorageJson(const std::string& camera, const CStorageState& state,
                            const std::tm* pOldest) {
    const auto megabytes = [](int64_t bytes) {
        char text[48];
        std::snprintf(text, sizeof text, "%.1f", double(bytes) * 0.000001);
        return std::string(text);
    };
    return "{\"camera\":" + JsonString(camera) + ",\"used_mb\":" + megabytes(state.nUsedBytes) +
           ",\"free_mb\":" + (state.nFreeBytes >= 0 ? megabytes(state.nFreeBytes) : "null") +
           ",\"oldest\":" + (pOldest != nullptr ? JsonString(IsoTime(*pOldest)) : "null") +
           ",\"state\":" + (state.bWarning ? "\"warning\"" : "\"ok\"") + "}";
}

std::string MqttJpegJson(int32_t sequence, const std::string& file) {
    return "{\"sequence\":" + std::to_string(sequence) + ",\"file\":" + JsonString(file) + "}";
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
    const std::string common = CommonFields(topics, deviceId, camera);
    const std::string sensor =
        "{\"name\":" + JsonString(camera + " motion") +
        ",\"unique_id\":" + JsonString(deviceId + "_motion") +
        ",\"state_topic\":" + JsonString(topics.strMotion) +
        ",\"payload_on\":\"ON\",\"payload_off\":\"OFF\",\"device_class\":\"motion\"," + common +
        "}";
    const std::string entity = "{\"name\":" + JsonString(camera) +
                               ",\"unique_id\":" + JsonString(deviceId + "_camera") +
                               ",\"topic\":" + JsonString(topics.strSnapshot) + "," + common + "}";
    const std::string root = std::string(DiscoveryPrefix) + "/";
    return {{root + "binary_sensor/" + node + "/" + object + "_motion/config", sensor},
            {root + "camera/" + node + "/" + object + "/config", entity}};
}
