#include "tests/support/SteppedClock.h"

#include "platform/TimeText.h"

#include <algorithm>

CSteppedClock::CSteppedClock(int64_t now, int64_t monotonicMs)
    : m_nCalendarMs(now * 1000), m_nMonotonicMs(monotonicMs) {}

int64_t CSteppedClock::Now() const {
    const int64_t ms = m_nCalendarMs.load();
    return ms >= 0 ? ms / 1000 : -((999 - ms) / 1000);
}

std::tm CSteppedClock::LocalTime(int64_t time) const {
    return MachineLocalTime(time);
}

int64_t CSteppedClock::MonotonicMs() const {
    return m_nMonotonicMs.load();
}

bool CSteppedClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                              int64_t untilMs, const std::function<bool()>& done) const {
    const SWaiter waiter{lock.mutex(), &wake, untilMs};
    lock.unlock();
    {
        std::lock_guard guard(m_mutex);
        m_aWaiters.push_back(&waiter);
    }
    m_changed.notify_all();
    lock.lock();
    // Step moves the time before it takes this lock to wake the waiters, so a step never
    // falls between the look at the time and the wait.
    while (!done() && m_nMonotonicMs.load() < untilMs) {
        wake.wait(lock);
    }
    lock.unlock();
    {
        std::lock_guard guard(m_mutex);
        m_aWaiters.erase(std::find(m_aWaiters.begin(), m_aWaiters.end(), &waiter));
    }
    m_changed.notify_all();
    lock.lock();
    return done();
}

void CSteppedClock::SetNow(int64_t now) {
    m_nCalendarMs = now * 1000;
}

void CSteppedClock::Step(int64_t ms) {
    m_nCalendarMs += ms;
    m_nMonotonicMs += ms;
    {
        std::lock_guard guard(m_mutex);
        for (const SWaiter* pWaiter : m_aWaiters) {
            std::lock_guard wake(*pWaiter->pMutex);
            pWaiter->pWake->notify_all();
        }
    }
    m_changed.notify_all();
}

size_t CSteppedClock::Sleeping() const {
    const int64_t now = m_nMonotonicMs.load();
    return size_t(std::count_if(m_aWaiters.begin(), m_aWaiters.end(),
                                [now](const SWaiter* pWaiter) { return pWaiter->nUntilMs > now; }));
}

bool CSteppedClock::AwaitWaiters(size_t count) const {
    std::unique_lock guard(m_mutex);
    return m_changed.wait_for(guard, AwaitLimit, [&] { return Sleeping() >= count; });
}

bool CSteppedClock::Advance(int64_t ms, int64_t stepMs, size_t count) {
    while (ms > 0) {
        if (!AwaitWaiters(count)) {
            return false;
        }
        const int64_t step = std::min(ms, stepMs);
        Step(step);
        ms -= step;
    }
    return AwaitWaiters(count);
}
