/*
 * Aims the slots of a receive batch at the frame being assembled and afterwards sorts what arrived
 * into placed and copied datagrams. Aim must run before the batch is filled and Dispatch after it,
 * on the same batch, since landing_ and aimed_ carry the prediction from one to the other.
 */
#include "gentl/impl/GvspBatchPlacement.h"

#include <algorithm>

#include "gentl/impl/GvspCodec.h"

namespace zembrak::GenTL {

void GvspBatchPlacement::Aim(platform::DatagramBatch& batch) {
    landing_ = assembler_.NextLanding();
    for (std::size_t i = 0; i < batch.Capacity(); ++i) {
        aimed_[i] = false;
        if (landing_) {
            // Payload packet ids count from 1, hence the minus one: with firstPacketId 5 and
            // stride 1000, slot 2 expects packet 7 at offset 6000.
            const uint64_t offset = (landing_->firstPacketId + i - 1) * landing_->stride;
            if (offset < landing_->frameBytes && offset < landing_->memory.size()) {
                // The last place may be shorter than a stride; the subspan must not run past the
                // memory.
                const auto room = static_cast<std::size_t>(
                    std::min<uint64_t>(landing_->stride, landing_->memory.size() - offset));
                batch.Scatter(i, landing_->headerSize,
                              landing_->memory.subspan(static_cast<std::size_t>(offset), room));
                aimed_[i] = true;
            }
        }
        if (!aimed_[i]) {
            batch.Plain(i);
        }
    }
}

bool GvspBatchPlacement::InPlace(const platform::DatagramBatch& batch, std::size_t i) const {
    // aimed_[i] is tested first because landing_ may be empty; it has a value whenever a slot is
    // aimed.
    if (!aimed_[i] || batch.Truncated(i) || batch.PastPlaced(i) || batch.Length(i) <= landing_->headerSize) {
        return false;
    }
    const auto header = Gvsp::ParseHeader(batch.Head(i));
    return header && header->format == Gvsp::FORMAT_PAYLOAD && header->dataOffset == landing_->headerSize &&
           header->blockId == landing_->blockId && header->packetId == landing_->firstPacketId + i;
}

uint64_t GvspBatchPlacement::Dispatch(platform::DatagramBatch& batch, std::size_t count) {
    count = std::min(count, batch.Capacity());
    std::array<bool, platform::DatagramBatch::kMaxMessages> inPlace{};
    for (std::size_t i = 0; i < count; ++i) {
        inPlace[i] = InPlace(batch, i);
        if (aimed_[i] && !inPlace[i] && !batch.Truncated(i)) {
            (void)batch.Gather(i);
        }
    }
    uint64_t dropped = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (batch.Truncated(i)) {
            ++dropped;
        } else if (inPlace[i]) {
            assembler_.FeedPlaced(batch.Head(i), batch.Placed(i), batch.Sender(i));
        } else if (batch.Length(i) > 0) {
            assembler_.Feed(batch.Gather(i), batch.Sender(i));
        }
    }
    // What the next Aim finds must not be taken for this batch's.
    landing_.reset();
    aimed_.fill(false);
    return dropped;
}

}  // namespace zembrak::GenTL
