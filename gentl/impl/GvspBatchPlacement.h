#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "gentl/impl/GvspBlockAssembler.h"
#include "platform/DatagramBatch.h"

namespace zembrak::GenTL {

// Receives a batch of GVSP datagrams straight into the frame under assembly where it can.
//
// Aim points each slot of the batch at the buffer place of the payload packet that would follow in order
// (the assembler's NextLanding): the GVSP header goes to the slot's head area, the payload to the buffer.
// Once the batch is filled, Dispatch first takes every datagram that is not that very packet out of the
// buffer into its slot's scratch area (it went only to places no packet of the block holds yet), and
// only then hands the datagrams to the assembler in order: the in-place ones without a copy, the others
// whole.
class GvspBatchPlacement {
public:
    explicit GvspBatchPlacement(GvspBlockAssembler& assembler) : assembler_(assembler) {}

    void Aim(platform::DatagramBatch& batch);
    // Slots 0..count-1 of the batch, filled since Aim. Returns the datagrams dropped for being too long.
    uint64_t Dispatch(platform::DatagramBatch& batch, std::size_t count);

private:
    bool InPlace(const platform::DatagramBatch& batch, std::size_t i) const;

    GvspBlockAssembler& assembler_;
    std::optional<GvspBlockAssembler::Landing> landing_;
    std::array<bool, platform::DatagramBatch::kMaxMessages> aimed_{};
};

}  // namespace zembrak::GenTL
