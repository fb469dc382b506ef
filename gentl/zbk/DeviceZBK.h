#pragma once

#include <cstdint>
#include <string>

#include "gentl/gev/DeviceGEV.h"

namespace zembrak::GenTL {

class DataStreamZBK;
class PortZBK;

// A ZBK camera. It is found by GVCP discovery like a GigE Vision camera, so the interface keeps it in the
// same device list, but everything it answers comes from its discovery record and an open device talks
// to the camera only through its ZBK port (the text command client). It has one data stream, which
// fetches frames on demand, and no heartbeat of its own: the camera implementation probes the camera.
class DeviceZBK : public DeviceGEV {
public:
    explicit DeviceZBK(const DeviceDiscoveryRecord& record);
    ~DeviceZBK() override;

    // The text fields are the discovery record's, as for a GigE Vision camera; access status and
    // time-stamp frequency are answered here without asking the camera.
    int32_t GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) override;
    int32_t OpenWithCredentials(uint32_t accessFlags, const std::string& userId,
                                const std::string& password) override;
    int32_t Open(uint32_t accessFlags) override;
    int32_t Close() override;
    int32_t OpenDataStreamWithCredentials(const char* streamId, const std::string& userId,
                                          const std::string& password) override;
    int32_t OpenDataStream(const char* streamId, DataStream** stream) override;

    // "ZembrakGenTL_Device_ZBK_<model>_<mac>".
    std::string IdText() const override;
    bool IsOpened() const { return opened_; }
    PortZBK* ZBKPort() const;

private:
    DataStreamZBK* FindStream(const char* streamId) const;

    bool opened_ = false;
};

}  // namespace zembrak::GenTL
