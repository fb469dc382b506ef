#include "tests/gev/LoopbackCamera.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>

namespace zembrak::testing {

LoopbackCamera::LoopbackCamera(const std::function<void(sim::GevSimConfig&)>& adjust) {
    static std::atomic<uint32_t> next{1};
    address_ = 0x7F4D0000u | ((static_cast<uint32_t>(::getpid()) % 250u) << 8) | (next++ % 250u + 1u);
    sim::GevSimConfig config;
    config.bindAddress = address_;
    config.address = address_;
    config.mask = 0xFF000000u;
    if (adjust) {
        adjust(config);
    }
    camera_ = std::make_unique<sim::GevSimCamera>(config);
    started_ = !camera_->Start();
    record_.acknowledge = camera_->DiscoveryPayload();
    // The host side of loopback: one adapter address on the camera's subnet.
    record_.adapter.addresses.push_back({htonl(0x7F000001u), htonl(0xFF000000u)});
}

}  // namespace zembrak::testing
