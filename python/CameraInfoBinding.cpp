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
#include "python/RecordFields.h"
#include "python/Registration.h"

namespace py = pybind11;

namespace zembrak_python {
namespace {

using namespace zembrak::CameraAPI;

// A library text that Python sees as raw bytes.
py::bytes RawText(const char* text) {
    return py::bytes(text, std::strlen(text));
}

void BindAddressRecords(py::module_& m) {
    py::class_<Subnet> subnet(m, "Subnet");
    subnet.def(py::init<>());
    AddByteArrayProperty(subnet, "address", &Subnet::address);
    AddByteArrayProperty(subnet, "mask", &Subnet::mask);

    py::class_<MACAddress> mac(m, "MACAddress");
    mac.def(py::init<>());
    AddByteArrayProperty(mac, "address", &MACAddress::address);

    py::class_<Gateway> gateway(m, "Gateway");
    gateway.def(py::init<>());
    AddByteArrayProperty(gateway, "address", &Gateway::address);
}

void BindCameraInfoClass(py::module_& m) {
    py::class_<CameraInfo>(m, "CameraInfo")
        .def(py::init<>())
        .def("get_id", &CameraInfo::GetID)
        .def("get_manufacturer", &CameraInfo::GetManufacturer)
        .def("get_model_name", &CameraInfo::GetModelName)
        .def("get_transport_layer", &CameraInfo::GetTransportLayer)
        .def("get_display_name", &CameraInfo::GetDisplayName)
        .def("get_access_status", &CameraInfo::GetAccessStatus)
        .def("get_user_defined_name",
             [](const CameraInfo& info) { return RawText(info.GetUserDefinedName()); })
        .def("get_serial_number", &CameraInfo::GetSerialNumber)
        .def("get_device_version", &CameraInfo::GetDeviceVersion)
        .def("get_timestamp_frequency", &CameraInfo::GetTimestampFrequency);
}

// GEVCameraInfo, JWDCameraInfo and HXSCameraInfo: one 248-byte layout, three distinct classes.
template <typename Record>
void BindDiscoveryRecord(py::module_& m, const char* name) {
    py::class_<Record> cls(m, name);
    cls.def(py::init<>());
    cls.def_readwrite("spec_version_major", &Record::spec_version_major);
    cls.def_readwrite("spec_version_minor", &Record::spec_version_minor);
    cls.def_readwrite("device_mode", &Record::device_mode);
    cls.def_readwrite("reserved_0", &Record::reserved_0);
    AddByteArrayProperty(cls, "device_MAC_address_h", &Record::device_MAC_address_h);
    AddByteArrayProperty(cls, "device_MAC_address_l", &Record::device_MAC_address_l);
    cls.def_readwrite("IP_config_options", &Record::IP_config_options);
    cls.def_readwrite("IP_config_current", &Record::IP_config_current);
    cls.def_readwrite("reserved_1", &Record::reserved_1);
    cls.def_readwrite("reserved_2", &Record::reserved_2);
    cls.def_readwrite("reserved_3", &Record::reserved_3);
    AddByteArrayProperty(cls, "current_IP", &Record::current_IP);
    cls.def_readwrite("reserved_4", &Record::reserved_4);
    cls.def_readwrite("reserved_5", &Record::reserved_5);
    cls.def_readwrite("reserved_6", &Record::reserved_6);
    AddByteArrayProperty(cls, "current_subnet_mask", &Record::current_subnet_mask);
    cls.def_readwrite("reserved_7", &Record::reserved_7);
    cls.def_readwrite("reserved_8", &Record::reserved_8);
    cls.def_readwrite("reserved_9", &Record::reserved_9);
    AddByteArrayProperty(cls, "default_gateway", &Record::default_gateway);
    AddTextProperty(cls, "manufacturer_name", &Record::manufacturer_name);
    AddTextProperty(cls, "model_name", &Record::model_name);
    AddTextProperty(cls, "device_version", &Record::device_version);
    AddTextProperty(cls, "manufacturer_specific_information", &Record::manufacturer_specific_information);
    AddTextProperty(cls, "serial_number", &Record::serial_number);
    AddByteTextProperty(cls, "user_defined_name", &Record::user_defined_name);
}

void BindU3VCameraInfo(py::module_& m) {
    py::class_<U3VCameraInfo> cls(m, "U3VCameraInfo");
    cls.def(py::init<>());
    cls.def_readwrite("spec_version_major", &U3VCameraInfo::spec_version_major);
    cls.def_readwrite("spec_version_minor", &U3VCameraInfo::spec_version_minor);
    AddTextProperty(cls, "manufacturer_name", &U3VCameraInfo::manufacturer_name);
    AddTextProperty(cls, "model_name", &U3VCameraInfo::model_name);
    AddTextProperty(cls, "device_version", &U3VCameraInfo::device_version);
    AddTextProperty(cls, "manufacturer_specific_information",
                    &U3VCameraInfo::manufacturer_specific_information);
    AddTextProperty(cls, "serial_number", &U3VCameraInfo::serial_number);
    AddByteTextProperty(cls, "user_defined_name", &U3VCameraInfo::user_defined_name);
}

void BindZU3CameraInfo(py::module_& m) {
    py::class_<ZU3CameraInfo> cls(m, "ZU3CameraInfo");
    cls.def(py::init<>());
    AddTextProperty(cls, "manufacturer", &ZU3CameraInfo::manufacturer);
    AddTextProperty(cls, "model_name", &ZU3CameraInfo::model_name);
    AddTextProperty(cls, "serial_number", &ZU3CameraInfo::serial_number);
    AddTextProperty(cls, "device_version", &ZU3CameraInfo::device_version);
    cls.def_readwrite("bcd_usb", &ZU3CameraInfo::bcd_usb);
}

void BindNetworkAdapterInfo(py::module_& m) {
    // get_subnet and get_gateway take their index positionally only: it carries no keyword name.
    py::class_<NetworkAdapterInfo>(m, "NetworkAdapterInfo")
        .def(py::init<>())
        .def("get_adapter_name", &NetworkAdapterInfo::GetAdapterName)
        .def("get_friendly_name", [](NetworkAdapterInfo& info) { return RawText(info.GetFriendlyName()); })
        .def("get_description", &NetworkAdapterInfo::GetDescription)
        .def("get_mac_address", &NetworkAdapterInfo::GetMACAddress)
        .def("get_number_of_subnets", &NetworkAdapterInfo::GetNumberOfSubnets)
        .def("get_number_of_gateways", &NetworkAdapterInfo::GetNumberOfGateways)
        .def("get_subnet", &NetworkAdapterInfo::GetSubnet)
        .def("get_gateway", &NetworkAdapterInfo::GetGateway);
}

void BindHostControllerInfo(py::module_& m) {
    py::class_<HostControllerInfo>(m, "HostControllerInfo")
        .def(py::init<>())
        .def(py::init<const HostControllerInfo&>());
}

}  // namespace

void BindCameraInfo(py::module_& m) {
    BindAddressRecords(m);
    BindCameraInfoClass(m);
    BindDiscoveryRecord<GEVCameraInfo>(m, "GEVCameraInfo");
    BindU3VCameraInfo(m);
    BindZU3CameraInfo(m);
    BindDiscoveryRecord<JWDCameraInfo>(m, "JWDCameraInfo");
    BindDiscoveryRecord<HXSCameraInfo>(m, "HXSCameraInfo");
    BindNetworkAdapterInfo(m);
    BindHostControllerInfo(m);
}

}  // namespace zembrak_python
