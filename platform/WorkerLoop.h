#pragma once

#include "platform/ThreadAnnotations.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <thread>

class IClock;

// The one way the program runs a thread: a body on a thread of its own until it returns or
// is asked to stop, stopped and joined at the latest on destruction (never detached). The
// body's waits go through the loop: timed ones on the program's clock, so tests step them;
// every wait ends at once when the loop is asked to stop. A body that blocks elsewhere (a
// poll, a transfer, a queue) ends that with a std::stop_callback on StopToken().
//
// The loop waits on its owner's lock and condition: the owner changes what the body waits
// for under that lock and then calls Wake(), so no change is ever missed. A loop made
// without them has its own, for bodies that only pause.
class CWorkerLoop {
public:
    // clock, mutex and wake outlive the loop.
    CWorkerLoop(const IClock& clock, CMutex& mutex, std::condition_variable& wake);
    explicit CWorkerLoop(const IClock& clock);
    ~CWorkerLoop();
    CWorkerLoop(const CWorkerLoop&) = delete;
    CWorkerLoop& operator=(const CWorkerLoop&) = delete;

    // Runs body on a new thread; false (nothing done) while a thread runs already, also one
    // whose body has returned but that was not stopped yet.
    bool Start(std::function<void()> body);
    // Asks the body to end without waiting for it, so several loops stop side by side.
    void RequestStop();
    // Asks the body to end and waits for its thread; nothing when none runs.
    void Stop();
    // Ends the body's wait in progress, after its owner changed what it waits for.
    void Wake();
    // A thread was started and has not been stopped.
    bool Running() const { return m_thread.joinable(); }

    // For the body. True once the loop is asked to stop.
    bool Stopping() const { return m_stop.stop_requested(); }
    std::stop_token StopToken() const { return m_stop.get_token(); }
    // Waits with the owner's lock held (as a condition's wait) until ready() holds or the
    // clock reaches untilMs; ready may be empty. False when the loop is to stop.
    bool WaitUntil(CMutexLock& lock, int64_t untilMs, const std::function<bool()>& ready);
    // WaitUntil ms from now on the clock.
    bool WaitFor(CMutexLock& lock, int64_t ms, const std::function<bool()>& ready);
    // Waits as a condition's wait, not on the clock, until ready() holds (for what another
    // thread brings, not for a time), or at most bound; ready may be empty. False when the
    // loop is to stop.
    bool Wait(CMutexLock& lock, const std::function<bool()>& ready,
              std::chrono::milliseconds bound = std::chrono::milliseconds::max());
    // Sleeps ms on the clock, taking the lock itself; false when the loop is to stop.
    bool Pause(int64_t ms);
    bool Pause(std::chrono::milliseconds delay) { return Pause(delay.count()); }

private:
    const IClock& m_clock;
    CMutex m_ownMutex;
    std::condition_variable m_ownWake;
    CMutex& m_mutex;
    std::condition_variable& m_wake;
    std::stop_source m_stop;
    std::thread m_thread;
};
