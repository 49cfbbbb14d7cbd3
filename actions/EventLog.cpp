#include "engine/CameraEngine.h"

#include "actions/EventName.h"
#include "platform/Platform.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace {

constexpr const char* SharedLogName = "log.txt";

std::string Format(const char* format, auto... values) {
    char text[64];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

class CLogFile {
public:
    CLogFile() = default;
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;
    ~CLogFile() {
        if (m_pFile) {
            std::fclose(m_pFile);
        }
    }

    // Appending needs no read access, so a log that can be written is never emptied by
    // the fallback to "w", which only runs when appending was refused.
    bool OpenForAppend(const std::string& path) { return Open(path, "ae"); }
    bool OpenForWrite(const std::string& path) { return Open(path, "we"); }
    bool IsOpen() const { return m_pFile != nullptr; }
    // A line is a line break followed by its cells.
    void WriteLine(const std::string& line) {
        if (m_pFile) {
            std::fputc('\n', m_pFile);
            std::fputs(line.c_str(), m_pFile);
        }
    }

private:
    // The modes carry "e": a program started meanwhile does not inherit the file.
    bool Open(const std::string& path, const char* mode) {
        m_pFile = std::fopen(path.c_str(), mode);
        return m_pFile != nullptr;
    }

    std::FILE* m_pFile = nullptr;
};

std::string HeaderLine(const CCameraSettings& s) {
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

} // namespace

void CCameraEngine::WriteLogEntry(int cause, int x, int y, int red, int green, int blue) {
    const CCameraSettings& s = *m_pSettings;
    const std::string directory = std::string(s.m_szStoreDir) + PathSeparator;
    const std::string cameraPath = directory + Format("log%02d.txt", s.m_nVideoSource);
    const std::string sharedPath = directory + SharedLogName;

    CLogFile camera;
    CLogFile shared;
    camera.OpenForAppend(cameraPath);
    shared.OpenForAppend(sharedPath);

    if (!camera.IsOpen() || !shared.IsOpen() || m_bLogStarted != 1) {
        m_bLogStarted = 1;
        if (!camera.IsOpen()) {
            camera.OpenForWrite(cameraPath);
        }
        if (!shared.IsOpen()) {
            shared.OpenForWrite(sharedPath);
        }
        const std::string header = HeaderLine(s);
        camera.WriteLine(header);
        shared.WriteLine(header);
    }
    if (!camera.IsOpen()) {
        return;
    }

    std::string line;
    if (s.m_bLogSequence == 1) {
        line += Format("%d\t", m_nSequence);
    }
    if (s.m_bLogTimeDate == 1) {
        // Day before month, as in the log's own worked example (2 March 2001: 02-03-2001).
        const std::tm t = m_pPlatform->LocalTime(m_pPlatform->Now());
        line += Format("%02d:%02d:%02d/%02d-%02d-%04d\t", t.tm_hour, t.tm_min, t.tm_sec, t.tm_mday,
                       t.tm_mon + 1, t.tm_year + 1900);
    }
    if (s.m_bLogCameraNumber == 1) {
        line += Format("%02d\t", s.m_nVideoSource);
    }
    line += EventFileStem(s, m_nSequence) + "\t";
    if (s.m_bLogCause == 1) {
        if (cause == CauseCapture) {
            line += "capture\t";
        } else if (cause == CauseMotion) {
            line += "detect.\t";
        }
    }
    if (s.m_bLogDetectionPosition == 1) {
        line += Format("(%03d,%03d)\t", x, y);
    }
    if (s.m_bLogDetectionColor == 1) {
        line += Format("(%03d,%03d,%03d)\t", red, green, blue);
    }
    camera.WriteLine(line);
    shared.WriteLine(line);
}
