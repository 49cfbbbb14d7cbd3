#pragma once

#include <mutex>

// Clang's thread-safety analysis (-Wthread-safety) checks at compile time that a member
// marked GUARDED_BY(m) is only touched with m held, and a function marked REQUIRES(m) only
// called so. The marks are empty for other compilers. The analysis knows only locks it is
// told about: guarded classes use CMutex and CMutexLock instead of std::mutex and
// std::lock_guard.
#if defined(__clang__)
#define OMBRELIX_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define OMBRELIX_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) OMBRELIX_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY OMBRELIX_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) OMBRELIX_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) OMBRELIX_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) OMBRELIX_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) OMBRELIX_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define REQUIRES(...) OMBRELIX_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) OMBRELIX_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) OMBRELIX_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) OMBRELIX_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) OMBRELIX_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) OMBRELIX_THREAD_ATTRIBUTE(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS OMBRELIX_THREAD_ATTRIBUTE(no_thread_safety_analysis)

// A std::mutex the analysis knows as a lock.
class CAPABILITY("mutex") CMutex {
public:
    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

private:
    friend class CMutexLock;
    std::mutex m_mutex;
};

// Holds a CMutex for its scope, as std::unique_lock does, so a std::condition_variable can
// wait on it (Native()). The analysis takes the mutex as held for the whole scope, waits
// included: a wait's predicate that reads guarded members says so with REQUIRES.
class SCOPED_CAPABILITY CMutexLock {
public:
    explicit CMutexLock(CMutex& mutex) ACQUIRE(mutex) : m_lock(mutex.m_mutex) {}
    ~CMutexLock() RELEASE() {}
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

    std::unique_lock<std::mutex>& Native() { return m_lock; }

private:
    std::unique_lock<std::mutex> m_lock;
};
