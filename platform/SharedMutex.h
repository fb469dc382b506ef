#pragma once

#include <shared_mutex>

#include "platform/ThreadSafety.h"

namespace zembrak::platform {

// std::shared_mutex as a lock that Clang's thread-safety analysis knows (see Mutex).
class ZBK_CAPABILITY("shared mutex") SharedMutex {
public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock() ZBK_ACQUIRE() { mutex_.lock(); }
    void unlock() ZBK_RELEASE() { mutex_.unlock(); }
    void lock_shared() ZBK_ACQUIRE_SHARED() { mutex_.lock_shared(); }
    void unlock_shared() ZBK_RELEASE_SHARED() { mutex_.unlock_shared(); }

private:
    std::shared_mutex mutex_;
};

}  // namespace zembrak::platform
