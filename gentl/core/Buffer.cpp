/*
 * Keeps one frame's memory together with its metadata and answers GenTL queries about both.
 * Announce settles which memory is used, Prefault can then make part of it resident, ResetForQueue
 * readies the buffer for another frame, and Revoke lets the memory go. GetInfo reads back the
 * flags and the frame_ fields, and the helpers at the top set the data type before they copy a
 * value. Nothing here takes a lock: the flags, the pin count and the prepared size are atomic, but
 * callers must keep the rest from being changed and used at the same time.
 */
#include "gentl/core/Buffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "gentl/ModuleDescriptions.h"
#include "gentl/core/InfoCopy.h"
#include "gentl/core/ModuleTypeTag.h"
#include "platform/Prefault.h"

namespace zembrak::GenTL {
namespace {

constexpr uint64_t kIdCapacity = 256;
// The smallest payload a reassembled packet is taken to bring, for the packet table a frame may use: GigE
// Vision packets are at least 576 bytes on the wire.
constexpr uint64_t kSmallestPacketPayload = 512;

// Answers a command whose data type is known but which has no value here: the call succeeds, and
// the destination and size stay as the caller left them.
int32_t TypeOnly(int32_t* type, int32_t value) {
    *type = value;
    return GC_ERR_SUCCESS;
}

int32_t Boolean(int32_t* type, bool value, void* destination, uint64_t* size) {
    *type = INFO_DATATYPE_BOOL8;
    return CopyInfoValue<uint8_t>(value ? 1 : 0, destination, size, false);
}

// Pointers and sizes go out as 64-bit values too, whatever their width on the platform; dataType
// tells the client what the number means.
int32_t Number(int32_t* type, int32_t dataType, uint64_t value, void* destination, uint64_t* size) {
    *type = dataType;
    return CopyInfoValue<uint64_t>(value, destination, size, false);
}

int32_t Int32(int32_t* type, int32_t value, void* destination, uint64_t* size) {
    *type = INFO_DATATYPE_INT32;
    return CopyInfoValue<int32_t>(value, destination, size, false);
}

}  // namespace

Buffer::Buffer() : Base(descriptions::kBuffer, descriptions::kBufferFileName) {
    tag_ = TAG_BUFFER;
}

Buffer::~Buffer() = default;

int32_t Buffer::GetID(char* buffer, uint64_t* size) {
    if (buffer == nullptr || size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // All 256 bytes are required however short the text turns out, because snprintf below is given
    // that fixed bound and not *size.
    if (*size < kIdCapacity) {
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    const int n = std::snprintf(buffer, kIdCapacity, "ZEMBRAK Buffer_%p", static_cast<const void*>(this));
    *size = n > 0 ? static_cast<uint64_t>(n) : 0;
    return GC_ERR_SUCCESS;
}

int32_t Buffer::Read(uint64_t address, void* buffer, uint64_t* size) {
    // The separate codes of Base::Read, such as GC_ERR_INVALID_PARAMETER for a null size, are
    // folded into one.
    return Base::Read(address, buffer, size) == GC_ERR_SUCCESS ? GC_ERR_SUCCESS : GC_ERR_INVALID_ADDRESS;
}

int32_t Buffer::Write(uint64_t, const void*, uint64_t*) {
    return NotImplemented();
}

int32_t Buffer::Announce(uint64_t size, void* callerMemory, bool withPacketTable,
                         std::unique_ptr<uint8_t[]> spare) {
    // Announcing again starts from nothing, so that a buffer never holds own and caller memory at
    // once. An address of own memory read before this call is no longer valid.
    Revoke();
    if (callerMemory != nullptr) {
        onCallerMemory_ = true;
        callerMemory_ = static_cast<uint8_t*>(callerMemory);
    } else if (spare) {
        // The length of the spare block cannot be checked here, and size_ is taken from the
        // argument, so the caller must vouch that the block is large enough.
        ownMemory_ = std::move(spare);
    } else {
        // Left uninitialised and not faulted in: a buffer's size holds headroom that frames may never
        // fill (74 MB where the camera gives no payload size). Whoever knows how much a frame fills makes
        // that part resident (Prefault).
        ownMemory_.reset(size <= SIZE_MAX ? new (std::nothrow) uint8_t[static_cast<std::size_t>(size)]
                                          : nullptr);
        if (!ownMemory_) {
            return GC_ERR_RESOURCE_EXHAUSTED;
        }
    }
    // The memory is already held at this point, so a failed packet table has to give it back.
    if (withPacketTable && !packets_.Allocate()) {
        Revoke();
        return GC_ERR_RESOURCE_EXHAUSTED;
    }
    // Set only once everything has been obtained, so a failed announcement leaves a size of 0.
    size_ = size;
    return GC_ERR_SUCCESS;
}

void Buffer::Prefault(uint64_t bytes) {
    const uint64_t resident = std::min(bytes, size_);
    // Stored before the early return, so PreparedFrameBytes reports a size for caller memory too,
    // although none of its pages are touched.
    preparedFrameBytes_.store(resident, std::memory_order_relaxed);
    if (onCallerMemory_ || !ownMemory_) {
        return;
    }
    platform::Prefault::Writable({ownMemory_.get(), static_cast<std::size_t>(resident)});
    // The smaller the packets, the more table entries a frame takes, so the frame is counted in
    // pieces of 512 bytes, plus two, which also covers the remainder the division drops: 1,000,000
    // bytes give 1953 + 2 = 1955. The limit of kPackets is applied in 64 bits, before the count is
    // narrowed.
    const uint64_t packets = resident / kSmallestPacketPayload + 2;
    packets_.Prefault(static_cast<uint32_t>(std::min<uint64_t>(packets, BufferPacketTable::kPackets)));
}

// Also works on a buffer that holds nothing, which Announce relies on. The packet table, the frame
// metadata, the queue flags and the pins are not touched, so the caller must first make sure that
// no receive path has the buffer pinned.
int32_t Buffer::Revoke() {
    ownMemory_.reset();
    callerMemory_ = nullptr;
    onCallerMemory_ = false;
    size_ = 0;
    preparedFrameBytes_.store(0, std::memory_order_relaxed);
    return GC_ERR_SUCCESS;
}

// 0 stands for own memory or none; it cannot be a caller's address, since Announce sets
// onCallerMemory_ only for a pointer that is not null.
uint64_t Buffer::CallerMemoryAddress() const {
    return onCallerMemory_ ? reinterpret_cast<uint64_t>(callerMemory_) : 0;
}

// Nothing here checks the pin count: the caller must know that no receive path is still writing
// the buffer, as its metadata and packet table are cleared underneath.
void Buffer::ResetForQueue(std::shared_ptr<EventData> item) {
    frame_.frameId = kFreeFrameId;
    frame_.sizeFilled = 0;
    frame_.dataSize = 0;
    frame_.deliveredChunkPayloadSize = 0;
    frame_.width = 0;
    frame_.height = 0;
    frame_.frameType = -1;
    frame_.triggerSource = -1;
    // Incomplete, timestamp, offsets, padding, payload type and pixel format keep the values of the
    // previous frame until the next one overwrites them.
    SetQueued(true);
    SetCompleted(false);
    SetAcquiring(false);
    // Replaces the item of the previous frame, which ends this buffer's share in it.
    newBufferItem_ = std::move(item);
    packets_.Reset();
}

int32_t Buffer::GetInfo(int32_t command, int32_t* type, void* destination, uint64_t* size) const {
    if (type == nullptr || size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    switch (command) {
        // Gives the address in use now, 0 after Revoke. SwapMemory can put another block behind
        // the same buffer, so an address read for an earlier frame may no longer hold.
        case BUFFER_INFO_BASE:
            return Number(type, INFO_DATATYPE_PTR, reinterpret_cast<uint64_t>(Memory()), destination, size);
        // The announced size, whatever the frame filled; the frame's own figures come from
        // sizeFilled and dataSize.
        case BUFFER_INFO_SIZE:
            return Number(type, INFO_DATATYPE_SIZET, size_, destination, size);
        case BUFFER_INFO_USER_PTR:
            return TypeOnly(type, INFO_DATATYPE_PTR);
        case BUFFER_INFO_TIMESTAMP:
            return Number(type, INFO_DATATYPE_UINT64, frame_.timestamp, destination, size);
        case BUFFER_INFO_NEW_DATA:
        case BUFFER_INFO_IMAGEPRESENT:
        case BUFFER_INFO_DATA_LARGER_THAN_BUFFER:
            return TypeOnly(type, INFO_DATATYPE_BOOL8);
        case BUFFER_INFO_IS_QUEUED:
            return Boolean(type, IsQueued(), destination, size);
        case BUFFER_INFO_IS_ACQUIRING:
            return Boolean(type, IsAcquiring(), destination, size);
        case BUFFER_INFO_IS_INCOMPLETE:
            return Boolean(type, IsIncomplete(), destination, size);
        case BUFFER_INFO_TLTYPE:
            *type = INFO_DATATYPE_STRING;
            if (tlType_.empty()) {
                return GC_ERR_SUCCESS;
            }
            if (*size < tlType_.size()) {
                return GC_ERR_BUFFER_TOO_SMALL;
            }
            std::memcpy(destination, tlType_.data(), tlType_.size());
            return GC_ERR_SUCCESS;
        case BUFFER_INFO_SIZE_FILLED:
            return Number(type, INFO_DATATYPE_SIZET, frame_.sizeFilled, destination, size);
        case BUFFER_INFO_WIDTH:
            return Number(type, INFO_DATATYPE_SIZET, frame_.width, destination, size);
        case BUFFER_INFO_HEIGHT:
            return Number(type, INFO_DATATYPE_SIZET, frame_.height, destination, size);
        case BUFFER_INFO_XOFFSET:
            return Number(type, INFO_DATATYPE_SIZET, frame_.xOffset, destination, size);
        case BUFFER_INFO_YOFFSET:
            return Number(type, INFO_DATATYPE_SIZET, frame_.yOffset, destination, size);
        case BUFFER_INFO_XPADDING:
            return Number(type, INFO_DATATYPE_SIZET, frame_.xPadding, destination, size);
        case BUFFER_INFO_YPADDING:
            return Number(type, INFO_DATATYPE_SIZET, frame_.yPadding, destination, size);
        case BUFFER_INFO_FRAMEID:
            return Number(type, INFO_DATATYPE_UINT64, frame_.frameId, destination, size);
        case BUFFER_INFO_IMAGEOFFSET:
            return Number(type, INFO_DATATYPE_SIZET, frame_.imageOffset, destination, size);
        case BUFFER_INFO_PAYLOADTYPE:
            return Number(type, INFO_DATATYPE_SIZET, frame_.payloadType, destination, size);
        case BUFFER_INFO_PIXELFORMAT:
            return Number(type, INFO_DATATYPE_UINT64, frame_.pixelFormat, destination, size);
        case BUFFER_INFO_PIXELFORMAT_NAMESPACE:
            return Number(type, INFO_DATATYPE_UINT64, frame_.pixelFormatNamespace, destination, size);
        case BUFFER_INFO_DELIVERED_IMAGEHEIGHT:
            return TypeOnly(type, INFO_DATATYPE_SIZET);
        case BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE:
            return Number(type, INFO_DATATYPE_SIZET, frame_.deliveredChunkPayloadSize, destination, size);
        case BUFFER_INFO_CHUNKLAYOUTID:
        case BUFFER_INFO_TIMESTAMP_NS:
            return TypeOnly(type, INFO_DATATYPE_UINT64);
        case BUFFER_INFO_FILENAME:
            return TypeOnly(type, INFO_DATATYPE_STRING);
        case BUFFER_INFO_PIXEL_ENDIANNESS:
            return TypeOnly(type, INFO_DATATYPE_INT32);
        case BUFFER_INFO_DATA_SIZE:
            return Number(type, INFO_DATATYPE_SIZET, frame_.dataSize, destination, size);
        case BUFFER_INFO_CONTAINS_CHUNKDATA:
            return Boolean(type, frame_.containsChunkData, destination, size);
        // Succeeds without setting even the type, so a caller finds its variables unchanged.
        case BUFFER_INFO_RESERVED_1000:
            return GC_ERR_SUCCESS;
        case BUFFER_INFO_FRAME_TYPE:
            return Int32(type, frame_.frameType, destination, size);
        case BUFFER_INFO_TRIGGER_SOURCE:
            return Int32(type, frame_.triggerSource, destination, size);
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
}

}  // namespace zembrak::GenTL
