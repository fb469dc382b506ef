#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

#include "ZembrakCameraAPI/internal/FirmwareMessage.h"
#include "platform/Mutex.h"
#include "platform/ThreadSafety.h"

// What the two firmware updaters share: the outcome of the last update, the busy flag, and the queue of
// progress messages. An update fills the queue on the caller's thread; the camera's event thread takes
// the messages out while the updater is busy and hands them to the device-event callback.
class FirmwareUpdater {
public:
    // Outcome of the last update.
    static constexpr int32_t kNone = 0;
    static constexpr int32_t kSucceeded = 1;
    static constexpr int32_t kFailed = 2;
    static constexpr int32_t kRunning = 4;
    static constexpr int32_t kConnectionFailed = 5;
    static constexpr int32_t kNoAnswer = 6;

    // Nothing takes messages out while no device-event callback is set, so the queue keeps only the
    // newest ones.
    static constexpr std::size_t kMaxQueuedMessages = 1024;

    FirmwareUpdater() = default;
    virtual ~FirmwareUpdater() = default;
    FirmwareUpdater(const FirmwareUpdater&) = delete;
    FirmwareUpdater& operator=(const FirmwareUpdater&) = delete;

    // Appends a copy, its data ended as text; the oldest message goes when the queue is full. Then calls
    // the listener, without the queue's lock.
    void PushMessage(const FirmwareMessage& message);
    // Called after every queued message, to wake whoever hands them on. Set before the first update.
    void SetMessageListener(std::function<void()> listener) { listener_ = std::move(listener); }
    // Every queued message, oldest first; the queue is empty afterwards.
    std::deque<FirmwareMessage> TakeMessages();

    int32_t State() const { return state_.load(); }
    bool Busy() const { return busy_.load(); }

protected:
    // An update begins: the messages of an earlier one are dropped.
    void ClearMessages();

    std::atomic<int32_t> state_{kNone};
    std::atomic<bool> busy_{false};

private:
    zembrak::platform::Mutex lock_{zembrak::platform::LockLevel::FirmwareMessages};
    std::deque<FirmwareMessage> queue_ ZBK_GUARDED_BY(lock_);
    // Set before the first update, read afterwards without the lock.
    std::function<void()> listener_;
};
