/*
 * Stands in for a camera with fixed answers to info queries and two simulated data streams. Open
 * creates the port and the streams, OpenDataStream looks a stream up by its ID, and Close releases
 * them again. The open_ flag makes repeated calls of Open and Close harmless and keeps the
 * counters in stats_ to real changes of state.
 */
#include "tests/gentl/sim/SimDevice.h"

#include "gentl/core/InfoCopy.h"
#include "tests/gentl/sim/SimDataStream.h"
#include "tests/gentl/sim/SimPort.h"

namespace zembrak::GenTL::sim {

// The stats object is borrowed and used without a null check, so it must exist and outlive the
// device.
SimDevice::SimDevice(std::string id, SimStats* stats) : id_(std::move(id)), stats_(stats) {
    tag_ = kFamilyTag;
    tlType_ = "SIM";
}

SimDevice::~SimDevice() {
    // A device destroyed while open is counted as closed first and then as destroyed; one already
    // closed is not counted as closed again.
    Close();
    stats_->devicesDestroyed.fetch_add(1);
}

int32_t SimDevice::GetID(char* buffer, uint64_t* size) {
    return CopyInfoText(id_, buffer, size);
}

int32_t SimDevice::Write(uint64_t, const void*, uint64_t*) {
    return GC_ERR_INVALID_ADDRESS;
}
int32_t SimDevice::GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) {
    // The type is written before the value is copied, so it is set even if the copy then fails. An
    // unknown command leaves it untouched.
    if (type == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    switch (command) {
        case DEVICE_INFO_ID:
            *type = INFO_DATATYPE_STRING;
            return CopyInfoText(id_, buffer, size);
        case DEVICE_INFO_VENDOR:
            *type = INFO_DATATYPE_STRING;
            return CopyInfoText("Zembrak", buffer, size);
        case DEVICE_INFO_MODEL:
            *type = INFO_DATATYPE_STRING;
            return CopyInfoText("SimCam", buffer, size);
        case DEVICE_INFO_TLTYPE:
            *type = INFO_DATATYPE_STRING;
            return CopyInfoText(tlType_, buffer, size);
        case DEVICE_INFO_DISPLAYNAME:
            *type = INFO_DATATYPE_STRING;
            return CopyInfoText("Zembrak SimCam", buffer, size);
        case DEVICE_INFO_ACCESS_STATUS:
            *type = INFO_DATATYPE_INT32;
            // Follows open_, so the answer is 1 before Open, 5 after it and 1 again after Close.
            return CopyInfoValue<int32_t>(open_ ? 5 : 1, buffer, size, true);
        case DEVICE_INFO_USER_DEFINED_NAME:
            *type = INFO_DATATYPE_STRING;
            return CopyInfoText("line-3", buffer, size);
        case DEVICE_INFO_SERIAL_NUMBER:
            *type = INFO_DATATYPE_STRING;
            return CopyInfoText("SIM0001", buffer, size);
        case DEVICE_INFO_VERSION:
            *type = INFO_DATATYPE_STRING;
            return CopyInfoText("1.0", buffer, size);
        case DEVICE_INFO_TIMESTAMP_FREQUENCY:
            *type = INFO_DATATYPE_UINT64;
            return CopyInfoValue<uint64_t>(kTimestampFrequency, buffer, size, true);
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
}

int32_t SimDevice::OpenWithCredentials(uint32_t, const std::string&, const std::string&) {
    return GC_ERR_NOT_IMPLEMENTED;
}

int32_t SimDevice::Open(uint32_t) {
    if (open_) {
        // Opens are not counted as nested: a second one adds no streams, and a single Close ends
        // them all.
        return GC_ERR_SUCCESS;
    }
    port_ = std::make_unique<SimPort>();
    // Streams exist only from here on, so OpenDataStream on a device that was never opened finds
    // nothing and returns INVALID_ID.
    streams_.push_back(std::make_unique<SimDataStream>("Stream0"));
    streams_.push_back(std::make_unique<SimDataStream>("Stream1"));
    open_ = true;
    stats_->devicesOpened.fetch_add(1);
    return GC_ERR_SUCCESS;
}

int32_t SimDevice::Close() {
    if (!open_) {
        return GC_ERR_SUCCESS;
    }
    // Open appends two streams each time it does its work, so reopening relies on this call to
    // leave streams_ empty. Pointers handed out by OpenDataStream must not be used afterwards.
    ReleaseChannels();
    open_ = false;
    stats_->devicesClosed.fetch_add(1);
    return GC_ERR_SUCCESS;
}

int32_t SimDevice::OpenDataStreamWithCredentials(const char*, const std::string&, const std::string&) {
    return GC_ERR_NOT_IMPLEMENTED;
}

// The device keeps ownership of the stream it returns, and asking twice for the same ID gives the
// same pointer. On failure the output is left as it was.
int32_t SimDevice::OpenDataStream(const char* streamId, DataStream** stream) {
    if (streamId == nullptr || stream == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    for (const auto& candidate : streams_) {
        char id[256] = {};
        uint64_t size = sizeof id;
        // The ID must match exactly, including case. A stream whose GetID fails is passed over and
        // the search goes on.
        if (candidate->GetID(id, &size) == GC_ERR_SUCCESS && std::string_view(id) == streamId) {
            *stream = candidate.get();
            return GC_ERR_SUCCESS;
        }
    }
    return GC_ERR_INVALID_ID;
}

}  // namespace zembrak::GenTL::sim
