#pragma once

#include <cstdint>
#include <string>

#include "gentl/impl/Device.h"
#include "gentl/impl/DeviceDiscoveryRecord.h"

namespace zembrak::GenTL {

// A GigE Vision camera as listed by its interface: its identity comes from the discovery acknowledge.
// Listed devices are never opened; the interface builds fresh ones for information and for opening.
//
// Taking control of the camera (control channel, CCP, stream channels, heartbeat) needs the GVCP port,
// which is not part of this class yet: Open, OpenDataStream and the two information commands that read
// the camera (ACCESS_STATUS, TIMESTAMP_FREQUENCY) answer GC_ERR_NOT_IMPLEMENTED until it is.
class DeviceGEV : public Device {
public:
    explicit DeviceGEV(const DeviceDiscoveryRecord& record);
    ~DeviceGEV() override;

    int32_t GetID(char* buffer, uint64_t* size) override;
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;
    int32_t ReadStacked(std::span<PortRegisterStackEntry> entries) override;
    int32_t WriteStacked(std::span<PortRegisterStackEntry> entries) override;

    int32_t GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) override;
    int32_t OpenWithCredentials(uint32_t accessFlags, const std::string& userId,
                                const std::string& password) override;
    int32_t Open(uint32_t accessFlags) override;
    int32_t Close() override;
    int32_t OpenDataStreamWithCredentials(const char* streamId, const std::string& userId,
                                          const std::string& password) override;
    int32_t OpenDataStream(const char* streamId, DataStream** stream) override;

    const DeviceDiscoveryRecord& Record() const { return record_; }
    // "ZembrakGenTL_Device_<model>_<mac>".
    std::string IdText() const;
    // The serial-number text of the acknowledge.
    std::string SerialText() const;

protected:
    int32_t ReadFamilyRegister(uint64_t address, void* buffer, uint64_t* size) override;
    // Reads `size` bytes at a camera address through a temporary GVCP port. Not available until the
    // port exists.
    virtual int32_t ReadCamera(uint32_t address, void* buffer, uint64_t size);

    DeviceDiscoveryRecord record_;

private:
    // A big-endian camera register of `width` bytes (4 or 8) read now, answered as an information value.
    int32_t CameraNumber(uint32_t address, size_t width, int32_t* type, void* buffer, uint64_t* size);
};

}  // namespace zembrak::GenTL
