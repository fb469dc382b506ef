#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/ByteOrder.h"

// Wire format of the GigE Vision stream protocol (GVSP): pure functions that build and parse leader,
// payload and trailer packets in the standard (16-bit block ID) and extended-ID (64-bit block ID) forms.
// Every field is big-endian. The data stream, the simulated camera and the fuzz harness go through these.
// A parser never reads past the bytes it is given: a packet too short for a field is not parsed.
namespace zembrak::GenTL::GVSP {

inline constexpr size_t kStandardHeaderSize = 8;
inline constexpr size_t kExtendedHeaderSize = 20;
inline constexpr uint8_t kExtendedIdFlag = 0x80;
inline constexpr uint16_t kChunkFlag = 0x4000;
// Bytes of IP and UDP header that a stream channel's packet size (SCPS) counts besides the GVSP packet.
inline constexpr size_t kIPUDPOverhead = 28;

enum PacketFormat : uint8_t {
    FORMAT_LEADER = 1,
    FORMAT_TRAILER = 2,
    FORMAT_PAYLOAD = 3,
};

// GenTL numbering of the payload types this system handles.
enum PayloadType : uint32_t {
    PAYLOAD_IMAGE = 1,
    PAYLOAD_EXTENDED_CHUNK = 5,
    PAYLOAD_ZBK_H264 = 1001,
    PAYLOAD_ZBK_H265 = 1002,
};

struct Header {
    uint16_t status = 0;
    uint64_t blockId = 0;
    bool extendedId = false;
    uint8_t format = 0;
    // 24 bits in the standard form, 32 in the extended-ID form.
    uint32_t packetId = 0;
    size_t dataOffset = kStandardHeaderSize;
};

// GVSP payload types 6 to 999 are stored one lower in GenTL numbering; all others unchanged.
uint64_t MapPayloadType(uint32_t gvspType);

// Defined here: the receive thread parses every packet's header.
inline std::optional<Header> ParseHeader(std::span<const uint8_t> packet) {
    if (packet.size() < kStandardHeaderSize) {
        return std::nullopt;
    }
    Header h;
    h.status = platform::LoadBE16(packet, 0);
    h.extendedId = (packet[4] & kExtendedIdFlag) != 0;
    h.format = packet[4] & 0x7F;
    if (h.extendedId) {
        if (packet.size() < kExtendedHeaderSize) {
            return std::nullopt;
        }
        h.blockId = platform::LoadBE64(packet, 8);
        h.packetId = platform::LoadBE32(packet, 16);
        h.dataOffset = kExtendedHeaderSize;
    } else {
        h.blockId = platform::LoadBE16(packet, 2);
        // The 24-bit packet id under the format byte.
        h.packetId = platform::LoadBE32(packet, 4) & 0x00FFFFFFu;
        h.dataOffset = kStandardHeaderSize;
    }
    return h;
}

// The payload-type field of a leader or trailer, split into the chunk flag and the mapped type.
struct PayloadTypeField {
    uint16_t raw = 0;
    bool chunk = false;
    uint64_t payloadType = 0;
};
std::optional<PayloadTypeField> ParsePayloadTypeField(std::span<const uint8_t> packet, const Header& header);

struct Leader {
    PayloadTypeField type;
    uint64_t timestamp = 0;
    uint32_t pixelFormat = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t xOffset = 0;
    uint32_t yOffset = 0;
    uint16_t xPadding = 0;
    uint16_t yPadding = 0;
    // Only the extended-ID leaders of payload types 5, 1001 and 1002 carry it.
    uint64_t dataSize = 0;
    int32_t frameType = -1;
    int32_t triggerSource = -1;
};
// Leaders of the image type (both forms) and of types 5, 1001 and 1002 (extended-ID form only); empty for
// every other leader and for leaders shorter than their fields.
std::optional<Leader> ParseLeader(std::span<const uint8_t> packet, const Header& header);

struct Trailer {
    PayloadTypeField type;
    // Present when the chunk flag is set and the trailer's form carries a chunk data length.
    std::optional<uint32_t> chunkDataLength;
};
std::optional<Trailer> ParseTrailer(std::span<const uint8_t> packet, const Header& header);

// A datagram that may hold several consecutive packets of one block, coalesced by the kernel, taken
// without the size of its pieces: the size at which the next packets follow, each opening with the
// header of the same block, the next packet ID and the first packet's format (the last piece may be
// shorter, and may be the trailer). `likely`, the size of a block's whole payload packets where known,
// is tried first; a datagram no longer than that is otherwise looked at only for a trailer within
// kTrailerReach of its end. 0 when the datagram holds a single packet (or is no GVSP packet). A single
// packet whose data holds such a header at its middle or later is taken for two.
inline constexpr size_t kTrailerReach = 256;
size_t CoalescedSegmentSize(std::span<const uint8_t> datagram, size_t likely);
// Whether a datagram, given as the header of its first packet (`head`, as long as that header) and the
// bytes after it, may end in the trailer of the same block with the next packet ID within kTrailerReach of
// its end: the only way a datagram no longer than a block's whole payload packets holds two packets. True
// also when `head` is no GVSP header, for CoalescedSegmentSize to decide; false costs a scan of the end
// for the trailer's format byte.
bool MayEndInTrailer(std::span<const uint8_t> head, std::span<const uint8_t> rest);

// Building, for the simulated camera and tests.
struct PacketId {
    uint64_t blockId = 0;
    uint32_t packetId = 0;
    bool extendedId = false;
};
std::vector<uint8_t> BuildImageLeader(const PacketId& id, const Leader& leader);
// Leader of types 5, 1001 and 1002; always in the extended-ID form.
std::vector<uint8_t> BuildExtendedLeader(const PacketId& id, const Leader& leader);
std::vector<uint8_t> BuildPayload(const PacketId& id, std::span<const uint8_t> data);
// Image trailer in either form (size Y, then the chunk data length when given); for the extended types
// the chunk data length goes to offset 24.
std::vector<uint8_t> BuildTrailer(const PacketId& id, uint16_t payloadTypeField, uint32_t sizeY,
                                  std::optional<uint32_t> chunkDataLength);

}  // namespace zembrak::GenTL::GVSP
