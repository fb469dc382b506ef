#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gentl/core/Base.h"
#include "gentl/core/Buffer.h"
#include "gentl/core/BufferLease.h"
#include "gentl/core/DeviceDiscoveryRecord.h"
#include "gentl/core/Event.h"
#include "gentl/core/StreamFrameHeader.h"
#include "gentl/core/StreamStatistics.h"
#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/ThreadSafety.h"

namespace zembrak::GenTL {

// Base of every family's data stream. It owns the announced buffers, their input queue, the
// new-buffer event, the stream register page and the statistics; a family adds its channel, start and
// stop, and a receive path built on the receive helpers below:
//
//   BufferLease lease = AcquireBufferForBlock(blockId);   // or LeaseBoundBuffer for a known buffer
//   lease->FrameInfo() = ...; lease.Append(bytes);         // bounded by the buffer's size
//   Statistics().RecordFrame({...});
//   DeliverBuffer(std::move(lease));                       // complete, post, newest-only handling
//
// Buffer handles are 1 to 65535, slots 0 to 65535; the slot and handle tables are made at the first
// announcement, so that a camera's many unused stream channels cost little. Lock order:
// platform/LockOrder.def; no lock is held while a receive path copies frame data.
class DataStream : public Base {
public:
    static constexpr uint32_t kRegisterPageBase = 0xB0000000;
    static constexpr uint32_t kRegisterPageLength = 0x20000;
    static constexpr uint32_t kBufferHandlingModeAddress = 0xB0001000;  // DSREG_BUFFER_HANDLING_MODE
    static constexpr uint32_t kTCPStreamModeAddress = 0xB000F000;       // DSREG_TCP_STREAM_MODE
    static constexpr uint32_t kNewestOnly = BUFFER_HANDLING_NEWEST_ONLY;
    static constexpr std::size_t kBufferSlots = 65536;

    DataStream();
    // Deletes every buffer still announced. A family stops its receive path before this runs.
    ~DataStream() override;

    // Only the buffer-handling mode is served; every other address is GC_ERR_INVALID_ADDRESS.
    int32_t Read(uint64_t address, void* buffer, uint64_t* size) override;
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;

    // STREAM_INFO_CMD, with the rates, history and latest frame size of this system.
    virtual int32_t GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size);
    virtual int32_t OpenWithCredentials(const std::string& userId, const std::string& password) = 0;
    virtual int32_t Open() = 0;
    virtual int32_t Close() = 0;

    // GC_ERR_RESOURCE_EXHAUSTED when no slot, no handle or no memory is left; nothing is kept then.
    // The private pointer is not stored.
    virtual int32_t AllocAndAnnounceBuffer(uint64_t size, void* privateData, uint64_t* bufferHandle);
    virtual int32_t AnnounceBuffer(void* memory, uint64_t size, void* privateData, uint64_t* bufferHandle);
    // Makes the first `bytes` of a buffer the stream allocated resident, with the packet table a frame of
    // that size uses (Buffer::Prefault), so that the receive path writes its first frame there without page
    // faults; memory the caller supplied is left alone. The stream takes `bytes` as the size of the frames
    // to come (ExpectedFrameSize). Meant for a buffer not yet queued: no table lock is held while the
    // pages come, and a revoke or queue of the buffer meanwhile answers GC_ERR_BUSY. GC_ERR_INVALID_HANDLE
    // for an unknown handle.
    int32_t PrefaultBuffer(uint64_t bufferHandle, uint64_t bytes);
    // GC_ERR_BUSY while the buffer is queued or being filled.
    virtual int32_t RevokeBuffer(uint64_t bufferHandle, void** memory, void** privateData);
    // A buffer that is already queued stays queued once; a buffer that a receive path is writing right
    // now (it was flushed while being filled) gives GC_ERR_BUSY.
    virtual int32_t QueueBuffer(uint64_t bufferHandle);
    virtual int32_t FlushQueue(int32_t operation);
    virtual int32_t GetBufferID(uint64_t slotIndex, uint64_t* bufferHandle);
    virtual int32_t GetBufferInfo(uint64_t bufferHandle, int32_t command, int32_t* type, void* destination,
                                  uint64_t* size);
    // Hands the frame in a delivered buffer over without a copy: the buffer goes on with `block` (from
    // new[], at least the buffer's size) and `block` comes back with the buffer's memory, which from then
    // on is the caller's alone. Only a buffer that was delivered and not queued again, that no receive
    // path holds and that the stream allocated itself can do so: GC_ERR_BUSY otherwise,
    // GC_ERR_INVALID_HANDLE for an unknown handle, GC_ERR_INVALID_PARAMETER for a missing or too small
    // block. Nothing changes on failure.
    int32_t ExchangeBufferMemory(uint64_t bufferHandle, std::unique_ptr<uint8_t[]>& block,
                                 uint64_t blockSize);
    virtual int32_t StartAcquisition(uint32_t flags, uint64_t count) = 0;
    virtual int32_t StopAcquisition(uint32_t flags) = 0;
    // Called from another thread: ends a StartAcquisition that is connecting right now, or the next one
    // to begin before the stream is stopped, with GC_ERR_ABORT. StopAcquisition forgets an abort that
    // met no start. Streams whose start does not wait on a connection have nothing to end.
    virtual void AbortStart() {}

    // Only EVENT_NEW_BUFFER is offered; other types give GC_ERR_NOT_AVAILABLE.
    virtual int32_t RegisterEvent(int32_t eventType, Event** event);
    virtual int32_t UnregisterEvent(int32_t eventType, Event** event);

    Event& StreamEvent() { return event_; }
    uint32_t BufferHandlingMode() const { return bufferHandlingMode_.load(std::memory_order_acquire); }
    int32_t TCPStreamMode() const;

    StreamStatistics& Statistics() { return statistics_; }
    const StreamStatistics& Statistics() const { return statistics_; }
    void UpdateFrameRate() { statistics_.UpdateFrameRate(); }
    float AverageDataRate() const { return statistics_.AverageDataRate(); }
    void ClearTimingRing() { statistics_.ClearTimingRing(); }

    // Receive-path helpers.

    // The queued buffer already bound to blockId, else the first queued free buffer, which is then
    // bound to blockId (a negative blockId binds nothing: the path numbers the frame itself). Empty
    // when no buffer qualifies; the frame is then to be discarded.
    BufferLease AcquireBufferForBlock(int64_t blockId);
    // The buffer under the handle when it is still queued and bound to blockId; empty otherwise.
    BufferLease LeaseBoundBuffer(uint64_t bufferHandle, uint64_t blockId);
    // Completes the buffer (incomplete when the bytes filled differ from the frame's data size),
    // takes it out of the input queue and posts its new-buffer item when the event is registered,
    // keeping only the newest item waiting in newest-only mode. A buffer flushed while it was being
    // filled is not delivered; false then.
    bool DeliverBuffer(BufferLease lease);
    // The same, with the receive path's own verdict on completeness (a path that knows which parts of
    // the frame arrived, not only how many bytes).
    bool DeliverBuffer(BufferLease lease, bool incomplete);
    // Gives up the frame in a leased buffer without delivering it: a buffer that is still queued
    // becomes free again (no block bound, nothing filled) in its place in the input queue, and the
    // pin goes, so that it can be chosen, flushed or revoked.
    void ReturnUnfilled(BufferLease lease);

    // Number of handles in the input queue, counting repeats.
    std::size_t InputQueueLength() const;
    // Frees the memory kept from revoked buffers that no buffer announced since has taken. Called when
    // an acquisition starts: its buffers are announced by then, and what they did not take would
    // otherwise stay until the stream is closed.
    void DropSpareMemory();
    // Blocks of memory kept from revoked buffers.
    std::size_t SpareMemoryBlocks() const;
    // Size of the largest announced buffer (0 when none is): the most a frame may hold.
    uint64_t LargestBufferSize() const;
    // The size of the frames to come: the largest a buffer was prepared for (PrefaultBuffer), else the
    // largest buffer size; 0 when no buffer is announced.
    uint64_t ExpectedFrameSize() const;

protected:
    // Streams that reassemble frames from numbered packets give every buffer a packet table; call
    // before buffers are announced.
    void EnablePacketTables() { packetTables_ = true; }
    void SetTLType(std::string_view text) { tlType_ = text; }
    // Stores bytes in the register page for a family's own pseudo-registers; false outside the page.
    bool StoreInRegisterPage(uint64_t address, const void* buffer, uint64_t size);

private:
    int32_t Announce(uint64_t size, void* memory, uint64_t* bufferHandle);
    bool Deliver(BufferLease lease, std::optional<bool> incomplete);
    // The buffer under the handle, or null; the table lock must be held.
    Buffer* FindLocked(uint64_t bufferHandle) const ZBK_REQUIRES(tableLock_);
    // QueueBuffer with the queue lock held.
    int32_t QueueLocked(uint64_t bufferHandle, std::shared_ptr<EventData> item) ZBK_REQUIRES(queueLock_);
    void PostNewBuffer(std::shared_ptr<EventData> item);
    // Whether a Read or Write of `*size` bytes at `address` may go ahead: GC_ERR_SUCCESS for a size that
    // stays inside the buffer-handling-mode register and a buffer wherever there are bytes to move.
    static int32_t CheckModeAccess(uint64_t address, const void* buffer, const uint64_t* size);

    mutable platform::Mutex tableLock_{platform::LockLevel::BufferTable};
    std::vector<std::unique_ptr<Buffer>> slots_ ZBK_GUARDED_BY(tableLock_);
    // The memory of revoked buffers that the stream allocated, by the buffers' size: the next buffers of
    // that size take it, its pages still resident, instead of new memory that each frame's first write
    // would fault in (see DropSpareMemory).
    struct SpareMemory {
        uint64_t size = 0;
        std::unique_ptr<uint8_t[]> memory;
    };
    std::vector<SpareMemory> spareMemory_ ZBK_GUARDED_BY(tableLock_);
    std::vector<int32_t> handleMap_ ZBK_GUARDED_BY(tableLock_);
    bool packetTables_ = false;

    // Also keeps a buffer that it finds in the table alive: revoking a buffer takes it first.
    mutable platform::Mutex queueLock_ ZBK_ACQUIRED_BEFORE(tableLock_){platform::LockLevel::BufferQueue};
    std::deque<uint64_t> inputQueue_ ZBK_GUARDED_BY(queueLock_);
    std::deque<uint64_t> outputQueue_ ZBK_GUARDED_BY(queueLock_);

    // Guards the register page of Base.
    mutable platform::Mutex registerLock_{platform::LockLevel::StreamRegisters};
    std::atomic<uint32_t> bufferHandlingMode_{kNewestOnly};

    std::string tlType_;
    Event event_;
    StreamStatistics statistics_;
};

}  // namespace zembrak::GenTL
