#include "platform/SystemClock.h"

#include "platform/TimeText.h"

#include <chrono>

int64_t CSystemClock::Now() const {
    return static_cast<int64_t>(std::time(nullptr));
}

std::tm CSystemClock::LocalTime(int64_t time) const {
    return MachineLocalTime(time);
}

int64_t CSystemClock::MonotonicMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool CSystemClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                             int64_t untilMs, const std::function<bool()>& done) const {
    const std::chrono::steady_clock::time_point until{std::chrono::milliseconds(untilMs)};
    return wake.wait_until(lock, until, done);
}
