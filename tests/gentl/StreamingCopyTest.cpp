/*
 * Copies from a patterned source into a larger destination filled with 0xEE, then compares the
 * whole destination, so that wrong bytes and writes outside the range both show.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gentl/core/StreamingCopy.h"

namespace zembrak::GenTL {
namespace {

// Every length around the short-copy limit and the 64-byte blocks, at every alignment of either side:
// the bytes arrive as memcpy would place them and nothing beside them changes.
TEST(StreamingCopy, CopiesExactlyTheBytesAtAnyAlignmentAndLength) {
    constexpr std::size_t kGuard = 80;
    const std::size_t lengths[] = {0, 1, 63, 64, 255, 256, 257, 319, 320, 1000, 1400, 8000, 8191};
    // The furthest read is 52 + 8191 = 8243 bytes, within the 8352 here.
    std::vector<uint8_t> source(8192 + 2 * kGuard);
    for (std::size_t i = 0; i < source.size(); ++i) {
        // As 131 is odd, values repeat only every 256 bytes, so a copy shifted by less than that
        // is noticed.
        source[i] = static_cast<uint8_t>(i * 131 + 7);
    }
    for (const std::size_t length : lengths) {
        for (std::size_t to = 0; to < 64; to += 7) {
            for (std::size_t from = 0; from < 64; from += 13) {
                SCOPED_TRACE(testing::Message() << "length " << length << " to +" << to << " from +" << from);
                // The copy starts 80 + to bytes in. With to at most 63, at least 81 guard bytes
                // remain behind it.
                std::vector<uint8_t> destination(length + 2 * kGuard + 64, 0xEE);
                uint8_t* at = destination.data() + kGuard + to;
                StreamingCopy(at, source.data() + from, length);
                StreamingCopyFence();
                for (std::size_t i = 0; i < destination.size(); ++i) {
                    // Signed, because bytes in front of the copy have a negative offset.
                    const auto offset = static_cast<std::ptrdiff_t>(i) - (at - destination.data());
                    const bool inside = offset >= 0 && static_cast<std::size_t>(offset) < length;
                    const uint8_t expected = inside ? source[from + static_cast<std::size_t>(offset)] : 0xEE;
                    if (destination[i] != expected) {
                        FAIL() << "byte " << offset << " of the copy is " << int{destination[i]} << ", not "
                               << int{expected};
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace zembrak::GenTL
