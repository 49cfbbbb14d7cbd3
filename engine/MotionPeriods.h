#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

// One motion period: ticks of motion whose gaps stay shorter than the camera's period gap.
struct CMotionPeriod {
    int32_t nNumber = 0;              // the sequence number of its first event; 0 before it has one
    int64_t nStartMs = 0;             // its first motion tick (calendar time, milliseconds)
    int64_t nEndMs = 0;               // its last motion tick so far
    int32_t nEvents = 0;              // the events it fired
    double dStrongest = 0.0;          // the largest changed percent of its ticks
    std::vector<std::string> aLabels; // what object checks found in it, each once
    std::vector<std::string> aClips;  // the clips recorded in it, each once

    bool operator==(const CMotionPeriod&) const = default;
};

// Groups a camera's motion ticks into periods. Pure logic: every time comes from the caller
// (one clock for all calls, never going back). A period opens on a motion tick while none is
// open and takes in every motion tick, event, label and clip until a call finds its last
// motion gapMs or more ago; it is then handed back once, by Tick or Close, as ended.
class CMotionPeriods {
public:
    explicit CMotionPeriods(int64_t gapMs) : m_nGapMs(gapMs) {}

    // A tick with motion: true when it opened a period.
    bool Motion(int64_t nowMs, double changedPercent);
    // An event fired in the period (opening one when none is open); the first gives its number.
    void Event(int32_t sequence, int64_t nowMs, double changedPercent);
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
