/*
 * Plays the part of a camera's receive path: it leases a buffer for a block, fills it, books the
 * statistics and delivers it. FeedFrame does all of this in one call, while FeedPacket fills the
 * block's buffer over several calls until EndBlock books and delivers it. The producer thread
 * simply calls FeedFrame in a loop. It is told to end through stopProducer_ and waited for in
 * JoinProducer, so whoever wants it gone must raise the flag first and then join.
 */
#include "tests/gentl/sim/SimDataStream.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "gentl/core/InfoCopy.h"

namespace zembrak::GenTL::sim {

SimDataStream::SimDataStream(std::string id, bool reassemblesPackets) : id_(std::move(id)) {
    tag_ = kFamilyTag;
    SetTLType("SIM");
    if (reassemblesPackets) {
        EnablePacketTables();
    }
}

SimDataStream::~SimDataStream() {
    // Raised before the join, or a producer waiting for a buffer might never end. The thread uses
    // this object's members, so it must be finished before they are destroyed.
    stopProducer_.store(true);
    JoinProducer();
}

int32_t SimDataStream::GetID(char* buffer, uint64_t* size) {
    return CopyInfoText(id_, buffer, size);
}

int32_t SimDataStream::OpenWithCredentials(const std::string&, const std::string&) {
    return GC_ERR_NOT_IMPLEMENTED;
}

int32_t SimDataStream::Open() {
    return GC_ERR_SUCCESS;
}

int32_t SimDataStream::Close() {
    const int32_t rc = StopAcquisition(0);
    JoinProducer();
    return rc;
}

int32_t SimDataStream::StartAcquisition(uint32_t, uint64_t) {
    Statistics().ResetForStart();
    acquiring_.store(true);
    return GC_ERR_SUCCESS;
}

// Returns without waiting for the producer: a frame already under way can still be booked and
// delivered until JoinProducer returns.
int32_t SimDataStream::StopAcquisition(uint32_t) {
    stopProducer_.store(true);
    acquiring_.store(false);
    Statistics().ResetTimingRings();
    return GC_ERR_SUCCESS;
}

void SimDataStream::BookFrame(uint64_t blockId, uint64_t dataSize) {
    StreamStatistics::FrameSample sample;
    sample.dataRateBytes = static_cast<uint32_t>(dataSize);
    sample.setLatestImageSize = true;
    sample.latestImageSize = static_cast<uint32_t>(dataSize);
    // Lets gaps in the block IDs be counted: after block 2, block 5 books 3 and 4 as missing.
    sample.countBlockId = true;
    sample.blockId = blockId;
    Statistics().RecordFrame(sample);
}

SimDataStream::FeedResult SimDataStream::FeedFrame(uint64_t blockId, std::span<const uint8_t> payload,
                                                   uint64_t width, uint64_t height,
                                                   std::span<const uint8_t> chunk) {
    BufferLease lease = AcquireBufferForBlock(static_cast<int64_t>(blockId));
    if (!lease) {
        // Nothing is booked for a dropped frame. It shows up as a gap when a later block is
        // booked.
        return FeedResult::NoBuffer;
    }
    Buffer::Frame& frame = lease->FrameInfo();
    frame.width = width;
    frame.height = height;
    frame.pixelFormat = kMono8;
    frame.payloadType = 1;
    // The size as sent, even if the buffer is smaller; sizeFilled tells how much was stored.
    frame.dataSize = payload.size() + chunk.size();
    frame.timestamp = blockId * 1000;
    frame.containsChunkData = !chunk.empty();
    frame.deliveredChunkPayloadSize = chunk.size();
    bool fits = true;
    for (std::span<const uint8_t> part : {payload, chunk}) {
        if (fits && !lease.Append(part)) {
            // Fills the space that is left. In a buffer of 110 bytes, a payload of 100 fits, a
            // chunk of 20 does not, and its first 10 bytes are stored. Once a part is cut, no
            // later part is added.
            lease.Append(part.first(static_cast<std::size_t>(lease->Size() - frame.sizeFilled)));
            fits = false;
        }
    }
    // Booked before delivery, because frame refers into the buffer, which another thread may
    // requeue and refill as soon as it is delivered. A frame whose delivery then fails has been
    // booked all the same.
    BookFrame(blockId, frame.dataSize);
    if (!DeliverBuffer(std::move(lease))) {
        return FeedResult::NotDelivered;
    }
    return fits ? FeedResult::Delivered : FeedResult::Truncated;
}

bool SimDataStream::FeedPacket(uint64_t blockId, uint32_t packetId, std::span<const uint8_t> data,
                               uint64_t dataSize) {
    // The packet ID is an index into the buffer's packet table, so it is checked before a buffer
    // is taken.
    if (packetId >= BufferPacketTable::kPackets) {
        return false;
    }
    BufferLease lease = AcquireBufferForBlock(static_cast<int64_t>(blockId));
    if (!lease) {
        return false;
    }
    lease->FrameInfo().dataSize = dataSize;
    lease->FrameInfo().payloadType = 1;
    BufferPacketTable& packets = lease->PacketTable();
    // A slot counts as a repeat only if it holds this block's ID; an entry from an earlier block
    // does not.
    const bool repeated = packets.BlockId(packetId) == static_cast<int64_t>(blockId);
    const uint64_t offset = lease->FrameInfo().sizeFilled;
    if (!lease.WriteAt(offset, data)) {
        return false;
    }
    if (!repeated) {
        lease->FrameInfo().sizeFilled += data.size();
    }
    packets.Set(packetId, static_cast<int64_t>(blockId), static_cast<int32_t>(data.size()));
    return true;
}

SimDataStream::FeedResult SimDataStream::EndBlock(uint64_t blockId) {
    BufferLease lease = AcquireBufferForBlock(static_cast<int64_t>(blockId));
    if (!lease) {
        return FeedResult::NoBuffer;
    }
    BookFrame(blockId, lease->FrameInfo().dataSize);
    return DeliverBuffer(std::move(lease)) ? FeedResult::Delivered : FeedResult::NotDelivered;
}

void SimDataStream::StartProducer(uint64_t count, std::size_t frameBytes, bool waitForBuffer,
                                  std::chrono::microseconds interval) {
    // An earlier producer is waited for, not told to stop. Assigning to a thread object that is
    // still joinable would end the process.
    JoinProducer();
    // Held until the thread is stored: a frame it delivers may lead another thread to destroy the
    // stream, whose destructor must find the thread to join.
    const std::lock_guard guard(producerLock_);
    // A previous stop leaves the flag raised, and the new thread would end at once.
    stopProducer_.store(false);
    produced_.store(0);
    producer_ = std::thread([this, count, frameBytes, waitForBuffer, interval] {
        std::vector<uint8_t> payload(frameBytes);
        for (uint64_t blockId = 1; blockId <= count && !stopProducer_.load(); ++blockId) {
            std::fill(payload.begin(), payload.end(), static_cast<uint8_t>(blockId));
            while (!stopProducer_.load()) {
                if (FeedFrame(blockId, payload, frameBytes, 1) != FeedResult::NoBuffer || !waitForBuffer) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            // Counts frames tried, so without waitForBuffer it includes those that were dropped.
            produced_.fetch_add(1);
            if (interval.count() > 0) {
                std::this_thread::sleep_for(interval);
            }
        }
    });
}

bool SimDataStream::ProducerRunning() {
    const std::lock_guard guard(producerLock_);
    return producer_.joinable();
}

void SimDataStream::JoinProducer() {
    std::thread producer;
    {
        const std::lock_guard guard(producerLock_);
        // Moved out under the lock but joined outside it, so other threads can take the lock
        // meanwhile. A second caller finds an empty thread and returns without waiting.
        producer = std::move(producer_);
    }
    if (producer.joinable()) {
        producer.join();
    }
}

}  // namespace zembrak::GenTL::sim
