#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "gentl/core/GenTLAPI.h"
#include "gentl/core/StreamStatistics.h"
#include "tests/gentl/StreamFixture.h"

namespace zembrak::GenTL {
namespace {

using FeedResult = sim::SimDataStream::FeedResult;

// The stream's statistics driven by a clock the test sets, fed through the simulated receive path
// and read back through the entry points.
class StreamStatisticsTest : public StreamFixture {
protected:
    void SetUp() override {
        StreamFixture::SetUp();
        sim_->Statistics().SetClock([this] { return nowMicros_; });
        buffer_ = Announce(1, kBigFrame).front();
        ASSERT_EQ(DSStartAcquisition(stream_), GC_ERR_SUCCESS);
    }

    // One frame of the given size arriving at the given time.
    void FrameAt(uint64_t block, uint64_t millis, std::size_t bytes = 64) {
        nowMicros_ = millis * 1000;
        ASSERT_EQ(DSQueueBuffer(stream_, buffer_), GC_ERR_SUCCESS);
        const std::vector<uint8_t> payload(bytes, static_cast<uint8_t>(block));
        ASSERT_EQ(sim_->FeedFrame(block, payload, bytes, 1), FeedResult::Delivered);
    }

    std::array<uint8_t, 2500> History() {
        std::array<uint8_t, 2500> history{};
        int32_t type = 0;
        uint64_t size = history.size();
        EXPECT_EQ(DSGetInfo(stream_, STREAM_INFO_STATUS_QUEUE, &type, history.data(), &size), GC_ERR_SUCCESS);
        EXPECT_EQ(size, 2500u);
        return history;
    }

    double FrameRate() { return StreamInfo<double>(STREAM_INFO_FRAME_RATE); }
    double DataRate() { return StreamInfo<double>(STREAM_INFO_DATA_RATE); }

    static constexpr uint64_t kBigFrame = 1000000;
    uint64_t nowMicros_ = 0;
    uint64_t buffer_ = 0;
};

TEST_F(StreamStatisticsTest, SkippedBlockIdsCountAsMissingInTheHistory) {
    FrameAt(1, 0);
    FrameAt(2, 10);
    FrameAt(5, 20);
    std::array<uint8_t, 2500> expected{};
    expected[0] = 3;
    expected[1] = 3;
    expected[2] = 4;
    expected[3] = 4;
    expected[4] = 3;
    EXPECT_EQ(History(), expected);
    EXPECT_EQ(StreamInfo<uint64_t>(STREAM_INFO_NUM_DELIVERED), 3u);
    EXPECT_EQ(StreamInfo<uint64_t>(STREAM_INFO_NUM_UNDERRUN), 2u);

    // A block ID that goes back (a wrapped counter), repeats or jumps 2500 or more is not counted.
    FrameAt(3, 30);
    FrameAt(3, 40);
    FrameAt(3 + 2500, 50);
    EXPECT_EQ(History(), expected);
    EXPECT_EQ(StreamInfo<uint64_t>(STREAM_INFO_NUM_DELIVERED), 3u);
    EXPECT_EQ(StreamInfo<uint64_t>(STREAM_INFO_NUM_UNDERRUN), 2u);

    // A new acquisition starts the counts and the history afresh.
    ASSERT_EQ(DSStartAcquisition(stream_), GC_ERR_SUCCESS);
    EXPECT_EQ(History(), (std::array<uint8_t, 2500>{}));
    EXPECT_EQ(StreamInfo<uint64_t>(STREAM_INFO_NUM_DELIVERED), 0u);
    EXPECT_EQ(StreamInfo<uint32_t>(STREAM_INFO_LATEST_IMAGE_SIZE), 0u);
    FrameAt(9000, 60);
    EXPECT_EQ(History()[0], 3);
    EXPECT_EQ(StreamInfo<uint64_t>(STREAM_INFO_NUM_DELIVERED), 1u);
}

TEST(StreamStatisticsMissingBlock, AFrameThatCouldNotBeKeptIsMissingByItsBlockId) {
    StreamStatistics statistics;
    const auto history = [&](size_t n) {
        const auto all = statistics.History();
        return std::vector<uint8_t>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    };
    // Even the first frame of a run counts, and the frames skipped before a lost one count too.
    statistics.RecordMissingBlock(4);
    statistics.UpdateStatusByBlockId(5);
    statistics.RecordMissingBlock(8);
    statistics.UpdateStatusByBlockId(9);
    EXPECT_EQ(history(7), (std::vector<uint8_t>{4, 3, 4, 4, 4, 3, 0}));
    EXPECT_EQ(statistics.Delivered(), 2u);
    EXPECT_EQ(statistics.Underrun(), 4u);
    // An older or repeated block ID books nothing, as for a delivered frame.
    statistics.RecordMissingBlock(9);
    statistics.RecordMissingBlock(2);
    EXPECT_EQ(statistics.Underrun(), 4u);
}

TEST_F(StreamStatisticsTest, TheHistoryWrapsAfter2500Frames) {
    for (uint64_t block = 1; block <= 2501; ++block) {
        FrameAt(block == 2501 ? 2503 : block, block);
    }
    const auto history = History();
    // The 2501st frame (with two missing before it) overwrote the first three entries.
    EXPECT_EQ(history[0], 4);
    EXPECT_EQ(history[1], 4);
    EXPECT_EQ(history[2], 3);
    EXPECT_EQ(history[3], 3);
    EXPECT_EQ(StreamInfo<uint64_t>(STREAM_INFO_NUM_DELIVERED), 2501u);
    EXPECT_EQ(StreamInfo<uint64_t>(STREAM_INFO_NUM_UNDERRUN), 2u);
}

TEST_F(StreamStatisticsTest, FramesTenMillisecondsApartGiveOneHundredFramesPerSecondFromTheThird) {
    FrameAt(1, 1000);
    EXPECT_EQ(FrameRate(), 0.0);
    FrameAt(2, 1010);
    EXPECT_EQ(FrameRate(), 0.0);
    FrameAt(3, 1020);
    EXPECT_DOUBLE_EQ(FrameRate(), 100.0);
}

TEST_F(StreamStatisticsTest, ASteadyRateIsAveragedOverTheLatest99Frames) {
    for (uint64_t block = 1; block <= 150; ++block) {
        FrameAt(block, block * 40);
    }
    EXPECT_DOUBLE_EQ(FrameRate(), 25.0);
    EXPECT_EQ(sim_->Statistics().FrameTimeCount(), 99);
}

TEST_F(StreamStatisticsTest, MegabyteFramesEveryHundredMillisecondsGiveTenMegabytesPerSecond) {
    for (uint64_t block = 1; block <= 5; ++block) {
        FrameAt(block, block * 100, 1000000);
    }
    EXPECT_DOUBLE_EQ(DataRate(), 1.0e7);
    EXPECT_EQ(StreamInfo<uint32_t>(STREAM_INFO_LATEST_IMAGE_SIZE), 1000000u);
}

TEST_F(StreamStatisticsTest, FramesInTheSameMillisecondOrAClockStepNeverGiveInfiniteRates) {
    FrameAt(1, 500, 1000);
    FrameAt(2, 500, 1000);
    FrameAt(3, 500, 1000);
    EXPECT_TRUE(std::isfinite(FrameRate()));
    EXPECT_EQ(FrameRate(), 0.0);
    EXPECT_TRUE(std::isfinite(DataRate()));
    EXPECT_EQ(DataRate(), 0.0);

    // Only the pairs with time between them count towards the data rate: 1000 bytes in 10 ms.
    FrameAt(4, 510, 1000);
    FrameAt(5, 510, 1000);
    FrameAt(6, 520, 1000);
    EXPECT_DOUBLE_EQ(DataRate(), 100000.0);
    EXPECT_TRUE(std::isfinite(FrameRate()));

    // A clock that steps back leaves the last frame rate standing.
    ASSERT_EQ(DSStopAcquisition(stream_), GC_ERR_SUCCESS);
    ASSERT_EQ(DSStartAcquisition(stream_), GC_ERR_SUCCESS);
    FrameAt(7, 1000);
    FrameAt(8, 1010);
    FrameAt(9, 1020);
    ASSERT_DOUBLE_EQ(FrameRate(), 100.0);
    FrameAt(10, 400);
    EXPECT_DOUBLE_EQ(FrameRate(), 100.0);
    EXPECT_TRUE(std::isfinite(DataRate()));
    EXPECT_GE(DataRate(), 0.0);
}

TEST_F(StreamStatisticsTest, StopEmptiesTheTimingRingsButKeepsTheLastFrameRate) {
    FrameAt(1, 0);
    FrameAt(2, 10);
    FrameAt(3, 20);
    ASSERT_EQ(DSStopAcquisition(stream_), GC_ERR_SUCCESS);
    EXPECT_DOUBLE_EQ(FrameRate(), 100.0);
    EXPECT_EQ(DataRate(), 0.0);
    EXPECT_EQ(StreamInfo<uint64_t>(STREAM_INFO_NUM_DELIVERED), 3u);  // counts stay until the next start
    ASSERT_EQ(DSStartAcquisition(stream_), GC_ERR_SUCCESS);
    FrameAt(4, 5000);
    EXPECT_EQ(FrameRate(), 0.0);
}

TEST(StreamStatisticsClock, TheDefaultClockIsMonotonicAtMillisecondResolution) {
    StreamStatistics statistics;
    statistics.UpdateFrameRate();
    statistics.UpdateFrameRate();
    statistics.UpdateFrameRate();
    // Three calls within a millisecond or so: whatever the rate, it is a number.
    EXPECT_TRUE(std::isfinite(statistics.FrameRate()));
    EXPECT_GE(statistics.FrameRate(), 0.0F);
}

}  // namespace
}  // namespace zembrak::GenTL
