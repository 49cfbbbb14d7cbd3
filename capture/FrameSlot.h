#pragma once

#include "capture/Frame.h"
#include "platform/ThreadAnnotations.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>

// The latest frame of one source. The capture side publishes whole frames; readers take a
// shared pointer to the newest one. The lock is held only to copy or swap that pointer,
// so a reader never waits on a grab and a frame is never read while it is written.
class CFrameSlot {
public:
    // Makes frame the latest one and wakes every waiter.
    void Publish(FramePtr pFrame);
    // The latest frame; null before the first one.
    FramePtr Latest() const;
    // The latest frame once its serial is above nSerial (at once when it already is);
    // null when none came within timeout or the slot was closed.
    FramePtr WaitNewer(uint64_t nSerial, std::chrono::milliseconds timeout) const;
    // Wakes every waiter for good: the source is gone.
    void Close();

private:
    mutable CMutex m_mutex;
    mutable std::condition_variable m_arrived;
    FramePtr m_pFrame GUARDED_BY(m_mutex);
    bool m_bClosed GUARDED_BY(m_mutex) = false;
};
