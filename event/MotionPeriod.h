#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One motion period of a camera: ticks of motion whose gaps stay shorter than the camera's
// period gap, as the engine groups them and the actions report them.
struct CMotionPeriod {
    int32_t nNumber = 0;    // the sequence number of its first event; 0 before it has one
    int64_t nStartMs = 0;   // its first motion tick (monotonic milliseconds)
    int64_t nEndMs = 0;     // its last motion tick so far
    int64_t nStartTime = 0; // the same two as calendar seconds (UTC)
    int64_t nEndTime = 0;
    int32_t nEvents = 0;              // the events it fired
    int32_t nLastEvent = 0;           // the sequence number of its last event
    double dStrongest = 0.0;          // the largest changed percent of its motion ticks
    std::vector<std::string> aLabels; // what object checks found in it, each once
    std::vector<std::string> aClips;  // the clips recorded in it, each once

    bool operator==(const CMotionPeriod&) const = default;
};
