#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "gentl/core/DeviceDiscoveryRecord.h"
#include "gentl/gev/NetworkPort.h"
#include "gentl/https/RESTHTTPSClient.h"
#include "platform/Mutex.h"
#include "platform/ThreadSafety.h"

namespace zembrak::GenTL {

// Remote port of an HXS camera: register reads are GET requests and writes POST requests of the camera's
// HTTPS REST interface, values travelling as Base64 text, after a login with user ID and password. Reads
// above 1024 bytes go in 1024-byte pieces. 4-byte values are byte-reversed on the way in and out, except
// those of the GigE Vision bootstrap registers that the camera keeps in network order. When the camera
// stops accepting the session (it restarted), the port logs in again once with the stored credentials
// before the access fails.
class PortHXS : public NetworkPort {
public:
    static constexpr uint64_t kMaxReadPiece = 1024;

    explicit PortHXS(const DeviceDiscoveryRecord& record);
    ~PortHXS() override;

    int32_t Read(uint64_t address, void* buffer, uint64_t* size) override;
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;
    // Logs in with the stored credentials.
    int32_t Open() override;
    // Nothing to do: the session ends with the port.
    int32_t Close() override;
    int32_t SetCredentials(const std::string& userId, const std::string& password) override;

    // LastSuccessTick: the last successful read or write. LastSilenceTick: the last request that got no
    // answer from the camera.
    const std::string& Host() const { return host_; }
    const DeviceDiscoveryRecord& Record() const { return record_; }
    RESTHTTPSClient& Client() { return client_; }

private:
    int32_t ReadPiece(uint64_t address, uint8_t* destination, uint64_t size);
    // One request; a 401 after a successful login renews the session once and repeats the request. A
    // request the camera did not answer at all is noted as its silence.
    int RequestRenewing(const std::string& path, const std::string& body, std::string& response, int method)
        ZBK_REQUIRES(lock_);

    DeviceDiscoveryRecord record_;
    platform::Mutex lock_{platform::LockLevel::PortHXS};
    RESTHTTPSClient client_;
    std::string host_;
    std::string user_;
    std::string password_;
    // A login has succeeded, so a later 401 means the camera dropped the session.
    bool sessionEstablished_ = false;
};

}  // namespace zembrak::GenTL
