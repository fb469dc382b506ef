#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>

#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/ThreadSafety.h"

namespace zembrak::CameraAPI {

// The acquisition state of one stream of a camera, the same for every camera family: a Start is one step
// for every Stop, and the calls that wait for a frame hold no lock that a Stop needs.
//
// A Start holds the control lock from its first step (the stream settings read from the camera's
// description) to its last (the camera's start command) and checks, between its steps, whether a Stop has
// been called since it was called. A Stop marks the stream stopped before it waits for anything
// (RequestStop): no new wait begins, a Start in progress gives up at its next check with
// ZBK_ERROR_FAILED_TO_START, and the Start's abortable step (a TLS connect, say) is ended by the caller. The
// Stop then ends the waits for a frame and waits until they have left (EndWaits), and only then takes the
// control lock: after the Start, so it stops whatever that Start opened, the camera's acquisition included.
// EndWaits waits only for the calls that were waiting when it was called: a Start that comes in between
// lets new calls wait, and these do not hold up the Stop, which stops them under the control lock.
// The stream is started (Started) exactly when a Start has answered ZBK_OK and no Stop has begun since.
//
// Lock order: platform/LockOrder.def.
class StreamAcquisition {
public:
    // What becomes of a call that wants to wait for a frame.
    enum class Entry { kEntered, kNotStarted, kInterrupted };

    // The steps whose order decides between a Start and a Stop that overlap: the Start's mark and the
    // Stop's request (a Stop that comes before the mark is over for that Start), and the Start's step
    // just before its mark.
    enum class Step { kStartBegin, kStartMark, kStopRequest };
    // Test seam: called on the calling thread at those steps of every stream of the process, so that a
    // test sees the order the streams saw and can hold a Start before its mark. kStartMark and
    // kStopRequest come with the stream's state lock held: the observer must return soon and take no lock
    // of the library. kStartBegin comes with no lock of the stream held. None is set outside tests.
    using Observer = void (*)(Step step);
    static void SetObserver(Observer observer);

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
        // The EndWaits calls made before this call came in: the later ones wait for it.
        uint64_t round_ = 0;
    };

    StreamAcquisition() = default;
    StreamAcquisition(const StreamAcquisition&) = delete;
    StreamAcquisition& operator=(const StreamAcquisition&) = delete;

    // Held through a whole Start and through the closing part of a Stop.
    platform::Mutex& Control() ZBK_RETURN_CAPABILITY(control_) { return control_; }
    // The state lock: the owner's own per-stream fields that waits read (an event handle, a spare block)
    // are guarded by it too.
    platform::Mutex& Lock() const ZBK_RETURN_CAPABILITY(lock_) { return lock_; }

    // ---- a Start ----

    // Taken as the Start is called, before it waits for the control lock: a Stop called after the Start
    // counts against it even when the Stop gets the control lock first.
    uint64_t StartMark() const ZBK_EXCLUDES(lock_);

    // ---- a Start, with the control lock held ----

    // False when the stream is started already.
    bool BeginStart() const ZBK_REQUIRES(control_) { return !Started(); }
    // A Stop began since the Start began, or the camera is being let go.
    bool Stopped(uint64_t since) const ZBK_REQUIRES(control_);
    // Marks the beginning of an abortable step (RequestStop then reports it); false, and not marked, when
    // a Stop came already.
    bool BeginAbortable(uint64_t since) ZBK_REQUIRES(control_);
    void EndAbortable() ZBK_REQUIRES(control_);
    // Waits up to `pause` unless a Stop comes; true when one came.
    bool PauseUnlessStopped(uint64_t since, std::chrono::milliseconds pause) ZBK_REQUIRES(control_);
    // Marks the stream started unless a Stop came since; false then.
    bool MarkStarted(uint64_t since) ZBK_REQUIRES(control_) ZBK_EXCLUDES(lock_);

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
    // Calls `end` once and waits until the calls that waited when it was called have left (calls that
    // come in later, after a Start, do not hold it up). `end` must end every wait, also one that begins
    // after it (an event closed until the stream is opened again), so it never has to be repeated.
    template <class End>
    void EndWaits(End&& end) ZBK_EXCLUDES(lock_) {
        uint64_t round = 0;
        {
            const platform::MutexLock guard(lock_);
            round = CloseRoundLocked();
        }
        end();
        platform::MutexLock lock(lock_);
        lock.Wait(changed_, [this, round]() ZBK_REQUIRES(lock_) { return !WaitersUpToLocked(round); });
    }

    // ---- the calls that wait for a frame ----

    bool Started() const;
    // Counts the call in as a waiter when the stream is started and not interrupted. `alongside` runs
    // under the state lock once the call is counted (to read what the wait needs). As with MutexLock's
    // wait predicates, the analysis cannot tell that it runs with the lock held (it names the lock
    // through the caller's own path to this object): an `alongside` that reads fields guarded by the
    // state lock says so itself, `[&]() ZBK_REQUIRES(state.acquisition.Lock()) { ... }`.
    template <class Alongside>
    Entry Enter(Waiter& waiter, Alongside&& alongside) ZBK_EXCLUDES(lock_) {
        const platform::MutexLock guard(lock_);
        if (!started_) {
            return Entry::kNotStarted;
        }
        if (interrupted_) {
            return Entry::kInterrupted;
        }
        ++waiters_;
        waiter.owner_ = this;
        waiter.round_ = round_;
        std::invoke(alongside);
        return Entry::kEntered;
    }

    // Forgets everything but the interruption mark: the stream the state belonged to is gone (its
    // device was closed).
    void Clear() ZBK_REQUIRES(control_);

private:
    bool StoppedLocked(uint64_t since) const ZBK_REQUIRES(lock_) { return stops_ != since || interrupted_; }
    static void Observe(Step step);
    // Sets `mark` (a flag guarded by the state lock) unless a Stop came since; false then.
    bool MarkUnlessStoppedLocked(uint64_t since, bool& mark) ZBK_REQUIRES(lock_);
    void Leave(uint64_t round);
    // Ends the current round of waiters: the calls that come in from now on belong to the next one. Returns
    // the round ended.
    uint64_t CloseRoundLocked() ZBK_REQUIRES(lock_);
    // Whether a call of that round or an earlier one is still inside.
    bool WaitersUpToLocked(uint64_t round) const ZBK_REQUIRES(lock_);

    platform::Mutex control_ ZBK_ACQUIRED_BEFORE(lock_){platform::LockLevel::StreamControl};
    mutable platform::Mutex lock_{platform::LockLevel::StreamState};
    std::condition_variable changed_;
    bool started_ ZBK_GUARDED_BY(lock_) = false;
    // A Start is in an abortable step.
    bool opening_ ZBK_GUARDED_BY(lock_) = false;
    bool interrupted_ ZBK_GUARDED_BY(lock_) = false;
    // Counts the Stops so far: a Start that sees it change gives up.
    uint64_t stops_ ZBK_GUARDED_BY(lock_) = 0;
    // The calls inside of the current round, and of the earlier rounds still inside, by round (a few at
    // most: EndWaits closes a round, and the calls of a closed round are being ended).
    int waiters_ ZBK_GUARDED_BY(lock_) = 0;
    uint64_t round_ ZBK_GUARDED_BY(lock_) = 0;
    std::map<uint64_t, int> closedRounds_ ZBK_GUARDED_BY(lock_);
};

}  // namespace zembrak::CameraAPI
