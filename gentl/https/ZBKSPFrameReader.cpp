/*
 * Cuts a byte stream into frames: Next reads a header, realigns on the magic if needed, then
 * delivers the rest of the frame or drops it. All bytes come through ReadExactly, which empties
 * pending_ before it asks the source, so both look like one stream. SetPending therefore belongs
 * before the first Next of a stream, and Reset before another stream begins.
 */
#include "gentl/https/ZBKSPFrameReader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "gentl/https/DiagnosticLine.h"

namespace zembrak::GenTL {

void ZBKSPFrameReader::SetPending(std::span<const uint8_t> bytes) {
    pending_.assign(bytes.begin(), bytes.end());
    pendingAt_ = 0;
}

void ZBKSPFrameReader::Reset() {
    pending_.clear();
    pendingAt_ = 0;
}

bool ZBKSPFrameReader::ReadExactly(const Source& source, std::span<uint8_t> buffer) {
    // A frame without payload succeeds here; asking the source for zero bytes could only return 0,
    // which means failure.
    if (buffer.empty()) {
        return true;
    }
    size_t done = 0;
    if (pendingAt_ < pending_.size()) {
        done = std::min(buffer.size(), pending_.size() - pendingAt_);
        std::memcpy(buffer.data(), pending_.data() + pendingAt_, done);
        pendingAt_ += done;
        if (pendingAt_ == pending_.size()) {
            Reset();
        }
    }
    while (done < buffer.size()) {
        const size_t n = source(buffer.subspan(done));
        // A count above the space offered is refused, as it would carry `done` past the buffer's
        // end.
        if (n == 0 || n > buffer.size() - done) {
            return false;
        }
        done += n;
    }
    return true;
}

bool ZBKSPFrameReader::Discard(const Source& source, uint64_t bytes) {
    if (scratch_.empty()) {
        scratch_.resize(kScratchSize);
    }
    // Goes in scratch-sized steps: 1,200,000 bytes take two of 524,288 and one of 151,424.
    while (bytes > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, scratch_.size()));
        if (!ReadExactly(source, std::span(scratch_.data(), n))) {
            return false;
        }
        bytes -= n;
    }
    return true;
}

ZBKSPFrameReader::Result ZBKSPFrameReader::Next(const Source& source,
                                                std::array<uint8_t, StreamFrameHeader::kSize>& header,
                                                std::vector<uint8_t>& payload) {
    const auto& magic = StreamFrameHeader::kMagic;
    if (!ReadExactly(source, header)) {
        return Result::Failed;
    }
    // Resynchronise: keep the bytes from the next place that may start the magic, read the rest anew.
    while (!std::equal(magic.begin(), magic.end(), header.begin())) {
        // Starts at 1 so that each round moves forward. With five stray bytes before the magic,
        // `keep` becomes 5, 123 bytes move to the front and 5 are read. Near the end only the
        // bytes that fit are compared, so a magic split there is kept.
        size_t keep = 1;
        while (keep < header.size()) {
            const size_t compare = std::min(magic.size(), header.size() - keep);
            if (std::equal(header.begin() + static_cast<std::ptrdiff_t>(keep),
                           header.begin() + static_cast<std::ptrdiff_t>(keep + compare), magic.begin())) {
                break;
            }
            ++keep;
        }
        skipped_ += keep;
        std::memmove(header.data(), header.data() + keep, header.size() - keep);
        if (!ReadExactly(source, std::span(header).subspan(header.size() - keep))) {
            return Result::Failed;
        }
    }
    const auto parsed = StreamFrameHeader::Parse(header);
    const uint64_t total = parsed->TotalSize();
    // Tested before any allocation, so an oversized length in a header never reaches resize.
    // Dropping exactly `total` bytes leaves the stream at the next header.
    if (total > maxFrameSize_) {
        ++discarded_;
        return Discard(source, total) ? Result::Discarded : Result::Failed;
    }
    // Filled separately and moved over only when complete, which keeps the caller's payload intact
    // on failure.
    std::vector<uint8_t> frame;
    try {
        frame.resize(static_cast<size_t>(total));
    } catch (const std::bad_alloc& e) {
        ErrorLine(std::string("GetImage exception: ") + e.what());
        return Result::Failed;
    }
    if (!ReadExactly(source, frame)) {
        return Result::Failed;
    }
    payload = std::move(frame);
    return Result::Frame;
}

}  // namespace zembrak::GenTL
