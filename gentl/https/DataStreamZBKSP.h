#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gentl/core/DataStream.h"
#include "gentl/core/DeviceDiscoveryRecord.h"
#include "gentl/core/StreamFrameHeader.h"
#include "gentl/https/ReconnectBackoff.h"
#include "gentl/https/ZBKSPClient.h"
#include "platform/Mutex.h"
#include "platform/ThreadSafety.h"

namespace zembrak::GenTL {

class Port;

// The one data stream of an HXS or JWD camera: compressed frames over ZBKSP/1.0 (TLS, the camera's port
// 4902) through the stream's own client. Opening only stores the credentials; starting checks through the
// device's port that the camera streams over TLS (and whatever else the family checks), connects, and
// starts a stream thread that puts each frame into the first queued free buffer and reconnects by itself
// after a lost connection: after a pause that doubles from attempt to attempt (ReconnectBackoff; at least
// 1000 ms after a failed attempt) until a frame arrives again, saying once per run that it lost the stream
// and once that it is back. Frames larger than the largest announced buffer are read past and booked
// missing by their block ID; frames that find no queued buffer are dropped without being booked (the next
// delivered frame's block ID then counts them missing).
class DataStreamZBKSP : public DataStream {
public:
    static constexpr uint16_t kStreamPort = 4902;
    static constexpr uint64_t kIdBufferMinimum = 256;
    static constexpr auto kReconnectPause = std::chrono::milliseconds(1000);
    static constexpr auto kFailurePause = std::chrono::milliseconds(10);

    // `family` names the class in the stream thread's messages ("HXS" → "[DataStreamHXS] ...").
    DataStreamZBKSP(const DeviceDiscoveryRecord& record, std::string_view family, int32_t tag, Port* port);
    ~DataStreamZBKSP() override;

    // "<model>(<mac>) Stream_0".
    int32_t GetID(char* buffer, uint64_t* size) override;
    // The module description first, then the buffer-handling mode.
    int32_t Read(uint64_t address, void* buffer, uint64_t* size) override;
    // Only the buffer-handling mode is taken; every other address is ignored. Always success.
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;
    // Stores the credentials for the stream's login; GC_ERR_CREDENTIALS_EMPTY when either is empty.
    int32_t OpenWithCredentials(const std::string& userId, const std::string& password) override;
    // The stream cannot be opened without credentials: GC_ERR_NOT_IMPLEMENTED.
    int32_t Open() override;
    int32_t Close() override;
    // A start while the stream runs starts nothing more and succeeds.
    int32_t StartAcquisition(uint32_t flags, uint64_t count) override;
    int32_t StopAcquisition(uint32_t flags) override;
    // Ends the TLS connect and handshake of a start in progress (or of the next start) with GC_ERR_ABORT;
    // returns once that start has given up its connection attempt.
    void AbortStart() override;
    // The camera's ZBKSP/1.0 port, 4902.
    int32_t GetStreamPort(uint16_t* port);

    bool Running() const { return running_.load(); }
    // The pause before the stream thread's next reconnect.
    std::chrono::milliseconds NextReconnectPause() const { return backoff_.Peek(); }
    const std::string& Host() const { return host_; }
    ZBKSPClient& Client() { return client_; }

protected:
    // The family's checks before connecting: 0, or the code that ends the start.
    virtual int32_t CheckBeforeConnect() = 0;
    // The family's checks once connected: 0, or the code that ends the start (the connection is closed).
    virtual int32_t CheckAfterConnect() { return GC_ERR_SUCCESS; }
    // A 4-byte camera register through the device's port, its network-order value in host order.
    int32_t ReadCameraWord(uint32_t address, uint32_t& value);
    int32_t WriteCameraWord(uint32_t address, uint32_t value);
    // The camera's TLS-stream enable register at `address`: 0 when it reads 1, GC_ERR_HTTPS_STREAM_ENABLE
    // for any other value, the port's code when it cannot be read.
    int32_t CheckStreamEnabled(uint32_t address);
    Port* DevicePort() const { return port_; }

private:
    void StreamThread();
    // Puts one frame into the first queued free buffer; a frame with no buffer is dropped without
    // counting, one too large for the buffer is booked missing.
    void Deliver(const StreamFrameHeader& header, const std::vector<uint8_t>& payload);
    // Waits for `duration` unless the acquisition stops first; false once it stopped.
    bool PauseWhileRunning(std::chrono::milliseconds duration);

    DeviceDiscoveryRecord record_;
    std::string family_;
    Port* port_ = nullptr;
    std::string host_;
    ZBKSPClient client_;
    ReconnectBackoff backoff_;

    std::atomic<bool> running_{false};
    // Set by the stream thread as it ends, so that a stop can repeat its request until then.
    std::atomic<bool> threadDone_{true};
    platform::Mutex pauseLock_{platform::LockLevel::ZBKSPPause};
    std::condition_variable pauseWake_;
    std::thread thread_;
    // A start is connecting (its connect can take seconds), and an abort is waiting for the next (or the
    // present) start.
    bool starting_ ZBK_GUARDED_BY(pauseLock_) = false;
    bool startAborted_ ZBK_GUARDED_BY(pauseLock_) = false;
};

}  // namespace zembrak::GenTL
