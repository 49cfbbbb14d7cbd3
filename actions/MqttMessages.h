#pragma once

#include "actions/EventCopy.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

// The topics and payloads the MQTT publisher sends. Topic layout under the broker
// setting's prefix: <prefix>/<camera>/event, /snapshot, /motion, /jpeg, /period, and each process's
// availability <prefix>/<host>/<process>/state; Home Assistant discovery under
// homeassistant/.

// A name as one topic level: '/', '+', '#' and control characters become '_', so a name
// can neither add levels nor act as a wildcard.
std::string MqttTopicLevel(const std::string& name);
// A name as a Home Assistant object id: letters, digits, '_' and '-' only.
std::string MqttObjectId(const std::string& name);
// The text as a JSON string, quotes included.
std::string JsonString(const std::string& text);
// ISO 8601 local time with its offset: "2001-03-02T15:05:09+01:00".
std::string IsoTime(const std::tm& local);

// The event as a JSON object: camera, sequence, cause, time, changed_percent, position,
// color, files (the paths given), box (of the changed pixels, [x, y, w, h] from the top left,
// null when the camera did not work it out), then, when they apply, period (its number) and
// object (label, score, box of what the object check found).
std::string MqttEventJson(const std::string& camera, const CEventCopy& event, const std::tm& local,
                          const std::vector<std::string>& files);
// A motion period as a JSON object: number, start and end (ISO times with their offset; end
// null while the period goes on), events, changed_percent (its strongest tick), labels, clips.
std::string MqttPeriodJson(const CMotionPeriod& period, const std::tm& start, const std::tm* pEnd);
// A placed JPEG as a JSON object: {"sequence":N,"file":PATH}.
std::string MqttJpegJson(int32_t sequence, const std::string& file);

// How a camera's storage stands, as a JSON object: {"camera", "used_mb", "free_mb" (null
// when unknown), "oldest" (ISO local time of the oldest event's files, null without one),
// "state": "warning" or "ok"}; megabytes of 1,000,000 bytes, one decimal.
std::string MqttStorageJson(const std::string& camera, const CStorageState& state,
                            const std::tm* pOldest);

struct CMqttTopics {
    std::string strEvent;
    std::string strSnapshot;
    std::string strMotion;
    std::string strJpeg;
    std::string strPeriod;
    std::string strStorage;
    std::string strState; // the process's, shared by its cameras

    CMqttTopics(const std::string& prefix, const std::string& host, const std::string& process,
                const std::string& camera);
};

// The availability topic of the whole host that releases before per-process availability
// used: <prefix>/<host>/state.
std::string MqttHostStateTopic(const std::string& prefix, const std::string& host);

// The retained discovery messages (topic, payload) of one camera: a motion binary sensor
// and a camera entity, both available while its process's state is "online". Their ids
// name the host and camera only, so an entity stays the same one whichever process runs it.
std::vector<std::pair<std::string, std::string>> MqttDiscovery(const std::string& prefix,
                                                               const std::string& host,
                                                               const std::string& process,
                                                               const std::string& camera);
