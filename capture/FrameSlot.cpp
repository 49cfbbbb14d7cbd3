#include "capture/FrameSlot.h"

#include <utility>

void CFrameSlot::Publish(FramePtr pFrame) {
    {
        std::lock_guard lock(m_mutex);
        std::swap(m_pFrame, pFrame);
    }
    m_arrived.notify_all();
    // The frame replaced is released here, outside the lock.
}

FramePtr CFrameSlot::Latest() const {
    std::lock_guard lock(m_mutex);
    return m_pFrame;
}

FramePtr CFrameSlot::WaitNewer(uint64_t nSerial, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    const bool arrived = m_arrived.wait_for(lock, timeout, [&] {
        return m_bClosed || (m_pFrame != nullptr && m_pFrame->Serial() > nSerial);
    });
    if (!arrived || m_pFrame == nullptr || m_pFrame->Serial() <= nSerial) {
        return nullptr;
    }
    return m_pFrame;
}

void CFrameSlot::Close() {
    {
        std::lock_guard lock(m_mutex);
        m_bClosed = true;
    }
    m_arrived.notify_all();
}
