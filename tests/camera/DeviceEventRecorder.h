#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ZembrakCameraAPI/Camera.h"

namespace zembrak::testing {

// Collects the device events a camera delivers to its callback, for tests to wait on and read.
class DeviceEventRecorder {
public:
    struct Entry {
        CameraAPI::SeverityLevel severity;
        CameraAPI::DeviceEvent event;
        std::string text;
    };

    static void Callback(CameraAPI::SeverityLevel severity, CameraAPI::DeviceEvent event, char* message,
                         void* user) {
        auto* self = static_cast<DeviceEventRecorder*>(user);
        const std::lock_guard guard(self->lock_);
        self->entries_.push_back(
            {severity, event, message == nullptr ? std::string() : std::string(message)});
        self->changed_.notify_all();
    }

    // Waits until at least `count` events have arrived; false when they did not in time.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, timeout, [&] { return entries_.size() >= count; });
    }

    std::vector<Entry> Entries() const {
        const std::lock_guard guard(lock_);
        return entries_;
    }

    // The texts of the firmware-progress events, in order; every other event is a failure of the test.
    std::vector<std::string> FirmwareTexts() const {
        std::vector<std::string> texts;
        for (const Entry& e : Entries()) {
            if (e.severity == CameraAPI::SL_INFO && e.event == CameraAPI::ZBK_DEVICE_FIRMWARE_IS_UPDATING) {
                texts.push_back(e.text);
            } else {
                texts.push_back("unexpected event: " + e.text);
            }
        }
        return texts;
    }

    void Clear() {
        const std::lock_guard guard(lock_);
        entries_.clear();
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
};

}  // namespace zembrak::testing
