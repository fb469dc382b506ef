#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/OwnedThread.h"

namespace zembrak::CameraAPI {

// Marks the calling thread, for its whole life, as a camera worker thread that calls application
// callbacks. Another thread may be joining such a thread at any moment, so code that runs on it must never
// wait for other threads' calls to finish.
void MarkCallbackThread() noexcept;
// True on a thread marked so.
bool OnCallbackThread() noexcept;

// A worker thread that calls application callbacks in a loop, and that its owner may end from any
// thread, the worker's own included: an application callback may stop, disconnect or even delete the
// camera that called it. The thread is a platform::OwnedThread (its stack wiped as it ends): its loop must
// leave without touching its owner once a callback returns and the state says it is to end.
class CallbackWorker {
public:
    struct State {
        std::atomic<bool> running{true};
        // Set as the loop returns; until then a callback may still be running on the thread.
        std::atomic<bool> finished{false};

        void RequestStop() noexcept { running.store(false); }
    };

    // Runs loop(state) on a new thread. False when no thread could be made (nothing runs then).
    bool Start(std::function<void(const State&)> loop);
    // Asks the loop to end without waiting for it, for an owner that must then wake the loop.
    void RequestEnd() noexcept;
    // Asks the loop to end, then joins the thread, or detaches it when called on that very thread.
    // Never throws.
    void End() noexcept;
    // The state of the thread started last, for owners that must know whether a detached loop is still
    // inside a callback; null before the first Start.
    std::shared_ptr<const State> Watch() const { return thread_.Shared(); }
    bool Joinable() const { return thread_.Joinable(); }
    // True when called on the worker's own thread.
    bool OnOwnThread() const { return thread_.OnOwnThread(); }

private:
    // Destroying or moving over the worker ends its thread as End does.
    platform::OwnedThread<State> thread_;
};

}  // namespace zembrak::CameraAPI
