#include "gentl/core/BufferPacketTable.h"

#include <algorithm>
#include <new>

#include "platform/Prefault.h"

namespace zembrak::GenTL {

bool BufferPacketTable::Allocate() {
    if (Allocated()) {
        return true;
    }
    // Left uninitialised: slots at or past touched_ are never read, and Set clears the ones it skips,
    // so a table costs memory only as far as a frame's packets reach.
    std::unique_ptr<int64_t[]> blockIds(new (std::nothrow) int64_t[kPackets]);
    std::unique_ptr<int32_t[]> byteCounts(new (std::nothrow) int32_t[kPackets]);
    if (!blockIds || !byteCounts) {
        return false;
    }
    blockIds_ = std::move(blockIds);
    byteCounts_ = std::move(byteCounts);
    touched_ = 0;
    return true;
}

void BufferPacketTable::ClearBelow(uint32_t packetId) {
    std::fill(blockIds_.get() + touched_, blockIds_.get() + packetId, kNoBlock);
    std::fill(byteCounts_.get() + touched_, byteCounts_.get() + packetId, 0);
}

void BufferPacketTable::Prefault(uint32_t packets) {
    if (!Allocated()) {
        return;
    }
    const std::size_t count = std::min(packets, kPackets);
    platform::Prefault::Writable({reinterpret_cast<uint8_t*>(blockIds_.get()), count * sizeof(int64_t)});
    platform::Prefault::Writable({reinterpret_cast<uint8_t*>(byteCounts_.get()), count * sizeof(int32_t)});
}

void BufferPacketTable::Reset() {
    if (!Allocated()) {
        return;
    }
    std::fill_n(blockIds_.get(), touched_, kNoBlock);
    std::fill_n(byteCounts_.get(), touched_, 0);
    touched_ = 0;
}

}  // namespace zembrak::GenTL
