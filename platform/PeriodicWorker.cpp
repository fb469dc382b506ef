#include "platform/PeriodicWorker.h"

#include <system_error>
#include <utility>

#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/SecureWipe.h"
#include "platform/ThreadSafety.h"

namespace zembrak::platform {

struct PeriodicWorker::Control::Shared {
    mutable Mutex lock{LockLevel::PeriodicWorker};
    std::condition_variable wake;
    bool running ZBK_GUARDED_BY(lock) = true;
    // Stopped by the owner, as opposed to ended by a round.
    bool stopped ZBK_GUARDED_BY(lock) = false;
    bool woken ZBK_GUARDED_BY(lock) = false;
};

bool PeriodicWorker::Control::Stopping() const {
    const MutexLock guard(shared_.lock);
    return shared_.stopped;
}

PeriodicWorker::~PeriodicWorker() {
    Stop();
}

PeriodicWorker::PeriodicWorker(PeriodicWorker&& other) noexcept
    : thread_(std::move(other.thread_)), shared_(std::move(other.shared_)) {}

PeriodicWorker& PeriodicWorker::operator=(PeriodicWorker&& other) noexcept {
    if (this != &other) {
        Stop();
        thread_ = std::move(other.thread_);
        shared_ = std::move(other.shared_);
    }
    return *this;
}

bool PeriodicWorker::Start(Round round, std::function<void()> atStart, Stack stack) {
    Stop();
    auto shared = std::make_shared<Control::Shared>();
    try {
        // The thread holds the shared state and the round itself: neither may live in the owner, which
        // may be gone by the time a round returns.
        thread_ = std::thread([shared, round = std::move(round), atStart = std::move(atStart), stack] {
            if (atStart) {
                atStart();
            }
            Loop(shared, round);
            if (stack == Stack::kWipe) {
                SecureWipe::ThreadStack();
            }
        });
    } catch (const std::system_error&) {
        return false;
    }
    shared_ = std::move(shared);
    return true;
}

void PeriodicWorker::Loop(const std::shared_ptr<Control::Shared>& shared, const Round& round) {
    const Control control(*shared);
    for (;;) {
        const Next next = round(control);
        MutexLock lock(shared->lock);
        if (!next) {
            shared->running = false;
            return;
        }
        (void)lock.WaitUntil(shared->wake, *next,
                             [&]() ZBK_REQUIRES(shared->lock) { return shared->stopped || shared->woken; });
        if (shared->stopped) {
            return;
        }
        shared->woken = false;
    }
}

void PeriodicWorker::Stop() noexcept {
    if (shared_) {
        {
            const MutexLock guard(shared_->lock);
            shared_->stopped = true;
            shared_->running = false;
        }
        shared_->wake.notify_all();
    }
    if (!thread_.joinable()) {
        return;
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void PeriodicWorker::Wake() {
    if (!shared_) {
        return;
    }
    {
        const MutexLock guard(shared_->lock);
        shared_->woken = true;
    }
    shared_->wake.notify_all();
}

bool PeriodicWorker::Running() const {
    if (!shared_) {
        return false;
    }
    const MutexLock guard(shared_->lock);
    return shared_->running;
}

}  // namespace zembrak::platform
