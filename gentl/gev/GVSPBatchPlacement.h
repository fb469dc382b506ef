#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>

#include "gentl/gev/GVSPBlockAssembler.h"
#include "platform/DatagramBatch.h"

namespace zembrak::GenTL {

// Receives a batch of GVSP datagrams straight into the frame under assembly where it can.
//
// Aim points the slots of the batch at the buffer places of the payload packets that would follow in
// order (from the assembler's NextLanding on): a slot at one packet, or, in a batch that takes coalesced
// datagrams, at several consecutive ones. Each packet's GVSP header goes to a head area, its payload to
// the buffer. Once the batch is filled, Dispatch first takes every packet that is not the very one aimed
// at out of the buffer into its slot's scratch area (it went only to places no packet of the block holds
// yet), and only then hands the packets to the assembler in order: the in-place ones without a copy, the
// others whole.
class GVSPBatchPlacement {
public:
    explicit GVSPBatchPlacement(GVSPBlockAssembler& assembler) : assembler_(assembler) {}

    // Slot k of the first `slots` is aimed at packetsPerSlot packets, following those of slot k-1;
    // packetsPerSlot 0 aims each slot at as many packets as it can take whole.
    void Aim(platform::DatagramBatch& batch, std::size_t slots = platform::DatagramBatch::kMaxMessages,
             std::size_t packetsPerSlot = 1);
    // Slots 0..count-1 of the batch, filled since Aim. Returns the datagrams dropped for being too long.
    uint64_t Dispatch(platform::DatagramBatch& batch, std::size_t count);

    // Packets that came coalesced with others so far.
    uint64_t CoalescedPackets() const { return coalescedPackets_; }

private:
    bool InPlace(const platform::DatagramBatch& batch, std::size_t i, std::size_t j) const;

    GVSPBlockAssembler& assembler_;
    std::optional<GVSPBlockAssembler::Landing> landing_;
    // The first packet ID each slot is aimed at, and how many; 0: not aimed.
    std::array<uint32_t, platform::DatagramBatch::kMaxMessages> firstAimed_{};
    std::array<uint32_t, platform::DatagramBatch::kMaxMessages> aimed_{};
    std::array<std::bitset<platform::DatagramBatch::kMaxSegments>, platform::DatagramBatch::kMaxMessages>
        inPlace_{};
    uint64_t coalescedPackets_ = 0;
};

}  // namespace zembrak::GenTL
