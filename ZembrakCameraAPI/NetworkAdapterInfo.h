#pragma once

#include <cstdint>
#include <memory>

#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI {

struct ZBK_API MACAddress {
    unsigned char address[6];
};

// IPv4 values keep network byte order: the first octet is the lowest byte of the word.
struct ZBK_API Subnet {
    uint32_t address;
    uint32_t mask;
};

struct ZBK_API Gateway {
    uint32_t address;
};

class NetworkAdapterInfo_impl;

// The host network adapter a network camera was found on. Its layout is one pointer to a hidden body,
// so it does not change when the body does.
class ZBK_API NetworkAdapterInfo {
public:
    NetworkAdapterInfo();
    NetworkAdapterInfo(const NetworkAdapterInfo& other);
    virtual ~NetworkAdapterInfo();
    NetworkAdapterInfo& operator=(const NetworkAdapterInfo& other);

    // Valid while this object lives and is not assigned to.
    char* GetAdapterName();
    char* GetFriendlyName();
    char* GetDescription();

    MACAddress GetMACAddress();
    int GetNumberOfSubnets();
    int GetNumberOfGateways();
    // {0, 0} (or {0}) for an index outside the list.
    Subnet GetSubnet(int index);
    Gateway GetGateway(int index);

    // The body, for the library's own code that fills it.
    NetworkAdapterInfo_impl* Body() { return body_.get(); }

private:
    std::unique_ptr<NetworkAdapterInfo_impl> body_;
};

}  // namespace zembrak::CameraAPI
