#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "gentl/impl/DataStream.h"
#include "gentl/impl/DeviceDiscoveryRecord.h"
#include "gentl/impl/GvspCodec.h"
#include "gentl/impl/StreamFrameHeader.h"
#include "gentl/impl/TCPClient.h"
#include "gentl/impl/UDPServer.h"

namespace zembrak::GenTL {

// The data stream of one GigE Vision stream channel. By default the camera sends GVSP datagrams to the
// stream's UDP socket; each block is reassembled into a queued buffer, every payload packet placed by
// its packet ID, and delivered on its trailer (or, when the trailer is lost, when the next block starts).
// With the TCP stream mode set before the start, frames come instead over one TCP connection to the
// camera's port 4902 + channel, each behind a StreamFrameHeader, and a broken connection is retried
// about every 10 ms until the acquisition stops.
class DataStreamGEV : public DataStream, public TCPClient, public UDPServer {
public:
    static constexpr uint16_t kCameraOpeningPort = 60875;
    static constexpr uint16_t kTcpStreamBasePort = 4902;
    static constexpr std::size_t kDiscardScratchSize = 524288;
    static constexpr std::chrono::milliseconds kReconnectPause{10};
    static constexpr const char* kDiscardText = "---------------------------- unknown packet\n";

    DataStreamGEV(const DeviceDiscoveryRecord& record, int32_t channel);
    ~DataStreamGEV() override;

    // "<model>(<mac>) Stream_<channel>".
    int32_t GetID(char* buffer, uint64_t* size) override;
    // The module description first, then the stream's register page.
    int32_t Read(uint64_t address, void* buffer, uint64_t* size) override;
    // Takes the buffer-handling mode and the TCP stream mode; every address answers success.
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;
    int32_t OpenWithCredentials(const std::string& userId, const std::string& password) override;
    // Binds the UDP socket on the host address of the camera's subnet (port chosen by the system) and
    // starts its receive thread. A socket that cannot be opened is not reported: the stream then
    // receives nothing.
    int32_t Open() override;
    int32_t Close() override;
    int32_t StartAcquisition(uint32_t flags, uint64_t count) override;
    int32_t StopAcquisition(uint32_t flags) override;
    // The local UDP port; GC_ERR_ERROR while the socket is not bound.
    int32_t GetStreamPort(uint16_t* port);

    // The channel's packet size (SCPS: IP, UDP and GVSP headers included). A payload packet lands at
    // (packet ID - 1) times the payload bytes it leaves. 0: learnt from the largest payload packet seen.
    void SetPacketSize(uint32_t bytes) { packetSize_.store(bytes); }
    int32_t Channel() const { return channel_; }
    bool Acquiring() const { return acquiring_.load(); }
    int32_t TcpStreamFlag() const { return tcpStreamMode_.load(); }

protected:
    void OnReceive(std::span<const uint8_t> data, const platform::SocketAddress& from) override;

private:
    void OnPacket(std::span<const uint8_t> packet);
    // Completes the block in the buffer unless it was already delivered or requeued.
    void DeliverBlock(uint64_t handle, uint64_t blockId);
    void NoteDelivered(uint64_t blockId);
    bool RecentlyDelivered(uint64_t blockId) const;
    void PlacePayload(BufferLease& lease, const Gvsp::Header& header, std::span<const uint8_t> data,
                      bool& accepted);
    platform::SocketAddress CameraAddress(uint16_t port) const;

    // TCP stream mode.
    void TcpStreamThread();
    // False once the acquisition stops or the connection fails; `error` then holds 1 for a closed
    // connection, else the socket error.
    bool ReadFrameHeader(StreamFrameHeader& header, int& error);
    void DiscardFrame(uint64_t total, std::unique_ptr<uint8_t[]>& scratch);
    void Reconnect();
    void SendSecondGreeting();
    bool WaitForStop(std::chrono::milliseconds duration);

    DeviceDiscoveryRecord record_;
    int32_t channel_ = 0;
    std::atomic<int32_t> tcpStreamMode_{1};
    std::atomic<bool> acquiring_{false};
    std::atomic<uint32_t> packetSize_{0};

    // Receive-thread state, guarded by packetLock_ so that start and stop never meet a packet half done.
    std::mutex packetLock_;
    uint64_t currentBlock_ = ~uint64_t{0};
    uint64_t currentHandle_ = 0;
    uint32_t learntPacketSize_ = 0;
    // Blocks delivered last: late or repeated packets of them must not open a new frame.
    std::array<uint64_t, 4> delivered_{};
    std::size_t deliveredCount_ = 0;
    std::size_t deliveredNext_ = 0;

    // The TCP connection is replaced by the thread and interrupted by StopAcquisition under this lock.
    std::mutex tcpLock_;
    std::condition_variable tcpWake_;
    std::thread tcpThread_;
    bool tcpThreadRunning_ = false;
};

}  // namespace zembrak::GenTL
