#pragma once

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/SecureWipe.h"

namespace zembrak::platform {

// Joins the thread, or detaches it when called on that very thread (a callback ending its own worker),
// which cannot be joined. Does nothing for a thread that is not joinable; never throws.
void JoinOrDetach(std::thread& thread) noexcept;

// What a thread does with its stack as it ends: threads that may handle secrets (a session's credentials)
// have it wiped, since the C library hands a finished thread's stack to the next thread unwiped.
enum class ThreadStack { kKeep, kWipe };

// A thread and the state it shares with its owner, which the owner may end from any thread, the thread's
// own included: the work it runs may stop its owner, or destroy it (an application callback deleting its
// camera). The rule every worker of the library follows, written once:
// - the state belongs to the thread as much as to the owner (both hold it), so it outlives whichever goes
//   first; the thread touches nothing of the owner once its work has returned;
// - Start stops the previous thread before it starts the next, so one owner never has two;
// - Stop asks the state to stop, then joins the thread, or detaches it when called on that very thread;
// - with ThreadStack::kWipe the thread wipes its stack as it ends.
// `State` is default-constructible and has `void RequestStop() noexcept`, which must end the work's waits.
// The object itself is not synchronised: its owner guards it with its own lock.
template <typename State>
class OwnedThread {
public:
    OwnedThread() = default;
    // Stops the thread as Stop does.
    ~OwnedThread() { Stop(); }
    OwnedThread(OwnedThread&& other) noexcept = default;
    // Stops this object's thread first.
    OwnedThread& operator=(OwnedThread&& other) noexcept {
        if (this != &other) {
            Stop();
            thread_ = std::move(other.thread_);
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;

    // Stops a previous thread, then runs work(state) on a new one with a new state. False when no thread
    // could be made (nothing runs then, and no state is kept).
    template <typename Work>
    bool Start(Work work, ThreadStack stack = ThreadStack::kKeep) {
        Stop();
        auto state = std::make_shared<State>();
        try {
            // The thread holds the state and the work itself: neither may live in the owner, which may be
            // gone by the time the work returns.
            thread_ = std::thread([state, work = std::move(work), stack]() mutable {
                work(*state);
                if (stack == ThreadStack::kWipe) {
                    SecureWipe::ThreadStack();
                }
            });
        } catch (const std::system_error&) {
            return false;
        }
        state_ = std::move(state);
        return true;
    }
    // Asks the work to end without waiting for it, for an owner that must first wake it otherwise.
    void RequestStop() noexcept {
        if (state_) {
            state_->RequestStop();
        }
    }
    // Asks the work to end, then joins the thread, or detaches it when called on that very thread. From
    // any thread; never throws.
    void Stop() noexcept {
        RequestStop();
        JoinOrDetach(thread_);
    }
    // The state of the thread started last; null before the first Start.
    const std::shared_ptr<State>& Shared() const { return state_; }
    // A thread was started and has not been joined or detached yet.
    bool Joinable() const { return thread_.joinable(); }
    // True when called on the thread itself.
    bool OnOwnThread() const { return thread_.joinable() && thread_.get_id() == std::this_thread::get_id(); }

private:
    std::thread thread_;
    std::shared_ptr<State> state_;
};

}  // namespace zembrak::platform
