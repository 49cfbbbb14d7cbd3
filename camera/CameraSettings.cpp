#include "camera/CameraSettings.h"

#include "camera/CameraFile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace {

struct CExtensionKey {
    std::string_view szKey;
    const char* szDefault;
};

// Every extension key a release of Ombrelix knows, with the value a camera has without it.
constexpr CExtensionKey kExtensionKeys[] = {
    {"name", ""},
    {"clip", "0"},
    {"clip_pre", "2"},
    {"clip_post", "3"},
    {"clip_fps", ""},
    {"clip_max", "60"},
    {"clip_copy_hevc", "0"},
    {"timelapse", "0"},
    {"param_clip", "0"},
    {"mask", ""},
    {FtpPassiveKey, "0"},
    // Retention by age and size (actions/Retention.h): 0 is no limit.
    {KeepDaysKey, "0"},
    {QuotaMegabytesKey, "0"},
    // Detection (camera/DetectionSettings.h).
    {"lighting", "0"},
    {"lighting_share", "60"},
    {"night_margin", ""},
    {"night_level", ""},
    {"flap", "0"},
    {"flap_time", "60"},
    {"periods", "0"},
    {"period_gap", "30"},
    {"objects", ""},
    {"object_model", ""},
    {"object_format", "yolov5"},
    {"object_rate", "2"},
    {"object_wait", "3"},
};

// Free bytes to decimal megabytes, as the Store page counts them.
constexpr double BytesPerMegabyteInverse = 0.000001;

bool HoldsLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

} // namespace

const char* ExtensionDefault(const std::string& key) {
    for (const CExtensionKey& known : kExtensionKeys) {
        if (known.szKey == key) {
            return known.szDefault;
        }
    }
    return nullptr;
}

std::string CCameraSettings::Extension(const std::string& key, const std::string& fallback) const {
    for (const auto& [stored, value] : m_aExtension) {
        if (stored == key) {
            return value;
        }
    }
    const char* known = ExtensionDefault(key);
    return known != nullptr ? std::string(known) : fallback;
}

int32_t CCameraSettings::ExtensionInt(const std::string& key, int32_t fallback) const {
    const std::string value = Extension(key);
    return value.empty() ? fallback : ParseInteger(value.c_str());
}

bool CCameraSettings::SetExtension(const std::string& key, const std::string& value) {
    if (key.empty() || key.find('=') != std::string::npos || HoldsLineBreak(key) ||
        HoldsLineBreak(value)) {
        return false;
    }
    const auto at = std::find_if(m_aExtension.begin(), m_aExtension.end(),
                                 [&key](const auto& entry) { return entry.first == key; });
    const char* known = ExtensionDefault(key);
    if (known != nullptr && value == known) {
        if (at != m_aExtension.end()) {
            m_aExtension.erase(at);
        }
    } else if (at != m_aExtension.end()) {
        at->second = value;
    } else {
        m_aExtension.emplace_back(key, value);
    }
    return true;
}

bool CCameraSettings::SetExtensionInt(const std::string& key, int32_t value) {
    return SetExtension(key, std::to_string(value));
}

void SetText(char (&field)[TextSize], const std::string& text) {
    const size_t length = std::min(text.size(), size_t(MaxTextLength));
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

std::string CurrentDirectory() {
    std::error_code error;
    std::string path = std::filesystem::current_path(error).string();
    return error ? std::string() : path;
}

void FillSafeStorageDefaults(CCameraSettings& s, bool bFreeKnown, uint64_t freeBytes) {
    s.SetExtensionInt(KeepDaysKey, SafeKeepDays);
    s.m_bLeaveFree = 1;
    const double share = double(freeBytes) * BytesPerMegabyteInverse * SafeLeaveShare;
    s.m_dLeaveMegabytes = bFreeKnown ? std::min(SafeLeaveMegabytes, share) : SafeLeaveMegabytes;
}

void FillNewCameraDefaults(CCameraSettings& s, const std::string& currentDirectory) {
    s.m_nVideoSource = NoVideoSource;
    s.m_bImageSegmentation = 0;
    s.m_bDstAlgorithm = 1;
    s.m_bVonDegnerAlgorithm = 0;
    s.m_nMarginLevel = 10;
    s.m_bStoreLog = 1;
    s.m_bKeepFirst = 1;
    s.m_bKeepLast = 0;
    s.m_bSaveDib = 1;
    s.m_bSaveBmp = 0;
    s.m_bSaveJpeg = 0;
    SetText(s.m_szStoreDir, currentDirectory + PathSeparator);
    SetText(s.m_szNamePrefix, DefaultNamePrefix);
    s.m_bLeaveFree = 0;
    s.m_bOnlyKeep = 0;
    s.m_dLeaveMegabytes = 5.0;
    s.m_nKeepCount = 200;
    s.m_schedule.clear();
    s.m_aExtension.clear();
    s.m_bMotionDetection = 1;
    s.m_bSchedule = 0;
    s.m_bMotionFtp = 0;
    s.m_bMotionStore = 1;
    s.m_bScheduleStore = 0;
    s.m_bScheduleFtp = 0;
    s.m_bMotionEmail = 1;
    s.m_bScheduleEmail = 0;
    s.m_bMotionProcess = 0;
    s.m_bScheduleProcess = 0;
    s.m_nDetectionLevel = 10;
    s.m_dDetectionTime = 0.5;
    s.m_nCaptureFrequency = 60;
    SetText(s.m_szProgram, "");
    s.m_bBlackWhite = 0;
    s.m_bParamBmp = 1;
    s.m_bParamDib = 0;
    s.m_bParamJpg = 0;
    s.m_bParamLog = 1;
    s.m_bLogTimeDate = 1;
    s.m_bLogCameraNumber = 1;
    s.m_bLogDetectionColor = 0;
    s.m_bLogHtml = 0;
    s.m_bLogTxt = 1;
    s.m_bLogSequence = 0;
    s.m_bLogDetectionPosition = 0;
    s.m_bLogCause = 1;
    s.m_nRedPercent = 100;
    s.m_nGreenPercent = 100;
    s.m_nBluePercent = 100;
    s.m_nIntensityPercent = 100;
    SetText(s.m_szFtpServer, DefaultFtpServer);
    SetText(s.m_szFtpDir, DefaultFtpDir);
    SetText(s.m_szFtpUser, "");
    SetText(s.m_szFtpPassword, "");
    SetText(s.m_szMailFrom, DefaultMailFrom);
    SetText(s.m_szMailSubject, DefaultMailSubject);
    SetText(s.m_szMailTo, DefaultMailTo);
    SetText(s.m_szMailCc, "");
    s.m_bFtpAnonymous = 1;
    s.m_bFtpUserName = 0;
}
