#pragma once

#include <mutex>

#include "platform/ThreadSafety.h"

namespace zembrak::platform {

// std::mutex as a lock that Clang's thread-safety analysis knows: fields marked ZBK_GUARDED_BY(m) of a
// Mutex m are checked to be touched only with it held. Taken with MutexLock (which also waits on
// condition variables); std::lock_guard would lock it unseen by the analysis.
class ZBK_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ZBK_ACQUIRE() { mutex_.lock(); }
    void unlock() ZBK_RELEASE() { mutex_.unlock(); }
    bool try_lock() ZBK_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    friend class MutexLock;

    std::mutex mutex_;
};

}  // namespace zembrak::platform
