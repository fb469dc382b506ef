#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gentl/core/DataStream.h"
#include "gentl/core/DeviceDiscoveryRecord.h"
#include "gentl/core/StreamFrameHeader.h"
#include "gentl/gev/GVSPBlockAssembler.h"
#include "gentl/gev/GVSPCodec.h"
#include "gentl/gev/GVSPReceiver.h"
#include "gentl/net/TCPClient.h"
#include "gentl/net/UDPServer.h"
#include "platform/Mutex.h"
#include "platform/ThreadSafety.h"

namespace zembrak::GenTL {

// The data stream of one GigE Vision stream channel. By default the camera sends GVSP datagrams to the
// stream's UDP socket; the receive thread (GVSPReceiver) takes them in batches, or from a packet ring
// when the GevPacketRing setting asks for one and the process may open it, and a GVSPBlockAssembler
// turns them into delivered buffers, taking only the camera's datagrams and placing each payload packet
// by its packet ID with the packet size in force when the acquisition started. With the TCP stream mode set
// before the start, frames come instead over one TCP connection to the camera's port 4902 + channel, each
// behind a StreamFrameHeader. That connection is made and remade (about every 10 ms while the camera is
// unreachable) by the stream's own thread, so neither the start nor the stop waits for a connect.
class DataStreamGEV : public DataStream, public TCPClient, public UDPServer {
public:
    static constexpr uint16_t kCameraOpeningPort = 60875;
    static constexpr uint16_t kTCPStreamBasePort = 4902;
    static constexpr std::size_t kDiscardScratchSize = 524288;
    static constexpr std::chrono::milliseconds kReconnectPause{10};
    static constexpr const char* kDiscardText = GVSPBlockAssembler::kDiscardText;
    // The real-time priority the GVSP receive thread asks for unless GevReceivePriority says otherwise
    // (0: none). Raising is asked for, not assumed: it has not yet been shown to deliver frames a thread of
    // the normal class loses, and it costs the socket path CPU per frame.
    static constexpr int kDefaultReceivePriority = 0;

    // What the camera's stream channel registers say when an acquisition starts: the packet size (SCPS,
    // its low 16 bits; 0 when unknown) and the stream source port (SCSP; 0 when the camera does not say).
    struct ChannelState {
        uint32_t packetSize = 0;
        uint16_t sourcePort = 0;
    };
    using ChannelStateReader = std::function<ChannelState()>;

    // "<model>(<mac>) <kind>_<index>" from a network camera's discovery record: the stream identifier of
    // the network families.
    static std::string NetworkStreamId(const DeviceDiscoveryRecord& record, std::string_view kind,
                                       int32_t index);
    // What a StreamFrameHeader tells of a frame: data size (payload and chunk data), geometry, format,
    // payload type, block ID, time stamp, frame type, trigger source and the chunk fields.
    static void DescribeFrame(Buffer::Frame& frame, const StreamFrameHeader& header);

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
    // In GVSP mode reads the channel state (the camera's packet size may have changed since the stream
    // was opened) and sends the opening datagram; in TCP stream mode starts the stream thread, which
    // connects. Returns at once in both.
    int32_t StartAcquisition(uint32_t flags, uint64_t count) override;
    // Returns promptly in both modes: a frame half assembled is given up, a connect in progress or a
    // blocked receive is interrupted.
    int32_t StopAcquisition(uint32_t flags) override;
    // Between two batches of the receive thread: a buffer discarded here is never written again, even
    // when the socket was just aimed at it.
    int32_t FlushQueue(int32_t operation) override;
    // The local UDP port; GC_ERR_ERROR while the socket is not bound.
    int32_t GetStreamPort(uint16_t* port);

    // Set by the device: how the channel's registers are read at each start. Without one the packet size
    // is learnt from each block's first payload packet.
    void SetChannelStateReader(ChannelStateReader reader) { channelStateReader_ = std::move(reader); }
    int32_t Channel() const { return channel_; }
    bool Acquiring() const { return acquiring_.load(); }
    int32_t TCPStreamFlag() const { return tcpStreamMode_.load(); }
    // What the GVSP receive path refused or could not use since the start.
    GVSPBlockAssembler::Counters ReceiveCounters();
    // The channel state the current (or last) GVSP acquisition started with, the source port as learnt.
    GVSPBlockAssembler::Settings ReceiveSettings();
    // Where the GVSP datagrams of the running acquisition come from.
    GVSPReceiver::Path ReceivePath() const { return receiver_.PathInUse(); }
    // Why the running acquisition receives from the socket although the packet ring was asked for.
    std::error_code PacketRingRefusal() { return receiver_.RingRefusal(); }
    // Payload packets the socket handed over coalesced with others.
    uint64_t CoalescedPackets() const { return receiver_.CoalescedPackets(); }
    // The scheduling the GVSP receive thread runs at.
    platform::ThreadPriority::Class ReceiveThreadClass() const { return receiver_.ThreadClass(); }

protected:
    // A whole datagram, on the receive thread; the receive loop itself goes through the receiver.
    void OnReceive(std::span<const uint8_t> data, const platform::SocketAddress& from) override;
    void ReceiveLoop() override;

private:
    platform::SocketAddress CameraAddress(uint16_t port) const;

    // TCP stream mode.
    void TCPStreamThread();
    // False once the acquisition stops or the connection fails; `error` then holds 1 for a closed
    // connection, else the socket error.
    bool ReadFrameHeader(StreamFrameHeader& header, int& error);
    void DiscardFrame(uint64_t total, std::unique_ptr<uint8_t[]>& scratch);
    bool ConnectAndGreet();
    void Reconnect();
    void SendSecondGreeting();
    bool WaitForStop(std::chrono::milliseconds duration);

    DeviceDiscoveryRecord record_;
    int32_t channel_ = 0;
    std::atomic<int32_t> tcpStreamMode_{1};
    std::atomic<bool> acquiring_{false};
    ChannelStateReader channelStateReader_;

    GVSPReceiver receiver_{*this};

    // Guards the TCP stream thread object; the thread's pauses wait on tcpWake_.
    platform::Mutex tcpLock_{platform::LockLevel::GEVTCPStream};
    std::condition_variable tcpWake_;
    std::thread tcpThread_ ZBK_GUARDED_BY(tcpLock_);
    bool tcpThreadRunning_ ZBK_GUARDED_BY(tcpLock_) = false;
};

}  // namespace zembrak::GenTL
