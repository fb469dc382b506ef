/*
 * Rebuilds frames from GVSP datagrams, one block at a time. A leader takes a buffer and opens the
 * block, payload packets go to the offset their ID gives, and the trailer, or the leader of
 * another block, closes it and delivers the buffer. Copied and in-place packets enter through Feed
 * and FeedPlaced and meet in OnPayload. block_ holds the open block, and an empty lease means
 * there is none. IDs of delivered blocks stay in a small ring, so that repeated leaders and late
 * packets are recognised.
 */
#include "gentl/gev/GVSPBlockAssembler.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "gentl/core/DataStream.h"

namespace zembrak::GenTL {
namespace {

// Bytes of an image of the given geometry; saturates instead of wrapping on absurd leader values, so
// that such a frame simply never completes.
uint64_t ImageBytes(uint32_t pixelFormat, uint32_t width, uint32_t height) {
    // Bits 16 to 23 of a pixel format give the bits per pixel: 0x01080001 yields 8, so 640 x 480
    // takes 307200 bytes.
    const uint64_t bits = (pixelFormat >> 16) & 0xFF;
    const uint64_t pixels = uint64_t{width} * height;
    if (bits != 0 && pixels > std::numeric_limits<uint64_t>::max() / bits) {
        return std::numeric_limits<uint64_t>::max();
    }
    return pixels * bits / 8;
}

}  // namespace

// The open buffer goes back to the stream first. Clearing stride_ makes the next block start from
// the configured packet size again, and a zero deliveredCount_ is enough to hide the old ring
// entries.
void GVSPBlockAssembler::Reset(const Settings& settings) {
    Abandon();
    settings_ = settings;
    stride_ = 0;
    counters_ = {};
    lastStray_.reset();
    deliveredCount_ = 0;
    deliveredNext_ = 0;
}

uint64_t GVSPBlockAssembler::BytesToCome() const {
    if (!block_.lease) {
        return 0;
    }
    const Buffer::Frame& frame = block_.lease->FrameInfo();
    // sizeFilled can exceed dataSize when packets land behind the frame, and the plain difference
    // would then wrap.
    return frame.dataSize > frame.sizeFilled ? frame.dataSize - frame.sizeFilled : 0;
}

// The block's ID is not noted as delivered, so a later leader with the same ID may open it again.
void GVSPBlockAssembler::Abandon() {
    if (block_.lease) {
        stream_.ReturnUnfilled(std::move(block_.lease));
    }
    block_ = {};
}

void GVSPBlockAssembler::Discard() {
    ++counters_.malformed;
    if (settings_.reportDiscards) {
        std::printf("%s", kDiscardText);
        std::fflush(stdout);
    }
}

bool GVSPBlockAssembler::FromCamera(const platform::SocketAddress& from) {
    // A source port of 0 accepts whatever port the camera uses, until OnLeader fixes it.
    if (from.Address() != settings_.cameraAddress ||
        (settings_.sourcePort != 0 && from.Port() != settings_.sourcePort)) {
        ++counters_.foreign;
        return false;
    }
    return true;
}

void GVSPBlockAssembler::Feed(std::span<const uint8_t> datagram, const platform::SocketAddress& from) {
    if (!FromCamera(from)) {
        return;
    }
    const auto header = GVSP::ParseHeader(datagram);
    // Block IDs are handed to the stream and the packet table as signed 64-bit values, so larger
    // ones are refused here.
    if (!header || header->blockId > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        ++counters_.malformed;
        return;
    }
    switch (header->format) {
        case GVSP::FORMAT_LEADER:
            if (const auto leader = GVSP::ParseLeader(datagram, *header)) {
                OnLeader(*header, *leader, from.Port());
            } else {
                Discard();
            }
            return;
        case GVSP::FORMAT_TRAILER:
            if (const auto trailer = GVSP::ParseTrailer(datagram, *header)) {
                OnTrailer(*header, *trailer);
            } else {
                Discard();
            }
            return;
        case GVSP::FORMAT_PAYLOAD:
            OnPayload(*header, datagram.subspan(header->dataOffset), false);
            return;
        default:
            Discard();
            return;
    }
}

void GVSPBlockAssembler::OnLeader(const GVSP::Header& header, const GVSP::Leader& leader,
                                  uint16_t sourcePort) {
    const uint64_t blockId = header.blockId;
    // A repeated leader must neither wipe the packets already placed nor take a second buffer for
    // a block that has gone out.
    if ((block_.lease && block_.id == blockId) || RecentlyDelivered(blockId)) {
        return;
    }
    // The first leader that gets here settles an open port; from then on FromCamera counts
    // datagrams from other ports as foreign.
    if (settings_.sourcePort == 0) {
        settings_.sourcePort = sourcePort;
    }
    // Blocks follow one another on a channel: a new leader means the open block's trailer is not
    // coming. It goes out incomplete even when the new block finds no buffer, so that a lost trailer
    // never holds the last queued buffer.
    if (block_.lease) {
        Close(true);
    }
    BufferLease lease = stream_.AcquireBufferForBlock(static_cast<int64_t>(blockId));
    if (!lease) {
        ++counters_.noBuffer;
        // The packets of this block will still arrive; remembering the ID keeps CountStray from
        // reporting them as a block without a leader.
        lastStray_ = blockId;
        return;
    }
    Buffer::Frame& frame = lease->FrameInfo();
    frame.sizeFilled = 0;
    // Entries from an earlier use of the buffer could otherwise pass for packets of this block if
    // the IDs agree.
    lease->PacketTable().Reset();
    frame.timestamp = leader.timestamp;
    frame.payloadType = leader.type.payloadType;
    frame.pixelFormat = leader.pixelFormat;
    frame.containsChunkData = leader.type.chunk;
    if (leader.type.payloadType == GVSP::PAYLOAD_IMAGE) {
        frame.width = leader.width;
        frame.height = leader.height;
        frame.xOffset = leader.xOffset;
        frame.yOffset = leader.yOffset;
        frame.xPadding = leader.xPadding;
        frame.yPadding = leader.yPadding;
        frame.dataSize = ImageBytes(leader.pixelFormat, leader.width, leader.height);
    } else {
        frame.dataSize = leader.dataSize;
        if (leader.type.payloadType != GVSP::PAYLOAD_EXTENDED_CHUNK) {
            frame.width = leader.width;
            frame.height = leader.height;
            frame.frameType = leader.frameType;
            frame.triggerSource = leader.triggerSource;
        }
    }
    block_.lease = std::move(lease);
    block_.id = blockId;
    // Until packet 1 confirms the stride, NextLanding offers no place, so the start of each block
    // comes in by copy.
    block_.strideFromPacket = false;
    block_.headerSize = header.dataOffset;
    block_.highestPacket = 0;
    block_.stride = stride_;
    const uint64_t overhead = GVSP::kIPUDPOverhead + header.dataOffset;
    // A stride learned from an earlier block wins over the configured size. Otherwise a packet
    // size of 1500 with 36 bytes of overhead gives 1464; a size not above the overhead leaves 0,
    // and packet 1 has to supply the stride.
    if (block_.stride == 0 && settings_.packetSize > overhead) {
        block_.stride = settings_.packetSize - overhead;
    }
}

// Runs at most once per block, on packet 1. With 1464 expected and a frame of 1000000 bytes, a
// first packet of 1400 changes the stride to 1400; with a frame of 1000 bytes, a first packet of
// 1000 leaves 1464 in place.
void GVSPBlockAssembler::AdoptStride(std::span<const uint8_t> data) {
    block_.strideFromPacket = true;
    const uint64_t n = data.size();
    const uint64_t expected = block_.stride;
    Buffer::Frame& frame = block_.lease->FrameInfo();
    if (n == expected) {
        return;
    }
    // A first packet that holds the whole frame is the block's only payload packet: it says nothing
    // about the size of full packets unless it is larger than the one expected.
    if (frame.dataSize != 0 && n >= frame.dataSize && n < expected) {
        return;
    }
    // With no expected size, the lone packet's size serves this block but is not kept in stride_,
    // since it may be shorter than a full packet.
    if (frame.dataSize != 0 && n >= frame.dataSize && expected == 0) {
        block_.stride = n;
        return;
    }
    // The camera sends packets of another size than the channel's packet size said: whatever was placed
    // with the old stride sits at the wrong offsets and goes, and the blocks that follow start from the
    // camera's size.
    if (frame.sizeFilled != 0) {
        block_.lease->PacketTable().Reset();
        frame.sizeFilled = 0;
        block_.highestPacket = 0;
    }
    block_.stride = n;
    stride_ = n;
}

// The guess continues after the highest packet placed, not at the first gap, so the places offered
// hold no packet of the block yet. The memory is a view into the leased buffer and is of use only
// while this block stays open.
std::optional<GVSPBlockAssembler::Landing> GVSPBlockAssembler::NextLanding() const {
    if (!block_.lease || !block_.strideFromPacket || block_.stride == 0 ||
        block_.highestPacket + 1 >= BufferPacketTable::kPackets || !block_.lease->IsQueued()) {
        return std::nullopt;
    }
    Landing landing;
    landing.blockId = block_.id;
    landing.headerSize = block_.headerSize;
    landing.firstPacketId = block_.highestPacket + 1;
    landing.stride = block_.stride;
    landing.memory = block_.lease->Bytes();
    landing.frameBytes = block_.lease->FrameInfo().dataSize;
    return landing;
}

void GVSPBlockAssembler::FeedPlaced(std::span<const uint8_t> header, std::span<const uint8_t> data,
                                    const platform::SocketAddress& from) {
    if (!FromCamera(from)) {
        return;
    }
    const auto parsed = GVSP::ParseHeader(header);
    // If the parsed header length differs from the bytes split off, the data does not begin where
    // the payload does.
    if (!parsed || parsed->format != GVSP::FORMAT_PAYLOAD || parsed->dataOffset != header.size()) {
        ++counters_.malformed;
        return;
    }
    OnPayload(*parsed, data, true);
}

void GVSPBlockAssembler::OnPayload(const GVSP::Header& header, std::span<const uint8_t> data, bool inPlace) {
    if (!block_.lease || block_.id != header.blockId) {
        CountStray(header.blockId);
        return;
    }
    const uint32_t packetId = header.packetId;
    // Payload IDs start at 1; ID 0 would wrap in the offset calculation below.
    if (packetId == 0 || data.empty()) {
        ++counters_.malformed;
        return;
    }
    if (!block_.lease->IsQueued()) {
        // The consumer flushed the buffer under assembly; the block has nowhere to go.
        stream_.ReturnUnfilled(std::move(block_.lease));
        // The ID is saved before block_ is cleared, so the rest of the block counts as stray but
        // not as leaderless.
        lastStray_ = block_.id;
        block_ = {};
        ++counters_.stray;
        return;
    }
    if (packetId >= BufferPacketTable::kPackets) {
        ++counters_.unplaced;
        return;
    }
    if (packetId == 1 && !block_.strideFromPacket) {
        AdoptStride(data);
    }
    const uint64_t stride = block_.stride;
    // More than a stride would run into the next packet's place. A shorter packet is accepted
    // here, and Whole decides later whether it may be short.
    if (stride == 0 || data.size() > stride) {
        ++counters_.unplaced;
        return;
    }
    // With a stride of 1464, packet 3 starts at 2928.
    const uint64_t offset = (uint64_t{packetId} - 1) * stride;
    // A packet received in place counts only where its ID puts it: anywhere else its bytes may have been
    // written over by the packets placed since.
    const uint64_t capacity = block_.lease->Size();
    // The offset is compared with the capacity first, so that the subtraction cannot wrap.
    const bool placed = inPlace ? offset <= capacity && data.size() <= capacity - offset &&
                                      data.data() == block_.lease->Memory() + offset
                                : block_.lease.WriteAt(offset, data);
    if (!placed) {
        ++counters_.unplaced;
        return;
    }
    ++counters_.placed;
    if (inPlace) {
        ++counters_.inPlace;
    }
    BufferPacketTable& table = block_.lease->PacketTable();
    Buffer::Frame& frame = block_.lease->FrameInfo();
    const auto block = static_cast<int64_t>(block_.id);
    // A packet received twice replaces its earlier count: 1464 comes off and 1464 goes on, so
    // sizeFilled counts each ID once.
    if (table.BlockId(packetId) == block) {
        frame.sizeFilled -= static_cast<uint64_t>(table.ByteCount(packetId));
    }
    frame.sizeFilled += data.size();
    table.Set(packetId, block, static_cast<int32_t>(data.size()));
    block_.highestPacket = std::max(block_.highestPacket, packetId);
}

// Demands every packet from 1 to lastPacket, each a full stride except the last, which holds 1 to
// stride bytes. With a stride of 1464, a frame of 4000 bytes is 1464 + 1464 + 1072. The sum comes
// from the table because sizeFilled may include packets beyond the trailer's range. With
// lastPacket 0, only an empty frame is whole.
bool GVSPBlockAssembler::Whole(uint32_t lastPacket) const {
    const Buffer::Frame& frame = block_.lease->FrameInfo();
    if (lastPacket >= BufferPacketTable::kPackets || (lastPacket > 0 && block_.stride == 0)) {
        return false;
    }
    const BufferPacketTable& table = block_.lease->PacketTable();
    const auto block = static_cast<int64_t>(block_.id);
    uint64_t sum = 0;
    for (uint32_t k = 1; k <= lastPacket; ++k) {
        if (table.BlockId(k) != block) {
            return false;
        }
        const auto n = static_cast<uint64_t>(table.ByteCount(k));
        if (k < lastPacket ? n != block_.stride : (n == 0 || n > block_.stride)) {
            return false;
        }
        sum += n;
    }
    return sum == frame.dataSize;
}

void GVSPBlockAssembler::OnTrailer(const GVSP::Header& header, const GVSP::Trailer& trailer) {
    if (!block_.lease || block_.id != header.blockId) {
        CountStray(header.blockId);
        return;
    }
    Buffer::Frame& frame = block_.lease->FrameInfo();
    // The chunk bytes join dataSize before the statistics and Whole read it.
    if (trailer.chunkDataLength) {
        frame.dataSize += *trailer.chunkDataLength;
        frame.deliveredChunkPayloadSize = *trailer.chunkDataLength;
    }
    // Incomplete frames are recorded as well. This has to precede Close, which gives away the
    // buffer that frame refers to.
    stream_.Statistics().RecordFrame({.dataRateBytes = static_cast<uint32_t>(frame.dataSize),
                                      .setLatestImageSize = true,
                                      .latestImageSize = static_cast<uint32_t>(frame.dataSize),
                                      .countBlockId = true,
                                      .blockId = header.blockId});
    // The trailer's ID is one past the last payload packet: ID 4 asks for packets 1 to 3. The test
    // for ID 0 stops the subtraction from wrapping.
    const bool whole = header.packetId >= 1 && Whole(header.packetId - 1);
    if (whole) {
        // Packets past the trailer's range may have landed behind the frame; they are not part of it.
        frame.sizeFilled = frame.dataSize;
    }
    Close(!whole);
}

void GVSPBlockAssembler::Close(bool incomplete) {
    // Noted whether or not the frame is complete, so late packets of an incomplete block do not
    // count as leaderless.
    NoteDelivered(block_.id);
    (void)stream_.DeliverBuffer(std::move(block_.lease), incomplete);
    block_ = {};
}

void GVSPBlockAssembler::CountStray(uint64_t blockId) {
    ++counters_.stray;
    // Stray packets are counted singly, but a run from one unknown block counts as one leaderless
    // block: 7, 7, 8 makes three strays and two blocks.
    if (!RecentlyDelivered(blockId) && lastStray_ != blockId) {
        ++counters_.leaderlessBlocks;
        lastStray_ = blockId;
    }
}

void GVSPBlockAssembler::NoteDelivered(uint64_t blockId) {
    delivered_[deliveredNext_] = blockId;
    // When the ring is full, the next ID overwrites the oldest.
    deliveredNext_ = (deliveredNext_ + 1) % delivered_.size();
    deliveredCount_ = std::min(deliveredCount_ + 1, delivered_.size());
}

bool GVSPBlockAssembler::RecentlyDelivered(uint64_t blockId) const {
    // Only the filled part is searched; slots not yet used, or left from before a Reset, could
    // match a real block ID.
    const auto end = delivered_.begin() + static_cast<std::ptrdiff_t>(deliveredCount_);
    return std::find(delivered_.begin(), end, blockId) != end;
}

}  // namespace zembrak::GenTL
