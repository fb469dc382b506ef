// The stateful GVSP receive path: arbitrary sequences of datagrams (from the camera, from the camera's
// address on another port, from another host), consumers that requeue, flush and restart, over a small
// pool of real buffers. Nothing may be written outside a buffer, every buffer must be revocable at the
// end, and a frame delivered complete must hold exactly what the camera's packets carried: a leader and
// a trailer of its block, and payload packets 1..L laid end to end, each one of the versions the camera
// sent of that packet.
//
// Datagrams reach the assembler either one by one or in batches as the socket receive path takes them:
// each batch slot aimed at the frame place of the packet that would follow in order, the datagram spread
// over the slot's pieces as the kernel would, then dispatched (GVSPBatchPlacement).
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "gentl/gev/GVSPBatchPlacement.h"
#include "gentl/gev/GVSPBlockAssembler.h"
#include "gentl/gev/GVSPCodec.h"
#include "platform/DatagramBatch.h"
#include "platform/SocketAddress.h"
#include "tests/fuzz/FuzzStream.h"

namespace {

namespace GVSP = zembrak::GenTL::GVSP;
using zembrak::GenTL::GVSPBatchPlacement;
using zembrak::GenTL::GVSPBlockAssembler;
using zembrak::platform::DatagramBatch;
using zembrak::platform::SocketAddress;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCamera = 0xC6120002;
constexpr uint16_t kCameraPort = 20202;
// Small enough that the harness's longest datagrams are cut.
constexpr size_t kMaxDatagram = 1600;

// What the camera's address sent, per block: leader and trailer seen, and every version of each payload
// packet.
struct Sent {
    bool leader = false;
    bool trailer = false;
    std::map<uint32_t, std::set<Bytes>> packets;
};

bool Matches(const Bytes& frame, const std::set<Bytes>& versions, size_t at, size_t length) {
    for (const Bytes& v : versions) {
        if (v.size() == length &&
            std::equal(v.begin(), v.end(), frame.begin() + static_cast<std::ptrdiff_t>(at))) {
            return true;
        }
    }
    return false;
}

// Whether `frame` is packets 1..L of the block laid end to end with some stride (the size of a version
// of packet 1), each a version the camera sent, the last one no longer than the stride.
bool Carried(const Bytes& frame, const Sent& sent) {
    const auto first = sent.packets.find(1);
    if (frame.empty()) {
        return true;
    }
    if (first == sent.packets.end()) {
        return false;
    }
    for (const Bytes& v1 : first->second) {
        const size_t stride = v1.size();
        if (stride == 0) {
            continue;
        }
        bool ok = true;
        for (size_t at = 0, k = 1; at < frame.size() && ok; at += stride, ++k) {
            const size_t length = std::min(stride, frame.size() - at);
            const auto versions = sent.packets.find(static_cast<uint32_t>(k));
            ok = versions != sent.packets.end() && Matches(frame, versions->second, at, length);
        }
        if (ok) {
            return true;
        }
    }
    return false;
}

Bytes Content(uint64_t block, uint32_t packet, size_t n, uint8_t variant) {
    Bytes data(n);
    for (size_t i = 0; i < n; ++i) {
        data[i] = static_cast<uint8_t>(block * 7 + packet * 13 + i * 3 + variant);
    }
    return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zembrak::fuzzing::FuzzInput in(data, size);
    // Set-up: the channel's packet size, and which of the pool's buffers are queued, in which order.
    static zembrak::fuzzing::FuzzStream stream(true);
    static DatagramBatch batch(DatagramBatch::kMaxMessages, kMaxDatagram);
    static DatagramBatch coalescing(8, kMaxDatagram, true);
    const uint32_t packetSize = in.U16() & 0x1FFF;
    const uint8_t pick = in.Byte();
    // 0: one by one; else batches of up to this many, the last quarter of the range as runs of datagrams
    // the kernel coalesced, each slot aimed at `perSlot` packets (0: as many as it holds).
    const uint8_t shape = in.Byte();
    const size_t batchSize = shape % (DatagramBatch::kMaxMessages + 1);
    const bool coalesced = shape >= 192 && batchSize > 0;
    const size_t perSlot = shape & 3;
    stream.Begin(pick, pick >> 4);
    GVSPBlockAssembler assembler(stream);
    GVSPBatchPlacement placement(assembler);
    std::vector<std::pair<Bytes, SocketAddress>> pending;
    // Runs as GRO makes them: one sender, one size but a shorter last one, at most 64 KiB in all.
    const auto flushCoalesced = [&] {
        std::vector<std::pair<Bytes, size_t>> slots;
        std::vector<SocketAddress> from;
        for (size_t at = 0; at < pending.size();) {
            const Bytes& first = pending[at].first;
            Bytes run = first;
            size_t next = at + 1;
            while (!first.empty() && next < pending.size() && next - at < DatagramBatch::kMaxSegments &&
                   pending[next].second == pending[at].second && !pending[next].first.empty() &&
                   pending[next].first.size() <= first.size() &&
                   pending[next - 1].first.size() == first.size() &&
                   run.size() + pending[next].first.size() <= 65000) {
                run.insert(run.end(), pending[next].first.begin(), pending[next].first.end());
                ++next;
            }
            slots.emplace_back(std::move(run), next - at > 1 ? first.size() : 0);
            from.push_back(pending[at].second);
            at = next;
        }
        for (size_t at = 0; at < slots.size(); at += coalescing.Capacity()) {
            const size_t n = std::min(coalescing.Capacity(), slots.size() - at);
            placement.Aim(coalescing, n, perSlot);
            for (size_t i = 0; i < n; ++i) {
                coalescing.Fill(i, slots[at + i].first, from[at + i], slots[at + i].second);
            }
            placement.Dispatch(coalescing, n);
        }
        pending.clear();
    };
    const auto flush = [&] {
        if (coalesced) {
            flushCoalesced();
            return;
        }
        for (size_t at = 0; at < pending.size(); at += batchSize) {
            const size_t n = std::min(batchSize, pending.size() - at);
            placement.Aim(batch);
            for (size_t i = 0; i < n; ++i) {
                batch.Fill(i, pending[at + i].first, pending[at + i].second);
            }
            placement.Dispatch(batch, n);
        }
        pending.clear();
    };
    const GVSPBlockAssembler::Settings settings{kCamera, 0, packetSize, false};
    assembler.Reset(settings);
    std::map<uint64_t, Sent> sent;

    const SocketAddress senders[] = {SocketAddress(kCamera, kCameraPort), SocketAddress(kCamera, 999),
                                     SocketAddress(0xC6120009, kCameraPort)};
    const auto check = [&] {
        flush();
        for (const auto& d : stream.TakeDelivered()) {
            if (d.incomplete) {
                continue;
            }
            const auto block = sent.find(d.frame.frameId);
            if (d.frame.sizeFilled != d.frame.dataSize || d.bytes.size() != d.frame.dataSize ||
                block == sent.end() || !block->second.leader || !block->second.trailer ||
                !Carried(d.bytes, block->second)) {
                __builtin_trap();
            }
        }
    };

    const auto feed = [&](const Bytes& packet, const SocketAddress& from) {
        // The oracle keeps what came from the camera's address, on whatever port.
        if (from.Address() == kCamera) {
            if (const auto header = GVSP::ParseHeader(packet)) {
                Sent& s = sent[header->blockId];
                if (header->format == GVSP::FORMAT_LEADER) {
                    s.leader = true;
                } else if (header->format == GVSP::FORMAT_TRAILER) {
                    s.trailer = true;
                } else if (header->format == GVSP::FORMAT_PAYLOAD) {
                    s.packets[header->packetId].insert(Bytes(
                        packet.begin() + static_cast<std::ptrdiff_t>(header->dataOffset), packet.end()));
                }
            }
        }
        if (batchSize == 0) {
            assembler.Feed(packet, from);
        } else {
            pending.emplace_back(packet, from);
            if (pending.size() >= batchSize) {
                flush();
            }
        }
    };

    while (!in.Empty()) {
        const uint8_t op = in.Byte();
        const SocketAddress& from = senders[(op >> 4) % 3];
        Bytes packet;
        switch (op & 0x7) {
            case 0:
            case 1: {
                // Any bytes at all.
                packet = in.Bytes(in.U16() % 2048);
                break;
            }
            case 2: {
                GVSP::Leader leader;
                leader.type.raw = static_cast<uint16_t>(
                    (in.Byte() & 1) != 0 ? GVSP::PAYLOAD_IMAGE | GVSP::kChunkFlag : GVSP::PAYLOAD_IMAGE);
                leader.pixelFormat = 0x01080001;
                leader.width = in.Byte();
                leader.height = in.Byte() % 64;
                packet = GVSP::BuildImageLeader({in.U16(), 0, (op & 0x8) != 0}, leader);
                break;
            }
            case 3:
            case 4: {
                const uint64_t block = in.U16();
                const uint32_t id = in.Byte() % 40;
                const size_t n = in.U16() % 2048;
                packet =
                    GVSP::BuildPayload({block, id, (op & 0x8) != 0}, Content(block, id, n, in.Byte() & 1));
                break;
            }
            case 5: {
                const uint64_t block = in.U16();
                const uint32_t id = in.Byte() % 41;
                const uint8_t chunk = in.Byte();
                packet = GVSP::BuildTrailer(
                    {block, id, (op & 0x8) != 0},
                    chunk & 1 ? GVSP::PAYLOAD_IMAGE | GVSP::kChunkFlag : GVSP::PAYLOAD_IMAGE, 0,
                    chunk & 1 ? std::optional<uint32_t>(chunk >> 1) : std::nullopt);
                break;
            }
            case 6:
                if ((op & 0x40) != 0) {
                    // A whole block in order from one sender: leader, payload packets of `stride` bytes (one
                    // of them left out, sent twice or swapped with the next when asked), trailer.
                    const uint64_t block = in.U16();
                    const uint32_t width = 1 + in.Byte();
                    const uint32_t height = 1 + in.Byte() % 32;
                    const size_t stride = 1 + in.U16() % 1500;
                    const uint8_t fault = in.Byte();
                    GVSP::Leader leader;
                    leader.type.raw = GVSP::PAYLOAD_IMAGE;
                    leader.pixelFormat = 0x01080001;
                    leader.width = width;
                    leader.height = height;
                    std::vector<Bytes> packets{GVSP::BuildImageLeader({block, 0, false}, leader)};
                    const size_t total = size_t{width} * height;
                    uint32_t id = 1;
                    for (size_t at = 0; at < total; at += stride, ++id) {
                        packets.push_back(GVSP::BuildPayload(
                            {block, id, false}, Content(block, id, std::min(stride, total - at), 0)));
                    }
                    packets.push_back(
                        GVSP::BuildTrailer({block, id, false}, GVSP::PAYLOAD_IMAGE, height, {}));
                    const size_t victim = 1 + fault % (packets.size() - 1);
                    if ((fault & 0x80) != 0 && victim + 1 < packets.size()) {
                        if ((fault & 0x40) != 0) {
                            std::swap(packets[victim], packets[victim + 1]);
                        } else if ((fault & 0x20) != 0) {
                            packets.insert(packets.begin() + static_cast<std::ptrdiff_t>(victim),
                                           packets[victim]);
                        } else {
                            packets.erase(packets.begin() + static_cast<std::ptrdiff_t>(victim));
                        }
                    }
                    for (const Bytes& p : packets) {
                        feed(p, from);
                    }
                    continue;
                }
                check();
                if ((op & 0x8) != 0) {
                    stream.FlushAndRequeue();
                }
                continue;
            default:
                // A new acquisition, possibly with another packet size.
                check();
                assembler.Reset({kCamera, 0, (op & 0x8) != 0 ? in.U16() & 0x1FFFu : packetSize, false});
                continue;
        }
        feed(packet, from);
    }
    check();
    assembler.Abandon();
    stream.End();
    return 0;
}
