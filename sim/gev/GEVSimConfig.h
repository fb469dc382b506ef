#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gentl/gev/GVCPCodec.h"

namespace zembrak::sim {

// Identity and set-up of one simulated GigE Vision camera. Addresses are numeric IPv4 values in host
// order (198.18.0.2 is 0xC6120002).
struct GEVSimConfig {
    std::string vendor = "Zembrak Sim";
    std::string model = "SimGEV-1";
    std::string version = "1.0.0";
    std::string manufacturerInfo = "simulated";
    std::string serial = "SIM0001";
    std::string userName;
    GenTL::GVCP::MAC mac{0x02, 0x5A, 0x42, 0x00, 0x00, 0x01};
    // 0 GigE Vision; the HXS, JWD and ZBK families answer with their own marker.
    int32_t classMarker = GenTL::GVCP::kMarkerGigEVision;
    uint32_t address = 0;
    uint32_t mask = 0xFFFFFF00;
    uint32_t gateway = 0;

    // Acknowledges sent per DISCOVERY command (a real network sometimes delivers two).
    int discoveryAnswers = 1;
    // Answer discoveries by broadcast instead of to the sender.
    bool broadcastDiscoveryAnswer = false;

    // The socket: bound to bindAddress (0: any) and the GVCP port, tied to `device` when one is named.
    uint32_t bindAddress = 0;
    uint16_t port = GenTL::GVCP::kPort;
    std::string device;
    // FORCEIP changes the kernel address of `device` (only inside a test namespace), so that the camera is
    // really reachable at its new address afterwards.
    bool manageDeviceAddress = false;

    // Bootstrap values.
    uint32_t streamChannels = 1;
    uint32_t heartbeatTimeoutMs = 3000;
    // Only a READREG of CCP from the holder of the control privilege restarts its heartbeat time-out, as
    // on many real cameras: its other commands, however many, do not. Off: any command from it does.
    bool heartbeatOnlyByCCPRead = false;
    uint64_t timestampFrequency = 1000000000;

    // Refuse READMEM and WRITEMEM that are not on whole 32-bit words (address and count), as GigE Vision
    // requires and strict cameras do, with STATUS_BAD_ALIGNMENT. Off: any block is served.
    bool requireAlignedMemory = true;

    // The description file in device memory; the first URL register points at it. Empty: a small built-in
    // GenApi description, zipped.
    std::vector<uint8_t> descriptionFile;
    std::string descriptionFileName;
    // Readable zero bytes after the description file (0: the memory ends with the file, rounded up to a
    // whole word). Hosts that fetch the file in whole blocks read past its end.
    size_t descriptionSlack = 0;
};

}  // namespace zembrak::sim
