// Compiled by check.sh under clang with the flags of the clang build, once per case: case 0 uses the
// guarded field as it must be used and compiles; each other case plants one wrong access, which must fail.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ZembrakCameraAPI/internal/StreamAcquisition.h"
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

// The streams of a camera as Camera_impl keeps them: fields guarded by each stream's control lock (the lock
// held through a whole Start), and functions that need one stream's control lock, named per stream.
class Streams {
public:
    void Start(unsigned s) {
        const uint64_t since = streams_[s].acquisition.StartMark();
        const zembrak::platform::MutexLock control(streams_[s].acquisition.Control());
        Open(s, since);
        if (!streams_[s].acquisition.MarkStarted(since)) {
            streams_[s].running = false;
        }
    }
    void Open(unsigned s, uint64_t since) ZBK_REQUIRES(streams_[s].acquisition.Control()) {
        streams_[s].buffers.push_back(1);
        streams_[s].running = streams_[s].acquisition.BeginAbortable(since);
        streams_[s].acquisition.EndAbortable();
    }

#if ZBK_CASE == 8
    void Planted(unsigned s) {
        streams_[s].running = false;
    }
#elif ZBK_CASE == 9
    void Planted(unsigned s) {
        const zembrak::platform::MutexLock control(streams_[s + 1].acquisition.Control());
        Open(s, 0);
    }
#elif ZBK_CASE == 10
    void Planted(unsigned s) {
        (void)streams_[s].acquisition.BeginAbortable(0);
    }
#endif

private:
    struct Stream {
        zembrak::CameraAPI::StreamAcquisition acquisition;
        std::vector<int> buffers ZBK_GUARDED_BY(acquisition.Control());
        bool running ZBK_GUARDED_BY(acquisition.Control()) = false;
    };
    std::array<Stream, 2> streams_;
};

}  // namespace

int main() {
    Counter counter;
    counter.Locked();
    counter.Waits();
    counter.Ordered();
    counter.Tries();
    Streams streams;
    streams.Start(0);
#if ZBK_CASE >= 8
    streams.Planted(0);
#elif ZBK_CASE != 0
    counter.Planted();
#endif
    return 0;
}
