#pragma once

#include <cstdint>

// What set an event off, as its log line says; Unknown when the log has no cause cell.
enum class EEventCause : uint8_t { Unknown, Motion, Capture };

// The files an event has in its camera's folder, one bit each.
namespace EventFile {
constexpr uint8_t Jpeg = 1;
constexpr uint8_t Bmp = 2;
constexpr uint8_t Dib = 4;
constexpr uint8_t Clip = 8;
constexpr uint8_t Pictures = Jpeg | Bmp | Dib;
} // namespace EventFile

// One event of a camera as its folder and log show it. Small and flat, so the index of a
// folder of 100,000 events stays a few megabytes; file names follow from the camera's
// naming rule and the sequence number.
struct CEventRecord {
    int32_t nSequence = 0;
    // Local wall-clock time of the event as seconds counted like UTC since 1970 (so the
    // day is nLocalTime / 86400); 0 when neither the log nor a file tells it.
    int64_t nLocalTime = 0;
    EEventCause eCause = EEventCause::Unknown;
    uint8_t nFiles = 0; // EventFile bits
    // What the camera's object check found in the event's period: a COCO class (-1: none)
    // and the detector's score in percent.
    int8_t nLabel = -1;
    uint8_t nScore = 0;
    bool bKept = false; // kept on purpose: no retention rule removes its files

    bool operator==(const CEventRecord&) const = default;
};

constexpr int64_t SecondsPerDay = 86400;
