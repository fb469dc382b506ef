#include "gentl/gev/GVSPReceiver.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>

#include "gentl/core/DataStream.h"
#include "gentl/gev/GVSPCodec.h"
#include "platform/ThreadRunDelay.h"

namespace zembrak::GenTL {
namespace {

using platform::DatagramBatch;

// Said once per process: the setting asks for the ring, but the socket is used.
std::atomic<bool> g_ringRefusalReported{false};
// Said once per process: the receive thread runs at the priority it was started with.
std::atomic<bool> g_priorityRefusalReported{false};

}  // namespace

GVSPReceiver::~GVSPReceiver() {
    CloseRing();
}

void GVSPReceiver::ExpectThread(bool expected) {
    const platform::MutexLock lock(controlLock_);
    expected_ = expected;
    served_.notify_all();
}

void GVSPReceiver::BetweenBatches(const std::function<void()>& work) {
    // Whatever a request changes, the batch is aimed afresh afterwards.
    const std::function<void()> unaimed = [&] {
        aimed_ = false;
        work();
    };
    platform::MutexLock lock(controlLock_);
    if (std::this_thread::get_id() == thread_) {
        unaimed();
        return;
    }
    lock.Wait(served_, [&]() ZBK_REQUIRES(controlLock_) { return running_ || !expected_; });
    lock.Wait(served_, [&]() ZBK_REQUIRES(controlLock_) { return request_ == nullptr || !running_; });
    if (!running_) {
        unaimed();
        return;
    }
    request_ = &unaimed;
    const uint64_t ticket = ++requested_;
    // Either this sees a consumer that has begun to lead, or that consumer sees the request.
    requestWaiting_.store(true);
    channel_->wake();
    if (leading_.load()) {
        leaderWake_.Signal();
    }
    // The receive thread serves the request before it ends, so the wait always finishes.
    lock.Wait(served_, [&]() ZBK_REQUIRES(controlLock_) { return completed_ >= ticket; });
}

void GVSPReceiver::ServeRequest() {
    const platform::MutexLock lock(controlLock_);
    if (request_ != nullptr) {
        (*request_)();
        request_ = nullptr;
    }
    completed_ = requested_;
    requestWaiting_.store(false, std::memory_order_release);
    served_.notify_all();
}

void GVSPReceiver::Begin(const GVSPBlockAssembler::Settings& settings, bool ring, uint64_t frameBytes) {
    BetweenBatches([&] {
        assembler_.Reset(settings);
        stream_.Statistics().ResetForStart();
        if (!batch_) {
            try {
                batch_ = std::make_unique<DatagramBatch>(DatagramBatch::kMaxMessages, kMaxDatagram);
            } catch (const std::bad_alloc&) {
                // The small batch serves, a datagram per call.
            }
        }
        CloseRing();
        SetCoalescing(false);
        ringRefusal_.clear();
        if (ring) {
            OpenRing(settings.packetSize, frameBytes);
        }
        if (!ring_.IsOpen()) {
            SetCoalescing(true);
        }
        acquiring_ = true;
        leaderCalls_ = kLeaderCalls;
        path_.store(ring_.IsOpen() ? Path::Ring : Path::Socket);
    });
}

void GVSPReceiver::End() {
    BetweenBatches([&] {
        acquiring_ = false;
        assembler_.Abandon();
        CloseRing();
        SetCoalescing(false);
        path_.store(Path::Idle);
    });
}

GVSPBlockAssembler::Counters GVSPReceiver::Counters() {
    GVSPBlockAssembler::Counters counters;
    BetweenBatches([&] { counters = assembler_.Count(); });
    return counters;
}

GVSPBlockAssembler::Settings GVSPReceiver::Settings() {
    GVSPBlockAssembler::Settings settings;
    BetweenBatches([&] { settings = assembler_.CurrentSettings(); });
    return settings;
}

std::error_code GVSPReceiver::RingRefusal() {
    std::error_code refusal;
    BetweenBatches([&] { refusal = ringRefusal_; });
    return refusal;
}

void GVSPReceiver::OpenRing(uint32_t packetSize, uint64_t frameBytes) {
    platform::Socket* socket = channel_ != nullptr ? channel_->socket : nullptr;
    std::error_code ec = std::make_error_code(std::errc::not_connected);
    if (socket != nullptr) {
        const platform::SocketAddress local = socket->LocalAddress(ec);
        if (!ec) {
            // Opened on the receive thread, which lives in the socket's network namespace. As deep as the
            // socket, so that a thread kept from running loses no more frames on the ring than it would
            // there.
            const auto socketBytes = static_cast<std::size_t>(std::max(channel_->receiveBufferBytes, 0)) * 2;
            platform::PacketRing::Options options = platform::PacketRing::Options::ForFrames(
                static_cast<std::size_t>(std::min<uint64_t>(frameBytes, SIZE_MAX)), socketBytes);
            options.largestPacket = packetSize;
            ring_ = platform::PacketRing::Open(local, options, ec);
        }
    }
    if (!ec && ring_.IsOpen()) {
        ec = socket->DropAllReceived(true);
        if (ec) {
            ring_.Close();
        }
    }
    if (!ec) {
        // What reached the socket before its filter was in place is from before this acquisition.
        while (Drain()) {
        }
    }
    ringRefusal_ = ec;
    if (ec && !g_ringRefusalReported.exchange(true)) {
        std::fprintf(stderr,
                     "ZembrakCameraAPI: GevPacketRing is set, but no packet ring could be opened (%s; it "
                     "needs CAP_NET_RAW, a stream bound to an adapter's address and packets that fit the "
                     "adapter's MTU); receiving through the UDP socket.\n",
                     ec.message().c_str());
    }
}

void GVSPReceiver::CloseRing() {
    if (!ring_.IsOpen()) {
        return;
    }
    // A closed descriptor's number comes back with the next one opened, which the wait would then
    // take for watched.
    if (watched_ == ring_.Fd()) {
        WatchIdle(-1);
    }
    ring_.Close();
    ringTook_ = false;
    idlePause_ = std::chrono::microseconds{0};
    pace_.Reset();
    if (channel_ != nullptr && channel_->socket != nullptr) {
        (void)channel_->socket->DropAllReceived(false);
    }
}

void GVSPReceiver::SetCoalescing(bool on) {
    // A coalescing socket starts with one datagram per call, so that the first runs of packets are aimed.
    oneAtATime_ = on;
    aloneInARow_ = 0;
    runCalls_ = 0;
    runPackets_ = 0;
    largestSegment_ = 0;
    stoppedCoalescing_ = false;
    aimed_ = false;
    platform::Socket* socket = channel_ != nullptr ? channel_->socket : nullptr;
    if (socket == nullptr) {
        coalescing_ = false;
        return;
    }
    if (!on) {
        if (coalescing_) {
            (void)socket->SetCoalescedReceive(false);
        }
        coalescing_ = false;
        oneAtATime_ = false;
        return;
    }
    if (!batch_ || !batch_->TakesCoalesced()) {
        try {
            batch_ = std::make_unique<DatagramBatch>(DatagramBatch::kMaxMessages, kMaxDatagram, true);
        } catch (const std::bad_alloc&) {
            // The plain batch serves; the socket must then not coalesce.
            oneAtATime_ = false;
            return;
        }
    }
    // A kernel without coalesced receive leaves the socket path as it is.
    coalescing_ = !socket->SetCoalescedReceive(true);
    oneAtATime_ = coalescing_;
}

void GVSPReceiver::Feed(std::span<const uint8_t> datagram, const platform::SocketAddress& from) {
    if (acquiring_) {
        assembler_.Feed(datagram, from);
    }
}

void GVSPReceiver::RaisePriority(int realtimePriority) {
    if (realtimePriority <= 0) {
        return;
    }
    const platform::ThreadPriority::Outcome outcome =
        platform::ThreadPriority::RaiseCallingThread(realtimePriority, kRaisedNice);
    threadClass_.store(outcome.granted);
    if (outcome.granted == platform::ThreadPriority::Class::Inherited &&
        !g_priorityRefusalReported.exchange(true)) {
        std::fprintf(
            stderr,
            "ZembrakCameraAPI: the GigE Vision receive thread keeps the normal priority (a real-time "
            "priority was refused: %s); on a busy machine frames may be lost. Allow it with "
            "CAP_SYS_NICE (setcap cap_sys_nice+ep on the program) or a real-time priority limit "
            "(ulimit -r, rtprio in /etc/security/limits.conf); GevReceivePriority = 0 stops the "
            "attempt.\n",
            outcome.refusal.message().c_str());
    }
}

void GVSPReceiver::Run(const Channel& channel) {
    RaisePriority(channel.realtimePriority);
    const platform::MutexLock role(roleLock_);
    {
        const platform::MutexLock lock(controlLock_);
        channel_ = &channel;
        thread_ = std::this_thread::get_id();
        running_ = true;
        served_.notify_all();
    }
    try {
        idle_ = std::make_unique<DatagramBatch>(1, kMaxDatagram);
        if (channel.wakeEvent != nullptr) {
            idleWait_ = std::make_unique<platform::PollSet>(*channel.wakeEvent);
        }
    } catch (const std::bad_alloc&) {
        idle_.reset();
    }
    if (idleWait_ && !idleWait_->Valid()) {
        idleWait_.reset();
    }
    watched_ = -1;
    while (idle_ && !channel.stopRequested()) {
        if (requestWaiting_.load(std::memory_order_acquire)) {
            ServeRequest();
        }
        if (!Turn(channel.pause)) {
            WaitIdle(DataFd());
        }
    }
    // No consumer leads any more: the role is held until the end.
    WatchIdle(-1);
    idleWait_.reset();
    // A request made while the loop ended is served here, and none after.
    const platform::MutexLock lock(controlLock_);
    if (request_ != nullptr) {
        (*request_)();
        request_ = nullptr;
    }
    completed_ = requested_;
    requestWaiting_.store(false);
    acquiring_ = false;
    aimed_ = false;
    assembler_.Abandon();
    CloseRing();
    SetCoalescing(false);
    path_.store(Path::Idle);
    threadClass_.store(platform::ThreadPriority::Class::Inherited);
    running_ = false;
    expected_ = false;
    channel_ = nullptr;
    thread_ = {};
    served_.notify_all();
}

bool GVSPReceiver::Turn(const std::function<void(std::chrono::microseconds)>& pause) {
    if (ring_.IsOpen()) {
        const bool leading = leading_.load();
        if (ReceiveFromRing()) {
            ringTook_ = true;
            tookLeading_ = leading;
            return true;
        }
        // Once after blocks came, taken by the same kind of thread (a receive thread that finds a
        // consumer's frame done leaves the next one to consumers): then it waits for the descriptor as
        // usual.
        const std::chrono::microseconds rest =
            ringTook_ && tookLeading_ == leading ? RingPause() : std::chrono::microseconds{0};
        ringTook_ = false;
        if (rest.count() == 0) {
            return false;
        }
        if (!leading_.load() && !assembler_.BlockOpen()) {
            // The receive thread between two frames: it sleeps without holding the role, so that a
            // consumer may come and lead meanwhile (WaitIdle).
            idlePause_ = rest;
            return false;
        }
        pause(rest);
        return true;
    }
    if (ReceiveFromSocket() == 0) {
        return false;
    }
    if (channel_->gather.count() > 0 && acquiring_ && batch_ && emptied_ && assembler_.BlockOpen()) {
        // The socket is empty in the middle of a block. Should nothing come meanwhile, the next call
        // finds nothing and the thread waits for the socket as usual; a request or the stop ends the
        // pause at once.
        pause(channel_->gather);
    }
    return true;
}

int GVSPReceiver::DataFd() const {
    return ring_.IsOpen() ? ring_.Fd() : channel_->socket->Fd();
}

void GVSPReceiver::WatchIdle(int fd) {
    if (!idleWait_) {
        return;
    }
    if (watched_ == fd && (!suspended_ || !idleWait_->Resume(fd))) {
        suspended_ = false;
        return;
    }
    if (watched_ >= 0) {
        (void)idleWait_->Unwatch(watched_);
    }
    watched_ = -1;
    suspended_ = false;
    if (fd >= 0 && !idleWait_->Watch(fd)) {
        watched_ = fd;
    }
}

void GVSPReceiver::SuspendIdle() {
    if (!idleWait_ || watched_ < 0 || suspended_) {
        return;
    }
    if (idleWait_->Suspend(watched_)) {
        WatchIdle(-1);
    } else {
        suspended_ = true;
    }
}

void GVSPReceiver::WaitIdle(int fd) {
    const Channel& channel = *channel_;
    const std::chrono::microseconds pause = std::exchange(idlePause_, std::chrono::microseconds{0});
    WatchIdle(fd);
    if (watched_ != fd || suspended_) {
        roleLock_.unlock();
        channel.waitReadable(fd);
        roleLock_.lock();
        return;
    }
    // Until the next frame should be whole, the descriptor does not end the wait (RingPause); the next
    // wait watches it again.
    if (pause.count() > 0) {
        SuspendIdle();
    }
    // A consumer may take the role meanwhile and, before it receives, suspend the descriptor in this
    // wait, which then sleeps on until the consumer lets it go or the thread is woken.
    roleLock_.unlock();
    switch (idleWait_->WaitFor(pause.count() > 0 ? std::chrono::ceil<std::chrono::milliseconds>(pause)
                                                 : channel.recheck)) {
        case platform::WakeEvent::Wait::Woken:
            channel.wakeEvent->Clear();
            // A stop or a request, meant for whoever receives.
            if (leading_.load()) {
                leaderWake_.Signal();
            }
            break;
        case platform::WakeEvent::Wait::Error:
            channel.waitReadable(fd);
            break;
        case platform::WakeEvent::Wait::Ready:
        case platform::WakeEvent::Wait::Timeout:
            break;
    }
    roleLock_.lock();
}

bool GVSPReceiver::Lead(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& enough) {
    using Clock = std::chrono::steady_clock;
    // Asked on every wait, also those that cannot lead, so that the gate follows the load. A consumer kept
    // waiting for a processor leaves the camera's packets to pile up where they arrive; the packet ring
    // holds as much as the socket may (seconds of frames), so on the ring such a wait only delays the
    // frame, and the consumer leads whatever the load.
    if (threadClass_.load() != platform::ThreadPriority::Class::Inherited && path_.load() != Path::Ring &&
        !gate_.Allow(platform::ThreadRunDelay::Read())) {
        return false;
    }
    if (!roleLock_.try_lock()) {
        return false;
    }
    const platform::MutexLock role(roleLock_, std::adopt_lock);
    // Without its own wait set the thread keeps watching the socket, and would only wake beside this one.
    if (channel_ == nullptr || !idle_ || !idleWait_ || !acquiring_ || channel_->stopRequested()) {
        return false;
    }
    const Channel& channel = *channel_;
    SuspendIdle();
    leading_.store(true);
    const auto pause = [this, deadline](std::chrono::microseconds duration) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (leaderWake_.Pause(std::min(duration, left)) == platform::WakeEvent::Wait::Woken) {
            leaderWake_.Clear();
        }
    };
    bool done = false;
    for (;;) {
        if (requestWaiting_.load()) {
            ServeRequest();
        }
        if (channel.stopRequested() || !acquiring_) {
            break;
        }
        const bool received = Turn(pause);
        if (enough() || Clock::now() >= deadline) {
            done = true;
            break;
        }
        if (received) {
            continue;
        }
        // Bounded, so that a stop that found the receive thread busy is seen all the same.
        const auto left = deadline - Clock::now();
        const auto wait =
            left > channel.recheck ? channel.recheck : std::chrono::ceil<std::chrono::milliseconds>(left);
        const auto woke = leaderWake_.WaitFor(DataFd(), POLLIN, wait);
        if (woke == platform::WakeEvent::Wait::Woken) {
            leaderWake_.Clear();
        } else if (woke == platform::WakeEvent::Wait::Error) {
            break;
        }
    }
    leading_.store(false);
    // The receive thread's wait watches the descriptor again, and wakes at once for what waits there.
    WatchIdle(DataFd());
    return done;
}

void GVSPReceiver::WakeLeader() {
    leaderWake_.Signal();
}

bool GVSPReceiver::Drain() {
    const auto r = idle_->Receive(*channel_->socket, idle_->Capacity());
    return r.Ok() && r.bytes > 0;
}

std::size_t GVSPReceiver::ReceiveFromSocket() {
    platform::Socket& socket = *channel_->socket;
    if (!acquiring_ || !batch_) {
        DatagramBatch& batch = *idle_;
        const auto r = batch.Receive(socket, batch.Capacity());
        if (!r.Ok() || r.bytes == 0) {
            return 0;
        }
        for (std::size_t i = 0; i < r.bytes; ++i) {
            if (batch.Truncated(i)) {
                channel_->countDropped(1);
            } else if (acquiring_ && batch.Length(i) > 0) {
                assembler_.Feed(batch.Gather(i), batch.Sender(i));
            }
        }
        return r.bytes;
    }

    // Coalesced datagrams come one per call, up to a batch's worth before requests are looked at.
    std::size_t received = 0;
    std::size_t got = 0;
    do {
        got = ReceiveAimed();
        received += got;
    } while (got != 0 && oneAtATime_ && received < DatagramBatch::kMaxMessages &&
             !requestWaiting_.load(std::memory_order_acquire));
    return received;
}

std::size_t GVSPReceiver::ReceiveAimed() {
    DatagramBatch& batch = *batch_;
    // An aim that found nothing waiting still holds: the block under assembly stays leased until
    // datagrams or a request change it.
    if (!aimed_) {
        // A coalesced datagram's slot is aimed at as many packets as it holds.
        asked_ = oneAtATime_        ? 1
                 : leaderCalls_ > 0 ? std::min(kLeaderAsk, batch.Capacity())
                                    : batch.Capacity();
        placement_.Aim(batch, asked_, asked_ == 1 ? 0 : 1);
        aimed_ = true;
    }
    const bool wasOpen = assembler_.BlockOpen();
    const auto r = batch.Receive(*channel_->socket, asked_);
    const std::size_t received = r.Ok() ? r.bytes : 0;
    emptied_ = received < asked_;
    if (received == 0) {
        return 0;
    }
    aimed_ = false;
    if (stoppedCoalescing_) {
        SplitUnmarkedRuns(batch, received);
    }
    if (coalescing_) {
        bool coalesced = false;
        std::size_t packets = 0;
        for (std::size_t i = 0; i < received; ++i) {
            const std::size_t segments = batch.Segments(i);
            if (segments > 1) {
                coalesced = true;
                largestSegment_ = std::max(largestSegment_, batch.SegmentSize(i));
            }
            packets += segments;
        }
        bool shortRuns = false;
        if (oneAtATime_) {
            ++runCalls_;
            runPackets_ += packets;
            if (runCalls_ == DatagramBatch::kMaxMessages) {
                shortRuns = runPackets_ < kShortRun * runCalls_;
                runCalls_ = 0;
                runPackets_ = 0;
            }
        }
        if (shortRuns && largestSegment_ != 0 && !channel_->socket->SetCoalescedReceive(false)) {
            stoppedCoalescing_ = true;
            coalescing_ = false;
            oneAtATime_ = false;
        } else {
            // Leaders, trailers and stray datagrams come alone between the runs; only many in a row show
            // that the runs have stopped coming coalesced.
            aloneInARow_ = coalesced ? 0 : aloneInARow_ + received;
            oneAtATime_ = coalesced || (oneAtATime_ && aloneInARow_ < DatagramBatch::kMaxMessages);
        }
    }
    if (const uint64_t dropped = placement_.Dispatch(batch, received); dropped != 0) {
        channel_->countDropped(dropped);
    }
    if (wasOpen && !assembler_.BlockOpen()) {
        leaderCalls_ = kLeaderCalls;
    } else if (assembler_.NextLanding()) {
        leaderCalls_ = 0;
    } else if (leaderCalls_ > 0) {
        --leaderCalls_;
    }
    coalescedPackets_.store(placement_.CoalescedPackets(), std::memory_order_relaxed);
    return received;
}

void GVSPReceiver::SplitUnmarkedRuns(DatagramBatch& batch, std::size_t received) {
    // The packets' own headers show the segment size the kernel no longer says. Runs are not all of one
    // size: the last payload packet of a block comes with the trailer, in a run of its own size. Taken
    // whole, a run would lose all its packets but the first.
    for (std::size_t i = 0; i < received; ++i) {
        if (batch.Segments(i) != 1 || batch.Length(i) <= 2 * GVSP::kStandardHeaderSize) {
            continue;
        }
        // Most datagrams are single payload packets that lie exactly on the place they were aimed at: one
        // that could hold more ends in a trailer, which is looked for there, without copying it out.
        if (batch.Landed(i, 0) && !GVSP::MayEndInTrailer(batch.Head(i, 0), batch.Placed(i, 0))) {
            continue;
        }
        batch.SetSegmentSize(i, GVSP::CoalescedSegmentSize(batch.Gather(i), largestSegment_));
    }
}

std::chrono::microseconds GVSPReceiver::RingPause() const {
    using std::chrono::microseconds;
    const microseconds retire = 2 * ring_.RetireTime() + kRingPauseMargin;
    if (!acquiring_) {
        return microseconds{0};
    }
    if (!assembler_.BlockOpen()) {
        const std::optional<int64_t> end = pace_.NextEnd();
        if (!end) {
            return microseconds{0};
        }
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        const auto until =
            std::chrono::duration_cast<microseconds>(std::chrono::nanoseconds(*end - now)) + retire;
        return until.count() > 0 ? std::min(until, kLongestFramePause) : microseconds{0};
    }
    const platform::PacketRing::BlockTaken& last = ring_.LastTaken();
    const uint64_t rest = assembler_.BytesToCome();
    if (rest == 0 || last.bytes == 0 || last.nanoseconds == 0) {
        return microseconds{0};
    }
    // At the pace the last block filled (a block the kernel handed over before it was full, as happens
    // to the one a frame starts in, shows the pace as well), and the retire time of the block the frame
    // ends in.
    const double restNs =
        static_cast<double>(rest) * static_cast<double>(last.nanoseconds) / static_cast<double>(last.bytes);
    const auto wait = microseconds(static_cast<int64_t>(std::min(restNs / 1000.0, 1e9))) + retire;
    return std::min(wait, kLongestRingPause);
}

bool GVSPReceiver::ReceiveFromRing() {
    // A block at a time, so that requests and the stop are not held up by a full ring.
    return ring_.ConsumeBlock([&](std::span<const uint8_t> payload, const platform::SocketAddress& sender) {
        if (payload.size() > kMaxDatagram) {
            channel_->countDropped(1);
        } else if (!payload.empty()) {
            const bool wasOpen = assembler_.BlockOpen();
            assembler_.Feed(payload, sender);
            if (assembler_.BlockOpen() != wasOpen) {
                if (wasOpen) {
                    pace_.Ended(ring_.PacketTime());
                } else {
                    pace_.Started(ring_.PacketTime());
                }
            }
        }
    });
}

}  // namespace zembrak::GenTL
