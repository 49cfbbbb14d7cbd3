#pragma once

#include "platform/Clock.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

// The hand-over between a camera's worker and an action's own thread: Push never waits;
// when the queue is full the oldest item makes room. The consumer waits with a deadline on
// the program's clock, so it can keep its own timers (batching, retries, a network loop).
template <typename T> class CBoundedQueue {
public:
    // Deadlines are monotonic times of clock (IClock::MonotonicMs); clock outlives the queue.
    CBoundedQueue(const IClock& clock, size_t nCapacity) : m_clock(clock), m_nCapacity(nCapacity) {}

    // Adds item at the end. False when the oldest item was dropped to make room (or the
    // queue is closed and the item itself was dropped).
    bool Push(T item) {
        bool kept = true;
        {
            std::lock_guard lock(m_mutex);
            if (m_bClosed) {
                return false;
            }
            if (m_items.size() >= m_nCapacity) {
                m_items.pop_front();
                kept = false;
            }
            m_items.push_back(std::move(item));
        }
        m_ready.notify_one();
        return kept;
    }

    // The first item, waiting until there is one, the queue is closed or the deadline has
    // passed (then empty). Items still queued at Close are handed out before the end.
    std::optional<T> PopUntil(int64_t deadlineMs) {
        std::unique_lock lock(m_mutex);
        m_clock.WaitUntil(lock, m_ready, deadlineMs,
                          [this] { return !m_items.empty() || m_bClosed; });
        return PopLocked();
    }

    // The first item if there is one, without waiting.
    std::optional<T> TryPop() {
        std::lock_guard lock(m_mutex);
        return PopLocked();
    }

    // Waits until the queue is closed or the deadline has passed, items or not.
    void WaitForClose(int64_t deadlineMs) {
        std::unique_lock lock(m_mutex);
        m_clock.WaitUntil(lock, m_ready, deadlineMs, [this] { return m_bClosed; });
    }

    // Wakes the consumer for good: it drains what is left, then every wait returns at once.
    void Close() {
        {
            std::lock_guard lock(m_mutex);
            m_bClosed = true;
        }
        m_ready.notify_all();
    }

    bool Closed() const {
        std::lock_guard lock(m_mutex);
        return m_bClosed;
    }

    size_t Size() const {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }

private:
    std::optional<T> PopLocked() {
        if (m_items.empty()) {
            return std::nullopt;
        }
        T item = std::move(m_items.front());
        m_items.pop_front();
        return item;
    }

    const IClock& m_clock;
    const size_t m_nCapacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<T> m_items;
    bool m_bClosed = false;
};
