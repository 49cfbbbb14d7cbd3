#pragma once

#include "platform/MilliClock.h"

#include <cstdint>

// Pins timeGetTime() to m_dwNow for the life of the object.
class CPinnedClock {
public:
    explicit CPinnedClock(uint32_t start) : m_dwNow(start) {
        SetMilliClock([this] { return m_dwNow; });
    }
    ~CPinnedClock() { SetMilliClock({}); }
    CPinnedClock(const CPinnedClock&) = delete;
    CPinnedClock& operator=(const CPinnedClock&) = delete;

    uint32_t m_dwNow;
};
