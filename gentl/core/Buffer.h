#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "gentl/core/Base.h"
#include "gentl/core/BufferPacketTable.h"
#include "gentl/core/EventData.h"

namespace zembrak::GenTL {

// GenTL numbering of the buffer information commands, with the two of this system's own.
enum BUFFER_INFO_CMD : int32_t {
    BUFFER_INFO_BASE = 0,
    BUFFER_INFO_SIZE = 1,
    BUFFER_INFO_USER_PTR = 2,
    BUFFER_INFO_TIMESTAMP = 3,
    BUFFER_INFO_NEW_DATA = 4,
    BUFFER_INFO_IS_QUEUED = 5,
    BUFFER_INFO_IS_ACQUIRING = 6,
    BUFFER_INFO_IS_INCOMPLETE = 7,
    BUFFER_INFO_TLTYPE = 8,
    BUFFER_INFO_SIZE_FILLED = 9,
    BUFFER_INFO_WIDTH = 10,
    BUFFER_INFO_HEIGHT = 11,
    BUFFER_INFO_XOFFSET = 12,
    BUFFER_INFO_YOFFSET = 13,
    BUFFER_INFO_XPADDING = 14,
    BUFFER_INFO_YPADDING = 15,
    BUFFER_INFO_FRAMEID = 16,
    BUFFER_INFO_IMAGEPRESENT = 17,
    BUFFER_INFO_IMAGEOFFSET = 18,
    BUFFER_INFO_PAYLOADTYPE = 19,
    BUFFER_INFO_PIXELFORMAT = 20,
    BUFFER_INFO_PIXELFORMAT_NAMESPACE = 21,
    BUFFER_INFO_DELIVERED_IMAGEHEIGHT = 22,
    BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE = 23,
    BUFFER_INFO_CHUNKLAYOUTID = 24,
    BUFFER_INFO_FILENAME = 25,
    BUFFER_INFO_PIXEL_ENDIANNESS = 26,
    BUFFER_INFO_DATA_SIZE = 27,
    BUFFER_INFO_TIMESTAMP_NS = 28,
    BUFFER_INFO_DATA_LARGER_THAN_BUFFER = 29,
    BUFFER_INFO_CONTAINS_CHUNKDATA = 30,
    BUFFER_INFO_RESERVED_1000 = 1000,
    BUFFER_INFO_FRAME_TYPE = 1001,
    BUFFER_INFO_TRIGGER_SOURCE = 1002,
};

// One announced memory block of a data stream with the metadata of the frame it holds. The memory is
// either the caller's (not owned) or allocated here.
//
// The queue flags are written under the stream's queue lock and may be read by any thread; the frame
// metadata and memory belong to the receive path while the buffer is queued and to the consumer once
// the buffer has been delivered.
class Buffer : public Base {
public:
    static constexpr uint64_t kFreeFrameId = ~uint64_t{0};

    // Metadata of the frame in the buffer, as the receive path found it in the frame header.
    struct Frame {
        uint64_t timestamp = 0;
        uint64_t sizeFilled = 0;
        uint64_t width = 0;
        uint64_t height = 0;
        uint64_t xOffset = 0;
        uint64_t yOffset = 0;
        uint64_t xPadding = 0;
        uint64_t yPadding = 0;
        uint64_t frameId = kFreeFrameId;
        uint64_t imageOffset = 0;
        uint64_t payloadType = 0;
        uint64_t pixelFormat = 0;
        uint64_t pixelFormatNamespace = 0;
        uint64_t deliveredChunkPayloadSize = 0;
        uint64_t dataSize = 0;
        bool containsChunkData = false;
        int32_t frameType = -1;
        int32_t triggerSource = -1;
    };

    Buffer();
    ~Buffer() override;

    // "ZEMBRAK Buffer_<address>"; a size below 256 gives GC_ERR_BUFFER_TOO_SMALL.
    int32_t GetID(char* buffer, uint64_t* size) override;
    // The description; every failure is reported as GC_ERR_INVALID_ADDRESS.
    int32_t Read(uint64_t address, void* buffer, uint64_t* size) override;
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;

    // Takes the caller's memory, or when callerMemory is null `spare` (at least size bytes from new[], kept
    // from a buffer revoked earlier) or else size newly allocated bytes, and the packet table when asked.
    // GC_ERR_RESOURCE_EXHAUSTED when memory cannot be had; the buffer then holds nothing.
    int32_t Announce(uint64_t size, void* callerMemory, bool withPacketTable,
                     std::unique_ptr<uint8_t[]> spare = nullptr);
    // Makes the first `bytes` of own memory resident, with the packet table entries of a frame that size
    // (platform::Prefault): a receive path then writes a frame there without a page fault. Memory the
    // caller supplied is left to the caller. The contents do not change.
    void Prefault(uint64_t bytes);
    // The frame size the last Prefault prepared the buffer for (at most its size); 0 when none did.
    uint64_t PreparedFrameBytes() const { return preparedFrameBytes_.load(std::memory_order_relaxed); }
    // Frees own memory and forgets the caller's.
    int32_t Revoke();
    // Own memory only (else null): the buffer lets go of it, for another buffer of the same size.
    std::unique_ptr<uint8_t[]> TakeOwnMemory() { return std::move(ownMemory_); }
    // Own memory only: the buffer goes on with `block` (at least Size() bytes from new[]) and `block`
    // takes the memory the buffer had, so a delivered frame changes owner without a copy.
    void SwapMemory(std::unique_ptr<uint8_t[]>& block) { ownMemory_.swap(block); }

    // One BUFFER_INFO_CMD answer; see the command table in the implementation.
    int32_t GetInfo(int32_t command, int32_t* type, void* destination, uint64_t* size) const;

    uint8_t* Memory() const { return onCallerMemory_ ? callerMemory_ : ownMemory_.get(); }
    std::span<uint8_t> Bytes() const { return {Memory(), static_cast<std::size_t>(size_)}; }
    uint64_t Size() const { return size_; }
    bool OnCallerMemory() const { return onCallerMemory_; }
    uint64_t CallerMemoryAddress() const;

    Frame& FrameInfo() { return frame_; }
    const Frame& FrameInfo() const { return frame_; }
    BufferPacketTable& PacketTable() { return packets_; }
    const BufferPacketTable& PacketTable() const { return packets_; }

    bool IsQueued() const { return queued_.load(std::memory_order_acquire); }
    bool IsAcquiring() const { return acquiring_.load(std::memory_order_acquire); }
    bool IsIncomplete() const { return incomplete_.load(std::memory_order_acquire); }
    bool IsCompleted() const { return completed_.load(std::memory_order_acquire); }
    void SetQueued(bool value) { queued_.store(value, std::memory_order_release); }
    void SetAcquiring(bool value) { acquiring_.store(value, std::memory_order_release); }
    void SetIncomplete(bool value) { incomplete_.store(value, std::memory_order_release); }
    void SetCompleted(bool value) { completed_.store(value, std::memory_order_release); }

    // A receive path holds a pin while it writes the buffer; a pinned buffer is neither revoked nor
    // reset by a queue operation.
    void Pin() { pins_.fetch_add(1, std::memory_order_acq_rel); }
    void Unpin() { pins_.fetch_sub(1, std::memory_order_acq_rel); }
    bool IsPinned() const { return pins_.load(std::memory_order_acquire) > 0; }

    // Clears the state of the previous frame and takes the new-buffer item of the next one.
    void ResetForQueue(std::shared_ptr<EventData> item);
    const std::shared_ptr<EventData>& NewBufferItem() const { return newBufferItem_; }

private:
    bool onCallerMemory_ = false;
    uint8_t* callerMemory_ = nullptr;
    std::unique_ptr<uint8_t[]> ownMemory_;
    uint64_t size_ = 0;
    // Written without the stream's locks (a pinned buffer is prepared outside them), read under them.
    std::atomic<uint64_t> preparedFrameBytes_{0};
    std::string tlType_;
    Frame frame_;
    std::atomic<bool> completed_{false};
    std::atomic<bool> queued_{false};
    std::atomic<bool> acquiring_{false};
    std::atomic<bool> incomplete_{false};
    std::atomic<int32_t> pins_{0};
    BufferPacketTable packets_;
    std::shared_ptr<EventData> newBufferItem_;
};

}  // namespace zembrak::GenTL
