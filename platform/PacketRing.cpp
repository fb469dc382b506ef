/*
 * Sets up a memory-mapped capture ring for one UDP address and port, then trades its blocks with
 * the kernel. Opening follows a fixed sequence: find the interface, create a silent socket, attach
 * the filter, choose the ring version, size and map the ring, and finally bind, which starts the
 * flow. After that, ReadyBlock looks at the block at next_ and ReturnBlock gives that same block
 * up and steps on, so they are called in that order. A failure while opening releases what was
 * built so far and returns a ring that is not open.
 */
#include "platform/PacketRing.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <utility>

namespace zembrak::platform {
namespace {

// Call it straight after the failing call and before any cleanup: Close makes system calls that
// may overwrite errno.
std::error_code LastError() {
    return std::error_code(errno, std::system_category());
}

// The name of the interface holding the IPv4 address (host order); empty when none does.
std::string InterfaceOf(uint32_t address) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return {};
    }
    std::string name;
    // The first match ends the walk. The name is copied into the string because ifa_name points
    // into the list, which is freed below.
    for (const ifaddrs* a = list; a != nullptr && name.empty(); a = a->ifa_next) {
        // An entry may carry no address at all, so the pointer is tested before the family is
        // read.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || a->ifa_name == nullptr) {
            continue;
        }
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (ntohl(in->sin_addr.s_addr) == address) {
            name = a->ifa_name;
        }
    }
    ::freeifaddrs(list);
    return name;
}

// The interface's MTU; 0 when it cannot be read.
std::size_t MTUOf(int fd, const std::string& name) {
    ifreq request{};
    // A name that fills the whole field would leave no room for its terminator. Shorter ones are
    // terminated by the zeroed request, since copy writes none.
    if (name.size() >= sizeof request.ifr_name) {
        return 0;
    }
    name.copy(request.ifr_name, name.size());
    if (::ioctl(fd, SIOCGIFMTU, &request) != 0 || request.ifr_mtu < 0) {
        return 0;
    }
    return static_cast<std::size_t>(request.ifr_mtu);
}

}  // namespace

PacketRing::Options PacketRing::Options::ForFrames(std::size_t frameBytes, std::size_t socketBytes) {
    Options options;
    std::size_t block = kLargestBlock;
    if (frameBytes > 0) {
        // Halves from the largest block until it is at most an eighth of the frame or reaches the
        // smallest. A 4 MiB frame gives 4 MiB, 2 MiB, 1 MiB, then 512 KiB; a tiny frame stops at
        // 64 KiB, even if that exceeds an eighth of it.
        while (block > kSmallestBlock && block > frameBytes / 8) {
            block /= 2;
        }
    }
    const std::size_t bytes = std::max(kLeastBytes, socketBytes);
    options.blockSize = block;
    // Rounded up so that the ring never holds less than asked: 64 MiB in 512 KiB blocks makes 128
    // of them, and one byte more makes 129.
    options.blockCount = (bytes + block - 1) / block;
    return options;
}

PacketRing::~PacketRing() {
    Close();
}

// The source is left with no descriptor and no mapping, so its destructor releases nothing and the
// ring has one owner.
PacketRing::PacketRing(PacketRing&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      map_(std::exchange(other.map_, nullptr)),
      mapSize_(std::exchange(other.mapSize_, 0)),
      blockSize_(std::exchange(other.blockSize_, 0)),
      blockCount_(std::exchange(other.blockCount_, 0)),
      next_(std::exchange(other.next_, 0)),
      malformed_(std::exchange(other.malformed_, 0)),
      retireMs_(std::exchange(other.retireMs_, 0)),
      lastTaken_(std::exchange(other.lastTaken_, {})),
      packetTime_(std::exchange(other.packetTime_, 0)) {}

PacketRing& PacketRing::operator=(PacketRing&& other) noexcept {
    // Without this test, a self-move would close the very ring it is meant to keep.
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        map_ = std::exchange(other.map_, nullptr);
        mapSize_ = std::exchange(other.mapSize_, 0);
        blockSize_ = std::exchange(other.blockSize_, 0);
        blockCount_ = std::exchange(other.blockCount_, 0);
        next_ = std::exchange(other.next_, 0);
        malformed_ = std::exchange(other.malformed_, 0);
        retireMs_ = std::exchange(other.retireMs_, 0);
        lastTaken_ = std::exchange(other.lastTaken_, {});
        packetTime_ = std::exchange(other.packetTime_, 0);
    }
    return *this;
}

// May be called repeatedly, and on a ring only partly opened, because each resource is tested and
// then reset. Without a mapping ReadyBlock finds nothing; the malformed count and the last block's
// figures stay readable.
void PacketRing::Close() {
    if (map_ != nullptr) {
        ::munmap(map_, mapSize_);
        map_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    mapSize_ = 0;
    next_ = 0;
}

PacketRing PacketRing::Open(const SocketAddress& local, const Options& options, std::error_code& ec) {
    PacketRing ring;
    const std::string name = local.Address() != 0 ? InterfaceOf(local.Address()) : std::string();
    const unsigned ifindex = name.empty() ? 0 : ::if_nametoindex(name.c_str());
    // A wildcard address names no single interface and port 0 no receiver, so both end here like
    // an address that no interface holds.
    if (local.Port() == 0 || ifindex == 0) {
        ec = std::make_error_code(std::errc::no_such_device);
        return ring;
    }
    // Protocol 0: nothing arrives before the filter and the ring are in place and the socket is bound.
    ring.fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (ring.fd_ < 0) {
        ec = LastError();
        return ring;
    }
    // An MTU that cannot be read does not refuse the ring; only a known, smaller one does, such as
    // 1500 when packets of 8000 bytes are expected.
    if (const std::size_t mtu = MTUOf(ring.fd_, name);
        options.largestPacket > 0 && mtu > 0 && mtu < options.largestPacket) {
        ec = std::make_error_code(std::errc::message_size);
        ring.Close();
        return ring;
    }
    // The program sees the IP header at offset 0 (SOCK_DGRAM). Fragments are left out: their UDP header,
    // if any, does not describe the bytes that arrive.
    const uint32_t address = local.Address();
    const uint32_t port = local.Port();
    // Checks protocol, fragmentation, destination address and destination port in turn; each
    // mismatch jumps to the last instruction, which drops the packet. Jumps count from the
    // following instruction, so 8 at index 1 lands on index 10, and inserting a line means
    // recounting them. The mask 0x3FFF covers the more-fragments bit and the offset but not
    // don't-fragment. X takes the IP header length, so the port is found behind IP options too.
    // Loads yield host order, hence the unswapped address and port.
    std::array<sock_filter, 11> filter = {{
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 0, 8),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x3FFF, 6, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 16),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, address, 0, 4),
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, port, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0x40000),
        BPF_STMT(BPF_RET | BPF_K, 0),
    }};
    const sock_fprog fprog{static_cast<unsigned short>(filter.size()), filter.data()};
    const int version = TPACKET_V3;
    const int one = 1;
    // The version has to be chosen before the ring exists; the kernel refuses to change it
    // afterwards.
    if (::setsockopt(ring.fd_, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog) != 0 ||
        ::setsockopt(ring.fd_, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0) {
        ec = LastError();
        ring.Close();
        return ring;
    }
    // Datagrams this host sends itself (seen on loopback) are not wanted; older kernels lack the option,
    // and the pass over a block skips such packets as well.
    (void)::setsockopt(ring.fd_, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
    tpacket_req3 request{};
    request.tp_block_size = static_cast<unsigned>(options.blockSize);
    request.tp_block_nr = static_cast<unsigned>(options.blockCount);
    // Frames of a V3 ring take the room their packet needs; the size only has to divide the block.
    request.tp_frame_size = 2048;
    // The kernel rejects a frame count that does not match the blocks exactly: 4 MiB blocks hold
    // 2048 frames each, so 16 of them need 32768.
    request.tp_frame_nr = request.tp_block_size / request.tp_frame_size * request.tp_block_nr;
    request.tp_retire_blk_tov = options.retireMs;
    if (::setsockopt(ring.fd_, SOL_PACKET, PACKET_RX_RING, &request, sizeof request) != 0) {
        ec = LastError();
        ring.Close();
        return ring;
    }
    ring.blockSize_ = options.blockSize;
    ring.retireMs_ = options.retireMs;
    ring.blockCount_ = options.blockCount;
    ring.mapSize_ = options.blockSize * options.blockCount;
    // Writable as well as readable, because giving a block back means writing its status into the
    // shared memory.
    void* map = ::mmap(nullptr, ring.mapSize_, PROT_READ | PROT_WRITE, MAP_SHARED, ring.fd_, 0);
    if (map == MAP_FAILED) {
        ec = LastError();
        ring.mapSize_ = 0;
        ring.Close();
        return ring;
    }
    ring.map_ = static_cast<uint8_t*>(map);
    // Binding with a protocol is what starts delivery, so it comes last: the filter and the mapped
    // ring are already there for the first packet.
    sockaddr_ll bound{};
    bound.sll_family = AF_PACKET;
    bound.sll_protocol = htons(ETH_P_IP);
    bound.sll_ifindex = static_cast<int>(ifindex);
    if (::bind(ring.fd_, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) {
        ec = LastError();
        ring.Close();
        return ring;
    }
    ec.clear();
    return ring;
}

// Does not move next_, so repeated calls see the same block until ReturnBlock. The acquire load
// keeps reads of the packets from running ahead of the status. Only the user bit is tested, since
// the kernel may set others beside it, for instance on a block retired by its time-out.
uint8_t* PacketRing::ReadyBlock() const {
    if (map_ == nullptr) {
        return nullptr;
    }
    uint8_t* block = map_ + next_ * blockSize_;
    auto* desc = reinterpret_cast<tpacket_block_desc*>(block);
    if ((__atomic_load_n(&desc->hdr.bh1.block_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER) == 0) {
        return nullptr;
    }
    return block;
}

// Needs a block that ReadyBlock has just returned; nothing is checked here. The release store
// keeps all earlier reads of the block before the hand-over, after which the kernel may overwrite
// it and payload spans into it are no longer valid. Blocks are used in a circle: with 16, index 15
// is followed by 0.
void PacketRing::ReturnBlock() {
    auto* desc = reinterpret_cast<tpacket_block_desc*>(map_ + next_ * blockSize_);
    __atomic_store_n(&desc->hdr.bh1.block_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
    next_ = (next_ + 1) % blockCount_;
}

}  // namespace zembrak::platform
