/*
 * Passes the public camera-manager operations on to the DeviceManager_impl that the constructor
 * creates and this object alone owns. Nothing is cached or locked at this level: counts, handles
 * and records are read from impl_ during the call, so an index has to come from the list as the
 * latest Update left it. The record type passed to GetCameraInfo selects the camera family at
 * compile time.
 */
#include "ZembrakCameraAPI/DeviceManager.h"

#include "ZembrakCameraAPI/internal/DeviceManager_impl.h"
#include "ZembrakCameraAPI/GEVCameraInfo.h"
#include "ZembrakCameraAPI/HXSCameraInfo.h"
#include "ZembrakCameraAPI/JWDCameraInfo.h"

namespace zembrak::CameraAPI {

DeviceManager::DeviceManager() : impl_(std::make_unique<DeviceManager_impl>()) {}

// Defaulted here rather than in the header because unique_ptr can delete DeviceManager_impl only
// where that type is complete.
DeviceManager::~DeviceManager() = default;

Error DeviceManager::Update() {
    return impl_->Update();
}

Error DeviceManager::GetNumberOfCameras(unsigned* count) {
    // Checked here because the count is written through the pointer in this method; on null the
    // body is not asked at all.
    if (count == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    *count = impl_->CameraCount();
    return ZBK_OK;
}

Error DeviceManager::GetCameraHandle(unsigned index, Handle* handle) {
    return impl_->GetCameraHandle(index, handle);
}

Error DeviceManager::GetCameraHandleBySerial(const char* serial, Handle* handle) {
    return impl_->GetCameraHandleBySerial(serial, handle);
}

Error DeviceManager::GetCameraHandleByIPAddress(const char* ip, Handle* handle) {
    return impl_->GetCameraHandleByIPAddress(ip, handle);
}

Error DeviceManager::GetCameraHandleByIPAddressDirect(const char* ip, Handle* handle, InterfaceType type) {
    return impl_->GetCameraHandleByIPAddressDirect(ip, handle, type);
}

Error DeviceManager::GetCameraInfo(unsigned index, CameraInfo* info) {
    return impl_->GetCameraInfo(index, info);
}

Error DeviceManager::GetCameraInfo(unsigned index, GEVCameraInfo* info, NetworkAdapterInfo* adapter) {
    return impl_->GetNetworkCameraInfo(index, info, adapter);
}

Error DeviceManager::GetCameraInfo(unsigned index, HXSCameraInfo* info, NetworkAdapterInfo* adapter) {
    return impl_->GetNetworkCameraInfo(index, info, adapter);
}

Error DeviceManager::GetCameraInfo(unsigned index, JWDCameraInfo* info, NetworkAdapterInfo* adapter) {
    return impl_->GetNetworkCameraInfo(index, info, adapter);
}

// The host record is left unnamed and is not written, so a caller gets ZU3 camera data only and
// the adapter's fields keep their previous contents.
Error DeviceManager::GetCameraInfo(unsigned index, ZU3CameraInfo* info, HostControllerInfo*) {
    return impl_->GetCameraInfo(index, info);
}

// Answers without reading the index or touching either record.
Error DeviceManager::GetCameraInfo(unsigned, U3VCameraInfo*, HostControllerInfo*) {
    return ZBK_ERROR_NOT_IMPLEMENTED;
}

Error DeviceManager::SendForceIP(unsigned index, const char* ip, const char* mask, const char* gateway) {
    return impl_->SendForceIP(index, ip, mask, gateway);
}

Error DeviceManager::SendForceIP(const char* user, const char* password, unsigned index, const char* ip,
                                 const char* mask, const char* gateway) {
    return impl_->SendForceIP(user, password, index, ip, mask, gateway);
}

}  // namespace zembrak::CameraAPI
