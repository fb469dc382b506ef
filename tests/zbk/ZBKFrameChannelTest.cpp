#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "gentl/zbk/ZBKCommandClient.h"
#include "platform/Socket.h"
#include "sim/zbk/ZBKSimCamera.h"

using namespace zembrak::GenTL;
using zembrak::platform::Socket;
using zembrak::platform::SocketAddress;
using zembrak::sim::ZBKSimCamera;
using zembrak::sim::ZBKSimFrame;
using R = ZBKCommandResult;
using namespace std::chrono_literals;

namespace {

constexpr int32_t kTimeoutMs = 5000;
constexpr size_t kMaxFrame = 524288;

std::vector<uint8_t> Frame(const ZBKCommandClient& client) {
    const auto f = client.Frame();
    return {f.begin(), f.end()};
}

ZBKSimFrame Declared(uint32_t size, std::vector<uint8_t> payload) {
    ZBKSimFrame f;
    f.declaredSize = size;
    f.payload = std::move(payload);
    return f;
}

class ZBKTCPFrameTest : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        client.SetUDPMode(false);
        client.SetStreamMode(GetParam());
        camera.SetTCPStreamMode(GetParam());
        ASSERT_EQ(client.OpenTCPStream(camera.Address()), R::Success);
        EXPECT_TRUE(client.IsStreamOpen());
    }

    // A frame as the camera sends it in the stream mode under test.
    ZBKSimFrame JPEG(std::vector<uint8_t> payload, std::optional<uint32_t> declared = std::nullopt) {
        ZBKSimFrame f;
        f.payload = std::move(payload);
        f.declaredSize = declared;
        return f;
    }

    void ExpectGoodFrame(size_t size) {
        camera.SetFrameSize(size);
        ZBKParsedHeader h;
        ASSERT_EQ(client.FetchFrame(kTimeoutMs, h), R::Success);
        EXPECT_EQ(h.type, 1);
        EXPECT_EQ(h.size, static_cast<int32_t>(size));
        ASSERT_EQ(client.FrameLength(), size);
        const auto f = Frame(client);
        EXPECT_EQ(f[size - 2], 0xFF);
        EXPECT_EQ(f[size - 1], 0xD9);
        // Every request makes the camera number a new frame, also where no header carries the number.
        const auto number = static_cast<uint32_t>(camera.PingCount());
        EXPECT_EQ(f, ZBKSimCamera::MakeJPEG(size, number));
        if (GetParam() == 1) {
            EXPECT_EQ(h.frameNumber, static_cast<int32_t>(number));
        }
    }

    ZBKSimCamera camera;
    ZBKCommandClient client;
};

TEST_P(ZBKTCPFrameTest, FramesOfTheAllowedSizesArriveWhole) {
    // In mode 0 a leading word of 2 announces a header, so the smallest JPEG there has 3 bytes.
    const size_t smallest = GetParam() == 1 ? 2 : 3;
    for (const size_t size : {smallest, size_t{5000}, kMaxFrame, size_t{123457}}) {
        ExpectGoodFrame(size);
    }
    EXPECT_EQ(camera.PingCount(), 4u);
}

TEST_P(ZBKTCPFrameTest, HeaderFieldsComeThroughInStreamMode1) {
    if (GetParam() != 1) {
        GTEST_SKIP() << "mode 0 sends no header";
    }
    ZBKSimFrame f;
    f.width = 640;
    f.height = 480;
    f.triggerSource = 0;
    f.payload = ZBKSimCamera::MakeJPEG(1000, 5);
    camera.QueueFrame(f);
    ZBKParsedHeader h;
    ASSERT_EQ(client.FetchFrame(kTimeoutMs, h), R::Success);
    EXPECT_EQ(h.width, 640);
    EXPECT_EQ(h.height, 480);
    EXPECT_EQ(h.triggerSource, 0);
    EXPECT_EQ(h.frameNumber, 1);
    EXPECT_DOUBLE_EQ(h.word4, -2.5);
}

TEST_P(ZBKTCPFrameTest, SizesOutsideTheLimitsAreRefusedAndTheNextFetchWorks) {
    const std::vector<std::pair<uint32_t, size_t>> cases = {
        {1, 1},  // announced and sent: one byte
        {0, 0},  // nothing at all
        {kMaxFrame + 1, kMaxFrame + 1},
    };
    for (const auto& [declared, sent] : cases) {
        camera.QueueFrame(JPEG(std::vector<uint8_t>(sent, 0x55), declared));
        ZBKParsedHeader h;
        EXPECT_EQ(client.FetchFrame(kTimeoutMs, h), R::FrameSize) << declared;
        ExpectGoodFrame(3000);
    }
}

TEST_P(ZBKTCPFrameTest, MissingEndMarkerIsReported) {
    auto jpeg = ZBKSimCamera::MakeJPEG(800, 1);
    jpeg.back() = 0xD8;
    camera.QueueFrame(JPEG(jpeg));
    ZBKParsedHeader h;
    EXPECT_EQ(client.FetchFrame(kTimeoutMs, h), R::NoEndMarker);
    EXPECT_EQ(Frame(client), jpeg);  // the bytes stay for inspection
    ExpectGoodFrame(900);
}

TEST_P(ZBKTCPFrameTest, NoImageConsumesExactlyItsBytes) {
    ZBKSimFrame none;
    none.type = 2;
    none.payload.assign(100, 0x77);  // full header even in mode 0: the leading word is 2
    camera.QueueFrame(none);
    ZBKParsedHeader h;
    EXPECT_EQ(client.FetchFrame(kTimeoutMs, h), R::NoImage);
    EXPECT_EQ(h.type, 2);
    ExpectGoodFrame(4000);
}

TEST_P(ZBKTCPFrameTest, UnknownTypeIsAnErrorNotAFrame) {
    if (GetParam() != 1) {
        GTEST_SKIP() << "mode 0 reads every other leading word as a size";
    }
    ExpectGoodFrame(1000);
    const auto before = Frame(client);
    ZBKSimFrame odd;
    odd.type = 7;
    odd.payload = ZBKSimCamera::MakeJPEG(700, 3);
    camera.QueueFrame(odd);
    ZBKParsedHeader h;
    EXPECT_EQ(client.FetchFrame(kTimeoutMs, h), R::BadFormat);
    EXPECT_EQ(Frame(client), before);
    ExpectGoodFrame(1200);
}

TEST_P(ZBKTCPFrameTest, AFrameLaterThanTheTimeOutIsNotDeliveredForTheNextRequest) {
    ZBKSimFrame late = JPEG(ZBKSimCamera::MakeJPEG(2000, 1));
    late.delay = 1500ms;
    camera.QueueFrame(late);
    ZBKParsedHeader h;
    EXPECT_EQ(client.FetchFrame(200, h), R::FrameTimeout);
    ASSERT_TRUE(camera.WaitForFramesSent(1, 10s));
    // The answer to the second request, numbered 2, not the late first one.
    ExpectGoodFrame(2100);
    EXPECT_EQ(camera.PingCount(), 2u);
}

// A camera that answers a request later than its fetch waits: the fetch fails, and the next one reads the
// rest of that answer and drops it before it asks for its own frame, which it then delivers. Late in three
// ways, every third answer: the whole answer, the payload after the header, part of the payload. The next
// fetch comes at once, before the late answer, so that the late bytes arrive while it reads.
TEST_P(ZBKTCPFrameTest, TheRestOfALateAnswerIsDroppedAndTheNextFrameDelivered) {
    struct Lateness {
        const char* what;
        std::chrono::milliseconds delay;
        std::chrono::milliseconds payloadDelay;
        size_t onTimeBytes;
    };
    const Lateness cases[] = {
        {"the whole answer", 800ms, 0ms, 0},
        {"the payload", 0ms, 800ms, 0},
        {"the second half of the payload", 0ms, 800ms, 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZBKSimFrame late = JPEG(ZBKSimCamera::MakeJPEG(6000, 1));
        late.delay = c.delay;
        late.payloadDelay = c.payloadDelay;
        late.onTimeBytes = c.onTimeBytes;
        camera.QueueFrame(late);
        const size_t pings = camera.PingCount();
        ZBKParsedHeader h;
        EXPECT_EQ(client.FetchFrame(100, h), R::FrameTimeout);
        // While the late answer is still owed, a fetch that cannot wait for it asks for nothing more.
        EXPECT_EQ(client.FetchFrame(0, h), R::FrameTimeout);
        EXPECT_EQ(camera.PingCount(), pings + 1);
        // The frame the next request asks for, numbered one past the late one, and the one after it.
        ExpectGoodFrame(2100);
        EXPECT_EQ(camera.PingCount(), pings + 2);
        ExpectGoodFrame(2200);
    }
    // A late answer is waited for on the connection it was asked on.
    EXPECT_EQ(camera.FrameConnections(), 1u);
}

// A camera that never sends (the rest of) its answer to one request must not hold the channel for good.
// The fetches after it fail until the answer has been owed 3 s without a byte; then the channel is connected
// afresh (so that nothing of the lost answer can come after all) and the first frame that comes on time is
// delivered, numbered as the request it answers. Lost in two ways: the whole answer, and the rest of the
// payload after the header and its first bytes.
TEST_P(ZBKTCPFrameTest, AnAnswerThatNeverComesCostsOnlyTheFetchesWithinTheWaitForIt) {
    constexpr int32_t kFetchMs = 1000;
    struct Loss {
        const char* what;
        bool dropped;
        size_t onTimeBytes;
    };
    const Loss cases[] = {
        {"the whole answer", true, 0},
        {"the rest of the payload", false, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZBKSimFrame lost = JPEG(ZBKSimCamera::MakeJPEG(6000, 1));
        lost.dropped = c.dropped;
        lost.onTimeBytes = c.onTimeBytes;
        // Long past the end of the test: the camera's destruction ends the wait.
        lost.payloadDelay = c.dropped ? 0ms : 600s;
        camera.QueueFrame(lost);
        camera.SetFrameSize(3300);
        const auto start = std::chrono::steady_clock::now();
        ZBKParsedHeader h;
        EXPECT_EQ(client.FetchFrame(kFetchMs, h), R::FrameTimeout);
        // Counted once the camera has read the request, which it did on the connection in use.
        const size_t connections = camera.FrameConnections();
        int failed = 1;
        R r = R::FrameTimeout;
        while (failed < 10 && (r = client.FetchFrame(kFetchMs, h)) != R::Success) {
            EXPECT_EQ(r, R::FrameTimeout);
            ++failed;
        }
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        ASSERT_EQ(r, R::Success) << "no frame after " << failed << " failed fetches";
        std::printf("%s lost: %d fetches of %d ms failed, a frame %lld ms after the first\n", c.what, failed,
                    kFetchMs, static_cast<long long>(took.count()));
        // 3 s of silence at 1 s per fetch: the fourth fetch or the fifth (when the fourth begins a moment
        // before the answer counts as lost) asks afresh. The bound leaves room for a slow machine.
        EXPECT_LE(failed, 6);
        EXPECT_GE(took, 3s);
        EXPECT_EQ(camera.FrameConnections(), connections + 1);
        ASSERT_EQ(client.FrameLength(), 3300u);
        EXPECT_EQ(Frame(client), ZBKSimCamera::MakeJPEG(3300, static_cast<uint32_t>(camera.PingCount())));
        ExpectGoodFrame(3400);
        EXPECT_EQ(camera.FrameConnections(), connections + 1);
    }
}

// Answers that never come, when no fetch waits in the meantime: the first fetch after 3 s of silence
// connects afresh at once and delivers, also with a time-out shorter than the silence (a GetImage(0)
// poller's fetches do not connect anew each time, only once the answer counts as lost).
TEST_P(ZBKTCPFrameTest, AFetchLongAfterALostAnswerConnectsAfreshAndDelivers) {
    ZBKSimFrame lost;
    lost.dropped = true;
    camera.QueueFrame(lost);
    ZBKParsedHeader h;
    EXPECT_EQ(client.FetchFrame(100, h), R::FrameTimeout);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(client.FetchFrame(0, h), R::FrameTimeout);
    }
    EXPECT_EQ(camera.FrameConnections(), 1u);
    EXPECT_EQ(camera.PingCount(), 1u);
    std::this_thread::sleep_for(3100ms);
    ExpectGoodFrame(2700);
    EXPECT_EQ(camera.FrameConnections(), 2u);
    EXPECT_EQ(camera.PingCount(), 2u);
}

TEST_P(ZBKTCPFrameTest, CameraClosingInTheMiddleOfAFrameIsAFailure) {
    ZBKSimFrame cut = JPEG(ZBKSimCamera::MakeJPEG(10000, 1));
    cut.closeAfter = 3000;
    camera.QueueFrame(cut);
    ZBKParsedHeader h;
    EXPECT_EQ(client.FetchFrame(kTimeoutMs, h), R::SocketError);
}

// A camera that closes the frame connection does not end the stream: the next fetch connects afresh and
// the frames that follow come whole, numbered as the camera numbered them, over exactly one new
// connection. Closed after a whole answer (the next request at once, or once the close has come), and in
// the middle of an answer, which fails its own fetch. A request that went out before the close was seen
// fails too, so at most one fetch fails after the close.
TEST_P(ZBKTCPFrameTest, AClosedConnectionIsMadeAfreshByTheNextFetch) {
    struct Close {
        const char* what;
        bool inAnswer;
        std::chrono::milliseconds before;  // between the close and the next fetch
        int maxFailed;
    };
    const Close cases[] = {
        {"after an answer, the next request at once", false, 0ms, 1},
        {"after an answer, the next request once the close has come", false, 300ms, 0},
        {"in the middle of an answer", true, 0ms, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectGoodFrame(2000);
        const size_t connections = camera.FrameConnections();
        ZBKSimFrame closing;
        ZBKParsedHeader h;
        if (c.inAnswer) {
            closing.closeAfter = 3000;
            camera.QueueFrame(closing);
            camera.SetFrameSize(10000);
            EXPECT_EQ(client.FetchFrame(kTimeoutMs, h), R::SocketError);
        } else {
            closing.closeAfterAnswer = true;
            camera.QueueFrame(closing);
            ExpectGoodFrame(2100);
        }
        std::this_thread::sleep_for(c.before);
        camera.SetFrameSize(2200);
        int failed = 0;
        R r = R::SocketError;
        while (failed < 3 && (r = client.FetchFrame(kTimeoutMs, h)) != R::Success) {
            EXPECT_EQ(r, R::SocketError);
            ++failed;
        }
        ASSERT_EQ(r, R::Success) << "no frame after " << failed << " failed fetches";
        EXPECT_LE(failed, c.maxFailed);
        const auto number = static_cast<uint32_t>(camera.PingCount());
        EXPECT_EQ(Frame(client), ZBKSimCamera::MakeJPEG(2200, number));
        if (GetParam() == 1) {
            EXPECT_EQ(h.frameNumber, static_cast<int32_t>(number));
        }
        ExpectGoodFrame(2300);
        EXPECT_EQ(camera.FrameConnections(), connections + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(StreamModes, ZBKTCPFrameTest, ::testing::Values(1, 0, -1));

TEST(ZBKTCPFrame, ModeZeroTakesTheLeadingWordAsTheJPEGSize) {
    ZBKSimCamera camera;
    ZBKCommandClient client;
    client.SetStreamMode(0);
    camera.SetTCPStreamMode(0);
    ASSERT_EQ(client.OpenTCPStream(camera.Address()), R::Success);
    ZBKSimFrame f;
    f.payload = ZBKSimCamera::MakeJPEG(5000, 9);
    camera.QueueFrame(f);
    ZBKParsedHeader h;
    ASSERT_EQ(client.FetchFrame(kTimeoutMs, h), R::Success);
    EXPECT_EQ(h.type, 1);
    EXPECT_EQ(h.size, 5000);
    EXPECT_EQ(Frame(client), f.payload);
}

// A camera that takes each new frame connection only to close it at once, or refuses it: each fetch fails
// within its own time-out, makes at most one connection, and connections are made no closer together than
// the pause between them (1 s), however fast and with whatever time-outs the fetches come. Once the camera
// serves again, the stream recovers by itself.
TEST(ZBKTCPFrame, ACameraThatDropsOrRefusesConnectionsIsNotHammered) {
    using How = ZBKSimCamera::NewFrameConnections;
    for (const How how : {How::kClosedAtOnce, How::kRefused}) {
        const bool refused = how == How::kRefused;
        SCOPED_TRACE(refused ? "refused" : "closed at once");
        ZBKSimCamera camera;
        ZBKCommandClient client;
        ASSERT_EQ(client.OpenTCPStream(camera.Address()), R::Success);
        ZBKParsedHeader h;
        ASSERT_EQ(client.FetchFrame(kTimeoutMs, h), R::Success);
        camera.SetNewFrameConnections(how);
        ZBKSimFrame closing;
        closing.closeAfterAnswer = true;
        camera.QueueFrame(closing);
        ASSERT_EQ(client.FetchFrame(kTimeoutMs, h), R::Success);

        const auto start = std::chrono::steady_clock::now();
        int fetches = 0;
        while (std::chrono::steady_clock::now() - start < 2500ms) {
            // Mostly a GetImage(0) poller, every thousandth fetch one that can wait 300 ms.
            const int32_t timeoutMs = fetches % 1000 == 999 ? 300 : 0;
            const auto begun = std::chrono::steady_clock::now();
            const R r = client.FetchFrame(timeoutMs, h);
            EXPECT_TRUE(r == R::SocketError || r == R::FrameTimeout) << static_cast<int>(r);
            EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(timeoutMs) + 2s);
            ++fetches;
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (!refused) {
            // Past the first connection: the first new one at once, then one a second at most.
            const auto made = static_cast<long>(camera.FrameConnections()) - 1;
            const long allowed = static_cast<long>(elapsed / 1s) + 1;
            std::printf("%d fetches in %lld ms made %ld connections\n", fetches,
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()),
                        made);
            EXPECT_GE(made, 1);
            EXPECT_LE(made, allowed);
            EXPECT_EQ(camera.PingCount(), 2u);
        }

        camera.SetNewFrameConnections(How::kServed);
        int failed = 0;
        R r = R::SocketError;
        while (failed < 2 && (r = client.FetchFrame(2000, h)) != R::Success) {
            ++failed;
        }
        ASSERT_EQ(r, R::Success) << "the stream did not recover";
        EXPECT_EQ(h.frameNumber, static_cast<int32_t>(camera.PingCount()));
        EXPECT_EQ(Frame(client), ZBKSimCamera::MakeJPEG(20000, static_cast<uint32_t>(camera.PingCount())));
    }
}

// A Stop ends a fetch that waits for its turn to connect again (a second after the last attempt) at once.
TEST(ZBKTCPFrame, ACancelEndsAFetchWaitingToConnectAgain) {
    ZBKSimCamera camera;
    ZBKCommandClient client;
    ASSERT_EQ(client.OpenTCPStream(camera.Address()), R::Success);
    ZBKParsedHeader h;
    ASSERT_EQ(client.FetchFrame(kTimeoutMs, h), R::Success);
    camera.SetNewFrameConnections(ZBKSimCamera::NewFrameConnections::kRefused);
    ZBKSimFrame closing;
    closing.closeAfterAnswer = true;
    camera.QueueFrame(closing);
    ASSERT_EQ(client.FetchFrame(kTimeoutMs, h), R::Success);
    // Once the close has come, the next fetch tries to connect at once and is refused.
    std::this_thread::sleep_for(100ms);
    const auto attempt = std::chrono::steady_clock::now();
    EXPECT_EQ(client.FetchFrame(kTimeoutMs, h), R::SocketError);
    std::atomic<bool> done{false};
    R r = R::Success;
    std::thread fetch([&] {
        r = client.FetchFrame(10000, h);
        done = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(done.load()) << "the fetch did not wait";
    client.CancelFetch();
    fetch.join();
    EXPECT_EQ(r, R::SocketError);
    EXPECT_LT(std::chrono::steady_clock::now() - attempt, 900ms) << "the fetch waited out the pause";
}

TEST(ZBKTCPFrame, UnknownStreamModeAndClosedChannel) {
    ZBKSimCamera camera;
    ZBKCommandClient client;
    ZBKParsedHeader h;
    EXPECT_EQ(client.FetchFrame(100, h), R::SocketError);
    EXPECT_EQ(client.CloseStream(), R::NotConnected);
    ASSERT_EQ(client.OpenTCPStream(camera.Address()), R::Success);
    client.SetStreamMode(5);
    EXPECT_EQ(client.FetchFrame(kTimeoutMs, h), R::InvalidMode);
    EXPECT_EQ(client.CloseStream(), R::Success);
    EXPECT_FALSE(client.IsStreamOpen());
    EXPECT_EQ(client.CloseStream(), R::NotConnected);
}

// A stream being stopped cancels the fetches before it closes the frame channel: a fetch that begins just
// after the cancel, before the close, must end at once too instead of asking the camera for a frame. The
// next opening of the channel (a start) lets fetches through again.
TEST(ZBKTCPFrame, ACancelRefusesLaterFetchesUntilTheChannelIsOpenedAgain) {
    ZBKSimCamera camera;
    ZBKCommandClient client;
    ASSERT_EQ(client.OpenTCPStream(camera.Address()), R::Success);
    client.CancelFetch();
    ZBKParsedHeader h;
    EXPECT_EQ(client.FetchFrame(kTimeoutMs, h), R::SocketError);
    EXPECT_EQ(client.FetchFrame(kTimeoutMs, h), R::SocketError);
    EXPECT_EQ(camera.PingCount(), 0u);

    ASSERT_EQ(client.OpenTCPStream(camera.Address()), R::Success);
    EXPECT_EQ(client.FetchFrame(kTimeoutMs, h), R::Success);
    EXPECT_EQ(camera.PingCount(), 1u);
}

class ZBKUDPFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        client.SetUDPMode(true);
        ASSERT_EQ(client.OpenUDPStream(camera.Address()), R::Success);
        ASSERT_TRUE(camera.WaitForUDPTexts(1, 10s));
    }

    R Fetch(ZBKParsedHeader& h, int32_t timeoutMs = kTimeoutMs) {
        if (!camera.PushUDPFrame()) {
            ADD_FAILURE() << "the camera has no client";
        }
        return client.FetchFrame(timeoutMs, h);
    }

    void ExpectGoodFrame(size_t size) {
        camera.SetFrameSize(size);
        ZBKParsedHeader h;
        ASSERT_EQ(Fetch(h), R::Success);
        ASSERT_EQ(client.FrameLength(), size);
        EXPECT_EQ(Frame(client), ZBKSimCamera::MakeJPEG(size, static_cast<uint32_t>(h.frameNumber)));
    }

    ZBKSimCamera camera;
    ZBKCommandClient client;
};

TEST_F(ZBKUDPFrameTest, AnnouncesTheBoundPortPastTheTakenOne) {
    // The simulated camera itself holds port 1334 on its address, so the wildcard bind must move on.
    const uint16_t port = client.UDPLocalPort();
    EXPECT_GT(port, 1334);
    EXPECT_LE(port, 1433);
    EXPECT_EQ(camera.UDPTexts().front(), "CONNECT " + std::to_string(port));
    ExpectGoodFrame(20000);
}

TEST_F(ZBKUDPFrameTest, FramesOfTheAllowedSizesArriveWhole) {
    for (const size_t size : {size_t{2}, size_t{1400}, size_t{77777}, kMaxFrame}) {
        ExpectGoodFrame(size);
    }
}

TEST_F(ZBKUDPFrameTest, JunkAndForeignDatagramsAreIgnored) {
    // A datagram longer than a header whose first 256 bytes look like one must not be taken for it.
    std::vector<uint8_t> lookalike(300, 0);
    lookalike[3] = 1;
    lookalike[7] = 10;
    ZBKSimFrame f;
    f.payload = ZBKSimCamera::MakeJPEG(9000, 42);
    f.junkBefore = {std::vector<uint8_t>(255, 1), std::vector<uint8_t>(257, 2), lookalike, {}};
    // From another address: a complete, valid-looking frame.
    std::vector<uint8_t> foreignHeader(256, 0);
    foreignHeader[3] = 1;
    foreignHeader[6] = 0x01;  // 256 bytes of "JPEG" follow
    std::vector<uint8_t> foreignJPEG(256, 0xAB);
    foreignJPEG[254] = 0xFF;
    foreignJPEG[255] = 0xD9;
    f.foreignBefore = {foreignHeader, foreignJPEG};
    camera.QueueFrame(f);
    ZBKParsedHeader h;
    ASSERT_EQ(Fetch(h), R::Success);
    EXPECT_EQ(h.size, 9000);
    EXPECT_EQ(Frame(client), f.payload);
}

TEST_F(ZBKUDPFrameTest, ForeignDatagramsInTheMiddleOfAFrameAreIgnored) {
    ZBKSimFrame f;
    f.payload = ZBKSimCamera::MakeJPEG(3000, 8);
    f.datagramSize = 1000;
    // Neither a piece that would fit nor one longer than the rest of the frame may end up in it.
    f.foreignAfterHeader = {std::vector<uint8_t>(500, 0xEE), std::vector<uint8_t>(5000, 0xEE)};
    camera.QueueFrame(f);
    ZBKParsedHeader h;
    ASSERT_EQ(Fetch(h), R::Success);
    EXPECT_EQ(Frame(client), f.payload);
}

TEST_F(ZBKUDPFrameTest, ForeignDatagramsLargerThanTheRestOfTheFrameAreIgnoredByTheirSender) {
    // Near the end of the largest frame only a little room is left; a stranger's large datagram must be
    // told by its sender, not refused for its size.
    for (const size_t foreignSize : {size_t{1401}, size_t{60000}}) {
        ZBKSimFrame f;
        f.payload = ZBKSimCamera::MakeJPEG(kMaxFrame, 3);
        f.foreignBeforeLast = {std::vector<uint8_t>(foreignSize, 0xEE)};
        camera.QueueFrame(f);
        ZBKParsedHeader h;
        ASSERT_EQ(Fetch(h), R::Success) << foreignSize;
        EXPECT_EQ(Frame(client), f.payload) << foreignSize;
    }
}

TEST_F(ZBKUDPFrameTest, SizesOutsideTheLimitsAreRefusedAndTheNextFetchWorks) {
    const std::vector<std::pair<uint32_t, size_t>> cases = {
        {1, 1}, {0, 0}, {kMaxFrame + 1, kMaxFrame + 1}, {5000000, 0}, {0xFFFFFFFF, 0},
    };
    for (const auto& [declared, sent] : cases) {
        camera.QueueFrame(Declared(declared, std::vector<uint8_t>(sent, 0x55)));
        ZBKParsedHeader h;
        EXPECT_EQ(Fetch(h), R::FrameSize) << declared;
        ExpectGoodFrame(2500);
    }
}

TEST_F(ZBKUDPFrameTest, HeaderTypes) {
    ExpectGoodFrame(1500);
    const auto before = Frame(client);
    struct Case {
        uint32_t type;
        R expected;
    };
    for (const Case c : {Case{2, R::NoImage}, Case{100, R::FrameTimeout}, Case{7, R::BadFormat}}) {
        ZBKSimFrame f;
        f.type = c.type;
        f.declaredSize = 0;
        camera.QueueFrame(f);
        ZBKParsedHeader h;
        EXPECT_EQ(Fetch(h), c.expected) << c.type;
        EXPECT_EQ(h.type, static_cast<int32_t>(c.type));
        EXPECT_EQ(Frame(client), before) << "an unusable header must not deliver the previous frame again";
    }
    ExpectGoodFrame(1600);
}

TEST_F(ZBKUDPFrameTest, MissingEndMarkerKeepsTheFrameLength) {
    ExpectGoodFrame(1500);
    auto jpeg = ZBKSimCamera::MakeJPEG(1000, 2);
    jpeg.back() = 0xD8;
    ZBKSimFrame f;
    f.payload = jpeg;
    camera.QueueFrame(f);
    ZBKParsedHeader h;
    EXPECT_EQ(Fetch(h), R::NoEndMarker);
    EXPECT_EQ(client.FrameLength(), 1500u);
}

TEST_F(ZBKUDPFrameTest, DatagramBeyondTheAnnouncedSizeIsAnError) {
    ZBKSimFrame f;
    f.declaredSize = 1000;
    f.payload = ZBKSimCamera::MakeJPEG(1400, 4);  // one datagram, 400 bytes too long
    camera.QueueFrame(f);
    ZBKParsedHeader h;
    EXPECT_EQ(Fetch(h), R::SocketError);
}

// A frame whose datagrams come later than its fetch waits: the next fetch drops the rest of it instead of
// taking its datagrams for headers (they are header-sized here) and delivers the next frame.
TEST_F(ZBKUDPFrameTest, TheRestOfALateFrameIsDroppedAndTheNextFrameDelivered) {
    ZBKSimFrame late;
    late.payload = ZBKSimCamera::MakeJPEG(256 * 20, 1);
    late.datagramSize = 256;
    late.onTimeBytes = 256 * 4;
    late.payloadDelay = 500ms;
    camera.QueueFrame(late);
    std::thread pusher([&] { EXPECT_TRUE(camera.PushUDPFrame()); });
    ZBKParsedHeader h;
    EXPECT_EQ(client.FetchFrame(100, h), R::SocketError);
    pusher.join();
    camera.SetFrameSize(3000);
    ASSERT_EQ(Fetch(h), R::Success);
    EXPECT_EQ(h.frameNumber, 2);
    EXPECT_EQ(Frame(client), ZBKSimCamera::MakeJPEG(3000, 2));
    ExpectGoodFrame(2500);
}

// The rest of a frame that never comes is not waited for: the next header ends it.
TEST_F(ZBKUDPFrameTest, AHeaderEndsTheRestOfAFrameThatNeverCame) {
    for (const size_t datagram : {size_t{256}, size_t{1400}}) {
        SCOPED_TRACE(datagram);
        ZBKSimFrame cut;
        cut.declaredSize = 20000;
        cut.payload = ZBKSimCamera::MakeJPEG(datagram * 2, 1);
        cut.datagramSize = datagram;
        camera.QueueFrame(cut);
        ZBKParsedHeader h;
        EXPECT_EQ(Fetch(h, 100), R::SocketError);
        ExpectGoodFrame(2800);
        ExpectGoodFrame(2900);
    }
}

// A camera that streams on while datagrams of one frame are lost on the way: the next frame's header ends
// that frame, which fails, and the next two frames are delivered whole, numbered as the camera numbered
// them. Never a frame made of two, in any alignment of the sizes: in some the lost bytes are made up
// exactly by the next header and frame, whose data end with the end marker; in others the next header
// comes when fewer bytes than a header are owed, or where data datagrams are header-sized themselves.
TEST_F(ZBKUDPFrameTest, ALostDatagramCostsOnlyItsOwnFrameInEveryAlignment) {
    struct Case {
        const char* what;
        size_t size;
        size_t datagram;
        std::vector<size_t> lost;
        size_t nextSize;
    };
    const Case cases[] = {
        {"the next header and frame make up a lost middle datagram", 4200, 1400, {1}, 1144},
        {"the next header and frame make up the lost last datagram", 4200, 1400, {2}, 1144},
        {"the next header makes up the lost datagram", 1656, 1400, {1}, 3000},
        {"fewer bytes than a header are owed", 1500, 1400, {1}, 3000},
        {"the next frame runs past the size", 20000, 1400, {4}, 20000},
        {"data datagrams the size of a header", 2560, 256, {3}, 2560},
        {"the first datagram and another", 9800, 1400, {0, 5}, 4000},
        {"the largest frame, 8 bytes owed", kMaxFrame, 1020, {514}, 5000},
    };
    uint32_t number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZBKSimFrame cut;
        cut.datagramSize = c.datagram;
        cut.lostDatagrams = c.lost;
        camera.QueueFrame(cut);
        camera.SetFrameSize(c.size);
        ASSERT_TRUE(camera.PushUDPFrame());
        const uint32_t cutNumber = ++number;
        // The camera goes on before anybody fetches.
        const size_t next[] = {c.nextSize, c.nextSize + 100};
        for (const size_t size : next) {
            camera.SetFrameSize(size);
            ASSERT_TRUE(camera.PushUDPFrame());
            ++number;
        }
        ZBKParsedHeader h;
        EXPECT_EQ(client.FetchFrame(kTimeoutMs, h), R::SocketError);
        EXPECT_EQ(h.frameNumber, static_cast<int32_t>(cutNumber));
        for (size_t i = 0; i < 2; ++i) {
            ASSERT_EQ(client.FetchFrame(kTimeoutMs, h), R::Success) << "frame " << cutNumber + 1 + i;
            EXPECT_EQ(h.frameNumber, static_cast<int32_t>(cutNumber + 1 + i));
            ASSERT_EQ(client.FrameLength(), next[i]);
            EXPECT_EQ(Frame(client),
                      ZBKSimCamera::MakeJPEG(next[i], cutNumber + 1 + static_cast<uint32_t>(i)));
        }
    }
    ZBKParsedHeader rest;
    EXPECT_EQ(client.FetchFrame(100, rest), R::FrameTimeout) << "datagrams were left over";
}

// The price of telling headers by their look: a data datagram that reads as a header by chance (here the
// last of a frame, announcing 5000 bytes of JPEG data) ends its frame early, and the fetch that takes it for
// a header fails as well, since the next real header ends what follows it. No picture is made of either,
// and the next frame comes whole.
TEST_F(ZBKUDPFrameTest, ADataDatagramThatReadsAsAHeaderCostsFramesButMakesNoPicture) {
    auto payload = ZBKSimCamera::MakeJPEG(1400 * 2 + 256, 1);
    const uint8_t lookalike[] = {0, 0, 0, 1, 0, 0, 0x13, 0x88};
    std::copy(std::begin(lookalike), std::end(lookalike), payload.begin() + 2800);
    ZBKSimFrame f;
    f.payload = payload;
    camera.QueueFrame(f);
    ASSERT_TRUE(camera.PushUDPFrame());
    camera.SetFrameSize(3000);
    ASSERT_TRUE(camera.PushUDPFrame());
    ZBKParsedHeader h;
    EXPECT_EQ(client.FetchFrame(kTimeoutMs, h), R::SocketError);
    EXPECT_EQ(client.FetchFrame(kTimeoutMs, h), R::SocketError);
    EXPECT_EQ(h.size, 5000);
    ASSERT_EQ(client.FetchFrame(kTimeoutMs, h), R::Success);
    EXPECT_EQ(h.frameNumber, 2);
    EXPECT_EQ(Frame(client), ZBKSimCamera::MakeJPEG(3000, 2));
}

TEST_F(ZBKUDPFrameTest, NothingArrivingIsATimeOut) {
    ZBKParsedHeader h;
    EXPECT_EQ(client.FetchFrame(200, h), R::FrameTimeout);
}

TEST_F(ZBKUDPFrameTest, CloseSendsDisconnect) {
    EXPECT_EQ(client.CloseStream(), R::Success);
    ASSERT_TRUE(camera.WaitForUDPTexts(2, 10s));
    EXPECT_EQ(camera.UDPTexts()[1], "DISCONNECT");
    EXPECT_FALSE(client.IsStreamOpen());
    EXPECT_EQ(client.UDPLocalPort(), 0);
    EXPECT_EQ(client.CloseStream(), R::NotConnected);
}

TEST(ZBKUDPFrame, NoFreePortMeansFailureAndNothingSent) {
    ZBKSimCamera camera;
    std::error_code ec;
    Socket holder = Socket::UDP(ec);
    ASSERT_FALSE(ec);
    ASSERT_FALSE(holder.Bind(SocketAddress::Any(0)));
    const uint16_t taken = holder.LocalAddress(ec).Port();

    ZBKCommandClient client;
    client.SetUDPMode(true);
    client.SetUDPPortRange(taken, 1);
    EXPECT_EQ(client.OpenUDPStream(camera.Address()), R::SocketError);
    EXPECT_FALSE(client.IsStreamOpen());

    // The next announcement is the first the camera sees.
    client.SetUDPPortRange(1334, 100);
    ASSERT_EQ(client.OpenUDPStream(camera.Address()), R::Success);
    ASSERT_TRUE(camera.WaitForUDPTexts(1, 10s));
    EXPECT_EQ(camera.UDPTexts(),
              std::vector<std::string>{"CONNECT " + std::to_string(client.UDPLocalPort())});
}

}  // namespace
