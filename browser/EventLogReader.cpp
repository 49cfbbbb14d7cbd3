#include "browser/EventLogReader.h"

#include <cstdio>
#include <ctime>

namespace {

constexpr size_t TimeCellSize = 19; // "hh:mm:ss/MM-DD-YYYY"
constexpr int TimeCellFields = 6;
constexpr int MonthsPerYear = 12;
constexpr int MaxDayOfMonth = 31;
constexpr int TmYearBase = 1900;

} // namespace

CEventLogReader::CEventLogReader(const CEventNames& names)
    : m_file(names.LogPath()), m_names(names) {}

int64_t CEventLogReader::ParseTime(std::string_view text) {
    if (text.size() != TimeCellSize) {
        return 0;
    }
    char cell[TimeCellSize + 1] = {};
    text.copy(cell, TimeCellSize);
    int hour = 0, minute = 0, second = 0, first = 0, next = 0, year = 0, length = 0;
    if (std::sscanf(cell, "%2d:%2d:%2d/%2d-%2d-%4d%n", &hour, &minute, &second, &first, &next,
                    &year, &length) != TimeCellFields ||
        length != static_cast<int>(TimeCellSize)) {
        return 0;
    }
    const bool dayFirst = first > MonthsPerYear;
    const int month = dayFirst ? next : first;
    const int day = dayFirst ? first : next;
    if (month < 1 || month > MonthsPerYear || day < 1 || day > MaxDayOfMonth) {
        return 0;
    }
    // The wall-clock time counted as if it were UTC: what CEventRecord::nLocalTime holds.
    std::tm wall{};
    wall.tm_year = year - TmYearBase;
    wall.tm_mon = month - 1;
    wall.tm_mday = day;
    wall.tm_hour = hour;
    wall.tm_min = minute;
    wall.tm_sec = second;
    return static_cast<int64_t>(timegm(&wall));
}

bool CEventLogReader::ParseLine(std::string_view line, const CEventNames& names, int32_t& sequence,
                                CLogEntry& entry) {
    bool ours = false;
    entry = {};
    size_t start = 0;
    while (start < line.size()) {
        size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            tab = line.size();
        }
        const std::string_view cell = line.substr(start, tab - start);
        start = tab + 1;
        if (const auto number = names.Sequence(cell)) {
            sequence = *number;
            ours = true;
        } else if (cell == "detect.") {
            entry.eCause = EEventCause::Motion;
        } else if (cell == "capture") {
            entry.eCause = EEventCause::Capture;
        } else if (const int64_t time = ParseTime(cell)) {
            entry.nLocalTime = time;
        }
    }
    return ours;
}

size_t CEventLogReader::TakeLines(std::string_view text, bool bAtEnd) {
    size_t used = 0;
    while (used < text.size()) {
        const size_t lineEnd = text.find('\n', used);
        // A line is written whole, after its line break, and ends with a tab; the last one
        // of the file is complete once its tab is there.
        if (lineEnd == std::string_view::npos && !(bAtEnd && text.back() == '\t')) {
            break;
        }
        const size_t end = lineEnd == std::string_view::npos ? text.size() : lineEnd;
        std::string_view line = text.substr(used, end - used);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        int32_t sequence = 0;
        CLogEntry entry;
        if (ParseLine(line, m_names, sequence, entry)) {
            m_entries[sequence] = entry;
        }
        used = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
    }
    return used;
}

bool CEventLogReader::Update() {
    return m_file.Read(
        [this] { m_entries.clear(); },
        [this](std::string_view text, bool bAtEnd) { return TakeLines(text, bAtEnd); });
}
