/*
 * Gives read access to the texts and numbers kept in a CameraInfoRecord, which each CameraInfo
 * owns by itself. Copies duplicate the record, so changing or destroying one object does not
 * affect another.
 */
#include "ZembrakCameraAPI/CameraInfo.h"

#include "ZembrakCameraAPI/internal/CameraInfoRecord.h"

namespace zembrak::CameraAPI {

CameraInfo::CameraInfo() : record_(std::make_unique<CameraInfoRecord>()) {}

// Allocates a new record; sharing the pointer would tie the returned texts to the other object's
// lifetime.
CameraInfo::CameraInfo(const CameraInfo& other)
    : record_(std::make_unique<CameraInfoRecord>(*other.record_)) {}

CameraInfo::~CameraInfo() = default;

CameraInfo& CameraInfo::operator=(const CameraInfo& other) {
    // Copies into the record already owned rather than replacing it; self-assignment has nothing
    // to do.
    if (this != &other) {
        *record_ = *other.record_;
    }
    return *this;
}

const char* CameraInfo::GetID() const {
    // Points into the record, so callers must copy the text if they need it after this object is
    // gone.
    return record_->id.data();
}
const char* CameraInfo::GetManufacturer() const {
    return record_->manufacturer.data();
}
const char* CameraInfo::GetModelName() const {
    return record_->modelName.data();
}
const char* CameraInfo::GetTransportLayer() const {
    return record_->transportLayer.data();
}
const char* CameraInfo::GetDisplayName() const {
    return record_->displayName.data();
}
int CameraInfo::GetAccessStatus() const {
    return static_cast<int>(record_->accessStatus);
}
const char* CameraInfo::GetUserDefinedName() const {
    return record_->userDefinedName.data();
}
const char* CameraInfo::GetSerialNumber() const {
    return record_->serialNumber.data();
}
const char* CameraInfo::GetDeviceVersion() const {
    return record_->deviceVersion.data();
}
uint64_t CameraInfo::GetTimestampFrequency() const {
    return record_->timestampFrequency;
}

}  // namespace zembrak::CameraAPI
