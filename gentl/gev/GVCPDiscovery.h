#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "gentl/gev/GVCPCodec.h"

class BroadcastServer;

namespace zembrak::GenTL {

// One GVCP discovery exchange on an adapter's broadcast socket: the DISCOVERY command goes to the subnet
// broadcast and to 255.255.255.255, then acknowledges are collected until the time-out. Shared by an
// interface's own device-list update and the device manager's per-adapter discovery.
class GVCPDiscovery {
public:
    // A pseudo-random request id in 0..65534.
    static uint16_t NewRequestId();

    // An address one host can send from: not in 0.0.0.0/8, not multicast or above (224.0.0.0 up, the
    // limited broadcast included). Host order. (Linux itself drops packets from a subnet's directed
    // broadcast address, which on a /31 link would be the other host's.)
    static bool IsUnicastSender(uint32_t address);

    // The payloads of the valid discovery acknowledges, in arrival order, each camera once (serial,
    // model and MAC). The socket also hears our own broadcast commands and any other traffic on the
    // port; only successful DISCOVERY_ACKs with the 248-byte payload that answer `requestId` and come
    // from a unicast sender count. The payload's own address is what names the camera, not the sender's
    // (a camera on a foreign subnet answers from wherever it is).
    static std::vector<GVCP::DiscoveryPayload> Collect(BroadcastServer& server, uint16_t requestId,
                                                       std::chrono::milliseconds timeout);
};

}  // namespace zembrak::GenTL
