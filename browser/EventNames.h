#pragma once

#include "actions/EventName.h"
#include "browser/EventRecord.h"
#include "camera/CameraSettings.h"

#include <optional>
#include <string>
#include <string_view>

// The names of one camera's event files: "<folder>/<prefix><sequence>-<source>.<ext>".
// Tells the sequence number of a stem of this camera, and nothing for any other's.
class CEventNames {
public:
    explicit CEventNames(const CCameraSettings& camera);

    // The sequence number of stem, when it is one of this camera's as the store spells
    // it; nothing otherwise.
    std::optional<int32_t> Sequence(std::string_view stem) const;
    // The stem of event sequence ("img000012-00").
    std::string Stem(int32_t sequence) const { return EventFileStem(m_camera, sequence); }
    // The path of one of an event's files (one EventFile bit); empty for no single bit.
    std::string Path(int32_t sequence, uint8_t file) const;
    // The extension of one EventFile bit (".jpg"), empty for no single bit.
    static std::string_view Extension(uint8_t file);
    // The file of the bits the browser opens on a double click: the clip, else the
    // picture (JPEG, BMP, DIB); 0 when there is none.
    static uint8_t FileToOpen(uint8_t files);
    // The picture of an event: JPEG, BMP, then DIB; 0 without one.
    static uint8_t Picture(uint8_t files);
    // The file a thumbnail is made of: the picture, else the clip; 0 without either.
    static uint8_t ThumbnailSource(uint8_t files);

    // The folder with its separator, as the image store joins it.
    const std::string& Folder() const { return m_strFolder; }
    // The camera's text log in the folder ("log<source>.txt").
    std::string LogPath() const;
    // Its period log ("periods<source>.txt").
    std::string PeriodLogPath() const;
    // Whether the camera groups its motion into periods (periods=1).
    bool Periods() const;
    int32_t Source() const { return m_camera.m_nVideoSource; }
    const std::string& Prefix() const { return m_strPrefix; }

private:
    CCameraSettings m_camera;
    std::string m_strFolder;
    std::string m_strPrefix;
    std::string m_strSuffix; // "-<source, two digits>"
};
