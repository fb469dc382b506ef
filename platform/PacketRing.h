#pragma once

#include <linux/if_packet.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <system_error>

#include "platform/SocketAddress.h"

namespace zembrak::platform {

// A TPACKET_V3 receive ring on an AF_PACKET socket bound to one network interface, seeing only the
// unfragmented UDP datagrams addressed to one local address and port (a BPF program in the kernel picks
// them). The kernel writes the packets into memory shared with this process in blocks, so datagrams are
// read without a system call each; a block is handed over when full or after a few milliseconds.
//
// Opening needs CAP_NET_RAW (EPERM otherwise). The datagrams still reach the UDP socket bound to that
// port as well; its owner decides what happens to them there. UDP checksums are not verified (the
// adapter has checked the frames, and checksums offloaded to it are not filled in yet here).
class PacketRing {
public:
    struct Options {
        std::size_t blockSize = std::size_t{4} << 20;
        std::size_t blockCount = 16;
        // A block that is not full is handed over after this long: the most a frame's last packets wait.
        unsigned retireMs = 4;
        // The largest IP packet expected (0: unknown). The ring takes no fragments, so an interface whose
        // MTU is smaller is refused (EMSGSIZE): its datagrams would arrive only through the socket.
        std::size_t largestPacket = 0;

        // A ring that holds at least as many frames of `frameBytes` (0: unknown) as a socket that may hold
        // `socketBytes` of datagrams, at least kLeastBytes in all. A frame that does not fill its last
        // block leaves the rest of that block unused once the block is handed over (between two frames
        // of a camera at up to 250 frames/s, or when the camera pauses in a frame), so blocks are an
        // eighth of a frame or less: a frame then takes at most an eighth more room than its bytes and
        // the ring's few bytes per packet, where the socket pays far more for every datagram (a
        // 1400-byte datagram takes 2.3 KiB of a socket's buffer, an 8000-byte one 16 KiB). Blocks are a
        // power of two from kSmallestBlock to kLargestBlock (the largest also where the frame size is
        // unknown).
        static Options ForFrames(std::size_t frameBytes, std::size_t socketBytes);
    };
    static constexpr std::size_t kLeastBytes = std::size_t{64} << 20;
    static constexpr std::size_t kSmallestBlock = std::size_t{64} << 10;
    static constexpr std::size_t kLargestBlock = std::size_t{4} << 20;

    PacketRing() = default;
    ~PacketRing();
    PacketRing(PacketRing&& other) noexcept;
    PacketRing& operator=(PacketRing&& other) noexcept;
    PacketRing(const PacketRing&) = delete;
    PacketRing& operator=(const PacketRing&) = delete;

    // On the interface that holds `local`'s IPv4 address, for datagrams to that address and port.
    // ENODEV when no interface holds it; EPERM without CAP_NET_RAW; EMSGSIZE when its MTU is smaller
    // than the largest packet expected.
    static PacketRing Open(const SocketAddress& local, const Options& options, std::error_code& ec);

    bool IsOpen() const { return fd_ >= 0; }
    // How long a block that is not full may wait before the kernel hands it over (Options::retireMs); the
    // kernel counts in its own ticks, so it may take up to twice as long.
    std::chrono::microseconds RetireTime() const { return std::chrono::milliseconds(retireMs_); }
    // Readable (poll) when a block is ready.
    int Fd() const { return fd_; }
    void Close();

    // What the last block taken held: its datagrams' bytes, and the time from its first packet to its last.
    struct BlockTaken {
        uint64_t bytes = 0;
        uint64_t nanoseconds = 0;
    };

    // Hands every datagram of the oldest block the kernel has filled to fn(payload, sender), then gives
    // the block back; false (nothing done) while the kernel still fills it. Defined here so that fn is
    // called directly for each datagram.
    template <class Fn>
    bool ConsumeBlock(Fn&& fn) {
        uint8_t* const block = ReadyBlock();
        if (block == nullptr) {
            return false;
        }
        const auto* desc = reinterpret_cast<const tpacket_block_desc*>(block);
        const uint32_t count = desc->hdr.bh1.num_pkts;
        std::size_t at = desc->hdr.bh1.offset_to_first_pkt;
        BlockTaken taken;
        const tpacket3_hdr* first = nullptr;
        const tpacket3_hdr* last = nullptr;
        for (uint32_t k = 0; k < count && at + sizeof(tpacket3_hdr) <= blockSize_; ++k) {
            const auto* packet = reinterpret_cast<const tpacket3_hdr*>(block + at);
            Prefetch(block, at + packet->tp_next_offset, packet->tp_next_offset);
            first = first == nullptr ? packet : first;
            last = packet;
            packetTime_ = int64_t{packet->tp_sec} * 1'000'000'000 + packet->tp_nsec;
            if (const std::optional<Datagram> d = Parse(block, at, *packet)) {
                taken.bytes += d->payload.size();
                fn(d->payload, d->sender);
            }
            if (packet->tp_next_offset == 0) {
                break;
            }
            at += packet->tp_next_offset;
        }
        taken.nanoseconds = first != nullptr ? Between(*first, *last) : 0;
        lastTaken_ = taken;
        ReturnBlock();
        return true;
    }
    const BlockTaken& LastTaken() const { return lastTaken_; }
    // While ConsumeBlock hands a datagram over: when the kernel received it, in nanoseconds of the system's
    // wall clock (std::chrono::system_clock).
    int64_t PacketTime() const { return packetTime_; }

    // Datagrams cut short by the capture length, or whose headers do not add up; none handed on.
    uint64_t Malformed() const { return malformed_; }

private:
    struct Datagram {
        std::span<const uint8_t> payload;
        SocketAddress sender;
    };

    // The oldest block when the kernel has handed it over; nullptr otherwise.
    uint8_t* ReadyBlock() const;
    void ReturnBlock();

    // Asks for the next packet's lines (about as long as this one) while fn copies this one: the kernel
    // wrote them on another processor, and most of the receive thread's time goes into reading them. Only
    // the first 1.5 KiB: asking for more at once stalls the thread, and the processor's own prefetch
    // follows a long packet once it is read.
    void Prefetch(const uint8_t* block, std::size_t from, std::size_t length) const {
        const std::size_t to = std::min({from + length, from + 1536, blockSize_});
        for (std::size_t line = from; line < to; line += 64) {
            __builtin_prefetch(block + line);
        }
    }

    // The UDP datagram of the packet at `at` in `block`; nothing for this host's own packets and for
    // malformed ones (counted).
    std::optional<Datagram> Parse(const uint8_t* block, std::size_t at, const tpacket3_hdr& packet) {
        constexpr std::size_t addressAt = TPACKET_ALIGN(sizeof(tpacket3_hdr));
        const std::size_t net = packet.tp_net;
        const std::size_t captured = packet.tp_snaplen;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(block + at + addressAt);
        if (at + addressAt + sizeof(sockaddr_ll) <= blockSize_ && link->sll_pkttype == PACKET_OUTGOING) {
            return std::nullopt;
        }
        // Everything is checked against the block's end and the packet's own lengths: the IP header, then
        // the UDP header, then the UDP payload.
        const uint8_t* ip = block + at + net;
        const bool inBlock = at + net <= blockSize_ && captured <= blockSize_ - at - net;
        const std::size_t ihl = inBlock && captured >= 20 ? std::size_t{ip[0] & 0x0Fu} * 4 : 0;
        const std::size_t total = ihl != 0 ? BigEndian16(ip + 2) : 0;
        const std::size_t udp = ihl >= 20 && captured >= ihl + 8 ? BigEndian16(ip + ihl + 4) : 0;
        if (udp < 8 || ihl + udp > total || ihl + udp > captured || packet.tp_len < captured) {
            ++malformed_;
            return std::nullopt;
        }
        return Datagram{std::span<const uint8_t>(ip + ihl + 8, udp - 8),
                        SocketAddress(uint32_t{BigEndian16(ip + 12)} << 16 | BigEndian16(ip + 14),
                                      BigEndian16(ip + ihl))};
    }
    static uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
    // From one packet's arrival to a later one's; 0 when the stamps do not go forward.
    static uint64_t Between(const tpacket3_hdr& first, const tpacket3_hdr& last) {
        const int64_t ns = (int64_t{last.tp_sec} - int64_t{first.tp_sec}) * 1'000'000'000 +
                           (int64_t{last.tp_nsec} - int64_t{first.tp_nsec});
        return ns > 0 ? static_cast<uint64_t>(ns) : 0;
    }

    int fd_ = -1;
    uint8_t* map_ = nullptr;
    std::size_t mapSize_ = 0;
    std::size_t blockSize_ = 0;
    std::size_t blockCount_ = 0;
    std::size_t next_ = 0;
    uint64_t malformed_ = 0;
    unsigned retireMs_ = 0;
    BlockTaken lastTaken_;
    int64_t packetTime_ = 0;
};

}  // namespace zembrak::platform
