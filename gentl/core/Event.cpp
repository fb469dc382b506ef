#include "gentl/core/Event.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "gentl/core/HandleTable.h"
#include "gentl/core/ModuleTypeTag.h"

namespace zembrak::GenTL {
namespace {

// Time-outs beyond this (GENTL_INFINITE among them) wait without a deadline; adding them to the
// clock would overflow it.
constexpr uint64_t kLongestTimedWaitMs = uint64_t{1} << 40;

}  // namespace

Event::Event() : signal_(std::make_shared<std::condition_variable>()) {
    tag_ = TAG_EVENT;
}

Event::~Event() {
    // Unregistered first: once no handle leads here, no new hold can begin.
    HandleTable::Instance().Remove(this);
    Close();
    platform::MutexLock guard(lock_);
    guard.Wait(holdsLeft_, [this]() ZBK_REQUIRES(lock_) { return holds_ == 0; });
}

Event::Hold::~Hold() {
    if (event_ == nullptr) {
        return;
    }
    // Notified under the lock: the destructor that waits for this hold can only go on, and free the
    // condition variable, once the lock is given up.
    const platform::MutexLock guard(event_->lock_);
    if (--event_->holds_ == 0) {
        event_->holdsLeft_.notify_all();
    }
}

Event::Hold::Hold(Hold&& other) noexcept : event_(std::exchange(other.event_, nullptr)) {}

Event::Hold Event::Use() {
    const platform::MutexLock guard(lock_);
    ++holds_;
    return Hold(this);
}

int32_t Event::GetID(char*, uint64_t*) {
    return GC_ERR_SUCCESS;
}

int32_t Event::GetPortURLInfo(uint32_t, int32_t, int32_t*, void*, uint64_t*) {
    return NotImplemented();
}

int32_t Event::Read(uint64_t, void*, uint64_t*) {
    return NotImplemented();
}

int32_t Event::Write(uint64_t, const void*, uint64_t*) {
    return NotImplemented();
}

int32_t Event::Push(std::shared_ptr<EventData> item) {
    return Queue(std::move(item), nullptr);
}

int32_t Event::PushReplacingWaiting(std::shared_ptr<EventData> item,
                                    const std::function<void(const EventData&)>& dropped) {
    return Queue(std::move(item), &dropped);
}

int32_t Event::Queue(std::shared_ptr<EventData> item, const std::function<void(const EventData&)>* dropped) {
    platform::MutexLock guard(lock_);
    if (dropped != nullptr) {
        for (const auto& waiting : queue_) {
            (*dropped)(*waiting);
        }
        queue_.clear();
    }
    if (shutDown_) {
        item->MarkAborted();
        return GC_ERR_SUCCESS;
    }
    queue_.push_back(std::move(item));
    if (waiting_ == 0) {
        return GC_ERR_SUCCESS;
    }
    // The waiters are woken after the lock is given up, so that a woken waiter finds the lock free
    // instead of waking once more when the pusher lets it go. A consumer that takes the item may destroy
    // the event's owner at once (a callback that disconnects its camera): after the unlock nothing of the
    // event is touched but the condition variable, which this reference keeps.
    const std::shared_ptr<std::condition_variable> signal = signal_;
    guard.Unlock();
    signal->notify_all();
    return GC_ERR_SUCCESS;
}

int32_t Event::GetData(void* buffer, uint64_t* size, uint64_t timeoutMs,
                       const std::function<bool()>& keepWaiting) {
    if (size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    using Clock = std::chrono::steady_clock;
    const bool bounded = timeoutMs <= kLongestTimedWaitMs;
    const auto deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);

    platform::MutexLock guard(lock_);
    const uint64_t killsAtStart = kills_;
    // A closed event keeps its items for the waits after Reopen.
    while (closed_ || queue_.empty()) {
        if (kills_ != killsAtStart || closed_) {
            return GC_ERR_ABORT;
        }
        if (keepWaiting && !keepWaiting()) {
            return GC_ERR_ABORT;
        }
        if (bounded && Clock::now() >= deadline) {
            return GC_ERR_TIMEOUT;
        }
        if (pump_ != nullptr && pumping_ == nullptr) {
            EventPump* pump = pump_;
            pumping_ = pump;
            // Counted as waiting, so that the stream's owner knows a consumer is still in here.
            ++waiting_;
            guard.Unlock();
            const bool worked = pump->Pump(bounded ? deadline : Clock::time_point::max(), [&] {
                const platform::MutexLock check(lock_);
                return !queue_.empty() || kills_ != killsAtStart || closed_ || pump_ != pump ||
                       (keepWaiting && !keepWaiting());
            });
            guard.Relock();
            --waiting_;
            pumping_ = nullptr;
            pumpLeft_.notify_all();
            // A pump that declined may have done so after its producer pushed, a kill or close, or a wake:
            // what came meanwhile was signalled to nobody, and the wait below would miss it.
            if (worked || !queue_.empty() || kills_ != killsAtStart || closed_ || shutDown_ ||
                (keepWaiting && !keepWaiting())) {
                continue;
            }
        }
        ++waiting_;
        if (bounded) {
            guard.WaitUntil(*signal_, deadline);
        } else {
            guard.Wait(*signal_);
        }
        --waiting_;
    }
    const auto& item = queue_.front();
    if (item->Aborted()) {
        return GC_ERR_ABORT;
    }
    if (item->DataSize() > *size) {
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    if (item->DataSize() > 0) {
        if (buffer == nullptr) {
            return GC_ERR_INVALID_PARAMETER;
        }
        std::memcpy(buffer, item->Data().data(), item->DataSize());
    }
    *size = item->DataSize();
    ++delivered_;
    queue_.pop_front();
    return GC_ERR_SUCCESS;
}

void Event::Kill() {
    const platform::MutexLock guard(lock_);
    KillLocked();
}

void Event::KillLocked() {
    for (auto& item : queue_) {
        item->MarkAborted();
    }
    queue_.clear();
    ++kills_;
    signal_->notify_all();
    if (pumping_ != nullptr) {
        pumping_->Interrupt();
    }
}

void Event::SetPump(EventPump* pump) {
    platform::MutexLock guard(lock_);
    EventPump* previous = pump_;
    pump_ = pump;
    if (previous != nullptr && previous != pump && pumping_ == previous) {
        previous->Interrupt();
        guard.Wait(pumpLeft_, [&]() ZBK_REQUIRES(lock_) { return pumping_ != previous; });
    }
}

void Event::Wake() {
    const platform::MutexLock guard(lock_);
    signal_->notify_all();
    if (pumping_ != nullptr) {
        pumping_->Interrupt();
    }
}

void Event::Close() {
    const platform::MutexLock guard(lock_);
    closed_ = true;
    signal_->notify_all();
    if (pumping_ != nullptr) {
        pumping_->Interrupt();
    }
}

void Event::Reopen() {
    const platform::MutexLock guard(lock_);
    closed_ = shutDown_;
}

void Event::Shutdown() {
    const platform::MutexLock guard(lock_);
    shutDown_ = true;
    closed_ = true;
    KillLocked();
}

bool Event::IsShutDown() const {
    const platform::MutexLock guard(lock_);
    return shutDown_;
}

uint64_t Event::Delivered() const {
    const platform::MutexLock guard(lock_);
    return delivered_;
}

std::size_t Event::Waiting() const {
    const platform::MutexLock guard(lock_);
    return waiting_;
}

std::size_t Event::Pending() const {
    const platform::MutexLock guard(lock_);
    return queue_.size();
}

}  // namespace zembrak::GenTL
