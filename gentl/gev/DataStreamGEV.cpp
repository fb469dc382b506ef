/*
 * Implements a camera stream that fills buffers either from UDP datagrams or from frames sent over
 * one TCP connection, the mode being read once at each start. On the datagram path Open starts the
 * socket's receive thread, which runs the receiver's loop, and a start or stop only begins or ends
 * a block assembly in it. On the TCP path each start creates a thread that connects, reads a
 * header, leases a buffer, fills it and delivers it, and the stop joins that thread. Both paths
 * share the acquiring_ flag, which the TCP thread polls to know when to leave. The datagram path
 * needs Open before the start, since that binds the socket and starts its thread.
 */
#include "gentl/gev/DataStreamGEV.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/ModuleTypeTag.h"
#include "gentl/gev/GVCPCodec.h"
#include "platform/MutexLock.h"
#include "platform/Settings.h"

namespace zembrak::GenTL {
namespace {

using platform::IOStatus;

// Sent with its terminating zero, 23 bytes in all, whereas the TCP greeting below goes out as its
// 11 characters without one.
constexpr char kOpeningText[] = "[zembrak] dummy packet";
constexpr char kSecondGreeting[] = "VEXA CLIENT";

// Keep-alive lets the TCP stack notice a camera that vanished without closing the connection:
// after 1 s of silence it probes every 100 ms. The stream thread sends nothing after its greeting,
// so it would not find out by a failed send.
TCPClient::Options StreamClientOptions() {
    TCPClient::Options options;
    options.receiveTimeoutMs = 0;
    options.keepAlive = 1;
    options.keepAliveIdleMs = 1000;
    options.keepAliveIntervalMs = 100;
    return options;
}

}  // namespace

// The pump registered with the stream event points at a member of this object, so the destructor
// has to take it back before that member goes away.
DataStreamGEV::DataStreamGEV(const DeviceDiscoveryRecord& record, int32_t channel)
    : TCPClient(StreamClientOptions()), record_(DeviceDiscoveryRecord::ForModule(record)), channel_(channel) {
    tag_ = static_cast<int32_t>(TAG_DATA_STREAM) + FAMILY_GEV;
    SetTLType("GEV");
    EnablePacketTables();
    StreamEvent().SetPump(&receiver_);
}

// Members are destroyed before the base classes, so whatever can still reach receiver_, tcpLock_
// or tcpWake_ has to end in this body: first the event's pump, then the acquisition with its TCP
// thread, then the socket's receive thread. Leaving this to the base destructors would let a
// thread run on destroyed members.
DataStreamGEV::~DataStreamGEV() {
    StreamEvent().SetPump(nullptr);
    if (acquiring_.load()) {
        StopAcquisition(0);
    }
    UDPServer::Close();
    TCPClient::Disconnect();
}

std::string DataStreamGEV::NetworkStreamId(const DeviceDiscoveryRecord& record, std::string_view kind,
                                           int32_t index) {
    const auto mac = GVCP::PayloadMAC(record.acknowledge);
    // Six pairs of hex digits, five colons and the terminating zero make exactly 18 bytes.
    char macText[18];
    std::snprintf(macText, sizeof macText, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return GVCP::PayloadText(record.acknowledge, GVCP::kAckModel, GVCP::kAckNameWidth) + "(" + macText +
           ") " + std::string(kind) + "_" + std::to_string(index);
}

// Copies only the description; sizeFilled is left to the caller, which sets it once the data has
// really arrived. With a zero chunkFlag the two chunk fields stay as they were.
void DataStreamGEV::DescribeFrame(Buffer::Frame& frame, const StreamFrameHeader& header) {
    frame.dataSize = header.TotalSize();
    frame.width = header.width;
    frame.height = header.height;
    frame.pixelFormat = header.pixelFormat;
    frame.payloadType = GVSP::MapPayloadType(header.payloadType);
    frame.timestamp = header.timestamp;
    frame.frameId = header.blockId;
    frame.frameType = header.frameType;
    frame.triggerSource = header.triggerSource;
    if (header.chunkFlag != 0) {
        frame.containsChunkData = header.chunkDataSize > 0;
        frame.deliveredChunkPayloadSize = header.chunkDataSize;
    }
}

int32_t DataStreamGEV::GetID(char* buffer, uint64_t* size) {
    if (buffer == nullptr || size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // The 256 bytes asked for exceed the longest possible text, so snprintf cannot truncate: 32
    // for the model, 19 for the MAC with its parentheses, 8 for " Stream_" and at most 11 for the
    // channel make 70.
    if (*size < 256) {
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    const auto& ack = record_.acknowledge;
    // The model name field is 32 bytes and need not be terminated.
    char model[33] = {};
    std::memcpy(model, ack.data() + GVCP::kAckModel, 32);
    const uint8_t* mac = ack.data() + GVCP::kAckMAC;
    const int n =
        std::snprintf(buffer, static_cast<std::size_t>(*size), "%s(%02x:%02x:%02x:%02x:%02x:%02x) Stream_%d",
                      model, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], channel_);
    *size = n > 0 ? static_cast<uint64_t>(n) : 0;
    return GC_ERR_SUCCESS;
}

// The second lookup runs on whatever failure the first one gives, and a failure of both is
// reported as an invalid address whatever its real cause was.
int32_t DataStreamGEV::Read(uint64_t address, void* buffer, uint64_t* size) {
    if (Base::Read(address, buffer, size) == GC_ERR_SUCCESS) {
        return GC_ERR_SUCCESS;
    }
    if (DataStream::Read(address, buffer, size) == GC_ERR_SUCCESS) {
        return GC_ERR_SUCCESS;
    }
    return GC_ERR_INVALID_ADDRESS;
}

// Missing arguments, unknown addresses and a mode value that is not 4 bytes long are ignored
// without an error. A new TCP stream mode takes effect at the next StartAcquisition; a running
// acquisition keeps its path. The value is kept twice, in the atomic that the start reads and in
// the register page that Read answers from.
int32_t DataStreamGEV::Write(uint64_t address, const void* buffer, uint64_t* size) {
    if (size == nullptr || (*size > 0 && buffer == nullptr)) {
        return GC_ERR_SUCCESS;
    }
    if (address == kBufferHandlingModeAddress) {
        (void)DataStream::Write(address, buffer, size);
    } else if (address == kTCPStreamModeAddress && *size == 4) {
        int32_t value = 0;
        std::memcpy(&value, buffer, sizeof value);
        tcpStreamMode_.store(value);
        StoreInRegisterPage(address, buffer, *size);
    }
    return GC_ERR_SUCCESS;
}

int32_t DataStreamGEV::OpenWithCredentials(const std::string&, const std::string&) {
    return NotImplemented();
}

int32_t DataStreamGEV::Open() {
    std::string host = "0.0.0.0";
    if (const auto* pair = record_.SelectedAddress(); pair != nullptr) {
        const auto* b = reinterpret_cast<const uint8_t*>(&pair->address);
        host = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
               std::to_string(b[3]);
    }
    // A previous receive thread ends first: from here on requests wait for the new one.
    UDPServer::Close();
    // Announced before the thread exists, so that a request made right after Open waits for it. It
    // is withdrawn when the open fails, because no thread would then come to answer.
    receiver_.ExpectThread(true);
    if (UDPServer::Open(host.c_str()) != 0) {
        receiver_.ExpectThread(false);
    }
    return GC_ERR_SUCCESS;
}

// The acquisition stops first, while the receive thread is still there to give up its block; only
// then is the socket closed and the thread ended.
int32_t DataStreamGEV::Close() {
    if (acquiring_.load()) {
        StopAcquisition(0);
    }
    UDPServer::Close();
    return GC_ERR_SUCCESS;
}

int32_t DataStreamGEV::GetStreamPort(uint16_t* port) {
    if (port == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    if (!IsRunning()) {
        return GC_ERR_ERROR;
    }
    *port = LocalAddress().Port();
    return GC_ERR_SUCCESS;
}

platform::SocketAddress DataStreamGEV::CameraAddress(uint16_t port) const {
    return platform::SocketAddress(GVCP::ReadU32(record_.acknowledge, GVCP::kAckCurrentIP), port);
}

// Both arguments are ignored, and a start while already acquiring succeeds without changing
// anything. The mode is sampled once here, so a later register write cannot split one start
// between the two paths.
int32_t DataStreamGEV::StartAcquisition(uint32_t, uint64_t) {
    if (acquiring_.load()) {
        return GC_ERR_SUCCESS;
    }
    const bool tcp = tcpStreamMode_.load() != 0;
    // The user may have changed the packet size since the stream was opened (jumbo frames are turned
    // on between connecting and starting): what counts is the value in force now.
    GVSPBlockAssembler::Settings settings;
    settings.cameraAddress = GVCP::ReadU32(record_.acknowledge, GVCP::kAckCurrentIP);
    if (!tcp && channelStateReader_) {
        const ChannelState state = channelStateReader_();
        settings.packetSize = state.packetSize;
        settings.sourcePort = state.sourcePort;
    }
    if (tcp) {
        // No GVSP acquisition runs, so the receive thread writes no statistics meanwhile.
        Statistics().ResetForStart();
        // Must precede the creation of the thread, whose loop runs only while the flag is set; set
        // afterwards, the thread could find it false and leave at once.
        acquiring_.store(true);
        // The previous stop may have left the client interrupted, which would hit the new thread's
        // first connect.
        TCPClient::ClearInterrupt();
        const platform::MutexLock guard(tcpLock_);
        tcpThreadRunning_ = true;
        tcpThread_ = std::thread([this] { TCPStreamThread(); });
        return GC_ERR_SUCCESS;
    }
    const bool ring = platform::Settings::Load().GetBool(platform::Settings::kGevPacketRing).value_or(false);
    // The receiver is set up before the opening datagram goes out, so that packets the camera
    // sends in response find an assembly ready for them.
    receiver_.Begin(settings, ring, ExpectedFrameSize());
    acquiring_.store(true);
    const auto opening =
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kOpeningText), sizeof kOpeningText);
    (void)UDPServer::SendTo(opening, CameraAddress(kCameraOpeningPort));
    return GC_ERR_SUCCESS;
}

// Whether a TCP thread has to be joined is decided by the thread itself, not by the mode register,
// which may have been rewritten since the start. A call without a running acquisition is allowed
// and finds nothing to join.
int32_t DataStreamGEV::StopAcquisition(uint32_t) {
    acquiring_.store(false);
    // Returns once the receive thread has given up the block under assembly.
    receiver_.End();
    std::thread thread;
    {
        // The thread object is moved out under the lock but joined after its release: WaitForStop
        // takes the same lock, so joining while holding it could deadlock. Taking the lock after
        // clearing acquiring_ also ensures that a pausing thread either sees the cleared flag or
        // is already waiting when the notification comes.
        const platform::MutexLock guard(tcpLock_);
        if (tcpThreadRunning_) {
            thread = std::move(tcpThread_);
            tcpThreadRunning_ = false;
        }
    }
    tcpWake_.notify_all();
    if (thread.joinable()) {
        // Wakes a connect in progress as well as a blocked receive.
        TCPClient::Interrupt();
        thread.join();
        // Only after the join, since until then the stream thread may still be using the
        // connection.
        TCPClient::Disconnect();
    } else {
        Statistics().ResetTimingRings();
    }
    return GC_ERR_SUCCESS;
}

int32_t DataStreamGEV::FlushQueue(int32_t operation) {
    int32_t rc = GC_ERR_SUCCESS;
    // Running the flush between batches keeps the receive thread from writing to a buffer while it
    // is moved between the queues.
    receiver_.BetweenBatches([&] { rc = DataStream::FlushQueue(operation); });
    return rc;
}

void DataStreamGEV::OnReceive(std::span<const uint8_t> data, const platform::SocketAddress& from) {
    receiver_.Feed(data, from);
}

void DataStreamGEV::ReceiveLoop() {
    const int64_t priority = platform::Settings::Load()
                                 .GetInteger(platform::Settings::kGevReceivePriority)
                                 .value_or(kDefaultReceivePriority);
    // The receiver is not part of the socket class, so it gets the loop's operations as callbacks
    // bound to this object. The channel lives on this thread's stack, which suffices because Run
    // occupies the thread for as long as it is used.
    GVSPReceiver::Channel channel{&ReceiveSocket(),
                                  [this] { return StopRequested(); },
                                  [this](int fd) { WaitReadable(fd); },
                                  [this](std::chrono::microseconds duration) { Pause(duration); },
                                  [this] { WakeReceiveThread(); },
                                  [this](uint64_t count) { CountDropped(count); },
                                  GVSPReceiver::GatherFor(ReceiveBufferBytes()),
                                  &ReceiveWake()};
    // Clamped while still 64 bits wide, so that the narrowing to int cannot change the value: a
    // setting of 150 becomes 99 and -5 becomes 0.
    channel.realtimePriority = static_cast<int>(std::clamp<int64_t>(priority, 0, 99));
    channel.receiveBufferBytes = ReceiveBufferBytes();
    receiver_.Run(channel);
}

GVSPBlockAssembler::Counters DataStreamGEV::ReceiveCounters() {
    return receiver_.Counters();
}

GVSPBlockAssembler::Settings DataStreamGEV::ReceiveSettings() {
    return receiver_.Settings();
}

// TCP stream mode.

void DataStreamGEV::SendSecondGreeting() {
    const auto greeting = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kSecondGreeting),
                                                   sizeof kSecondGreeting - 1);
    if (!TCPClient::Send(greeting, kConnectTimeout).Ok()) {
        // Dropping the connection is how the failure is reported: ConnectAndGreet returns
        // IsConnected afterwards.
        TCPClient::Disconnect();
    }
}

// Returns true if the acquisition is still running after the pause and false if a stop ended it,
// which is the reverse of what the name suggests.
bool DataStreamGEV::WaitForStop(std::chrono::milliseconds duration) {
    platform::MutexLock lock(tcpLock_);
    (void)lock.WaitFor(tcpWake_, duration, [this] { return !acquiring_.load(); });
    return acquiring_.load();
}

bool DataStreamGEV::ReadFrameHeader(StreamFrameHeader& header, int& error) {
    std::array<uint8_t, StreamFrameHeader::kSize> raw{};
    const auto failed = [&](const platform::IOResult& r) {
        // An orderly close and a successful read of zero bytes both mean that the peer has
        // finished, so both give error 1.
        if (r.status == IOStatus::Closed || (r.Ok() && r.bytes == 0)) {
            error = 1;
        } else {
            error = r.error ? r.error.value() : 1;
            if (r.error) {
                std::printf(" [DBG] recv error %d\n", r.error.value());
                std::fflush(stdout);
            }
        }
        return false;
    };
    // Realigns on the magic: a stray byte restarts the match, and a stray 'Z' starts a new one.
    std::size_t matched = 0;
    while (matched < StreamFrameHeader::kMagic.size()) {
        if (!acquiring_.load()) {
            error = 0;
            return false;
        }
        // One byte at a time, so that the search never consumes data beyond the magic. If a second
        // 'Z' arrives where a different byte 1 is expected, it is moved to raw[0] and matched
        // stays 1, so a header starting at that second 'Z' is still found.
        const auto r = TCPClient::Receive(std::span(raw.data() + matched, 1));
        if (!r.Ok() || r.bytes == 0) {
            return failed(r);
        }
        if (raw[matched] == StreamFrameHeader::kMagic[matched]) {
            ++matched;
        } else if (raw[matched] == StreamFrameHeader::kMagic[0]) {
            raw[0] = raw[matched];
            matched = 1;
        } else {
            matched = 0;
        }
    }
    const auto rest = std::span(raw).subspan(StreamFrameHeader::kMagic.size());
    const auto r = TCPClient::ReceiveAll(rest);
    if (!r.Ok() || r.bytes != rest.size()) {
        return failed(r);
    }
    header = *StreamFrameHeader::Parse(raw);
    return true;
}

// Reads and drops the frame's bytes so that the next read starts at the following header. A total
// of 1200000 bytes is requested as 524288, 524288 and 151424 if each read is filled; shorter reads
// only add rounds. The scratch memory is allocated at the first discard and reused by the thread.
// A failed read just returns, and the next header read then reports the connection.
void DataStreamGEV::DiscardFrame(uint64_t total, std::unique_ptr<uint8_t[]>& scratch) {
    if (!scratch) {
        scratch = std::make_unique<uint8_t[]>(kDiscardScratchSize);
    }
    while (total > 0 && acquiring_.load()) {
        const auto chunk = static_cast<std::size_t>(std::min<uint64_t>(total, kDiscardScratchSize));
        const auto r = TCPClient::Receive(std::span(scratch.get(), chunk));
        if (!r.Ok() || r.bytes == 0) {
            return;
        }
        total -= r.bytes;
    }
}

bool DataStreamGEV::ConnectAndGreet() {
    // Each channel has its own port, so channel 2 connects to 4904. The port 0 given to
    // CameraAddress below is irrelevant, as only the address text is used.
    const int32_t port = kTCPStreamBasePort + channel_;
    if (TCPClient::Connect(CameraAddress(0).AddressText().c_str(), port) != 0) {
        return false;
    }
    SendSecondGreeting();
    return IsConnected();
}

void DataStreamGEV::Reconnect() {
    if (!acquiring_.load()) {
        return;
    }
    // No lock is held across the connect: StopAcquisition interrupts it instead of waiting for it.
    TCPClient::Disconnect();
    if (!ConnectAndGreet()) {
        // Pausing only after a failed attempt keeps an unreachable camera from causing a busy
        // loop. The result can be ignored because the thread's loop checks acquiring_ itself.
        WaitForStop(kReconnectPause);
    }
}

void DataStreamGEV::TCPStreamThread() {
    // A failed first connect shows up as a failed header read, which reconnects.
    (void)ConnectAndGreet();
    std::unique_ptr<uint8_t[]> scratch;
    while (acquiring_.load()) {
        StreamFrameHeader header;
        int error = 0;
        if (!ReadFrameHeader(header, error)) {
            if (!acquiring_.load()) {
                break;
            }
            std::printf("socket error - %d\n", error);
            std::printf("Streaming port is disconnected, attempting to reconnect ...\n");
            std::fflush(stdout);
            Reconnect();
            continue;
        }
        const uint64_t total = header.TotalSize();
        BufferLease lease = AcquireBufferForBlock(-1);
        // Without a free buffer, or with one smaller than the frame, the frame is dropped but the
        // connection kept. The lease is released before the discard, so the buffer is not held
        // while the unwanted bytes drain.
        if (!lease || total > lease->Size()) {
            lease.Release();
            DiscardFrame(total, scratch);
            continue;
        }
        Buffer::Frame& frame = lease->FrameInfo();
        DescribeFrame(frame, header);
        // The data goes straight from the socket into the leased buffer without an intermediate
        // copy; the size check above keeps the write within its memory.
        const auto r = TCPClient::ReceiveAll(std::span(lease->Memory(), static_cast<std::size_t>(total)));
        if (!r.Ok() || r.bytes != total) {
            // The frame broke off: the buffer goes back to being free so it is used again, and the next
            // header read reports the broken connection.
            ReturnUnfilled(std::move(lease));
            continue;
        }
        // Set only once the whole frame has arrived. The frame reference points into the leased
        // buffer, so it must not be used after the lease is moved into DeliverBuffer below.
        frame.sizeFilled = total;
        Statistics().RecordFrame({.dataRateBytes = static_cast<uint32_t>(total),
                                  .setLatestImageSize = false,
                                  .latestImageSize = 0,
                                  .countBlockId = true,
                                  .blockId = header.blockId});
        (void)DeliverBuffer(std::move(lease));
    }
}

}  // namespace zembrak::GenTL
