#include "ZembrakCameraAPI/internal/StreamAcquisition.h"

#include <utility>

namespace zembrak::CameraAPI {

StreamAcquisition::Waiter::~Waiter() {
    if (owner_ != nullptr) {
        owner_->Leave();
    }
}

StreamAcquisition::Waiter::Waiter(Waiter&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}

void StreamAcquisition::Leave() {
    const std::lock_guard guard(lock_);
    if (--waiters_ == 0) {
        changed_.notify_all();
    }
}

uint64_t StreamAcquisition::StartMark() const {
    const std::lock_guard guard(lock_);
    return stops_;
}

bool StreamAcquisition::Stopped(uint64_t since) const {
    const std::lock_guard guard(lock_);
    return StoppedLocked(since);
}

bool StreamAcquisition::BeginAbortable(uint64_t since) {
    const std::lock_guard guard(lock_);
    if (StoppedLocked(since)) {
        return false;
    }
    opening_ = true;
    return true;
}

void StreamAcquisition::EndAbortable() {
    const std::lock_guard guard(lock_);
    opening_ = false;
}

bool StreamAcquisition::PauseUnlessStopped(uint64_t since, std::chrono::milliseconds pause) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, pause, [&] { return StoppedLocked(since); });
}

bool StreamAcquisition::RequestStop() {
    bool opening = false;
    {
        const std::lock_guard guard(lock_);
        ++stops_;
        started_ = false;
        opening = opening_;
    }
    changed_.notify_all();
    return opening;
}

bool StreamAcquisition::Interrupt() {
    bool opening = false;
    {
        const std::lock_guard guard(lock_);
        interrupted_ = true;
        opening = opening_;
    }
    changed_.notify_all();
    return opening;
}

void StreamAcquisition::Reset() {
    const std::lock_guard guard(lock_);
    interrupted_ = false;
}

bool StreamAcquisition::Interrupted() const {
    const std::lock_guard guard(lock_);
    return interrupted_;
}

bool StreamAcquisition::Started() const {
    const std::lock_guard guard(lock_);
    return started_;
}

void StreamAcquisition::Clear() {
    const std::lock_guard guard(lock_);
    started_ = false;
    opening_ = false;
}

}  // namespace zembrak::CameraAPI
