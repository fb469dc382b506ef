/*
 * Holds the bounded, locked queue through which the thread running an update passes messages to
 * the thread that delivers them.
 */
#include "ZembrakCameraAPI/internal/FirmwareUpdater.h"

#include "platform/MutexLock.h"

void FirmwareUpdater::PushMessage(const FirmwareMessage& message) {
    FirmwareMessage copy = message;
    copy.TerminateText();
    {
        const zembrak::platform::MutexLock guard(lock_);
        if (queue_.size() >= kMaxQueuedMessages) {
            queue_.pop_front();
        }
        queue_.push_back(copy);
    }
    // The guard's scope has ended, so the listener may itself call TakeMessages without blocking
    // on this lock.
    if (listener_) {
        listener_();
    }
}

std::deque<FirmwareMessage> FirmwareUpdater::TakeMessages() {
    std::deque<FirmwareMessage> taken;
    const zembrak::platform::MutexLock guard(lock_);
    taken.swap(queue_);
    return taken;
}

void FirmwareUpdater::ClearMessages() {
    const zembrak::platform::MutexLock guard(lock_);
    queue_.clear();
}
