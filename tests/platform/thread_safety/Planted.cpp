// Compiled by check.sh under clang with the flags of the clang build, once per case: case 0 uses the
// guarded field as it must be used and compiles; each other case plants one wrong access, which must fail.
#include <condition_variable>
#include <mutex>

#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/ThreadSafety.h"

namespace {

class Counter {
public:
    void Locked() {
        const zembrak::platform::MutexLock lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    void AddLocked() ZBK_REQUIRES(mutex_) { ++count_; }
    void Waits() {
        zembrak::platform::MutexLock lock(mutex_);
        lock.Wait(changed_, [this]() ZBK_REQUIRES(mutex_) { return count_ > 0; });
        AddLocked();
        lock.Unlock();
        lock.Relock();
        --count_;
    }
    // The outer lock before the guarded one, as declared.
    void Ordered() {
        const zembrak::platform::MutexLock outer(outer_);
        const zembrak::platform::MutexLock lock(mutex_);
        ++count_;
    }
    void Tries() {
        if (!mutex_.try_lock()) {
            return;
        }
        const zembrak::platform::MutexLock lock(mutex_, std::adopt_lock);
        ++count_;
    }

#if ZBK_CASE == 1
    void Planted() {
        ++count_;
    }
#elif ZBK_CASE == 2
    int Planted() const {
        return count_;
    }
#elif ZBK_CASE == 3
    void Planted() {
        AddLocked();
    }
#elif ZBK_CASE == 4
    void Planted() {
        zembrak::platform::MutexLock lock(mutex_);
        lock.Unlock();
        ++count_;
    }
#elif ZBK_CASE == 5
    void Planted() {
        zembrak::platform::MutexLock lock(mutex_);
        lock.Wait(changed_, [this] { return count_ > 0; });
    }
#elif ZBK_CASE == 6
    void Planted() {
        const std::lock_guard lock(mutex_);
        ++count_;
    }
#elif ZBK_CASE == 7
    void Planted() {
        const zembrak::platform::MutexLock lock(mutex_);
        const zembrak::platform::MutexLock outer(outer_);
        ++count_;
    }
#endif

private:
    zembrak::platform::Mutex outer_ ZBK_ACQUIRED_BEFORE(mutex_){zembrak::platform::LockLevel::CameraCommand};
    mutable zembrak::platform::Mutex mutex_{zembrak::platform::LockLevel::CameraCallback};
    std::condition_variable changed_;
    int count_ ZBK_GUARDED_BY(mutex_) = 0;
};

}  // namespace

int main() {
    Counter counter;
    counter.Locked();
    counter.Waits();
    counter.Ordered();
    counter.Tries();
#if ZBK_CASE != 0
    counter.Planted();
#endif
    return 0;
}
