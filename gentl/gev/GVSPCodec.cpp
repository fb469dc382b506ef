/*
 * Turns GVSP leaders, payload packets and trailers into bytes and back, and finds where one packet
 * ends and the next begins in a datagram the kernel coalesced. Parsing takes two steps:
 * ParseHeader yields the ID form and data offset, which the leader and trailer parsers need to
 * locate their fields. The builders share BuildHeader and then fill in the body at the offsets the
 * parsers read, so a layout change must be made on both sides. MayEndInTrailer is the cheap test
 * on a split header and data, and CoalescedSegmentSize does the full search on contiguous bytes.
 * No state is kept between calls.
 */
#include "gentl/gev/GVSPCodec.h"

#include <algorithm>
#include <cstring>

#include "platform/ByteOrder.h"

namespace zembrak::GenTL::GVSP {
namespace {

// Bytes not stored here stay zero, including the status field and whatever the caller leaves unset
// in the body. `totalSize` counts the header and must be at least HeaderSize of the chosen form,
// as nothing here checks it.
std::vector<uint8_t> BuildHeader(const PacketId& id, uint8_t format, size_t totalSize) {
    std::vector<uint8_t> p(totalSize, 0);
    if (id.extendedId) {
        p[4] = static_cast<uint8_t>(kExtendedIdFlag | format);
        platform::StoreBE64(p, 8, id.blockId);
        platform::StoreBE32(p, 16, id.packetId);
    } else {
        // The standard form keeps only the low 16 bits of the block ID: 65537 goes out as 1.
        platform::StoreBE16(p, 2, static_cast<uint16_t>(id.blockId));
        // The format byte, then the 24-bit packet id: one big-endian word.
        platform::StoreBE32(p, 4, uint32_t{format} << 24 | (id.packetId & 0x00FFFFFFu));
    }
    return p;
}

size_t HeaderSize(bool extended) {
    return extended ? kExtendedHeaderSize : kStandardHeaderSize;
}

}  // namespace

size_t CoalescedSegmentSize(std::span<const uint8_t> datagram, size_t likely) {
    const auto first = ParseHeader(datagram);
    if (!first) {
        return 0;
    }
    const size_t length = datagram.size();
    // Tests one candidate size by walking the datagram in steps of it. With 2500 bytes and size
    // 1000, headers must stand at 1000 and 2000, with packet IDs one and two above the first; the
    // piece at 2000 is the last and may be a trailer. A size that leaves no room for a second
    // header fails at once.
    const auto follows = [&](size_t size) {
        if (size <= first->dataOffset || size + kStandardHeaderSize > length) {
            return false;
        }
        // Held in 64 bits so that the increment cannot wrap: after the highest ID a header can
        // carry, no next packet matches.
        uint64_t packetId = first->packetId;
        for (size_t at = size; at < length; at += size) {
            const auto next = ParseHeader(datagram.subspan(at, std::min(size, length - at)));
            const bool last = at + size >= length;
            if (!next || next->extendedId != first->extendedId || next->blockId != first->blockId ||
                next->packetId != ++packetId ||
                (next->format != first->format && !(last && next->format == FORMAT_TRAILER))) {
                return false;
            }
        }
        return true;
    };
    // The smallest size in [from, to) that follows (0: none). A packet's fifth byte holds its ID width and
    // format, and the packet that follows has the first's or, as the last, the trailer's: only the sizes
    // where that byte fits are tried, found by memchr, so that a single packet (where the receive path
    // must look at every datagram) costs a scan of its bytes, not a header parse for each size.
    const uint8_t kind = datagram[4];
    const auto trailerKind = static_cast<uint8_t>((kind & kExtendedIdFlag) | FORMAT_TRAILER);
    const auto smallestFollowing = [&](size_t from, size_t to) {
        // Keeps a whole standard header behind each candidate, so the memchr below stays inside
        // the datagram; the subtraction cannot underflow, since length is at least 8.
        to = std::min(to, length - kStandardHeaderSize + 1);
        size_t found = 0;
        // The second pass searches only below the size the first one found, so the result is the
        // smaller of the two.
        for (const uint8_t byte : {kind, trailerKind}) {
            const uint8_t* const fifth = datagram.data() + 4;
            for (size_t size = from; size < (found != 0 ? found : to); ++size) {
                const auto* hit = static_cast<const uint8_t*>(
                    std::memchr(fifth + size, byte, (found != 0 ? found : to) - size));
                if (hit == nullptr) {
                    break;
                }
                // Jumps to the hit; if it does not follow, the loop's increment resumes one byte
                // further on.
                size = static_cast<size_t>(hit - fifth);
                if (follows(size)) {
                    found = size;
                    break;
                }
            }
        }
        return found;
    };
    if (follows(likely)) {
        return likely;
    }
    // Pieces shorter than a block's whole payload packets are its last payload packet (or its leader),
    // and only the short trailer can follow them: the trailer starts near the end. A datagram no longer
    // than `likely` is looked at there only, so that a single packet costs little.
    const size_t nearEnd =
        std::max(first->dataOffset + 1, length > kTrailerReach ? length - kTrailerReach : 0);
    if (const size_t size = smallestFollowing(nearEnd, length); size != 0) {
        return size;
    }
    if (length <= likely) {
        return 0;
    }
    // Only the sizes below nearEnd remain; the range is empty when nearEnd already was the
    // smallest possible size.
    return smallestFollowing(first->dataOffset + 1, nearEnd);
}

bool MayEndInTrailer(std::span<const uint8_t> head, std::span<const uint8_t> rest) {
    const auto first = ParseHeader(head);
    // A head that is not exactly one header gives no reliable offsets into `rest`, so the answer
    // leans to true.
    if (!first || head.size() != first->dataOffset) {
        return true;
    }
    const size_t headerSize = first->dataOffset;
    if (rest.size() < headerSize) {
        return false;
    }
    // Where the trailer may start in `rest`: past the first packet's header, within reach of the end.
    const size_t length = head.size() + rest.size();
    size_t from = length > kTrailerReach ? length - kTrailerReach : 0;
    // Converts a datagram offset into one in `rest`. With an 8-byte head and 992 bytes after it,
    // 744 becomes 736.
    from = from > headerSize ? from - headerSize : 0;
    const size_t to = rest.size() - headerSize + 1;
    const auto trailerKind = static_cast<uint8_t>((head[4] & kExtendedIdFlag) | FORMAT_TRAILER);
    const uint8_t* const fifth = rest.data() + 4;
    for (size_t at = from; at < to; ++at) {
        const auto* hit = static_cast<const uint8_t*>(std::memchr(fifth + at, trailerKind, to - at));
        if (hit == nullptr) {
            return false;
        }
        at = static_cast<size_t>(hit - fifth);
        const auto next = ParseHeader(rest.subspan(at));
        if (next && next->extendedId == first->extendedId && next->blockId == first->blockId &&
            next->packetId == first->packetId + uint64_t{1}) {
            return true;
        }
    }
    return false;
}

// The mapping cannot be undone: 5 and 6 both give 5.
uint64_t MapPayloadType(uint32_t gvspType) {
    return gvspType >= 6 && gvspType <= 999 ? gvspType - 1 : gvspType;
}

// The field sits two bytes into the body, at 10 or 22 by ID form. A raw value of 0x4006 yields the
// chunk flag and payload type 5.
std::optional<PayloadTypeField> ParsePayloadTypeField(std::span<const uint8_t> packet, const Header& header) {
    const size_t at = header.dataOffset + 2;
    if (packet.size() < at + 2) {
        return std::nullopt;
    }
    PayloadTypeField f;
    f.raw = platform::LoadBE16(packet, at);
    f.chunk = (f.raw & kChunkFlag) != 0;
    f.payloadType = MapPayloadType(static_cast<uint32_t>(f.raw & ~kChunkFlag));
    return f;
}

std::optional<Leader> ParseLeader(std::span<const uint8_t> packet, const Header& header) {
    const auto type = ParsePayloadTypeField(packet, header);
    if (!type) {
        return std::nullopt;
    }
    Leader l;
    l.type = *type;
    const size_t d = header.dataOffset;
    if (type->payloadType == PAYLOAD_IMAGE) {
        // The image body has the same layout after either header, so the least length is 44 or 56
        // bytes.
        if (packet.size() < d + 36) {
            return std::nullopt;
        }
        l.timestamp = platform::LoadBE64(packet, d + 4);
        l.pixelFormat = platform::LoadBE32(packet, d + 12);
        l.width = platform::LoadBE32(packet, d + 16);
        l.height = platform::LoadBE32(packet, d + 20);
        l.xOffset = platform::LoadBE32(packet, d + 24);
        l.yOffset = platform::LoadBE32(packet, d + 28);
        l.xPadding = platform::LoadBE16(packet, d + 32);
        l.yPadding = platform::LoadBE16(packet, d + 34);
        return l;
    }
    // The layouts below use absolute offsets that assume the 20-byte header.
    if (!header.extendedId) {
        return std::nullopt;
    }
    if (type->payloadType == PAYLOAD_EXTENDED_CHUNK) {
        if (packet.size() < 52) {
            return std::nullopt;
        }
        l.timestamp = platform::LoadBE64(packet, 24);
        l.dataSize = platform::LoadBE64(packet, 32);
        // Pixel format lies at 48 here but at 40 in the H264 and H265 leaders, where 48 holds the
        // trigger source. Width and height stay 0.
        l.pixelFormat = platform::LoadBE32(packet, 48);
        return l;
    }
    if (type->payloadType == PAYLOAD_ZBK_H264 || type->payloadType == PAYLOAD_ZBK_H265) {
        if (packet.size() < 60) {
            return std::nullopt;
        }
        l.timestamp = platform::LoadBE64(packet, 24);
        l.dataSize = platform::LoadBE64(packet, 32);
        l.pixelFormat = platform::LoadBE32(packet, 40);
        // A wire value of 0xFFFFFFFF becomes -1, the same as the default in leaders without this
        // field.
        l.frameType = static_cast<int32_t>(platform::LoadBE32(packet, 44));
        l.triggerSource = static_cast<int32_t>(platform::LoadBE32(packet, 48));
        l.width = platform::LoadBE32(packet, 52);
        l.height = platform::LoadBE32(packet, 56);
        return l;
    }
    return std::nullopt;
}

std::optional<Trailer> ParseTrailer(std::span<const uint8_t> packet, const Header& header) {
    const auto type = ParsePayloadTypeField(packet, header);
    if (!type) {
        return std::nullopt;
    }
    Trailer t;
    t.type = *type;
    if (!type->chunk) {
        return t;
    }
    std::optional<size_t> at;
    if (type->payloadType == PAYLOAD_IMAGE) {
        // Eight bytes into the body, behind the image's size Y; the extended types have no size Y,
        // so theirs comes four bytes earlier.
        at = header.extendedId ? 28 : 16;
    } else if (header.extendedId &&
               (type->payloadType == PAYLOAD_EXTENDED_CHUNK || type->payloadType == PAYLOAD_ZBK_H264 ||
                type->payloadType == PAYLOAD_ZBK_H265)) {
        at = 24;
    }
    // A trailer too short for the length is still returned, with chunkDataLength empty, so callers
    // must test for it even when the chunk flag is set.
    if (at && packet.size() >= *at + 4) {
        t.chunkDataLength = platform::LoadBE32(packet, *at);
    }
    return t;
}

// Only `type.raw` reaches the wire; the split-out chunk flag and mapped type are ignored, so
// callers must set raw.
std::vector<uint8_t> BuildImageLeader(const PacketId& id, const Leader& leader) {
    const size_t d = HeaderSize(id.extendedId);
    auto p = BuildHeader(id, FORMAT_LEADER, d + 36);
    platform::StoreBE16(p, d + 2, leader.type.raw);
    platform::StoreBE64(p, d + 4, leader.timestamp);
    platform::StoreBE32(p, d + 12, leader.pixelFormat);
    platform::StoreBE32(p, d + 16, leader.width);
    platform::StoreBE32(p, d + 20, leader.height);
    platform::StoreBE32(p, d + 24, leader.xOffset);
    platform::StoreBE32(p, d + 28, leader.yOffset);
    platform::StoreBE16(p, d + 32, leader.xPadding);
    platform::StoreBE16(p, d + 34, leader.yPadding);
    return p;
}

std::vector<uint8_t> BuildExtendedLeader(const PacketId& id, const Leader& leader) {
    PacketId ext = id;
    ext.extendedId = true;
    // Always 60 bytes, though ParseLeader needs just 52 for the chunk type.
    auto p = BuildHeader(ext, FORMAT_LEADER, 60);
    platform::StoreBE16(p, 22, leader.type.raw);
    platform::StoreBE64(p, 24, leader.timestamp);
    platform::StoreBE64(p, 32, leader.dataSize);
    if (MapPayloadType(leader.type.raw & ~kChunkFlag) == PAYLOAD_EXTENDED_CHUNK) {
        platform::StoreBE32(p, 48, leader.pixelFormat);
    } else {
        platform::StoreBE32(p, 40, leader.pixelFormat);
        platform::StoreBE32(p, 44, static_cast<uint32_t>(leader.frameType));
        platform::StoreBE32(p, 48, static_cast<uint32_t>(leader.triggerSource));
        platform::StoreBE32(p, 52, leader.width);
        platform::StoreBE32(p, 56, leader.height);
    }
    return p;
}

std::vector<uint8_t> BuildPayload(const PacketId& id, std::span<const uint8_t> data) {
    const size_t d = HeaderSize(id.extendedId);
    auto p = BuildHeader(id, FORMAT_PAYLOAD, d + data.size());
    std::copy(data.begin(), data.end(), p.begin() + static_cast<std::ptrdiff_t>(d));
    return p;
}

// Passing chunkDataLength does not set the chunk flag: without it in `payloadTypeField`,
// ParseTrailer ignores the length. `sizeY` is used for images only.
std::vector<uint8_t> BuildTrailer(const PacketId& id, uint16_t payloadTypeField, uint32_t sizeY,
                                  std::optional<uint32_t> chunkDataLength) {
    const size_t d = HeaderSize(id.extendedId);
    const bool image = MapPayloadType(payloadTypeField & ~kChunkFlag) == PAYLOAD_IMAGE;
    // An image trailer with a chunk length takes 20 bytes in the standard form and 32 in the
    // extended one, its last four being that length.
    const size_t size = image ? d + (chunkDataLength ? 12 : 8) : (chunkDataLength ? 28 : d + 4);
    auto p = BuildHeader(id, FORMAT_TRAILER, size);
    platform::StoreBE16(p, d + 2, payloadTypeField);
    if (image) {
        platform::StoreBE32(p, d + 4, sizeY);
        if (chunkDataLength) {
            platform::StoreBE32(p, d + 8, *chunkDataLength);
        }
    } else if (chunkDataLength) {
        platform::StoreBE32(p, 24, *chunkDataLength);
    }
    return p;
}

}  // namespace zembrak::GenTL::GVSP
