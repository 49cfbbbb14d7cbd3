#pragma once

#include "drivers/PixelBuffer.h"
#include "platform/ThreadAnnotations.h"

#include <cstddef>
#include <vector>

// The spare pixel buffers of one source. A frame's buffer comes back here when its last
// reader lets the frame go, and a later grab fills it again, so a running source allocates
// no picture memory. Frames go on any thread: every call is thread-safe.
class CFramePool {
public:
    // A spare buffer; an empty one when none is left.
    CPixelBuffer Take();
    // Keeps buffer for a later grab, unless FramePoolSize are kept already.
    void Give(CPixelBuffer buffer);

private:
    CMutex m_mutex;
    std::vector<CPixelBuffer> m_aSpare GUARDED_BY(m_mutex);
};

// Spare buffers a source keeps: enough for the frames its readers let go between two grabs.
constexpr size_t FramePoolSize = 4;
