#pragma once

#include "event/MotionPeriod.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

// Groups a camera's motion ticks into periods. Pure logic: every time comes from the caller
// (one clock for all calls, never going back). A period opens on a motion tick while none is
// open and takes in every motion tick, event, label and clip until a call finds its last
// motion gapMs or more ago; it is then handed back once, by Tick or Close, as ended.
class CMotionPeriods {
public:
    explicit CMotionPeriods(int64_t gapMs) : m_nGapMs(gapMs) {}

    // A tick with motion at nowMs (time: the same as calendar seconds): true when it opened
    // a period.
    bool Motion(int64_t nowMs, double changedPercent, int64_t time = 0);
    // An event fired in the period (opening one when none is open); the first gives its
    // number. True when it was the period's first.
    bool Event(int32_t sequence, int64_t nowMs, double changedPercent, int64_t time = 0);
    void Label(const std::string& label);
    void Clip(const std::string& clip);
    // Every tick, before its motion: a period that has ended by nowMs, its end its last
    // motion; call again until none is left.
    std::optional<CMotionPeriod> Tick(int64_t nowMs);
    // Ends the open period whatever the gap (the camera stops); then as Tick.
    std::optional<CMotionPeriod> Close();

    // The open period, or null.
    const CMotionPeriod* Open() const { return m_open ? &*m_open : nullptr; }
    void SetGap(int64_t gapMs) { m_nGapMs = gapMs; }

private:
    void EndAfterGap(int64_t nowMs);

    int64_t m_nGapMs;
    std::optional<CMotionPeriod> m_open;
    std::deque<CMotionPeriod> m_aEnded;
};
