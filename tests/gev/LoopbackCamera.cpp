#include "tests/gev/LoopbackCamera.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>

namespace zembrak::testing {

LoopbackCamera::LoopbackCamera(const std::function<void(sim::GEVSimConfig&)>& adjust) {
    // Two processes whose IDs agree modulo 250 start on the same address; the claim moves the later one
    // on, so that neither answers the other's requests.
    static std::atomic<uint32_t> next{1};
    const uint32_t subnet = 0x7F4D0000u | ((static_cast<uint32_t>(::getpid()) % 250u) << 8);
    for (int attempt = 0; attempt < 250; ++attempt) {
        address_ = subnet | (next++ % 250u + 1u);
        std::error_code ec;
        claim_ = platform::Socket::UDP(ec);
        if (!ec && !claim_.Bind(platform::SocketAddress(address_, kClaimPort))) {
            break;
        }
        claim_ = platform::Socket();
    }
    sim::GEVSimConfig config;
    config.bindAddress = address_;
    config.address = address_;
    config.mask = 0xFF000000u;
    if (adjust) {
        adjust(config);
    }
    camera_ = std::make_unique<sim::GEVSimCamera>(config);
    started_ = !camera_->Start();
    record_.acknowledge = camera_->DiscoveryPayload();
    // The host side of loopback: one adapter address on the camera's subnet.
    record_.adapter.addresses.push_back({htonl(0x7F000001u), htonl(0xFF000000u)});
}

}  // namespace zembrak::testing
