#pragma once

#include "actions/KeptEvents.h"
#include "browser/EventLogReader.h"
#include "browser/EventNames.h"
#include "browser/EventRecord.h"
#include "browser/PeriodLogReader.h"

#include <ctime>
#include <unordered_map>
#include <vector>

// The events of one camera, from the files in its folder, the lines of its text log and
// the folder's marks of kept events, and its motion periods and labels from its period log.
// Update reads only what changed: the log's new bytes, the folder's names only when the
// folder changed, the marks only when their file did. Not thread-safe: one thread at a time
// updates and reads it.
class CEventIndex {
public:
    explicit CEventIndex(const CEventNames& names);

    // Brings the index up to date; true when the events may have changed.
    bool Update();
    // Every event with a file or a log line, newest (highest sequence) first.
    std::vector<CEventRecord> Events();
    // Every motion period, newest first.
    std::vector<CPeriodRecord> Periods() const;

    const CEventNames& Names() const { return m_names; }

private:
    bool FolderChanged(const timespec& modified) const;
    void ScanFolder();
    // The local time of an event's newest file, for events the log does not date.
    int64_t FileTime(int32_t sequence, uint8_t files);

    CEventNames m_names;
    CEventLogReader m_log;
    CPeriodLogReader m_periods;
    CKeptEvents m_kept;
    uint64_t m_nKeptGeneration = 0;
    std::unordered_map<int32_t, uint8_t> m_files;
    std::unordered_map<int32_t, int64_t> m_fileTimes;
    bool m_bScanned = false;
    timespec m_folderModified{};
    timespec m_lastScan{};
};
