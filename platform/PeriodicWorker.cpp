/*
 * Runs a caller's round repeatedly on its own thread, sleeping between rounds until the time each
 * one returned. The owner and the thread meet in Shared, whose flags are changed under its lock
 * and then announced through the condition variable. A stop or wake that arrives during a round is
 * kept in its flag and acted on once the round returns.
 */
#include "platform/PeriodicWorker.h"

#include <utility>

#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/ThreadSafety.h"

namespace zembrak::platform {

// A stop by the owner clears running and sets stopped; a round that ends the worker clears only
// running, so Stopping stays false then.
struct PeriodicWorker::Control::Shared {
    mutable Mutex lock{LockLevel::PeriodicWorker};
    std::condition_variable wake;
    bool running ZBK_GUARDED_BY(lock) = true;
    // Stopped by the owner, as opposed to ended by a round.
    bool stopped ZBK_GUARDED_BY(lock) = false;
    bool woken ZBK_GUARDED_BY(lock) = false;

    void RequestStop() noexcept {
        {
            // Setting the flags under the lock keeps a stop from slipping in between the thread's
            // test of them and its sleep, where the notification would be lost.
            const MutexLock guard(lock);
            stopped = true;
            running = false;
        }
        wake.notify_all();
    }
};

bool PeriodicWorker::Control::Stopping() const {
    const MutexLock guard(shared_.lock);
    return shared_.stopped;
}

PeriodicWorker::PeriodicWorker() = default;

PeriodicWorker::~PeriodicWorker() = default;

PeriodicWorker::PeriodicWorker(PeriodicWorker&& other) noexcept = default;

PeriodicWorker& PeriodicWorker::operator=(PeriodicWorker&& other) noexcept = default;

bool PeriodicWorker::Start(Round round, std::function<void()> atStart, Stack stack) {
    return thread_.Start(
        [round = std::move(round), atStart = std::move(atStart)](Control::Shared& shared) {
            if (atStart) {
                atStart();
            }
            Loop(shared, round);
        },
        stack);
}

void PeriodicWorker::Loop(Control::Shared& shared, const Round& round) {
    const Control control(shared);
    for (;;) {
        // Called without the lock, so the round may itself use Stopping or Wake, which take it.
        const Next next = round(control);
        MutexLock lock(shared.lock);
        if (!next) {
            shared.running = false;
            return;
        }
        (void)lock.WaitUntil(shared.wake, *next,
                             [&]() ZBK_REQUIRES(shared.lock) { return shared.stopped || shared.woken; });
        // Tested before the wake flag is cleared, so a stop wins over a wake or a due time.
        if (shared.stopped) {
            return;
        }
        // Several wakes before this point bring forward just one round.
        shared.woken = false;
    }
}

void PeriodicWorker::Stop() noexcept {
    thread_.Stop();
}

void PeriodicWorker::Wake() {
    const auto& shared = thread_.Shared();
    if (!shared) {
        return;
    }
    {
        const MutexLock guard(shared->lock);
        shared->woken = true;
    }
    shared->wake.notify_all();
}

bool PeriodicWorker::Running() const {
    const auto& shared = thread_.Shared();
    if (!shared) {
        return false;
    }
    const MutexLock guard(shared->lock);
    return shared->running;
}

}  // namespace zembrak::platform
