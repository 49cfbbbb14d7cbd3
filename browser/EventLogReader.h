#pragma once

#include "browser/EventNames.h"
#include "browser/EventRecord.h"
#include "browser/LogFollower.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

// What a camera's text log says of one event.
struct CLogEntry {
    int64_t nLocalTime = 0; // as CEventRecord::nLocalTime; 0 without a time cell
    EEventCause eCause = EEventCause::Unknown;
};

// Follows one camera's text log ("log<source>.txt") as it grows: each Update reads only
// the bytes added since the last one, and keeps per event of the camera the time and cause
// of its line. Cells are recognised by their form, not by the header, since a column
// choice changed while the camera runs leaves the header out of step with the lines.
class CEventLogReader {
public:
    explicit CEventLogReader(const CEventNames& names);

    // Reads what was appended (the whole file again when it was replaced or cut short);
    // true when a line was read.
    bool Update();
    const std::unordered_map<int32_t, CLogEntry>& Entries() const { return m_entries; }

    // The parts of one line; false when it is not a line of this camera's events.
    static bool ParseLine(std::string_view line, const CEventNames& names, int32_t& sequence,
                          CLogEntry& entry);
    // "hh:mm:ss/MM-DD-YYYY" as local seconds; 0 when text is no time cell. A first date
    // field above 12 is read as the day (logs written day first).
    static int64_t ParseTime(std::string_view text);

private:
    // Takes the complete lines of text; returns how many bytes it used.
    size_t TakeLines(std::string_view text, bool bAtEnd);

    CLogFollower m_file;
    CEventNames m_names;
    std::unordered_map<int32_t, CLogEntry> m_entries;
};
