/*
 * Receives the frames of one camera channel over UDP or TCP and fills them into leased buffers.
 * StartAcquisition clears the block state and, when tcpStreamMode_ is non-zero (it starts as 1),
 * connects and runs TcpStreamThread; otherwise it sends an opening datagram, and packets reach
 * OnPacket through OnReceive. packetLock_ guards the block being reassembled, tcpLock_ the
 * replacement of the connection and the hand-over of the thread, and clearing acquiring_ ends both
 * paths. For UDP, Open has to come before StartAcquisition, which does not bind the socket itself.
 */
#include "gentl/impl/DataStreamGEV.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "gentl/impl/GenTLErrorCode.h"
#include "gentl/impl/GvcpCodec.h"
#include "gentl/impl/ModuleTypeTag.h"

namespace zembrak::GenTL {
namespace {

using platform::IoStatus;

constexpr char kOpeningText[] = "[zembrak] dummy packet";
constexpr char kSecondGreeting[] = "VEXA CLIENT";
// OnPacket drops block IDs above the int64_t maximum, so no real block can equal this value.
constexpr uint64_t kNoBlock = ~uint64_t{0};

TCPClient::Options StreamClientOptions() {
    TCPClient::Options options;
    options.receiveTimeoutMs = 0;
    options.keepAlive = 1;
    options.keepAliveIdleMs = 1000;
    options.keepAliveIntervalMs = 100;
    return options;
}

// Bytes of an image of the given geometry; saturates instead of wrapping on absurd leader values, so
// that such a frame simply never completes.
uint64_t ImageBytes(uint32_t pixelFormat, uint32_t width, uint32_t height) {
    // Bits 16 to 23 of the pixel format give the bits per pixel. For 0x01080001 that is 8, so 640
    // x 480 pixels make 307200 bytes. A format with zero there gives 0 bytes.
    const uint64_t bits = (pixelFormat >> 16) & 0xFF;
    const uint64_t pixels = uint64_t{width} * height;
    if (bits != 0 && pixels > std::numeric_limits<uint64_t>::max() / bits) {
        return std::numeric_limits<uint64_t>::max();
    }
    return pixels * bits / 8;
}

void PrintDiscard() {
    std::printf("%s", DataStreamGEV::kDiscardText);
    std::fflush(stdout);
}

}  // namespace

DataStreamGEV::DataStreamGEV(const DeviceDiscoveryRecord& record, int32_t channel)
    : TCPClient(StreamClientOptions()), record_(DeviceDiscoveryRecord::ForModule(record)), channel_(channel) {
    // Replaces the plain data-stream tag that the DataStream constructor has already set.
    tag_ = static_cast<int32_t>(TAG_DATA_STREAM) + FAMILY_GEV;
    SetTLType("GEV");
    // PlacePayload looks up the packet table of each leased buffer, so the tables are needed
    // before the first payload packet.
    EnablePacketTables();
}

DataStreamGEV::~DataStreamGEV() {
    // StopAcquisition joins the TCP thread while the members it uses still exist; destroying a
    // std::thread that is still joinable would end the program.
    if (acquiring_.load()) {
        StopAcquisition(0);
    }
    UDPServer::Close();
    TCPClient::Disconnect();
}

int32_t DataStreamGEV::GetID(char* buffer, uint64_t* size) {
    if (buffer == nullptr || size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    if (*size < 256) {
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    const auto& ack = record_.acknowledge;
    // The model name field is 32 bytes and need not be terminated.
    char model[33] = {};
    std::memcpy(model, ack.data() + Gvcp::kAckModel, 32);
    const uint8_t* mac = ack.data() + Gvcp::kAckMac;
    // The longest text is 32 model characters, 19 for the MAC in brackets, 8 for " Stream_" and 11
    // for the number: 70, well within the 256 bytes demanded above. The size handed back leaves
    // out the terminator.
    const int n =
        std::snprintf(buffer, static_cast<std::size_t>(*size), "%s(%02x:%02x:%02x:%02x:%02x:%02x) Stream_%d",
                      model, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], channel_);
    *size = n > 0 ? static_cast<uint64_t>(n) : 0;
    return GC_ERR_SUCCESS;
}

int32_t DataStreamGEV::Read(uint64_t address, void* buffer, uint64_t* size) {
    if (Base::Read(address, buffer, size) == GC_ERR_SUCCESS) {
        return GC_ERR_SUCCESS;
    }
    if (DataStream::Read(address, buffer, size) == GC_ERR_SUCCESS) {
        return GC_ERR_SUCCESS;
    }
    // Failures are folded into one code: a null buffer that DataStream::Read refuses as
    // GC_ERR_INVALID_PARAMETER leaves here as an invalid address.
    return GC_ERR_INVALID_ADDRESS;
}

int32_t DataStreamGEV::Write(uint64_t address, const void* buffer, uint64_t* size) {
    if (size == nullptr || (*size > 0 && buffer == nullptr)) {
        return GC_ERR_SUCCESS;
    }
    // The address must match the start of the register exactly; a write into its middle is
    // ignored, though DataStream::Write itself would take it.
    if (address == kBufferHandlingModeAddress) {
        (void)DataStream::Write(address, buffer, size);
    } else if (address == kTcpStreamModeAddress && *size == 4) {
        int32_t value = 0;
        std::memcpy(&value, buffer, sizeof value);
        // StartAcquisition reads this flag once, so a change during a running acquisition takes
        // effect at the next start.
        tcpStreamMode_.store(value);
        StoreInRegisterPage(address, buffer, *size);
    }
    return GC_ERR_SUCCESS;
}

int32_t DataStreamGEV::OpenWithCredentials(const std::string&, const std::string&) {
    return NotImplemented();
}

int32_t DataStreamGEV::Open() {
    // Without a selected adapter address the socket is bound to the wildcard address.
    std::string host = "0.0.0.0";
    if (const auto* pair = record_.SelectedAddress(); pair != nullptr) {
        // The address is held in network byte order, so its bytes in memory are already the octets
        // from left to right.
        const auto* b = reinterpret_cast<const uint8_t*>(&pair->address);
        host = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
               std::to_string(b[3]);
    }
    (void)UDPServer::Open(host.c_str());
    return GC_ERR_SUCCESS;
}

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

// Callers that need only the address text pass port 0, as the TCP connects do, which give their
// port separately.
platform::SocketAddress DataStreamGEV::CameraAddress(uint16_t port) const {
    return platform::SocketAddress(Gvcp::ReadU32(record_.acknowledge, Gvcp::kAckCurrentIp), port);
}

// Neither argument is used: the count does not limit the acquisition, which runs until
// StopAcquisition. Starting while already running succeeds and changes nothing.
int32_t DataStreamGEV::StartAcquisition(uint32_t, uint64_t) {
    if (acquiring_.load()) {
        return GC_ERR_SUCCESS;
    }
    {
        // The state is cleared and the flag set under one lock, so the first packet let through
        // finds no trace of the last run. A block ID left in the delivered list would otherwise
        // make a new block with the same ID look late.
        std::lock_guard guard(packetLock_);
        currentBlock_ = kNoBlock;
        currentHandle_ = 0;
        deliveredCount_ = 0;
        deliveredNext_ = 0;
        Statistics().ResetForStart();
        acquiring_.store(true);
    }
    if (tcpStreamMode_.load() != 0) {
        const platform::SocketAddress camera = CameraAddress(0);
        // Channel 2, for example, connects to port 4904. A failed connect is not reported: the
        // thread starts all the same and goes through Reconnect once its header read fails.
        const int32_t port = kTcpStreamBasePort + channel_;
        (void)TCPClient::Connect(camera.AddressText().c_str(), port);
        if (IsConnected()) {
            SendSecondGreeting();
        }
        std::lock_guard guard(tcpLock_);
        tcpThreadRunning_ = true;
        tcpThread_ = std::thread([this] { TcpStreamThread(); });
        return GC_ERR_SUCCESS;
    }
    // The array size counts the terminating zero, so 23 bytes are sent for 22 characters.
    const auto opening =
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kOpeningText), sizeof kOpeningText);
    (void)UDPServer::SendTo(opening, CameraAddress(kCameraOpeningPort));
    return GC_ERR_SUCCESS;
}

int32_t DataStreamGEV::StopAcquisition(uint32_t) {
    {
        // Waits for a packet being placed right now; later packets see the flag cleared.
        std::lock_guard guard(packetLock_);
        acquiring_.store(false);
    }
    // The thread is moved out under the lock but joined after it is released: Reconnect and
    // WaitForStop take tcpLock_ too, so joining while holding it could deadlock.
    std::thread thread;
    {
        std::lock_guard guard(tcpLock_);
        if (tcpThreadRunning_) {
            TCPClient::Interrupt();
            thread = std::move(tcpThread_);
            tcpThreadRunning_ = false;
        }
    }
    // Ends a reconnect pause early. The flag is cleared without tcpLock_, but the lock is taken
    // between that and this call, so a thread that has just tested the flag is already waiting and
    // cannot miss the wake-up.
    tcpWake_.notify_all();
    if (thread.joinable()) {
        thread.join();
        // Disconnects only after the join, when the thread can no longer be using the socket.
        TCPClient::Disconnect();
    } else {
        Statistics().ResetTimingRings();
    }
    return GC_ERR_SUCCESS;
}

void DataStreamGEV::OnReceive(std::span<const uint8_t> data, const platform::SocketAddress&) {
    OnPacket(data);
}

// The list is a ring of four. After blocks 1 to 5 it holds 5, 2, 3, 4; the next ID replaces 2, and
// the count stays at 4.
void DataStreamGEV::NoteDelivered(uint64_t blockId) {
    delivered_[deliveredNext_] = blockId;
    deliveredNext_ = (deliveredNext_ + 1) % delivered_.size();
    deliveredCount_ = std::min(deliveredCount_ + 1, delivered_.size());
}

// Searches only the slots in use: the others may hold zero or IDs of an earlier run and would
// match blocks that were never delivered.
bool DataStreamGEV::RecentlyDelivered(uint64_t blockId) const {
    return std::find(delivered_.begin(), delivered_.begin() + static_cast<std::ptrdiff_t>(deliveredCount_),
                     blockId) != delivered_.begin() + static_cast<std::ptrdiff_t>(deliveredCount_);
}

void DataStreamGEV::DeliverBlock(uint64_t handle, uint64_t blockId) {
    // Noted before the lease is tested, so late packets of the block are refused even when its
    // buffer can no longer be had.
    NoteDelivered(blockId);
    BufferLease lease = LeaseBoundBuffer(handle, blockId);
    if (lease) {
        (void)DeliverBuffer(std::move(lease));
    }
}

void DataStreamGEV::PlacePayload(BufferLease& lease, const Gvsp::Header& header,
                                 std::span<const uint8_t> data, bool& accepted) {
    accepted = false;
    const uint32_t packetId = header.packetId;
    // Packet 0 is the leader; the per-packet table bounds the rest.
    if (packetId == 0 || packetId >= BufferPacketTable::kPackets) {
        return;
    }
    const uint64_t packetSize = packetSize_.load();
    const uint64_t overhead = Gvsp::kIpUdpOverhead + header.dataOffset;
    // A packet size that does not exceed the overhead gives 0 instead of wrapping, and counts as
    // not set. With a size of 1500 and an overhead of 36 the stride is 1464, so packet 3 starts at
    // byte 2928.
    uint64_t stride = packetSize > overhead ? packetSize - overhead : 0;
    if (stride == 0) {
        // Every payload packet but a block's last has the full size, so the largest seen is the stride.
        learntPacketSize_ = std::max<uint32_t>(learntPacketSize_, static_cast<uint32_t>(data.size()));
        stride = learntPacketSize_;
    } else if (data.size() > stride) {
        // A longer payload would run into the place of the next packet.
        return;
    }
    const uint64_t offset = (uint64_t{packetId} - 1) * stride;
    if (!lease.WriteAt(offset, data)) {
        return;
    }
    BufferPacketTable& table = lease->PacketTable();
    const auto block = static_cast<int64_t>(header.blockId);
    // Counts each packet once. A repeated packet finds its own block ID in the table and is
    // written again without adding to sizeFilled, while an entry left by another block differs and
    // counts as new.
    if (table.BlockId(packetId) != block) {
        lease->FrameInfo().sizeFilled += data.size();
    }
    table.Set(packetId, block, static_cast<int32_t>(data.size()));
    accepted = true;
}

void DataStreamGEV::OnPacket(std::span<const uint8_t> packet) {
    if (!acquiring_.load()) {
        return;
    }
    std::lock_guard guard(packetLock_);
    // Tested again under the lock, because StopAcquisition may have cleared the flag while this
    // packet waited. The first test only spares the lock when nothing is being acquired.
    if (!acquiring_.load()) {
        return;
    }
    const auto header = Gvsp::ParseHeader(packet);
    // Block IDs are passed on as int64_t, so larger ones would turn negative and could be confused
    // with special values such as -1.
    if (!header || header->blockId > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return;
    }
    const uint64_t blockId = header->blockId;
    std::optional<Gvsp::Leader> leader;
    std::optional<Gvsp::Trailer> trailer;
    // Leader and trailer are parsed before a buffer is asked for, so a malformed one neither takes
    // a buffer nor ends the block in progress.
    switch (header->format) {
        case Gvsp::FORMAT_LEADER:
            leader = Gvsp::ParseLeader(packet, *header);
            if (!leader) {
                PrintDiscard();
                return;
            }
            break;
        case Gvsp::FORMAT_TRAILER:
            trailer = Gvsp::ParseTrailer(packet, *header);
            if (!trailer) {
                PrintDiscard();
                return;
            }
            break;
        case Gvsp::FORMAT_PAYLOAD:
            break;
        default:
            PrintDiscard();
            return;
    }
    if (RecentlyDelivered(blockId)) {
        return;
    }
    // Asked for before the previous block is closed: when no buffer is to be had, the packet is
    // dropped and the current block can still go on.
    BufferLease lease = AcquireBufferForBlock(static_cast<int64_t>(blockId));
    if (!lease) {
        return;
    }
    // The previous block got no trailer. If that of block 7 is lost, the first usable packet of
    // block 8 delivers block 7 as far as it was filled. This path records no frame statistics.
    if (blockId != currentBlock_ && currentHandle_ != 0) {
        const uint64_t previousHandle = currentHandle_;
        currentHandle_ = 0;
        DeliverBlock(previousHandle, currentBlock_);
    }
    Buffer::Frame& frame = lease->FrameInfo();
    if (leader) {
        frame.timestamp = leader->timestamp;
        frame.payloadType = leader->type.payloadType;
        frame.pixelFormat = leader->pixelFormat;
        frame.containsChunkData = leader->type.chunk;
        if (leader->type.payloadType == Gvsp::PAYLOAD_IMAGE) {
            frame.width = leader->width;
            frame.height = leader->height;
            frame.xOffset = leader->xOffset;
            frame.yOffset = leader->yOffset;
            frame.xPadding = leader->xPadding;
            frame.yPadding = leader->yPadding;
            // For images the size follows from the geometry; for the other payload types it is
            // taken from the leader.
            frame.dataSize = ImageBytes(leader->pixelFormat, leader->width, leader->height);
        } else {
            frame.dataSize = leader->dataSize;
            if (leader->type.payloadType != Gvsp::PAYLOAD_EXTENDED_CHUNK) {
                frame.width = leader->width;
                frame.height = leader->height;
                frame.frameType = leader->frameType;
                frame.triggerSource = leader->triggerSource;
            }
        }
    } else if (trailer) {
        if (trailer->chunkDataLength) {
            // Chunk data adds to the leader's size: a 307200-byte image with 64 bytes of chunks
            // becomes 307264.
            frame.dataSize += *trailer->chunkDataLength;
            frame.deliveredChunkPayloadSize = *trailer->chunkDataLength;
        }
        Statistics().RecordFrame({.dataRateBytes = static_cast<uint32_t>(frame.dataSize),
                                  .setLatestImageSize = true,
                                  .latestImageSize = static_cast<uint32_t>(frame.dataSize),
                                  .countBlockId = true,
                                  .blockId = blockId});
        // A trailer completes the block even if payload packets are missing; sizeFilled then tells
        // what arrived. Noting the ID turns stragglers away, and the cleared handle keeps the next
        // block from delivering this buffer a second time.
        NoteDelivered(blockId);
        currentHandle_ = 0;
        currentBlock_ = blockId;
        (void)DeliverBuffer(std::move(lease));
        return;
    } else {
        bool accepted = false;
        PlacePayload(lease, *header, packet.subspan(header->dataOffset), accepted);
        // A payload that could not be placed does not make its block the current one.
        if (!accepted) {
            return;
        }
    }
    currentHandle_ = lease.Handle();
    currentBlock_ = blockId;
}

// TCP stream mode.

void DataStreamGEV::SendSecondGreeting() {
    const auto greeting = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kSecondGreeting),
                                                   sizeof kSecondGreeting - 1);
    // Sends 11 bytes, without the terminating zero. A connection that fails to take them is
    // closed.
    if (!TCPClient::Send(greeting, kConnectTimeout).Ok()) {
        TCPClient::Disconnect();
    }
}

// Returns true when the acquisition is still running after the wait, false when it was stopped.
bool DataStreamGEV::WaitForStop(std::chrono::milliseconds duration) {
    std::unique_lock lock(tcpLock_);
    tcpWake_.wait_for(lock, duration, [this] { return !acquiring_.load(); });
    return acquiring_.load();
}

bool DataStreamGEV::ReadFrameHeader(StreamFrameHeader& header, int& error) {
    std::array<uint8_t, StreamFrameHeader::kSize> raw{};
    const auto failed = [&](const platform::IoResult& r) {
        if (r.status == IoStatus::Closed || (r.Ok() && r.bytes == 0)) {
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
        // Reads one byte at a time while searching, so that nothing after the magic is consumed
        // before the match is complete.
        const auto r = TCPClient::Receive(std::span(raw.data() + matched, 1));
        if (!r.Ok() || r.bytes == 0) {
            return failed(r);
        }
        if (raw[matched] == StreamFrameHeader::kMagic[matched]) {
            ++matched;
        } else if (raw[matched] == StreamFrameHeader::kMagic[0]) {
            // Moved to the front because the whole array, magic included, is parsed at the end.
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

void DataStreamGEV::DiscardFrame(uint64_t total, std::unique_ptr<uint8_t[]>& scratch) {
    if (!scratch) {
        scratch = std::make_unique<uint8_t[]>(kDiscardScratchSize);
    }
    // Skips the frame's bytes so that the next header read starts at the next frame. A frame of
    // 1200000 bytes takes at least three receives, of 524288, 524288 and 151424 bytes. On a failed
    // receive it just returns, leaving the report to the next header read.
    while (total > 0 && acquiring_.load()) {
        const auto chunk = static_cast<std::size_t>(std::min<uint64_t>(total, kDiscardScratchSize));
        const auto r = TCPClient::Receive(std::span(scratch.get(), chunk));
        if (!r.Ok() || r.bytes == 0) {
            return;
        }
        total -= r.bytes;
    }
}

void DataStreamGEV::Reconnect() {
    std::unique_lock lock(tcpLock_);
    // StopAcquisition clears the flag before it takes this lock, so once it has interrupted the
    // socket no new connection is opened here.
    if (!acquiring_.load()) {
        return;
    }
    // Connects under the lock so that StopAcquisition's interrupt always reaches the socket the thread
    // will read next; a refused or unreachable camera answers within the connect time-out.
    TCPClient::Disconnect();
    const int32_t port = kTcpStreamBasePort + channel_;
    if (TCPClient::Connect(CameraAddress(0).AddressText().c_str(), port) != 0) {
        // WaitForStop locks tcpLock_ itself, and a std::mutex must not be locked twice by one
        // thread.
        lock.unlock();
        WaitForStop(kReconnectPause);
        return;
    }
    SendSecondGreeting();
}

void DataStreamGEV::TcpStreamThread() {
    std::unique_ptr<uint8_t[]> scratch;
    while (acquiring_.load()) {
        StreamFrameHeader header;
        int error = 0;
        if (!ReadFrameHeader(header, error)) {
            // A stop also ends the header read, so the flag tells it apart from a real connection
            // failure.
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
        // Without a large enough buffer the frame must still be read off the connection, or the
        // search for the next magic would run through image data. The lease is released first so
        // the buffer is not held meanwhile.
        if (!lease || total > lease->Size()) {
            lease.Release();
            DiscardFrame(total, scratch);
            continue;
        }
        Buffer::Frame& frame = lease->FrameInfo();
        DescribeFrame(frame, header);
        // The payload goes straight into the leased memory; the size test above keeps it within
        // bounds.
        const auto r = TCPClient::ReceiveAll(std::span(lease->Memory(), static_cast<std::size_t>(total)));
        if (!r.Ok() || r.bytes != total) {
            // The frame broke off: the buffer goes back to being free so it is used again, and the next
            // header read reports the broken connection.
            frame.frameId = Buffer::kFreeFrameId;
            frame.sizeFilled = 0;
            lease->SetAcquiring(false);
            continue;
        }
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
