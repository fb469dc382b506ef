#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <time.h>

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
#include <sstream>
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
#include "tests/support/ThreadScheduling.h"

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

// The processor time the calling thread has used, which stands still while it waits or is descheduled.
std::chrono::nanoseconds ThreadCPUTime() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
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
// fn() on each of them and returns how many ran at once at most. A waiting piece yields its processor, or
// sleeps `pause` when given: a caller in a real-time class would not let the others onto its processor by
// yielding.
template <typename Fn>
int OnePieceEach(ConvertThreadPool& pool, int threads, Fn&& fn,
                 std::chrono::microseconds pause = std::chrono::microseconds(0)) {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pool.ForEachPiece(static_cast<std::size_t>(threads), 1, [&](std::size_t, std::size_t) {
        const int now = running.fetch_add(1) + 1;
        int seenMost = most.load();
        while (now > seenMost && !most.compare_exchange_weak(seenMost, now)) {
        }
        while (most.load() < threads && std::chrono::steady_clock::now() < deadline) {
            if (pause.count() > 0) {
                std::this_thread::sleep_for(pause);
            } else {
                std::this_thread::yield();
            }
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

// The first conversion of a process may run on an application's real-time capture thread (or one at a raised
// nice value): the workers it starts run in the normal class at the process's nice value all the same, and
// the capture thread is left as it was.
TEST(ConvertThreadPool, WorkersStartInTheNormalClassAtTheProcessNiceValueWhateverThreadStartsThem) {
    if (!test::RealtimeClassPermitted()) {
        GTEST_SKIP() << "the real-time class is not permitted here (needs root or CAP_SYS_NICE)";
    }
    // The main thread's nice value is the process's; at 1 it differs from every creator's below.
    const test::MainThreadNice process(1);
    ASSERT_TRUE(process.Set());
    const test::ThreadSetUp creators[] = {
        {"SCHED_RR 20 at nice -8", SCHED_RR, 20, -8},
        {"SCHED_FIFO 3", SCHED_FIFO, 3, 0},
        {"normal at nice -10", SCHED_OTHER, 0, -10},
    };
    for (const auto& c : creators) {
        SCOPED_TRACE(c.name);
        struct Seen {
            bool setUp = false;
            test::Scheduling before;
            test::Scheduling after;
            std::map<std::thread::id, test::Scheduling> threads;
        };
        const Seen seen = std::async(std::launch::async, [&] {
                              Seen s;
                              s.setUp = c.Apply();
                              if (!s.setUp) {
                                  return s;
                              }
                              s.before = test::CallingThreadScheduling();
                              ConvertThreadPool pool;
                              pool.SetThreadLimit(4);
                              std::mutex lock;
                              OnePieceEach(
                                  pool, 4,
                                  [&] {
                                      const std::lock_guard guard(lock);
                                      s.threads[std::this_thread::get_id()] = test::CallingThreadScheduling();
                                  },
                                  std::chrono::microseconds(200));
                              s.after = test::CallingThreadScheduling();
                              s.threads.erase(std::this_thread::get_id());
                              return s;
                          }).get();
        ASSERT_TRUE(seen.setUp);
        EXPECT_EQ(seen.after, seen.before);
        EXPECT_EQ(seen.after.policy, c.policy);
        ASSERT_EQ(seen.threads.size(), 3U);
        for (const auto& [thread, scheduling] : seen.threads) {
            EXPECT_EQ(scheduling, (test::Scheduling{SCHED_OTHER, false, 0, 1}));
        }
    }
}

// An application may pin its capture thread, which converts, to one processor: the pool still counts the
// processors of the process, and its workers run on all of them, not on the capture thread's one.
TEST(ConvertThreadPool, WorkersUseTheProcessesProcessorsWhateverThreadStartsThem) {
    cpu_set_t process;
    ASSERT_TRUE(platform::ProcessorCount::ProcessMask(process));
    if (CPU_COUNT(&process) < 2) {
        GTEST_SKIP() << "the process may run on one processor only";
    }
    int first = 0;
    while (!CPU_ISSET(first, &process)) {
        ++first;
    }
    struct Seen {
        bool pinned = false;
        int limit = 0;
        std::vector<cpu_set_t> workers;
        cpu_set_t callerAfter{};
    };
    const Seen seen = std::async(std::launch::async, [&] {
                          Seen s;
                          cpu_set_t one;
                          CPU_ZERO(&one);
                          CPU_SET(first, &one);
                          s.pinned = sched_setaffinity(0, sizeof one, &one) == 0;
                          if (!s.pinned) {
                              return s;
                          }
                          ConvertThreadPool pool;
                          s.limit = pool.ThreadLimit();  // the first use reads the count
                          pool.SetThreadLimit(3);
                          std::mutex lock;
                          const std::thread::id caller = std::this_thread::get_id();
                          OnePieceEach(pool, 3, [&] {
                              cpu_set_t mine;
                              CPU_ZERO(&mine);
                              sched_getaffinity(0, sizeof mine, &mine);
                              const std::lock_guard guard(lock);
                              if (std::this_thread::get_id() != caller) {
                                  s.workers.push_back(mine);
                              }
                          });
                          sched_getaffinity(0, sizeof s.callerAfter, &s.callerAfter);
                          return s;
                      }).get();
    ASSERT_TRUE(seen.pinned);
    EXPECT_EQ(seen.limit, std::min(CPU_COUNT(&process), ConvertThreadPool::kMaxThreads));
    ASSERT_EQ(seen.workers.size(), 2U);
    for (const cpu_set_t& worker : seen.workers) {
        EXPECT_TRUE(CPU_EQUAL(&worker, &process)) << CPU_COUNT(&worker) << " processors";
    }
    EXPECT_EQ(CPU_COUNT(&seen.callerAfter), 1);
    EXPECT_TRUE(CPU_ISSET(first, &seen.callerAfter));
}

// Runs conversions through Split on its own pool and tells whether each ran alone: as a single piece
// covering everything on the caller's thread. Either the workers take their pieces at once while the
// caller converts (spins) 250 microseconds of processor time per element, 16 ms alone (far more than a
// busy machine takes to start a worker), so that a split pays; or the workers stall 150 ms on each piece,
// as if the system had descheduled them, while the caller converts 50 microseconds per element (3.2 ms
// alone), so that a split loses. (A two-processor machine running other tests beside the three workers has
// stretched those 3.2 ms past 46, which made a 40 ms stall look like a split that pays.)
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
                // caller's when the machine is busy (and the split would tell nothing).
                while (!workerStarted && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::yield();
                }
            }
            if (mine) {
                const auto until =
                    ThreadCPUTime() + (end - begin) * std::chrono::microseconds(workersSlow ? 50 : 250);
                while (ThreadCPUTime() < until) {
                }
            } else if (workersSlow) {
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
            const std::lock_guard guard(lock);
            pieces.emplace_back(begin, end);
            onCaller = onCaller && mine;
        });
        return pieces.size() == 1 && pieces[0] == std::make_pair(std::size_t{0}, kCount) && onCaller;
    }
    std::string Run(std::size_t n, bool workersSlow, std::size_t pixels = std::size_t{1} << 22) {
        std::string ways;
        for (std::size_t i = 0; i < n; ++i) {
            ways += Alone(workersSlow, pixels) ? 'A' : 'S';
        }
        return ways;
    }
    ConvertThreadPool& Pool() { return pool_; }

private:
    ConvertThreadPool pool_;
};

// Splits that lose by far: two conversions alone and two split to learn both ways, and from then on splits
// only as probes of two with at least one conversion alone between them. How many go alone depends on the
// time: on a busy machine a conversion held up ends each run alone after one.
void ExpectSplitsLose(const std::string& ways) {
    EXPECT_EQ(ways.substr(0, 4), "AASS") << ways;
    EXPECT_EQ(ways.find("SSS"), std::string::npos) << ways;
}

TEST(ConvertThreadPool, SplitsThatLoseSendConversionsAloneAndSplitsThatPayGoOn) {
    // Every split loses by far: two conversions run alone and two are split, to learn both ways (the first
    // of each pair is not counted); from then on probes of two splits come between runs alone that grow,
    // one conversion (3.2 ms), then 6.4 ms, 12.8, ... and 100 ms.
    SplitOutcomes outcomes;
    const std::string losing = outcomes.Run(40, true);
    EXPECT_EQ(losing.substr(0, 4), "AASS") << losing;
    std::vector<std::size_t> runsAlone;
    for (std::size_t at = 4; at < losing.size();) {
        const std::size_t split = losing.find('S', at);
        if (split == std::string::npos) {
            break;
        }
        if (split > at) {
            runsAlone.push_back(split - at);
        }
        at = split + 1;
    }
    // Runs measured in time alone: on a busy machine a conversion held up for a while ends one early, and
    // one held up at the start, before the split's time is known, may let a split or two more through.
    ASSERT_GE(runsAlone.size(), 3u) << losing;
    EXPECT_GE(*std::max_element(runsAlone.begin(), runsAlone.end()), 4u) << losing;
    EXPECT_GE(std::count(losing.end() - 20, losing.end(), 'A'), 14) << losing;
    // Splits that pay (the caller converts one piece or two, the workers the rest) go on, with a probe of
    // two conversions alone after every 100 ms of them (a busy machine may hold up one now and then).
    SplitOutcomes paying;
    const std::string paid = paying.Run(20, false);
    EXPECT_EQ(paid.substr(0, 4), "AASS") << paid;
    EXPECT_LE(std::count(paid.begin() + 4, paid.end(), 'A'), 2) << paid;
    // Below the size from which conversions are split, and with one thread, they always run alone.
    std::size_t calls = 0;
    const auto once = [&](std::size_t begin, std::size_t end) {
        ++calls;
        EXPECT_EQ(begin, 0u);
        EXPECT_EQ(end, 64u);
    };
    outcomes.Pool().Split(ConvertWork::Moves, ConvertThreadPool::ParallelPixels(ConvertWork::Moves) - 1, 64,
                          1, once);
    outcomes.Pool().SetThreadLimit(1);
    outcomes.Pool().Split(ConvertWork::Moves, std::size_t{1} << 22, 64, 1, once);
    EXPECT_EQ(calls, 2u);
}

// The record of how the two ways fared, fed synthetic times: every conversion alone takes 10 ms; S a
// conversion it lets split, A one it sends alone.
TEST(ConvertThreadPool, SplitRecordGoesTheFasterWayAndNowAndThenTheOther) {
    using Record = ConvertThreadPool::SplitRecord;
    static_assert(Record::kAloneProbeTime == std::chrono::milliseconds(100) &&
                  Record::kMaxAloneRun == std::chrono::milliseconds(100));
    struct Case {
        const char* name;
        std::vector<int> splits;  // ms, one per split; at their end they start over from `repeatFrom`
        std::size_t repeatFrom;
        std::string expected;
    };
    // "A2 S3": two conversions alone, then three split.
    const auto runs = [](const std::string& text) {
        std::string r;
        std::istringstream in(text);
        std::string run;
        while (in >> run) {
            r += std::string(std::stoul(run.substr(1)), run[0]);
        }
        return r;
    };
    // Learn alone, learn split (two conversions each, the first not counted), then splits that lose: one
    // conversion alone, then probes of two splits after runs alone of 10, 20, 40, 80 and then 100 ms.
    const std::string losing = runs("A2 S2 A1 S2 A1 S2 A2 S2 A4 S2 A8 S2 A10 S2");
    const std::vector<Case> cases = {
        {"every split loses", {80}, 0, losing + runs("A10 S2 A10 S2")},
        // Splits win: a probe alone after each 100 ms of splits.
        {"splits take a fifth", {2}, 0, runs("A2 S52 A2 S50 A2 S50 A2")},
        // A small lead: 100 ms of splits is twelve of them.
        {"splits take eight tenths", {8}, 0, runs("A2 S14 A2 S12 A2")},
        // The split that learns the way is held up (80 ms), the conversion before it was not: splits go at
        // once rather than after many probes.
        {"learning split held up", {2, 80, 2}, 2, runs("A2 S52 A2 S50 A2")},
        // Too small a lead to take over: splits stay probes.
        {"splits take nine tenths", {9}, 0, runs("A2 S2 A1 S2 A1 S2 A2 S2 A4 S2 A8 S2 A10 S2")},
    };
    const auto simulate = [](Record& record, const std::vector<int>& splits, std::size_t repeatFrom,
                             std::size_t n) {
        std::string got;
        std::size_t next = 0;
        while (got.size() < n) {
            if (record.Next() == Record::Way::Alone) {
                record.RecordAlone(std::chrono::milliseconds(10));
                got += 'A';
                continue;
            }
            record.RecordSplit(std::chrono::milliseconds(splits[next]));
            next = next + 1 < splits.size() ? next + 1 : repeatFrom;
            got += 'S';
        }
        return got;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record record;
        EXPECT_EQ(simulate(record, c.splits, c.repeatFrom, c.expected.size()), c.expected);
    }
    // Once the splits that lost by far (the average at 8 times alone) come back at a fifth of the time
    // alone, probing brings them back within a few seconds of probes, every 100 ms.
    Record recovering;
    const std::string back = simulate(recovering, {80, 80, 80, 80, 80, 80, 2}, 6, 600);
    EXPECT_EQ(back.substr(0, losing.size()), losing);
    const std::size_t splitsAgain = back.find(std::string(20, 'S'));
    ASSERT_NE(splitsAgain, std::string::npos) << back;
    EXPECT_LE(splitsAgain, 40u * 11u) << back;
    EXPECT_GE(std::count(back.end() - 100, back.end(), 'S'), 96) << back;
    // Splits of 3 ms held up now and then, against 10 ms alone. Held up to 20 ms one time in twenty they are
    // faster on average (3.85 ms), and all but the probes alone (two after every 100 ms of splits) are
    // split. Held up to 1 s one time in twenty (counted as 640 ms) or one in four, they are slower on
    // average, as the caller waits out every one of them, and all but the probes (two splits after every
    // 100 ms alone) run alone.
    const auto oneInTwenty = [](int heldUp) {
        std::vector<int> splits(20, 3);
        splits.back() = heldUp;
        return splits;
    };
    const struct {
        const char* name;
        std::vector<int> splits;
        char mostly;
        long atLeast;  // of 1000
    } heldUp[] = {
        {"20 ms one time in twenty", oneInTwenty(20), 'S', 900},
        {"1 s one time in twenty", oneInTwenty(1000), 'A', 800},
        {"1 s one time in four", {3, 3, 3, 1000}, 'A', 800},
    };
    for (const auto& c : heldUp) {
        SCOPED_TRACE(c.name);
        Record record;
        const std::string ways = simulate(record, c.splits, 0, 1000);
        EXPECT_GE(std::count(ways.begin(), ways.end(), c.mostly), c.atLeast) << ways;
    }
}

TEST(ConvertThreadPool, SplitsAreJudgedAgainstTheTimeAloneNotTheCallersPaceBesideTheWorkers) {
    // Memory-bound work: beside the workers, which share its memory, the caller converts its pieces 25
    // times slower than it does alone (250 against 10 microseconds per element). At its pace beside them
    // it would have taken 16 ms alone, and the split (about 4 ms) would look as if it paid; the time alone
    // is 0.64 ms, so splits lose, and nearly every conversion runs alone.
    ConvertThreadPool pool;
    pool.SetThreadLimit(4);
    constexpr std::size_t kCount = 64;
    std::string ways;
    for (int i = 0; i < 40; ++i) {
        std::atomic<int> pieces{0};
        pool.Split(ConvertWork::Moves, std::size_t{1} << 22, kCount, 1,
                   [&](std::size_t begin, std::size_t end) {
                       pieces.fetch_add(1);
                       const bool beside = end - begin < kCount;
                       const auto until =
                           ThreadCPUTime() + (end - begin) * std::chrono::microseconds(beside ? 250 : 10);
                       while (ThreadCPUTime() < until) {
                       }
                   });
        ways += pieces.load() == 1 ? 'A' : 'S';
    }
    EXPECT_GE(std::count(ways.begin() + 10, ways.end(), 'A'), 20) << ways;
}

TEST(ConvertThreadPool, SplitsOfOneFrameSizeLosingLeaveOtherSizesSplit) {
    // Whether a split pays depends on the size: conversions of 4K frames (and larger) still split while
    // those of 1080p frames run alone.
    SplitOutcomes outcomes;
    const std::size_t p1080 = 1920 * 1080;
    const std::string losing = outcomes.Run(16, true, p1080);
    ExpectSplitsLose(losing);
    for (const std::size_t pixels : {std::size_t{4096} * 3000, std::size_t{1} << 24, std::size_t{1} << 30}) {
        SCOPED_TRACE(pixels);
        EXPECT_EQ(outcomes.Run(6, false, pixels), "AASSSS");
    }
}

TEST(ConvertThreadPool, KindsOfConversionKeepRecordsOfTheirOwn) {
    // Two kinds of the same size: splitting one loses, splitting the other pays. Each split within a kind
    // (an unpacking before a demosaic, say) keeps its own record too, and a kind nested in another (a
    // conversion through an intermediate image) leaves the outer kind's count as it was.
    SplitOutcomes outcomes;
    std::string slow;
    std::string fast;
    std::string second;
    for (int i = 0; i < 16; ++i) {
        const ConvertThreadPool::KindScope kind({1, 2});
        slow += outcomes.Alone(true) ? 'A' : 'S';
        {
            const ConvertThreadPool::KindScope nested({3, 4});
            fast += outcomes.Alone(false) ? 'A' : 'S';
        }
        second += outcomes.Alone(false) ? 'A' : 'S';
    }
    ExpectSplitsLose(slow);
    // Splits of a few milliseconds: no probe alone within 100 ms of them, but a busy machine may hold one up.
    EXPECT_EQ(fast.substr(0, 4), "AASS");
    EXPECT_LE(std::count(fast.begin() + 4, fast.end(), 'A'), 2) << fast;
    EXPECT_EQ(second.substr(0, 4), "AASS");
    EXPECT_LE(std::count(second.begin() + 4, second.end(), 'A'), 2) << second;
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
    // Where the output starts past a 32-byte boundary: the vector steps begin at the first pixel that
    // starts on one, and four-byte pixels at an odd address have none (streamed stores then become
    // ordinary ones).
    const std::size_t offsets[] = {0, 1, 4, 7, 12, 16, 20};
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
                        // 32-byte aligned storage, the output `offset` bytes into it, guards all around.
                        struct alignas(32) Block {
                            uint8_t bytes[32];
                        };
                        std::vector<Block> storage((n * out + 64 + offset) / 32 + 1);
                        const std::span<uint8_t> all(reinterpret_cast<uint8_t*>(storage.data()),
                                                     storage.size() * 32);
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

TEST(KernelShuffle, StoresStreamWhatDoesNotFitInTheCacheAndFetchAheadWhatFitsOnlyThere) {
    using ip::ShuffleStores;
    const std::size_t last = platform::CacheSize::LastLevel();
    const std::size_t second = platform::CacheSize::SecondLevel();
    ASSERT_LT(second, last);
    EXPECT_EQ(ip::ShuffleStoresFor(0, 0), ShuffleStores::Plain);
    EXPECT_EQ(ip::ShuffleStoresFor(second / 2, second / 2), ShuffleStores::Plain);
    EXPECT_EQ(ip::ShuffleStoresFor(second / 2, second / 2 + 1), ShuffleStores::FetchAhead);
    EXPECT_EQ(ip::ShuffleStoresFor(last / 2, last / 2), ShuffleStores::FetchAhead);
    EXPECT_EQ(ip::ShuffleStoresFor(last / 2, last / 2 + 1), ShuffleStores::Streamed);
    EXPECT_EQ(ip::ShuffleStoresFor(last, 3 * last), ShuffleStores::Streamed);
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
