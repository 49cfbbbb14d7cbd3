#pragma once

#include "platform/Clock.h"

// The clock of this machine: time(), localtime_r and std::chrono::steady_clock (which is
// CLOCK_MONOTONIC here), its waits a condition variable's timed wait.
class CSystemClock : public IClock {
public:
    int64_t Now() const override;
    std::tm LocalTime(int64_t time) const override;
    int64_t MonotonicMs() const override;
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                   int64_t untilMs, const std::function<bool()>& done) const override;
};
