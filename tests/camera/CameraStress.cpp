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
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/CameraInterface.h"
#include "ZembrakCameraAPI/GenICam/IInteger.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/Statistics.h"
#include "ZembrakCameraAPI/internal/StreamAcquisition.h"
#include "tests/camera/CameraStressModel.h"

namespace zembrak::testing {
namespace {

using namespace CameraAPI;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Verdict = CameraStressModel::Verdict;

// Far longer than any call may take once the camera is disconnected; only a hang exceeds it.
constexpr auto kHangBound = 60s;
// How long a quiet point waits for a frame of a started stream, and for the threads to pause.
constexpr unsigned kFrameWaitMs = 10000;
constexpr auto kPauseBound = 30s;
// A wait on a stream without frames of its own: a Stop or the end of the time-out ends it.
constexpr unsigned kBoundedWaitMs = 200;
constexpr unsigned kNoTimeout = 0xFFFFFFFFu;
// How long a camera that shows its state late (a peer that notices a closed channel when it next sends)
// is asked again before its answer counts.
constexpr auto kSettleBound = 3s;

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
    kStopPendingGetImage,
    kSetImageCallback,
    kSetDeviceEventCallback,
    kDisconnect,
    kConnect,
    kFailingConnect,
    kQuery,
    kOperations
};

// How often each is drawn, relative to the others.
constexpr std::array<int, kOperations> kWeights = {8, 1, 6, 1, 6, 4, 3, 4, 4, 3, 3, 2, 3, 2, 1, 1, 1, 5};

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
                                         "Stop(s) during GetImage(s)",
                                         "SetImageCallback",
                                         "SetDeviceEventCallback",
                                         "Disconnect",
                                         "Connect",
                                         "failing Connect",
                                         "queries"};

void CountFrame(Image*, void* user) {
    static_cast<std::atomic<uint64_t>*>(user)->fetch_add(1);
}

void CountEvent(SeverityLevel, DeviceEvent, char*, void* user) {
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

bool Framing(const CameraStressRig& rig, unsigned stream) {
    return (rig.framingStreams >> stream & 1u) != 0;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// The clock the calls that change the camera are stamped with (CameraStressModel).
std::atomic<uint64_t> stamps{0};
// The Start this thread is in, for MarkStartCommand.
thread_local CameraStressModel::Call* startInProgress = nullptr;

// What the threads share besides the camera.
struct Shared {
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> events{0};
    // When a thread last connected or disconnected the camera: a connection is kept for a while before
    // the next Disconnect, so that the other operations meet a connected camera most of the time, and a
    // disconnected camera is connected again soon.
    std::atomic<int64_t> changedAtMs{0};
    Tally tally;
    std::mutex modelLock;
    CameraStressModel model;

    Shared(bool connected, unsigned streams) : model(connected, streams) {}
};

// Stamps one call that changes the camera and adds it to the model.
class Stamped {
public:
    Stamped(Shared& shared, CameraStressModel::Kind kind, unsigned stream, const char* name)
        : shared_(shared) {
        call_.kind = kind;
        call_.stream = stream;
        call_.name = std::string(name) + "(" + std::to_string(stream) + ")";
        call_.begin = ++stamps;
        if (kind == CameraStressModel::Kind::kStart) {
            startInProgress = &call_;
        }
    }
    ~Stamped() { startInProgress = nullptr; }
    Stamped(const Stamped&) = delete;
    Stamped& operator=(const Stamped&) = delete;

    int Done(int result) {
        call_.end = ++stamps;
        call_.result = result;
        startInProgress = nullptr;
        const std::lock_guard guard(shared_.modelLock);
        shared_.model.Add(call_);
        return result;
    }

private:
    Shared& shared_;
    CameraStressModel::Call call_;
};

int StartCall(Camera& camera, Shared& shared, bool streamForm, unsigned stream) {
    Stamped stamped(shared, CameraStressModel::Kind::kStart, stream, streamForm ? "Start(s)" : "Start");
    int result = 0;
    try {
        result = Type(streamForm ? camera.Start(stream) : camera.Start());
    } catch (const Exception& e) {
        result = 1000 + (static_cast<int>(e.Type()) & 0xFF);
    }
    return stamped.Done(result);
}

int StopCall(Camera& camera, Shared& shared, bool streamForm, unsigned stream) {
    Stamped stamped(shared, CameraStressModel::Kind::kStop, stream, streamForm ? "Stop(s)" : "Stop");
    return stamped.Done(Type(streamForm ? camera.Stop(stream) : camera.Stop()));
}

int ConnectCall(Camera& camera, const CameraStressRig& rig, Shared& shared, bool failing) {
    shared.changedAtMs = NowMs();
    Stamped stamped(shared, CameraStressModel::Kind::kConnect, 0, failing ? "failing Connect" : "Connect");
    const int result = Type(failing ? rig.failingConnect(camera) : Connect(camera, rig));
    stamped.Done(result);
    if (result == ZBK_OK) {
        camera.SetBufferMode(BM_BUFFERED, rig.buffers);
    }
    return result;
}

// A GetImage of the stream on a thread of its own, ended by a Stop of the stream once it waits: the Stop
// must end it (a stream without frames gives it nothing else to end with). Answers the GetImage's result.
int StopPendingGetImage(Camera& camera, const CameraStressRig& rig, Shared& shared, unsigned stream,
                        Tally& tally) {
    std::atomic<bool> calling{false};
    std::atomic<bool> returned{false};
    std::atomic<int> got{0};
    std::thread waiter([&] {
        Image image;
        calling = true;
        got = Type(camera.GetImage(stream, &image, kNoTimeout));
        returned = true;
    });
    while (!calling.load()) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(2ms);
    tally.Add(kStopStream, StopCall(camera, shared, true, stream));
    // A Start on another thread may have started the stream again before the wait began: each further
    // Stop ends that wait too.
    for (auto next = Clock::now() + 100ms; !returned.load();) {
        if (Clock::now() >= next) {
            tally.Add(kStopStream, StopCall(camera, shared, true, stream));
            next = Clock::now() + 100ms;
        }
        std::this_thread::sleep_for(1ms);
    }
    waiter.join();
    (void)rig;
    return got.load();
}

// One call; the result goes to the tally. Exceptions are results too where the call may throw (Start
// lets the node map's exception through, feature reads throw by design); elsewhere one is a failure.
void Call(Operation op, Camera& camera, const CameraStressRig& rig, std::mt19937& random, Image& image,
          Shared& shared) {
    std::atomic<uint64_t>& frames = shared.frames;
    Tally& tally = shared.tally;
    if (op == kFailingConnect && !rig.failingConnect) {
        op = kConnect;
    }
    if (op == kDisconnect || op == kConnect || op == kFailingConnect) {
        const bool connected = camera.IsConnected();
        const int64_t keep =
            connected ? rig.keepConnectedMs + static_cast<int64_t>(random() % 4) * rig.keepConnectedMs
                      : 5 + random() % 20;
        if ((op == kDisconnect && !connected) || NowMs() - shared.changedAtMs.load() < keep) {
            op = kQuery;
        }
    }
    const unsigned stream = rig.streams > 1 ? random() % rig.streams : 0;
    const unsigned endless = Framing(rig, stream) ? kNoTimeout : kBoundedWaitMs;
    int result = 0;
    switch (op) {
        case kGetImageShort:
            result = Type(camera.GetImage(&image, random() % 20));
            break;
        case kGetImageEndless:
            result = Type(camera.GetImage(&image, Framing(rig, 0) ? kNoTimeout : kBoundedWaitMs));
            break;
        case kGetImageStreamShort:
            result = Type(camera.GetImage(stream, &image, random() % 20));
            break;
        case kGetImageStreamEndless:
            result = Type(camera.GetImage(stream, &image, endless));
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
            result = StartCall(camera, shared, op == kStartStream, op == kStart ? 0 : stream);
            break;
        case kStop:
        case kStopStream:
            result = StopCall(camera, shared, op == kStopStream, op == kStop ? 0 : stream);
            break;
        case kStopPendingGetImage:
            result = StopPendingGetImage(camera, rig, shared, stream, tally);
            break;
        case kSetImageCallback:
            result = Type(random() % 2 == 0 ? camera.SetImageCallback(&CountFrame, &frames)
                                            : camera.SetImageCallback(nullptr, nullptr));
            break;
        case kSetDeviceEventCallback:
            result = Type(random() % 2 == 0 ? camera.SetDeviceEventCallback(&CountEvent, &shared.events)
                                            : camera.SetDeviceEventCallback(nullptr, nullptr));
            break;
        case kDisconnect: {
            shared.changedAtMs = NowMs();
            Stamped stamped(shared, CameraStressModel::Kind::kDisconnect, 0, "Disconnect");
            result = stamped.Done(Type(camera.Disconnect()));
            break;
        }
        case kConnect:
        case kFailingConnect:
            result = ConnectCall(camera, rig, shared, op == kFailingConnect);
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

// What the camera's own state shows, asked again until it is `expected` or the bound has passed: a camera
// that shows a change late is not held to the moment of the question. Empty when it cannot tell.
std::optional<bool> Settled(const std::function<std::optional<bool>()>& probe, bool expected) {
    std::optional<bool> seen = probe();
    for (const auto until = Clock::now() + kSettleBound; seen && *seen != expected && Clock::now() < until;) {
        std::this_thread::sleep_for(5ms);
        seen = probe();
    }
    return seen;
}

const char* Text(Verdict verdict) {
    switch (verdict) {
        case Verdict::kYes:
            return "yes";
        case Verdict::kNo:
            return "no";
        case Verdict::kUnknown:
            return "open";
    }
    return "?";
}

// A quiet point: no call is in flight. Holds the camera's state against the model, then lets the model go
// on from what the camera showed.
class QuietCheck {
public:
    QuietCheck(Camera& camera, const CameraStressRig& rig, Shared& shared, uint32_t seed, int point)
        : camera_(camera), rig_(rig), shared_(shared), seed_(seed), point_(point) {}

    void Run() {
        const std::lock_guard guard(shared_.modelLock);
        CameraStressModel& model = shared_.model;
        const bool connected = camera_.IsConnected();
        Expect(model.Connected(), connected, "connected");
        std::vector<bool> started(rig_.streams, false);
        if (connected) {
            CheckStreams(model, started);
        } else {
            CheckUnconnected(model);
        }
        model.Settle(connected, started);
    }

    int Definite() const { return definite_; }
    int Open() const { return open_; }

private:
    // As Expect, with the camera's own acquisition, which may show a change late.
    void ExpectAcquiring(Verdict verdict) {
        const std::optional<bool> acquiring = verdict == Verdict::kUnknown
                                                  ? rig_.acquiring()
                                                  : Settled(rig_.acquiring, verdict == Verdict::kYes);
        if (acquiring) {
            Expect(verdict, *acquiring, "the camera's own acquisition");
        }
    }

    void Expect(Verdict verdict, bool real, const std::string& what) {
        if (verdict == Verdict::kUnknown) {
            ++open_;
            return;
        }
        ++definite_;
        if ((verdict == Verdict::kYes) != real) {
            Fail("the answers say " + what + " is " + Text(verdict) + ", the camera shows " +
                 (real ? "yes" : "no"));
        }
    }

    void Fail(const std::string& why) {
        ADD_FAILURE() << "seed " << seed_ << ", quiet point " << point_ << ": " << why
                      << "\ncalls since the last quiet point (result [begin..end]):\n"
                      << shared_.model.Trace();
    }

    // A camera that is not connected answers every call as one that was never connected.
    void CheckUnconnected(const CameraStressModel& model) {
        for (unsigned s = 0; s < rig_.streams; ++s) {
            if (model.Started(s) == Verdict::kYes) {
                Fail("stream " + std::to_string(s) +
                     " was started and not stopped, yet the camera is not connected");
            }
        }
        Image image;
        unsigned value = 0;
        unsigned streams = 0;
        BufferMode mode = BM_DIRECT;
        int count = 0;
        const std::pair<const char*, Error> answers[] = {
            {"GetImage", camera_.GetImage(&image, 0)},
            {"GetImage(s)", camera_.GetImage(0, &image, 0)},
            {"ReadRegister", camera_.ReadRegister(rig_.scratchRegister, &value)},
            {"WriteRegister", camera_.WriteRegister(rig_.scratchRegister, 0)},
            {"Start", camera_.Start()},
            {"Stop", camera_.Stop()},
            {"SetImageCallback", camera_.SetImageCallback(nullptr, nullptr)},
            {"SetDeviceEventCallback", camera_.SetDeviceEventCallback(nullptr, nullptr)},
            {"GetBufferMode", camera_.GetBufferMode(mode, count)},
            {"GetNumDataStreams", camera_.GetNumDataStreams(&streams)},
        };
        for (const auto& [name, answer] : answers) {
            if (answer != ZBK_ERROR_FAILED) {
                Fail(std::string(name) + " on a camera that is not connected answered " +
                     std::to_string(Type(answer)) + ", not ZBK_ERROR_FAILED");
            }
        }
        if (camera_.GetXML(false) != nullptr) {
            Fail("GetXML on a camera that is not connected is not null");
        }
        // Whatever it was doing, a camera let go was told to stop first.
        if (rig_.acquiring) {
            ExpectAcquiring(Verdict::kNo);
        }
        ++unconnectedChecks_;
    }

    void CheckStreams(const CameraStressModel& model, std::vector<bool>& started) {
        // Without an image callback GetImage shows whether a stream runs. The callback can be cleared only
        // while stream 0 is stopped; refused, it may or may not be set.
        const Error cleared = camera_.SetImageCallback(nullptr, nullptr);
        if (cleared != ZBK_OK && cleared != ZBK_ERROR_INVALID_OPERATION) {
            Fail("SetImageCallback(null) on a quiet camera answered " + std::to_string(Type(cleared)));
        }
        for (unsigned s = 0; s < rig_.streams; ++s) {
            std::optional<bool> runs = Observe(s, cleared == ZBK_ERROR_INVALID_OPERATION);
            if (s == 0 && cleared == ZBK_ERROR_INVALID_OPERATION) {
                if (runs == false) {
                    Fail(
                        "SetImageCallback was refused as while stream 0 runs, but GetImage says it is "
                        "stopped");
                }
                runs = true;
            }
            if (!runs) {
                ++open_;
                continue;
            }
            started[s] = *runs;
            Expect(model.Started(s), *runs, "stream " + std::to_string(s) + " started");
            if (rig_.producing) {
                if (const std::optional<bool> producing = rig_.producing(s);
                    producing && *producing != *runs) {
                    Fail("stream " + std::to_string(s) + (*runs ? " runs" : " is stopped") +
                         ", but the camera's side " + (*producing ? "produces frames" : "produces none"));
                }
            }
        }
        if (rig_.acquiring) {
            ExpectAcquiring(model.Acquiring());
        }
    }

    // Whether stream s runs, from GetImage; empty when the answer tells nothing. With an image callback
    // set GetImage answers at once and leaves the image as it was: then stream 0's frames must reach the
    // callback, and another stream cannot be told.
    std::optional<bool> Observe(unsigned s, bool mayHaveCallback) {
        Image image;
        const unsigned wait = Framing(rig_, s) ? kFrameWaitMs : 20;
        const Error got = camera_.GetImage(s, &image, wait);
        if (got == rig_.stoppedAnswer) {
            return false;
        }
        if (got == ZBK_OK && image.data_size == 0 && mayHaveCallback) {
            if (s != 0) {
                return std::nullopt;
            }
            if (MustDeliver(0) && !CallbackFrameComes()) {
                Fail("stream 0 runs with an image callback, but no frame reached it within " +
                     std::to_string(kFrameWaitMs) + " ms");
            }
            return true;
        }
        if (got == ZBK_OK || got == ZBK_ERROR_INCOMPLETE_IMAGE) {
            return true;
        }
        if (got == ZBK_ERROR_TIMEOUT) {
            if (MustDeliver(s)) {
                Fail("stream " + std::to_string(s) + " is started, but no frame came within " +
                     std::to_string(kFrameWaitMs) + " ms");
            }
            return true;
        }
        Fail("GetImage(" + std::to_string(s) + ") on a quiet connected camera answered " +
             std::to_string(Type(got)));
        return std::nullopt;
    }

    // A started stream of a camera that sends frames by itself delivers, unless a Stop of another stream
    // may have stopped the camera's acquisition of all of them.
    bool MustDeliver(unsigned s) const {
        return Framing(rig_, s);
    }

    bool CallbackFrameComes() {
        const uint64_t before = shared_.frames.load();
        for (const auto until = Clock::now() + std::chrono::milliseconds(kFrameWaitMs);
             Clock::now() < until;) {
            if (shared_.frames.load() != before) {
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    Camera& camera_;
    const CameraStressRig& rig_;
    Shared& shared_;
    uint32_t seed_;
    int point_;
    int definite_ = 0;
    int open_ = 0;
    int unconnectedChecks_ = 0;
};

// Lets the threads run, or holds each between two calls.
class Gate {
public:
    // False when the caller is to end.
    bool Pass(const std::atomic<bool>& stop) {
        std::unique_lock guard(lock_);
        if (paused_) {
            ++parked_;
            changed_.notify_all();
            changed_.wait(guard, [this] { return !paused_; });
            --parked_;
        }
        return !stop.load();
    }

    // True once `threads` threads wait at the gate.
    bool Pause(int threads, std::chrono::milliseconds bound) {
        std::unique_lock guard(lock_);
        paused_ = true;
        return changed_.wait_for(guard, bound, [&] { return parked_ == threads; });
    }

    void Resume() {
        {
            const std::lock_guard guard(lock_);
            paused_ = false;
        }
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool paused_ = false;
    int parked_ = 0;
};

void PrintStuck(const std::vector<std::atomic<int>>& current) {
    for (std::size_t t = 0; t < current.size(); ++t) {
        const int op = current[t].load();
        std::fprintf(stderr, "thread %zu still in %s\n", t, op >= 0 ? kNames[op] : "nothing");
    }
}

// ---- the raced Start/Stop check ----

using Step = StreamAcquisition::Step;

// How long a round waits for a frame of a stream it expects started; a stopped one answers at once.
constexpr unsigned kRoundFrameWaitMs = 3000;

// The steps of the Starts and Stops of one round in the order the library took them (each under its
// stream's state lock), with the thread that took each.
class StepOrder {
public:
    static StepOrder& Instance() {
        static StepOrder order;
        return order;
    }

    // StreamAcquisition's observer; called under a state lock of the library, so it only records.
    static void Observe(Step step) { Instance().Add(step); }

    void Clear() {
        const std::lock_guard guard(lock_);
        steps_.clear();
    }

    // Where the first (or last) step of the kind taken on the thread stands in the order.
    std::optional<std::size_t> First(Step step, std::thread::id thread) {
        const std::lock_guard guard(lock_);
        for (std::size_t at = 0; at < steps_.size(); ++at) {
            if (steps_[at] == std::make_pair(step, thread)) {
                return at;
            }
        }
        return std::nullopt;
    }
    std::optional<std::size_t> Last(Step step, std::thread::id thread) {
        const std::lock_guard guard(lock_);
        for (std::size_t at = steps_.size(); at-- > 0;) {
            if (steps_[at] == std::make_pair(step, thread)) {
                return at;
            }
        }
        return std::nullopt;
    }

private:
    void Add(Step step) {
        const std::lock_guard guard(lock_);
        steps_.emplace_back(step, std::this_thread::get_id());
    }

    std::mutex lock_;
    std::vector<std::pair<Step, std::thread::id>> steps_;
};

// The library reports its steps to StepOrder while this lives.
class ObservedSteps {
public:
    ObservedSteps() {
        StepOrder::Instance().Clear();
        StreamAcquisition::SetObserver(&StepOrder::Observe);
    }
    ~ObservedSteps() { StreamAcquisition::SetObserver(nullptr); }
    ObservedSteps(const ObservedSteps&) = delete;
    ObservedSteps& operator=(const ObservedSteps&) = delete;
};

// What comes after the Start in a round.
enum class Rival { kStop, kNone, kDisconnect };

Rival RivalOf(int round) {
    switch (round % 8) {
        case 3:
        case 7:
            return Rival::kNone;
        case 5:
            return Rival::kDisconnect;
        default:
            return Rival::kStop;
    }
}

const char* Text(Rival rival) {
    switch (rival) {
        case Rival::kStop:
            return "Stop";
        case Rival::kNone:
            return "none";
        case Rival::kDisconnect:
            return "Disconnect";
    }
    return "?";
}

struct RacedFigures {
    int stops = 0;
    int disconnects = 0;
    int failedStarts = 0;
    int wrong = 0;
    // Stops called after the Start that still came before its mark, and the latest of them: after the
    // Start was called, and after its thread was made.
    int stopsFirst = 0;
    int64_t latestStopFirstUs = -1;
    int64_t latestStopFirstSinceThreadUs = -1;
};

// What the camera's own state showed (CameraStressRig::acquiring), asked until it showed what was expected.
struct Shown {
    bool known = false;
    bool acquiring = false;

    bool Differs(bool expected) const { return known && acquiring != expected; }
    const char* Text() const { return !known ? "unknown" : acquiring ? "yes" : "no"; }
};

Shown AskCamera(const CameraStressRig& rig, bool expected) {
    Shown shown;
    if (rig.acquiring) {
        if (const std::optional<bool> seen = Settled(rig.acquiring, expected); seen.has_value()) {
            shown.known = true;
            shown.acquiring = *seen;
        }
    }
    return shown;
}

int64_t Micros(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

// One round (RunRacedStartStop); ends with the stream stopped and the camera connected.
void RacedRound(Camera& camera, const CameraStressRig& rig, int round, RacedFigures& figures) {
    const Rival rival = RivalOf(round);
    const auto delay = std::chrono::milliseconds(round % 31);
    StepOrder& order = StepOrder::Instance();
    order.Clear();
    std::atomic<bool> calling{false};
    Clock::time_point startCalled;
    int started = ZBK_OK;
    const Clock::time_point spawned = Clock::now();
    std::thread starter([&] {
        startCalled = Clock::now();
        calling = true;
        try {
            started = Type(camera.Start());
        } catch (const Exception& e) {
            started = 1000 + (static_cast<int>(e.Type()) & 0xFF);
        }
    });
    const std::thread::id starterId = starter.get_id();
    Clock::time_point rivalCalled = Clock::time_point::min();
    Error answered = ZBK_OK;
    if (rival != Rival::kNone) {
        while (!calling.load()) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(delay);
        rivalCalled = Clock::now();
        answered = rival == Rival::kStop ? camera.Stop() : camera.Disconnect();
    }
    starter.join();
    ASSERT_EQ(answered, ZBK_OK) << "round " << round << ": " << Text(rival);
    std::string why = "round " + std::to_string(round) + ": Start " + std::to_string(started) + ", " +
                      Text(rival) + " " + std::to_string(delay.count()) + " ms later";
    Image image;
    if (rival == Rival::kDisconnect) {
        // Whatever the Start answered, the camera was told to stop before it was let go.
        ++figures.disconnects;
        ASSERT_EQ(Connect(camera, rig), ZBK_OK) << why;
        ASSERT_EQ(camera.SetBufferMode(BM_BUFFERED, rig.buffers), ZBK_OK);
        const Error got = camera.GetImage(&image, 0);
        const Shown shown = AskCamera(rig, false);
        if (got != rig.stoppedAnswer || shown.Differs(false)) {
            ++figures.wrong;
            ADD_FAILURE() << why << "; connected again, GetImage " << Type(got) << ", camera acquiring "
                          << shown.Text();
        }
        return;
    }
    ASSERT_TRUE(started == ZBK_OK || started == ZBK_ERROR_FAILED_TO_START) << why;
    figures.failedStarts += started == ZBK_OK ? 0 : 1;
    // The Stop came first when its last stop request came before the Start's mark: the Start then ran on
    // a stream the Stop had already stopped.
    const std::optional<std::size_t> mark = order.First(Step::kStartMark, starterId);
    ASSERT_TRUE(mark.has_value()) << why << ": the Start took no mark";
    bool stopFirst = false;
    if (rival == Rival::kStop) {
        ++figures.stops;
        const std::optional<std::size_t> lastStop =
            order.Last(Step::kStopRequest, std::this_thread::get_id());
        ASSERT_TRUE(lastStop.has_value()) << why << ": the Stop requested no stop";
        stopFirst = *lastStop < *mark;
        why += stopFirst ? " (the Stop came first)" : " (the Start came first)";
    }
    if (stopFirst) {
        ++figures.stopsFirst;
        figures.latestStopFirstUs = std::max(figures.latestStopFirstUs, Micros(rivalCalled - startCalled));
        figures.latestStopFirstSinceThreadUs =
            std::max(figures.latestStopFirstSinceThreadUs, Micros(rivalCalled - spawned));
        if (started != ZBK_OK) {
            ++figures.wrong;
            ADD_FAILURE() << why << ": the Start gave up for a Stop that had ended before it began";
        }
    }
    const bool expected = started == ZBK_OK && (rival == Rival::kNone || stopFirst);
    Error got = camera.GetImage(&image, kRoundFrameWaitMs);
    // A frame may come incomplete; the next one does not.
    for (int attempt = 0; expected && got != ZBK_OK && attempt < 3; ++attempt) {
        got = camera.GetImage(&image, kRoundFrameWaitMs);
    }
    const bool delivers = got == ZBK_OK;
    const bool stopped = got == rig.stoppedAnswer;
    const Shown shown = AskCamera(rig, expected);
    if (delivers != expected || stopped == expected || shown.Differs(expected)) {
        ++figures.wrong;
        ADD_FAILURE() << why << "; GetImage " << Type(got) << ", camera acquiring " << shown.Text();
    }
    ASSERT_EQ(camera.Stop(), ZBK_OK);
    ASSERT_FALSE(AskCamera(rig, false).Differs(false)) << why << "; the camera acquires after the last Stop";
}

}  // namespace

int StartStopRounds(int ciRounds) {
    const char* rounds = std::getenv("ZBK_START_STOP_ROUNDS");
    return rounds != nullptr ? std::max(1, std::atoi(rounds)) : ciRounds;
}

void RunRacedStartStop(Camera& camera, const CameraStressRig& rig, int rounds) {
    ASSERT_TRUE(camera.IsConnected());
    ASSERT_EQ(camera.SetImageCallback(nullptr, nullptr), ZBK_OK);
    ASSERT_EQ(camera.SetBufferMode(BM_BUFFERED, rig.buffers), ZBK_OK);
    const ObservedSteps observed;
    RacedFigures figures;
    for (int round = 0; round < rounds && !::testing::Test::HasFatalFailure(); ++round) {
        RacedRound(camera, rig, round, figures);
    }
    std::printf(
        "%d rounds (%d with a Stop, %d with a Disconnect): %d Starts gave up for their Stop; %d Stops came "
        "before the Start's mark though called after the Start (the latest %lld us after it, %lld us after "
        "its thread was made); %d wrong\n",
        rounds, figures.stops, figures.disconnects, figures.failedStarts, figures.stopsFirst,
        static_cast<long long>(figures.latestStopFirstUs),
        static_cast<long long>(figures.latestStopFirstSinceThreadUs), figures.wrong);
    EXPECT_EQ(figures.wrong, 0);
}

void MarkStartCommand() {
    if (startInProgress != nullptr && startInProgress->commanded == 0) {
        startInProgress->commanded = ++stamps;
    }
}

void RunCameraStress(Camera& camera, const CameraStressRig& rig, uint32_t seed,
                     std::chrono::milliseconds duration, int threads) {
    std::atomic<bool> stop{false};
    Shared shared(camera.IsConnected(), rig.streams);
    shared.changedAtMs = NowMs();
    Gate gate;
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
            while (gate.Pass(stop)) {
                const auto op = static_cast<Operation>(pick(random));
                current[static_cast<std::size_t>(t)] = op;
                try {
                    Call(op, camera, rig, random, image, shared);
                } catch (const std::exception& e) {
                    ADD_FAILURE() << kNames[op] << " threw " << e.what();
                } catch (...) {
                    ADD_FAILURE() << kNames[op] << " threw";
                }
                current[static_cast<std::size_t>(t)] = -1;
            }
            const std::lock_guard guard(lock);
            --running;
            returned.notify_all();
        });
    }
    int points = 0;
    int definite = 0;
    int open = 0;
    const auto end = Clock::now() + duration;
    for (bool last = false; !last;) {
        const auto next = std::min(end, Clock::now() + rig.quietEvery);
        last = next == end;
        std::this_thread::sleep_until(next);
        if (!gate.Pause(threads, kPauseBound)) {
            ADD_FAILURE() << "seed " << seed << ": the threads did not pause within "
                          << std::chrono::duration_cast<std::chrono::seconds>(kPauseBound).count()
                          << " s; a call waits for what does not come";
            PrintStuck(current);
            break;
        }
        QuietCheck check(camera, rig, shared, seed, ++points);
        check.Run();
        definite += check.Definite();
        open += check.Open();
        if (!last) {
            gate.Resume();
        }
    }
    stop = true;
    gate.Resume();
    // Waits without a time-out end with the disconnection.
    const Error disconnected = camera.Disconnect();
    EXPECT_EQ(disconnected, ZBK_OK);
    bool allReturned = false;
    {
        std::unique_lock guard(lock);
        allReturned = returned.wait_for(guard, kHangBound, [&] { return running == 0; });
    }
    if (!allReturned) {
        PrintStuck(current);
        std::fprintf(stderr, "a camera call never returned\n");
        std::abort();
    }
    for (auto& worker : workers) {
        worker.join();
    }
    std::printf(
        "seed %u: %llu callback frames, %llu device events; %d quiet points, %d states held against "
        "the answers, %d left open\n",
        seed, static_cast<unsigned long long>(shared.frames.load()),
        static_cast<unsigned long long>(shared.events.load()), points, definite, open);
    shared.tally.Print();
    camera.Disconnect();
    if (rig.acquiring) {
        EXPECT_NE(Settled(rig.acquiring, false), std::optional<bool>(true))
            << "seed " << seed << ": the camera still acquires once it was disconnected";
    }
}

void DiscoverTheCamera(DeviceManager& manager, Handle& handle) {
    unsigned count = 0;
    for (const auto found = Clock::now() + std::chrono::seconds(20); count == 0 && Clock::now() < found;) {
        ASSERT_EQ(manager.Update(), ZBK_OK);
        ASSERT_EQ(manager.GetNumberOfCameras(&count), ZBK_OK);
    }
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(manager.GetCameraHandle(0, &handle), ZBK_OK);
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
    EXPECT_EQ(got, ZBK_OK) << "GetImage answered " << got.GetType() << ", connected " << camera.IsConnected();
    EXPECT_EQ(camera.Stop(), ZBK_OK);
    EXPECT_EQ(camera.Disconnect(), ZBK_OK);
}

}  // namespace zembrak::testing
