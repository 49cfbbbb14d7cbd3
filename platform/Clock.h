#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>

// The program's one clock: calendar time for file names, log lines and timetables, and
// monotonic time for everything that waits, paces or measures (ticks, back-off, post-roll,
// stalls, pictures' arrival). The shells hand the machine's (CSystemClock) to everything
// that keeps time; tests step their own instead of sleeping.
class IClock {
public:
    virtual ~IClock() = default;

    // Calendar time, whole seconds since 1970-01-01 00:00 UTC.
    virtual int64_t Now() const = 0;
    // Broken-down local time of a calendar time.
    virtual std::tm LocalTime(int64_t time) const = 0;
    // Monotonic milliseconds: never steps back and ignores calendar changes. On this
    // machine the clock of V4L2's buffer times (CLOCK_MONOTONIC).
    virtual int64_t MonotonicMs() const = 0;
    // Waits on wake (lock held on entry and return, as for wake.wait) until done() holds
    // or MonotonicMs() reaches untilMs; true when done() held. Whoever changes what done()
    // reads does it under lock and notifies wake. The lock may be let go and taken again
    // on the way in and out, so the caller reads its state afresh after the wait.
    virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                           int64_t untilMs, const std::function<bool()>& done) const = 0;

    // MonotonicMs as a time point of the monotonic clock that devices' times are given on.
    std::chrono::steady_clock::time_point MonotonicTime() const {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(MonotonicMs()));
    }
    // WaitUntil ms from now.
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, int64_t ms,
                 const std::function<bool()>& done) const {
        return WaitUntil(lock, wake, MonotonicMs() + ms, done);
    }
};
