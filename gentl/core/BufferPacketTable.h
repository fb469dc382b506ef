#pragma once

#include <cstdint>
#include <memory>

namespace zembrak::GenTL {

// Per-packet bookkeeping of one buffer, for receive paths that reassemble a frame from numbered
// packets: the block ID each packet slot was last filled for, and the bytes it brought. Only streams
// that reassemble packets allocate it (1.5 MiB of address space per buffer, touched only as far as
// the packets reach). A reset clears only the slots written since the previous reset, so requeueing a
// buffer costs in proportion to the packets it received.
class BufferPacketTable {
public:
    static constexpr uint32_t kPackets = 131072;
    static constexpr int64_t kNoBlock = -1;

    BufferPacketTable() = default;
    BufferPacketTable(const BufferPacketTable&) = delete;
    BufferPacketTable& operator=(const BufferPacketTable&) = delete;

    // False when the memory cannot be had; the table then stays unallocated.
    bool Allocate();
    bool Allocated() const { return blockIds_ != nullptr; }

    // kNoBlock and 0 for slots never written since the last reset, out-of-range packet IDs and
    // unallocated tables.
    // Defined here because the receive thread asks for every packet.
    int64_t BlockId(uint32_t packetId) const {
        return Allocated() && packetId < touched_ ? blockIds_[packetId] : kNoBlock;
    }
    int32_t ByteCount(uint32_t packetId) const {
        return Allocated() && packetId < touched_ ? byteCounts_[packetId] : 0;
    }
    // Ignored for out-of-range packet IDs and unallocated tables.
    void Set(uint32_t packetId, int64_t blockId, int32_t bytes) {
        if (!Allocated() || packetId >= kPackets) {
            return;
        }
        if (packetId >= touched_) {
            if (packetId > touched_) {
                ClearBelow(packetId);
            }
            touched_ = packetId + 1;
        }
        blockIds_[packetId] = blockId;
        byteCounts_[packetId] = bytes;
    }
    void Reset();
    // The entries of the first `packets` slots made resident (platform::Prefault), so that a frame's
    // packets do not fault them in on the receive path; their contents do not change.
    void Prefault(uint32_t packets);

private:
    // Clears the unwritten slots below packetId (packets skipped so far).
    void ClearBelow(uint32_t packetId);

    std::unique_ptr<int64_t[]> blockIds_;
    std::unique_ptr<int32_t[]> byteCounts_;
    // Slots [0, touched_) hold entries or are clear; the rest are unwritten and count as clear.
    uint32_t touched_ = 0;
};

}  // namespace zembrak::GenTL
