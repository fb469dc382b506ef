#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "gentl/gev/DataStreamGEV.h"
#include "gentl/core/Device.h"
#include "gentl/core/DeviceDiscoveryRecord.h"
#include "gentl/gev/GVCPCodec.h"
#include "gentl/gev/PortGEV.h"
#include "platform/PeriodicWorker.h"

namespace zembrak::GenTL {

// A GigE Vision camera. Its identity comes from the discovery acknowledge; the interface keeps unopened
// ones as its device list and builds fresh ones for information and for opening. An open device owns
// its GVCP port, holds the camera's control channel privilege when opened for control, and runs a
// heartbeat thread that keeps the privilege alive and reports the camera's loss as an error event: the
// camera stops answering, or it answers but no longer grants us the privilege (it missed our heartbeat
// or restarted). A lost device writes nothing it would wait for; opening for control a camera that
// another application holds is refused at once.
//
// A device that took control at its open reads CCP once per half the camera's heartbeat time-out
// whatever else goes over the port, and checks that the privilege is still ours. Without control (a
// read-only open, and the HTTPS families found by the same discovery, which derive from this class) the
// heartbeat only checks that the camera answers: it goes by the port's own record of its last successful
// and last unanswered transaction, so that the application's reads stand in for it.
//
// The data streams of the camera's stream channels are built by CreateStreams; SetUpStreamChannel
// points a channel at a host socket for the stream that opens it.
class DeviceGEV : public Device {
public:
    static constexpr uint32_t kRegisterStreamChannels = 0x0904;
    static constexpr uint32_t kRegisterHeartbeatTimeout = 0x0938;
    static constexpr uint32_t kRegisterTimestampFrequency = 0x093C;
    static constexpr uint32_t kRegisterGVCPConfiguration = 0x0954;
    static constexpr uint32_t kRegisterCCP = 0x0A00;
    // Stream channel n: SCPn at kRegisterStreamChannelBase + n * kStreamChannelStride, SCDAn 0x18 and
    // SCSPn 0x1C after it.
    static constexpr uint32_t kRegisterStreamChannelBase = 0x0D00;
    static constexpr uint32_t kStreamChannelStride = 0x40;
    static constexpr uint32_t kCCPExclusive = 1;
    // GigE Vision allows at most this many stream channels; a camera that reports more is faulty.
    static constexpr uint32_t kMaxStreamChannels = 512;
    // Exclusive (bit 0) or control (bit 1) access: some application holds the camera.
    static constexpr uint32_t kCCPPrivilegeMask = 3;
    // Used when the camera's heartbeat time-out register cannot be read or holds 0 (the GigE Vision
    // default).
    static constexpr uint32_t kDefaultHeartbeatTimeoutMs = 3000;
    static constexpr int kHeartbeatFailureLimit = 3;
    static constexpr std::size_t kErrorEventSize = 1024;

    explicit DeviceGEV(const DeviceDiscoveryRecord& record);
    ~DeviceGEV() override;

    int32_t GetID(char* buffer, uint64_t* size) override;
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;

    int32_t GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) override;
    int32_t OpenWithCredentials(uint32_t accessFlags, const std::string& userId,
                                const std::string& password) override;
    int32_t Open(uint32_t accessFlags) override;
    int32_t Close() override;
    int32_t OpenDataStreamWithCredentials(const char* streamId, const std::string& userId,
                                          const std::string& password) override;
    int32_t OpenDataStream(const char* streamId, DataStream** stream) override;

    const DeviceDiscoveryRecord& Record() const { return record_; }
    // "ZembrakGenTL_Device_<model>_<mac>"; a family found by the same discovery names itself in it.
    virtual std::string IdText() const;
    // "<prefix><model>_<mac>" from the discovery record.
    std::string IdText(std::string_view prefix) const;
    // The serial-number text of the acknowledge.
    std::string SerialText() const;

    // The camera's heartbeat time-out as read by the running heartbeat (0 until it has read it).
    uint32_t HeartbeatTimeoutMs() const { return heartbeatTimeoutMs_.load(); }
    bool HeartbeatRunning() const { return heartbeatRunning_.load(); }
    // Stream channels the camera reported at open (0 while closed).
    uint32_t StreamChannelCount() const { return streamChannels_; }
    // The host address for the camera's stream channels: the adapter address on the camera's subnet
    // (the first one when none is), its four bytes in network order; all zero without any address.
    GVCP::IPv4Bytes HostStreamAddress() const;
    // Points stream channel `channel` at hostPort on HostStreamAddress(): reads SCSP (the value is not
    // used), writes SCDA and SCP. The first failing write's code; GC_ERR_NOT_AVAILABLE while closed.
    int32_t SetUpStreamChannel(uint32_t channel, uint16_t hostPort);

protected:
    int32_t ReadFamilyRegister(uint64_t address, void* buffer, uint64_t* size) override;
    // Reads `size` bytes at a camera address through a temporary GVCP port of its own, one transaction,
    // so that listed and unopened devices answer too. Tests replace it to answer from a table.
    virtual int32_t ReadCamera(uint32_t address, void* buffer, uint64_t size);
    // Builds one data stream per stream channel of the open camera, appended to streams_ in channel
    // order.
    virtual void CreateStreams(uint32_t channels);
    // Bytes of the zero-padded text block that the heartbeat posts as the device's error event.
    virtual std::size_t HeartbeatEventSize() const { return kErrorEventSize; }

    // Starts the heartbeat on the open device's port (none without a network port); stops one first.
    void StartHeartbeat();
    // Safe on the heartbeat's own thread, which then ends by itself.
    void StopHeartbeat();

    DeviceDiscoveryRecord record_;

private:
    PortGEV* GEVPort() const { return static_cast<PortGEV*>(port_.get()); }
    // Binds the stream's socket and points the camera's channel at it.
    void OpenGEVStream(DataStreamGEV& stream, uint32_t channel);
    // The channel's packet size and source port, read now; zeros for what cannot be read.
    DataStreamGEV::ChannelState ReadChannelState(uint32_t channel);
    // What the heartbeat carries from one round to the next.
    struct HeartbeatProgress {
        bool configured = false;
        int failures = 0;
        int64_t lastCheck = 0;
        int64_t period = 0;
    };
    // One round of the heartbeat: the first reads the camera's time-out and whether the heartbeat is
    // wanted at all, the others read CCP when it is due.
    platform::PeriodicWorker::Next HeartbeatRound(NetworkPort& port, HeartbeatProgress& progress);
    // The first round's reads; false when the camera has the heartbeat disabled.
    bool ConfigureHeartbeat(NetworkPort& port, HeartbeatProgress& progress);

    // A big-endian camera register of `width` bytes (4 or 8) read now, answered as an information value.
    int32_t CameraNumber(uint32_t address, size_t width, int32_t* type, void* buffer, uint64_t* size);

    uint32_t streamChannels_ = 0;
    // Opened for control and given it: the heartbeat then checks that the privilege is still ours.
    // Written by Open and Close only, with the heartbeat stopped.
    bool holdsControl_ = false;
    platform::PeriodicWorker heartbeat_;
    std::atomic<bool> heartbeatRunning_{false};
    std::atomic<uint32_t> heartbeatTimeoutMs_{0};
};

}  // namespace zembrak::GenTL
