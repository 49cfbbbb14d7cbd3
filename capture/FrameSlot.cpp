#include "capture/FrameSlot.h"

#include <utility>

void CFrameSlot::Publish(FramePtr pFrame) {
    {
        CMutexLock lock(m_mutex);
        std::swap(m_pFrame, pFrame);
    }
    m_arrived.notify_all();
    // The frame replaced is released here, outside the lock.
}

FramePtr CFrameSlot::Latest() const {
    CMutexLock lock(m_mutex);
    return m_pFrame;
}

FramePtr CFrameSlot::WaitNewer(uint64_t nSerial, std::chrono::milliseconds timeout) const {
    CMutexLock lock(m_mutex);
    const bool arrived = m_arrived.wait_for(lock.Native(), timeout, [&]() REQUIRES(m_mutex) {
        return m_bClosed || (m_pFrame != nullptr && m_pFrame->Serial() > nSerial);
    });
    if (!arrived || m_pFrame == nullptr || m_pFrame->Serial() <= nSerial) {
        return nullptr;
    }
    return m_pFrame;
}

void CFrameSlot::Close() {
    {
        CMutexLock lock(m_mutex);
        m_bClosed = true;
    }
    m_arrived.notify_all();
}
