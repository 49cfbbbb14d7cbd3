#include "platform/SystemClock.h"

int64_t CSystemClock::Now() const {
    return static_cast<int64_t>(std::time(nullptr));
}

std::tm CSystemClock::LocalTime(int64_t time) const {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}
