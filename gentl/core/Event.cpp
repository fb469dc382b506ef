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
    std::unique_lock guard(lock_);
    holdsLeft_.wait(guard, [this] { return holds_ == 0; });
}

Event::Hold::~Hold() {
    if (event_ == nullptr) {
        return;
    }
    // Notified under the lock: the destructor that waits for this hold can only go on, and free the
    // condition variable, once the lock is given up.
    const std::lock_guard guard(event_->lock_);
    if (--event_->holds_ == 0) {
        event_->holdsLeft_.notify_all();
    }
}

Event::Hold::Hold(Hold&& other) noexcept : event_(std::exchange(other.event_, nullptr)) {}

Event::Hold Event::Use() {
    const std::lock_guard guard(lock_);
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

void Event::NotifyOutsideLock(std::unique_lock<std::mutex>& guard) {
    if (waiting_ == 0) {
        return;
    }
    // A consumer that takes the item may destroy the event's owner at once (a callback that disconnects
    // its camera): after the unlock nothing of the event is touched but the condition variable, which
    // this reference keeps.
    const std::shared_ptr<std::condition_variable> signal = signal_;
    guard.unlock();
    signal->notify_all();
}

int32_t Event::Push(std::shared_ptr<EventData> item) {
    std::unique_lock guard(lock_);
    if (shutDown_) {
        item->MarkAborted();
        return GC_ERR_SUCCESS;
    }
    queue_.push_back(std::move(item));
    NotifyOutsideLock(guard);
    return GC_ERR_SUCCESS;
}

int32_t Event::PushReplacingWaiting(std::shared_ptr<EventData> item,
                                    const std::function<void(const EventData&)>& dropped) {
    std::unique_lock guard(lock_);
    for (const auto& waiting : queue_) {
        dropped(*waiting);
    }
    queue_.clear();
    if (shutDown_) {
        item->MarkAborted();
        return GC_ERR_SUCCESS;
    }
    queue_.push_back(std::move(item));
    NotifyOutsideLock(guard);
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

    std::unique_lock guard(lock_);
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
            guard.unlock();
            const bool worked = pump->Pump(bounded ? deadline : Clock::time_point::max(), [&] {
                std::lock_guard check(lock_);
                return !queue_.empty() || kills_ != killsAtStart || closed_ || pump_ != pump ||
                       (keepWaiting && !keepWaiting());
            });
            guard.lock();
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
            signal_->wait_until(guard, deadline);
        } else {
            signal_->wait(guard);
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
    std::lock_guard guard(lock_);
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
    std::unique_lock guard(lock_);
    EventPump* previous = pump_;
    pump_ = pump;
    if (previous != nullptr && previous != pump && pumping_ == previous) {
        previous->Interrupt();
        pumpLeft_.wait(guard, [&] { return pumping_ != previous; });
    }
}

void Event::Wake() {
    std::lock_guard guard(lock_);
    signal_->notify_all();
    if (pumping_ != nullptr) {
        pumping_->Interrupt();
    }
}

void Event::Close() {
    std::lock_guard guard(lock_);
    closed_ = true;
    signal_->notify_all();
    if (pumping_ != nullptr) {
        pumping_->Interrupt();
    }
}

void Event::Reopen() {
    std::lock_guard guard(lock_);
    closed_ = shutDown_;
}

void Event::Shutdown() {
    std::lock_guard guard(lock_);
    shutDown_ = true;
    closed_ = true;
    KillLocked();
}

bool Event::IsShutDown() const {
    std::lock_guard guard(lock_);
    return shutDown_;
}

uint64_t Event::Delivered() const {
    std::lock_guard guard(lock_);
    return delivered_;
}

std::size_t Event::Waiting() const {
    std::lock_guard guard(lock_);
    return waiting_;
}

std::size_t Event::Pending() const {
    std::lock_guard guard(lock_);
    return queue_.size();
}

}  // namespace zembrak::GenTL
