#pragma once

#include "browser/EventRecord.h"
#include "browser/PeriodLogReader.h"
#include "web/LivePicture.h"
#include "web/WebCameras.h"
#include "web/WebFeed.h"
#include "web/WebUsers.h"

#include <nlohmann/json.hpp>
#include <string>

// The JSON of the web view's API and live updates. Names in URLs are percent-encoded.

// "/api/cameras/<name>"
std::string CameraUrl(const std::string& name);
// A camera with its state: name, motion, last event, health, readout (when a picture of it
// was made), and the URLs of its live picture, snapshot and events.
nlohmann::json CameraJson(const CWebCamera& camera, const CWebCameraState& state,
                          const LivePicturePtr& latest, int64_t localOffsetSeconds);
// One stored event: sequence, time and day (local), cause, and the URLs of its picture and
// clip (null without).
nlohmann::json EventJson(const std::string& camera, const CEventRecord& event);
// A motion period: its number (its first event's), start, end (null while it goes on), its
// events and the labels the object check found, with the address of its events.
nlohmann::json PeriodJson(const std::string& camera, const CPeriodRecord& period);
// localOffsetSeconds: local time minus UTC now, for the events the feed tells of.
// A live update as sent over the WebSocket: {"type": "event"|"motion"|"health", ...}.
nlohmann::json UpdateJson(const CWebUpdate& update, int64_t localOffsetSeconds);
// {"type": "readout", "camera", "changed_percent", "level", "motion",
// "lighting_change", "lighting_ticks"} of a live picture.
nlohmann::json ReadoutJson(const std::string& camera, const CLivePicture& picture);
nlohmann::json FailureJson(const CWebFailure& failure);
const char* RoleName(EWebRole role);
// Local time minus UTC now, in seconds.
int64_t LocalOffsetNow();
// JSON text that never fails: bytes that are not UTF-8 become U+FFFD.
std::string JsonText(const nlohmann::json& value);
