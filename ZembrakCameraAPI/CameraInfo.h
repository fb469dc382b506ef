#pragma once

#include <cstdint>
#include <memory>

#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI {

class CameraInfoRecord;
class DeviceManager_impl;

// What the transport layer reports about a discovered camera, for every family. The texts stay valid
// while this object lives; a fresh object holds empty texts and zero numbers.
class ZBK_API CameraInfo {
public:
    CameraInfo();
    CameraInfo(const CameraInfo& other);
    ~CameraInfo();
    CameraInfo& operator=(const CameraInfo& other);

    const char* GetID() const;
    const char* GetManufacturer() const;
    const char* GetModelName() const;
    const char* GetTransportLayer() const;
    const char* GetDisplayName() const;
    int GetAccessStatus() const;
    const char* GetUserDefinedName() const;
    const char* GetSerialNumber() const;
    const char* GetDeviceVersion() const;
    uint64_t GetTimestampFrequency() const;

private:
    friend class DeviceManager_impl;

    std::unique_ptr<CameraInfoRecord> record_;
};

}  // namespace zembrak::CameraAPI
