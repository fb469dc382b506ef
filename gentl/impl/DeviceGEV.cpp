/*
 * Describes a GigE Vision camera from the acknowledge kept in its discovery record. GetInfo, GetID
 * and ReadFamilyRegister take names, serial number, MAC and IP address from fixed places in that
 * payload, so they need no exchange with the camera. The access status and timestamp frequency are
 * register values instead and go through CameraNumber, which gets the raw bytes from ReadCamera.
 * The constructor also picks the adapter address that shares the camera's subnet.
 */
#include "gentl/impl/DeviceGEV.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "gentl/impl/GvcpCodec.h"
#include "gentl/impl/InfoCopy.h"
#include "gentl/impl/ModuleTypeTag.h"

namespace zembrak::GenTL {
namespace {

constexpr uint32_t kRegisterCCP = 0x0A00;
constexpr uint32_t kRegisterTimestampFrequency = 0x093C;

// The adapter address on the camera's subnet: the host address for its stream channels.
int32_t AddressIndexOnCameraSubnet(const DeviceDiscoveryRecord& record) {
    const auto ack = std::span<const uint8_t>(record.acknowledge);
    for (size_t i = 0; i < record.adapter.addresses.size(); ++i) {
        const auto& pair = record.adapter.addresses[i];
        std::array<uint8_t, 4> address;
        std::array<uint8_t, 4> mask;
        // Copied byte by byte in stored order, so that each octet lines up with the same octet in
        // the acknowledge.
        std::memcpy(address.data(), &pair.address, 4);
        std::memcpy(mask.data(), &pair.mask, 4);
        bool same = true;
        for (size_t b = 0; b < 4; ++b) {
            const uint8_t cameraMask = ack[Gvcp::kAckSubnetMask + b];
            // Each side is masked with its own mask, so the masks may differ: adapter octet 18
            // under 240 and camera octet 17 under 252 both give 16 and match. All four octets have
            // to agree.
            same = same && (address[b] & mask[b]) == (ack[Gvcp::kAckCurrentIp + b] & cameraMask);
        }
        if (same) {
            // The first matching address wins if several share the subnet.
            return static_cast<int32_t>(i);
        }
    }
    // With no match, the index already in the record is kept.
    return record.adapterAddressIndex;
}

}  // namespace

DeviceGEV::DeviceGEV(const DeviceDiscoveryRecord& record)
    : record_(DeviceDiscoveryRecord::ForModule(record)) {
    tag_ = static_cast<int32_t>(TAG_DEVICE) + FAMILY_GEV;
    tlType_ = "GEV";
    // Needs the acknowledge and the adapter's address list, so it comes after record_ has been
    // filled.
    record_.adapterAddressIndex = AddressIndexOnCameraSubnet(record_);
}

DeviceGEV::~DeviceGEV() {
    // The qualified name shows that this class's Close runs, since a call from a destructor does
    // not reach an override in a derived class.
    DeviceGEV::Close();
}

std::string DeviceGEV::IdText() const {
    const auto mac = Gvcp::PayloadMac(record_.acknowledge);
    // Six two-digit bytes, five colons and the terminator fill the 18 characters exactly.
    char macText[18];
    std::snprintf(macText, sizeof macText, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return "ZembrakGenTL_Device_" +
           Gvcp::PayloadText(record_.acknowledge, Gvcp::kAckModel, Gvcp::kAckNameWidth) + "_" + macText;
}

std::string DeviceGEV::SerialText() const {
    return Gvcp::PayloadText(record_.acknowledge, Gvcp::kAckSerial, Gvcp::kAckSerialWidth);
}

int32_t DeviceGEV::GetID(char* buffer, uint64_t* size) {
    return CopyInfoText(IdText(), buffer, size);
}

int32_t DeviceGEV::Write(uint64_t, const void*, uint64_t*) {
    return NotImplemented();
}

int32_t DeviceGEV::ReadStacked(std::span<PortRegisterStackEntry>) {
    return NotImplemented();
}

int32_t DeviceGEV::WriteStacked(std::span<PortRegisterStackEntry>) {
    return NotImplemented();
}

int32_t DeviceGEV::GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) {
    // The type is set before the text is copied, so the caller learns it even when the copy fails,
    // for instance for lack of room.
    const auto text = [&](std::string_view value) {
        if (type != nullptr) {
            *type = INFO_DATATYPE_STRING;
        }
        return CopyInfoText(value, buffer, size);
    };
    const auto& ack = record_.acknowledge;
    switch (command) {
        case DEVICE_INFO_ID:
            return text(IdText());
        case DEVICE_INFO_VENDOR:
            return text(Gvcp::PayloadText(ack, Gvcp::kAckManufacturer, Gvcp::kAckNameWidth));
        case DEVICE_INFO_MODEL:
            return text(Gvcp::PayloadText(ack, Gvcp::kAckModel, Gvcp::kAckNameWidth));
        case DEVICE_INFO_TLTYPE:
            return text(tlType_);
        case DEVICE_INFO_DISPLAYNAME:
            return text(Gvcp::PayloadText(ack, Gvcp::kAckManufacturer, Gvcp::kAckNameWidth) + " " + IdText());
        case DEVICE_INFO_USER_DEFINED_NAME:
            return text(Gvcp::PayloadText(ack, Gvcp::kAckUserName, Gvcp::kAckUserNameWidth));
        case DEVICE_INFO_SERIAL_NUMBER:
            return text(SerialText());
        case DEVICE_INFO_VERSION:
            return text(Gvcp::PayloadText(ack, Gvcp::kAckDeviceVersion, Gvcp::kAckNameWidth));
        case DEVICE_INFO_ACCESS_STATUS:
            return CameraNumber(kRegisterCCP, 4, type, buffer, size);
        case DEVICE_INFO_TIMESTAMP_FREQUENCY:
            return CameraNumber(kRegisterTimestampFrequency, 8, type, buffer, size);
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
}

int32_t DeviceGEV::CameraNumber(uint32_t address, size_t width, int32_t* type, void* buffer, uint64_t* size) {
    if (type != nullptr) {
        *type = width == 4 ? INFO_DATATYPE_INT32 : INFO_DATATYPE_UINT64;
    }
    // All arguments are checked before the camera is read. A null buffer is an error here, so it
    // cannot be used to ask for the size alone, though the type has been set by then.
    if (size == nullptr || buffer == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    if (*size < width) {
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    // Holds the widest register value asked for, 8 bytes; a larger width would overrun it.
    std::array<uint8_t, 8> raw{};
    if (const int32_t rc = ReadCamera(address, raw.data(), width); rc != GC_ERR_SUCCESS) {
        return rc;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        // Registers arrive with the most significant byte first: 00 00 01 02 becomes 258 on any
        // host.
        value = (value << 8) | raw[i];
    }
    // The CCP value is given as read, a signed 32-bit number; the tick frequency as 64 bits.
    if (width == 4) {
        return CopyInfoValue(static_cast<int32_t>(value), buffer, size, true);
    }
    return CopyInfoValue(value, buffer, size, true);
}

int32_t DeviceGEV::ReadCamera(uint32_t, void*, uint64_t) {
    return GC_ERR_NOT_IMPLEMENTED;
}

int32_t DeviceGEV::ReadFamilyRegister(uint64_t address, void* buffer, uint64_t* size) {
    if (address != DEVREG_IP_ADDRESS) {
        return GC_ERR_INVALID_ADDRESS;
    }
    // The caller must pass a valid size pointer, which is read here before the buffer is tested. A
    // larger size is accepted and cut down to 4.
    if (*size < 4) {
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    if (buffer == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // The address is handed out in the byte order of the acknowledge, without conversion to a host
    // number.
    std::memcpy(buffer, record_.acknowledge.data() + Gvcp::kAckCurrentIp, 4);
    *size = 4;
    return GC_ERR_SUCCESS;
}

int32_t DeviceGEV::OpenWithCredentials(uint32_t, const std::string&, const std::string&) {
    return NotImplemented();
}

int32_t DeviceGEV::Open(uint32_t) {
    // Needs the GVCP port (control channel, CCP, stream channels, heartbeat).
    return GC_ERR_NOT_IMPLEMENTED;
}

int32_t DeviceGEV::Close() {
    // The destructor calls Close again, so releasing has to work when the channels are already
    // gone.
    ReleaseChannels();
    return GC_ERR_SUCCESS;
}

int32_t DeviceGEV::OpenDataStreamWithCredentials(const char*, const std::string&, const std::string&) {
    return NotImplemented();
}

int32_t DeviceGEV::OpenDataStream(const char*, DataStream**) {
    // Needs the GVSP stream of an open device.
    return GC_ERR_NOT_IMPLEMENTED;
}

}  // namespace zembrak::GenTL
