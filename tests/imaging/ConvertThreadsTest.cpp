#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/ThermalUtil.h"
#include "ZembrakCameraAPI/imaging/internal/ConvertThreadPool.h"
#include "ZembrakCameraAPI/imaging/internal/kernels/BayerDemosaic.h"
#include "ZembrakCameraAPI/imaging/internal/kernels/ChannelShuffle.h"
#include "platform/CacheSize.h"
#include "platform/ProcessorCount.h"
#include "platform/ThreadPriority.h"

namespace zembrak::CameraAPI {
namespace {

namespace ip = ImageProc;
using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(std::size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (std::size_t i = 0; i < n; i += 4) {
        const uint32_t v = gen();
        std::memcpy(b.data() + i, &v, std::min<std::size_t>(4, n - i));
    }
    return b;
}

// Restores the setting's own thread limit when a test ends.
struct ThreadLimit {
    explicit ThreadLimit(int limit) { ConvertThreadPool::Instance().SetThreadLimit(limit); }
    ~ThreadLimit() { ConvertThreadPool::Instance().SetThreadLimit(0); }
    void Set(int limit) { ConvertThreadPool::Instance().SetThreadLimit(limit); }
};

struct Path {
    PixelFormat from;
    PixelFormat to;
    DebayerMethod method;
};

// Every conversion path of Image::Convert, each on an image large enough to be split between threads.
constexpr Path kPaths[] = {
    {YUV420_NV12, RGB8, HQ_LINEAR},    {YUV420_NV12, RGBa8, HQ_LINEAR},
    {YUV420_NV12, BGR8, HQ_LINEAR},    {YUV420_NV12, BGRa8, HQ_LINEAR},
    {Mono8, RGB8, HQ_LINEAR},          {Mono8, RGBa8, HQ_LINEAR},
    {Coord3D_C8, RGBa8, HQ_LINEAR},    {Mono16, BGR8, HQ_LINEAR},
    {Mono10, BGRa8, HQ_LINEAR},        {BayerGB8, BGR8, OFF},
    {BayerRG8, RGB8, HQ_LINEAR},       {BayerGR8, BGRa8, HQ_LINEAR},
    {BayerBG16, RGB8, HQ_LINEAR},      {BayerGB10, RGBa8, HQ_LINEAR},
    {BayerRG10, RGB12, HQ_LINEAR},     {BayerGR12, BGR8, HQ_LINEAR},
    {BayerBG12, BayerBG8, HQ_LINEAR},  {BayerGB12, RGB12, HQ_LINEAR},
    {BayerRG12p, BGRa8, HQ_LINEAR},    {BayerRG12p, RGB8, OFF},
    {BayerGR12p, BayerGR8, HQ_LINEAR}, {BayerBG12p, BayerBG12, HQ_LINEAR},
    {BayerGB12p, BGR12, HQ_LINEAR},    {RGB8, BGR8, HQ_LINEAR},
    {RGB8, RGBa8, HQ_LINEAR},          {RGB8, BGRa8, HQ_LINEAR},
    {BGR8, RGB8, HQ_LINEAR},           {BGR8, Mono8, HQ_LINEAR},
    {RGBa8, BGRa8, HQ_LINEAR},         {RGBa8, BGR8, HQ_LINEAR},
    {RGBa8, RGB8, HQ_LINEAR},          {RGBa8, Mono8, HQ_LINEAR},
    {BGRa8, RGBa8, HQ_LINEAR},         {BGRa8, BGR8, HQ_LINEAR},
    {RGB12, BGRa8, HQ_LINEAR},         {BayerRG8, BGR8, BI_LINEAR},
    {BayerGB8, RGBa8, BI_LINEAR},      {BayerBG12p, RGB8, BI_LINEAR},
    {BayerGR12p, RGB12, BI_LINEAR},    {BayerRG12, BGR12, BI_LINEAR},
};

Image RandomImage(int w, int h, PixelFormat f, uint32_t seed) {
    Image img;
    img.Create(w, h, f, 0);
    const Bytes bytes = RandomBytes(img.AllocatedDataSize(), seed);
    std::memcpy(img.data, bytes.data(), bytes.size());
    return img;
}

Bytes Pixels(const Image& img) {
    return Bytes(img.data, img.data + img.data_size);
}

// Splits every conversion between the threads, whatever its size, while a test runs.
struct SplitEverything {
    SplitEverything() { ConvertThreadPool::SetParallelPixels(1); }
    ~SplitEverything() { ConvertThreadPool::SetParallelPixels(0); }
};

TEST(ConvertThreads, EveryPathGivesTheBytesOfOneThread) {
    // Odd sizes: pieces end on odd rows and at odd pixel counts, and demosaic rows near each piece's edges
    // read rows of the neighbouring pieces. Odd heights also cut the NV12 chroma plane short. The small
    // images are split too (below the size the library would split them at): one row, one column, fewer
    // rows or pixels than there are pieces, and heights one off a whole number of pieces.
    const std::pair<int, int> sizes[] = {{1031, 1023}, {1, 1},   {7, 1},   {1, 9},   {2, 2},   {1031, 1},
                                         {3, 2000},    {17, 17}, {33, 81}, {64, 79}, {21, 161}};
    ThreadLimit limit(1);
    SplitEverything split;
    uint32_t seed = 1;
    for (const auto& [w, h] : sizes) {
        for (const Path& p : kPaths) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(p.from) + " -> " +
                         std::to_string(p.to) + " method " + std::to_string(p.method));
            const Image src = RandomImage(w, h, p.from, seed++);
            Image one;
            Image many;
            limit.Set(1);
            ASSERT_EQ(src.Convert(&one, p.to, p.method).GetType(), ZBK_OK);
            limit.Set(5);
            ASSERT_EQ(src.Convert(&many, p.to, p.method).GetType(), ZBK_OK);
            ASSERT_EQ(many.data_size, one.data_size);
            EXPECT_TRUE(Pixels(many) == Pixels(one));
        }
    }
}

TEST(ConvertThreads, ThermalMapGivesTheBytesOfOneThread) {
    ThreadLimit limit(1);
    SplitEverything split;
    const std::pair<int, int> sizes[] = {{1100, 1001}, {1, 1}, {7, 1}, {1, 1025}, {33, 81}};
    for (const auto& [w, h] : sizes) {
        for (ThermalColorMap map : {Rainbow, BlueRed, Wheel2}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
            Image src = RandomImage(w, h, THERMAL16, static_cast<uint32_t>(map + w + h));
            Image one;
            Image many;
            limit.Set(1);
            ASSERT_EQ(ThermalUtil::ApplyColorMap(&src, &one, map).GetType(), ZBK_OK);
            limit.Set(6);
            ASSERT_EQ(ThermalUtil::ApplyColorMap(&src, &many, map).GetType(), ZBK_OK);
            EXPECT_TRUE(Pixels(many) == Pixels(one)) << "map " << map;
        }
    }
}

TEST(ConvertThreadPool, PiecesCoverTheRangeOnceEach) {
    struct Case {
        std::size_t count;
        std::size_t grain;
        int threads;
    };
    // Also counts of pieces that the threads' shares do not divide evenly, down to a share left empty.
    const Case cases[] = {{1, 1, 4},       {7, 2, 4},   {64, 64, 3}, {65, 64, 3}, {1000, 1, 1}, {1000, 7, 16},
                          {100003, 64, 5}, {12, 1, 16}, {9, 1, 4},   {10, 1, 4},  {27, 1, 7},   {57, 1, 15}};
    ConvertThreadPool pool;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + "/" + std::to_string(c.grain) + " on " +
                     std::to_string(c.threads));
        pool.SetThreadLimit(c.threads);
        std::vector<std::atomic<int>> hits(c.count);
        std::mutex lock;
        std::vector<std::pair<std::size_t, std::size_t>> pieces;
        pool.ForEachPiece(c.count, c.grain, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                hits[i].fetch_add(1);
            }
            const std::lock_guard guard(lock);
            pieces.emplace_back(begin, end);
        });
        for (std::size_t i = 0; i < c.count; ++i) {
            ASSERT_EQ(hits[i].load(), 1) << "element " << i;
        }
        EXPECT_LE(
            pieces.size(),
            c.threads == 1 ? 1u : ConvertThreadPool::kPiecesPerThread * static_cast<std::size_t>(c.threads));
        for (const auto& [begin, end] : pieces) {
            EXPECT_EQ(begin % c.grain, 0u);
            EXPECT_TRUE(end == c.count || (end - begin) % c.grain == 0);
        }
    }
}

// Runs one piece on each of `threads` threads: each piece waits (to a generous bound) until as many pieces
// run at once as the limit allows, so that every thread gets one whatever the machine's load. Calls
// fn() on each of them and returns how many ran at once at most.
template <typename Fn>
int OnePieceEach(ConvertThreadPool& pool, int threads, Fn&& fn) {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pool.ForEachPiece(static_cast<std::size_t>(threads), 1, [&](std::size_t, std::size_t) {
        const int now = running.fetch_add(1) + 1;
        int seenMost = most.load();
        while (now > seenMost && !most.compare_exchange_weak(seenMost, now)) {
        }
        while (most.load() < threads && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        fn();
        running.fetch_sub(1);
    });
    return most.load();
}

TEST(ConvertThreadPool, ConversionsUseSeveralThreadsAndNoMoreThanTheLimit) {
    ConvertThreadPool pool;
    for (int threads : {1, 2, 4}) {
        pool.SetThreadLimit(threads);
        // The first round meets workers just started, the later ones workers that have gone idle (and
        // most likely to sleep) after the round before: each must wake them all.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::to_string(threads) + " threads, round " + std::to_string(round));
            if (round > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            std::mutex lock;
            std::set<std::thread::id> seen;
            const int most = OnePieceEach(pool, threads, [&] {
                const std::lock_guard guard(lock);
                seen.insert(std::this_thread::get_id());
            });
            EXPECT_EQ(static_cast<int>(seen.size()), threads);
            EXPECT_LE(most, threads);
        }
    }
}

TEST(ConvertThreadPool, WorkersRunInShortTurnsAndTheCallerKeepsItsOwn) {
    auto probe = std::async(std::launch::async, [] {
        return platform::ThreadPriority::ShortenCallingThreadTurns(ConvertThreadPool::kWorkerTurn);
    });
    if (probe.get().count() == 0) {
        GTEST_SKIP() << "this kernel keeps no turn per thread (it does from Linux 6.12 on)";
    }
    ConvertThreadPool pool;
    pool.SetThreadLimit(4);
    const std::chrono::nanoseconds callerTurn = platform::ThreadPriority::CallingThreadTurn();
    ASSERT_NE(callerTurn, ConvertThreadPool::kWorkerTurn);
    std::mutex lock;
    std::map<std::thread::id, std::chrono::nanoseconds> turns;
    OnePieceEach(pool, 4, [&] {
        const std::lock_guard guard(lock);
        turns[std::this_thread::get_id()] = platform::ThreadPriority::CallingThreadTurn();
    });
    ASSERT_EQ(turns.size(), 4U);
    for (const auto& [thread, turn] : turns) {
        EXPECT_EQ(turn, thread == std::this_thread::get_id() ? callerTurn : ConvertThreadPool::kWorkerTurn);
    }
}

// Runs conversions through Split on its own pool and tells whether each ran alone: as a single piece
// covering everything on the caller's thread. Pieces on the slow side take long: those of the workers as if
// they had been descheduled (the split loses), or the caller's own, converting (the split pays).
class SplitOutcomes {
public:
    SplitOutcomes() { pool_.SetThreadLimit(4); }

    bool Alone(bool workersSlow, std::size_t pixels = std::size_t{1} << 22) {
        constexpr std::size_t kCount = 64;
        const std::thread::id caller = std::this_thread::get_id();
        std::mutex lock;
        std::vector<std::pair<std::size_t, std::size_t>> pieces;
        bool onCaller = true;
        std::atomic<bool> workerStarted{false};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        pool_.Split(ConvertWork::Moves, pixels, kCount, 1, [&](std::size_t begin, std::size_t end) {
            const bool mine = std::this_thread::get_id() == caller;
            if (!mine) {
                workerStarted = true;
            }
            if (mine && begin == 0 && end < kCount) {
                // Leave the workers time to claim pieces of their own, which would otherwise all be the
                // caller's when the machine is busy (and the split would neither pay nor lose).
                while (!workerStarted && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::yield();
                }
            }
            if (mine && !workersSlow) {
                // The caller's own pieces take long to convert: it alone would have taken 64 times that.
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
                while (std::chrono::steady_clock::now() < until) {
                }
            } else if (!mine && workersSlow) {
                // The worker is not running for a while, as if the system had descheduled it.
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
            const std::lock_guard guard(lock);
            pieces.emplace_back(begin, end);
            onCaller = onCaller && mine;
        });
        return pieces.size() == 1 && pieces[0] == std::make_pair(std::size_t{0}, kCount) && onCaller;
    }
    std::vector<bool> Run(std::size_t n, bool workersSlow) {
        std::vector<bool> alone;
        for (std::size_t i = 0; i < n; ++i) {
            alone.push_back(Alone(workersSlow));
        }
        return alone;
    }
    ConvertThreadPool& Pool() { return pool_; }

private:
    ConvertThreadPool pool_;
};

// The lengths of the runs of conversions that ran alone, in order.
std::vector<std::size_t> RunsAlone(const std::vector<bool>& alone) {
    std::vector<std::size_t> runs;
    for (std::size_t i = 0; i < alone.size(); ++i) {
        if (alone[i] && (i == 0 || !alone[i - 1])) {
            runs.push_back(0);
        }
        if (alone[i]) {
            ++runs.back();
        }
    }
    return runs;
}

TEST(ConvertThreadPool, SplitsThatKeepLosingMakeTheNextConversionsRunAloneForLongerEachTime) {
    // Every split loses: once the average has turned, the next conversions run alone, and every further
    // loss doubles how many (by how much each loss moves the average, the runs alone are 1, 2, 4, ...
    // from the fourth conversion on; a busy machine may take a few more conversions to get there).
    SplitOutcomes outcomes;
    const std::vector<bool> losing = outcomes.Run(32, true);
    EXPECT_FALSE(losing.front()) << "nothing was known before the first split";
    const std::vector<std::size_t> runs = RunsAlone(losing);
    ASSERT_GE(runs.size(), 3u);
    for (std::size_t i = 0; i + 2 < runs.size(); ++i) {
        EXPECT_EQ(runs[i + 1], 2 * runs[i]) << "run " << i;
    }
    // Once splits pay again, the conversions that run alone between them grow fewer, and within a bounded
    // number the average has come back and every conversion is split again.
    const std::vector<bool> recovering = outcomes.Run(200, false);
    EXPECT_EQ(std::count(recovering.end() - 8, recovering.end(), true), 0);
    // Below the size from which conversions are split, they always run alone.
    std::size_t calls = 0;
    outcomes.Pool().Split(ConvertWork::Moves, ConvertThreadPool::ParallelPixels(ConvertWork::Moves) - 1, 64,
                          1, [&](std::size_t begin, std::size_t end) {
                              ++calls;
                              EXPECT_EQ(begin, 0u);
                              EXPECT_EQ(end, 64u);
                          });
    EXPECT_EQ(calls, 1u);
}

// The record of how splits fared, fed split times as multiples of what the caller alone would have
// taken: S a conversion it lets split, A one it sends alone.
TEST(ConvertThreadPool, SplitRecordSendsConversionsAloneOnlyWhileSplitsLoseOnAverage) {
    struct Case {
        const char* name;
        std::vector<double> ratios;  // one per split, the last repeated
        std::size_t repeatFrom;      // where the ratios start over
        std::string expected;
    };
    const std::vector<Case> cases = {
        // The average turns at the third loss; then 1, 2, 4, 8 conversions alone between splits.
        {"every split loses", {8.0}, 0, "SSSASAASAAAASAAAAAAAASAAAAAAAAAAAAAAAASA"},
        // Once splits pay again, the runs alone halve until the average is below one.
        {"losses stop",
         {8.0, 8.0, 8.0, 8.0, 8.0, 8.0, 8.0, 0.1},
         7,
         "SSSASAASAAAASAAAAAAAASAAAAAAAAAAAAAAAASAAAAAAAASAAAASAASASASASASSSSSSSSSSSSSSSSS"},
        // A split held up now and then (however long) among paying ones: splitting still pays.
        {"one in nine held up", {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 100.0}, 0, std::string(60, 'S')},
        // Every split a little slower than the caller alone: the average gets there.
        {"slightly slower every time",
         {1.2},
         0,
         "SSSSSSSSSSSSSSASAASAAAASAAAAAAAASAAAAAAAAAAAAAAAASAAAAAAAAAA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertThreadPool::SplitRecord record;
        std::string got;
        std::size_t next = 0;
        while (got.size() < c.expected.size()) {
            if (record.TakeAlone()) {
                got += 'A';
                continue;
            }
            const double ratio = c.ratios[next];
            next = next + 1 < c.ratios.size() ? next + 1 : c.repeatFrom;
            record.Record(static_cast<uint32_t>(ratio * ConvertThreadPool::SplitRecord::kRatioOne));
            got += 'S';
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(ConvertThreadPool, SplitsOfOneFrameSizeLosingLeaveOtherSizesSplit) {
    // Whether a split pays depends on the size: conversions of 4K frames (and larger) still split while
    // those of 1080p frames run alone.
    SplitOutcomes outcomes;
    const std::size_t p1080 = 1920 * 1080;
    std::size_t lost = 0;
    while (!outcomes.Alone(true, p1080) && ++lost < 32) {
    }
    ASSERT_LT(lost, 32u) << "losing splits never sent a conversion alone";
    EXPECT_FALSE(outcomes.Alone(false, 4096 * 3000));
    EXPECT_FALSE(outcomes.Alone(false, std::size_t{1} << 24));
    EXPECT_FALSE(outcomes.Alone(false, std::size_t{1} << 30));
}

TEST(ConvertThreadPool, AnExceptionReachesTheCallerAfterEveryPiece) {
    ConvertThreadPool pool;
    pool.SetThreadLimit(4);
    std::atomic<int> done{0};
    EXPECT_THROW(pool.ForEachPiece(12, 1,
                                   [&](std::size_t begin, std::size_t) {
                                       if (begin == 5) {
                                           throw std::runtime_error("piece 5");
                                       }
                                       done.fetch_add(1);
                                   }),
                 std::runtime_error);
    EXPECT_EQ(done.load(), 11);
    // The pool goes on working.
    std::atomic<int> after{0};
    pool.ForEachPiece(8, 1, [&](std::size_t, std::size_t) { after.fetch_add(1); });
    EXPECT_EQ(after.load(), 8);
}

TEST(ConvertThreadPool, ConcurrentCallersAndLimitChangesFinishEveryJob) {
    // Several threads convert at once while another changes the limit (which stops the workers): each
    // conversion must still finish with every piece run once.
    ConvertThreadPool pool;
    pool.SetThreadLimit(3);
    std::atomic<bool> failed{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            for (int round = 0; round < 200 && !failed; ++round) {
                std::vector<std::atomic<int>> hits(257);
                pool.ForEachPiece(hits.size(), 8, [&](std::size_t b, std::size_t e) {
                    for (std::size_t i = b; i < e; ++i) {
                        hits[i].fetch_add(1);
                    }
                });
                for (auto& h : hits) {
                    if (h.load() != 1) {
                        failed = true;
                    }
                }
            }
        });
    }
    std::thread changer([&] {
        for (int k = 0; !stop; ++k) {
            pool.SetThreadLimit(1 + k % 4);
        }
    });
    for (auto& t : callers) {
        t.join();
    }
    stop = true;
    changer.join();
    EXPECT_FALSE(failed.load());
}

// Sets an environment variable for the test's duration.
struct Environment {
    Environment(const char* name, const std::string& value) : name(name) { setenv(name, value.c_str(), 1); }
    ~Environment() { unsetenv(name); }
    const char* name;
};

TEST(ConvertThreadPool, LimitComesFromTheSettingOrItsEnvironmentOverride) {
    const int automatic = std::min(platform::ProcessorCount::Usable(), ConvertThreadPool::kMaxThreads);
    const auto file =
        std::filesystem::temp_directory_path() / ("zbk-convert-threads-" + std::to_string(getpid()) + ".ini");
    { std::ofstream(file) << "ConvertThreads = 2\n"; }
    Environment settings("ZEMBRAK_SETTINGS", file.string());
    {
        ConvertThreadPool pool;
        EXPECT_EQ(pool.ThreadLimit(), 2);
    }
    struct Case {
        const char* value;
        int limit;
    };
    const Case cases[] = {{"1", 1},    {"3", 3}, {"0", automatic}, {"-2", automatic}, {"many", automatic},
                          {"1000", 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Environment env("ZEMBRAK_CONVERTTHREADS", c.value);
        ConvertThreadPool pool;
        EXPECT_EQ(pool.ThreadLimit(), c.limit);
        pool.SetThreadLimit(7);
        EXPECT_EQ(pool.ThreadLimit(), 7);
        pool.SetThreadLimit(0);
        EXPECT_EQ(pool.ThreadLimit(), c.limit);
    }
    std::filesystem::remove(file);
}

#if defined(__SSE2__)
TEST(KernelShuffle, VectorMatchesScalarForEveryRearrangementAndWayOfStoring) {
    using ip::Shuffle;
    using ip::ShuffleStores;
    const Shuffle kinds[] = {Shuffle::Swap3, Shuffle::Swap4,    Shuffle::Append4, Shuffle::Swap3To4,
                             Shuffle::Drop4, Shuffle::Swap4To3, Shuffle::Grey3,   Shuffle::Grey4};
    using Fn = void (*)(Shuffle, std::span<const uint8_t>, std::span<uint8_t>, std::size_t, ShuffleStores);
    std::vector<std::pair<const char*, Fn>> variants;
    if (ip::CPUHasSSSE3()) {
        variants.emplace_back("ssse3", ip::ssse3::ShufflePixels);
    }
    if (ip::CPUHasAVX2()) {
        variants.emplace_back("avx2", ip::avx2::ShufflePixels);
    }
    variants.emplace_back("dispatch", ip::ShufflePixels);
    const std::pair<const char*, ShuffleStores> stores[] = {{"plain", ShuffleStores::Plain},
                                                            {"fetch ahead", ShuffleStores::FetchAhead},
                                                            {"streamed", ShuffleStores::Streamed}};
    const std::size_t counts[] = {0, 1, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 100, 1001, 4099};
    // Where the output starts past a 16-byte boundary: streamed stores begin at the first pixel that starts
    // on one, and four-byte pixels at an odd address have none.
    const std::size_t offsets[] = {0, 1, 4, 7, 12};
    constexpr uint8_t kGuard = 0xC3;
    for (const auto& [name, fn] : variants) {
        for (const auto& [storeName, store] : stores) {
            for (Shuffle kind : kinds) {
                const std::size_t in = static_cast<std::size_t>(ip::ShuffleSourceBytes(kind));
                const std::size_t out = static_cast<std::size_t>(ip::ShuffleTargetBytes(kind));
                for (std::size_t n : counts) {
                    for (std::size_t offset : offsets) {
                        SCOPED_TRACE(std::string(name) + ", " + storeName + ", kind " +
                                     std::to_string(static_cast<int>(kind)) + ", pixels " +
                                     std::to_string(n) + ", offset " + std::to_string(offset));
                        // Exactly sized source, so that AddressSanitizer sees any read past it.
                        const Bytes src = RandomBytes(n * in, static_cast<uint32_t>(n * 7 + in));
                        Bytes ref(n * out);
                        ip::scalar::ShufflePixels(kind, src, ref, n);
                        // 16-byte aligned storage, the output `offset` bytes into it, guards all around.
                        struct alignas(16) Block {
                            uint8_t bytes[16];
                        };
                        std::vector<Block> storage((n * out + 64 + offset) / 16 + 1);
                        const std::span<uint8_t> all(reinterpret_cast<uint8_t*>(storage.data()),
                                                     storage.size() * 16);
                        std::fill(all.begin(), all.end(), kGuard);
                        fn(kind, src, all.subspan(offset, n * out), n, store);
                        EXPECT_TRUE(std::equal(ref.begin(), ref.end(),
                                               all.begin() + static_cast<std::ptrdiff_t>(offset)));
                        EXPECT_TRUE(std::all_of(all.begin(),
                                                all.begin() + static_cast<std::ptrdiff_t>(offset),
                                                [](uint8_t b) { return b == kGuard; }));
                        EXPECT_TRUE(std::all_of(all.begin() + static_cast<std::ptrdiff_t>(offset + n * out),
                                                all.end(), [](uint8_t b) { return b == kGuard; }));
                        if (in == out && offset == 0) {
                            Bytes inPlace = src;
                            fn(kind, inPlace, inPlace, n, store);
                            EXPECT_EQ(inPlace, ref) << "in place";
                        }
                    }
                }
            }
        }
    }
}
#endif

TEST(KernelShuffle, StoresStreamOnlyWhatDoesNotFitInTheCache) {
    using ip::ShuffleStores;
    const std::size_t cache = platform::CacheSize::LastLevel();
    EXPECT_EQ(ip::ShuffleStoresFor(cache / 2, cache / 2), ShuffleStores::FetchAhead);
    EXPECT_EQ(ip::ShuffleStoresFor(0, 0), ShuffleStores::FetchAhead);
    EXPECT_EQ(ip::ShuffleStoresFor(cache / 2, cache / 2 + 1), ShuffleStores::Streamed);
    EXPECT_EQ(ip::ShuffleStoresFor(cache, 3 * cache), ShuffleStores::Streamed);
}

TEST(KernelShuffle, ConversionsTooLargeForTheCacheGiveTheSameBytes) {
    // Source and output together larger than the last-level cache: the output is streamed, on one thread
    // and in pieces on several, from an output that starts 16-byte aligned or not.
    const std::size_t cache = platform::CacheSize::LastLevel();
    if (cache > (std::size_t{64} << 20)) {
        GTEST_SKIP() << "a last-level cache of " << (cache >> 20)
                     << " MiB holds the largest image this test makes";
    }
    // Four bytes a pixel at the least (grey into three bytes).
    const int side = static_cast<int>(std::sqrt(static_cast<double>(cache) / 4)) + 64;
    struct Pair {
        PixelFormat from;
        PixelFormat to;
        ip::Shuffle kind;
    };
    const Pair pairs[] = {{RGB8, BGR8, ip::Shuffle::Swap3},    {RGBa8, BGRa8, ip::Shuffle::Swap4},
                          {RGB8, RGBa8, ip::Shuffle::Append4}, {RGB8, BGRa8, ip::Shuffle::Swap3To4},
                          {RGBa8, RGB8, ip::Shuffle::Drop4},   {RGBa8, BGR8, ip::Shuffle::Swap4To3},
                          {Mono8, RGB8, ip::Shuffle::Grey3},   {Mono8, RGBa8, ip::Shuffle::Grey4}};
    ThreadLimit limit(1);
    for (const Pair& p : pairs) {
        SCOPED_TRACE(std::to_string(p.from) + " -> " + std::to_string(p.to));
        const Image src = RandomImage(side, side, p.from, static_cast<uint32_t>(p.to));
        const std::size_t pixels = static_cast<std::size_t>(side) * side;
        ASSERT_EQ(ip::ShuffleStoresFor(pixels * ip::ShuffleSourceBytes(p.kind),
                                       pixels * ip::ShuffleTargetBytes(p.kind)),
                  ip::ShuffleStores::Streamed);
        Bytes ref(pixels * ip::ShuffleTargetBytes(p.kind));
        ip::scalar::ShufflePixels(p.kind, Pixels(src), ref, pixels);
        for (int threads : {1, 4}) {
            limit.Set(threads);
            Image out;
            ASSERT_EQ(src.Convert(&out, p.to, HQ_LINEAR).GetType(), ZBK_OK);
            EXPECT_TRUE(Pixels(out) == ref) << threads << " threads";
        }
    }
}

TEST(KernelShuffle, ScalarRearrangesAsItsNameSays) {
    using ip::Shuffle;
    const Bytes rgb = {1, 2, 3};
    const Bytes rgba = {1, 2, 3, 4};
    const Bytes grey = {9};
    struct Case {
        Shuffle kind;
        const Bytes* src;
        Bytes expected;
    };
    const Case cases[] = {
        {Shuffle::Swap3, &rgb, {3, 2, 1}},        {Shuffle::Swap4, &rgba, {3, 2, 1, 4}},
        {Shuffle::Append4, &rgb, {1, 2, 3, 255}}, {Shuffle::Swap3To4, &rgb, {3, 2, 1, 255}},
        {Shuffle::Drop4, &rgba, {1, 2, 3}},       {Shuffle::Swap4To3, &rgba, {3, 2, 1}},
        {Shuffle::Grey3, &grey, {9, 9, 9}},       {Shuffle::Grey4, &grey, {9, 9, 9, 255}},
    };
    for (const Case& c : cases) {
        Bytes out(c.expected.size(), 0);
        ip::scalar::ShufflePixels(c.kind, *c.src, out, 1);
        EXPECT_EQ(out, c.expected) << static_cast<int>(c.kind);
    }
}

}  // namespace
}  // namespace zembrak::CameraAPI
