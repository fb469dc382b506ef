#include "tests/camera/CameraStress.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/CameraInterface.h"
#include "ZembrakCameraAPI/GenICam/IInteger.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/Statistics.h"

namespace zembrak::testing {
namespace {

using namespace CameraAPI;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far longer than any call may take once the camera is disconnected; only a hang exceeds it.
constexpr auto kHangBound = 60s;
constexpr unsigned kNoTimeout = 0xFFFFFFFFu;

enum Operation {
    kGetImageShort,
    kGetImageEndless,
    kGetImageStreamShort,
    kGetImageStreamEndless,
    kReadRegister,
    kWriteRegister,
    kReadFeature,
    kStart,
    kStop,
    kStartStream,
    kStopStream,
    kSetImageCallback,
    kDisconnect,
    kConnect,
    kQuery,
    kOperations
};

// How often each is drawn, relative to the others.
constexpr std::array<int, kOperations> kWeights = {8, 1, 6, 1, 6, 4, 3, 4, 4, 3, 3, 3, 1, 1, 5};

const char* const kNames[kOperations] = {"GetImage(short)",
                                         "GetImage(endless)",
                                         "GetImage(s, short)",
                                         "GetImage(s, endless)",
                                         "ReadRegister",
                                         "WriteRegister",
                                         "feature read",
                                         "Start",
                                         "Stop",
                                         "Start(s)",
                                         "Stop(s)",
                                         "SetImageCallback",
                                         "Disconnect",
                                         "Connect",
                                         "queries"};

void CountFrame(Image*, void* user) {
    static_cast<std::atomic<uint64_t>*>(user)->fetch_add(1);
}

// Results seen per operation, for the log.
class Tally {
public:
    void Add(Operation op, int result) {
        const std::lock_guard guard(lock_);
        ++counts_[op][result];
    }
    void Print() {
        const std::lock_guard guard(lock_);
        for (const auto& [op, results] : counts_) {
            std::string line = std::string(kNames[op]) + ":";
            for (const auto& [result, count] : results) {
                line += " " + std::to_string(result) + "x" + std::to_string(count);
            }
            std::printf("  %s\n", line.c_str());
        }
    }

private:
    std::mutex lock_;
    std::map<int, std::map<int, uint64_t>> counts_;
};

int Type(Error error) {
    return static_cast<int>(error.GetType());
}

Error Connect(Camera& camera, const CameraStressRig& rig) {
    return rig.connect ? rig.connect(camera) : camera.Connect(rig.handle, AM_CONTROL);
}

// What the threads share besides the camera.
struct Shared {
    std::atomic<uint64_t> frames{0};
    // When a thread last connected or disconnected the camera: a connection is kept for a while before
    // the next Disconnect, so that the other operations meet a connected camera most of the time, and a
    // disconnected camera is connected again soon.
    std::atomic<int64_t> changedAtMs{0};
    Tally tally;
};

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// One call; the result goes to the tally. Exceptions are results too where the call may throw (Start
// lets the node map's exception through, feature reads throw by design); elsewhere one is a failure.
void Call(Operation op, Camera& camera, const CameraStressRig& rig, std::mt19937& random, Image& image,
          Shared& shared) {
    std::atomic<uint64_t>& frames = shared.frames;
    Tally& tally = shared.tally;
    if (op == kDisconnect || op == kConnect) {
        const bool connected = camera.IsConnected();
        const int64_t keep =
            connected ? rig.keepConnectedMs + static_cast<int64_t>(random() % 4) * rig.keepConnectedMs
                      : 5 + random() % 20;
        if ((op == kDisconnect && !connected) || NowMs() - shared.changedAtMs.load() < keep) {
            op = kQuery;
        }
    }
    const unsigned stream = rig.streams > 1 ? random() % rig.streams : 0;
    int result = 0;
    switch (op) {
        case kGetImageShort:
            result = Type(camera.GetImage(&image, random() % 20));
            break;
        case kGetImageEndless:
            result = Type(camera.GetImage(&image, kNoTimeout));
            break;
        case kGetImageStreamShort:
            result = Type(camera.GetImage(stream, &image, random() % 20));
            break;
        case kGetImageStreamEndless:
            result = Type(camera.GetImage(stream, &image, kNoTimeout));
            break;
        case kReadRegister: {
            unsigned value = 0;
            result = Type(camera.ReadRegister(rig.scratchRegister, &value));
            break;
        }
        case kWriteRegister:
            result = Type(camera.WriteRegister(rig.scratchRegister, random() % 4));
            break;
        case kReadFeature:
            try {
                GenICam::CameraInterface nodeMap(&camera);
                result = nodeMap.GetFeature<GenICam::IInteger>(rig.feature.c_str()).GetValue() >= 0 ? 0 : -2;
            } catch (const Exception& e) {
                result = 1000 + (static_cast<int>(e.Type()) & 0xFF);
            }
            break;
        case kStart:
        case kStartStream:
            try {
                result = Type(op == kStart ? camera.Start() : camera.Start(stream));
            } catch (const Exception& e) {
                result = 1000 + (static_cast<int>(e.Type()) & 0xFF);
            }
            break;
        case kStop:
            result = Type(camera.Stop());
            break;
        case kStopStream:
            result = Type(camera.Stop(stream));
            break;
        case kSetImageCallback:
            result = Type(random() % 2 == 0 ? camera.SetImageCallback(&CountFrame, &frames)
                                            : camera.SetImageCallback(nullptr, nullptr));
            break;
        case kDisconnect:
            shared.changedAtMs = NowMs();
            result = Type(camera.Disconnect());
            break;
        case kConnect:
            shared.changedAtMs = NowMs();
            result = Type(Connect(camera, rig));
            if (result == ZBK_OK) {
                camera.SetBufferMode(BM_BUFFERED, rig.buffers);
            }
            break;
        case kQuery: {
            BufferMode mode = BM_DIRECT;
            int count = 0;
            unsigned streams = 0;
            Statistics statistics;
            result = camera.IsConnected() ? 1 : 0;
            camera.GetBufferMode(mode, count);
            camera.GetNumDataStreams(&streams);
            camera.GetStatistics(statistics);
            camera.SetBufferMode(random() % 2 == 0 ? BM_BUFFERED : BM_DIRECT, rig.buffers);
            (void)camera.GetInterfaceType();
            break;
        }
        case kOperations:
            break;
    }
    tally.Add(op, result);
    if (result == ZBK_ERROR_FAILED && !camera.IsConnected()) {
        // Calls on a camera without a connection return at once; the threads connecting it get the
        // processor.
        std::this_thread::yield();
    }
}

}  // namespace

void RunCameraStress(Camera& camera, const CameraStressRig& rig, uint32_t seed,
                     std::chrono::milliseconds duration, int threads) {
    std::atomic<bool> stop{false};
    Shared shared;
    shared.changedAtMs = NowMs();
    std::mutex lock;
    std::condition_variable returned;
    int running = threads;
    std::vector<std::atomic<int>> current(static_cast<std::size_t>(threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::mt19937 random(seed * 7919u + static_cast<uint32_t>(t));
            std::discrete_distribution<int> pick(kWeights.begin(), kWeights.end());
            Image image;
            while (!stop.load()) {
                const auto op = static_cast<Operation>(pick(random));
                current[static_cast<std::size_t>(t)] = op;
                try {
                    Call(op, camera, rig, random, image, shared);
                } catch (const std::exception& e) {
                    ADD_FAILURE() << kNames[op] << " threw " << e.what();
                } catch (...) {
                    ADD_FAILURE() << kNames[op] << " threw";
                }
            }
            current[static_cast<std::size_t>(t)] = -1;
            const std::lock_guard guard(lock);
            --running;
            returned.notify_all();
        });
    }
    {
        std::unique_lock guard(lock);
        returned.wait_for(guard, duration, [&] { return running == 0; });
    }
    stop = true;
    // Waits without a time-out end with the disconnection.
    const Error disconnected = camera.Disconnect();
    EXPECT_EQ(disconnected, ZBK_OK);
    bool allReturned = false;
    {
        std::unique_lock guard(lock);
        allReturned = returned.wait_for(guard, kHangBound, [&] { return running == 0; });
    }
    if (!allReturned) {
        for (int t = 0; t < threads; ++t) {
            const int op = current[static_cast<std::size_t>(t)].load();
            std::fprintf(stderr, "thread %d still in %s\n", t, op >= 0 ? kNames[op] : "nothing");
        }
        std::fprintf(stderr, "a camera call never returned\n");
        std::abort();
    }
    for (auto& worker : workers) {
        worker.join();
    }
    std::printf("seed %u: %llu callback frames\n", seed,
                static_cast<unsigned long long>(shared.frames.load()));
    shared.tally.Print();
    camera.Disconnect();
}

void ExpectCameraWorks(Camera& camera, const CameraStressRig& rig, const std::function<void()>& feed) {
    ASSERT_EQ(Connect(camera, rig), ZBK_OK);
    ASSERT_EQ(camera.SetImageCallback(nullptr, nullptr), ZBK_OK);
    ASSERT_EQ(camera.SetBufferMode(BM_BUFFERED, rig.buffers), ZBK_OK);
    ASSERT_EQ(camera.Start(), ZBK_OK);
    if (feed) {
        feed();
    }
    Image image;
    Error got = ZBK_ERROR_TIMEOUT;
    // A frame may be incomplete; the next one is not.
    for (int attempt = 0; attempt < 20 && got != ZBK_OK; ++attempt) {
        got = camera.GetImage(&image, 5000);
    }
    EXPECT_EQ(got, ZBK_OK);
    EXPECT_EQ(camera.Stop(), ZBK_OK);
    EXPECT_EQ(camera.Disconnect(), ZBK_OK);
}

}  // namespace zembrak::testing
