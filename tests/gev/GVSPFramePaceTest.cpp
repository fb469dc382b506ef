// When the next frame should be whole, from the arrival of the frames before it: only while a camera sends
// at a steady interval, and only once the last frame has ended.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gentl/gev/GVSPFramePace.h"

namespace {

using zembrak::GenTL::GVSPFramePace;

constexpr int64_t kMs = 1'000'000;

// One frame as it arrived: its first and last packet (no last: it has not ended).
struct Arrival {
    int64_t start = 0;
    std::optional<int64_t> end;
};

struct PaceCase {
    std::string name;
    std::vector<Arrival> frames;
    std::optional<int64_t> nextEnd;
};

TEST(GVSPFramePace, PredictsTheNextFrameOnlyAtASteadyInterval) {
    const std::vector<PaceCase> cases = {
        {"three frames 33 ms apart, 2 ms each",
         {{0, 2 * kMs}, {33 * kMs, 35 * kMs}, {66 * kMs, 68 * kMs}},
         99 * kMs + 2 * kMs},
        {"within the jitter allowed",
         {{0, kMs}, {33 * kMs, 34 * kMs}, {66 * kMs + 400'000, 67 * kMs}},
         66 * kMs + 400'000 + 33 * kMs + 400'000 + 600'000},
        {"two frames give one interval only", {{0, kMs}, {33 * kMs, 34 * kMs}}, std::nullopt},
        {"the last frame has not ended",
         {{0, kMs}, {33 * kMs, 34 * kMs}, {66 * kMs, std::nullopt}},
         std::nullopt},
        {"a frame lost between (the interval doubles)",
         {{0, kMs}, {33 * kMs, 34 * kMs}, {99 * kMs, 100 * kMs}},
         std::nullopt},
        {"a camera triggered at will", {{0, kMs}, {10 * kMs, 11 * kMs}, {45 * kMs, 46 * kMs}}, std::nullopt},
        {"a clock that goes back starts afresh",
         {{0, kMs}, {33 * kMs, 34 * kMs}, {66 * kMs, 67 * kMs}, {50 * kMs, 51 * kMs}},
         std::nullopt},
        {"steady again after a gap",
         {{0, kMs}, {99 * kMs, 100 * kMs}, {132 * kMs, 133 * kMs}, {165 * kMs, 166 * kMs}},
         198 * kMs + kMs},
    };
    for (const PaceCase& c : cases) {
        GVSPFramePace pace;
        for (const Arrival& frame : c.frames) {
            pace.Started(frame.start);
            if (frame.end) {
                pace.Ended(*frame.end);
            }
        }
        EXPECT_EQ(pace.NextEnd(), c.nextEnd) << c.name;
        pace.Reset();
        EXPECT_EQ(pace.NextEnd(), std::nullopt) << c.name << ", after a reset";
    }
}

}  // namespace
