// Our GigE Vision receiver for the receive-path comparison (gev_receive_table.py runs it beside
// arv-camera-test-0.8 on the same Aravis fake camera, in a network namespace of its own).
//
// Usage: bench_gev_receiver <payload bytes> <seconds> [buffers, default 32]
//        bench_gev_receiver --floor <camera address> <seconds>
//        bench_gev_receiver --floor-kept <camera address> <seconds> <payload bytes> <packet bytes>
// The GevPacketRing setting (ZEMBRAK_GEVPACKETRING) chooses the receive path. The camera is configured
// beforehand (size, rate, packet size); this program opens it through the GenTL entry points as the
// camera layer does (32 buffers of the payload size and 1 MiB more, the payload's part faulted in), takes
// frames oldest first into them and queues them again, without copying
// them (as arv-camera-test does), and prints one line per second, "<n> frames/s, incomplete <i>, missing
// <m>", counting the complete frames of that second and the others since the start, then the totals. The
// finished buffers are taken every kTakePeriod, not one wake-up per frame.
//
// With --floor it opens the camera the same way but receives the stream with no data stream at all: a bare
// recvmmsg loop on a UDP socket of the same size, coalescing allowed, every datagram received into one
// reused area and nothing placed; it only counts complete, incomplete and missing blocks from the packet
// headers. Its CPU per frame is what the
// kernel alone costs to hand a socket the camera's datagrams, the least any socket receiver can spend; a
// receiver that delivers frames also writes each frame into memory that is not in the cache.
//
// --floor-kept is the same loop without coalescing, each datagram received right after the one before
// into an area as large as 32 frames, round and round, as a socket receiver that keeps its frames in 32
// buffers must: the kernel's part of receiving in place, where the reused area of --floor stays in the
// cache.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gentl/core/DataStream.h"
#include "gentl/core/GenTLAPI.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "gentl/core/HandleTable.h"
#include "gentl/gev/DataStreamGEV.h"
#include "gentl/gev/GVSPCodec.h"
#include "gentl/gev/GVSPReceiver.h"

namespace {

using namespace zembrak::GenTL;
using Clock = std::chrono::steady_clock;

// The fake camera's AcquisitionStart and AcquisitionStop write 1 and 0 here.
constexpr uint64_t kAcquisitionCommandRegister = 0x124;
constexpr int kBuffers = 32;
constexpr uint64_t kHeadroom = 1 << 20;
// How often the frame loop takes the finished buffers. arv-camera-test hands its buffers back without a
// thread of its own waking for each frame (its threads besides the stream thread run a few times a
// second); a loop that waited on the new-buffer event would add a wake-up per frame to our figure that
// the other has not. A quarter of a second is under 8 frames at the bench's 30 frames/s, far below the
// buffers queued.
constexpr auto kTakePeriod = std::chrono::milliseconds(250);

int Fail(const char* what, int32_t rc) {
    std::fprintf(stderr, "bench_gev_receiver: %s failed (%d)\n", what, rc);
    return 1;
}

int32_t WriteBigEndian(uint64_t port, uint64_t address, uint32_t value) {
    const uint32_t raw = __builtin_bswap32(value);
    uint64_t size = 4;
    return GCWritePort(port, address, &raw, &size);
}

// The first GigE Vision device that discovery finds on any interface (the bench's network holds one).
std::string FindDevice(uint64_t tl, uint64_t& iface) {
    bool changed = false;
    TLUpdateInterfaceList(tl, &changed);
    uint32_t count = 0;
    TLGetNumInterfaces(tl, &count);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        for (uint32_t i = 0; i < count; ++i) {
            char id[1024] = {};
            uint64_t size = sizeof id;
            if (TLGetInterfaceID(tl, i, id, &size) != GC_ERR_SUCCESS ||
                std::strstr(id, "InterfaceGEV") == nullptr ||
                TLOpenInterface(tl, id, &iface) != GC_ERR_SUCCESS) {
                continue;
            }
            uint32_t devices = 0;
            IFUpdateDeviceList(iface, &changed, 500);
            IFGetNumDevices(iface, &devices);
            char deviceId[1024] = {};
            size = sizeof deviceId;
            if (devices > 0 && IFGetDeviceID(iface, 0, deviceId, &size) == GC_ERR_SUCCESS) {
                return deviceId;
            }
            IFClose(iface);
            iface = 0;
        }
    }
    return {};
}

// The stream channel's bootstrap registers (GigE Vision): host port, packet size, destination address.
constexpr uint64_t kStreamChannelPort = 0x0D00;
constexpr uint64_t kStreamChannelDestination = 0x0D18;
constexpr int kFloorMessages = 64;
constexpr std::size_t kFloorSlot = 65536;

// What the floors see of the camera's blocks, from the GVSP headers alone: a block is complete when its
// trailer comes after its leader and every payload packet, and missing when no packet of it came.
class BlockCount {
public:
    // One packet, its GVSP header first.
    void Packet(std::span<const uint8_t> bytes) {
        const std::optional<zembrak::GenTL::GVSP::Header> header = zembrak::GenTL::GVSP::ParseHeader(bytes);
        if (!header) {
            return;
        }
        const uint8_t format = header->format;
        const uint64_t block = header->blockId;
        const uint64_t packet = header->packetId;
        const bool extended = header->extendedId;
        Seen(block, extended);
        if (format == zembrak::GenTL::GVSP::FORMAT_LEADER) {
            open_ = true;
            block_ = block;
            packets_ = 1;
        } else if (format == zembrak::GenTL::GVSP::FORMAT_TRAILER) {
            if (open_ && block == block_ && packets_ == packet) {
                ++complete_;
            } else {
                ++incomplete_;
            }
            open_ = false;
        } else if (open_ && block == block_) {
            ++packets_;
        }
    }
    // In the middle of a block: its leader came, its trailer not yet.
    bool Open() const { return open_; }
    uint64_t Complete() const { return complete_; }
    uint64_t Incomplete() const { return incomplete_; }
    uint64_t Missing() const { return missing_; }

private:
    // Block IDs count up by one; the 16-bit ones go from 65535 to 1. A packet of an earlier block is late
    // and counts nothing.
    void Seen(uint64_t block, bool extended) {
        if (!last_) {
            last_ = block;
            return;
        }
        const bool wrapped = !extended && *last_ > 0xFF00 && block < 0x100;
        if (block > *last_) {
            missing_ += block - *last_ - 1;
            last_ = block;
        } else if (wrapped) {
            missing_ += 0xFFFF - *last_ + block - 1;
            last_ = block;
        }
    }

    std::optional<uint64_t> last_;
    bool open_ = false;
    uint64_t block_ = 0;
    uint64_t packets_ = 0;
    uint64_t complete_ = 0;
    uint64_t incomplete_ = 0;
    uint64_t missing_ = 0;
};

// The bare socket receive of --floor; prints "<n> frames/s, incomplete <i>, missing <m>" (the complete
// frames of that second, the others since the start) each second and the totals ("complete <n>",
// "incomplete <n>", "missing <n>") at the end.
// keptArea 0: --floor; else --floor-kept with datagrams of up to `packet` bytes.
int RunFloor(uint64_t port, const char* camera, int seconds, std::size_t keptArea, std::size_t packet) {
    const std::size_t slot = keptArea > 0 ? packet : kFloorSlot;
    sockaddr_in cameraAddress{};
    cameraAddress.sin_family = AF_INET;
    cameraAddress.sin_port = htons(3956);
    if (inet_pton(AF_INET, camera, &cameraAddress.sin_addr) != 1) {
        std::fprintf(stderr, "bench_gev_receiver: bad camera address %s\n", camera);
        return 2;
    }
    // The local address that faces the camera, for the stream channel's destination.
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    const bool facing =
        probe >= 0 &&
        connect(probe, reinterpret_cast<const sockaddr*>(&cameraAddress), sizeof cameraAddress) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    if (probe >= 0) {
        close(probe);
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    length = sizeof bound;
    const int buffer = 64 << 20;
    const int on = 1;
    if (!facing || fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        std::fprintf(stderr, "bench_gev_receiver: no socket facing %s\n", camera);
        if (fd >= 0) {
            close(fd);
        }
        return 1;
    }
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    if (keptArea == 0) {
        // Datagrams placed back to back cannot be coalesced: a run of them would not fit its slot.
        setsockopt(fd, IPPROTO_UDP, UDP_GRO, &on, sizeof on);
    }
    WriteBigEndian(port, kStreamChannelDestination, ntohl(local.sin_addr.s_addr));
    WriteBigEndian(port, kStreamChannelPort, ntohs(bound.sin_port));

    // The kept area has a batch's worth of room past its end, so that a batch never wraps.
    std::vector<uint8_t> area(keptArea + kFloorMessages * kFloorSlot);
    std::size_t keptAt = 0;
    std::vector<mmsghdr> messages(kFloorMessages);
    std::vector<iovec> slots(kFloorMessages);
    constexpr std::size_t kControl = CMSG_SPACE(sizeof(int));
    std::vector<uint8_t> control(kFloorMessages * kControl);
    // A run of packets that arrives with fewer than a full batch waits before the next call exactly as
    // long as our receive thread's gather pause on a socket of the same granted size.
    int granted = 0;
    socklen_t grantedLength = sizeof granted;
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &grantedLength);
    const auto gather = zembrak::GenTL::GVSPReceiver::GatherFor(granted / 2);
    WriteBigEndian(port, kAcquisitionCommandRegister, 1);
    BlockCount blocks;
    uint64_t datagrams = 0;
    uint64_t packets = 0;
    uint64_t reported = 0;
    const auto start = Clock::now();
    auto tick = start + std::chrono::seconds(1);
    const auto end = start + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        for (int i = 0; i < kFloorMessages; ++i) {
            slots[i] = {area.data() + keptAt + i * slot, slot};
            messages[i].msg_hdr = {};
            messages[i].msg_hdr.msg_iov = &slots[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_control = control.data() + i * kControl;
            messages[i].msg_hdr.msg_controllen = kControl;
        }
        timespec wait{0, 100'000'000};
        const int n = recvmmsg(fd, messages.data(), kFloorMessages, MSG_WAITFORONE, &wait);
        for (int i = 0; i < n; ++i) {
            std::size_t segment = messages[i].msg_len;
            for (cmsghdr* c = CMSG_FIRSTHDR(&messages[i].msg_hdr); c != nullptr;
                 c = CMSG_NXTHDR(&messages[i].msg_hdr, c)) {
                if (c->cmsg_level == IPPROTO_UDP && c->cmsg_type == UDP_GRO) {
                    int size = 0;
                    std::memcpy(&size, CMSG_DATA(c), sizeof size);
                    segment = static_cast<std::size_t>(size);
                }
            }
            const auto* data = static_cast<const uint8_t*>(slots[i].iov_base);
            ++datagrams;
            for (std::size_t at = 0; segment > 0 && at + 8 <= messages[i].msg_len; at += segment) {
                ++packets;
                blocks.Packet({data + at, std::min<std::size_t>(segment, messages[i].msg_len - at)});
            }
        }
        if (keptArea > 0 && n > 0) {
            keptAt = (keptAt + static_cast<std::size_t>(n) * slot) % keptArea;
        }
        // As our receive thread, it pauses only in the middle of a frame; after a trailer it waits for the
        // next leader.
        if (n > 0 && n < kFloorMessages && blocks.Open() && gather.count() > 0) {
            std::this_thread::sleep_for(gather);
        }
        if (const auto now = Clock::now(); now >= tick) {
            std::printf("%3llu frames/s, incomplete %llu, missing %llu\n",
                        static_cast<unsigned long long>(blocks.Complete() - reported),
                        static_cast<unsigned long long>(blocks.Incomplete()),
                        static_cast<unsigned long long>(blocks.Missing()));
            std::fflush(stdout);
            reported = blocks.Complete();
            tick += std::chrono::seconds(1);
        }
    }
    WriteBigEndian(port, kAcquisitionCommandRegister, 0);
    close(fd);
    std::printf("complete %llu\nincomplete %llu\nmissing %llu\ndatagrams %llu\npackets %llu\n",
                static_cast<unsigned long long>(blocks.Complete()),
                static_cast<unsigned long long>(blocks.Incomplete()),
                static_cast<unsigned long long>(blocks.Missing()), static_cast<unsigned long long>(datagrams),
                static_cast<unsigned long long>(packets));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool kept = argc == 6 && std::strcmp(argv[1], "--floor-kept") == 0;
    const bool floor = (argc == 4 && std::strcmp(argv[1], "--floor") == 0) || kept;
    if (argc != 3 && argc != 4 && !kept) {
        std::fprintf(stderr,
                     "usage: bench_gev_receiver <payload bytes> <seconds> [buffers]\n"
                     "       bench_gev_receiver --floor <camera address> <seconds>\n"
                     "       bench_gev_receiver --floor-kept <camera address> <seconds> <payload bytes> "
                     "<packet bytes>\n");
        return 2;
    }
    const std::size_t keptArea = kept ? kBuffers * std::strtoull(argv[4], nullptr, 10) : 0;
    const std::size_t packet = kept ? std::strtoull(argv[5], nullptr, 10) : 0;
    if (kept && (keptArea == 0 || packet == 0 || packet > kFloorSlot)) {
        std::fprintf(stderr, "bench_gev_receiver: bad arguments\n");
        return 2;
    }
    const uint64_t payload = floor ? 1 : std::strtoull(argv[1], nullptr, 10);
    const int seconds = std::atoi(argv[floor ? 3 : 2]);
    const int bufferCount = argc == 4 && !floor ? std::atoi(argv[3]) : kBuffers;
    if (payload == 0 || seconds <= 0 || bufferCount <= 0) {
        std::fprintf(stderr, "bench_gev_receiver: bad arguments\n");
        return 2;
    }
    uint64_t tl = 0;
    if (const int32_t rc = TLOpen(&tl); rc != GC_ERR_SUCCESS) {
        return Fail("TLOpen", rc);
    }
    uint64_t iface = 0;
    const std::string deviceId = FindDevice(tl, iface);
    if (deviceId.empty()) {
        std::fprintf(stderr, "bench_gev_receiver: no camera found\n");
        return 1;
    }
    uint64_t device = 0;
    if (const int32_t rc = IFOpenDevice(iface, deviceId.c_str(), DEVICE_ACCESS_CONTROL, &device);
        rc != GC_ERR_SUCCESS) {
        return Fail("IFOpenDevice", rc);
    }
    uint64_t port = 0;
    DevGetPort(device, &port);
    if (floor) {
        const int rc = RunFloor(port, argv[2], seconds, keptArea, packet);
        DevClose(device);
        IFClose(iface);
        TLClose(tl);
        return rc;
    }
    char streamId[1024] = {};
    uint64_t size = sizeof streamId;
    DevGetDataStreamID(device, 0, streamId, &size);
    uint64_t stream = 0;
    if (const int32_t rc = DevOpenDataStream(device, streamId, &stream); rc != GC_ERR_SUCCESS) {
        return Fail("DevOpenDataStream", rc);
    }
    std::vector<uint64_t> buffers(static_cast<std::size_t>(bufferCount));
    for (auto& buffer : buffers) {
        if (const int32_t rc = DSAllocAndAnnounceBuffer(stream, payload + kHeadroom, &buffer);
            rc != GC_ERR_SUCCESS) {
            return Fail("DSAllocAndAnnounceBuffer", rc);
        }
        // As the camera layer prepares its buffers: the part frames fill resident before the start.
        DSPrefaultBuffer(stream, buffer, payload);
        DSQueueBuffer(stream, buffer);
    }
    uint64_t event = 0;
    GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event);
    const uint32_t oldestFirst = BUFFER_HANDLING_OLDEST_FIRST;
    const uint32_t gvsp = 0;
    size = 4;
    GCWritePort(stream, DataStream::kBufferHandlingModeAddress, &oldestFirst, &size);
    GCWritePort(stream, DataStream::kTCPStreamModeAddress, &gvsp, &size);
    if (const int32_t rc = DSStartAcquisition(stream); rc != GC_ERR_SUCCESS) {
        return Fail("DSStartAcquisition", rc);
    }
    // Held until the device closes, which waits for it.
    ModuleRef held = HandleTable::Instance().Lookup(stream);
    const auto* gev = dynamic_cast<const DataStreamGEV*>(held.get());
    std::printf("path %s\n",
                gev != nullptr && gev->ReceivePath() == GVSPReceiver::Path::Ring ? "ring" : "socket");
    WriteBigEndian(port, kAcquisitionCommandRegister, 1);

    uint64_t complete = 0;
    uint64_t incomplete = 0;
    uint64_t thisSecond = 0;
    const auto start = Clock::now();
    auto tick = start + std::chrono::seconds(1);
    auto take = start + kTakePeriod;
    const auto end = start + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        std::this_thread::sleep_until(std::min(take, tick));
        uint8_t item[16] = {};
        uint64_t itemSize = sizeof item;
        while (EventGetData(event, item, &itemSize, 0) == GC_ERR_SUCCESS) {
            uint64_t buffer = 0;
            std::memcpy(&buffer, item, 8);
            uint8_t flag = 0;
            uint64_t one = 1;
            int32_t type = 0;
            DSGetBufferInfo(stream, buffer, BUFFER_INFO_IS_INCOMPLETE, &type, &flag, &one);
            if (flag != 0) {
                ++incomplete;
            } else {
                ++complete;
                ++thisSecond;
            }
            DSQueueBuffer(stream, buffer);
            itemSize = sizeof item;
        }
        const auto now = Clock::now();
        while (take <= now) {
            take += kTakePeriod;
        }
        if (now >= tick) {
            uint64_t missingSoFar = 0;
            int32_t infoType = 0;
            uint64_t infoSize = sizeof missingSoFar;
            DSGetInfo(stream, STREAM_INFO_NUM_UNDERRUN, &infoType, &missingSoFar, &infoSize);
            std::printf("%3llu frames/s, incomplete %llu, missing %llu\n",
                        static_cast<unsigned long long>(thisSecond),
                        static_cast<unsigned long long>(incomplete),
                        static_cast<unsigned long long>(missingSoFar));
            std::fflush(stdout);
            thisSecond = 0;
            tick += std::chrono::seconds(1);
        }
    }
    const uint64_t coalesced = gev != nullptr ? gev->CoalescedPackets() : 0;
    held.Reset();
    WriteBigEndian(port, kAcquisitionCommandRegister, 0);
    uint64_t missing = 0;
    int32_t type = 0;
    size = sizeof missing;
    DSGetInfo(stream, STREAM_INFO_NUM_UNDERRUN, &type, &missing, &size);
    DSStopAcquisition(stream);
    EventKill(event);
    GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
    DSFlushQueue(stream);
    for (const uint64_t buffer : buffers) {
        DSRevokeBuffer(stream, buffer, nullptr, nullptr);
    }
    DevClose(device);
    IFClose(iface);
    TLClose(tl);
    std::printf("complete %llu\nincomplete %llu\nmissing %llu\ncoalesced %llu\n",
                static_cast<unsigned long long>(complete), static_cast<unsigned long long>(incomplete),
                static_cast<unsigned long long>(missing), static_cast<unsigned long long>(coalesced));
    return 0;
}
