#pragma once

#include "gentl/https/InterfaceHTTPS.h"

namespace zembrak::GenTL {

// The JWD interface of one host adapter: lists the cameras whose discovery acknowledge carries the JWD
// class marker as DeviceJWD objects.
class InterfaceJWD : public InterfaceHTTPS {
public:
    InterfaceJWD(std::string_view tlType, const NetworkAdapterRecord* adapter);
    ~InterfaceJWD() override;

protected:
    std::unique_ptr<DeviceGEV> MakeDevice(const DeviceDiscoveryRecord& record) override;
};

}  // namespace zembrak::GenTL
