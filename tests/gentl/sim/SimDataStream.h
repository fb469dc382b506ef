#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "gentl/core/DataStream.h"
#include "gentl/core/ModuleTypeTag.h"

namespace zembrak::GenTL::sim {

// A data stream fed with synthetic frames instead of a camera. Frames go through the base's receive
// helpers exactly as a family's receive path would, either whole (FeedFrame) or as numbered packets
// (FeedPacket/EndBlock, for streams built with packet reassembly), from the test's thread or from a
// producer thread of its own.
class SimDataStream : public DataStream {
public:
    static constexpr int32_t kFamilyTag = TAG_DATA_STREAM + 3;
    static constexpr uint32_t kMono8 = 0x01080001;

    enum class FeedResult { Delivered, NoBuffer, Truncated, NotDelivered };

    explicit SimDataStream(std::string id, bool reassemblesPackets = false);
    ~SimDataStream() override;

    int32_t GetID(char* buffer, uint64_t* size) override;
    int32_t OpenWithCredentials(const std::string& userId, const std::string& password) override;
    int32_t Open() override;
    int32_t Close() override;
    int32_t StartAcquisition(uint32_t flags, uint64_t count) override;
    int32_t StopAcquisition(uint32_t flags) override;

    // One whole Mono8 frame of width x height bytes, followed by its chunk data when there is any, as
    // cameras send them. A frame larger than the buffer is cut at the buffer's end and delivered
    // incomplete (Truncated).
    FeedResult FeedFrame(uint64_t blockId, std::span<const uint8_t> payload, uint64_t width, uint64_t height,
                         std::span<const uint8_t> chunk = {});

    // One payload packet of a block whose frame has dataSize bytes. A repeated packet ID does not add
    // its bytes twice. False when the packet found no buffer or did not fit.
    bool FeedPacket(uint64_t blockId, uint32_t packetId, std::span<const uint8_t> data, uint64_t dataSize);
    // The block's trailer: books the statistics and delivers the buffer.
    FeedResult EndBlock(uint64_t blockId);

    // A receive thread that feeds frames 1..count of frameBytes bytes, each filled with the low byte
    // of its block ID, `interval` apart. With waitForBuffer it waits for a queued buffer instead of
    // dropping the frame.
    void StartProducer(uint64_t count, std::size_t frameBytes, bool waitForBuffer,
                       std::chrono::microseconds interval = {});
    void JoinProducer();
    // The producer thread has been started and not yet joined.
    bool ProducerRunning();
    uint64_t ProducedFrames() const { return produced_.load(); }

private:
    void BookFrame(uint64_t blockId, uint64_t dataSize);

    std::string id_;
    std::atomic<bool> acquiring_{false};
    std::atomic<bool> stopProducer_{false};
    std::atomic<uint64_t> produced_{0};
    // Guards producer_: a test may start the producer on one thread and destroy the stream on another.
    std::mutex producerLock_;
    std::thread producer_;
};

}  // namespace zembrak::GenTL::sim
