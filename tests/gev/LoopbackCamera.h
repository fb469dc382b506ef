#pragma once

#include <functional>
#include <memory>

#include "gentl/core/DeviceDiscoveryRecord.h"
#include "sim/gev/GevSimCamera.h"

namespace zembrak::testing {

// A simulated GigE Vision camera on a loopback address of its own (127.77.<pid>.<n>), so that tests
// running in parallel processes never share a camera, and the discovery record a device or port is
// built from. The camera insists on word-aligned memory access, as real cameras do.
class LoopbackCamera {
public:
    explicit LoopbackCamera(const std::function<void(sim::GevSimConfig&)>& adjust = {});

    sim::GevSimCamera& Camera() { return *camera_; }
    const GenTL::DeviceDiscoveryRecord& Record() const { return record_; }
    uint32_t Address() const { return address_; }
    bool Started() const { return started_; }

private:
    uint32_t address_ = 0;
    std::unique_ptr<sim::GevSimCamera> camera_;
    GenTL::DeviceDiscoveryRecord record_;
    bool started_ = false;
};

}  // namespace zembrak::testing
