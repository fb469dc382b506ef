/*
 * Manages a camera reached through a PortZBK and one DataStreamZBK that borrows that port. Open
 * creates the port first and the stream on top of it; Close takes them down in the opposite order.
 * Streams are looked up by their ID text and stay owned by the device. The credentials in the open
 * calls are ignored.
 */
#include "gentl/zbk/DeviceZBK.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "gentl/core/HandleTable.h"
#include "gentl/core/InfoCopy.h"
#include "gentl/core/ModuleTypeTag.h"
#include "gentl/zbk/DataStreamZBK.h"
#include "gentl/zbk/PortZBK.h"

namespace zembrak::GenTL {

namespace {

constexpr int32_t kAccessStatusOpen = 5;
constexpr int32_t kAccessStatusClosed = 1;
// Must not fall below DataStreamZBK::kIdBufferMinimum, also 256, or GetID would refuse the buffer
// and FindStream would find nothing.
constexpr uint64_t kStreamIdSize = 256;

}  // namespace

DeviceZBK::DeviceZBK(const DeviceDiscoveryRecord& record) : DeviceGEV(record) {
    tag_ = static_cast<int32_t>(TAG_DEVICE) + FAMILY_ZBK;
    tlType_ = "ZBK";
}

DeviceZBK::~DeviceZBK() {
    // Streams hold a raw pointer to the port, so they are stopped here before any member is
    // destroyed.
    DeviceZBK::Close();
}

std::string DeviceZBK::IdText() const {
    return DeviceGEV::IdText("ZembrakGenTL_Device_ZBK_");
}

// The unchecked cast holds because Open stores a PortZBK in port_. Null before the first
// successful Open.
PortZBK* DeviceZBK::ZBKPort() const {
    return static_cast<PortZBK*>(port_.get());
}

// Answers two queries itself and leaves the others to the base class. The type pointer is
// optional. The timestamp frequency is reported as 0.
int32_t DeviceZBK::GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) {
    switch (command) {
        case DEVICE_INFO_ACCESS_STATUS:
            if (type != nullptr) {
                *type = INFO_DATATYPE_INT32;
            }
            return CopyInfoValue<int32_t>(opened_ ? kAccessStatusOpen : kAccessStatusClosed, buffer, size,
                                          true);
        case DEVICE_INFO_TIMESTAMP_FREQUENCY:
            if (type != nullptr) {
                *type = INFO_DATATYPE_UINT64;
            }
            return CopyInfoValue<uint64_t>(0, buffer, size, true);
        default:
            return DeviceGEV::GetInfo(command, type, buffer, size);
    }
}

int32_t DeviceZBK::OpenWithCredentials(uint32_t accessFlags, const std::string&, const std::string&) {
    return Open(accessFlags);
}

int32_t DeviceZBK::Open(uint32_t) {
    // Reopening starts from a closed device, and a port that then fails to open leaves it closed.
    Close();
    auto port = std::make_unique<PortZBK>(record_);
    if (const int32_t rc = port->Open(); rc != GC_ERR_SUCCESS) {
        return rc;
    }
    port_ = std::move(port);
    // port_ must be set by now, because ZBKPort reads it and the stream would otherwise get a null
    // port.
    streams_.push_back(std::make_unique<DataStreamZBK>(record_, 0, ZBKPort()));
    opened_ = true;
    return GC_ERR_SUCCESS;
}

// Has no early return for a closed device, so it must tolerate repeated calls: Open and the
// destructor both make them.
int32_t DeviceZBK::Close() {
    HandleTable::Instance().Remove(&DeviceEvent());
    // The streams use the port's client until they are stopped, so they stop before the port goes.
    for (auto& stream : streams_) {
        stream->Close();
    }
    if (port_) {
        port_->Close();
    }
    ReleaseChannels();
    opened_ = false;
    return GC_ERR_SUCCESS;
}

// streamId must not be null, as strcmp reads it; both callers check first. A stream whose GetID
// fails is passed over. The device keeps ownership of the result.
DataStreamZBK* DeviceZBK::FindStream(const char* streamId) const {
    for (const auto& stream : streams_) {
        char id[kStreamIdSize] = {};
        uint64_t size = sizeof id;
        if (stream->GetID(id, &size) == GC_ERR_SUCCESS && std::strcmp(id, streamId) == 0) {
            return static_cast<DataStreamZBK*>(stream.get());
        }
    }
    return nullptr;
}

int32_t DeviceZBK::OpenDataStreamWithCredentials(const char* streamId, const std::string&,
                                                 const std::string&) {
    if (streamId == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    DataStreamZBK* stream = FindStream(streamId);
    // An unknown ID gives GC_ERR_INVALID_ID, otherwise the result of the stream's own Open is
    // passed on.
    return stream == nullptr ? GC_ERR_INVALID_ID : stream->Open();
}

int32_t DeviceZBK::OpenDataStream(const char* streamId, DataStream** stream) {
    if (streamId == nullptr || stream == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    DataStreamZBK* found = FindStream(streamId);
    if (found == nullptr) {
        return GC_ERR_INVALID_ID;
    }
    // The caller's pointer is written only after the stream has opened; on an error it keeps its
    // old value.
    if (const int32_t rc = found->Open(); rc != GC_ERR_SUCCESS) {
        return rc;
    }
    *stream = found;
    return GC_ERR_SUCCESS;
}

}  // namespace zembrak::GenTL
