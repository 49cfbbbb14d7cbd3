#include "platform/SystemClock.h"

#include "platform/TimeText.h"

#include <algorithm>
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
    using std::chrono::steady_clock;
    // Deadlines as far off as a time point holds wait without end; those before the clock's
    // start have passed. Either way the conversion to the clock's ticks cannot overflow.
    constexpr int64_t LatestMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::duration::max())
            .count();
    if (untilMs >= LatestMs) {
        wake.wait(lock, done);
        return true;
    }
    const steady_clock::time_point until{std::chrono::milliseconds(std::max<int64_t>(untilMs, 0))};
    return wake.wait_until(lock, until, done);
}
