#pragma once

#include "gentl/https/InterfaceHTTPS.h"

namespace zembrak::GenTL {

// The HXS interface of one host adapter: lists the cameras whose discovery acknowledge carries the HXS
// class marker as DeviceHXS objects.
class InterfaceHXS : public InterfaceHTTPS {
public:
    InterfaceHXS(std::string_view tlType, const NetworkAdapterRecord* adapter);
    ~InterfaceHXS() override;

protected:
    std::unique_ptr<DeviceGEV> MakeDevice(const DeviceDiscoveryRecord& record) override;
};

}  // namespace zembrak::GenTL
