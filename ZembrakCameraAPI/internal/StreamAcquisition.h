#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zembrak::CameraAPI {

// The acquisition state of one stream of a camera, the same for every camera family: a Start is one step
// for every Stop, and the calls that wait for a frame hold no lock that a Stop needs.
//
// A Start holds the control lock from its first step (the stream settings read from the camera's
// description) to its last (the camera's start command) and checks, between its steps, whether a Stop has
// been called since it was called. A Stop marks the stream stopped before it waits for anything (RequestStop): no new
// wait begins, a Start in progress gives up at its next check with ZBK_ERROR_FAILED_TO_START, and the
// Start's abortable step (a TLS connect, say) is ended by the caller. The Stop then ends the waits for a
// frame and waits until they have left (WakeWaiters), and only then takes the control lock: after the Start,
// so it stops whatever that Start opened, the camera's acquisition included. The stream is started
// (Started) exactly when a Start has answered ZBK_OK and no Stop has begun since.
//
// Lock order: the control lock, then the owner's locks that it takes with the state (a camera's callback
// lock), then the state lock. No thread is waited for while the state lock is held.
class StreamAcquisition {
public:
    // What becomes of a call that wants to wait for a frame.
    enum class Entry { kEntered, kNotStarted, kInterrupted };

    // A call counted among the stream's waiters until it is destroyed: a Stop waits until it has left
    // before it lets the stream's resources go.
    class Waiter {
    public:
        Waiter() = default;
        ~Waiter();
        Waiter(Waiter&& other) noexcept;
        Waiter& operator=(Waiter&&) = delete;
        Waiter(const Waiter&) = delete;
        Waiter& operator=(const Waiter&) = delete;

    private:
        friend class StreamAcquisition;
        StreamAcquisition* owner_ = nullptr;
    };

    StreamAcquisition() = default;
    StreamAcquisition(const StreamAcquisition&) = delete;
    StreamAcquisition& operator=(const StreamAcquisition&) = delete;

    // Held through a whole Start and through the closing part of a Stop.
    std::mutex& Control() { return control_; }
    // The state lock: the owner's own per-stream fields that waits read (an event handle, a spare block)
    // are guarded by it too.
    std::mutex& Lock() const { return lock_; }

    // ---- a Start ----

    // Taken as the Start is called, before it waits for the control lock: a Stop called after the Start
    // counts against it even when the Stop gets the control lock first.
    uint64_t StartMark() const;

    // ---- a Start, with the control lock held ----

    // False when the stream is started already.
    bool BeginStart() const { return !Started(); }
    // A Stop began since the Start began, or the camera is being let go.
    bool Stopped(uint64_t since) const;
    // Marks the beginning of an abortable step (RequestStop then reports it); false, and not marked, when
    // a Stop came already.
    bool BeginAbortable(uint64_t since);
    void EndAbortable();
    // Waits up to `pause` unless a Stop comes; true when one came.
    bool PauseUnlessStopped(uint64_t since, std::chrono::milliseconds pause);
    // Marks the stream started unless a Stop came since; false then. `alongside` runs under the state
    // lock when the stream is marked (the owner's locks taken before it are held too).
    template <class Alongside>
    bool MarkStarted(uint64_t since, Alongside&& alongside) {
        {
            const std::lock_guard guard(lock_);
            if (StoppedLocked(since)) {
                return false;
            }
            started_ = true;
            alongside();
        }
        return true;
    }
    bool MarkStarted(uint64_t since) {
        return MarkStarted(since, [] {});
    }

    // ---- a Stop, any thread ----

    // Marks the stream stopped and counts the Stop. True when a Start is in its abortable step, which the
    // caller then ends.
    bool RequestStop();
    // The camera is being let go: every Start gives up and no wait begins from now on, until Reset. True
    // when a Start is in its abortable step, which the caller then ends. The started mark stays for the
    // Stop that follows.
    bool Interrupt();
    void Reset();
    bool Interrupted() const;
    // Calls `wake` until no call waits any more, for a wake that ends only the waits under way: a wait
    // may begin right after a wake, before the stream was marked stopped by the caller.
    template <class Wake>
    void WakeWaiters(Wake&& wake) {
        std::unique_lock lock(lock_);
        while (waiters_ > 0) {
            lock.unlock();
            wake();
            lock.lock();
            changed_.wait_for(lock, kWakeRetry, [this] { return waiters_ == 0; });
        }
    }

    // Calls `end` once and waits until no call waits any more. `end` must end every wait, also one that
    // begins after it (an event closed until the stream is opened again), so it never has to be repeated.
    template <class End>
    void EndWaits(End&& end) {
        end();
        std::unique_lock lock(lock_);
        changed_.wait(lock, [this] { return waiters_ == 0; });
    }

    // ---- the calls that wait for a frame ----

    bool Started() const;
    // Counts the call in as a waiter when the stream is started and not interrupted. `alongside` runs
    // under the state lock once the call is counted (to read what the wait needs).
    template <class Alongside>
    Entry Enter(Waiter& waiter, Alongside&& alongside) {
        const std::lock_guard guard(lock_);
        if (!started_) {
            return Entry::kNotStarted;
        }
        if (interrupted_) {
            return Entry::kInterrupted;
        }
        ++waiters_;
        waiter.owner_ = this;
        alongside();
        return Entry::kEntered;
    }

    // Forgets everything but the interruption mark: the stream the state belonged to is gone (its
    // device was closed). With the control lock held.
    void Clear();

private:
    // How long a stopper gives the waits before it wakes them again.
    static constexpr auto kWakeRetry = std::chrono::milliseconds(2);

    bool StoppedLocked(uint64_t since) const { return stops_ != since || interrupted_; }
    void Leave();

    std::mutex control_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool started_ = false;
    // A Start is in an abortable step.
    bool opening_ = false;
    bool interrupted_ = false;
    // Counts the Stops so far: a Start that sees it change gives up.
    uint64_t stops_ = 0;
    int waiters_ = 0;
};

}  // namespace zembrak::CameraAPI
