/*
 * Keeps a stream's flags and counters under one state lock, with one condition variable waking
 * both a pausing Start and a Stop that waits for callers to leave. A Start carries the stop count
 * from StartMark into its later checks, and a changed count or an interruption refuses its next
 * mark. Waiting calls are counted by round: closing a round moves its count into a map, and each
 * Waiter's destructor takes its call out of the round it entered in.
 */
#include "ZembrakCameraAPI/internal/StreamAcquisition.h"

#include <atomic>
#include <utility>

namespace zembrak::CameraAPI {

namespace {

std::atomic<StreamAcquisition::Observer> installedObserver{nullptr};

}  // namespace

void StreamAcquisition::SetObserver(Observer observer) {
    installedObserver.store(observer);
}

void StreamAcquisition::Observe(Step step) {
    if (const Observer seen = installedObserver.load(); seen != nullptr) {
        seen(step);
    }
}

StreamAcquisition::Waiter::~Waiter() {
    if (owner_ != nullptr) {
        owner_->Leave(round_);
    }
}

// The source loses its owner, so only the new object's destructor calls Leave and the call is
// uncounted once.
StreamAcquisition::Waiter::Waiter(Waiter&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), round_(other.round_) {}

void StreamAcquisition::Leave(uint64_t round) {
    const platform::MutexLock guard(lock_);
    // No EndWaits waits for a round that is still open, so nobody needs waking here.
    if (round == round_) {
        --waiters_;
        return;
    }
    const auto closed = closedRounds_.find(round);
    if (closed != closedRounds_.end() && --closed->second == 0) {
        closedRounds_.erase(closed);
        changed_.notify_all();
    }
}

uint64_t StreamAcquisition::CloseRoundLocked() {
    // An empty round gets no entry: no Leave would ever erase it, and EndWaits would wait forever.
    // With three waiters in round 5, the map gains 5 -> 3, the call returns 5 and round_ becomes
    // 6.
    if (waiters_ > 0) {
        closedRounds_.emplace(round_, waiters_);
        waiters_ = 0;
    }
    return round_++;
}

bool StreamAcquisition::WaitersUpToLocked(uint64_t round) const {
    // The map is ordered and Leave erases emptied rounds, so the first key is the oldest round
    // still occupied.
    return !closedRounds_.empty() && closedRounds_.begin()->first <= round;
}

uint64_t StreamAcquisition::StartMark() const {
    Observe(Step::kStartBegin);
    const platform::MutexLock guard(lock_);
    Observe(Step::kStartMark);
    return stops_;
}

bool StreamAcquisition::Stopped(uint64_t since) const {
    const platform::MutexLock guard(lock_);
    return StoppedLocked(since);
}

bool StreamAcquisition::BeginAbortable(uint64_t since) {
    const platform::MutexLock guard(lock_);
    return MarkUnlessStoppedLocked(since, opening_);
}

bool StreamAcquisition::MarkUnlessStoppedLocked(uint64_t since, bool& mark) {
    if (StoppedLocked(since)) {
        return false;
    }
    mark = true;
    return true;
}

void StreamAcquisition::EndAbortable() {
    const platform::MutexLock guard(lock_);
    opening_ = false;
}

bool StreamAcquisition::MarkStarted(uint64_t since) {
    const platform::MutexLock guard(lock_);
    return MarkUnlessStoppedLocked(since, started_);
}

bool StreamAcquisition::PauseUnlessStopped(uint64_t since, std::chrono::milliseconds pause) {
    platform::MutexLock lock(lock_);
    // Leave notifies the same variable, so a wakeup alone does not mean a Stop; the predicate
    // decides.
    return lock.WaitFor(changed_, pause, [&]() ZBK_REQUIRES(lock_) { return StoppedLocked(since); });
}

bool StreamAcquisition::RequestStop() {
    bool opening = false;
    {
        const platform::MutexLock guard(lock_);
        ++stops_;
        started_ = false;
        // Read in the same locked section as the count: BeginAbortable either set the flag earlier
        // and is reported, or comes later and is refused.
        opening = opening_;
        Observe(Step::kStopRequest);
    }
    changed_.notify_all();
    return opening;
}

bool StreamAcquisition::Interrupt() {
    bool opening = false;
    {
        const platform::MutexLock guard(lock_);
        interrupted_ = true;
        opening = opening_;
    }
    changed_.notify_all();
    return opening;
}

void StreamAcquisition::Reset() {
    const platform::MutexLock guard(lock_);
    interrupted_ = false;
}

bool StreamAcquisition::Interrupted() const {
    const platform::MutexLock guard(lock_);
    return interrupted_;
}

bool StreamAcquisition::Started() const {
    const platform::MutexLock guard(lock_);
    return started_;
}

void StreamAcquisition::Clear() {
    const platform::MutexLock guard(lock_);
    // The stop count and the rounds stay, so earlier marks still compare correctly and waiters
    // still inside find their round.
    started_ = false;
    opening_ = false;
}

}  // namespace zembrak::CameraAPI
