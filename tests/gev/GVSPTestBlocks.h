#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "gentl/gev/GVSPCodec.h"

namespace zembrak::test {

// One GVSP block of a Mono8 image as a camera sends it: the leader, payload packets 1..n of `stride` bytes
// each (the last one may be shorter), the trailer.
inline std::vector<std::vector<uint8_t>> MonoBlock(uint64_t id, const std::vector<uint8_t>& pixels, uint32_t width,
                                                   uint32_t height, std::size_t stride) {
    namespace GVSP = zembrak::GenTL::GVSP;
    GVSP::Leader leader;
    leader.type.raw = GVSP::PAYLOAD_IMAGE;
    leader.pixelFormat = 0x01080001;
    leader.width = width;
    leader.height = height;
    std::vector<std::vector<uint8_t>> packets{GVSP::BuildImageLeader({id, 0, false}, leader)};
    uint32_t packet = 1;
    for (std::size_t at = 0; at < pixels.size(); at += stride, ++packet) {
        const std::size_t n = std::min(stride, pixels.size() - at);
        packets.push_back(GVSP::BuildPayload({id, packet, false}, std::span(pixels).subspan(at, n)));
    }
    packets.push_back(GVSP::BuildTrailer({id, packet, false}, GVSP::PAYLOAD_IMAGE, height, {}));
    return packets;
}

}  // namespace zembrak::test
