#pragma once

#include <cstddef>
#include <cstdint>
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
    // 64 MiB in all by default, as much as a stream socket's receive buffer asks for.
    struct Options {
        std::size_t blockSize = std::size_t{1} << 20;
        std::size_t blockCount = 64;
        // A block that is not full is handed over after this long: the most a frame's last packets wait.
        unsigned retireMs = 4;
        // The largest IP packet expected (0: unknown). The ring takes no fragments, so an interface whose
        // MTU is smaller is refused (EMSGSIZE): its datagrams would arrive only through the socket.
        std::size_t largestPacket = 0;
    };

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
    // Readable (poll) when a block is ready.
    int Fd() const { return fd_; }
    void Close();

    // Hands every datagram of the oldest block the kernel has filled to fn(payload, sender), then gives
    // the block back; false (nothing done) while the kernel still fills it.
    template <class Fn>
    bool ConsumeBlock(Fn&& fn) {
        return ConsumeBlock(
            [](void* context, std::span<const uint8_t> payload, const SocketAddress& sender) {
                (*static_cast<Fn*>(context))(payload, sender);
            },
            &fn);
    }

    // Datagrams cut short by the capture length, or whose headers do not add up; none handed on.
    uint64_t Malformed() const { return malformed_; }

private:
    using Visit = void (*)(void* context, std::span<const uint8_t> payload, const SocketAddress& sender);
    bool ConsumeBlock(Visit visit, void* context);

    int fd_ = -1;
    uint8_t* map_ = nullptr;
    std::size_t mapSize_ = 0;
    std::size_t blockSize_ = 0;
    std::size_t blockCount_ = 0;
    std::size_t next_ = 0;
    uint64_t malformed_ = 0;
};

}  // namespace zembrak::platform
