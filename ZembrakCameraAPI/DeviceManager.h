#pragma once

#include <memory>

#include "ZembrakCameraAPI/CameraInfo.h"
#include "ZembrakCameraAPI/CameraTypes.h"
#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/GEVCameraInfo.h"
#include "ZembrakCameraAPI/HXSCameraInfo.h"
#include "ZembrakCameraAPI/Handle.h"
#include "ZembrakCameraAPI/HostControllerInfo.h"
#include "ZembrakCameraAPI/JWDCameraInfo.h"
#include "ZembrakCameraAPI/NetworkAdapterInfo.h"
#include "ZembrakCameraAPI/U3VCameraInfo.h"
#include "ZembrakCameraAPI/ZU3CameraInfo.h"
#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI {

class DeviceManager_impl;

// The application's entry to the cameras on the host: Update discovers them, the camera index walks the
// result (all cameras of the first interface, sorted by serial number for network families, then the
// next interface), and the handles it gives out are passed to Camera::Connect.
//
// A manager owns a transport layer and the interfaces it opened; it cannot be copied, since two owners of
// those would close them twice. Update and GetCameraHandleByIPAddressDirect of all managers are serialised
// by one process-wide lock; the other operations must not run while the same manager updates.
class ZBK_API DeviceManager {
public:
    DeviceManager();
    ~DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // Rebuilds the camera list (about one second of discovery). Handles and indexes from before become
    // invalid. Always ZBK_OK.
    Error Update();
    Error GetNumberOfCameras(unsigned* count);

    Error GetCameraHandle(unsigned index, Handle* handle);
    Error GetCameraHandleBySerial(const char* serial, Handle* handle);
    // A listed camera with that address, or else a generic device at that address added to the interface
    // whose adapter subnet holds it. A text that is not four dot-separated decimal octets:
    // ZBK_ERROR_INVALID_ARGUMENT.
    Error GetCameraHandleByIPAddress(const char* ip, Handle* handle);
    // A generic GEV, JWD or HXS device at that address, without discovery. The handle stays usable until
    // this manager is destroyed.
    Error GetCameraHandleByIPAddressDirect(const char* ip, Handle* handle, InterfaceType type);

    // An index past the last camera leaves the record (and the adapter record) as it was and answers
    // ZBK_ERROR_FAILED for the CameraInfo record, ZBK_ERROR_INVALID_VALUE (as GetCameraHandle does) for
    // the family records.
    Error GetCameraInfo(unsigned index, CameraInfo* info);
    Error GetCameraInfo(unsigned index, GEVCameraInfo* info, NetworkAdapterInfo* adapter);
    Error GetCameraInfo(unsigned index, HXSCameraInfo* info, NetworkAdapterInfo* adapter);
    Error GetCameraInfo(unsigned index, JWDCameraInfo* info, NetworkAdapterInfo* adapter);
    Error GetCameraInfo(unsigned index, ZU3CameraInfo* info, HostControllerInfo* host);
    Error GetCameraInfo(unsigned index, U3VCameraInfo* info, HostControllerInfo* host);

    // Gives a network camera a new address. Without `ip` a free address of the adapter's subnet is chosen
    // (probing with ICMP echo), with the adapter's mask; without `mask` 255.255.255.0; without `gateway`
    // the new address with the last octet 1, or 0.0.0.0 (none) where that is not a gateway the camera can
    // use. Before anything is sent: ZBK_ERROR_INVALID_ARGUMENT for a given text that is not exactly four
    // dot-separated decimal octets, a mask whose ones are not all before its zeros (or that is 0.0.0.0),
    // an address no camera can be given: in 0.0.0.0/8 or 127.0.0.0/8, multicast, reserved or
    // 255.255.255.255 (224.0.0.0 and up), or the network or broadcast address of the subnet it forms with
    // the mask, and a gateway other than 0.0.0.0 (none) that is no such address within that same subnet
    // (in a subnet of one or two addresses, /31 and /32, only none); ZBK_ERROR_INVALID_VALUE for an index
    // past the last camera, ZBK_ERROR_FAILED for a camera of another family than GEV or ZBK. A command that
    // could not be sent is reported as such.
    Error SendForceIP(unsigned index, const char* ip, const char* mask, const char* gateway);
    // For JWD cameras, which must accept the credentials at the new address or are moved back; the camera
    // is found again after the move by its MAC address. Null credentials: ZBK_ERROR_INVALID_ARGUMENT.
    Error SendForceIP(const char* user, const char* password, unsigned index, const char* ip,
                      const char* mask, const char* gateway);

    DeviceManager_impl* Body() { return impl_.get(); }

private:
    std::unique_ptr<DeviceManager_impl> impl_;
};

}  // namespace zembrak::CameraAPI
