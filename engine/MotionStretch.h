#pragma once

#include <cstdint>

// How long the motion of a run of motion ticks has lasted, held against the camera's
// detection time: the motion event's actions wait until the motion has lasted longer than
// that; from then on every motion tick of the run fires.
class CMotionStretch {
public:
    // Ticks of tickMs each; ticks of motion counted already.
    explicit CMotionStretch(int32_t tickMs, int32_t ticks = 0)
        : m_nTickMs(tickMs), m_nTicks(ticks) {}

    // One more tick of motion; true when the motion has now lasted longer than
    // detectionSeconds. The count stops at its largest value.
    bool Count(double detectionSeconds);
    // A tick without motion ends the run.
    void End() { m_nTicks = 0; }
    int32_t Ticks() const { return m_nTicks; }

private:
    int32_t m_nTickMs;
    int32_t m_nTicks;
};
