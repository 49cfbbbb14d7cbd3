#include "platform/MilliClock.h"

#include <chrono>
#include <mutex>
#include <utility>

namespace {

// Capture threads read the clock while a test may pin or release it.
struct SInjectedClock {
    std::mutex mutex;
    std::function<uint32_t()> clock;
};

SInjectedClock& InjectedClock() {
    static SInjectedClock injected;
    return injected;
}

} // namespace

uint32_t timeGetTime() {
    {
        SInjectedClock& injected = InjectedClock();
        std::lock_guard lock(injected.mutex);
        if (injected.clock) {
            return injected.clock();
        }
    }
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    // Truncation to 32 bits is the wrap every caller expects.
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void SetMilliClock(std::function<uint32_t()> clock) {
    SInjectedClock& injected = InjectedClock();
    std::lock_guard lock(injected.mutex);
    injected.clock = std::move(clock);
}
