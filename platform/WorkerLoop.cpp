#include "platform/WorkerLoop.h"

#include "platform/Clock.h"

CWorkerLoop::CWorkerLoop(const IClock& clock, CMutex& mutex, std::condition_variable& wake)
    : m_clock(clock), m_mutex(mutex), m_wake(wake) {}

CWorkerLoop::CWorkerLoop(const IClock& clock)
    : m_clock(clock), m_mutex(m_ownMutex), m_wake(m_ownWake) {}

CWorkerLoop::~CWorkerLoop() {
    Stop();
}

bool CWorkerLoop::Start(std::function<void()> body) {
    if (m_thread.joinable()) {
        return false;
    }
    m_stop = std::stop_source();
    m_thread = std::thread(std::move(body));
    return true;
}

void CWorkerLoop::RequestStop() {
    // Stop callbacks run here, without the lock: they may take it themselves. Taking it
    // afterwards puts the request between a waiting body's look at Stopping() and its wait.
    m_stop.request_stop();
    { CMutexLock lock(m_mutex); }
    m_wake.notify_all();
}

void CWorkerLoop::Stop() {
    if (!m_thread.joinable()) {
        return;
    }
    RequestStop();
    m_thread.join();
}

void CWorkerLoop::Wake() {
    m_wake.notify_all();
}

bool CWorkerLoop::WaitUntil(CMutexLock& lock, int64_t untilMs, const std::function<bool()>& ready) {
    m_clock.WaitUntil(lock.Native(), m_wake, untilMs,
                      [&] { return Stopping() || (ready && ready()); });
    return !Stopping();
}

bool CWorkerLoop::WaitFor(CMutexLock& lock, int64_t ms, const std::function<bool()>& ready) {
    return WaitUntil(lock, m_clock.MonotonicMs() + ms, ready);
}

bool CWorkerLoop::Wait(CMutexLock& lock, const std::function<bool()>& ready,
                       std::chrono::milliseconds bound) {
    // Not on the clock: a stepped clock has nothing to wake here.
    const auto done = [&] { return Stopping() || (ready && ready()); };
    if (bound == std::chrono::milliseconds::max()) {
        m_wake.wait(lock.Native(), done);
    } else {
        m_wake.wait_for(lock.Native(), bound, done);
    }
    return !Stopping();
}

bool CWorkerLoop::Pause(int64_t ms) {
    CMutexLock lock(m_mutex);
    return WaitFor(lock, ms, {});
}
