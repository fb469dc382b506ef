#include "tests/camera/ReaderTimeOut.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "ZembrakCameraAPI/Image.h"

namespace zembrak::test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The pending call waits this long; the camera sends nothing for longer still.
constexpr unsigned kPendingTimeoutMs = 30000;
// Only catches a reader that waits the pending call out (tens of seconds); the goal is a few
// milliseconds over the reader's own time-out, but a busy two-core machine may stall a thread for long.
constexpr auto kRoom = 5s;

std::chrono::microseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
}

double Milliseconds(std::chrono::microseconds time) {
    return static_cast<double>(time.count()) / 1000.0;
}

}  // namespace

ReaderTimes ExpectReadersKeepTheirTimeOuts(CameraAPI::Camera& camera, CameraAPI::ErrorType noFrame,
                                           const std::function<bool()>& pending,
                                           const std::function<CameraAPI::Error()>& end) {
    ReaderTimes times;
    std::atomic<int> left{0};
    std::vector<std::thread> waiters;
    const auto wait = [&] {
        ++left;
        waiters.emplace_back([&] {
            CameraAPI::Image image;
            EXPECT_NE(camera.GetImage(&image, kPendingTimeoutMs), CameraAPI::ZBK_OK);
            --left;
        });
    };
    wait();
    const auto deadline = Clock::now() + 10s;
    while (!pending() && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(pending()) << "the first reader never began to wait";

    const auto read = [&](unsigned timeout) {
        CameraAPI::Image image;
        const auto start = Clock::now();
        EXPECT_EQ(camera.GetImage(&image, timeout), noFrame) << "time-out " << timeout;
        const auto took = Since(start);
        EXPECT_LT(took, std::chrono::milliseconds(timeout) + kRoom) << "time-out " << timeout;
        return took;
    };
    times.immediate = read(0);
    times.brief = read(10);
    times.timed = read(static_cast<unsigned>(kTimedWait.count()));
    EXPECT_GE(times.timed, kTimedWait - 10ms) << "a reader with time to wait gave up early";

    // Readers queued behind the pending one; the ending call ends them all.
    for (int i = 0; i < 3; ++i) {
        wait();
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(left.load(), 4);
    const auto start = Clock::now();
    EXPECT_EQ(end(), CameraAPI::ZBK_OK);
    for (auto& waiter : waiters) {
        waiter.join();
    }
    times.ended = Since(start);
    EXPECT_LT(times.ended, kRoom);
    std::printf(
        "beside a pending GetImage: GetImage(0) %.2f ms, GetImage(10) %.2f ms, GetImage(%lld) %.2f ms; "
        "the end of all waits %.2f ms\n",
        Milliseconds(times.immediate), Milliseconds(times.brief), static_cast<long long>(kTimedWait.count()),
        Milliseconds(times.timed), Milliseconds(times.ended));
    return times;
}

}  // namespace zembrak::test
