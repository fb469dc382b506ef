#pragma once

#include <shared_mutex>

#include "platform/LockOrder.h"
#include "platform/ThreadSafety.h"

namespace zembrak::platform {

// std::shared_mutex as a lock that Clang's thread-safety analysis knows (see Mutex). A shared hold takes
// its place in the lock order as an exclusive one does.
class ZBK_CAPABILITY("shared mutex") SharedMutex {
public:
    explicit SharedMutex(LockLevel level) noexcept : place_(level) {}
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock() ZBK_ACQUIRE() {
        place_.Take([this] { mutex_.lock(); });
    }
    void unlock() ZBK_RELEASE() {
        place_.Released();
        mutex_.unlock();
    }
    void lock_shared() ZBK_ACQUIRE_SHARED() {
        place_.Take([this] { mutex_.lock_shared(); });
    }
    void unlock_shared() ZBK_RELEASE_SHARED() {
        place_.Released();
        mutex_.unlock_shared();
    }

private:
    [[no_unique_address]] LockPlace place_;
    std::shared_mutex mutex_;
};

}  // namespace zembrak::platform
