/*
 * Hands out simulated cameras through the device-handle interface. Plugging a camera in files it
 * under a new path, and opening that path wraps the camera in a handle that forwards transfers to
 * it. Each handle carries its own owner number, so handles open on one camera keep their transfers
 * apart. The driver's lock guards the camera list and the counters, not the transfers.
 */
#include "sim/zu3/ZU3SimDriver.h"

#include <algorithm>

namespace zembrak::sim {
namespace {

class SimHandle : public GenTL::ZU3DeviceHandle {
public:
    // Reads camera_, not the moved-from parameter, so camera_ must stay declared before owner_.
    explicit SimHandle(std::shared_ptr<ZU3SimCamera> camera)
        : camera_(std::move(camera)), owner_(camera_->NewOwner()) {}
    // Ends this handle's transfers without a write, so none reaches a caller's buffer after the
    // close.
    ~SimHandle() override { camera_->ReleaseOwner(owner_); }

    GenTL::ZU3Completion ControlTransfer(const GenTL::USBSetupPacket& setup, std::span<uint8_t> data,
                                         std::chrono::milliseconds) override {
        return camera_->Control(setup, data);
    }
    GenTL::ZU3TransferStatus Submit(uint8_t endpoint, std::span<uint8_t> buffer, uint64_t* ticket) override {
        return camera_->Submit(owner_, endpoint, buffer, ticket);
    }
    GenTL::ZU3Completion Wait(uint64_t ticket, std::chrono::milliseconds timeout) override {
        return camera_->Wait(ticket, timeout);
    }
    void Abort(uint8_t endpoint) override { camera_->Abort(owner_, endpoint); }
    // Takes no owner: a reset acts on the endpoint for every handle of the camera.
    bool ResetPipe(uint8_t endpoint) override { return camera_->ResetPipe(endpoint); }
    std::optional<uint8_t> GetAltSetting(uint8_t) override {
        if (camera_->Disconnected()) {
            return std::nullopt;
        }
        return uint8_t{0};
    }
    bool SetAltSetting(uint8_t, uint8_t alternateSetting) override { return alternateSetting == 0; }
    std::optional<uint64_t> TransferMemoryLimit() const override { return camera_->TransferMemoryLimit(); }

private:
    std::shared_ptr<ZU3SimCamera> camera_;
    int owner_;
};

}  // namespace

std::string ZU3SimDriver::Plug(std::shared_ptr<ZU3SimCamera> camera) {
    const std::lock_guard guard(lock_);
    std::string path = "sim:zu3:" + std::to_string(next_++);
    cameras_.emplace_back(path, std::move(camera));
    return path;
}

void ZU3SimDriver::Unplug(const std::string& devicePath) {
    const std::lock_guard guard(lock_);
    // Only delists the path; open handles share ownership of the camera and keep working.
    std::erase_if(cameras_, [&](const auto& entry) { return entry.first == devicePath; });
}

std::vector<std::string> ZU3SimDriver::Enumerate() {
    const std::lock_guard guard(lock_);
    std::vector<std::string> paths;
    for (const auto& entry : cameras_) {
        paths.push_back(entry.first);
    }
    return paths;
}

std::unique_ptr<GenTL::ZU3DeviceHandle> ZU3SimDriver::Open(const std::string& devicePath) {
    const std::lock_guard guard(lock_);
    const auto it = std::find_if(cameras_.begin(), cameras_.end(),
                                 [&](const auto& entry) { return entry.first == devicePath; });
    // A disconnected camera stays listed by Enumerate but cannot be opened.
    if (it == cameras_.end() || it->second->Disconnected()) {
        return nullptr;
    }
    // Counts successful opens only; closing a handle does not lower it.
    ++opens_;
    return std::make_unique<SimHandle>(it->second);
}

int ZU3SimDriver::OpenCount() const {
    const std::lock_guard guard(lock_);
    return opens_;
}

}  // namespace zembrak::sim
