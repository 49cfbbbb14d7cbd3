#pragma once

#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

// A clock that moves only when the test steps it, so tests step time instead of sleeping
// on the wall clock. Calendar and monotonic time move together; a thread waiting on the
// clock wakes when a step reaches its time (or when what it waits for comes true). Local
// time is the machine's for the calendar time asked.
class CSteppedClock : public IClock {
public:
    static constexpr int64_t DefaultNow = 1000000000; // 2001-09-09 01:46:40 UTC
    static constexpr int64_t DefaultMonotonicMs = 1000000;
    // How long AwaitWaiters waits on the wall clock before it gives up.
    static constexpr std::chrono::seconds AwaitLimit{20};

    explicit CSteppedClock(int64_t now = DefaultNow, int64_t monotonicMs = DefaultMonotonicMs);

    int64_t Now() const override;
    std::tm LocalTime(int64_t time) const override;
    int64_t MonotonicMs() const override;
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                   int64_t untilMs, const std::function<bool()>& done) const override;

    // Sets the calendar time, whole seconds; monotonic time stays where it is.
    void SetNow(int64_t now);
    // Moves both times on by ms and wakes the threads whose time has come.
    void Step(int64_t ms);
    // Returns once at least count threads wait on the clock for a time still to come: they
    // have done all they can before the next step. False after AwaitLimit without.
    bool AwaitWaiters(size_t count = 1) const;
    // Steps ms in steps of at most stepMs, each after count threads wait again, so a loop
    // paced by the clock runs once per period as it would in real time.
    bool Advance(int64_t ms, int64_t stepMs, size_t count = 1);

private:
    struct SWaiter {
        std::mutex* pMutex;
        std::condition_variable* pWake;
        int64_t nUntilMs;
    };
    size_t Sleeping() const; // under m_mutex

    std::atomic<int64_t> m_nCalendarMs;
    std::atomic<int64_t> m_nMonotonicMs;
    // The waiters, by address. A step holds m_mutex while it takes each waiter's own lock
    // to wake it, so a waiter joins and leaves the list without holding its lock.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    mutable std::vector<const SWaiter*> m_aWaiters;
};
