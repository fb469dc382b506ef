#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gentl/impl/DeviceDiscoveryRecord.h"
#include "gentl/impl/Port.h"

namespace zembrak::GenTL {

// What the remote ports of the network families (GigE Vision, HXS, JWD) answer alike: the identifier and
// port information built from the discovery acknowledge, and the description-URL queries, which read the
// two 512-byte URL registers (0x0200, 0x0400) through the family's own Read.
class NetworkPort : public Port {
public:
    static constexpr uint32_t kFirstUrlRegister = 0x0200;
    static constexpr uint32_t kSecondUrlRegister = 0x0400;
    static constexpr uint32_t kUrlRegisterSize = 512;

    // Identifier "<manufacturer>_<mac>_<idSuffix>", vendor the manufacturer, model the manufacturer and
    // "_Device_Port", the transport-layer type text given, the library's version.
    NetworkPort(const DeviceDiscoveryRecord& record, std::string_view tlType, std::string_view idSuffix);

    // Needs at least 256 bytes.
    int32_t GetID(char* buffer, uint64_t* size) override;
    int32_t GetPortURLInfo(uint32_t urlIndex, int32_t command, int32_t* type, void* buffer,
                           uint64_t* size) override;
    int32_t GetNumPortURLs(uint32_t* count) override;
    int32_t GetPortURL(uint32_t index, char* buffer, uint64_t* size) override;
    int32_t GetPortInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) override;

    const std::string& Id() const { return id_; }

private:
    // The text of one URL register (empty when it holds none); a read error is returned unchanged.
    int32_t ReadUrl(uint32_t index, std::string& url);

    std::string id_;
    std::string vendor_;
    std::string model_;
    std::string tlType_;
    std::string version_;
};

}  // namespace zembrak::GenTL
