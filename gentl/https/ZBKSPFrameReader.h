#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "gentl/core/StreamFrameHeader.h"

namespace zembrak::GenTL {

// Reads frames of the ZBKSP/1.0 stream (the 128-byte StreamFrameHeader, then payload and chunk data)
// from any byte source, so that the TLS client and the fuzz harness run the same code.
//
// A header must begin with the "ZBK" magic: when it does not, the reader resynchronises on the next
// magic in the stream (counting the skipped bytes) instead of reading misaligned, so a header without
// the magic is never delivered. Sizes are summed in 64 bits; a frame larger than the largest buffer its
// owner can take (SetMaxFrameSize) is read into a small scratch area and dropped, its header handed back
// so it can be counted missing. Nothing is ever written past a buffer.
class ZBKSPFrameReader {
public:
    // Fills the buffer with at least one byte and returns the count, or 0 when the stream ended, failed
    // or was stopped.
    using Source = std::function<size_t(std::span<uint8_t> buffer)>;

    enum class Result { Frame, Discarded, Failed };

    static constexpr size_t kScratchSize = 512 * 1024;
    static constexpr uint64_t kDefaultMaxFrameSize = 128ull << 20;

    void SetMaxFrameSize(uint64_t bytes) { maxFrameSize_ = bytes; }
    uint64_t MaxFrameSize() const { return maxFrameSize_; }

    // Stream bytes that arrived together with the camera's reply; read before the source.
    void SetPending(std::span<const uint8_t> bytes);
    void Reset();

    // Frame: `header` holds the 128 header bytes and `payload` exactly payload + chunk bytes. Discarded:
    // `header` holds the too large frame's header, `payload` is unchanged. Failed: `payload` unchanged.
    Result Next(const Source& source, std::array<uint8_t, StreamFrameHeader::kSize>& header,
                std::vector<uint8_t>& payload);

    uint64_t SkippedBytes() const { return skipped_; }
    uint64_t DiscardedFrames() const { return discarded_; }

private:
    // Exactly buffer.size() bytes, the pending ones first.
    bool ReadExactly(const Source& source, std::span<uint8_t> buffer);
    bool Discard(const Source& source, uint64_t bytes);

    std::vector<uint8_t> pending_;
    size_t pendingAt_ = 0;
    std::vector<uint8_t> scratch_;
    uint64_t maxFrameSize_ = kDefaultMaxFrameSize;
    uint64_t skipped_ = 0;
    uint64_t discarded_ = 0;
};

}  // namespace zembrak::GenTL
