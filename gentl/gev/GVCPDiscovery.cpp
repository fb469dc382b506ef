#include "gentl/gev/GVCPDiscovery.h"

#include <algorithm>
#include <array>
#include <random>
#include <thread>

#include "gentl/net/BroadcastServer.h"

namespace zembrak::GenTL {

uint16_t GVCPDiscovery::NewRequestId() {
    static thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<uint16_t>(generator() % 0xFFFFu);
}

bool GVCPDiscovery::IsUnicastSender(uint32_t address) {
    const uint32_t first = address >> 24;
    const bool thisNetwork = first == 0;
    const bool multicastOrReserved = first >= 224;  // 224/4 multicast, 240/4 and the limited broadcast
    return !thisNetwork && !multicastOrReserved;
}

std::vector<GVCP::DiscoveryPayload> GVCPDiscovery::Collect(BroadcastServer& server, uint16_t requestId,
                                                           std::chrono::milliseconds timeout) {
    std::vector<GVCP::DiscoveryPayload> found;
    server.SendToBoth(GVCP::BuildDiscovery(requestId));

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    std::array<uint8_t, 1024> buffer;
    while (Clock::now() < deadline) {
        zembrak::platform::SocketAddress from;
        const auto received = server.Receive(buffer, from);
        if (received.status == zembrak::platform::IOStatus::Error ||
            received.status == zembrak::platform::IOStatus::Closed) {
            // A broken socket would otherwise spin; the receive itself waits on time-outs.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (!received.Ok()) {
            continue;
        }
        const std::span<const uint8_t> datagram(buffer.data(), received.bytes);
        // Anyone on the segment can send a well-formed acknowledge: only answers to our own request, from
        // an address a camera can have, name a camera.
        const auto ack = GVCP::ParseAck(datagram);
        if (!ack || ack->header.ackId != requestId || !IsUnicastSender(from.Address())) {
            continue;
        }
        const auto payload = GVCP::ParseDiscoveryAck(datagram);
        if (!payload) {
            continue;
        }
        const bool known = std::any_of(found.begin(), found.end(), [&](const GVCP::DiscoveryPayload& seen) {
            return GVCP::SameCamera(seen, *payload);
        });
        if (!known) {
            found.push_back(*payload);
        }
    }
    return found;
}

}  // namespace zembrak::GenTL
