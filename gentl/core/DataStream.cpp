/*
 * Keeps a stream's announced buffers in a slot table, reached through a map from handles to slots,
 * and carries each one from the input queue through a pinned lease to a new-buffer event. A buffer
 * is announced, queued, acquired for a block, written through its BufferLease, then delivered or
 * returned unfilled. queueLock_ covers the input queue, tableLock_ the slots, handles and spare
 * memory; where both are held, queueLock_ is taken first. The register page has a lock of its own.
 */
#include "gentl/core/DataStream.h"
#include "gentl/core/StreamingCopy.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "gentl/ModuleDescriptions.h"
#include "gentl/core/InfoCopy.h"
#include "gentl/core/ModuleTypeTag.h"
#include "platform/ByteOrder.h"

namespace zembrak::GenTL {
namespace {

// Marks a handleMap_ entry with no buffer behind it. Zero cannot serve, since it is a valid slot
// index.
constexpr int32_t kNoSlot = -1;

uint64_t HandleOfNewBufferItem(const EventData& item) {
    // The handle is the payload's first eight bytes; a shorter payload reads as if zero-filled.
    std::array<uint8_t, 8> handle{};
    const auto data = item.Data();
    std::copy_n(data.begin(), std::min(data.size(), handle.size()), handle.begin());
    // Little-endian: a two-byte payload of 05 01 gives 0x0105, handle 261.
    return platform::LoadLE64(handle);
}

// A stream has the one new-buffer event: registering and unregistering only mark it, and both hand it out.
int32_t MarkRegistered(Event& streamEvent, int32_t eventType, Event** event, bool registered) {
    // Another event type returns before anything is changed, so *event keeps the value the caller
    // had in it.
    if (eventType != EVENT_NEW_BUFFER) {
        return GC_ERR_NOT_AVAILABLE;
    }
    streamEvent.SetRegistered(registered);
    if (event != nullptr) {
        *event = &streamEvent;
    }
    return GC_ERR_SUCCESS;
}

}  // namespace

DataStream::DataStream() : Base(descriptions::kDataStream, descriptions::kDataStreamFileName) {
    tag_ = TAG_DATA_STREAM;
    registers_.Resize(kRegisterPageBase, kRegisterPageLength);
    // Written straight to the page, not through StoreInRegisterPage, so bufferHandlingMode_ is not
    // updated here and its own initial value has to agree with kNewestOnly.
    const uint32_t mode = kNewestOnly;
    std::memcpy(registers_.At(kBufferHandlingModeAddress, 4).data(), &mode, 4);
    statistics_.ClearTimingRing();
}

DataStream::~DataStream() = default;

int32_t DataStream::CheckModeAccess(uint64_t address, const void* buffer, const uint64_t* size) {
    if (size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // The order of the tests keeps the unsigned subtractions from wrapping: the address is known
    // to be at or above the base, and *size at most 4, before either is subtracted. At offset 2, a
    // size of 2 passes (2 <= 2) and a size of 3 fails (2 > 1).
    const bool inside = address >= kBufferHandlingModeAddress && *size <= 4 &&
                        address - kBufferHandlingModeAddress <= 4 - *size;
    if (!inside) {
        return GC_ERR_INVALID_ADDRESS;
    }
    // A null buffer is accepted for a zero-length access, which then succeeds without copying.
    return *size > 0 && buffer == nullptr ? GC_ERR_INVALID_PARAMETER : GC_ERR_SUCCESS;
}

// Copies the whole range or nothing, so *size is left as the caller passed it.
int32_t DataStream::Read(uint64_t address, void* buffer, uint64_t* size) {
    if (const int32_t checked = CheckModeAccess(address, buffer, size); checked != GC_ERR_SUCCESS) {
        return checked;
    }
    if (*size > 0) {
        const platform::MutexLock guard(registerLock_);
        std::memcpy(buffer, registers_.At(address, *size).data(), *size);
    }
    return GC_ERR_SUCCESS;
}

int32_t DataStream::Write(uint64_t address, const void* buffer, uint64_t* size) {
    if (const int32_t checked = CheckModeAccess(address, buffer, size); checked != GC_ERR_SUCCESS) {
        return checked;
    }
    StoreInRegisterPage(address, buffer, *size);
    return GC_ERR_SUCCESS;
}

// Takes any range inside the register page, unlike Write, which admits only the mode register.
// False means that nothing was stored.
bool DataStream::StoreInRegisterPage(uint64_t address, const void* buffer, uint64_t size) {
    const platform::MutexLock guard(registerLock_);
    if (!registers_.Contains(address, size) || (size > 0 && buffer == nullptr)) {
        return false;
    }
    if (size > 0) {
        std::memcpy(registers_.At(address, size).data(), buffer, size);
    }
    // The receive thread reads the mode once per frame; it gets its own copy instead of the page.
    uint32_t mode = 0;
    // Reloaded after every successful store, whatever its address, so a write to only some of the
    // four mode bytes is picked up too. The lock is still held, so two writers cannot publish
    // their modes in the wrong order.
    std::memcpy(&mode, registers_.At(kBufferHandlingModeAddress, 4).data(), 4);
    bufferHandlingMode_.store(mode, std::memory_order_release);
    return true;
}

int32_t DataStream::TCPStreamMode() const {
    const platform::MutexLock guard(registerLock_);
    int32_t mode = 0;
    std::memcpy(&mode, registers_.At(kTCPStreamModeAddress, 4).data(), 4);
    return mode;
}

// *type is set before the value is copied, so the caller has it even when the copy then reports an
// error. An unknown command leaves it alone.
int32_t DataStream::GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) {
    if (type == nullptr || size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    switch (command) {
        case STREAM_INFO_ID:
            *type = INFO_DATATYPE_STRING;
            return GetID(static_cast<char*>(buffer), size);
        case STREAM_INFO_NUM_DELIVERED:
            *type = INFO_DATATYPE_UINT64;
            return CopyInfoValue<uint64_t>(statistics_.Delivered(), buffer, size, true);
        case STREAM_INFO_NUM_UNDERRUN:
            *type = INFO_DATATYPE_UINT64;
            return CopyInfoValue<uint64_t>(statistics_.Underrun(), buffer, size, true);
        case STREAM_INFO_NUM_STARTED:
            *type = INFO_DATATYPE_UINT64;
            return CopyInfoValue<uint64_t>(0, buffer, size, true);
        // Kept at zero: no caller reads the GenTL bookkeeping counters.
        case STREAM_INFO_NUM_ANNOUNCED:
        case STREAM_INFO_NUM_QUEUED:
        case STREAM_INFO_NUM_AWAIT_DELIVERY:
        case STREAM_INFO_PAYLOAD_SIZE:
        case STREAM_INFO_NUM_CHUNKS_MAX:
        case STREAM_INFO_BUF_ANNOUNCE_MIN:
        case STREAM_INFO_BUF_ALIGNMENT:
            *type = INFO_DATATYPE_SIZET;
            return CopyInfoValue<uint64_t>(0, buffer, size, true);
        case STREAM_INFO_IS_GRABBING:
        case STREAM_INFO_DEFINES_PAYLOADSIZE:
            *type = INFO_DATATYPE_BOOL8;
            return CopyInfoValue<uint8_t>(0, buffer, size, true);
        case STREAM_INFO_TLTYPE:
            *type = INFO_DATATYPE_STRING;
            return CopyInfoText(tlType_, buffer, size);
        case STREAM_INFO_FRAME_RATE:
            *type = INFO_DATATYPE_FLOAT64;
            return CopyInfoValue<double>(statistics_.FrameRate(), buffer, size, true);
        case STREAM_INFO_DATA_RATE:
            *type = INFO_DATATYPE_FLOAT64;
            return CopyInfoValue<double>(statistics_.AverageDataRate(), buffer, size, true);
        case STREAM_INFO_STATUS_QUEUE: {
            *type = INFO_DATATYPE_BUFFER;
            // The size is tested first, so a short *size gives GC_ERR_BUFFER_TOO_SMALL even with a
            // null buffer. Neither error changes *size, so the needed length cannot be asked for
            // this way.
            if (*size < StreamStatistics::kHistoryLength) {
                return GC_ERR_BUFFER_TOO_SMALL;
            }
            if (buffer == nullptr) {
                return GC_ERR_INVALID_PARAMETER;
            }
            const auto history = statistics_.History();
            std::memcpy(buffer, history.data(), history.size());
            *size = history.size();
            return GC_ERR_SUCCESS;
        }
        case STREAM_INFO_LATEST_IMAGE_SIZE:
            *type = INFO_DATATYPE_UINT32;
            return CopyInfoValue<uint32_t>(statistics_.LatestImageSize(), buffer, size, true);
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
}

int32_t DataStream::AllocAndAnnounceBuffer(uint64_t size, void*, uint64_t* bufferHandle) {
    return Announce(size, nullptr, bufferHandle);
}

int32_t DataStream::AnnounceBuffer(void* memory, uint64_t size, void*, uint64_t* bufferHandle) {
    // Refused here because Announce reads null memory as a request for memory owned by the stream.
    if (memory == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    return Announce(size, memory, bufferHandle);
}

// Builds the buffer completely before publishing it: slot, handle and *bufferHandle are written
// only after the last step that can fail.
int32_t DataStream::Announce(uint64_t size, void* memory, uint64_t* bufferHandle) {
    if (bufferHandle == nullptr || size == 0) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // Memory kept from a revoked buffer of this size is taken first; memory kept for other sizes is
    // freed before anything new is allocated (a start at another frame size needs none of it).
    std::unique_ptr<uint8_t[]> spare;
    std::vector<SpareMemory> otherSizes;
    if (memory == nullptr) {
        const platform::MutexLock guard(tableLock_);
        for (auto it = spareMemory_.begin(); it != spareMemory_.end();) {
            if (it->size != size) {
                otherSizes.push_back(std::move(*it));
                it = spareMemory_.erase(it);
            } else {
                ++it;
            }
        }
        // After the sweep only blocks of the wanted size are left, so any will do, and the last
        // one comes off without moving the others.
        if (!spareMemory_.empty()) {
            spare = std::move(spareMemory_.back().memory);
            spareMemory_.pop_back();
        }
    }
    // Cleared by hand, outside the lock: left to the end of the function, the old blocks would be
    // held alongside the new one.
    otherSizes.clear();
    // New memory is taken before the table lock, so that a large allocation does not hold up the
    // receive path; a failure leaves no slot, handle or buffer behind (and frees a spare it took).
    std::unique_ptr<Buffer> buffer;
    try {
        buffer = std::make_unique<Buffer>();
    } catch (const std::bad_alloc&) {
        return GC_ERR_RESOURCE_EXHAUSTED;
    }
    if (const int32_t rc = buffer->Announce(size, memory, packetTables_, std::move(spare));
        rc != GC_ERR_SUCCESS) {
        return rc;
    }

    const platform::MutexLock guard(tableLock_);
    if (slots_.empty()) {
        try {
            slots_.resize(kBufferSlots);
            handleMap_.assign(kBufferSlots, kNoSlot);
        } catch (const std::bad_alloc&) {
            // Both tables are emptied together, so that slots_.empty() still means neither is set
            // up and the next announce tries again.
            slots_.clear();
            handleMap_.clear();
            return GC_ERR_RESOURCE_EXHAUSTED;
        }
    }
    // Revoking leaves a null pointer in the slot, so freed slots are used again, lowest first.
    const auto slot = std::find(slots_.begin(), slots_.end(), nullptr);
    if (slot == slots_.end()) {
        return GC_ERR_RESOURCE_EXHAUSTED;
    }
    // FindLocked rejects handle 0, so the search starts at entry 1: the first buffer of a stream
    // gets slot 0 and handle 1. Handles therefore run out at kBufferSlots - 1 buffers, one before
    // the slots do. A revoked handle is given out again by a later announce, so an old copy of it
    // may come to name another buffer.
    const auto handle = std::find(handleMap_.begin() + 1, handleMap_.end(), kNoSlot);
    if (handle == handleMap_.end()) {
        return GC_ERR_RESOURCE_EXHAUSTED;
    }
    *slot = std::move(buffer);
    *handle = static_cast<int32_t>(slot - slots_.begin());
    *bufferHandle = static_cast<uint64_t>(handle - handleMap_.begin());
    return GC_ERR_SUCCESS;
}

void DataStream::DropSpareMemory() {
    // Declared outside the locked scope, so that the blocks are freed after the lock is gone.
    std::vector<SpareMemory> dropped;
    {
        const platform::MutexLock guard(tableLock_);
        dropped.swap(spareMemory_);
    }
}

std::size_t DataStream::SpareMemoryBlocks() const {
    const platform::MutexLock guard(tableLock_);
    return spareMemory_.size();
}

// The caller holds tableLock_. Once that is released the pointer stays valid only under queueLock_
// or a pin, because RevokeBuffer needs both locks and refuses a pinned buffer. Before the first
// announce handleMap_ is empty, and the bound check turns every handle away.
Buffer* DataStream::FindLocked(uint64_t bufferHandle) const {
    if (bufferHandle == 0 || bufferHandle >= handleMap_.size()) {
        return nullptr;
    }
    const int32_t slot = handleMap_[static_cast<std::size_t>(bufferHandle)];
    return slot == kNoSlot ? nullptr : slots_[static_cast<std::size_t>(slot)].get();
}

int32_t DataStream::PrefaultBuffer(uint64_t bufferHandle, uint64_t bytes) {
    Buffer* buffer = nullptr;
    {
        // The pin keeps the buffer from being revoked (or reset) while its pages come in, without a lock.
        const platform::MutexLock queueGuard(queueLock_);
        const platform::MutexLock tableGuard(tableLock_);
        buffer = FindLocked(bufferHandle);
        if (buffer == nullptr) {
            return GC_ERR_INVALID_HANDLE;
        }
        // Pinned before the locks go, so no revoke can come between the lookup and the pin. Until
        // Unpin, a revoke gets GC_ERR_BUSY, and so does queueing the buffer if it is not queued
        // already.
        buffer->Pin();
    }
    buffer->Prefault(bytes);
    buffer->Unpin();
    return GC_ERR_SUCCESS;
}

int32_t DataStream::RevokeBuffer(uint64_t bufferHandle, void** memory, void** privateData) {
    // Outlives the locked scope, so the buffer and any memory not kept as a spare are destroyed
    // with no lock held.
    std::unique_ptr<Buffer> revoked;
    {
        // The queue lock keeps the receive path from choosing the buffer while it goes.
        const platform::MutexLock queueGuard(queueLock_);
        const platform::MutexLock tableGuard(tableLock_);
        Buffer* buffer = FindLocked(bufferHandle);
        if (buffer == nullptr) {
            return GC_ERR_INVALID_HANDLE;
        }
        // A buffer can be pinned without being queued: a prefault may be running, or a flush may
        // have come while a lease was still writing.
        if (buffer->IsQueued() || buffer->IsAcquiring() || buffer->IsPinned()) {
            return GC_ERR_BUSY;
        }
        int32_t& slot = handleMap_[static_cast<std::size_t>(bufferHandle)];
        revoked = std::move(slots_[static_cast<std::size_t>(slot)]);
        // slot refers into handleMap_, so this retires the handle. It has to follow the move
        // above, which still needs the index.
        slot = kNoSlot;
        // At most one spare per slot: a buffer never announced again leaves at most the table's worth.
        if (!revoked->OnCallerMemory() && spareMemory_.size() < slots_.size()) {
            if (std::unique_ptr<uint8_t[]> own = revoked->TakeOwnMemory()) {
                // The size is read after the memory was taken, so TakeOwnMemory has to leave
                // Size() unchanged: Announce matches spares by this number.
                spareMemory_.push_back({revoked->Size(), std::move(own)});
            }
        }
    }
    // Null is reported for caller memory as well, so a caller that announced its own block has to
    // keep the pointer itself.
    if (memory != nullptr) {
        *memory = nullptr;
    }
    if (privateData != nullptr) {
        *privateData = nullptr;
    }
    return GC_ERR_SUCCESS;
}

int32_t DataStream::QueueBuffer(uint64_t bufferHandle) {
    std::shared_ptr<EventData> item;
    try {
        // Created before the lock and kept with the buffer, so that Deliver need not create one
        // and a lack of memory is reported to whoever queues. The zero is replaced by the buffer's
        // caller memory address when Deliver sets the payload.
        item = EventData::NewBuffer(bufferHandle, 0);
    } catch (const std::bad_alloc&) {
        return GC_ERR_RESOURCE_EXHAUSTED;
    }
    const platform::MutexLock queueGuard(queueLock_);
    return QueueLocked(bufferHandle, std::move(item));
}

int32_t DataStream::QueueLocked(uint64_t bufferHandle, std::shared_ptr<EventData> item) {
    Buffer* buffer = nullptr;
    {
        const platform::MutexLock tableGuard(tableLock_);
        buffer = FindLocked(bufferHandle);
    }
    // Holding the queue lock keeps the buffer alive: revoking needs that lock too.
    if (buffer == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    // Tested before the pin, since a queued buffer is also pinned while a lease fills it; queueing
    // it again then succeeds without effect instead of giving GC_ERR_BUSY.
    if (buffer->IsQueued()) {
        // A second entry would let the receive path fill the buffer twice and post it twice.
        return GC_ERR_SUCCESS;
    }
    // Its holder may still be writing or prefaulting, and a reset would change the frame state
    // under it.
    if (buffer->IsPinned()) {
        return GC_ERR_BUSY;
    }
    buffer->ResetForQueue(std::move(item));
    // Added at the back, while AcquireBufferForBlock searches from the front, so the buffer queued
    // longest is filled first.
    inputQueue_.push_back(bufferHandle);
    return GC_ERR_SUCCESS;
}

int32_t DataStream::FlushQueue(int32_t operation) {
    switch (operation) {
        case ACQ_QUEUE_INPUT_TO_OUTPUT:
        case ACQ_QUEUE_ALL_TO_INPUT:
        case ACQ_QUEUE_UNQUEUED_TO_INPUT:
            return GC_ERR_SUCCESS;
        case ACQ_QUEUE_OUTPUT_DISCARD:
        case ACQ_QUEUE_ALL_DISCARD: {
            const platform::MutexLock queueGuard(queueLock_);
            const platform::MutexLock tableGuard(tableLock_);
            // The pin of a lease still writing is left alone. Deliver then finds the buffer no
            // longer queued and returns false, and until that lease is released a requeue or
            // revoke gets GC_ERR_BUSY.
            auto discard = [this](std::deque<uint64_t>& queue) ZBK_REQUIRES(tableLock_) {
                for (const uint64_t handle : queue) {
                    if (Buffer* buffer = FindLocked(handle); buffer != nullptr) {
                        // Back to the announced state; a frame being written into it is not delivered.
                        buffer->SetQueued(false);
                        buffer->SetAcquiring(false);
                    }
                }
                queue.clear();
            };
            discard(outputQueue_);
            if (operation == ACQ_QUEUE_ALL_DISCARD) {
                discard(inputQueue_);
            }
            return GC_ERR_SUCCESS;
        }
        default:
            return GC_ERR_NOT_IMPLEMENTED;
    }
}

// The index is a slot position, not a running count: with slots 0 and 2 in use, index 1 gives
// GC_ERR_INVALID_INDEX.
int32_t DataStream::GetBufferID(uint64_t slotIndex, uint64_t* bufferHandle) {
    if (bufferHandle == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    const platform::MutexLock guard(tableLock_);
    if (slotIndex >= slots_.size() || !slots_[static_cast<std::size_t>(slotIndex)]) {
        return GC_ERR_INVALID_INDEX;
    }
    // The map leads only from handle to slot, so the way back is a search. Entry 0 is skipped
    // because it is never assigned.
    const auto entry = std::find(handleMap_.begin() + 1, handleMap_.end(), static_cast<int32_t>(slotIndex));
    if (entry == handleMap_.end()) {
        return GC_ERR_ERROR;
    }
    *bufferHandle = static_cast<uint64_t>(entry - handleMap_.begin());
    return GC_ERR_SUCCESS;
}

int32_t DataStream::GetBufferInfo(uint64_t bufferHandle, int32_t command, int32_t* type, void* destination,
                                  uint64_t* size) {
    // The needed size cannot be asked for with a null destination, which is refused even before
    // the handle is looked up.
    if (destination == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // The table lock is held while the buffer is read, so a concurrent revoke cannot free it.
    const platform::MutexLock guard(tableLock_);
    const Buffer* buffer = FindLocked(bufferHandle);
    if (buffer == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    return buffer->GetInfo(command, type, destination, size);
}

int32_t DataStream::ExchangeBufferMemory(uint64_t bufferHandle, std::unique_ptr<uint8_t[]>& block,
                                         uint64_t blockSize) {
    // The queue lock keeps the buffer from being queued, chosen or revoked meanwhile.
    const platform::MutexLock queueGuard(queueLock_);
    const platform::MutexLock tableGuard(tableLock_);
    Buffer* buffer = FindLocked(bufferHandle);
    if (buffer == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    // A larger block is accepted, a smaller one is not: SwapMemory is not told blockSize, and
    // lease writes stay bounded by Size(). For a Size() of 4096, a block of 4096 passes and one of
    // 4095 fails.
    if (!block || blockSize < buffer->Size()) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // Only a completed, idle buffer can give up its memory. Caller memory is excluded because it
    // must not end up in a unique_ptr that would delete it. After any error the caller still owns
    // block.
    if (!buffer->IsCompleted() || buffer->IsQueued() || buffer->IsAcquiring() || buffer->IsPinned() ||
        buffer->OnCallerMemory()) {
        return GC_ERR_BUSY;
    }
    buffer->SwapMemory(block);
    return GC_ERR_SUCCESS;
}

int32_t DataStream::RegisterEvent(int32_t eventType, Event** event) {
    return MarkRegistered(event_, eventType, event, true);
}

int32_t DataStream::UnregisterEvent(int32_t eventType, Event** event) {
    return MarkRegistered(event_, eventType, event, false);
}

// Searches the input queue twice: first for a buffer already bound to blockId, so that one block
// keeps to one buffer, then for the oldest free one. If handle 3 is bound to block 7 and handle 4
// is free, block 7 gets 3 and block 8 gets 4. A negative blockId goes straight to the free
// buffers. The lease is empty when neither search finds one.
BufferLease DataStream::AcquireBufferForBlock(int64_t blockId) {
    const platform::MutexLock queueGuard(queueLock_);
    const platform::MutexLock tableGuard(tableLock_);
    Buffer* chosen = nullptr;
    uint64_t chosenHandle = 0;
    if (blockId >= 0) {
        for (const uint64_t handle : inputQueue_) {
            Buffer* buffer = FindLocked(handle);
            if (buffer != nullptr && buffer->IsQueued() &&
                buffer->FrameInfo().frameId == static_cast<uint64_t>(blockId)) {
                chosen = buffer;
                chosenHandle = handle;
                break;
            }
        }
    }
    if (chosen == nullptr) {
        for (const uint64_t handle : inputQueue_) {
            Buffer* buffer = FindLocked(handle);
            if (buffer != nullptr && buffer->IsQueued() &&
                buffer->FrameInfo().frameId == Buffer::kFreeFrameId) {
                chosen = buffer;
                chosenHandle = handle;
                break;
            }
        }
    }
    if (chosen == nullptr) {
        return {};
    }
    if (blockId >= 0) {
        // Binds the buffer, so the search for free ones passes over it and LeaseBoundBuffer
        // accepts it for this block. With a negative blockId it still counts as free until its
        // holder sets frameId or delivers it.
        chosen->FrameInfo().frameId = static_cast<uint64_t>(blockId);
    }
    chosen->SetAcquiring(true);
    // The handle stays in inputQueue_ and the buffer stays queued while it is filled; Deliver ends
    // both.
    chosen->Pin();
    return BufferLease(chosen, chosenHandle);
}

// Takes a new lease by handle, without searching the queue. The block ID is compared because the
// buffer may have been delivered, requeued or bound to another block since the caller noted the
// handle.
BufferLease DataStream::LeaseBoundBuffer(uint64_t bufferHandle, uint64_t blockId) {
    const platform::MutexLock queueGuard(queueLock_);
    const platform::MutexLock tableGuard(tableLock_);
    Buffer* buffer = FindLocked(bufferHandle);
    if (buffer == nullptr || !buffer->IsQueued() || buffer->FrameInfo().frameId != blockId) {
        return {};
    }
    buffer->Pin();
    return BufferLease(buffer, bufferHandle);
}

bool DataStream::DeliverBuffer(BufferLease lease) {
    // With no verdict from the caller, Deliver judges completeness by the byte counts.
    return Deliver(std::move(lease), std::nullopt);
}

bool DataStream::DeliverBuffer(BufferLease lease, bool incomplete) {
    return Deliver(std::move(lease), incomplete);
}

// Undoes AcquireBufferForBlock without an event. The handle was never taken out of inputQueue_, so
// the buffer keeps its place there.
void DataStream::ReturnUnfilled(BufferLease lease) {
    if (!lease) {
        return;
    }
    const platform::MutexLock queueGuard(queueLock_);
    Buffer& buffer = *lease;
    // After a flush the buffer is no longer queued; its frame state is then left as it is and only
    // the pin goes.
    if (buffer.IsQueued()) {
        Buffer::Frame& frame = buffer.FrameInfo();
        frame.frameId = Buffer::kFreeFrameId;
        frame.sizeFilled = 0;
        // Zero stands for an unknown size, so StreamsFrame goes by the buffer's capacity until a
        // size is set again.
        frame.dataSize = 0;
        buffer.SetAcquiring(false);
        buffer.PacketTable().Reset();
    }
    // As a parameter the lease would outlive the lock guard; released here, its pin is gone before
    // another thread can choose the buffer.
    lease.Release();
}

// True means the buffer was completed and left the input queue, not that a consumer was told.
// False means the lease was empty or a flush had taken the buffer back.
bool DataStream::Deliver(BufferLease lease, std::optional<bool> incomplete) {
    if (!lease) {
        return false;
    }
    // The frame's bytes reach memory before any thread can be told of the buffer.
    StreamingCopyFence();
    std::shared_ptr<EventData> item;
    {
        const platform::MutexLock queueGuard(queueLock_);
        Buffer& buffer = *lease;
        if (!buffer.IsQueued()) {
            lease.Release();
            return false;
        }
        const Buffer::Frame& frame = buffer.FrameInfo();
        // The caller's verdict wins if there is one. Otherwise any difference counts: 9000 bytes
        // filled of 10000 is incomplete, and so is more than was announced.
        buffer.SetIncomplete(incomplete.value_or(frame.sizeFilled != frame.dataSize));
        buffer.SetCompleted(true);
        buffer.SetQueued(false);
        buffer.SetAcquiring(false);
        // Blocks can finish in another order than their buffers were queued, so the handle is
        // searched for, not taken from the front.
        if (const auto it = std::find(inputQueue_.begin(), inputQueue_.end(), lease.Handle());
            it != inputQueue_.end()) {
            inputQueue_.erase(it);
        }
        item = buffer.NewBufferItem();
        if (item) {
            item->SetNewBufferPayload(lease.Handle(), buffer.CallerMemoryAddress());
        }
        // Unpinned before the item is posted: the consumer may requeue the buffer the moment it
        // sees the item.
        lease.Release();
    }
    // Posted after queueLock_ is released, because the newest-only path may call QueueBuffer,
    // which would lock it again on the same thread.
    if (item) {
        PostNewBuffer(std::move(item));
    }
    return true;
}

void DataStream::PostNewBuffer(std::shared_ptr<EventData> item) {
    // Without a registered event the item is dropped, and the buffer stays completed and out of
    // the input queue until it is queued again.
    if (!event_.IsRegistered()) {
        return;
    }
    // The other modes take no buffer back, so a slow consumer can leave the input queue empty.
    if (BufferHandlingMode() != kNewestOnly) {
        event_.Push(std::move(item));
        return;
    }
    // If the item for buffer 3 is still waiting when buffer 4 is delivered, the item for 4
    // replaces it and 3 is queued again.
    event_.PushReplacingWaiting(std::move(item), [this](const EventData& older) {
        // The older buffer goes back to the input queue so the camera keeps having somewhere to
        // write; nothing can fail here that the consumer could act on.
        (void)QueueBuffer(HandleOfNewBufferItem(older));
    });
}

uint64_t DataStream::LargestBufferSize() const {
    const platform::MutexLock guard(tableLock_);
    uint64_t largest = 0;
    for (const auto& buffer : slots_) {
        if (buffer) {
            largest = std::max(largest, buffer->Size());
        }
    }
    return largest;
}

// Prepared sizes take precedence over capacity: buffers of 8 MB with prepared sizes of 0 and 6 MB
// give 6 MB, and with none prepared 8 MB. With no buffers the result is 0.
uint64_t DataStream::ExpectedFrameSize() const {
    const platform::MutexLock guard(tableLock_);
    uint64_t prepared = 0;
    uint64_t largest = 0;
    for (const auto& buffer : slots_) {
        if (buffer) {
            prepared = std::max(prepared, buffer->PreparedFrameBytes());
            largest = std::max(largest, buffer->Size());
        }
    }
    return prepared > 0 ? prepared : largest;
}

// Includes buffers being filled, since a handle leaves the queue only on delivery or a flush.
std::size_t DataStream::InputQueueLength() const {
    const platform::MutexLock guard(queueLock_);
    return inputQueue_.size();
}

}  // namespace zembrak::GenTL
