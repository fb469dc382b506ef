#include "ZembrakCameraAPI/internal/Camera_impl.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>

#include "ZembrakCameraAPI/internal/Camera_impl_Helpers.h"
#include "ZembrakCameraAPI/internal/FirmwareUpdaterGEV.h"
#include "ZembrakCameraAPI/internal/FirmwareUpdaterZU3.h"
#include "gentl/core/Device.h"
#include "gentl/core/GenTLAPI.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "platform/MutexLock.h"

namespace zembrak::CameraAPI {

using namespace zembrak::GenTL;

using CameraImplHelpers::DeviceTLType;
using CameraImplHelpers::kPollMs;

namespace {

constexpr std::size_t kErrorEventSize = 1024;

}  // namespace

Error Camera_impl::SetDeviceEventCallback(DeviceEventCallback callback, void* user) {
    if (device_ == 0) {
        return ZBK_ERROR_NOT_OPENED;
    }
    // The old thread ends before the new one starts. It is ended without the lock, since its callback may
    // be calling this very function; another caller may start a thread meanwhile, which is ended too.
    for (;;) {
        CallbackWorker previous;
        {
            const platform::MutexLock guard(eventLock_);
            if (!eventThread_.Joinable()) {
                if (callback == nullptr) {
                    if (errorEvent_ != 0) {
                        GCUnregisterEvent(device_, EVENT_ERROR);
                        errorEvent_ = 0;
                    }
                    return ZBK_OK;
                }
                if (errorEvent_ == 0 &&
                    GCRegisterEvent(device_, EVENT_ERROR, &errorEvent_) != GC_ERR_SUCCESS) {
                    errorEvent_ = 0;
                }
                const uint64_t event = errorEvent_;
                const bool started =
                    eventThread_.Start([this, event, callback, user](const CallbackWorker::State& state) {
                        EventLoop(state, event, callback, user);
                    });
                return started ? ZBK_OK : ZBK_ERROR_FAILED;
            }
            previous = std::move(eventThread_);
        }
        EndEventThread(std::move(previous));
    }
}

void Camera_impl::StopEventThread() {
    for (;;) {
        CallbackWorker previous;
        {
            const platform::MutexLock guard(eventLock_);
            if (!eventThread_.Joinable()) {
                if (errorEvent_ != 0 && device_ != 0) {
                    GCUnregisterEvent(device_, EVENT_ERROR);
                }
                errorEvent_ = 0;
                return;
            }
            previous = std::move(eventThread_);
        }
        EndEventThread(std::move(previous));
    }
}

void Camera_impl::EndEventThread(CallbackWorker worker) {
    // Marked before the wake: the thread's wait asks its state under the event's lock, so it either sees
    // the mark or is asleep when the wake comes.
    worker.RequestEnd();
    WakeEventThread();
    worker.End();
}

void Camera_impl::WakeEventThread() {
    uint64_t event = 0;
    {
        const platform::MutexLock guard(eventLock_);
        event = errorEvent_;
    }
    {
        // Taken and let go, so that a thread between its check and its sleep is asleep by the notify.
        const platform::MutexLock guard(eventWakeLock_);
    }
    eventWake_.notify_all();
    if (event != 0) {
        EventWake(event);
    }
}

void Camera_impl::WaitForEventThreadWake(const std::function<bool()>& keepWaiting,
                                         std::optional<std::chrono::milliseconds> limit) {
    platform::MutexLock lock(eventWakeLock_);
    const auto woken = [&] { return !keepWaiting(); };
    if (limit) {
        (void)lock.WaitFor(eventWake_, *limit, woken);
    } else {
        lock.Wait(eventWake_, woken);
    }
}

void Camera_impl::EventLoop(const CallbackWorker::State& state, uint64_t event, DeviceEventCallback callback,
                            void* user) {
    // Each turn hands over what the device has to say. A callback may stop the thread or delete this
    // camera: after every callback the state is checked before anything of this object is used again.
    while (state.running.load()) {
        if (DeliverDeviceError(state, event, callback, user) && !state.running.load()) {
            return;
        }
        if (!DeliverFirmwareMessages(state, callback, user)) {
            return;
        }
    }
}

bool Camera_impl::DeliverDeviceError(const CallbackWorker::State& state, uint64_t event,
                                     DeviceEventCallback callback, void* user) {
    const auto keepWaiting = [&] { return state.running.load() && !firmwareQueued_.load(); };
    if (event == 0) {
        // The device offers no error event: only an end or a firmware message comes.
        WaitForEventThreadWake(keepWaiting, std::nullopt);
        return false;
    }
    char text[kErrorEventSize + 1] = {};
    uint64_t size = kErrorEventSize;
    const int32_t rc = EventGetDataWhile(event, text, &size, GENTL_INFINITE, keepWaiting);
    if (rc == GC_ERR_ABORT) {
        // Woken: the thread is to end, or firmware messages wait.
        return false;
    }
    if (rc != GC_ERR_SUCCESS) {
        // An item too large for the buffer stays queued (and a handle that is gone answers at once):
        // the turn is kept without spinning on it.
        WaitForEventThreadWake(keepWaiting, std::chrono::milliseconds(kPollMs));
        return false;
    }
    std::printf("device error - %s\n", text);
    callback(SL_ERROR, ZBK_DEVICE_DISCONNECTED, text, user);
    return true;
}

bool Camera_impl::DeliverFirmwareMessages(const CallbackWorker::State& state, DeviceEventCallback callback,
                                          void* user) {
    firmwareQueued_.store(false);
    FirmwareUpdater* updater = zu3Updater_->Busy()   ? static_cast<FirmwareUpdater*>(zu3Updater_.get())
                               : gevUpdater_->Busy() ? static_cast<FirmwareUpdater*>(gevUpdater_.get())
                                                     : nullptr;
    if (updater == nullptr) {
        return true;
    }
    // All of them, so a fast update never leaves messages behind; the lock is not held during the calls.
    for (FirmwareMessage& message : updater->TakeMessages()) {
        if (message.code == 0) {
            continue;
        }
        callback(SL_INFO, ZBK_DEVICE_FIRMWARE_IS_UPDATING, reinterpret_cast<char*>(message.data.data()),
                 user);
        if (!state.running.load()) {
            return false;
        }
    }
    return true;
}

Error Camera_impl::UpdateFirmware(unsigned char* data, int size) {
    const std::string tlType = DeviceTLType(device_);
    if (tlType != "GEV" && tlType != "ZU3") {
        return ZBK_ERROR_FAILED;
    }
    if (data == nullptr || size <= 0) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    const FirmwareUpdater* updater = nullptr;
    if (tlType == "GEV") {
        uint8_t ip[4] = {};
        uint64_t ipSize = sizeof ip;
        if (GCReadPort(device_, Device::DEVREG_IP_ADDRESS, ip, &ipSize) != GC_ERR_SUCCESS) {
            return ZBK_ERROR_FAILED;
        }
        char address[16] = {};
        std::snprintf(address, sizeof address, "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
        gevUpdater_->Update(address, data, size);
        updater = gevUpdater_.get();
    } else {
        zu3Updater_->Update(device_, data, size);
        updater = zu3Updater_.get();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return updater->State() == FirmwareUpdater::kSucceeded ? ZBK_OK : ZBK_ERROR_FAILED;
}

const FirmwareUpdater& Camera_impl::GEVFirmwareUpdater() const {
    return *gevUpdater_;
}

const FirmwareUpdater& Camera_impl::ZU3FirmwareUpdater() const {
    return *zu3Updater_;
}

}  // namespace zembrak::CameraAPI
