/*
 * Finds cameras by sending one discovery command and gathering the acknowledges until a time
 * limit. Collect parses the datagrams that arrive and keeps the first payload of each camera;
 * NewRequestId supplies an id that a caller can pass to it.
 */
#include "gentl/impl/GvcpDiscovery.h"

#include <algorithm>
#include <array>
#include <random>
#include <thread>

#include "gentl/impl/BroadcastServer.h"

namespace zembrak::GenTL {

uint16_t GvcpDiscovery::NewRequestId() {
    // One generator per thread, seeded once, so concurrent callers need no lock.
    static thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<uint16_t>(generator() % 0xFFFFu);
}

std::vector<Gvcp::DiscoveryPayload> GvcpDiscovery::Collect(BroadcastServer& server, uint16_t requestId,
                                                           std::chrono::milliseconds timeout) {
    std::vector<Gvcp::DiscoveryPayload> found;
    server.SendToBoth(Gvcp::BuildDiscovery(requestId));

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    std::array<uint8_t, 1024> buffer;
    // The full time is used even after answers arrive, because the number of cameras is not known
    // beforehand.
    while (Clock::now() < deadline) {
        zembrak::platform::SocketAddress from;
        const auto received = server.Receive(buffer, from);
        if (received.status == zembrak::platform::IoStatus::Error ||
            received.status == zembrak::platform::IoStatus::Closed) {
            // A broken socket would otherwise spin; the receive itself waits on time-outs.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (!received.Ok()) {
            continue;
        }
        const auto payload = Gvcp::ParseDiscoveryAck(std::span<const uint8_t>(buffer.data(), received.bytes));
        if (!payload) {
            continue;
        }
        // A second answer from a camera already listed neither replaces nor updates the first.
        const bool known = std::any_of(found.begin(), found.end(), [&](const Gvcp::DiscoveryPayload& seen) {
            return Gvcp::SameCamera(seen, *payload);
        });
        if (!known) {
            found.push_back(*payload);
        }
    }
    return found;
}

}  // namespace zembrak::GenTL
