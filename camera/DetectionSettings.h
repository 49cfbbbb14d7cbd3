#pragma once

#include "camera/CameraSettings.h"

#include <cstdint>
#include <string>
#include <vector>

// The detection keys of a camera's extension block, read and limited to their ranges. A
// camera file without them detects as before: every option is off.
struct CDetectionSettings {
    bool bLighting = false;      // "lighting": a change of the whole frame's brightness never fires
    int32_t nLightingShare = 60; // "lighting_share": changed percent that still means lighting
    int32_t nNightMargin = -1;   // "night_margin": the margin of grey (IR) frames; -1: the day's
    int32_t nNightLevel = -1;    // "night_level": the detection level of grey frames; -1: the day's
    bool bFlap = false;          // "flap": cells that flap stop counting
    int64_t nFlapMs = 60000;     // "flap_time": how long a flapping cell stops counting
    bool bPeriods = false;       // "periods": motion ticks are grouped into periods
    int64_t nPeriodGapMs = 30000; // "period_gap": a longer stretch without motion ends a period
    std::vector<std::string> aObjects;      // "objects": class names a motion period must show
    std::string strObjectModel;             // "object_model": an ONNX model for the classes
    std::string strObjectFormat = "yolov5"; // "object_format": yolov5, yolov8 or ssd
    int32_t nObjectRate = 2;                // "object_rate": checks a second at most
    int64_t nObjectWaitMs = 3000;           // "object_wait": how long a period waits for a check

    // Whether grey frames switch the camera to a profile of its own.
    bool HasNightProfile() const { return nNightMargin >= 0 || nNightLevel >= 0; }

    bool operator==(const CDetectionSettings&) const = default;
};

constexpr int32_t MaxFlapSeconds = 3600;
constexpr int32_t MaxPeriodGapSeconds = 3600;
constexpr int32_t MaxObjectRate = 25;
constexpr int32_t MaxObjectWaitSeconds = 60;

CDetectionSettings ReadDetectionSettings(const CCameraSettings& settings);

// What a camera made new in the window starts with: the lighting gate and motion periods on.
// A camera file without the keys keeps them off.
void SetNewCameraDetection(CCameraSettings& settings);

// The settings of a night tick: the night margin and level that are set replace the camera's.
void ApplyNightProfile(CCameraSettings& settings, const CDetectionSettings& detection);

// The comma-separated class list of "objects": names trimmed and lower-cased, empty ones and
// repeats left out, in the user's order.
std::vector<std::string> ParseObjectList(const std::string& text);
