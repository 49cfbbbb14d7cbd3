#include "browser/EventLogReader.h"

#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t ReadBlockSize = 1 << 20;
constexpr size_t TimeCellSize = 19; // "hh:mm:ss/MM-DD-YYYY"
constexpr int TimeCellFields = 6;
constexpr int MonthsPerYear = 12;
constexpr int MaxDayOfMonth = 31;
constexpr int TmYearBase = 1900;

} // namespace

CEventLogReader::CEventLogReader(const CEventNames& names)
    : m_strPath(names.LogPath()), m_names(names) {}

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
    const CUniqueFd file(::open(m_strPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!file.IsValid() || ::fstat(file.Get(), &info) != 0) {
        return false;
    }
    const auto size = static_cast<uint64_t>(info.st_size);
    if (info.st_ino != m_nInode || size < m_nOffset) {
        m_nInode = info.st_ino;
        m_nOffset = 0;
        m_entries.clear();
    }
    bool read = false;
    std::string carry;
    std::vector<char> block(ReadBlockSize);
    uint64_t at = m_nOffset;
    while (at < size) {
        const ssize_t n = ::pread(file.Get(), block.data(), block.size(), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        at += static_cast<uint64_t>(n);
        carry.append(block.data(), static_cast<size_t>(n));
        const size_t used = TakeLines(carry, at >= size);
        m_nOffset += used;
        read = read || used > 0;
        carry.erase(0, used);
    }
    return read;
}
