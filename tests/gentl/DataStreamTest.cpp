/*
 * Drives image buffers through a simulated data stream, mostly by way of the exported DS
 * functions. A buffer is announced, queued, bound to a block while a lease fills it, and delivered
 * through the new-buffer event, and the client then queues it again or revokes it. The handling
 * mode decides what happens to delivered buffers nobody has fetched yet. Feed plays the part of
 * the camera, and the simulator's counters show the input queue, pending events and kept memory.
 * The remaining tests cover queries, register access, per-packet tables and the refusal of bad
 * handles, sizes and outputs.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gentl/core/Buffer.h"
#include "gentl/core/GenTLAPI.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "gentl/core/HandleTable.h"
#include "tests/gentl/StreamFixture.h"
#include "tests/gentl/sim/SimDataStream.h"

namespace zembrak::GenTL {
namespace {

using FeedResult = sim::SimDataStream::FeedResult;

using DataStreamTest = StreamFixture;

TEST_F(DataStreamTest, AnnouncedBuffersGetHandlesOneTwoThreeAndFreedOnesAreReused) {
    EXPECT_EQ(Announce(3), (std::vector<uint64_t>{1, 2, 3}));
    uint64_t handle = 0;
    ASSERT_EQ(DSGetBufferID(stream_, 0, &handle), GC_ERR_SUCCESS);
    EXPECT_EQ(handle, 1u);
    ASSERT_EQ(DSGetBufferID(stream_, 2, &handle), GC_ERR_SUCCESS);
    EXPECT_EQ(handle, 3u);
    EXPECT_EQ(DSGetBufferID(stream_, 3, &handle), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(DSGetBufferID(stream_, 65536, &handle), GC_ERR_INVALID_INDEX);

    // The index is a slot, not a rank. With handle 2 gone, index 1 becomes invalid and handle 3
    // does not move down. The next announcement fills that gap and gets handle 2 again.
    ASSERT_EQ(DSRevokeBuffer(stream_, 2, nullptr, nullptr), GC_ERR_SUCCESS);
    EXPECT_EQ(DSGetBufferID(stream_, 1, &handle), GC_ERR_INVALID_INDEX);
    ASSERT_EQ(DSAllocAndAnnounceBuffer(stream_, kFrameBytes, &handle), GC_ERR_SUCCESS);
    EXPECT_EQ(handle, 2u);
    ASSERT_EQ(DSGetBufferID(stream_, 1, &handle), GC_ERR_SUCCESS);
    EXPECT_EQ(handle, 2u);
}

// Whether every page of [address, address + bytes) is in memory.
bool Resident(uint64_t address, uint64_t bytes) {
    const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // mincore wants an address on a page boundary, so the start is rounded down.
    const uint64_t first = address / page * page;
    // Counts from the rounded start and rounds up. With 4096-byte pages, 4096 bytes at address
    // 4100 give (8196 - 4096 + 4095) / 4096 = 2 pages.
    const uint64_t pages = (address + bytes - first + page - 1) / page;
    std::vector<unsigned char> in(pages);
    // A failed call, for example on a range that is not mapped, counts as not resident.
    if (mincore(reinterpret_cast<void*>(first), pages * page, in.data()) != 0) {
        return false;
    }
    // Only the lowest bit of each byte says whether the page is in memory. The other bits are
    // reserved and have to be masked out.
    return std::all_of(in.begin(), in.end(), [](unsigned char v) { return (v & 1) != 0; });
}

// A Stop revokes the buffers and the next Start announces as many of the same size: they take the memory
// of the revoked ones, its pages still in memory, rather than memory that every frame's first write would
// fault in. Kept memory of another size goes at the next announcement, and what a start leaves untaken
// goes when it starts.
TEST_F(DataStreamTest, RevokedMemoryGoesResidentToTheNextBuffersOfItsSizeAndTheRestGoesAtTheStart) {
    constexpr uint64_t kBytes = 3 << 20;
    const auto first = Announce(3, kBytes);
    std::vector<uint64_t> addresses;
    for (const uint64_t handle : first) {
        // Brings the pages into memory now. The buffers announced later are not prefaulted, so
        // when their pages are found resident, that must come from this step.
        ASSERT_EQ(DSPrefaultBuffer(stream_, handle, kBytes), GC_ERR_SUCCESS);
        addresses.push_back(NumberInfo(handle, BUFFER_INFO_BASE));
    }
    for (const uint64_t handle : first) {
        ASSERT_EQ(DSRevokeBuffer(stream_, handle, nullptr, nullptr), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(sim_->SpareMemoryBlocks(), 3u);

    // Takes two of the three kept blocks, which leaves one for the start below to free.
    const auto again = Announce(2, kBytes);
    EXPECT_EQ(sim_->SpareMemoryBlocks(), 1u);
    for (const uint64_t handle : again) {
        const uint64_t address = NumberInfo(handle, BUFFER_INFO_BASE);
        // Any of the earlier addresses will do, as the order in which kept blocks are handed out
        // is not fixed here.
        EXPECT_NE(std::find(addresses.begin(), addresses.end(), address), addresses.end());
        EXPECT_TRUE(Resident(address, kBytes));
        EXPECT_EQ(NumberInfo(handle, BUFFER_INFO_SIZE), kBytes);
    }
    // The start frees what it did not take.
    ASSERT_EQ(DSStartAcquisition(stream_), GC_ERR_SUCCESS);
    EXPECT_EQ(sim_->SpareMemoryBlocks(), 0u);
    ASSERT_EQ(DSStopAcquisition(stream_), GC_ERR_SUCCESS);

    // Another size takes none of it, and it is freed at once.
    for (const uint64_t handle : again) {
        // The two buffers go back to being kept blocks, so that the next announcement has
        // something of the wrong size to get rid of.
        ASSERT_EQ(DSRevokeBuffer(stream_, handle, nullptr, nullptr), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(sim_->SpareMemoryBlocks(), 2u);
    // One block of another size is enough to free both kept blocks.
    const auto other = Announce(1, kBytes + 4096);
    EXPECT_EQ(sim_->SpareMemoryBlocks(), 0u);
    EXPECT_EQ(NumberInfo(other[0], BUFFER_INFO_SIZE), kBytes + 4096);

    // Memory the caller lends is never kept.
    std::vector<uint8_t> lent(kBytes + 4096);
    uint64_t handle = 0;
    ASSERT_EQ(DSAnnounceBuffer(stream_, lent.data(), lent.size(), &handle), GC_ERR_SUCCESS);
    ASSERT_EQ(DSRevokeBuffer(stream_, handle, nullptr, nullptr), GC_ERR_SUCCESS);
    EXPECT_EQ(sim_->SpareMemoryBlocks(), 0u);
}

TEST_F(DataStreamTest, RevokingAQueuedBufferIsBusyUntilTheQueueIsFlushed) {
    const auto handles = Announce(1);
    ASSERT_EQ(DSQueueBuffer(stream_, handles[0]), GC_ERR_SUCCESS);
    EXPECT_TRUE(BoolInfo(handles[0], BUFFER_INFO_IS_QUEUED));
    // Both outputs start out pointing at the marker, so an output the refused call had overwritten
    // would show.
    int marker = 0;
    void* memory = &marker;
    void* privateData = &marker;
    EXPECT_EQ(DSRevokeBuffer(stream_, handles[0], &memory, &privateData), GC_ERR_BUSY);
    EXPECT_EQ(memory, &marker);  // the buffer stays, outputs untouched

    // Flushing takes the buffer off the queue but leaves it announced, which is what makes the
    // revoke below possible.
    ASSERT_EQ(DSFlushQueue(stream_), GC_ERR_SUCCESS);
    EXPECT_FALSE(BoolInfo(handles[0], BUFFER_INFO_IS_QUEUED));
    EXPECT_EQ(sim_->InputQueueLength(), 0u);
    ASSERT_EQ(DSRevokeBuffer(stream_, handles[0], &memory, &privateData), GC_ERR_SUCCESS);
    // Unlike the refused call, the successful one overwrites both outputs, here with null.
    EXPECT_EQ(memory, nullptr);
    EXPECT_EQ(privateData, nullptr);

    // The handle is dead once its buffer is revoked, for a second revoke as well as for queueing.
    EXPECT_EQ(DSRevokeBuffer(stream_, handles[0], nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(DSQueueBuffer(stream_, handles[0]), GC_ERR_INVALID_HANDLE);
    // None of these was handed out: handles start at 1 and a single buffer was announced. They lie
    // at and beyond the ends of the 16-bit range, so a lookup has to check its bounds first.
    for (const uint64_t bad : {uint64_t{0}, uint64_t{65535}, uint64_t{65536}, ~uint64_t{0}}) {
        EXPECT_EQ(DSQueueBuffer(stream_, bad), GC_ERR_INVALID_HANDLE) << bad;
    }
}

TEST_F(DataStreamTest, FlushOperationsOtherThanTheDiscardsChangeNothing) {
    const auto handles = Announce(2);
    ASSERT_EQ(DSQueueBuffer(stream_, handles[0]), GC_ERR_SUCCESS);
    struct Case {
        int32_t operation;
        int32_t result;
        std::size_t queuedAfter;
    };
    // The order matters: the discard of everything comes last, since it empties the queue that the
    // other rows expect to hold one buffer. The second buffer stays unqueued throughout, so moving
    // unqueued buffers to the input would raise the count to 2.
    for (const Case& c :
         {Case{ACQ_QUEUE_INPUT_TO_OUTPUT, GC_ERR_SUCCESS, 1},
          Case{ACQ_QUEUE_OUTPUT_DISCARD, GC_ERR_SUCCESS, 1}, Case{ACQ_QUEUE_ALL_TO_INPUT, GC_ERR_SUCCESS, 1},
          Case{ACQ_QUEUE_UNQUEUED_TO_INPUT, GC_ERR_SUCCESS, 1}, Case{5, GC_ERR_NOT_IMPLEMENTED, 1},
          Case{-1, GC_ERR_NOT_IMPLEMENTED, 1}, Case{1000, GC_ERR_NOT_IMPLEMENTED, 1},
          Case{ACQ_QUEUE_ALL_DISCARD, GC_ERR_SUCCESS, 0}}) {
        SCOPED_TRACE(c.operation);
        // Called on the stream object, because DSFlushQueue as used here takes no operation.
        EXPECT_EQ(sim_->FlushQueue(c.operation), c.result);
        EXPECT_EQ(sim_->InputQueueLength(), c.queuedAfter);
    }
}

TEST_F(DataStreamTest, QueueingAQueuedBufferKeepsOneEntrySoItIsFilledOnce) {
    const auto handles = Announce(1);
    ASSERT_EQ(DSQueueBuffer(stream_, handles[0]), GC_ERR_SUCCESS);
    ASSERT_EQ(DSQueueBuffer(stream_, handles[0]), GC_ERR_SUCCESS);
    EXPECT_EQ(sim_->InputQueueLength(), 1u);
    // In this mode a second delivery would stay visible as an event of its own. The initial mode
    // would drop the older one and could hide a double fill.
    SetMode(BUFFER_HANDLING_OLDEST_FIRST);
    const uint64_t event = RegisterNewBuffer();
    EXPECT_EQ(Feed(1), FeedResult::Delivered);
    // The first block used up the single entry, although the buffer had been queued twice with
    // success.
    EXPECT_EQ(Feed(2), FeedResult::NoBuffer);
    EXPECT_EQ(NextDelivered(event), handles[0]);
    uint64_t size = 16;
    std::array<uint8_t, 16> data{};
    EXPECT_EQ(EventGetData(event, data.data(), &size, 0), GC_ERR_TIMEOUT);
}

TEST_F(DataStreamTest, NewestOnlyDeliversOnlyTheNewestFrameAndRequeuesTheOthers) {
    const auto handles = Announce(3);
    EXPECT_EQ(ReadMode(), BUFFER_HANDLING_NEWEST_ONLY);  // the initial mode
    QueueAll(handles);
    // Has to come before the feeding: without a registered event, a delivery neither posts nor
    // requeues anything.
    const uint64_t event = RegisterNewBuffer();
    // Blocks 1 to 3 go into the buffers in queue order. Each new delivery puts the one still
    // waiting back on the queue, so just the third is left to fetch.
    for (uint64_t block = 1; block <= 3; ++block) {
        ASSERT_EQ(Feed(block), FeedResult::Delivered);
    }
    const uint64_t newest = NextDelivered(event);
    EXPECT_EQ(newest, handles[2]);
    EXPECT_EQ(NumberInfo(newest, BUFFER_INFO_FRAMEID), 3u);
    EXPECT_EQ(Payload(newest), Frame(3));
    std::array<uint8_t, 16> data{};
    uint64_t size = data.size();
    // A timeout of 0 polls: it shows that no event for an older frame is left behind.
    EXPECT_EQ(EventGetData(event, data.data(), &size, 0), GC_ERR_TIMEOUT);

    EXPECT_EQ(sim_->InputQueueLength(), 2u);
    for (const uint64_t older : {handles[0], handles[1]}) {
        EXPECT_TRUE(BoolInfo(older, BUFFER_INFO_IS_QUEUED)) << older;
        // Requeueing also resets the frame information, so an older buffer no longer reports the
        // block it held.
        EXPECT_EQ(NumberInfo(older, BUFFER_INFO_FRAMEID), Buffer::kFreeFrameId) << older;
    }
    // The requeued buffers take the next frames.
    EXPECT_EQ(Feed(4), FeedResult::Delivered);
    // The first buffer was requeued before the second, so it is at the head of the queue.
    EXPECT_EQ(NextDelivered(event), handles[0]);
}

TEST_F(DataStreamTest, OldestFirstDeliversEveryFrameOldestFirst) {
    const auto handles = Announce(3);
    SetMode(BUFFER_HANDLING_OLDEST_FIRST);
    QueueAll(handles);
    const uint64_t event = RegisterNewBuffer();
    for (uint64_t block = 1; block <= 3; ++block) {
        ASSERT_EQ(Feed(block), FeedResult::Delivered);
    }
    for (uint64_t block = 1; block <= 3; ++block) {
        const uint64_t handle = NextDelivered(event);
        EXPECT_EQ(NumberInfo(handle, BUFFER_INFO_FRAMEID), block);
        EXPECT_EQ(NumberInfo(handle, BUFFER_INFO_SIZE_FILLED), kFrameBytes);
        EXPECT_FALSE(BoolInfo(handle, BUFFER_INFO_IS_INCOMPLETE));
        // A fetched buffer belongs to the client until it is queued again, which is why the input
        // queue is empty at the end.
        EXPECT_FALSE(BoolInfo(handle, BUFFER_INFO_IS_QUEUED));
        EXPECT_EQ(Payload(handle), Frame(block));
    }
    EXPECT_EQ(sim_->InputQueueLength(), 0u);
}

TEST_F(DataStreamTest, AnUnregisteredEventNeitherPostsNorRequeues) {
    const auto handles = Announce(2);
    QueueAll(handles);
    ASSERT_EQ(Feed(1), FeedResult::Delivered);
    ASSERT_EQ(Feed(2), FeedResult::Delivered);
    EXPECT_EQ(sim_->StreamEvent().Pending(), 0u);
    // Both buffers are used up without being announced to anyone or returned to the queue, so the
    // third block finds none.
    EXPECT_EQ(sim_->InputQueueLength(), 0u);
    EXPECT_EQ(Feed(3), FeedResult::NoBuffer);
}

TEST_F(DataStreamTest, BufferInfoChecksTheDestinationSizeAndWritesNothingWhenShort) {
    const auto handles = Announce(1);
    struct Case {
        int32_t command;
        // The exact number of bytes the figure takes up. The loop tries one byte less and then
        // exactly this many.
        uint64_t needed;
        int32_t type;
    };
    const Case cases[] = {
        {BUFFER_INFO_BASE, 8, INFO_DATATYPE_PTR},
        {BUFFER_INFO_SIZE, 8, INFO_DATATYPE_SIZET},
        {BUFFER_INFO_TIMESTAMP, 8, INFO_DATATYPE_UINT64},
        {BUFFER_INFO_IS_QUEUED, 1, INFO_DATATYPE_BOOL8},
        {BUFFER_INFO_IS_ACQUIRING, 1, INFO_DATATYPE_BOOL8},
        {BUFFER_INFO_IS_INCOMPLETE, 1, INFO_DATATYPE_BOOL8},
        {BUFFER_INFO_SIZE_FILLED, 8, INFO_DATATYPE_SIZET},
        {BUFFER_INFO_WIDTH, 8, INFO_DATATYPE_SIZET},
        {BUFFER_INFO_HEIGHT, 8, INFO_DATATYPE_SIZET},
        {BUFFER_INFO_FRAMEID, 8, INFO_DATATYPE_UINT64},
        {BUFFER_INFO_PAYLOADTYPE, 8, INFO_DATATYPE_SIZET},
        {BUFFER_INFO_PIXELFORMAT, 8, INFO_DATATYPE_UINT64},
        {BUFFER_INFO_DATA_SIZE, 8, INFO_DATATYPE_SIZET},
        {BUFFER_INFO_CONTAINS_CHUNKDATA, 1, INFO_DATATYPE_BOOL8},
        {BUFFER_INFO_FRAME_TYPE, 4, INFO_DATATYPE_INT32},
        {BUFFER_INFO_TRIGGER_SOURCE, 4, INFO_DATATYPE_INT32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        std::array<uint8_t, 8> out{};
        // A pattern that an answer of zero would disturb, so that even a partial write by the
        // refused call shows up.
        out.fill(0xA5);
        int32_t type = -1;
        uint64_t size = c.needed - 1;
        EXPECT_EQ(DSGetBufferInfo(stream_, handles[0], c.command, &type, out.data(), &size),
                  GC_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(out, (std::array<uint8_t, 8>{0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5}));
        size = c.needed;
        EXPECT_EQ(DSGetBufferInfo(stream_, handles[0], c.command, &type, out.data(), &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.needed);  // numbers and booleans leave the size alone
    }
    // Before any frame has arrived, the frame type is reported as -1, so the figure has to be read
    // as signed.
    EXPECT_EQ(SignedInfo(handles[0], BUFFER_INFO_FRAME_TYPE), -1);
    EXPECT_EQ(NumberInfo(handles[0], BUFFER_INFO_SIZE), kFrameBytes);

    std::array<uint8_t, 8> out{};
    int32_t type = -1;
    uint64_t size = out.size();
    EXPECT_EQ(DSGetBufferInfo(stream_, handles[0], 31, &type, out.data(), &size), GC_ERR_INVALID_PARAMETER);
    // A null destination is refused here and not taken as a request for the needed size.
    EXPECT_EQ(DSGetBufferInfo(stream_, handles[0], BUFFER_INFO_SIZE, &type, nullptr, &size),
              GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DSGetBufferInfo(stream_, 9, BUFFER_INFO_SIZE, &type, out.data(), &size), GC_ERR_INVALID_HANDLE);
    // A reserved command succeeds without an answer.
    EXPECT_EQ(DSGetBufferInfo(stream_, handles[0], BUFFER_INFO_RESERVED_1000, &type, out.data(), &size),
              GC_ERR_SUCCESS);
    // The type still has its starting value, so neither the refused queries nor the reserved one
    // has set it.
    EXPECT_EQ(type, -1);
}

TEST_F(DataStreamTest, ABatchOfBufferFiguresAnswersEachAsItsOwnQueryWould) {
    const auto handles = Announce(1);
    struct Case {
        int32_t command;
        uint64_t size;
    };
    // Good figures among a short destination and a command that does not exist.
    const Case cases[] = {
        {BUFFER_INFO_SIZE, 8},      {BUFFER_INFO_TIMESTAMP, 8},  {BUFFER_INFO_FRAMEID, 7},       {31, 8},
        {BUFFER_INFO_IS_QUEUED, 1}, {BUFFER_INFO_FRAME_TYPE, 4}, {BUFFER_INFO_TRIGGER_SOURCE, 4}};
    // The three arrays run in parallel: entry i of queries writes into entry i of batched, whose
    // storage has to stay in place until the results are compared.
    constexpr std::size_t kCount = std::size(cases);
    std::array<std::array<uint8_t, 8>, kCount> batched{};
    std::array<BufferInfoQuery, kCount> queries{};
    for (std::size_t i = 0; i < kCount; ++i) {
        batched[i].fill(0xA5);
        // The 12345 is a starting result that no query is expected to return, so a query the batch
        // skipped would not pass for a success.
        queries[i] = {cases[i].command, batched[i].data(), cases[i].size, 12345};
    }
    // The call succeeds even though two of its queries fail. A caller has to look at the result of
    // each query.
    ASSERT_EQ(DSGetBufferInfos(stream_, handles[0], queries), GC_ERR_SUCCESS);
    for (std::size_t i = 0; i < kCount; ++i) {
        SCOPED_TRACE(cases[i].command);
        std::array<uint8_t, 8> single{};
        single.fill(0xA5);
        int32_t type = 0;
        uint64_t size = cases[i].size;
        EXPECT_EQ(queries[i].result,
                  DSGetBufferInfo(stream_, handles[0], cases[i].command, &type, single.data(), &size));
        // Compares all eight bytes, so bytes beyond a short figure, or behind a failed query, must
        // still hold the pattern.
        EXPECT_EQ(batched[i], single);
        EXPECT_EQ(queries[i].size, cases[i].size);
    }
    EXPECT_EQ(queries[0].result, GC_ERR_SUCCESS);
    // FRAMEID needs 8 bytes and was offered 7.
    EXPECT_EQ(queries[2].result, GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(queries[3].result, GC_ERR_INVALID_PARAMETER);

    // An unknown buffer fails every query; an unknown stream is the call's own answer.
    ASSERT_EQ(DSGetBufferInfos(stream_, 9, queries), GC_ERR_SUCCESS);
    for (const BufferInfoQuery& q : queries) {
        EXPECT_EQ(q.result, GC_ERR_INVALID_HANDLE);
    }
    EXPECT_EQ(DSGetBufferInfos(0xDEAD, handles[0], queries), GC_ERR_INVALID_HANDLE);
}

TEST_F(DataStreamTest, CallerMemoryIsReportedAndFilledButNeverWrittenPastTheAnnouncedSize) {
    constexpr std::size_t kGuard = 32;
    // Only the first half-frame is announced. The 32 bytes behind it belong to the caller and keep
    // their 0xEE unless the stream writes too far.
    std::vector<uint8_t> memory(kFrameBytes / 2 + kGuard, 0xEE);
    uint64_t handle = 0;
    ASSERT_EQ(DSAnnounceBuffer(stream_, memory.data(), kFrameBytes / 2, &handle), GC_ERR_SUCCESS);
    EXPECT_EQ(NumberInfo(handle, BUFFER_INFO_BASE), reinterpret_cast<uint64_t>(memory.data()));
    EXPECT_EQ(DSAnnounceBuffer(stream_, nullptr, 64, &handle), GC_ERR_INVALID_PARAMETER);

    SetMode(BUFFER_HANDLING_OLDEST_FIRST);
    ASSERT_EQ(DSQueueBuffer(stream_, 1), GC_ERR_SUCCESS);
    const uint64_t event = RegisterNewBuffer();
    // A frame that does not fit is cut off, but it is still delivered and raises its event.
    ASSERT_EQ(Feed(7), FeedResult::Truncated);
    // The event's data is two 64-bit words, the buffer handle followed by the address of its
    // memory.
    std::array<uint64_t, 2> data{};
    uint64_t size = sizeof data;
    ASSERT_EQ(EventGetData(event, data.data(), &size, 1000), GC_ERR_SUCCESS);
    EXPECT_EQ(data[0], 1u);
    EXPECT_EQ(data[1], reinterpret_cast<uint64_t>(memory.data()));
    EXPECT_TRUE(BoolInfo(1, BUFFER_INFO_IS_INCOMPLETE));
    // The two sizes differ for a truncated frame: SIZE_FILLED is what was stored, DATA_SIZE is
    // what the frame had.
    EXPECT_EQ(NumberInfo(1, BUFFER_INFO_SIZE_FILLED), kFrameBytes / 2);
    EXPECT_EQ(NumberInfo(1, BUFFER_INFO_DATA_SIZE), kFrameBytes);
    // Starts right at the announced end, so it covers the guard bytes and nothing the stream was
    // allowed to write.
    for (std::size_t i = kFrameBytes / 2; i < memory.size(); ++i) {
        ASSERT_EQ(memory[i], 0xEE) << i;
    }
    ASSERT_EQ(DSRevokeBuffer(stream_, 1, nullptr, nullptr), GC_ERR_SUCCESS);
    EXPECT_EQ(memory[0], Frame(7)[0]);  // caller memory outlives the buffer
}

TEST_F(DataStreamTest, AFailedAllocationIsAnErrorAndLeavesNoSlotOrHandleBehind) {
    uint64_t handle = 0;
    // No machine has this much memory: the allocation fails and must not become a null buffer.
    EXPECT_EQ(DSAllocAndAnnounceBuffer(stream_, uint64_t{1} << 60, &handle), GC_ERR_RESOURCE_EXHAUSTED);
    // The first slot must be free again. A slot left behind would also shift the handle expected
    // from the next announcement.
    EXPECT_EQ(DSGetBufferID(stream_, 0, &handle), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(DSAllocAndAnnounceBuffer(stream_, 0, &handle), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Announce(1), (std::vector<uint64_t>{1}));
    ASSERT_EQ(DSQueueBuffer(stream_, 1), GC_ERR_SUCCESS);
    // The queue accepts the new buffer as its first entry, so the failed attempts left nothing
    // there either.
    EXPECT_EQ(sim_->InputQueueLength(), 1u);
}

TEST_F(DataStreamTest, ABufferBeingFilledIsNeitherRevokedNorResetEvenAfterAFlush) {
    const auto handles = Announce(1);
    QueueAll(handles);
    // Takes the buffer off the queue and holds it for writing. While the lease exists, the memory
    // must not go away or be handed out again.
    BufferLease lease = sim_->AcquireBufferForBlock(9);
    ASSERT_TRUE(lease);
    EXPECT_TRUE(BoolInfo(handles[0], BUFFER_INFO_IS_ACQUIRING));
    EXPECT_EQ(DSRevokeBuffer(stream_, handles[0], nullptr, nullptr), GC_ERR_BUSY);
    // The flush itself succeeds but does not break the lease, so revoking and queueing stay busy
    // afterwards.
    ASSERT_EQ(DSFlushQueue(stream_), GC_ERR_SUCCESS);
    EXPECT_EQ(DSRevokeBuffer(stream_, handles[0], nullptr, nullptr), GC_ERR_BUSY);
    EXPECT_EQ(DSQueueBuffer(stream_, handles[0]), GC_ERR_BUSY);
    // The writer can still finish its write after the flush, which is why the memory has to stay
    // valid until the lease ends.
    ASSERT_TRUE(lease.Append(Frame(9)));

    // The flushed buffer is not delivered; once let go it can be revoked.
    const uint64_t event = RegisterNewBuffer();
    // Moving the lease in gives up the hold whatever the outcome. The false result tells the
    // caller that the buffer was dropped, and the revoke below then succeeds.
    EXPECT_FALSE(sim_->DeliverBuffer(std::move(lease)));
    EXPECT_EQ(sim_->StreamEvent().Pending(), 0u);
    EXPECT_EQ(DSRevokeBuffer(stream_, handles[0], nullptr, nullptr), GC_ERR_SUCCESS);
    (void)event;
}

TEST_F(DataStreamTest, ABlockKeepsItsBufferAcrossPacketsAndALeaseNeedsTheBinding) {
    const auto handles = Announce(2);
    QueueAll(handles);
    {
        // The inner scope ends this lease but not the binding: block 5 stays with the buffer, so
        // the next packet of the block gets the same one.
        BufferLease first = sim_->AcquireBufferForBlock(5);
        ASSERT_TRUE(first);
        EXPECT_EQ(first.Handle(), handles[0]);
    }
    BufferLease again = sim_->AcquireBufferForBlock(5);
    EXPECT_EQ(again.Handle(), handles[0]);
    again.Release();
    BufferLease other = sim_->AcquireBufferForBlock(6);
    EXPECT_EQ(other.Handle(), handles[1]);
    other.Release();
    // Both buffers are bound, to blocks 5 and 6, and the queue is empty. The result is an empty
    // lease, which tests as false.
    EXPECT_FALSE(sim_->AcquireBufferForBlock(7));
    // The lease is a temporary that ends with the statement, so it does not hold the buffer for
    // the checks that follow.
    EXPECT_TRUE(sim_->LeaseBoundBuffer(handles[0], 5));
    // A matching handle is not enough. The block number must match too, so a late packet of
    // another block cannot write into this buffer.
    EXPECT_FALSE(sim_->LeaseBoundBuffer(handles[0], 6));
    EXPECT_FALSE(sim_->LeaseBoundBuffer(99, 5));
}

TEST_F(DataStreamTest, StreamEntryPointsRefuseOtherModuleKindsAndNullOutputs) {
    uint64_t out = 0;
    int32_t type = 0;
    uint64_t size = 8;
    std::array<uint8_t, 8> data{};
    struct Case {
        const char* name;
        // Takes the module handle as its argument and supplies otherwise usable arguments, so that
        // the same call can be tried on several handles.
        std::function<int32_t(uint64_t)> call;
    };
    const Case cases[] = {
        {"DSAllocAndAnnounceBuffer", [&](uint64_t h) { return DSAllocAndAnnounceBuffer(h, 64, &out); }},
        {"DSAnnounceBuffer", [&](uint64_t h) { return DSAnnounceBuffer(h, data.data(), 8, &out); }},
        {"DSQueueBuffer", [&](uint64_t h) { return DSQueueBuffer(h, 1); }},
        {"DSFlushQueue", [&](uint64_t h) { return DSFlushQueue(h); }},
        {"DSStartAcquisition", [&](uint64_t h) { return DSStartAcquisition(h); }},
        {"DSStopAcquisition", [&](uint64_t h) { return DSStopAcquisition(h); }},
        {"DSGetInfo",
         [&](uint64_t h) { return DSGetInfo(h, STREAM_INFO_NUM_DELIVERED, &type, data.data(), &size); }},
        {"DSGetBufferID", [&](uint64_t h) { return DSGetBufferID(h, 0, &out); }},
        {"DSGetBufferInfo",
         [&](uint64_t h) { return DSGetBufferInfo(h, 1, BUFFER_INFO_SIZE, &type, data.data(), &size); }},
        {"DSRevokeBuffer", [&](uint64_t h) { return DSRevokeBuffer(h, 1, nullptr, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A live handle of another module kind gives the general error, whereas a number that
        // belongs to no module is an invalid handle.
        EXPECT_EQ(c.call(device_), GC_ERR_ERROR);
        EXPECT_EQ(c.call(ifHandle_), GC_ERR_ERROR);
        EXPECT_EQ(c.call(10239), GC_ERR_INVALID_HANDLE);
    }
    EXPECT_EQ(DSAllocAndAnnounceBuffer(stream_, 64, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DSGetBufferID(stream_, 0, nullptr), GC_ERR_INVALID_PARAMETER);
    // After all the refused calls, the real stream still starts and stops.
    EXPECT_EQ(DSStartAcquisition(stream_), GC_ERR_SUCCESS);
    EXPECT_EQ(DSStopAcquisition(stream_), GC_ERR_SUCCESS);
}

TEST_F(DataStreamTest, StreamInformationTypesAndSizes) {
    struct Case {
        int32_t command;
        uint64_t size;
        int32_t result;
        int32_t type;
    };
    // Sizes are tried at and just below what a figure needs. The text "SIM" takes four bytes with
    // its terminator, so three are too few.
    const Case cases[] = {
        {STREAM_INFO_STATUS_QUEUE, 2499, GC_ERR_BUFFER_TOO_SMALL, INFO_DATATYPE_BUFFER},
        {STREAM_INFO_STATUS_QUEUE, 2500, GC_ERR_SUCCESS, INFO_DATATYPE_BUFFER},
        {STREAM_INFO_FRAME_RATE, 4, GC_ERR_BUFFER_TOO_SMALL, INFO_DATATYPE_FLOAT64},
        {STREAM_INFO_FRAME_RATE, 8, GC_ERR_SUCCESS, INFO_DATATYPE_FLOAT64},
        {STREAM_INFO_DATA_RATE, 8, GC_ERR_SUCCESS, INFO_DATATYPE_FLOAT64},
        {STREAM_INFO_LATEST_IMAGE_SIZE, 3, GC_ERR_BUFFER_TOO_SMALL, INFO_DATATYPE_UINT32},
        {STREAM_INFO_LATEST_IMAGE_SIZE, 4, GC_ERR_SUCCESS, INFO_DATATYPE_UINT32},
        {STREAM_INFO_NUM_DELIVERED, 7, GC_ERR_BUFFER_TOO_SMALL, INFO_DATATYPE_UINT64},
        {STREAM_INFO_NUM_UNDERRUN, 8, GC_ERR_SUCCESS, INFO_DATATYPE_UINT64},
        {STREAM_INFO_NUM_ANNOUNCED, 8, GC_ERR_SUCCESS, INFO_DATATYPE_SIZET},
        {STREAM_INFO_IS_GRABBING, 1, GC_ERR_SUCCESS, INFO_DATATYPE_BOOL8},
        {STREAM_INFO_TLTYPE, 3, GC_ERR_BUFFER_TOO_SMALL, INFO_DATATYPE_STRING},
        {14, 8, GC_ERR_INVALID_PARAMETER, -7},
    };
    Announce(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Large enough for the biggest answer, the 2500-byte status queue. The size passed to the
        // call is the claimed one from the table, not the real one.
        std::vector<uint8_t> out(2500, 0x5A);
        int32_t type = -7;
        uint64_t size = c.size;
        EXPECT_EQ(DSGetInfo(stream_, c.command, &type, out.data(), &size), c.result);
        // The type is reported even when the destination is too small. For the unknown command 14
        // it keeps its starting value of -7.
        EXPECT_EQ(type, c.type);
        if (c.result != GC_ERR_SUCCESS) {
            EXPECT_EQ(out[0], 0x5A);
        }
    }
    std::array<char, 16> text{};
    int32_t type = 0;
    uint64_t size = text.size();
    ASSERT_EQ(DSGetInfo(stream_, STREAM_INFO_TLTYPE, &type, text.data(), &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text.data(), "SIM");
    size = text.size();
    ASSERT_EQ(DSGetInfo(stream_, STREAM_INFO_ID, &type, text.data(), &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text.data(), "Stream0");
    uint64_t announced = 99;
    size = 8;
    ASSERT_EQ(DSGetInfo(stream_, STREAM_INFO_NUM_ANNOUNCED, &type, &announced, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(announced, 0u);
}

TEST_F(DataStreamTest, TheModeRegisterIsTheOnlyAddressOfTheBasePage) {
    uint32_t value = 0;
    uint64_t size = 4;
    // The plain stream does not accept the TCP mode register. A stream family has to override
    // Write to offer it.
    EXPECT_EQ(GCWritePort(stream_, DataStream::kTCPStreamModeAddress, &value, &size), GC_ERR_INVALID_ADDRESS);
    // The address has to match exactly: an offset of 2 into the mode register is refused, not
    // served as a partial read.
    EXPECT_EQ(GCReadPort(stream_, DataStream::kBufferHandlingModeAddress + 2, &value, &size),
              GC_ERR_INVALID_ADDRESS);
    SetMode(BUFFER_HANDLING_OLDEST_FIRST_OVERWRITE);
    EXPECT_EQ(ReadMode(), BUFFER_HANDLING_OLDEST_FIRST_OVERWRITE);
    EXPECT_EQ(sim_->BufferHandlingMode(), BUFFER_HANDLING_OLDEST_FIRST_OVERWRITE);
    EXPECT_EQ(sim_->TCPStreamMode(), 0);
}

// A family that takes the TCP stream mode register the way the GigE Vision stream does.
class TCPModeStream : public sim::SimDataStream {
public:
    TCPModeStream() : SimDataStream("tcp") {}
    // Takes over one register and passes everything else on, including a wrong size or a null size
    // pointer. The null test has to come before *size is read.
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override {
        if (address == kTCPStreamModeAddress && size != nullptr && *size == 4) {
            // The base class keeps the register page, so the value is stored there and
            // TCPStreamMode can read it back. A refused store is reported as a bad address.
            return StoreInRegisterPage(address, buffer, *size) ? GC_ERR_SUCCESS : GC_ERR_INVALID_ADDRESS;
        }
        return SimDataStream::Write(address, buffer, size);
    }
};

TEST(DataStreamRegisters, AFamilyKeepsTheTCPStreamModeInThePageBesideTheHandlingMode) {
    TCPModeStream stream;
    const int32_t tcp = 1;
    uint64_t size = 4;
    ASSERT_EQ(stream.Write(DataStream::kTCPStreamModeAddress, &tcp, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(stream.TCPStreamMode(), 1);
    // The TCP mode write must not spill into the handling mode, which still has its initial value.
    // The checks at the end show the same the other way round.
    EXPECT_EQ(stream.BufferHandlingMode(), DataStream::kNewestOnly);
    const uint32_t oldestFirst = BUFFER_HANDLING_OLDEST_FIRST;
    ASSERT_EQ(stream.Write(DataStream::kBufferHandlingModeAddress, &oldestFirst, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(stream.BufferHandlingMode(), BUFFER_HANDLING_OLDEST_FIRST);
    EXPECT_EQ(stream.TCPStreamMode(), 1);
}

TEST(DataStreamPackets, OnlyReassemblingStreamsCarryPacketTablesAndARequeueClearsThem) {
    sim::SimDataStream plain("plain");
    // The second argument makes this stream carry packet tables. The plain one above leaves it at
    // its default.
    sim::SimDataStream packets("packets", true);
    uint64_t handle = 0;
    ASSERT_EQ(plain.AllocAndAnnounceBuffer(4096, nullptr, &handle), GC_ERR_SUCCESS);
    ASSERT_EQ(packets.AllocAndAnnounceBuffer(4096, nullptr, &handle), GC_ERR_SUCCESS);
    ASSERT_EQ(packets.QueueBuffer(handle), GC_ERR_SUCCESS);
    EXPECT_FALSE(plain.AcquireBufferForBlock(1));  // nothing queued there

    const std::vector<uint8_t> first(1000, 1);
    const std::vector<uint8_t> second(1000, 2);
    ASSERT_TRUE(packets.FeedPacket(4, 1, first, 2000));
    // Packet 1 arrives twice. With two packets of 1000 bytes, sizeFilled has to be 2000 further
    // down, where counting the copy would give 3000.
    ASSERT_TRUE(packets.FeedPacket(4, 1, first, 2000));  // a resent packet adds nothing
    ASSERT_TRUE(packets.FeedPacket(4, 2, second, 2000));
    // Packet numbers have to be below kPackets. This one is the first past the end of the table
    // and must be refused without a write.
    EXPECT_FALSE(packets.FeedPacket(4, BufferPacketTable::kPackets, second, 2000));
    {
        BufferLease lease = packets.LeaseBoundBuffer(handle, 4);
        // The lease is used as a pointer in the following lines, so an empty one has to end the
        // test here.
        ASSERT_TRUE(lease);
        EXPECT_TRUE(lease->PacketTable().Allocated());
        EXPECT_EQ(lease->PacketTable().BlockId(2), 4);
        EXPECT_EQ(lease->PacketTable().ByteCount(2), 1000);
        EXPECT_EQ(lease->FrameInfo().sizeFilled, 2000u);
    }
    // Needs the lease from the block above to be gone, which is why that lease has its own scope.
    EXPECT_EQ(packets.EndBlock(4), sim::SimDataStream::FeedResult::Delivered);
    // Queueing the delivered buffer again wipes its packet table. Otherwise the next block could
    // take its own packets for ones that had already arrived.
    ASSERT_EQ(packets.QueueBuffer(handle), GC_ERR_SUCCESS);
    BufferLease lease = packets.AcquireBufferForBlock(5);
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->PacketTable().BlockId(1), BufferPacketTable::kNoBlock);
    EXPECT_EQ(lease->PacketTable().ByteCount(2), 0);
    EXPECT_EQ(lease->FrameInfo().sizeFilled, 0u);
    lease.Release();

    // The plain stream's buffer has no table at all.
    ASSERT_EQ(plain.QueueBuffer(1), GC_ERR_SUCCESS);
    BufferLease plainLease = plain.AcquireBufferForBlock(1);
    ASSERT_TRUE(plainLease);
    EXPECT_FALSE(plainLease->PacketTable().Allocated());
}

TEST(BufferModule, IdDescriptionAndUnsupportedOperations) {
    Buffer buffer;
    EXPECT_EQ(buffer.Tag(), TAG_BUFFER);
    std::array<char, 256> id{};
    // One byte under the 256 that the next call offers, and already too small.
    uint64_t size = 255;
    EXPECT_EQ(buffer.GetID(id.data(), &size), GC_ERR_BUFFER_TOO_SMALL);
    size = id.size();
    ASSERT_EQ(buffer.GetID(id.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(id.data()).rfind("ZEMBRAK Buffer_", 0), 0u);
    // On success the size becomes the text length, without the terminating NUL.
    EXPECT_EQ(size, std::strlen(id.data()));
    // A five-byte destination gets just the start of the description, so a read of part of it is
    // allowed and the result has no terminator.
    std::array<char, 5> head{};
    size = head.size();
    ASSERT_EQ(buffer.Read(Base::kDescriptionAddress, head.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(head.data(), 5), "<?xml");
    // Reading and writing fail differently: a read rejects the address, while writing to a buffer
    // module is not offered at all.
    EXPECT_EQ(buffer.Read(0, head.data(), &size), GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(buffer.Write(0, head.data(), &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(buffer.DescriptionFileName(), "ZEMBRAK_GenTLBuffer.xml");
}

}  // namespace
}  // namespace zembrak::GenTL
