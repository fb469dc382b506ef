/*
 * Runs the simulated stream's producer thread against a consumer on the test's thread, with the
 * new-buffer event between them. The first test demands every frame in order, the second allows
 * gaps but no step back, and the third revokes and replaces buffers while frames arrive. Buffers
 * are queued and the event is registered before acquisition and the producer start, so the first
 * frame already has a place to go. A consumer keeps the stream moving by requeuing what it has
 * checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "gentl/core/GenTLAPI.h"
#include "tests/gentl/StreamFixture.h"

namespace zembrak::GenTL {
namespace {

// A receive thread fills buffers while the test's thread waits on the new-buffer event, checks each
// frame and requeues its buffer, as the camera layer does. Run under ThreadSanitizer too.
class StreamThreadTest : public StreamFixture {
protected:
    // More than 256, so the fill byte wraps: block 257 is filled with 1, just like block 1. The
    // frame ID check tells such frames apart.
    static constexpr uint64_t kFrames = 300;
    // Four times the fixture's default buffer size, so Announce must be given kBytes or the frames
    // would be cut short.
    static constexpr std::size_t kBytes = 16384;

    // Every byte of a produced frame is the low byte of its block ID.
    bool HoldsFrame(uint64_t handle, uint64_t block) {
        const auto payload = Payload(handle);
        return payload.size() == kBytes && std::all_of(payload.begin(), payload.end(), [block](uint8_t b) {
                   return b == static_cast<uint8_t>(block);
               });
    }
};

TEST_F(StreamThreadTest, OldestFirstHandsOverEveryFrameInOrderAndIntact) {
    SetMode(BUFFER_HANDLING_OLDEST_FIRST);
    QueueAll(Announce(4, kBytes));
    const uint64_t event = RegisterNewBuffer();
    ASSERT_EQ(DSStartAcquisition(stream_), GC_ERR_SUCCESS);
    // The producer waits for a free buffer instead of dropping a frame, which is why four buffers
    // can carry 300 frames with no underrun.
    sim_->StartProducer(kFrames, kBytes, true);
    for (uint64_t expected = 1; expected <= kFrames; ++expected) {
        const uint64_t handle = NextDelivered(event);
        ASSERT_NE(handle, 0u) << "no frame " << expected;
        ASSERT_EQ(NumberInfo(handle, BUFFER_INFO_FRAMEID), expected);
        ASSERT_TRUE(HoldsFrame(handle, expected)) << expected;
        // Comes after the checks, because a queued buffer may be refilled at once. Without it the
        // producer would run out of buffers after four frames.
        ASSERT_EQ(DSQueueBuffer(stream_, handle), GC_ERR_SUCCESS);
    }
    sim_->JoinProducer();
    ASSERT_EQ(DSStopAcquisition(stream_), GC_ERR_SUCCESS);
    EXPECT_EQ(StreamInfo<uint64_t>(STREAM_INFO_NUM_DELIVERED), kFrames);
    EXPECT_EQ(StreamInfo<uint64_t>(STREAM_INFO_NUM_UNDERRUN), 0u);
}

TEST_F(StreamThreadTest, NewestOnlyHandsOverIntactFramesInRisingOrderUpToTheLast) {
    QueueAll(Announce(3, kBytes));
    const uint64_t event = RegisterNewBuffer();
    ASSERT_EQ(DSStartAcquisition(stream_), GC_ERR_SUCCESS);
    sim_->StartProducer(kFrames, kBytes, true);
    uint64_t previous = 0;
    // Frames may be skipped, for example 1, 4, 5, but the loop ends only when the last frame
    // itself is delivered.
    while (previous < kFrames) {
        const uint64_t handle = NextDelivered(event);
        ASSERT_NE(handle, 0u) << "nothing after frame " << previous;
        const uint64_t block = NumberInfo(handle, BUFFER_INFO_FRAMEID);
        ASSERT_GT(block, previous);
        ASSERT_TRUE(HoldsFrame(handle, block)) << block;
        previous = block;
        ASSERT_EQ(DSQueueBuffer(stream_, handle), GC_ERR_SUCCESS);
    }
    sim_->JoinProducer();
    EXPECT_EQ(sim_->ProducedFrames(), kFrames);
}

TEST_F(StreamThreadTest, FlushAndRevokeWhileFramesArriveNeverLoseABufferOrTouchFreedMemory) {
    SetMode(BUFFER_HANDLING_OLDEST_FIRST);
    std::vector<uint64_t> handles = Announce(4, kBytes);
    QueueAll(handles);
    const uint64_t event = RegisterNewBuffer();
    ASSERT_EQ(DSStartAcquisition(stream_), GC_ERR_SUCCESS);
    // Does not wait for buffers: while none is queued, as between the flush and the requeue,
    // frames are dropped.
    sim_->StartProducer(1000000, kBytes, false);  // runs until the stop
    for (int round = 0; round < 100; ++round) {
        // Take whatever arrived, then tear the buffers down and build them up again mid-stream.
        std::array<uint64_t, 2> data{};
        uint64_t size = sizeof data;
        // A time-out of 0 polls, so the loop ends as soon as no item is waiting. INVALID_HANDLE is
        // accepted for an item whose buffer has since been revoked.
        while (EventGetData(event, data.data(), &size, 0) == GC_ERR_SUCCESS) {
            const int32_t rc = DSQueueBuffer(stream_, data[0]);
            ASSERT_TRUE(rc == GC_ERR_SUCCESS || rc == GC_ERR_INVALID_HANDLE) << rc;
            // The call may change size, so it is set again before the next one.
            size = sizeof data;
        }
        ASSERT_EQ(DSFlushQueue(stream_), GC_ERR_SUCCESS);
        std::vector<uint64_t> kept;
        for (const uint64_t handle : handles) {
            const int32_t rc = DSRevokeBuffer(stream_, handle, nullptr, nullptr);
            ASSERT_TRUE(rc == GC_ERR_SUCCESS || rc == GC_ERR_BUSY) << rc;
            if (rc == GC_ERR_BUSY) {
                kept.push_back(handle);  // being written right now
            }
        }
        handles = kept;
        // Keeps the pool at four: with one busy buffer kept, three new ones are announced. The
        // subtraction cannot go below zero, as handles never holds more than four.
        const auto fresh = Announce(4 - kept.size(), kBytes);
        handles.insert(handles.end(), fresh.begin(), fresh.end());
        for (const uint64_t handle : handles) {
            const int32_t rc = DSQueueBuffer(stream_, handle);
            ASSERT_TRUE(rc == GC_ERR_SUCCESS || rc == GC_ERR_BUSY) << rc;
        }
    }
    ASSERT_EQ(DSStopAcquisition(stream_), GC_ERR_SUCCESS);
    // Stop does not wait for the producer. Only after the join is no buffer being written, so
    // every revoke below must succeed without BUSY.
    sim_->JoinProducer();
    ASSERT_EQ(DSFlushQueue(stream_), GC_ERR_SUCCESS);
    for (const uint64_t handle : handles) {
        EXPECT_EQ(DSRevokeBuffer(stream_, handle, nullptr, nullptr), GC_ERR_SUCCESS) << handle;
    }
    uint64_t any = 0;
    // No buffer at index 0 means that none was left announced.
    EXPECT_EQ(DSGetBufferID(stream_, 0, &any), GC_ERR_INVALID_INDEX);
}

}  // namespace
}  // namespace zembrak::GenTL
