#pragma once

#include <cstdint>
#include <optional>

namespace zembrak::GenTL {

// The pace of a camera's frames as a receive path sees them arrive: when each frame's first and last packet
// came (in nanoseconds of any one clock). While the frames come at a steady interval, it tells when the
// next frame's last packet should come, so that a reader of a packet ring can sleep until then instead of
// waking for each block the kernel hands over.
class GVSPFramePace {
public:
    // Intervals that differ by more than a sixteenth (and by more than kJitterNs) are not steady.
    static constexpr int64_t kJitterNs = 500'000;

    void Reset() { *this = GVSPFramePace(); }
    // A frame's first packet came at `ns`.
    void Started(int64_t ns);
    // The frame that started last had its last packet at `ns`.
    void Ended(int64_t ns);
    // When the next frame's last packet should come: the last frame has ended, and the last two intervals
    // between frame starts were about the same. Nothing otherwise (too few frames yet, a frame lost or
    // late, a camera triggered at will).
    std::optional<int64_t> NextEnd() const;

private:
    std::optional<int64_t> lastStart_;
    std::optional<int64_t> lastEnd_;
    int64_t interval_ = 0;
    int64_t previousInterval_ = 0;
    int64_t burst_ = 0;
};

}  // namespace zembrak::GenTL
