/*
 * Plays the sending half of a GigE Vision camera. Start seeds the stream registers and opens a UDP
 * socket and a TCP listener; after that, register writes reach OnRegisterWrite, which can launch
 * FreeRun on its own thread. FreeRun renders a frame from the current registers and passes it to
 * SendFrame, which callers can also use directly and which picks TCP or GVSP by a register. State
 * is split over three mutexes: lock_ for faults, logs and the block counter, tcpLock_ for the
 * connected client, runLock_ for the free-running thread.
 */
#include "sim/gev/GEVSimStream.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "gentl/core/StreamFrameHeader.h"
#include "gentl/gev/GVCPCodec.h"
#include "gentl/gev/GVSPCodec.h"
#include "platform/ByteOrder.h"
#include "sim/gev/GEVSimCamera.h"

namespace zembrak::sim {
namespace {

namespace GVSP = GenTL::GVSP;
using platform::Socket;
using platform::SocketAddress;

constexpr size_t kGreetingBytes = 64 + 11;

}  // namespace

GEVSimStream::GEVSimStream(Options options) : options_(options) {}

// The threads work on this object's members, and destroying a std::thread that is still joinable
// ends the process, so they have to be joined here.
GEVSimStream::~GEVSimStream() {
    Stop();
}

// SetU32 does not notify observers, so the payload size is computed by a direct call once geometry
// and format are set. The observer registered here captures this and Stop does not withdraw it, so
// the stream must outlive later writes to the register map.
void GEVSimStream::Start(GEVSimCamera& camera) {
    camera_ = &camera;
    auto& regs = camera.Registers();
    const uint32_t channels = std::max<uint32_t>(camera.Config().streamChannels, 1);
    for (uint32_t c = 0; c < channels; ++c) {
        // Offset 4 within a channel's block is its packet size, SCPS: for channel 1 that is 0x0D00
        // + 0x40 + 4 = 0x0D44.
        regs.SetU32(GEVSimRegisterMap::kStreamChannelBase + c * GEVSimRegisterMap::kStreamChannelStride + 4,
                    kDefaultPacketSize);
    }
    regs.SetU32(kWidth, options_.width);
    regs.SetU32(kHeight, options_.height);
    regs.SetU32(kPixelFormat, options_.pixelFormat);
    UpdatePayloadSize();
    regs.SetU32(kTestPattern, static_cast<uint32_t>(GEVSimTestPattern::Kind::ColorBarMoving));
    // The default interval of 20 ms gives 50 frames per second; an interval of 0 counts as 1 ms
    // and gives 1000.
    SetFloat(kFrameRate, 1000.0F / static_cast<float>(std::max<int64_t>(options_.frameInterval.count(), 1)));
    SetFloat(kExposureTime, static_cast<float>(kNominalExposureUs));
    SetFloat(kGain, 0.0F);
    regs.AddWriteObserver(
        [this](uint32_t address, std::span<const uint8_t> data) { OnRegisterWrite(address, data); });

    const uint32_t address = camera.CurrentAddress();
    std::error_code ec;
    Socket udp = Socket::UDP(ec);
    if (!ec && !udp.Bind(SocketAddress(address, kOpeningPort))) {
        // Taken before the socket moves into the receiver. SendGVSP sends through this same
        // socket, so this is also the address the stream packets come from.
        source_ = udp.LocalAddress(ec);
        (void)opening_.Start(std::move(udp), 2048,
                             [this](std::span<const uint8_t> data, const SocketAddress&) {
                                 const std::lock_guard guard(lock_);
                                 openings_.emplace_back(data.begin(), data.end());
                                 changed_.notify_all();
                             });
    }
    // Cleared before the accept thread exists; left over from an earlier Stop, it would end the
    // loop at once.
    stopping_ = false;
    listener_ = Socket::TCP(ec);
    if (!ec) {
        (void)listener_.SetReuseAddress(true);
        // Bind and Listen yield an error that is false on success. If either fails no thread
        // starts, and Stop then skips the join.
        if (!listener_.Bind(SocketAddress(address, kTCPBasePort)) && !listener_.Listen()) {
            acceptThread_ = std::thread([this] { AcceptLoop(); });
        }
    }
}

// The order matters. The free-running sender ends first because it uses both transports. The
// accept thread is joined before its listener is closed, and the client is closed after that, when
// no new connection can take its place. The destructor calls this again after an explicit Stop,
// hence the joinable checks.
void GEVSimStream::Stop() {
    StopFreeRun();
    stopping_ = true;
    if (acceptThread_.joinable()) {
        (void)listener_.Shutdown();
        acceptThread_.join();
    }
    listener_.Close();
    {
        const std::lock_guard guard(tcpLock_);
        (void)tcpClient_.Shutdown();
        tcpClient_.Close();
    }
    opening_.Stop();
}

void GEVSimStream::AcceptLoop() {
    while (!stopping_.load()) {
        std::error_code ec;
        // The short timeout lets the loop look at stopping_ regularly even when no host connects.
        Socket client = listener_.Accept(std::chrono::milliseconds(100), ec);
        if (!client.IsOpen()) {
            continue;
        }
        std::vector<uint8_t> greeting(kGreetingBytes);
        const auto r = client.ReceiveAll(greeting, std::chrono::milliseconds(2000));
        // A host that sends less than the full greeting is logged with the bytes that did arrive.
        greeting.resize(r.bytes);
        // The connection is ready for frames before a waiter learns of it.
        {
            // There is one client at a time: a new connection shuts down and replaces the one
            // before it.
            const std::lock_guard guard(tcpLock_);
            (void)tcpClient_.Shutdown();
            tcpClient_ = std::move(client);
        }
        {
            const std::lock_guard guard(lock_);
            greetings_.push_back(std::move(greeting));
        }
        changed_.notify_all();
    }
}

void GEVSimStream::SetFaults(const GEVSimStreamFaults& faults) {
    const std::lock_guard guard(lock_);
    faults_ = faults;
}

// Caps are forced into 1 to 64, so {0, 3, 100} becomes {1, 3, 64}, and an empty list becomes {64}.
// The position restarts at 0 because the old one could lie past the end of a shorter list.
void GEVSimStream::SetSegmentedSend(bool on, std::vector<std::size_t> runs) {
    const std::lock_guard guard(lock_);
    segmented_ = on;
    segmentRuns_ = runs.empty() ? std::vector<std::size_t>{64} : std::move(runs);
    for (std::size_t& run : segmentRuns_) {
        run = std::clamp<std::size_t>(run, 1, 64);
    }
    nextRun_ = 0;
}

void GEVSimStream::SetRunsWithoutSegmentSize(bool on) {
    const std::lock_guard guard(lock_);
    runsWithoutSegmentSize_ = on;
}

// Before Start there are no registers to read and the options alone decide; afterwards the
// registers do, so a host's changes show in the next frame.
GEVSimFrame GEVSimStream::GeneratedFrame(uint64_t blockId) const {
    GEVSimTestPattern::Settings settings;
    settings.width = options_.width;
    settings.height = options_.height;
    settings.pixelFormat = options_.pixelFormat;
    if (camera_ != nullptr) {
        const auto& regs = camera_->Registers();
        settings.width = regs.ReadU32(kWidth);
        settings.height = regs.ReadU32(kHeight);
        settings.pixelFormat = regs.ReadU32(kPixelFormat);
        settings.kind = static_cast<GEVSimTestPattern::Kind>(regs.ReadU32(kTestPattern));
        const double exposure = ReadFloat(kExposureTime);
        const double gain = ReadFloat(kGain);
        if (std::isfinite(exposure) && std::isfinite(gain)) {
            // Gain is an amplitude ratio in dB: 20000 us at 0 dB gives 2.0, and 10000 us at 20 dB
            // gives 10.0. Non-finite register values leave the brightness at its default.
            settings.brightness = exposure / kNominalExposureUs * std::pow(10.0, gain / 20.0);
        }
    }
    // A format the pattern cannot draw is sent, and labelled, as Mono8. UpdatePayloadSize counts
    // one byte per pixel in that case, so the two agree.
    if (GEVSimTestPattern::BytesPerPixel(settings.pixelFormat) == 0) {
        settings.pixelFormat = GEVSimTestPattern::kMono8;
    }
    GEVSimFrame frame;
    frame.width = settings.width;
    frame.height = settings.height;
    frame.pixelFormat = settings.pixelFormat;
    frame.blockId = blockId;
    // Derived from the block number rather than a clock, so block 5 carries 5000 on every run.
    frame.timestamp = blockId * 1000;
    frame.pixels = GEVSimTestPattern::Render(settings, blockId);
    return frame;
}

// Multiplies in 64 bits and caps the result to what the register holds: 64 x 48 in Mono8 gives
// 3072, while 100000 x 50000 is stored as 4294967295.
void GEVSimStream::UpdatePayloadSize() {
    auto& regs = camera_->Registers();
    const uint64_t bytes =
        uint64_t{regs.ReadU32(kWidth)} * regs.ReadU32(kHeight) *
        std::max<uint32_t>(GEVSimTestPattern::BytesPerPixel(regs.ReadU32(kPixelFormat)), 1);
    regs.SetU32(kPayloadSize, static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX)));
}

// The register holds the float's bit pattern, not a rounded number: 50.0 is stored as 0x42480000.
// Needs camera_, so it is for use after Start.
float GEVSimStream::ReadFloat(uint32_t address) const {
    return std::bit_cast<float>(camera_->Registers().ReadU32(address));
}

void GEVSimStream::SetFloat(uint32_t address, float value) {
    camera_->Registers().SetU32(address, std::bit_cast<uint32_t>(value));
}

// An explicit block ID also moves the counter: after a frame sent as block 7, the next one with ID
// 0 becomes block 8. The counter advances even when sending fails. lock_ is released before the
// send because SendGVSP takes it again.
bool GEVSimStream::SendFrame(uint32_t channel, const GEVSimFrame& frame) {
    uint64_t blockId = frame.blockId;
    {
        const std::lock_guard guard(lock_);
        if (blockId == 0) {
            blockId = nextBlock_;
        }
        nextBlock_ = blockId + 1;
    }
    // With the TCP register set, the channel number plays no part, and a missing client makes the
    // send fail rather than fall back to GVSP.
    const bool tcp = camera_ != nullptr && camera_->Registers().ReadU32(kTCPStreamEnable) != 0;
    const bool ok = tcp ? SendTCP(frame, blockId) : SendGVSP(channel, frame, blockId);
    if (ok) {
        ++framesSent_;
    }
    return ok;
}

bool GEVSimStream::SendTCP(const GEVSimFrame& frame, uint64_t blockId) {
    GenTL::StreamFrameHeader header;
    header.payloadType = GVSP::PAYLOAD_IMAGE;
    header.width = frame.width;
    header.height = frame.height;
    header.pixelFormat = frame.pixelFormat;
    header.payloadSize = static_cast<uint32_t>(frame.pixels.size());
    header.blockId = blockId;
    header.timestamp = frame.timestamp;
    const auto head = header.Build();
    // Held across both sends, so that header and pixels stay together and neither AcceptLoop nor
    // DropTCPConnection can exchange the client in the middle of a frame.
    const std::lock_guard guard(tcpLock_);
    if (!tcpClient_.IsOpen()) {
        return false;
    }
    const auto timeout = std::chrono::milliseconds(2000);
    return tcpClient_.SendAll(head, timeout).Ok() && tcpClient_.SendAll(frame.pixels, timeout).Ok();
}

bool GEVSimStream::SendGVSP(uint32_t channel, const GEVSimFrame& frame, uint64_t blockId) {
    if (camera_ == nullptr || !opening_.Running()) {
        return false;
    }
    const uint32_t base =
        GEVSimRegisterMap::kStreamChannelBase + channel * GEVSimRegisterMap::kStreamChannelStride;
    const uint32_t port = camera_->Registers().ReadU32(base) & 0xFFFF;
    const uint32_t host = camera_->Registers().ReadU32(base + 0x18);
    const uint32_t packetSize = camera_->Registers().ReadU32(base + 4) & 0xFFFF;
    const bool ext = options_.extendedId;
    const size_t header =
        GVSP::kIPUDPOverhead + (ext ? GVSP::kExtendedHeaderSize : GVSP::kStandardHeaderSize);
    // Port 0 means the host has set no destination. A packet size that only covers the headers
    // would leave no room for payload, and the subtraction below relies on this check.
    if (port == 0 || packetSize <= header) {
        return false;
    }
    // SCPS counts the IP and UDP headers too. With 36 bytes of headers, 1400 leaves 1364, so a
    // 3072-byte frame takes packets of 1364, 1364 and 344 bytes.
    const size_t chunk = packetSize - header;
    const SocketAddress to(host, static_cast<uint16_t>(port));

    // Held until the last packet is out: a change of faults or segmentation waits for the next
    // frame, and the packets of one frame stay together in sent_.
    const std::lock_guard guard(lock_);
    const auto packets = BuildBlock(frame, blockId, chunk, ext, faults_);
    for (std::size_t i = 0; i < packets.size();) {
        std::size_t n = 1;
        if (segmented_) {
            // Runs the kernel sends in one piece: at most 64 datagrams and (on loopback) under 64 KiB.
            const std::size_t maxRun = segmentRuns_[nextRun_];
            // Each pass uses up one cap, even if the run ends up shorter: caps {2, 5} apply as 2,
            // 5, 2 and so on.
            nextRun_ = (nextRun_ + 1) % segmentRuns_.size();
            constexpr std::size_t kMaxRunBytes = 65000;
            const std::size_t size = packets[i].size();
            std::size_t bytes = size;
            // The kernel cuts a run at the size of its first packet, so just the last one may be
            // shorter. Packets of 44, 1372, 1372, 352 and 16 bytes go out as 44 alone, the next
            // three together, then 16 alone.
            while (i + n < packets.size() && n < maxRun && bytes + packets[i + n].size() <= kMaxRunBytes &&
                   packets[i + n].size() <= size && packets[i + n - 1].size() == size) {
                bytes += packets[i + n].size();
                ++n;
            }
        }
        if (n == 1) {
            (void)opening_.socket().SendTo(packets[i], to);
        } else {
            std::vector<uint8_t> run;
            for (std::size_t k = i; k < i + n; ++k) {
                run.insert(run.end(), packets[k].begin(), packets[k].end());
            }
            if (runsWithoutSegmentSize_) {
                (void)opening_.socket().SendTo(run, to);
            } else {
                (void)opening_.socket().SendToSegmented(run, packets[i].size(), to);
            }
        }
        // The log keeps single datagrams even when they left as one run, so it reads the same with
        // and without segmentation. Send results are ignored, so an entry does not prove delivery.
        for (std::size_t k = i; k < i + n; ++k) {
            sent_.push_back(packets[k]);
        }
        i += n;
    }
    return true;
}

// The leader has packet ID 0, payload counts from 1 and the trailer takes the next ID: 10 bytes
// with a chunk of 4 give payload packets 1 to 3 of 4, 4 and 2 bytes and trailer 4. The chunk must
// not be 0, or the loop would not advance.
std::vector<std::vector<uint8_t>> GEVSimStream::BuildBlock(const GEVSimFrame& frame, uint64_t blockId,
                                                           size_t chunk, bool ext,
                                                           const GEVSimStreamFaults& faults) {
    std::vector<std::vector<uint8_t>> packets;
    GVSP::Leader leader;
    leader.type.raw = GVSP::PAYLOAD_IMAGE;
    leader.timestamp = frame.timestamp;
    leader.pixelFormat = frame.pixelFormat;
    leader.width = frame.width;
    leader.height = frame.height;
    if (!faults.dropLeader) {
        packets.push_back(GVSP::BuildImageLeader({blockId, 0, ext}, leader));
    }

    std::vector<std::vector<uint8_t>> payload;
    uint32_t packetId = 1;
    for (size_t at = 0; at < frame.pixels.size(); at += chunk, ++packetId) {
        const size_t n = std::min(chunk, frame.pixels.size() - at);
        auto data = std::span(frame.pixels).subspan(at, n);
        if (faults.truncateTo != 0) {
            data = data.first(std::min(n, faults.truncateTo));
        }
        if (std::find(faults.dropPackets.begin(), faults.dropPackets.end(), packetId) !=
            faults.dropPackets.end()) {
            // The ID is still used up, so the receiver sees a gap and the trailer's ID stays the
            // same as without the loss.
            continue;
        }
        const uint64_t id = faults.wrongBlockId ? blockId + 1000 : blockId;
        payload.push_back(GVSP::BuildPayload({id, packetId, ext}, data));
        if (faults.duplicate) {
            payload.push_back(payload.back());
        }
    }
    if (faults.reorder) {
        // Packets 1 2 3 4 5 become 2 1 4 3 5; an odd last one stays put. Combined with duplicate,
        // each pair is two copies of one packet, so the order does not change.
        for (size_t i = 0; i + 1 < payload.size(); i += 2) {
            std::swap(payload[i], payload[i + 1]);
        }
    }
    if (faults.beyondBuffer) {
        // Added after the reordering, so it comes last before the trailer, and it carries the true
        // block ID even when wrongBlockId is set.
        const std::vector<uint8_t> junk(chunk, 0xEE);
        payload.push_back(GVSP::BuildPayload({blockId, 100000, ext}, junk));
    }
    packets.insert(packets.end(), payload.begin(), payload.end());
    if (!faults.dropTrailer) {
        packets.push_back(
            GVSP::BuildTrailer({blockId, packetId, ext}, GVSP::PAYLOAD_IMAGE, frame.height, std::nullopt));
    }
    return packets;
}

std::vector<std::vector<uint8_t>> GEVSimStream::SentPackets() const {
    const std::lock_guard guard(lock_);
    return sent_;
}

void GEVSimStream::ClearSent() {
    const std::lock_guard guard(lock_);
    sent_.clear();
}

std::vector<std::vector<uint8_t>> GEVSimStream::OpeningDatagrams() const {
    const std::lock_guard guard(lock_);
    return openings_;
}

std::vector<std::vector<uint8_t>> GEVSimStream::TCPGreetings() const {
    const std::lock_guard guard(lock_);
    return greetings_;
}

// Counts the connections logged since construction, including closed ones. To wait for a reconnect
// after one earlier connection, ask for 2. Returns false on timeout.
bool GEVSimStream::WaitForTCPClients(size_t connections, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, timeout, [&] { return greetings_.size() >= connections; });
}

void GEVSimStream::DropTCPConnection() {
    const std::lock_guard guard(tcpLock_);
    (void)tcpClient_.Shutdown();
    tcpClient_.Close();
}

SocketAddress GEVSimStream::StreamSource() const {
    return source_;
}

// Matches the address a write starts at and reads its first four bytes as a big-endian value;
// shorter writes are ignored.
void GEVSimStream::OnRegisterWrite(uint32_t address, std::span<const uint8_t> data) {
    if (data.size() < 4) {
        return;
    }
    const uint32_t value = platform::LoadBE32(data, 0);
    if (address == kWidth || address == kHeight || address == kPixelFormat) {
        UpdatePayloadSize();
    } else if (address == kAcquisitionStart && value != 0) {
        // The previous sender is joined without the lock: it takes the lock once more before it ends.
        std::thread previous;
        {
            const std::lock_guard guard(runLock_);
            if (freeRunning_) {
                return;
            }
            // A sender that was told to stop leaves a joinable thread behind, and assigning a new
            // thread over it would end the process.
            previous = std::move(freeRunThread_);
        }
        if (previous.joinable()) {
            previous.join();
        }
        const std::lock_guard guard(runLock_);
        // Checked again because the lock was free during the join, when another start may have
        // launched a sender.
        if (!freeRunning_ && !freeRunThread_.joinable()) {
            freeRunning_ = true;
            freeRunThread_ = std::thread([this] { FreeRun(); });
        }
    } else if (address == kAcquisitionStop && value != 0) {
        // Runs on the control channel's thread; the sender ends on its own and is joined later.
        const std::lock_guard guard(runLock_);
        freeRunning_ = false;
        runWake_.notify_all();
    }
}

void GEVSimStream::FreeRun() {
    // Frames keep to a fixed schedule from the start, whatever time sending takes, so the rate the host
    // measures is the rate set; a rate change takes effect from the next frame.
    auto due = std::chrono::steady_clock::now();
    std::unique_lock lock(runLock_);
    while (freeRunning_) {
        // Released while a frame is built and sent, so that a start or stop write does not have to
        // wait for it.
        lock.unlock();
        uint64_t block = 0;
        {
            const std::lock_guard guard(lock_);
            // Only looked at here, as the pattern depends on the block number; SendFrame advances
            // the counter.
            block = nextBlock_;
        }
        (void)SendFrame(0, GeneratedFrame(block));
        double rate = ReadFloat(kFrameRate);
        // The host can write any bit pattern, so NaN and infinity count as 1 frame per second and
        // the rest is held between 1 and 1000. A rate of 50 moves the due time on by 20 ms.
        rate = std::isfinite(rate) ? std::clamp(rate, 1.0, kMaxFrameRate) : 1.0;
        due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / rate));
        // A sender that fell behind goes on from now rather than sending the frames it missed in a burst.
        due = std::max(due, std::chrono::steady_clock::now());
        lock.lock();
        // The flag is tested under the lock before sleeping, so a stop that came during the send
        // is not missed, and a later one cuts the wait short.
        runWake_.wait_until(lock, due, [this] { return !freeRunning_; });
    }
}

// Waits for the sender to end, unlike a write to the stop register. The thread is moved out and
// joined without runLock_, which FreeRun takes again after each frame; joining with it held would
// deadlock.
void GEVSimStream::StopFreeRun() {
    std::thread thread;
    {
        const std::lock_guard guard(runLock_);
        freeRunning_ = false;
        thread = std::move(freeRunThread_);
    }
    runWake_.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
}

}  // namespace zembrak::sim
