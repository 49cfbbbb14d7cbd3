#include "platform/MilliClock.h"

#include <chrono>
#include <utility>

namespace {

std::function<uint32_t()>& InjectedClock() {
    static std::function<uint32_t()> clock;
    return clock;
}

} // namespace

uint32_t timeGetTime() {
    if (const auto& clock = InjectedClock()) {
        return clock();
    }
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    // Truncation to 32 bits is the wrap every caller expects.
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void SetMilliClock(std::function<uint32_t()> clock) {
    InjectedClock() = std::move(clock);
}
