#include "camera/CameraSettings.h"

#include <cstring>
#include <filesystem>
#include <system_error>

void SetText(char (&field)[TextSize], const std::string& text) {
    const size_t length = std::min(text.size(), sizeof field - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

std::string CurrentDirectory() {
    std::error_code error;
    std::string path = std::filesystem::current_path(error).string();
    return error ? std::string() : path;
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
