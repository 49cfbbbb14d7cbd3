#include "web/WebJson.h"

#include "actions/HtmlLog.h"
#include "web/HttpText.h"

#include <cmath>
#include <ctime>

namespace {

const char* CauseName(EEventCause cause) {
    switch (cause) {
    case EEventCause::Motion:
        return "motion";
    case EEventCause::Capture:
        return "capture";
    case EEventCause::Unknown:
        break;
    }
    return "unknown";
}

double Percent(double value) {
    return std::round(value * 10.0) / 10.0;
}

// The readout of a live picture's tick, as the camera page shows it.
nlohmann::json ReadoutFields(const CLivePicture& picture) {
    return {{"changed_percent", Percent(picture.dChangedPercent)},
            {"level", picture.nDetectionLevel},
            {"motion", picture.bMotion},
            {"lighting_change", picture.bLightingChange},
            {"lighting_ticks", picture.nLightingTicks}};
}

int64_t FloorDay(int64_t seconds) {
    return seconds >= 0 ? seconds / SecondsPerDay : (seconds - SecondsPerDay + 1) / SecondsPerDay;
}

// An event the feed told of, as the index would list it.
CEventRecord RecordOf(const CWebEventNote& note, int64_t localOffsetSeconds) {
    CEventRecord record;
    record.nSequence = note.nSequence;
    record.nLocalTime = note.nTime + localOffsetSeconds;
    record.eCause = note.eCause == ECause::Capture ? EEventCause::Capture : EEventCause::Motion;
    // The picture is asked for when it is shown; a file that comes later (a JPEG placed one
    // event late) is there by then or is tried again.
    record.nFiles = note.bFiles ? EventFile::Jpeg : 0;
    return record;
}

} // namespace

int64_t LocalOffsetNow() {
    const time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_gmtoff;
}

std::string CameraUrl(const std::string& name) {
    return "/api/cameras/" + PercentEncode(name);
}

const char* RoleName(EWebRole role) {
    return role == EWebRole::Admin ? "admin" : "viewer";
}

std::string JsonText(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json FailureJson(const CWebFailure& failure) {
    return {{"what", failure.strWhat},
            {"object", failure.strObject},
            {"reason", failure.strReason},
            {"since", failure.nSince}};
}

nlohmann::json CameraJson(const CWebCamera& camera, const CWebCameraState& state,
                          const LivePicturePtr& latest, int64_t localOffsetSeconds) {
    const std::string url = CameraUrl(camera.strName);
    nlohmann::json json = {{"name", camera.strName},     {"motion", state.bMotion},
                           {"live", url + "/live.mjpg"}, {"snapshot", url + "/snapshot.jpg"},
                           {"events", url + "/events"},  {"last_event", nullptr},
                           {"readout", nullptr}};
    if (state.lastEvent) {
        json["last_event"] =
            EventJson(camera.strName, RecordOf(*state.lastEvent, localOffsetSeconds));
    }
    nlohmann::json health = nlohmann::json::array();
    for (const CWebFailure& failure : state.aFailures) {
        health.push_back(FailureJson(failure));
    }
    json["health"] = std::move(health);
    if (latest) {
        json["readout"] = ReadoutFields(*latest);
    }
    return json;
}

nlohmann::json EventJson(const std::string& camera, const CEventRecord& event) {
    const std::string url = CameraUrl(camera) + "/events/" + std::to_string(event.nSequence);
    nlohmann::json json = {{"sequence", event.nSequence},
                           {"cause", CauseName(event.eCause)},
                           {"time", nullptr},
                           {"day", nullptr},
                           {"url", url},
                           {"picture", nullptr},
                           {"thumbnail", nullptr},
                           {"clip", nullptr},
                           {"kept", event.bKept}};
    if (event.nLocalTime != 0) {
        json["time"] = LocalTimeText(event.nLocalTime);
        json["day"] = DayText(FloorDay(event.nLocalTime));
    }
    if ((event.nFiles & EventFile::Pictures) != 0) {
        json["picture"] = url + "/picture";
        json["thumbnail"] = url + "/thumbnail";
    }
    if ((event.nFiles & EventFile::Clip) != 0) {
        json["clip"] = url + "/clip";
    }
    return json;
}

nlohmann::json PeriodJson(const std::string& camera, const CPeriodRecord& period) {
    nlohmann::json json = {
        {"number", period.nNumber},
        {"start", nullptr},
        {"end", nullptr},
        {"open", period.Open()},
        {"events", nullptr},
        {"last_event", nullptr},
        {"labels", period.aLabels},
        {"events_url", CameraUrl(camera) + "/events?period=" + std::to_string(period.nNumber)}};
    if (period.nLocalStart != 0) {
        json["start"] = LocalTimeText(period.nLocalStart);
    }
    if (!period.Open()) {
        json["end"] = LocalTimeText(period.nLocalEnd);
        json["events"] = period.nEvents;
        json["last_event"] = period.nLastEvent;
    }
    return json;
}

nlohmann::json UpdateJson(const CWebUpdate& update, int64_t localOffsetSeconds) {
    nlohmann::json json = {{"camera", update.strCamera}};
    switch (update.eKind) {
    case CWebUpdate::EKind::Event: {
        json["type"] = "event";
        json["event"] = EventJson(update.strCamera, RecordOf(update.event, localOffsetSeconds));
        json["event"]["changed_percent"] = Percent(update.event.dChangedPercent);
        json["event"]["period"] =
            update.event.nPeriod != 0 ? nlohmann::json(update.event.nPeriod) : nlohmann::json();
        break;
    }
    case CWebUpdate::EKind::Motion:
        json["type"] = "motion";
        json["motion"] = update.bMotion;
        break;
    case CWebUpdate::EKind::Health:
        json["type"] = "health";
        json["what"] = update.diagnostic.strWhat;
        json["object"] = update.diagnostic.strObject;
        json["reason"] = update.diagnostic.strReason;
        json["ended"] = update.diagnostic.bEnded;
        json["line"] = update.diagnostic.Line();
        break;
    }
    return json;
}

nlohmann::json ReadoutJson(const std::string& camera, const CLivePicture& picture) {
    nlohmann::json json = ReadoutFields(picture);
    json["type"] = "readout";
    json["camera"] = camera;
    return json;
}
