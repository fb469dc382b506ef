#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/LockOrder.h"
#include "platform/Mutex.h"
#include "platform/ThreadSafety.h"

namespace zembrak::platform {

// Holds a Mutex from construction to destruction, like std::unique_lock: it may let it go and take it
// again in between, and it waits on a std::condition_variable. A wait's predicate runs with the mutex held
// but the analysis cannot see that through the standard library: a predicate that reads guarded fields
// says so itself, `[this]() ZBK_REQUIRES(mutex_) { ... }`.
class ZBK_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ZBK_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    // Takes a Mutex that the caller has just locked with try_lock.
    MutexLock(Mutex& mutex, std::adopt_lock_t) ZBK_REQUIRES(mutex) : mutex_(mutex) {}
    ~MutexLock() ZBK_RELEASE() {
        if (held_) {
            mutex_.unlock();
        }
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Unlock() ZBK_RELEASE() {
        mutex_.unlock();
        held_ = false;
    }
    void Relock() ZBK_ACQUIRE() {
        mutex_.lock();
        held_ = true;
    }

    template <class Predicate>
    void Wait(std::condition_variable& condition, Predicate predicate) {
        Waiting waiting(mutex_.mutex_, mutex_.place_);
        condition.wait(waiting.lock, predicate);
    }
    // One wait without a predicate, for a caller that looks at its own condition again after every wake
    // (spurious ones included).
    void Wait(std::condition_variable& condition) {
        Waiting waiting(mutex_.mutex_, mutex_.place_);
        condition.wait(waiting.lock);
    }
    template <class Clock, class Duration>
    void WaitUntil(std::condition_variable& condition, std::chrono::time_point<Clock, Duration> deadline) {
        Waiting waiting(mutex_.mutex_, mutex_.place_);
        condition.wait_until(waiting.lock, deadline);
    }
    // False when the time ran out with the predicate still false.
    template <class Rep, class Period, class Predicate>
    bool WaitFor(std::condition_variable& condition, std::chrono::duration<Rep, Period> time,
                 Predicate predicate) {
        Waiting waiting(mutex_.mutex_, mutex_.place_);
        return condition.wait_for(waiting.lock, time, predicate);
    }
    template <class Clock, class Duration, class Predicate>
    bool WaitUntil(std::condition_variable& condition, std::chrono::time_point<Clock, Duration> deadline,
                   Predicate predicate) {
        Waiting waiting(mutex_.mutex_, mutex_.place_);
        return condition.wait_until(waiting.lock, deadline, predicate);
    }

private:
    // The held mutex as a condition variable takes it, for one wait. The wait lets it go and takes it back
    // with the thread's other locks still held, so it is held against the order as a first take would be;
    // the thread stays recorded as holding it (it runs nothing but the predicate meanwhile, with the mutex
    // held). The mutex stays held afterwards, also when the predicate throws.
    struct Waiting {
        Waiting(std::mutex& mutex, const LockPlace& place)
            : lock((place.Retaking(), mutex), std::adopt_lock) {}
        ~Waiting() { lock.release(); }
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

        std::unique_lock<std::mutex> lock;
    };

    Mutex& mutex_;
    bool held_ = true;
};

}  // namespace zembrak::platform
