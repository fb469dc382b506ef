/*
 * Converts between the 128 bytes that precede a frame and a StreamFrameHeader value. Parse checks
 * length and magic and then loads each field from a fixed offset; Build writes to the same
 * offsets, so a change to one must be made in the other.
 */
#include "gentl/core/StreamFrameHeader.h"

#include <algorithm>

#include "platform/ByteOrder.h"

namespace zembrak::GenTL {

std::optional<StreamFrameHeader> StreamFrameHeader::Parse(std::span<const uint8_t> bytes) {
    // The length test comes first, so neither the comparison nor the loads below read past a short
    // input.
    if (bytes.size() < kSize || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
        return std::nullopt;
    }
    StreamFrameHeader h;
    h.chunkFlag = bytes[3];
    h.payloadType = platform::LoadLE32(bytes, 4);
    h.width = platform::LoadLE32(bytes, 8);
    h.height = platform::LoadLE32(bytes, 12);
    h.pixelFormat = platform::LoadLE32(bytes, 16);
    h.payloadSize = platform::LoadLE32(bytes, 20);
    h.blockId = platform::LoadLE64(bytes, 24);
    h.timestamp = platform::LoadLE64(bytes, 32);
    h.chunkDataSize = platform::LoadLE32(bytes, 40);
    h.frameType = static_cast<int32_t>(platform::LoadLE32(bytes, 44));
    h.triggerSource = static_cast<int32_t>(platform::LoadLE32(bytes, 48));
    return h;
}

std::array<uint8_t, StreamFrameHeader::kSize> StreamFrameHeader::Build() const {
    // Zero-filled first, so bytes 52 to 127, which hold no field, go out as zeros.
    std::array<uint8_t, kSize> out{};
    std::copy(kMagic.begin(), kMagic.end(), out.begin());
    out[3] = chunkFlag;
    platform::StoreLE32(out, 4, payloadType);
    platform::StoreLE32(out, 8, width);
    platform::StoreLE32(out, 12, height);
    platform::StoreLE32(out, 16, pixelFormat);
    platform::StoreLE32(out, 20, payloadSize);
    platform::StoreLE64(out, 24, blockId);
    platform::StoreLE64(out, 32, timestamp);
    platform::StoreLE32(out, 40, chunkDataSize);
    // A frameType of -1 travels as 0xFFFFFFFF, and Parse casts it back.
    platform::StoreLE32(out, 44, static_cast<uint32_t>(frameType));
    platform::StoreLE32(out, 48, static_cast<uint32_t>(triggerSource));
    return out;
}

}  // namespace zembrak::GenTL
