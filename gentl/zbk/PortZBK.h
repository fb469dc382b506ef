#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "gentl/core/DeviceDiscoveryRecord.h"
#include "gentl/core/Port.h"
#include "gentl/zbk/ZBKCodec.h"
#include "gentl/zbk/ZBKCommandClient.h"
#include "platform/Mutex.h"

namespace zembrak::GenTL {

// Remote port of a ZBK camera. The camera has no register space; Read and Write translate the addresses
// of the generated description into text commands of the command client, into values cached in the
// client or here, or into constants. The port owns the client, which also carries the frame channel.
class PortZBK : public Port {
public:
    explicit PortZBK(const DeviceDiscoveryRecord& record);
    ~PortZBK() override;

    int32_t GetID(char* buffer, uint64_t* size) override;
    int32_t GetPortURLInfo(uint32_t urlIndex, int32_t command, int32_t* type, void* buffer,
                           uint64_t* size) override;
    int32_t Read(uint64_t address, void* buffer, uint64_t* size) override;
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;
    int32_t Open() override;
    int32_t Close() override;
    int32_t GetNumPortURLs(uint32_t* count) override;
    int32_t GetPortURL(uint32_t index, char* buffer, uint64_t* size) override;
    int32_t GetPortInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) override;
    int32_t SetCredentials(const std::string& userId, const std::string& password) override;

    ZBKCommandClient& Client() { return client_; }
    const DeviceDiscoveryRecord& Record() const { return record_; }
    const std::string& CameraIP() const { return cameraIP_; }
    bool IsOpen() const { return open_.load(); }
    // Monotonic milliseconds of the last register access that completed.
    int64_t LastAccessMs() const { return lastAccess_.load(); }
    // Folder below which the zoom presets live; the platform data folder unless changed before Open.
    void SetDataDirectory(std::filesystem::path directory);

    // The integer register map, one row per register for both directions, and the operations its rows
    // name; both are defined beside the port's code.
    struct RegisterAccess;
    struct RegisterHooks;

private:
    int32_t ReadInteger(uint32_t address, int32_t& value);
    int32_t ReadString(uint32_t address, std::string& text);
    int32_t WriteInteger(uint32_t address, int32_t value);
    int32_t WriteString(uint32_t address, std::string_view text);
    bool GateOpen(int32_t gate) const;

    int32_t ReadUptime(std::string& text);

    // One command; any result but success is a failed access.
    int32_t Command(const std::string& text, std::string& reply);
    int32_t Command(const std::string& text);
    // One command whose reply must be "OK" and at least one more token.
    int32_t CommandOk(const std::string& text);
    // One query; token `index` of the reply as a decimal integer.
    int32_t QueryInt(const std::string& text, size_t index, int32_t& value, std::string_view delimiters);

    // A reply and its tokens, which view `text`; kept where it was made.
    struct Reply {
        std::string text;
        std::vector<std::string_view> tokens;

        Reply() = default;
        Reply(const Reply&) = delete;
        Reply& operator=(const Reply&) = delete;
    };
    // One query whose reply must split into at least `needed` tokens.
    int32_t QueryTokens(const std::string& text, Reply& reply, size_t needed,
                        std::string_view delimiters = ZBKCodec::kBlankDelimiters);
    // One query; token `index` of a reply of at least `needed` tokens as a number.
    int32_t QueryNumber(const std::string& text, size_t index, size_t needed, double& value);

    std::string FieldText(size_t offset, size_t size) const;
    std::string DottedAddress(size_t offset) const;

    DeviceDiscoveryRecord record_;
    std::string cameraIP_;
    std::filesystem::path dataDirectory_;
    // One register access at a time. The held sensor and image-processor addresses are used by the
    // register rows' own functions, which the analysis checks as functions of their own.
    platform::Mutex lock_{platform::LockLevel::PortZBK};
    std::atomic<bool> open_{false};
    std::atomic<int64_t> lastAccess_{0};
    // Address and value of the sensor, then of the image-processor register access.
    std::array<int32_t, 4> held_{};
    ZBKCommandClient client_;
};

}  // namespace zembrak::GenTL
