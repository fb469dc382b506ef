#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/Mutex.h"
#include "platform/ThreadSafety.h"

namespace zembrak::platform {

// Holds a Mutex from construction to destruction, like std::unique_lock: it may let it go and take it
// again in between, and it waits on a std::condition_variable. A wait's predicate runs with the mutex held
// but the analysis cannot see that through the standard library: a predicate that reads guarded fields
// says so itself, `[this]() ZBK_REQUIRES(mutex_) { ... }`.
class ZBK_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ZBK_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    // Takes a Mutex that the caller has just locked with try_lock.
    MutexLock(Mutex& mutex, std::adopt_lock_t) ZBK_REQUIRES(mutex) : lock_(mutex.mutex_, std::adopt_lock) {}
    ~MutexLock() ZBK_RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Unlock() ZBK_RELEASE() { lock_.unlock(); }
    void Relock() ZBK_ACQUIRE() { lock_.lock(); }

    template <class Predicate>
    void Wait(std::condition_variable& condition, Predicate predicate) {
        condition.wait(lock_, predicate);
    }
    // One wait without a predicate, for a caller that looks at its own condition again after every wake
    // (spurious ones included).
    void Wait(std::condition_variable& condition) { condition.wait(lock_); }
    template <class Clock, class Duration>
    void WaitUntil(std::condition_variable& condition, std::chrono::time_point<Clock, Duration> deadline) {
        condition.wait_until(lock_, deadline);
    }
    // False when the time ran out with the predicate still false.
    template <class Rep, class Period, class Predicate>
    bool WaitFor(std::condition_variable& condition, std::chrono::duration<Rep, Period> time,
                 Predicate predicate) {
        return condition.wait_for(lock_, time, predicate);
    }
    template <class Clock, class Duration, class Predicate>
    bool WaitUntil(std::condition_variable& condition, std::chrono::time_point<Clock, Duration> deadline,
                   Predicate predicate) {
        return condition.wait_until(lock_, deadline, predicate);
    }

private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace zembrak::platform
