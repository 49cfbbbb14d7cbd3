#pragma once

#include "browser/EventRecord.h"
#include "browser/PeriodLogReader.h"
#include "web/WebCameras.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CEventIndex;

// The stored events of the cameras, as the event browser finds them (files and text log
// of each camera's folder), one index per camera kept up to date on each call.
// Thread-safe.
class CWebEvents {
public:
    CWebEvents();
    ~CWebEvents();
    CWebEvents(const CWebEvents&) = delete;
    CWebEvents& operator=(const CWebEvents&) = delete;

    // Every event of the camera, newest first.
    std::vector<CEventRecord> Events(const CWebCamera& camera);
    // The camera's motion periods, newest first.
    std::vector<CPeriodRecord> Periods(const CWebCamera& camera);
    // One event; nothing when it has neither a file nor a log line.
    std::optional<CEventRecord> Event(const CWebCamera& camera, int32_t sequence);

    // The path of one of an event's files (one EventFile bit) when it is a regular file
    // there now; empty otherwise. Made from the camera's naming rule and the number only.
    static std::string FilePath(const CWebCamera& camera, int32_t sequence, uint8_t file);
    // The file name a download gets ("img000012-00.mp4").
    static std::string FileName(const CWebCamera& camera, int32_t sequence, uint8_t file);

private:
    struct CIndex;
    std::shared_ptr<CIndex> IndexOf(const CWebCamera& camera);

    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<CIndex>> m_indexes; // by web name
};
