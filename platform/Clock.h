#pragma once

#include <cstdint>
#include <ctime>

// The program's clock: calendar time for file names, log lines and timetables. The shells
// hand the machine's (CSystemClock) to everything that keeps time; tests pin it.
class IClock {
public:
    virtual ~IClock() = default;

    // Calendar time, whole seconds since 1970-01-01 00:00 UTC.
    virtual int64_t Now() const = 0;
    // Broken-down local time of a calendar time.
    virtual std::tm LocalTime(int64_t time) const = 0;
};
