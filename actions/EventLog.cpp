#include "actions/EventLog.h"

#include "actions/EventName.h"
#include "actions/LogFile.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/Folders.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr const char* LogFailure = "cannot write log";

std::string Format(const char* format, auto... values) {
    char text[64];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

} // namespace

CEventLog::CEventLog(const IClock& clock, CFailureTracker& failures)
    : m_clock(clock), m_failures(failures) {}

void CEventLog::OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) {
    m_pSettings = pSettings;
}

std::string CEventLog::HeaderLine(const CCameraSettings& s) {
    std::string line;
    if (s.m_bLogSequence == 1) {
        line += "Seq#\t";
    }
    if (s.m_bLogTimeDate == 1) {
        line += "Time-Date\t\t";
    }
    if (s.m_bLogCameraNumber == 1) {
        line += "Camara\t";
    }
    line += "File Name\t";
    if (s.m_bLogCause == 1) {
        line += "cause\t";
    }
    if (s.m_bLogDetectionPosition == 1) {
        line += "position\t";
    }
    if (s.m_bLogDetectionColor == 1) {
        line += "color\t";
    }
    return line;
}

std::string CEventLog::DataLine(const CCameraSettings& s, const CEvent& event) const {
    std::string line;
    if (s.m_bLogSequence == 1) {
        line += Format("%d\t", event.nSequence);
    }
    if (s.m_bLogTimeDate == 1) {
        // Month before day, as the camera view and the schedule list write dates. An event
        // held for its object check is logged at its own tick's time.
        const std::tm t = m_clock.LocalTime(event.nTime != 0 ? event.nTime : m_clock.Now());
        line += Format("%02d:%02d:%02d/%02d-%02d-%04d\t", t.tm_hour, t.tm_min, t.tm_sec,
                       t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
    }
    if (s.m_bLogCameraNumber == 1) {
        line += Format("%02d\t", s.m_nVideoSource);
    }
    line += EventFileStem(s, event.nSequence) + "\t";
    if (s.m_bLogCause == 1) {
        if (event.eCause == ECause::Capture) {
            line += "capture\t";
        } else if (event.eCause == ECause::Motion) {
            line += "detect.\t";
        }
    }
    if (s.m_bLogDetectionPosition == 1) {
        line += Format("(%03d,%03d)\t", event.nX, event.nY);
    }
    if (s.m_bLogDetectionColor == 1) {
        line += Format("(%03d,%03d,%03d)\t", event.nRed, event.nGreen, event.nBlue);
    }
    return line;
}

void CEventLog::OnEvent(CEvent& event) {
    if (!m_pSettings || m_pSettings->m_bStoreLog != 1) {
        return;
    }
    const CCameraSettings& s = *m_pSettings;
    const std::string directory = JoinPath(s.m_szStoreDir, "");
    const std::string cameraPath = directory + "log" + SourceNumberText(s.m_nVideoSource) + ".txt";
    const std::string sharedPath = directory + SharedLogName;

    CLogFile camera;
    CLogFile shared;
    camera.OpenForAppend(cameraPath);
    int error = camera.IsOpen() ? 0 : errno;
    shared.OpenForAppend(sharedPath);
    error = error != 0 ? error : (shared.IsOpen() ? 0 : errno);

    // A line is a line break followed by its cells; the header and the line go in one write.
    std::string text;
    if (!camera.IsOpen() || !shared.IsOpen() || m_bLogStarted != 1) {
        m_bLogStarted = 1;
        if (!camera.IsOpen()) {
            camera.OpenForWrite(cameraPath);
        }
        if (!shared.IsOpen()) {
            shared.OpenForWrite(sharedPath);
        }
        text = "\n" + HeaderLine(s);
    }
    if (!camera.IsOpen()) {
        shared.Append(text);
        m_failures.Fail(LogFailure, StoreFolderName(s), LogFileError(error));
        return;
    }
    const std::string line = DataLine(s, event);
    text += "\n" + line;
    const bool cameraWritten = camera.Append(text);
    error = cameraWritten ? error : errno;
    const bool sharedWritten = shared.Append(text);
    error = sharedWritten ? error : (error != 0 ? error : errno);
    if (cameraWritten && sharedWritten) {
        m_failures.Succeed(LogFailure, StoreFolderName(s));
    } else {
        m_failures.Fail(LogFailure, StoreFolderName(s), LogFileError(error != 0 ? error : EIO));
    }
    if (cameraWritten) {
        event.strLogLine = line;
    }
}
