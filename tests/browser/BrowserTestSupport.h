#pragma once

#include "actions/EventName.h"
#include "browser/EventRecord.h"
#include "camera/CameraSettings.h"
#include "tests/TempDir.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>

// A camera storing into folder with prefix "img" on source 0.
inline CCameraSettings BrowserCamera(const std::string& folder, int32_t source = 0,
                                     const char* prefix = "img") {
    CCameraSettings s;
    std::snprintf(s.m_szStoreDir, sizeof s.m_szStoreDir, "%s", folder.c_str());
    std::snprintf(s.m_szNamePrefix, sizeof s.m_szNamePrefix, "%s", prefix);
    s.m_nVideoSource = source;
    return s;
}

// Appends lines as the text log writes them: a line break, then the cells.
inline void AppendLogLine(const std::string& path, const std::string& line) {
    std::ofstream(path, std::ios::binary | std::ios::app) << '\n' << line;
}

// The data line of an event with the sequence, time-date, file name and cause columns.
inline std::string EventLogLine(const CCameraSettings& s, int32_t sequence, const char* time,
                                const char* cause = "detect.") {
    return std::to_string(sequence) + "\t" + time + "\t" + EventFileStem(s, sequence) + "\t" +
           cause + "\t";
}

// A real picture file of the event (a JPEG, or a bitmap for ".bmp" and ".dib").
inline std::string WriteEventPicture(const CCameraSettings& s, int32_t sequence,
                                     const std::string& extension, QColor colour = Qt::red) {
    const std::string path =
        std::string(s.m_szStoreDir) + "/" + EventFileStem(s, sequence) + extension;
    QImage image(64, 48, QImage::Format_RGB888);
    image.fill(colour);
    image.save(QString::fromStdString(path), extension == ".jpg" ? "JPG" : "BMP");
    return path;
}

// Sets a file's or folder's modification time, so the index sees it as settled.
inline void SetModified(const std::string& path, time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Local seconds (CEventRecord::nLocalTime) of a civil date and time.
inline int64_t LocalSecondsOf(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<int64_t>(timegm(&t));
}
