#pragma once

#include "browser/EventNames.h"
#include "browser/LogFollower.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// One motion period of a camera as its period log tells it.
struct CPeriodRecord {
    int32_t nNumber = 0;     // its first event
    int64_t nLocalStart = 0; // as CEventRecord::nLocalTime
    int64_t nLocalEnd = 0;   // 0 while it goes on
    int32_t nEvents = 0;     // 0 while it goes on
    int32_t nLastEvent = 0;  // 0 while it goes on: every later event may belong to it
    std::vector<std::string> aLabels;

    bool Open() const { return nLocalEnd == 0; }
    bool operator==(const CPeriodRecord&) const = default;
};

// What the camera's object check found in one event.
struct CEventLabel {
    std::string strLabel;
    float fScore = 0.0f;
};

// Follows one camera's period log ("periods<source>.txt", see actions/PeriodLog.h) as it
// grows, as CEventLogReader follows the text log: each Update reads only what was appended.
class CPeriodLogReader {
public:
    explicit CPeriodLogReader(const CEventNames& names);

    // True when a line was read.
    bool Update();
    // The periods, by number.
    const std::map<int32_t, CPeriodRecord>& Periods() const { return m_periods; }
    const std::map<int32_t, CEventLabel>& Labels() const { return m_labels; }

    // Takes one line in; false when it is none of the log's.
    bool ParseLine(std::string_view line);

private:
    CLogFollower m_file;
    std::map<int32_t, CPeriodRecord> m_periods;
    std::map<int32_t, CEventLabel> m_labels;
};
