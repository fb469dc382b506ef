#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "gentl/core/GenTLAPI.h"
#include "gentl/core/GenTLTypes.h"
#include "gentl/core/HandleTable.h"
#include "gentl/gev/GVSPBatchPlacement.h"
#include "gentl/gev/GVSPBlockAssembler.h"
#include "gentl/gev/GVSPCodec.h"
#include "platform/DatagramBatch.h"
#include "tests/gentl/sim/SimDataStream.h"

namespace {

using zembrak::GenTL::BUFFER_HANDLING_NEWEST_ONLY;
using zembrak::GenTL::BUFFER_HANDLING_OLDEST_FIRST;
using zembrak::GenTL::DataStream;
using zembrak::GenTL::EVENT_NEW_BUFFER;
using zembrak::GenTL::GC_ERR_SUCCESS;
using zembrak::GenTL::sim::SimDataStream;

constexpr int kBuffers = 4;

void Prepare(SimDataStream& stream, uint32_t mode, uint64_t frameBytes) {
    uint64_t size = 4;
    stream.Write(DataStream::kBufferHandlingModeAddress, &mode, &size);
    for (int i = 0; i < kBuffers; ++i) {
        uint64_t handle = 0;
        stream.AllocAndAnnounceBuffer(frameBytes, nullptr, &handle);
        stream.QueueBuffer(handle);
    }
    stream.RegisterEvent(EVENT_NEW_BUFFER, nullptr);
    stream.StartAcquisition(0, 0);
}

// One frame per iteration as camera and consumer see it: the receive path takes a queued buffer,
// copies the frame in, books the statistics and posts the buffer; the consumer takes the event item
// and queues the buffer again. With 64-byte frames the figure is the per-frame overhead of the base.
void QueueFillDeliverRequeue(benchmark::State& state) {
    const auto frameBytes = static_cast<uint64_t>(state.range(0));
    const auto mode = static_cast<uint32_t>(state.range(1));
    SimDataStream stream("bench");
    Prepare(stream, mode, frameBytes);
    const std::vector<uint8_t> payload(frameBytes, 0x5A);
    std::array<uint64_t, 2> item{};
    uint64_t block = 0;
    for (auto _ : state) {
        if (stream.FeedFrame(++block, payload, frameBytes, 1) != SimDataStream::FeedResult::Delivered) {
            state.SkipWithError("frame not delivered");
            break;
        }
        uint64_t size = sizeof item;
        if (stream.StreamEvent().GetData(item.data(), &size, 0) != GC_ERR_SUCCESS ||
            stream.QueueBuffer(item[0]) != GC_ERR_SUCCESS) {
            state.SkipWithError("no new-buffer item");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frameBytes));
}
BENCHMARK(QueueFillDeliverRequeue)
    ->ArgNames({"bytes", "mode"})
    ->Args({64, BUFFER_HANDLING_OLDEST_FIRST})
    ->Args({64, BUFFER_HANDLING_NEWEST_ONLY})
    ->Args({1 << 20, BUFFER_HANDLING_OLDEST_FIRST})
    ->Args({8 << 20, BUFFER_HANDLING_OLDEST_FIRST});

// The same cycle through the entry points, as the camera layer drives it: adds the handle lookups.
void QueueFillDeliverRequeueThroughEntryPoints(benchmark::State& state) {
    using namespace zembrak::GenTL;
    SimDataStream stream("bench");
    Prepare(stream, BUFFER_HANDLING_OLDEST_FIRST, 64);
    auto& table = HandleTable::Instance();
    const auto streamHandle = static_cast<uint64_t>(table.Add(&stream));
    const auto eventHandle = static_cast<uint64_t>(table.Add(&stream.StreamEvent()));
    const std::vector<uint8_t> payload(64, 0x5A);
    std::array<uint64_t, 2> item{};
    uint64_t block = 0;
    for (auto _ : state) {
        stream.FeedFrame(++block, payload, 64, 1);
        uint64_t size = sizeof item;
        if (EventGetData(eventHandle, item.data(), &size, 0) != GC_ERR_SUCCESS) {
            state.SkipWithError("no new-buffer item");
            break;
        }
        uint64_t filled = 0;
        int32_t type = 0;
        uint64_t infoSize = sizeof filled;
        DSGetBufferInfo(streamHandle, item[0], BUFFER_INFO_SIZE_FILLED, &type, &filled, &infoSize);
        benchmark::DoNotOptimize(filled);
        DSQueueBuffer(streamHandle, item[0]);
    }
    table.Remove(&stream.StreamEvent());
    table.Remove(&stream);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(QueueFillDeliverRequeueThroughEntryPoints);

// Requeueing a buffer of a packet-reassembling stream after a frame of n packets: the packet table
// is cleared only as far as packets arrived, not over all 131072 entries.
void RequeueAfterPackets(benchmark::State& state) {
    const auto packets = static_cast<uint32_t>(state.range(0));
    SimDataStream stream("bench", true);
    uint64_t handle = 0;
    stream.AllocAndAnnounceBuffer(packets + 1, nullptr, &handle);
    const std::array<uint8_t, 1> byte{7};
    uint64_t block = 0;
    for (auto _ : state) {
        state.PauseTiming();
        stream.QueueBuffer(handle);
        ++block;
        for (uint32_t p = 0; p < packets; ++p) {
            stream.FeedPacket(block, p, byte, packets);
        }
        stream.EndBlock(block);
        state.ResumeTiming();
        stream.QueueBuffer(handle);
        state.PauseTiming();
        stream.FlushQueue(zembrak::GenTL::ACQ_QUEUE_ALL_DISCARD);
        state.ResumeTiming();
    }
}
// Filling the packets is left out of the timing but not out of the run time, hence the fixed count.
BENCHMARK(RequeueAfterPackets)->Arg(100)->Arg(10000)->Arg(131072)->Iterations(100);

// The receive thread's own work for one 1 MiB Mono8 frame of 1400-byte packets (1372 payload bytes),
// taken in batches of 64: with the slots aimed at the frame (the socket path as it runs) the payload
// lands in place; without (arg 0) every datagram lands in scratch and is copied into the frame. The
// batch is filled by a copy as the kernel would fill it, so the difference is the copy saved.
void PlaceFrameFromBatches(benchmark::State& state) {
    using namespace zembrak::GenTL;
    const bool aim = state.range(0) != 0;
    constexpr uint32_t kSide = 1024;
    constexpr std::size_t kPayload = 1372;
    SimDataStream stream("bench", true);
    uint64_t handle = 0;
    stream.AllocAndAnnounceBuffer(uint64_t{kSide} * kSide, nullptr, &handle);
    stream.RegisterEvent(EVENT_NEW_BUFFER, nullptr);
    const uint32_t oldestFirst = BUFFER_HANDLING_OLDEST_FIRST;
    uint64_t size = 4;
    stream.Write(DataStream::kBufferHandlingModeAddress, &oldestFirst, &size);
    constexpr uint32_t kCamera = 0xC6120002;
    const zembrak::platform::SocketAddress camera(kCamera, 20202);
    GVSPBlockAssembler assembler(stream);
    assembler.Reset({kCamera, 0, kPayload + 36, false});
    GVSPBatchPlacement placement(assembler);
    zembrak::platform::DatagramBatch batch(zembrak::platform::DatagramBatch::kMaxMessages, 25000);
    const std::vector<uint8_t> pixels(std::size_t{kSide} * kSide, 0x5A);
    GVSP::Leader leader;
    leader.type.raw = GVSP::PAYLOAD_IMAGE;
    leader.pixelFormat = SimDataStream::kMono8;
    leader.width = kSide;
    leader.height = kSide;
    std::array<uint64_t, 2> item{};
    uint64_t block = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++block;
        std::vector<std::vector<uint8_t>> datagrams{GVSP::BuildImageLeader({block, 0, false}, leader)};
        uint32_t id = 1;
        for (std::size_t at = 0; at < pixels.size(); at += kPayload, ++id) {
            datagrams.push_back(GVSP::BuildPayload(
                {block, id, false}, std::span(pixels).subspan(at, std::min(kPayload, pixels.size() - at))));
        }
        datagrams.push_back(GVSP::BuildTrailer({block, id, false}, GVSP::PAYLOAD_IMAGE, kSide, {}));
        stream.QueueBuffer(handle);
        state.ResumeTiming();
        for (std::size_t at = 0; at < datagrams.size(); at += batch.Capacity()) {
            const std::size_t n = std::min(batch.Capacity(), datagrams.size() - at);
            if (aim) {
                placement.Aim(batch);
            } else {
                for (std::size_t i = 0; i < n; ++i) {
                    batch.Plain(i);
                }
            }
            for (std::size_t i = 0; i < n; ++i) {
                batch.Fill(i, datagrams[at + i], camera);
            }
            placement.Dispatch(batch, n);
        }
        state.PauseTiming();
        uint64_t itemSize = sizeof item;
        if (stream.StreamEvent().GetData(item.data(), &itemSize, 0) != GC_ERR_SUCCESS) {
            state.SkipWithError("frame not delivered");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["in_place"] = static_cast<double>(assembler.Count().inPlace) / static_cast<double>(block);
    assembler.Abandon();
}
BENCHMARK(PlaceFrameFromBatches)->ArgNames({"aimed"})->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
