/*
 * Supplies the concrete part of the otherwise abstract device interface: memberwise copying and an
 * interface type that stays IF_UNDEFINED until it is set.
 */
#include "ZembrakCameraAPI/DeviceBase.h"

namespace zembrak::CameraAPI {

DeviceBase::DeviceBase() = default;
DeviceBase::DeviceBase(const DeviceBase& other) = default;
DeviceBase& DeviceBase::operator=(const DeviceBase& other) = default;
DeviceBase::~DeviceBase() = default;

InterfaceType DeviceBase::GetInterfaceType() {
    return interfaceType_;
}

}  // namespace zembrak::CameraAPI
