#include "engine/MotionStretch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double MillisecondsPerSecond = 1000.0;

int64_t TruncateToInteger(double value) {
    constexpr double limit = 9.0e18;
    if (std::isnan(value)) {
        return 0;
    }
    return int64_t(std::clamp(value, -limit, limit));
}

} // namespace

bool CMotionStretch::Count(double detectionSeconds) {
    if (m_nTicks < std::numeric_limits<int32_t>::max()) {
        ++m_nTicks;
    }
    const int64_t elapsed = int64_t(m_nTicks) * m_nTickMs;
    return elapsed > TruncateToInteger(detectionSeconds * MillisecondsPerSecond);
}
