#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "gentl/core/BufferLease.h"
#include "gentl/gev/GVSPCodec.h"
#include "platform/SocketAddress.h"

namespace zembrak::GenTL {

class DataStream;

// Reassembles the GVSP blocks of one stream channel into the stream's queued buffers and delivers them.
//
// Only datagrams from the camera's address (and, once known, its stream source port) count. A block
// opens with a valid leader, which binds a queued free buffer to it; payload packets and trailers of a
// block that is not open (a lone trailer, a block whose leader was lost, late packets) are counted and
// dropped, so that no stray datagram can take a buffer. The block under assembly belongs to this object
// (its buffer stays leased) until its trailer, the next leader or Abandon.
//
// Payload packet k lands at (k - 1) times the block's packet stride. The stride starts as the payload
// bytes of the channel's packet size in force for the acquisition and is taken from a block's first
// payload packet when that packet says otherwise (for that block and the ones after it); packets of
// the block placed with the old stride are then discarded. A block is delivered complete only when its
// leader, every payload packet up to the trailer's and the trailer were placed, every packet but the
// last has exactly the stride and the bytes add up to the frame's size; anything else is delivered
// incomplete, never as complete.
//
// A receive path may have the socket write payload packets straight into the buffer: NextLanding says
// where the packets that follow in order would go, and FeedPlaced takes a packet found there. Such a
// packet is placed only when it sits exactly where its packet ID puts it; nothing is copied then.
//
// Not thread-safe: it belongs to the receive thread, and start and stop reach it through that thread.
class GVSPBlockAssembler {
public:
    struct Settings {
        // Host order. Datagrams from any other address are refused.
        uint32_t cameraAddress = 0;
        // The camera's stream source port; 0 until learnt from the first leader.
        uint16_t sourcePort = 0;
        // The channel's packet size (SCPS: IP, UDP and GVSP headers included); 0 when unknown.
        uint32_t packetSize = 0;
        // Print the discard text for camera packets of unknown formats and payload types.
        bool reportDiscards = true;
    };

    static constexpr const char* kDiscardText = "---------------------------- unknown packet\n";

    // What was refused or could not be used, and how payload packets were placed, since the last Reset.
    struct Counters {
        uint64_t foreign = 0;           // datagrams from another sender
        uint64_t malformed = 0;         // not GVSP, or fields no packet may carry
        uint64_t unplaced = 0;          // payload packets whose place in the frame is not known
        uint64_t stray = 0;             // payload packets and trailers of no open block
        uint64_t leaderlessBlocks = 0;  // blocks seen only through such packets
        uint64_t noBuffer = 0;          // blocks dropped because no queued buffer was free
        uint64_t placed = 0;            // payload packets placed in a frame
        uint64_t inPlace = 0;           // of them, placed where the socket had written them
    };

    explicit GVSPBlockAssembler(DataStream& stream) : stream_(stream) {}
    ~GVSPBlockAssembler() { Abandon(); }
    GVSPBlockAssembler(const GVSPBlockAssembler&) = delete;
    GVSPBlockAssembler& operator=(const GVSPBlockAssembler&) = delete;

    // Start of an acquisition. A block still under assembly is given up first.
    void Reset(const Settings& settings);
    void Feed(std::span<const uint8_t> datagram, const platform::SocketAddress& from);

    // Where the payload packets that follow the open block's highest placed one in order would go. Only
    // once the block's first payload packet has confirmed the stride (so that no later packet of the
    // block moves the places) and while its buffer is still the camera's to fill. The slots from
    // firstPacketId on hold nothing of the block yet, so anything may be written there meanwhile.
    struct Landing {
        uint64_t blockId = 0;
        std::size_t headerSize = 0;
        uint32_t firstPacketId = 0;
        uint64_t stride = 0;
        // The buffer's memory, and the frame's payload bytes within it (no packet lands past them).
        std::span<uint8_t> memory;
        uint64_t frameBytes = 0;
    };
    std::optional<Landing> NextLanding() const;
    // A payload packet whose GVSP header is `header` and whose data the socket wrote into the open
    // block's buffer as NextLanding said; `data` is where it lies.
    void FeedPlaced(std::span<const uint8_t> header, std::span<const uint8_t> data,
                    const platform::SocketAddress& from);
    // End of an acquisition: the block under assembly is not delivered and its buffer is free again.
    void Abandon();

    const Counters& Count() const { return counters_; }
    // A block is under assembly: its leader came, its trailer not yet.
    bool BlockOpen() const { return static_cast<bool>(block_.lease); }
    const Settings& CurrentSettings() const { return settings_; }
    // Payload bytes per packet the next block starts from; 0 when unknown.
    uint64_t Stride() const { return stride_; }
    // The bytes the open block still lacks by its leader's account; 0 when no block is open.
    uint64_t BytesToCome() const;

private:
    struct Block {
        BufferLease lease;
        uint64_t id = 0;
        uint64_t stride = 0;
        bool strideFromPacket = false;
        std::size_t headerSize = 0;
        // Highest payload packet ID placed in the block so far.
        uint32_t highestPacket = 0;
    };

    void OnLeader(const GVSP::Header& header, const GVSP::Leader& leader, uint16_t sourcePort);
    bool FromCamera(const platform::SocketAddress& from);
    // `inPlace`: the data already lies in the buffer and is placed only if it lies where it belongs.
    void OnPayload(const GVSP::Header& header, std::span<const uint8_t> data, bool inPlace);
    void OnTrailer(const GVSP::Header& header, const GVSP::Trailer& trailer);
    void CountStray(uint64_t blockId);
    // Checks the block's stride against its first payload packet and takes the packet's size when they
    // disagree.
    void AdoptStride(std::span<const uint8_t> data);
    // Every payload packet up to `lastPacket` placed with the stride, and the bytes add up.
    bool Whole(uint32_t lastPacket) const;
    void Close(bool incomplete);
    void NoteDelivered(uint64_t blockId);
    bool RecentlyDelivered(uint64_t blockId) const;
    void Discard();

    DataStream& stream_;
    Settings settings_;
    uint64_t stride_ = 0;
    Block block_;
    Counters counters_;
    std::optional<uint64_t> lastStray_;
    // Blocks delivered last: late or repeated leaders of them must not open a new frame.
    std::array<uint64_t, 4> delivered_{};
    std::size_t deliveredCount_ = 0;
    std::size_t deliveredNext_ = 0;
};

}  // namespace zembrak::GenTL
