#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/Clock.h"
#include "platform/LockOrder.h"
#include "platform/Mutex.h"
#include "platform/ThreadSafety.h"

namespace zembrak::platform {

// A mutex that a caller waits for only until its own deadline: for a call with a time-out of its own
// whose work another caller may be holding for much longer. Not recursive. Held with TimedMutex::Hold,
// which Clang's thread-safety analysis sees. Constructed with its place in the lock order, as Mutex is.
class ZBK_CAPABILITY("mutex") TimedMutex {
public:
    // Holds a TimedMutex that the caller has just taken with TryLockUntil, until destruction.
    class ZBK_SCOPED_CAPABILITY Hold {
    public:
        Hold(TimedMutex& mutex, std::adopt_lock_t) ZBK_REQUIRES(mutex) : mutex_(mutex) {}
        ~Hold() ZBK_RELEASE() { mutex_.unlock(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        TimedMutex& mutex_;
    };

    explicit TimedMutex(LockLevel level) noexcept : place_(level) {}
    TimedMutex(const TimedMutex&) = delete;
    TimedMutex& operator=(const TimedMutex&) = delete;

    // True with the mutex taken; false, at once for a deadline already past, when it is still held by
    // another caller at the deadline.
    bool TryLockUntil(SteadyClock::time_point deadline) ZBK_TRY_ACQUIRE(true);
    void unlock() ZBK_RELEASE();

private:
    [[no_unique_address]] LockPlace place_;
    Mutex lock_{LockLevel::TimedMutexState};
    std::condition_variable released_;
    bool held_ ZBK_GUARDED_BY(lock_) = false;
};

}  // namespace zembrak::platform
