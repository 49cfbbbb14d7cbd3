#include "capture/StoppableThread.h"

#include "platform/Clock.h"

CStoppableThread::~CStoppableThread() {
    Stop();
}

void CStoppableThread::Start(std::function<void()> loop) {
    if (m_thread.joinable()) {
        return;
    }
    {
        CMutexLock lock(m_mutex);
        m_bStop = false;
    }
    m_thread = std::thread(std::move(loop));
}

void CStoppableThread::Stop() {
    {
        CMutexLock lock(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool CStoppableThread::Pause(std::chrono::milliseconds delay) {
    CMutexLock lock(m_mutex);
    return !m_clock.WaitFor(lock.Native(), m_wake, delay.count(),
                            [this]() REQUIRES(m_mutex) { return m_bStop; });
}

bool CStoppableThread::Stopping() {
    CMutexLock lock(m_mutex);
    return m_bStop;
}
