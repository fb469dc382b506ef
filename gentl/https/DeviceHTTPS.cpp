#include "gentl/https/DeviceHTTPS.h"

#include <openssl/ssl.h>

#include <cstdio>
#include <cstring>

#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/HandleTable.h"
#include "gentl/https/CameraRegisterWord.h"
#include "gentl/https/DataStreamZBKSP.h"

namespace zembrak::GenTL {
namespace {

constexpr uint64_t kStreamIdSize = 256;

}  // namespace

DeviceHTTPS::DeviceHTTPS(const DeviceDiscoveryRecord& record, std::string_view family, int32_t tag)
    : DeviceGEV(record) {
    tag_ = tag;
    tlType_ = std::string(family);
}

DeviceHTTPS::~DeviceHTTPS() {
    DeviceHTTPS::Close();
}

DataStreamZBKSP* DeviceHTTPS::Stream() const {
    return streams_.empty() ? nullptr : static_cast<DataStreamZBKSP*>(streams_.front().get());
}

void DeviceHTTPS::AimStream(ZBKSPClient& client, const Endpoints& endpoints) {
    if (endpoints.streamPort != 0) {
        client.SetPortOverride(endpoints.streamPort);
    }
    if (endpoints.trust) {
        client.SetTrust(*endpoints.trust);
    }
}

int32_t DeviceHTTPS::ReadCamera(uint32_t address, void* buffer, uint64_t size) {
    if (!port_) {
        return GC_ERR_HTTPS_READ;
    }
    return port_->Read(address, buffer, &size);
}

int32_t DeviceHTTPS::Open(uint32_t) {
    return NotImplemented();
}

int32_t DeviceHTTPS::OpenWithCredentials(uint32_t, const std::string& userId, const std::string& password) {
    Close();
    if (userId.empty() || password.empty()) {
        return GC_ERR_ERROR;
    }
    auto port = CreatePort(endpoints_);
    // Credentials the port cannot send as they are (a JWD user ID that would break its Digest header) are
    // refused before any request goes out.
    if (const int32_t rc = port->SetCredentials(userId, password); rc != GC_ERR_SUCCESS) {
        return rc;
    }
    if (const int32_t rc = port->Open(); rc != GC_ERR_SUCCESS) {
        return rc;
    }
    // The address needs no ARP request first: the kernel resolves it on the first packet.
    auto stream = CreateStream(*port, endpoints_);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    port_ = std::move(port);
    streams_.push_back(std::move(stream));
    open_ = true;
    ClearLoss();
    StartHeartbeat();
    return GC_ERR_SUCCESS;
}

int32_t DeviceHTTPS::Close() {
    HandleTable::Instance().Remove(&DeviceEvent());
    if (!open_) {
        return GC_ERR_SUCCESS;
    }
    open_ = false;
    StopHeartbeat();
    // The stream ends its connection before the camera is let go.
    for (auto& stream : streams_) {
        stream->Close();
    }
    // A camera that stopped answering would only make the release wait out the port's time-out.
    if (port_ && !IsLost()) {
        (void)WriteCameraWord(*port_, kRegisterCCP, 0);
    }
    ReleaseChannels();
    return GC_ERR_SUCCESS;
}

int32_t DeviceHTTPS::OpenDataStreamWithCredentials(const char* streamId, const std::string& userId,
                                                   const std::string& password) {
    if (streamId == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    for (const auto& stream : streams_) {
        char id[kStreamIdSize] = {};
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

int32_t DeviceHTTPS::OpenDataStream(const char*, DataStream**) {
    return NotImplemented();
}

}  // namespace zembrak::GenTL
