// The information records: the address records, the camera and adapter descriptions and the discovery
// records of network and USB cameras. Python creates them empty and hands them to DeviceManager, which
// fills the record each object holds; nothing here calls into the device or releases the interpreter lock.

#include <pybind11/pybind11.h>

#include <cstring>

#include "ZembrakCameraAPI/CameraInfo.h"
#include "ZembrakCameraAPI/GEVCameraInfo.h"
#include "ZembrakCameraAPI/HXSCameraInfo.h"
#include "ZembrakCameraAPI/HostControllerInfo.h"
#include "ZembrakCameraAPI/JWDCameraInfo.h"
#include "ZembrakCameraAPI/NetworkAdapterInfo.h"
#include "ZembrakCameraAPI/U3VCameraInfo.h"
#include "ZembrakCameraAPI/ZU3CameraInfo.h"
#include "python/Docstrings.h"
#include "python/RecordFields.h"
#include "python/Registration.h"

namespace py = pybind11;

namespace zembrak_python {
namespace {

using namespace zembrak::CameraAPI;

// A library text that Python sees as raw bytes.
py::bytes RawText(const char* text) {
    // strlen stops at the first NUL, so the bytes end there and a null pointer must not come in.
    // py::bytes copies, so the result stays valid after the record is refilled or freed. No
    // decoding takes place, so a name that is not UTF-8 cannot raise UnicodeDecodeError here.
    return py::bytes(text, std::strlen(text));
}

// Runs first in BindCameraInfo because pybind11 writes a method's signature when the method is
// defined. With Subnet, MACAddress and Gateway already registered, the adapter getters can show
// their Python names in help() instead of raw C++ type names.
void BindAddressRecords(py::module_& m) {
    namespace docs = doc::records;
    py::class_<Subnet> subnet(m, "Subnet", docs::kSubnet);
    subnet.def(py::init<>(), docs::kAddressInit);
    // The address goes through a byte-array property rather than def_readwrite, so Python sees
    // separate octets in stored order and not one integer whose value depends on the host's byte
    // order.
    AddByteArrayProperty(subnet, "address", &Subnet::address, docs::kSubnetAddress);
    AddByteArrayProperty(subnet, "mask", &Subnet::mask, docs::kSubnetMask);

    py::class_<MACAddress> mac(m, "MACAddress", docs::kMACAddress);
    mac.def(py::init<>(), docs::kAddressInit);
    AddByteArrayProperty(mac, "address", &MACAddress::address, docs::kMACAddressAddress);

    py::class_<Gateway> gateway(m, "Gateway", docs::kGateway);
    gateway.def(py::init<>(), docs::kAddressInit);
    AddByteArrayProperty(gateway, "address", &Gateway::address, docs::kGatewayAddress);
}

void BindCameraInfoClass(py::module_& m) {
    namespace docs = doc::records;
    // pybind11 decodes a returned C string as strict UTF-8 into a new str. The user-defined name
    // is the exception in this chain: it goes through RawText, because its bytes need not be UTF-8
    // and a failed decode would make the getter raise.
    py::class_<CameraInfo>(m, "CameraInfo", docs::kCameraInfo)
        .def(py::init<>(), docs::kCameraInfoInit)
        .def("get_id", &CameraInfo::GetID, docs::kGetId)
        .def("get_manufacturer", &CameraInfo::GetManufacturer, docs::kGetManufacturer)
        .def("get_model_name", &CameraInfo::GetModelName, docs::kGetModelName)
        .def("get_transport_layer", &CameraInfo::GetTransportLayer, docs::kGetTransportLayer)
        .def("get_display_name", &CameraInfo::GetDisplayName, docs::kGetDisplayName)
        .def("get_access_status", &CameraInfo::GetAccessStatus, docs::kGetAccessStatus)
        .def(
            "get_user_defined_name",
            [](const CameraInfo& info) { return RawText(info.GetUserDefinedName()); },
            docs::kGetUserDefinedName)
        .def("get_serial_number", &CameraInfo::GetSerialNumber, docs::kGetSerialNumber)
        .def("get_device_version", &CameraInfo::GetDeviceVersion, docs::kGetDeviceVersion)
        .def("get_timestamp_frequency", &CameraInfo::GetTimestampFrequency, docs::kGetTimestampFrequency);
}

// GEVCameraInfo, JWDCameraInfo and HXSCameraInfo: one 248-byte layout, three distinct classes.
template <typename Record>
void BindDiscoveryRecord(py::module_& m, const char* name, const char* classDoc) {
    namespace docs = doc::records;
    // pybind11 registers a class by its C++ type and refuses the same type twice, so each Record
    // passed here must be a type of its own and not an alias of another. A Record also needs the
    // member names used below, or the template does not compile.
    py::class_<Record> cls(m, name, classDoc);
    cls.def(py::init<>(), docs::kDiscoveryInit);
    // The integer fields are exposed as stored, with no byte swap. A version 1.2 arrives as the
    // bytes 00 01 00 02, so on a little-endian host major reads 0x0100 = 256 and minor reads
    // 0x0200 = 512.
    cls.def_readwrite("spec_version_major", &Record::spec_version_major, docs::kSpecVersionMajor);
    cls.def_readwrite("spec_version_minor", &Record::spec_version_minor, docs::kSpecVersionMinor);
    cls.def_readwrite("device_mode", &Record::device_mode, docs::kDeviceMode);
    cls.def_readwrite("reserved_0", &Record::reserved_0, docs::kReserved);
    // The six MAC bytes are split over two fields, 2 bytes here and 4 in the next. Python gets the
    // full address by joining the lists in that order: device_MAC_address_h +
    // device_MAC_address_l.
    AddByteArrayProperty(cls, "device_MAC_address_h", &Record::device_MAC_address_h, docs::kMACHigh);
    AddByteArrayProperty(cls, "device_MAC_address_l", &Record::device_MAC_address_l, docs::kMACLow);
    cls.def_readwrite("IP_config_options", &Record::IP_config_options, docs::kIPConfigOptions);
    cls.def_readwrite("IP_config_current", &Record::IP_config_current, docs::kIPConfigCurrent);
    cls.def_readwrite("reserved_1", &Record::reserved_1, docs::kReserved);
    cls.def_readwrite("reserved_2", &Record::reserved_2, docs::kReserved);
    // This reserved field has its own text because a filled record carries the family marker in
    // it, unlike the other nine, which share kReserved.
    cls.def_readwrite("reserved_3", &Record::reserved_3, docs::kReserved3);
    // The address, mask and gateway are lists of octets, so index 0 is the first octet on any host
    // and needs no ntohl, in contrast to the integer fields around them.
    AddByteArrayProperty(cls, "current_IP", &Record::current_IP, docs::kCurrentIP);
    cls.def_readwrite("reserved_4", &Record::reserved_4, docs::kReserved);
    cls.def_readwrite("reserved_5", &Record::reserved_5, docs::kReserved);
    cls.def_readwrite("reserved_6", &Record::reserved_6, docs::kReserved);
    AddByteArrayProperty(cls, "current_subnet_mask", &Record::current_subnet_mask, docs::kCurrentSubnetMask);
    cls.def_readwrite("reserved_7", &Record::reserved_7, docs::kReserved);
    cls.def_readwrite("reserved_8", &Record::reserved_8, docs::kReserved);
    cls.def_readwrite("reserved_9", &Record::reserved_9, docs::kReserved);
    AddByteArrayProperty(cls, "default_gateway", &Record::default_gateway, docs::kDefaultGateway);
    AddTextProperty(cls, "manufacturer_name", &Record::manufacturer_name, docs::kManufacturerName);
    AddTextProperty(cls, "model_name", &Record::model_name, docs::kModelName);
    AddTextProperty(cls, "device_version", &Record::device_version, docs::kDeviceVersion);
    AddTextProperty(cls, "manufacturer_specific_information", &Record::manufacturer_specific_information,
                    docs::kManufacturerSpecificInformation);
    AddTextProperty(cls, "serial_number", &Record::serial_number, docs::kSerialNumber);
    // Bytes in and out, unlike the five text fields above: the user's name may be in any encoding,
    // and a strict decode would make the property unreadable for some cameras.
    AddByteTextProperty(cls, "user_defined_name", &Record::user_defined_name, docs::kUserDefinedName);
}

void BindU3VCameraInfo(py::module_& m) {
    namespace docs = doc::records;
    py::class_<U3VCameraInfo> cls(m, "U3VCameraInfo", docs::kU3VCameraInfo);
    cls.def(py::init<>(), docs::kUSBInit);
    // Both version parts share one text. Unlike the discovery records, it mentions no network byte
    // order, so Python callers use these numbers without ntohs.
    cls.def_readwrite("spec_version_major", &U3VCameraInfo::spec_version_major, docs::kU3VSpecVersion);
    cls.def_readwrite("spec_version_minor", &U3VCameraInfo::spec_version_minor, docs::kU3VSpecVersion);
    AddTextProperty(cls, "manufacturer_name", &U3VCameraInfo::manufacturer_name, docs::kManufacturerName);
    AddTextProperty(cls, "model_name", &U3VCameraInfo::model_name, docs::kModelName);
    AddTextProperty(cls, "device_version", &U3VCameraInfo::device_version, docs::kDeviceVersion);
    AddTextProperty(cls, "manufacturer_specific_information",
                    &U3VCameraInfo::manufacturer_specific_information,
                    docs::kManufacturerSpecificInformation);
    AddTextProperty(cls, "serial_number", &U3VCameraInfo::serial_number, docs::kSerialNumber);
    AddByteTextProperty(cls, "user_defined_name", &U3VCameraInfo::user_defined_name, docs::kUserDefinedName);
}

void BindZU3CameraInfo(py::module_& m) {
    namespace docs = doc::records;
    py::class_<ZU3CameraInfo> cls(m, "ZU3CameraInfo", docs::kZU3CameraInfo);
    cls.def(py::init<>(), docs::kUSBInit);
    // The field is called manufacturer here and manufacturer_name in the discovery and U3V
    // records, so a script that handles several record types must choose the attribute by type.
    AddTextProperty(cls, "manufacturer", &ZU3CameraInfo::manufacturer, docs::kManufacturer);
    AddTextProperty(cls, "model_name", &ZU3CameraInfo::model_name, docs::kModelName);
    AddTextProperty(cls, "serial_number", &ZU3CameraInfo::serial_number, docs::kSerialNumber);
    AddTextProperty(cls, "device_version", &ZU3CameraInfo::device_version, docs::kDeviceVersion);
    cls.def_readwrite("bcd_usb", &ZU3CameraInfo::bcd_usb, docs::kBcdUSB);
}

void BindNetworkAdapterInfo(py::module_& m) {
    // get_subnet and get_gateway take their index positionally only: it carries no keyword name.
    namespace docs = doc::records;
    // Subnet, MACAddress and Gateway must be registered by the time a getter returns one, or
    // pybind11 raises TypeError on the conversion. The friendly name goes through RawText for the
    // same reason as the camera's user-defined name.
    py::class_<NetworkAdapterInfo>(m, "NetworkAdapterInfo", docs::kNetworkAdapterInfo)
        .def(py::init<>(), docs::kAdapterInit)
        .def("get_adapter_name", &NetworkAdapterInfo::GetAdapterName, docs::kGetAdapterName)
        .def(
            "get_friendly_name", [](NetworkAdapterInfo& info) { return RawText(info.GetFriendlyName()); },
            docs::kGetFriendlyName)
        .def("get_description", &NetworkAdapterInfo::GetDescription, docs::kGetDescription)
        .def("get_mac_address", &NetworkAdapterInfo::GetMACAddress, docs::kGetMACAddress)
        .def("get_number_of_subnets", &NetworkAdapterInfo::GetNumberOfSubnets, docs::kGetNumberOfSubnets)
        .def("get_number_of_gateways", &NetworkAdapterInfo::GetNumberOfGateways, docs::kGetNumberOfGateways)
        .def("get_subnet", &NetworkAdapterInfo::GetSubnet, docs::kGetSubnet)
        .def("get_gateway", &NetworkAdapterInfo::GetGateway, docs::kGetGateway);
}

void BindHostControllerInfo(py::module_& m) {
    // The two constructors differ in argument count, so pybind11 can tell them apart: no argument
    // gives an empty record, one HostControllerInfo gives a copy. No field is exposed, so to
    // Python the object is just an argument to pass on.
    py::class_<HostControllerInfo>(m, "HostControllerInfo", doc::records::kHostControllerInfo)
        .def(py::init<>(), doc::records::kHostControllerInit)
        .def(py::init<const HostControllerInfo&>(), doc::records::kHostControllerCopy);
}

}  // namespace

// Call it once per module, since registering a C++ type again raises at import. The address
// records come before the adapter record that returns them; the other calls do not depend on one
// another.
void BindCameraInfo(py::module_& m) {
    BindAddressRecords(m);
    BindCameraInfoClass(m);
    BindDiscoveryRecord<GEVCameraInfo>(m, "GEVCameraInfo", doc::records::kGEVCameraInfo);
    BindU3VCameraInfo(m);
    BindZU3CameraInfo(m);
    BindDiscoveryRecord<JWDCameraInfo>(m, "JWDCameraInfo", doc::records::kJWDCameraInfo);
    BindDiscoveryRecord<HXSCameraInfo>(m, "HXSCameraInfo", doc::records::kHXSCameraInfo);
    BindNetworkAdapterInfo(m);
    BindHostControllerInfo(m);
}

}  // namespace zembrak_python
