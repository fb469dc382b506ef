#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zembrak::GenTL {

// The 128-byte header in front of every frame on the GigE Vision TCP stream and the network families'
// TLS stream: magic "ZBK", then little-endian fields. Exactly payloadSize + chunkDataSize bytes follow.
struct StreamFrameHeader {
    static constexpr size_t kSize = 128;
    static constexpr std::array<uint8_t, 3> kMagic{'Z', 'B', 'K'};

    uint8_t chunkFlag = 0;
    uint32_t payloadType = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelFormat = 0;
    uint32_t payloadSize = 0;
    uint64_t blockId = 0;
    uint64_t timestamp = 0;
    uint32_t chunkDataSize = 0;
    int32_t frameType = -1;
    int32_t triggerSource = -1;

    // Empty when the bytes are too few or do not start with the magic.
    static std::optional<StreamFrameHeader> Parse(std::span<const uint8_t> bytes);
    std::array<uint8_t, kSize> Build() const;
    // Payload and chunk bytes together, in 64 bits so that two large 32-bit sizes cannot wrap.
    uint64_t TotalSize() const { return uint64_t{payloadSize} + chunkDataSize; }
};

}  // namespace zembrak::GenTL
