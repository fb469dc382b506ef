/*
 * Controls a camera over a port and stream that need a user and password, and keeps control alive
 * from a heartbeat thread. OpenWithCredentials opens the port, builds the stream on it and starts
 * the heartbeat; Close stops the heartbeat first, then the stream, then gives up control. The
 * heartbeat reports a dead camera through lost_ and a device event, and Close reads lost_ to
 * decide whether a release is worth sending.
 */
#include "gentl/network/DeviceHttps.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gentl/impl/EventData.h"
#include "gentl/impl/GenTLErrorCode.h"
#include "gentl/impl/HandleTable.h"
#include "gentl/network/CameraRegisterWord.h"
#include "gentl/network/DataStreamZBKSP.h"
#include "platform/Clock.h"

namespace zembrak::GenTL {
namespace {

constexpr uint64_t kStreamIdSize = 256;

}  // namespace

DeviceHttps::DeviceHttps(const DeviceDiscoveryRecord& record, std::string_view family, int32_t tag)
    : DeviceGEV(record) {
    tag_ = tag;
    tlType_ = std::string(family);
}

DeviceHttps::~DeviceHttps() {
    // The heartbeat thread uses this object and must be joined before members go; destroying a
    // joinable std::thread would terminate the program.
    DeviceHttps::Close();
}

// The cast is unchecked and relies on the first stream being a DataStreamZBKSP.
DataStreamZBKSP* DeviceHttps::Stream() const {
    return streams_.empty() ? nullptr : static_cast<DataStreamZBKSP*>(streams_.front().get());
}

// A stream port of 0 or an unset trust leaves the client's own setting in place.
void DeviceHttps::AimStream(ZBKSPClient& client, const Endpoints& endpoints) {
    if (endpoints.streamPort != 0) {
        client.SetPortOverride(endpoints.streamPort);
    }
    if (endpoints.trust) {
        client.SetTrust(*endpoints.trust);
    }
}

int32_t DeviceHttps::ReadCamera(uint32_t address, void* buffer, uint64_t size) {
    if (!port_) {
        return GC_ERR_HTTPS_READ;
    }
    return port_->Read(address, buffer, &size);
}

int32_t DeviceHttps::Open(uint32_t) {
    return NotImplemented();
}

int32_t DeviceHttps::OpenWithCredentials(uint32_t, const std::string& userId, const std::string& password) {
    // The earlier session is closed even if the new credentials are then refused.
    Close();
    if (userId.empty() || password.empty()) {
        return GC_ERR_ERROR;
    }
    auto port = CreatePort(endpoints_);
    (void)port->SetCredentials(userId, password);
    if (const int32_t rc = port->Open(); rc != GC_ERR_SUCCESS) {
        return rc;
    }
    // The address needs no ARP request first: the kernel resolves it on the first packet.
    auto stream = CreateStream(*port, endpoints_);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // Members are filled only after the port has opened, so a failed login leaves the device
    // closed.
    port_ = std::move(port);
    streams_.push_back(std::move(stream));
    open_ = true;
    // Clears a loss from an earlier session; otherwise Close would skip the control release.
    lost_ = false;
    StartHeartbeat();
    return GC_ERR_SUCCESS;
}

int32_t DeviceHttps::Close() {
    HandleTable::Instance().Remove(&DeviceEvent());
    if (!open_) {
        return GC_ERR_SUCCESS;
    }
    open_ = false;
    // Joins the thread that works on the raw port pointer, so the port can be released further
    // down.
    StopHeartbeat();
    // The stream ends its connection before the camera is let go.
    for (auto& stream : streams_) {
        stream->Close();
    }
    // A camera that stopped answering would only make the release wait out the port's time-out.
    if (port_ && !lost_.load()) {
        (void)WriteCameraWord(*port_, kRegisterCCP, 0);
    }
    ReleaseChannels();
    return GC_ERR_SUCCESS;
}

int32_t DeviceHttps::OpenDataStreamWithCredentials(const char* streamId, const std::string& userId,
                                                   const std::string& password) {
    if (streamId == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    for (const auto& stream : streams_) {
        char id[kStreamIdSize] = {};
        // GetID takes the size by pointer, so it is set afresh for each stream.
        uint64_t size = sizeof id;
        if (stream->GetID(id, &size) != GC_ERR_SUCCESS || std::strcmp(id, streamId) != 0) {
            continue;
        }
        const int32_t rc = stream->OpenWithCredentials(userId, password);
        if (rc != GC_ERR_SUCCESS) {
            std::printf("TLS stream mode is not enabled.\n");
            std::fflush(stdout);
        }
        return rc;
    }
    return GC_ERR_ERROR;
}

int32_t DeviceHttps::OpenDataStream(const char*, DataStream**) {
    return NotImplemented();
}

void DeviceHttps::StartHeartbeat() {
    StopHeartbeat();
    // Set before the thread starts, because the loop ends as soon as it reads false.
    heartbeatActive_ = true;
    heartbeat_ = std::thread([this, port = port_.get()] { Heartbeat(port); });
}

void DeviceHttps::StopHeartbeat() {
    {
        // Changing the flag under the lock keeps HeartbeatWait from testing it, missing the
        // notification and sleeping on until its due time.
        const std::lock_guard guard(heartbeatLock_);
        heartbeatActive_ = false;
    }
    heartbeatWake_.notify_all();
    // A heartbeat that ended by itself is still joinable. The heartbeat thread must not call this,
    // as it would join itself.
    if (heartbeat_.joinable()) {
        heartbeat_.join();
    }
}

bool DeviceHttps::HeartbeatWait(int64_t due) {
    std::unique_lock lock(heartbeatLock_);
    // A due time already past gives a wait of 0 instead of a negative one.
    const auto wait = std::chrono::milliseconds(std::max<int64_t>(due - platform::MonotonicMillis(), 0));
    heartbeatWake_.wait_for(lock, wait, [&] { return !heartbeatActive_.load(); });
    return heartbeatActive_.load();
}

void DeviceHttps::Heartbeat(Port* port) {
    uint32_t value = 0;
    // A failed read or a 0 keeps the previously stored time-out.
    if (ReadCameraWord(*port, kRegisterHeartbeatTimeout, value) == GC_ERR_SUCCESS && value != 0) {
        heartbeatTimeoutMs_ = value;
    }
    if (ReadCameraWord(*port, kRegisterGvcpConfiguration, value) == GC_ERR_SUCCESS) {
        const bool disabled = (value & 1u) != 0;
        std::printf("DeviceLinkHeartbeatMode = %d\n", disabled ? 0 : 1);
        std::fflush(stdout);
        if (disabled) {
            return;
        }
    }
    // The camera drops control once its time-out passes without a request, so the read goes out after
    // half of it; a camera reporting 0 would otherwise be read after every pause.
    const uint32_t timeout =
        heartbeatTimeoutMs_ != 0 ? heartbeatTimeoutMs_.load() : kDefaultHeartbeatTimeoutMs;
    // A time-out of 3000 ms gives a read every 1500 ms; a time-out of 1 would halve to 0 and is
    // raised to 1.
    const int64_t period = std::max<int64_t>(timeout / 2, 1);
    int failures = 0;
    int64_t lastCheck = platform::MonotonicMillis();
    while (heartbeatActive_.load()) {
        // Other traffic postpones the read: with a last check at 10000, a transaction at 10800 and
        // a period of 1500, it is due at 12300. The time is worked out again after each wait,
        // since traffic may have moved it.
        const int64_t due = std::max(lastCheck, LastTransactionMs(*port)) + period;
        if (platform::MonotonicMillis() < due) {
            HeartbeatWait(due);
            continue;
        }
        // Taken before the read, so that a failed attempt is also followed by a full period.
        lastCheck = platform::MonotonicMillis();
        if (ReadCameraWord(*port, kRegisterCCP, value) == GC_ERR_SUCCESS) {
            // Only consecutive failures count towards the limit.
            failures = 0;
            continue;
        }
        ++failures;
        std::printf("heartbeat error [%d / %d]\n", failures, kHeartbeatFailureLimit);
        std::fflush(stdout);
        if (failures >= kHeartbeatFailureLimit) {
            lost_ = true;
            DeviceEvent().Push(EventData::Error("Heartbeat timeout\n", kHeartbeatEventSize));
            return;
        }
    }
}

}  // namespace zembrak::GenTL
