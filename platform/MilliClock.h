#pragma once

#include <cstdint>
#include <functional>

// The platform's millisecond clock: monotonic, 32 bits, wrapping after about 49.7 days.
uint32_t timeGetTime();

// Tests pin the clock: every timeGetTime() call answers clock() until
// SetMilliClock({}) brings back the system's monotonic clock.
void SetMilliClock(std::function<uint32_t()> clock);
