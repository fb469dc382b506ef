/*
 * Forwards loopback TCP connections to a target port, records each received piece with its
 * direction, and later turns the record into synthetic TCP packets in a pcap file. One thread
 * accepts clients and starts a pump thread for each; the pump opens its own connection to the
 * target and copies both ways. A mutex guards the connection records and the list of pumps, and an
 * atomic flag ends the accept and pump loops. Writing the capture stops the relay first, so the
 * record no longer changes while packets are built.
 */
#include "tests/https/CaptureRelay.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <span>

#include "tests/gev/PcapWriter.h"

namespace zembrak::testing {
namespace {

constexpr uint32_t kClientAddress = 0xC6120001;  // 198.18.0.1
constexpr uint32_t kPeerAddress = 0xC6120002;    // 198.18.0.2
// With 20 bytes each of IPv4 and TCP header, 1400 payload bytes make a 1440-byte packet, below the
// usual Ethernet limit of 1500.
constexpr size_t kSegment = 1400;
constexpr uint8_t kSyn = 0x02;
constexpr uint8_t kAck = 0x10;
constexpr uint8_t kPshAck = 0x18;
constexpr uint8_t kFinAck = 0x11;

}  // namespace

CaptureRelay::CaptureRelay(uint16_t targetPort) : targetPort_(targetPort) {
    std::error_code ec;
    listener_ = platform::Socket::TCP(ec);
    listener_.SetReuseAddress(true);
    listener_.Bind(platform::SocketAddress::Loopback(0));
    listener_.Listen();
    port_ = listener_.LocalAddress(ec).Port();
    // Started last, because the thread uses the listener as soon as it runs.
    acceptor_ = std::thread([this] { Accept(); });
}

CaptureRelay::~CaptureRelay() {
    Stop();
}

void CaptureRelay::Stop() {
    // The exchange lets the shutdown run once: WritePcap stops the relay and the destructor calls
    // this again, when the acceptor is already joined.
    if (stopping_.exchange(true)) {
        return;
    }
    listener_.Shutdown();
    // The acceptor must end before the pumps are collected, or it could add a pump that nobody
    // joins.
    acceptor_.join();
    std::vector<std::thread> pumps;
    {
        // The list is taken out under the lock but joined outside it: a pump needs this lock to
        // record a chunk, so joining while holding it could deadlock.
        std::lock_guard guard(lock_);
        pumps.swap(pumps_);
    }
    for (auto& t : pumps) {
        t.join();
    }
    listener_.Close();
}

void CaptureRelay::Accept() {
    while (!stopping_.load()) {
        std::error_code ec;
        platform::Socket client = listener_.Accept(std::chrono::milliseconds(100), ec);
        if (!client.IsOpen()) {
            continue;
        }
        // The record and its pump are added under one lock, so size() - 1 is this connection's
        // index. The pump keeps an index and not a reference, because a later emplace_back may
        // move the records.
        std::lock_guard guard(lock_);
        connections_.emplace_back();
        pumps_.emplace_back([this, c = std::move(client), index = connections_.size() - 1]() mutable {
            Pump(std::move(c), index);
        });
    }
}

void CaptureRelay::Pump(platform::Socket client, size_t index) {
    std::error_code ec;
    platform::Socket peer = platform::Socket::TCP(ec);
    if (peer.Connect(platform::SocketAddress::Loopback(targetPort_), std::chrono::seconds(3))) {
        return;
    }
    std::vector<uint8_t> buffer(65536);
    bool clientOpen = true;
    bool peerOpen = true;
    while ((clientOpen || peerOpen) && !stopping_.load()) {
        // poll skips a negative descriptor. Without that, a side that has ended would report its
        // end again on each round.
        pollfd fds[2] = {{clientOpen ? client.Fd() : -1, POLLIN, 0}, {peerOpen ? peer.Fd() : -1, POLLIN, 0}};
        if (::poll(fds, 2, 50) <= 0) {
            continue;
        }
        for (int side = 0; side < 2; ++side) {
            if (fds[side].revents == 0) {
                continue;
            }
            platform::Socket& from = side == 0 ? client : peer;
            platform::Socket& to = side == 0 ? peer : client;
            const auto got = from.Receive(buffer, std::chrono::milliseconds(0));
            // An end on one side is passed on by closing only the write half of the other, so data
            // still under way in the opposite direction can arrive.
            if (!got.Ok() || got.bytes == 0) {
                (side == 0 ? clientOpen : peerOpen) = false;
                ::shutdown(to.Fd(), SHUT_WR);
                continue;
            }
            {
                // Recorded before it is sent on, so a request stands in the record ahead of the
                // reply it causes.
                std::lock_guard guard(lock_);
                connections_[index].chunks.push_back(
                    {side == 0, std::vector<uint8_t>(buffer.begin(), buffer.begin() + got.bytes)});
            }
            to.SendAll(std::span<const uint8_t>(buffer.data(), got.bytes), std::chrono::seconds(3));
        }
    }
}

bool CaptureRelay::WritePcap(const std::string& path, uint16_t wirePort) {
    Stop();
    PcapWriter pcap(path);
    if (!pcap.IsOpen()) {
        return false;
    }
    std::lock_guard guard(lock_);
    for (size_t i = 0; i < connections_.size(); ++i) {
        // One client port per connection keeps the TCP streams apart in the capture: the third
        // connection uses 40002.
        const platform::SocketAddress client(kClientAddress, static_cast<uint16_t>(40000 + i));
        const platform::SocketAddress peer(kPeerAddress, wirePort);
        uint32_t clientSeq = 1000;
        uint32_t peerSeq = 5000;
        // A SYN takes up one sequence number, so data starts at 1001 for the client and 5001 for
        // the peer.
        pcap.AddTCP(client, peer, clientSeq++, 0, kSyn, {});
        pcap.AddTCP(peer, client, peerSeq++, clientSeq, kSyn | kAck, {});
        pcap.AddTCP(client, peer, clientSeq, peerSeq, kAck, {});
        for (const Chunk& chunk : connections_[i].chunks) {
            // Cuts a chunk into packets: 3000 bytes become 1400, 1400 and 200. The sender's
            // sequence number moves on by each part and is what the other side acknowledges next.
            for (size_t at = 0; at < chunk.bytes.size(); at += kSegment) {
                const size_t n = std::min(kSegment, chunk.bytes.size() - at);
                const std::span<const uint8_t> part(chunk.bytes.data() + at, n);
                if (chunk.fromClient) {
                    pcap.AddTCP(client, peer, clientSeq, peerSeq, kPshAck, part);
                    clientSeq += static_cast<uint32_t>(n);
                } else {
                    pcap.AddTCP(peer, client, peerSeq, clientSeq, kPshAck, part);
                    peerSeq += static_cast<uint32_t>(n);
                }
            }
        }
        pcap.AddTCP(client, peer, clientSeq, peerSeq, kFinAck, {});
        // The client's FIN takes up one sequence number too, hence the acknowledgement of
        // clientSeq + 1.
        pcap.AddTCP(peer, client, peerSeq, clientSeq + 1, kFinAck, {});
    }
    return true;
}

}  // namespace zembrak::testing
