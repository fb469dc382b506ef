#include "gentl/core/StreamFrameHeader.h"

#include <algorithm>

namespace zembrak::GenTL {
namespace {

uint32_t Le32(std::span<const uint8_t> p, size_t at) {
    return uint32_t{p[at]} | (uint32_t{p[at + 1]} << 8) | (uint32_t{p[at + 2]} << 16) |
           (uint32_t{p[at + 3]} << 24);
}

uint64_t Le64(std::span<const uint8_t> p, size_t at) {
    return uint64_t{Le32(p, at)} | (uint64_t{Le32(p, at + 4)} << 32);
}

void PutLe32(std::span<uint8_t> p, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) {
        p[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

void PutLe64(std::span<uint8_t> p, size_t at, uint64_t v) {
    PutLe32(p, at, static_cast<uint32_t>(v));
    PutLe32(p, at + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace

std::optional<StreamFrameHeader> StreamFrameHeader::Parse(std::span<const uint8_t> bytes) {
    if (bytes.size() < kSize || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
        return std::nullopt;
    }
    StreamFrameHeader h;
    h.chunkFlag = bytes[3];
    h.payloadType = Le32(bytes, 4);
    h.width = Le32(bytes, 8);
    h.height = Le32(bytes, 12);
    h.pixelFormat = Le32(bytes, 16);
    h.payloadSize = Le32(bytes, 20);
    h.blockId = Le64(bytes, 24);
    h.timestamp = Le64(bytes, 32);
    h.chunkDataSize = Le32(bytes, 40);
    h.frameType = static_cast<int32_t>(Le32(bytes, 44));
    h.triggerSource = static_cast<int32_t>(Le32(bytes, 48));
    return h;
}

std::array<uint8_t, StreamFrameHeader::kSize> StreamFrameHeader::Build() const {
    std::array<uint8_t, kSize> out{};
    std::copy(kMagic.begin(), kMagic.end(), out.begin());
    out[3] = chunkFlag;
    PutLe32(out, 4, payloadType);
    PutLe32(out, 8, width);
    PutLe32(out, 12, height);
    PutLe32(out, 16, pixelFormat);
    PutLe32(out, 20, payloadSize);
    PutLe64(out, 24, blockId);
    PutLe64(out, 32, timestamp);
    PutLe32(out, 40, chunkDataSize);
    PutLe32(out, 44, static_cast<uint32_t>(frameType));
    PutLe32(out, 48, static_cast<uint32_t>(triggerSource));
    return out;
}

}  // namespace zembrak::GenTL
