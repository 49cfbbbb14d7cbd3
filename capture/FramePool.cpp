#include "capture/FramePool.h"

#include <utility>

CPixelBuffer CFramePool::Take() {
    CMutexLock lock(m_mutex);
    if (m_aSpare.empty()) {
        return {};
    }
    CPixelBuffer buffer = std::move(m_aSpare.back());
    m_aSpare.pop_back();
    return buffer;
}

void CFramePool::Give(CPixelBuffer buffer) {
    {
        CMutexLock lock(m_mutex);
        if (m_aSpare.size() < FramePoolSize) {
            m_aSpare.push_back(std::move(buffer));
            return;
        }
    }
    // A buffer beyond the pool's size is freed here, outside the lock.
}
