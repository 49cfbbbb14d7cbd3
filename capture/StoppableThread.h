#pragma once

#include "platform/ThreadAnnotations.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>

class IClock;

// A thread running one loop until it is asked to stop; the loop's pauses, on the program's
// clock, end at once when it is. Stopped and joined on destruction.
class CStoppableThread {
public:
    // clock outlives the thread.
    explicit CStoppableThread(const IClock& clock) : m_clock(clock) {}
    ~CStoppableThread();
    CStoppableThread(const CStoppableThread&) = delete;
    CStoppableThread& operator=(const CStoppableThread&) = delete;

    // Runs loop on a new thread (nothing when one runs already).
    void Start(std::function<void()> loop);
    // Asks the loop to end and waits for it.
    void Stop();
    // For the loop: sleeps up to delay; false when the thread is to stop.
    bool Pause(std::chrono::milliseconds delay);
    bool Stopping();

private:
    const IClock& m_clock;
    CMutex m_mutex;
    std::condition_variable m_wake;
    bool m_bStop GUARDED_BY(m_mutex) = false;
    std::thread m_thread;
};
