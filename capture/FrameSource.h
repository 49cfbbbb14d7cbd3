#pragma once

#include "capture/Frame.h"
#include "drivers/PacketFeed.h"

#include <chrono>
#include <cstdint>
#include <memory>

// What a camera needs of the video source table: how many rows there are and the latest
// frame of a row. Safe to call from any thread.
class IFrameSource {
public:
    virtual ~IFrameSource() = default;
    virtual int SourceCount() const = 0;
    // The newest frame of row source, shared and immutable; null when the row does not
    // exist or has no picture yet.
    virtual FramePtr LatestFrame(int source) const = 0;
    // The first frame of row source with a serial above nSerial, waiting up to timeout for
    // it; null when none came. Lets a reader take every picture, not only the latest.
    virtual FramePtr WaitFrame(int source, uint64_t nSerial,
                               std::chrono::milliseconds timeout) const {
        (void)timeout;
        FramePtr frame = LatestFrame(source);
        return frame != nullptr && frame->Serial() > nSerial ? frame : nullptr;
    }
    // The compressed main stream of row source (a network camera's), for a reader that
    // copies its packets rather than the pictures (clips); null for a row without one.
    virtual std::shared_ptr<CPacketFeed> PacketFeed(int source) const {
        (void)source;
        return nullptr;
    }
};
