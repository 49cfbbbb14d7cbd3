#include "camera/DetectionSettings.h"

#include "platform/Text.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr int64_t MsPerSecond = 1000;
constexpr int32_t MaxPercent = 100;
constexpr int32_t MaxLevel = 100;

// A key without a value, or one below 0, leaves the day's value.
int32_t ProfileValue(const CCameraSettings& s, const char* key) {
    if (s.Extension(key).empty()) {
        return -1;
    }
    const int32_t value = s.ExtensionInt(key);
    return value < 0 ? -1 : std::min(value, MaxLevel);
}

int64_t SecondsAsMs(const CCameraSettings& s, const char* key, int32_t low, int32_t high) {
    return MsPerSecond * std::clamp(s.ExtensionInt(key), low, high);
}

} // namespace

std::vector<std::string> ParseObjectList(const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        std::string name = AsciiLower(Trim(text.substr(start, comma - start), LineBlanks));
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(std::move(name));
        }
        start = comma + 1;
    }
    return names;
}

CDetectionSettings ReadDetectionSettings(const CCameraSettings& s) {
    CDetectionSettings d;
    d.bLighting = s.ExtensionInt("lighting") == 1;
    d.nLightingShare = std::clamp(s.ExtensionInt("lighting_share"), 0, MaxPercent);
    d.nNightMargin = ProfileValue(s, "night_margin");
    d.nNightLevel = ProfileValue(s, "night_level");
    d.bFlap = s.ExtensionInt("flap") == 1;
    d.nFlapMs = SecondsAsMs(s, "flap_time", 1, MaxFlapSeconds);
    d.bPeriods = s.ExtensionInt("periods") == 1;
    d.nPeriodGapMs = SecondsAsMs(s, "period_gap", 1, MaxPeriodGapSeconds);
    d.aObjects = ParseObjectList(s.Extension("objects"));
    d.strObjectModel = Trim(s.Extension("object_model"), LineBlanks);
    d.strObjectFormat = AsciiLower(Trim(s.Extension("object_format"), LineBlanks));
    d.nObjectRate = std::clamp(s.ExtensionInt("object_rate"), 1, MaxObjectRate);
    d.nObjectWaitMs = SecondsAsMs(s, "object_wait", 0, MaxObjectWaitSeconds);
    return d;
}

void SetNewCameraDetection(CCameraSettings& settings) {
    settings.SetExtension("lighting", "1");
    settings.SetExtension("periods", "1");
}

void ApplyNightProfile(CCameraSettings& settings, const CDetectionSettings& detection) {
    if (detection.nNightMargin >= 0) {
        settings.m_nMarginLevel = detection.nNightMargin;
    }
    if (detection.nNightLevel >= 0) {
        settings.m_nDetectionLevel = detection.nNightLevel;
    }
}
