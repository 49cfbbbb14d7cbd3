#pragma once

#include "capture/VideoSourceTable.h"

#include <chrono>
#include <cstdint>
#include <vector>

// One more picture of every row of table, taken by the rows' own capture threads: starts
// them, waits until each row has published a picture newer than the one it had, and stops
// them again. With the table's clock stepped (tests/support/SteppedClock.h), a row's grab
// throttle lets one picture through per call once the clock has moved on by more than the
// throttle's interval. False when a row published none within limit of wall time.
inline bool TakeNextPictures(CVideoSourceTable& table,
                             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const int rows = table.SourceCount();
    std::vector<uint64_t> serials;
    for (int s = 0; s < rows; ++s) {
        const FramePtr frame = table.LatestFrame(s);
        serials.push_back(frame ? frame->Serial() : 0);
    }
    table.StartCapture();
    bool all = true;
    for (int s = 0; s < rows; ++s) {
        all = table.WaitFrame(s, serials[size_t(s)], limit) != nullptr && all;
    }
    table.StopCapture();
    return all;
}
