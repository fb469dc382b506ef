#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "gentl/core/DeviceDiscoveryRecord.h"
#include "gentl/gev/NetworkPort.h"
#include "gentl/https/DigestHTTPClient.h"
#include "platform/Mutex.h"

namespace zembrak::GenTL {

// Remote port of a JWD camera: the camera's Digest-protected form interface at "https://<ip>/setup/".
// Opening fetches the challenge and proves, through the model name at 0x0068, that the camera at that
// address is the discovered model. Reads and writes are form posts whose replies carry a status word and
// a hexadecimal value; a failed post closes the port, so the next access opens it again with a fresh
// challenge. The second byte of the camera's MAC (0x50 or 0x51) marks a model line whose 4-byte reads
// keep the camera's byte order except at 0x0D18 and from 0xA001 up, and whose stream registers lie
// elsewhere (the model flag).
class PortJWD : public NetworkPort {
public:
    static constexpr uint64_t kMaxReadPiece = 1024;
    static constexpr uint32_t kModelNameRegister = 0x0068;
    static constexpr size_t kModelNameSize = 32;

    explicit PortJWD(const DeviceDiscoveryRecord& record);
    ~PortJWD() override;

    int32_t Read(uint64_t address, void* buffer, uint64_t* size) override;
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;
    int32_t Open() override;
    // Forgets the challenge; always 0.
    int32_t Close() override;
    // Both must be non-empty, and the user ID must fit a quoted Digest parameter.
    int32_t SetCredentials(const std::string& userId, const std::string& password) override;

    uint32_t ModelFlag() const { return modelFlag_.load(); }
    bool IsOpen() const { return open_; }
    // LastSuccessTick: the last successful read (writes do not count). LastSilenceTick: the last request
    // (challenge or post) that got no answer from the camera.
    const std::string& Host() const { return host_; }
    const DeviceDiscoveryRecord& Record() const { return record_; }
    DigestHTTPClient& Client() { return client_; }

    // The stream registers that depend on the model flag.
    uint32_t StreamEnableRegister() const { return ModelFlag() == 1 ? 0x15020 : 0x17020; }
    uint32_t EncodingModeRegister() const { return ModelFlag() == 1 ? 0x11004 : 0x10008; }

private:
    int32_t ReadPiece(uint64_t address, uint8_t* destination, uint64_t size);
    // One form post; a post that got no answer is noted as the camera's silence.
    int Post(const std::string& body, std::string& reply);
    // Whether the 4-byte value read at `address` is delivered with its bytes reversed.
    bool ReverseRead(uint64_t address) const;

    DeviceDiscoveryRecord record_;
    // One transaction at a time. Open and Close also run without it (from the device), so the fields it
    // would guard are left to them.
    platform::Mutex lock_{platform::LockLevel::PortJWD};
    bool open_ = false;
    DigestHTTPClient client_;
    std::string host_;
    std::atomic<uint32_t> modelFlag_{0};
};

}  // namespace zembrak::GenTL
