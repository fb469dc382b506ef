#pragma once

#include <mutex>

#include "platform/LockOrder.h"
#include "platform/ThreadSafety.h"

namespace zembrak::platform {

// std::mutex as a lock that Clang's thread-safety analysis knows: fields marked ZBK_GUARDED_BY(m) of a
// Mutex m are checked to be touched only with it held. Taken with MutexLock (which also waits on
// condition variables); std::lock_guard would lock it unseen by the analysis. Constructed with its place in
// the lock order (platform/LockOrder.def), which the builds with the check hold every take against.
class ZBK_CAPABILITY("mutex") Mutex {
public:
    explicit constexpr Mutex(LockLevel level) noexcept : place_(level) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ZBK_ACQUIRE() {
        place_.Take([this] { mutex_.lock(); });
    }
    void unlock() ZBK_RELEASE() {
        place_.Released();
        mutex_.unlock();
    }
    bool try_lock() ZBK_TRY_ACQUIRE(true) {
        if (!mutex_.try_lock()) {
            return false;
        }
        place_.TookWithoutWaiting();
        return true;
    }

private:
    friend class MutexLock;

    [[no_unique_address]] LockPlace place_;
    std::mutex mutex_;
};

}  // namespace zembrak::platform
