#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>

#include "platform/LockOrder.h"
#include "platform/Mutex.h"
#include "platform/ThreadSafety.h"

namespace zembrak::platform {

// A mutex that hands itself over in the order it was asked for. A plain mutex lets the thread that just
// released it take it again before a woken waiter runs, so a thread that locks in a tight loop can keep
// another out for as long as it likes; here each lock waits only for those asked before it.
// Meets BasicLockable (std::lock_guard, std::unique_lock); not recursive. Held with FairMutex::Hold, which
// Clang's thread-safety analysis sees (it cannot see std::lock_guard). Constructed with its place in the
// lock order, as Mutex is.
class ZBK_CAPABILITY("mutex") FairMutex {
public:
    // Holds the mutex from construction to destruction.
    class ZBK_SCOPED_CAPABILITY Hold {
    public:
        explicit Hold(FairMutex& mutex) ZBK_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
        ~Hold() ZBK_RELEASE() { mutex_.unlock(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        FairMutex& mutex_;
    };

    explicit FairMutex(LockLevel level) noexcept : place_(level) {}
    FairMutex(const FairMutex&) = delete;
    FairMutex& operator=(const FairMutex&) = delete;

    void lock() ZBK_ACQUIRE();
    void unlock() ZBK_RELEASE();

    // Threads waiting in lock() now (for tests).
    std::size_t Waiting() const;

private:
    [[no_unique_address]] LockPlace place_;
    mutable Mutex lock_{LockLevel::FairMutexTurn};
    std::condition_variable turn_;
    uint64_t next_ ZBK_GUARDED_BY(lock_) = 0;
    uint64_t serving_ ZBK_GUARDED_BY(lock_) = 0;
};

}  // namespace zembrak::platform
