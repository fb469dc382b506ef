#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/ReceiveThread.h"
#include "platform/Socket.h"
#include "platform/SocketAddress.h"
#include "sim/gev/GEVSimService.h"
#include "sim/gev/GEVSimTestPattern.h"

namespace zembrak::sim {

// Faults of the GVSP sender. They apply to the payload packets of every frame sent while set.
struct GEVSimStreamFaults {
    // Payload packet IDs (1-based) that are never sent.
    std::vector<uint32_t> dropPackets{};
    bool dropTrailer = false;
    bool dropLeader = false;
    // Each pair of neighbouring payload packets goes out in swapped order.
    bool reorder = false;
    // Every payload packet goes out twice.
    bool duplicate = false;
    // Payload packets carry only their first bytes (0: whole packets).
    size_t truncateTo = 0;
    // Payload packets carry another block ID than the leader and trailer.
    bool wrongBlockId = false;
    // One extra payload packet whose packet ID places it far beyond the frame.
    bool beyondBuffer = false;
};

// One frame to send: geometry, the PFNC pixel format and the exact payload bytes.
struct GEVSimFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelFormat = 0x01080001;  // Mono8
    std::vector<uint8_t> pixels;
    uint64_t timestamp = 0;
    // 0: the stream's own counter.
    uint64_t blockId = 0;
};

// The camera's streaming side: a GVSP sender that follows the stream channel registers (SCDA, SCP and
// the packet size SCPS) and the TCP stream server on port 4902 + channel, for every stream channel.
// The host's opening datagram to port 60875 and the TCP greetings are logged. Writing 1 to
// kAcquisitionStart makes the camera send generated frames (GEVSimTestPattern, in the geometry, pixel
// format, pattern and brightness its registers hold) at the rate of kFrameRate until kAcquisitionStop.
// GEVSimStreamDescription describes these registers as features.
class GEVSimStream : public GEVSimService {
public:
    static constexpr uint32_t kAcquisitionStart = 0xA100;
    static constexpr uint32_t kAcquisitionStop = 0xA104;
    static constexpr uint32_t kWidth = 0xA108;
    static constexpr uint32_t kHeight = 0xA10C;
    static constexpr uint32_t kPixelFormat = 0xA110;
    // Follows width, height and pixel format.
    static constexpr uint32_t kPayloadSize = 0xA114;
    static constexpr uint32_t kTCPStreamEnable = 0xA118;
    static constexpr uint32_t kTestPattern = 0xA11C;
    // Frames per second, exposure time (microseconds) and gain (dB): IEEE single precision.
    static constexpr uint32_t kFrameRate = 0xA120;
    static constexpr uint32_t kExposureTime = 0xA124;
    static constexpr uint32_t kGain = 0xA128;
    static constexpr uint32_t kAcquisitionMode = 0xA12C;
    static constexpr uint16_t kOpeningPort = 60875;
    static constexpr uint16_t kTCPBasePort = 4902;
    static constexpr uint32_t kDefaultPacketSize = 1400;
    static constexpr double kMaxFrameRate = 1000;
    // The exposure time at which the pattern shows its own levels.
    static constexpr double kNominalExposureUs = 10000;

    struct Options {
        bool extendedId = false;
        // The initial frame rate (kFrameRate) is one frame per interval.
        std::chrono::milliseconds frameInterval{20};
        uint32_t width = 64;
        uint32_t height = 48;
        uint32_t pixelFormat = GEVSimTestPattern::kMono8;
    };

    GEVSimStream() : GEVSimStream(Options{}) {}
    explicit GEVSimStream(Options options);
    ~GEVSimStream() override;

    void Start(GEVSimCamera& camera) override;
    void Stop() override;

    void SetFaults(const GEVSimStreamFaults& faults);
    // With `on`, runs of consecutive GVSP datagrams of one size (the last of a run may be shorter) go out
    // in one send, split by the kernel (UDP_SEGMENT), as a camera's adapter with send offload would; a
    // receiving socket that coalesces then gets them as one datagram. `runs` caps the datagrams per send
    // (the kernel's own cap is 64), one cap after the other for the sends in turn.
    void SetSegmentedSend(bool on, std::vector<std::size_t> runs = {64});
    // With `on`, each run of the segmented send goes out as one plain datagram, without its segment size:
    // what a socket that has stopped coalescing hands over of a run that the kernel coalesced for it just
    // before (looked at while the socket still coalesced, queued after).
    void SetRunsWithoutSegmentSize(bool on);
    // Sends one frame on the channel: over TCP when the TCP stream is enabled and a host is connected,
    // else as GVSP to the channel's destination. False when the channel has no destination (or no TCP
    // client).
    bool SendFrame(uint32_t channel, const GEVSimFrame& frame);
    // The datagrams of one frame as block `blockId`, `chunk` payload bytes per packet, with the faults.
    static std::vector<std::vector<uint8_t>> BuildBlock(const GEVSimFrame& frame, uint64_t blockId,
                                                        size_t chunk, bool extendedId,
                                                        const GEVSimStreamFaults& faults = {});
    // The frame the free-running camera sends as block `blockId`.
    GEVSimFrame GeneratedFrame(uint64_t blockId) const;
    // Every GVSP datagram sent since the last clear, in order.
    std::vector<std::vector<uint8_t>> SentPackets() const;
    void ClearSent();
    // Opening datagrams received on port 60875.
    std::vector<std::vector<uint8_t>> OpeningDatagrams() const;
    // Greeting bytes (75 per connection) received by the TCP server, one entry per connection.
    std::vector<std::vector<uint8_t>> TCPGreetings() const;
    bool WaitForTCPClients(size_t connections, std::chrono::milliseconds timeout) const;
    // Closes the current TCP stream connection, as a camera reboot would.
    void DropTCPConnection();
    uint64_t FramesSent() const { return framesSent_.load(); }
    platform::SocketAddress StreamSource() const;

private:
    void OnRegisterWrite(uint32_t address, std::span<const uint8_t> data);
    void UpdatePayloadSize();
    float ReadFloat(uint32_t address) const;
    void SetFloat(uint32_t address, float value);
    bool SendGVSP(uint32_t channel, const GEVSimFrame& frame, uint64_t blockId);
    bool SendTCP(const GEVSimFrame& frame, uint64_t blockId);
    void AcceptLoop();
    void FreeRun();
    void StopFreeRun();

    Options options_;
    GEVSimCamera* camera_ = nullptr;
    platform::ReceiveThread opening_;
    platform::SocketAddress source_;

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    GEVSimStreamFaults faults_;
    bool segmented_ = false;
    std::vector<std::size_t> segmentRuns_{64};
    std::size_t nextRun_ = 0;
    bool runsWithoutSegmentSize_ = false;
    std::vector<std::vector<uint8_t>> sent_;
    std::vector<std::vector<uint8_t>> openings_;
    std::vector<std::vector<uint8_t>> greetings_;
    uint64_t nextBlock_ = 1;
    std::atomic<uint64_t> framesSent_{0};

    platform::Socket listener_;
    std::thread acceptThread_;
    std::atomic<bool> stopping_{false};
    std::mutex tcpLock_;
    platform::Socket tcpClient_;

    std::mutex runLock_;
    std::condition_variable runWake_;
    bool freeRunning_ = false;
    std::thread freeRunThread_;
};

}  // namespace zembrak::sim
