#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

// Size of every text setting, terminating NUL included. A string of up to MaxTextLength
// characters survives a camera file; the reader's line buffer has room for one more, which
// would leave the line end for the next read and shift every later line.
constexpr int TextSize = 200;
constexpr int MaxTextLength = TextSize - 2;

// m_nVideoSource of a camera for which no video source has been chosen yet.
constexpr int32_t NoVideoSource = -999;

// Fixed defaults of a new camera's internet settings.
constexpr const char* DefaultFtpServer = "ftp.example.com";
constexpr const char* DefaultFtpDir = "/images";
constexpr const char* DefaultMailFrom = "ombrelix@example.com";
constexpr const char* DefaultMailSubject = "ombrelix update";
constexpr const char* DefaultMailTo = "someone@example.com";
constexpr const char* DefaultNamePrefix = "img";

// The platform's path separator, used wherever a directory and a name are joined.
constexpr char PathSeparator = '/';

// One timetable period; both ends inclusive, seconds since 1970-01-01 00:00 UTC.
struct CapturePeriod {
    int32_t m_start = 0;
    int32_t m_stop = 0;

    bool operator==(const CapturePeriod&) const = default;
};

// Every per-camera setting. Flags hold 1 (on) or 0 (off) and count as set only when
// exactly 1. Fields in declaration order; the camera file has its own line order.
struct CCameraSettings {
    int32_t m_nVideoSource = NoVideoSource;
    int32_t m_bImageSegmentation = 0;
    int32_t m_bDstAlgorithm = 0;
    int32_t m_bVonDegnerAlgorithm = 0;
    int32_t m_nMarginLevel = 0;
    int32_t m_bStoreLog = 0;
    int32_t m_bKeepFirst = 0;
    int32_t m_bKeepLast = 0;
    int32_t m_bSaveDib = 0;
    int32_t m_bSaveBmp = 0;
    int32_t m_bSaveJpeg = 0;
    char m_szStoreDir[TextSize] = {};
    char m_szNamePrefix[TextSize] = {};
    int32_t m_bLeaveFree = 0;
    int32_t m_bOnlyKeep = 0;
    double m_dLeaveMegabytes = 0.0;
    int32_t m_nKeepCount = 0;
    std::list<CapturePeriod> m_schedule;
    int32_t m_bMotionDetection = 0;
    int32_t m_bSchedule = 0;
    int32_t m_bMotionFtp = 0;
    int32_t m_bMotionStore = 0;
    int32_t m_bScheduleStore = 0;
    int32_t m_bScheduleFtp = 0;
    int32_t m_bMotionEmail = 0;
    int32_t m_bScheduleEmail = 0;
    int32_t m_bMotionProcess = 0;
    int32_t m_bScheduleProcess = 0;
    int32_t m_nDetectionLevel = 0;
    double m_dDetectionTime = 0.0;
    int32_t m_nCaptureFrequency = 0;
    char m_szProgram[TextSize] = {};
    int32_t m_bBlackWhite = 0;
    int32_t m_bParamBmp = 0;
    int32_t m_bParamDib = 0;
    int32_t m_bParamJpg = 0;
    int32_t m_bParamLog = 0;
    int32_t m_bLogTimeDate = 0;
    int32_t m_bLogCameraNumber = 0;
    int32_t m_bLogDetectionColor = 0;
    int32_t m_bLogHtml = 0;
    int32_t m_bLogTxt = 0;
    int32_t m_bLogSequence = 0;
    int32_t m_bLogDetectionPosition = 0;
    int32_t m_bLogCause = 0;
    int32_t m_nWindowX0 = 0;
    int32_t m_nWindowY0 = 0;
    int32_t m_nWindowX1 = 0;
    int32_t m_nWindowY1 = 0;
    int32_t m_nRedPercent = 0;
    int32_t m_nGreenPercent = 0;
    int32_t m_nBluePercent = 0;
    int32_t m_nIntensityPercent = 0;
    char m_szFtpServer[TextSize] = {};
    char m_szFtpDir[TextSize] = {};
    char m_szFtpUser[TextSize] = {};
    char m_szFtpPassword[TextSize] = {};
    char m_szMailFrom[TextSize] = {};
    char m_szMailSubject[TextSize] = {};
    char m_szMailTo[TextSize] = {};
    char m_szMailCc[TextSize] = {};
    int32_t m_bFtpAnonymous = 0;
    int32_t m_bFtpUserName = 0;

    // The extension block of the camera file: key=value settings beyond the 62 fixed
    // lines. Known keys (see ExtensionDefault) are held only while not at their default;
    // unknown keys are kept as read, in file order, and written back unchanged.
    std::vector<std::pair<std::string, std::string>> m_aExtension;

    // The value of key: the stored one, else the key's known default, else fallback.
    std::string Extension(const std::string& key, const std::string& fallback = "") const;
    // The value read as an integer (camera file rules); fallback when the key has no value.
    int32_t ExtensionInt(const std::string& key, int32_t fallback = 0) const;
    // Stores a value; a known key set to its default is removed. False (nothing stored)
    // for a key that is empty or holds '=', or text holding a line break.
    bool SetExtension(const std::string& key, const std::string& value);
    bool SetExtensionInt(const std::string& key, int32_t value);
};

// "ftp_passive=1": FTP uploads in passive mode (the client opens the data connections);
// active mode by default.
constexpr const char* FtpPassiveKey = "ftp_passive";

// "keep_days=N": the camera's event files older than N days go, oldest first (0: no limit).
constexpr const char* KeepDaysKey = "keep_days";
// "quota_mb=N": the camera's event files (pictures and clips) stay under N megabytes of
// 1,000,000 bytes, oldest going first (0: no limit).
constexpr const char* QuotaMegabytesKey = "quota_mb";

// The default of a known extension key, or null for a key no release of Ombrelix knows.
const char* ExtensionDefault(const std::string& key);

// Fills the record with the settings of a new camera. The store directory is
// currentDirectory followed by the path separator; the camera window is left alone
// (it is set when a source is chosen).
void FillNewCameraDefaults(CCameraSettings& settings, const std::string& currentDirectory);

// What a camera made new in the window starts with, so that it never fills its disk:
// events older than SafeKeepDays go, and "Leave" is ticked with SafeLeaveMegabytes, or
// SafeLeaveShare of the drive's free space when that is less (freeBytes, when known).
constexpr int32_t SafeKeepDays = 30;
constexpr double SafeLeaveMegabytes = 1000.0;
constexpr double SafeLeaveShare = 0.1;
void FillSafeStorageDefaults(CCameraSettings& settings, bool bFreeKnown, uint64_t freeBytes);

// Copies text into a text setting, cut to MaxTextLength bytes.
void SetText(char (&field)[TextSize], const std::string& text);

// The process's current directory, or an empty string when it cannot be read.
std::string CurrentDirectory();
