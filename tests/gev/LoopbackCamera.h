#pragma once

#include <functional>
#include <memory>

#include "gentl/core/DeviceDiscoveryRecord.h"
#include "platform/Socket.h"
#include "sim/gev/GEVSimCamera.h"

namespace zembrak::testing {

// A simulated GigE Vision camera on a loopback address of its own (127.77.<pid mod 250>.<n>, claimed
// for as long as the camera lives), so that tests running in parallel processes never share a camera,
// and the discovery record a device or port is built from. The camera insists on word-aligned memory access, as real cameras do.
class LoopbackCamera {
public:
    // The claim is a UDP socket on this port of the address, bound without address reuse (unlike the
    // camera's own sockets, which share their port with other cameras on purpose); no simulated camera
    // uses the port, and it lies above the usual ephemeral range.
    static constexpr uint16_t kClaimPort = 61999;

    explicit LoopbackCamera(const std::function<void(sim::GEVSimConfig&)>& adjust = {});

    sim::GEVSimCamera& Camera() { return *camera_; }
    const GenTL::DeviceDiscoveryRecord& Record() const { return record_; }
    uint32_t Address() const { return address_; }
    bool Started() const { return started_; }

private:
    uint32_t address_ = 0;
    platform::Socket claim_;
    std::unique_ptr<sim::GEVSimCamera> camera_;
    GenTL::DeviceDiscoveryRecord record_;
    bool started_ = false;
};

}  // namespace zembrak::testing
