#include "ZembrakCameraAPI/internal/FirmwareUpdater.h"

void FirmwareUpdater::PushMessage(const FirmwareMessage& message) {
    FirmwareMessage copy = message;
    copy.TerminateText();
    {
        const std::lock_guard guard(lock_);
        if (queue_.size() >= kMaxQueuedMessages) {
            queue_.pop_front();
        }
        queue_.push_back(copy);
    }
    if (listener_) {
        listener_();
    }
}

std::deque<FirmwareMessage> FirmwareUpdater::TakeMessages() {
    std::deque<FirmwareMessage> taken;
    const std::lock_guard guard(lock_);
    taken.swap(queue_);
    return taken;
}

void FirmwareUpdater::ClearMessages() {
    const std::lock_guard guard(lock_);
    queue_.clear();
}
