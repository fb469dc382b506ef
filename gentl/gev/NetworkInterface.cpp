/*
 * Keeps the device list of one network adapter and answers reads and writes on a register image
 * that describes the adapter and the selected device. Discovery answers, caller-supplied records
 * and writes to the add-device register all reach the list through AppendDevice, which has the
 * derived class build the object. Writing the device selector copies that device's acknowledge
 * fields into the image, and the force-IP command later takes its MAC from there. So a caller
 * fills the list first, then selects a device, then writes the new addresses, and last the
 * command. Calls that need an adapter fail when none was given at construction.
 */
#include "gentl/gev/NetworkInterface.h"

#include <algorithm>
#include <cstring>

#include "gentl/core/InfoCopy.h"
#include "gentl/core/InterfaceFactory.h"
#include "gentl/gev/GVCPDiscovery.h"
#include "gentl/net/BroadcastServer.h"
#include "platform/ByteOrder.h"
#include "platform/SocketAddress.h"

namespace zembrak::GenTL {
namespace {

constexpr size_t kRegisterTextWidth = 32;
constexpr uint64_t kDeviceIdBufferSize = 128;

// Goes through memcpy because the source is a byte buffer that need not be aligned for an int32_t;
// the value is taken in host byte order.
int32_t LoadSigned(const void* source) {
    int32_t value = 0;
    std::memcpy(&value, source, sizeof value);
    return value;
}

// A network-order address as the register holds it: its numeric value, little-endian.
std::array<uint8_t, 4> NumericLE(std::span<const uint8_t> networkOrder) {
    std::array<uint8_t, 4> bytes{};
    platform::StoreLE32(bytes, 0, platform::LoadBE32(networkOrder));
    return bytes;
}

std::string DottedText(uint32_t networkOrder) {
    // The integer's bytes in memory are already in network order, so they are copied out unchanged
    // and LoadBE32 turns them into the numeric value on a host of either byte order.
    std::array<uint8_t, 4> b;
    std::memcpy(b.data(), &networkOrder, 4);
    return platform::SocketAddress(platform::LoadBE32(b), 0).AddressText();
}

}  // namespace

// Needs at least one address, since front() on an empty list is undefined; both callers check this
// first. Only the adapter's first address and mask are used. An empty adapter name is passed on as
// a null device.
int32_t NetworkInterface::InitBroadcast(BroadcastServer& server, const NetworkAdapterRecord& adapter) {
    const auto& first = adapter.addresses.front();
    const std::string address = DottedText(first.address);
    const std::string mask = DottedText(first.mask);
    const char* device = adapter.adapterName[0] != '\0' ? adapter.adapterName.data() : nullptr;
    return server.Init(address.c_str(), mask.c_str(), device);
}

// Lays out the acknowledge payload followed by the four-byte address index, the same layout that
// Write takes apart for IFREG_ADD_DEVICE. Change both together.
std::array<uint8_t, NetworkInterface::kAddDeviceRecordSize> NetworkInterface::AddDeviceRecord(
    const GVCP::DiscoveryPayload& acknowledge, int32_t adapterAddressIndex) {
    std::array<uint8_t, kAddDeviceRecordSize> flat{};
    std::copy(acknowledge.begin(), acknowledge.end(), flat.begin());
    platform::StoreLE32(flat, GVCP::kDiscoveryAckPayloadSize, static_cast<uint32_t>(adapterAddressIndex));
    return flat;
}

NetworkInterface::NetworkInterface(std::string_view tlType, const NetworkAdapterRecord* adapter,
                                   FamilyTraits traits)
    : Interface(tlType), traits_(traits) {
    tag_ = traits.tag;
    // Without an adapter adapter_ stays empty: the counts read as 0, and refreshing the list or
    // forcing an address returns GC_ERR_ERROR.
    if (adapter != nullptr) {
        adapter_ = *adapter;
        const auto name = [](const std::array<char, NetworkAdapterRecord::kNameSize>& field) {
            return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(field.data()), field.size());
        };
        StoreImage(IFREG_GEV_INTERFACE_FRIENDLY_NAME, name(adapter->friendlyName),
                   NetworkAdapterRecord::kNameSize);
        StoreImage(IFREG_GEV_INTERFACE_ADAPTER_NAME, name(adapter->adapterName),
                   NetworkAdapterRecord::kNameSize);
        StoreImage(IFREG_GEV_INTERFACE_DESCRIPTION, name(adapter->description),
                   NetworkAdapterRecord::kNameSize);
    }
}

NetworkInterface::~NetworkInterface() {
    // The derived part is already destroyed here, so the call names this class's version outright
    // instead of relying on virtual dispatch.
    NetworkInterface::ClearDeviceList();
}

// Clears the whole field before copying, so a short text leaves no tail of a longer one stored
// earlier. Input longer than the field is cut, and a text that fills it has no terminating zero.
void NetworkInterface::StoreImage(uint32_t address, std::span<const uint8_t> bytes, size_t width) {
    const auto target = ImageAt(address, width);
    std::fill(target.begin(), target.end(), uint8_t{0});
    std::copy_n(bytes.begin(), std::min(bytes.size(), target.size()), target.begin());
}

// The downcast holds because the list is filled only with what MakeDevice returns. An index past
// the end gives null.
const DeviceGEV* NetworkInterface::ListedDevice(size_t index) const {
    return index < devices_.size() ? static_cast<const DeviceGEV*>(devices_[index].get()) : nullptr;
}

int32_t NetworkInterface::GetID(char* buffer, uint64_t* size) {
    // Lets an interface without an adapter still form an ID, from a default record.
    static const NetworkAdapterRecord kNoAdapter;
    return CopyInfoText(
        InterfaceFactory::AdapterInterfaceId(traits_.idTag, adapter_ ? *adapter_ : kNoAdapter), buffer, size);
}

int32_t NetworkInterface::GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) {
    std::string text;
    switch (command) {
        // Returns directly because GetID does its own copying and size handling; the other
        // commands share the copy at the end.
        case INTERFACE_INFO_ID: {
            if (type != nullptr) {
                *type = INFO_DATATYPE_STRING;
            }
            return GetID(static_cast<char*>(buffer), size);
        }
        case INTERFACE_INFO_DISPLAYNAME:
            text = adapter_ ? std::string(adapter_->description.data()) : std::string();
            break;
        case INTERFACE_INFO_TLTYPE:
            text = tlType_;
            break;
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
    if (type != nullptr) {
        *type = INFO_DATATYPE_STRING;
    }
    return CopyInfoText(text, buffer, size);
}

int32_t NetworkInterface::Read(uint64_t address, void* buffer, uint64_t* size) {
    if (size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // The base class gets the first try; only addresses it does not answer are served from the
    // image or computed below.
    if (Base::Read(address, buffer, size) == GC_ERR_SUCCESS) {
        return GC_ERR_SUCCESS;
    }
    const auto bytes = ImageAt(address, *size);
    // A range that does not lie wholly in the image is reported ahead of a null buffer. A null
    // buffer is accepted for a zero-length request.
    if (bytes.size() != *size || (*size > 0 && buffer == nullptr)) {
        return bytes.size() != *size ? GC_ERR_INVALID_ADDRESS : GC_ERR_INVALID_PARAMETER;
    }
    // Rounds down to the four-byte register start, so 0x1006 selects the case for 0x1004.
    const uint64_t aligned = address & ~uint64_t{3};
    const auto answerNumber = [&](int32_t value) {
        if (*size < 4) {
            return GC_ERR_BUFFER_TOO_SMALL;
        }
        std::memcpy(buffer, &value, 4);
        return GC_ERR_SUCCESS;
    };
    switch (aligned) {
        case IFREG_DEVICE_SELECTOR:
            return answerNumber(LoadSigned(ImageAt(IFREG_DEVICE_SELECTOR, 4).data()));
        case IFREG_GEV_INTERFACE_GATEWAY_COUNT:
            return answerNumber(adapter_ ? static_cast<int32_t>(adapter_->gateways.size()) : 0);
        case IFREG_GEV_INTERFACE_SUBNET_COUNT:
            return answerNumber(adapter_ ? static_cast<int32_t>(adapter_->addresses.size()) : 0);
        case IFREG_DEVICE_SELECTOR_MAX:
            // Highest valid index, not a count: three devices give 2, and an empty list gives -1.
            return answerNumber(static_cast<int32_t>(devices_.size()) - 1);
        case IFREG_GEV_INTERFACE_MAC_ADDRESS: {
            if (*size < 6) {
                return GC_ERR_BUFFER_TOO_SMALL;
            }
            const std::array<uint8_t, 6> mac = adapter_ ? adapter_->mac : std::array<uint8_t, 6>{};
            std::memcpy(buffer, mac.data(), mac.size());
            return GC_ERR_SUCCESS;
        }
        // Selectors only trigger a copy into the registers they govern, so reading them back is
        // refused here.
        case IFREG_GEV_INTERFACE_GATEWAY_SELECTOR:
        case IFREG_GEV_INTERFACE_SUBNET_SELECTOR:
            return GC_ERR_INVALID_ADDRESS;
        default:
            std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(buffer));
            return GC_ERR_SUCCESS;
    }
}

// Acts on the register where the write starts and then stores the bytes in the image. A longer
// write that runs over further registers only stores their bytes and does not trigger them. Each
// case runs before the store, so one that returns an error leaves the image as it was.
int32_t NetworkInterface::Write(uint64_t address, const void* buffer, uint64_t* size) {
    if (size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    const auto target = ImageAt(address, *size);
    if (target.size() != *size) {
        return GC_ERR_NOT_IMPLEMENTED;
    }
    if (*size > 0 && buffer == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    const auto source = std::span<const uint8_t>(static_cast<const uint8_t*>(buffer), *size);
    const uint64_t aligned = address & ~uint64_t{3};
    // Fewer than four bytes give no value, and the selector cases then do nothing. The cast to
    // unsigned turns -1 into 4294967295, so a negative index fails the same upper bound check as
    // one that is too large.
    const auto value = [&]() -> std::optional<uint32_t> {
        if (source.size() < 4) {
            return std::nullopt;
        }
        return static_cast<uint32_t>(LoadSigned(source.data()));
    };
    switch (aligned) {
        case IFREG_GEV_INTERFACE_GATEWAY_SELECTOR:
            if (const auto k = value(); k && adapter_ && *k < adapter_->gateways.size()) {
                const uint32_t gateway = adapter_->gateways[*k];
                std::memcpy(ImageAt(IFREG_GEV_INTERFACE_GATEWAY, 4).data(), &gateway, 4);
            }
            break;
        case IFREG_GEV_INTERFACE_SUBNET_SELECTOR:
            // An index out of range leaves the address and mask registers on the previous pair,
            // and the write still returns success.
            if (const auto k = value(); k && adapter_ && *k < adapter_->addresses.size()) {
                const auto& pair = adapter_->addresses[*k];
                std::memcpy(ImageAt(IFREG_GEV_INTERFACE_SUBNET_IP_ADDRESS, 4).data(), &pair.address, 4);
                std::memcpy(ImageAt(IFREG_GEV_INTERFACE_SUBNET_MASK, 4).data(), &pair.mask, 4);
            }
            break;
        case IFREG_DEVICE_SELECTOR:
            if (const auto j = value(); j && *j < devices_.size()) {
                SelectDevice(*j);
            }
            break;
        case IFREG_GEV_DEVICE_FORCE_IP:
            // A command that never left the host must not read as sent.
            if (const int32_t sent = SendForceIP(); sent != GC_ERR_SUCCESS) {
                return sent;
            }
            break;
        case IFREG_ADD_DEVICE: {
            // A record cut short would leave the device with a partial identity; refuse it whole.
            if (source.size() < kAddDeviceRecordSize) {
                return GC_ERR_INVALID_PARAMETER;
            }
            DeviceDiscoveryRecord record;
            std::copy_n(source.begin(), GVCP::kDiscoveryAckPayloadSize, record.acknowledge.begin());
            record.adapterAddressIndex = LoadSigned(source.data() + GVCP::kDiscoveryAckPayloadSize);
            // The device goes to the end without a new sort, so the indexes of devices already
            // listed stay valid.
            AppendDevice(record);
            break;
        }
        default:
            break;
    }
    std::copy(source.begin(), source.end(), ImageAt(address, *size).begin());
    return GC_ERR_SUCCESS;
}

// The caller must have checked the index against the list. Copies the device's identity and
// addresses into the image, where plain reads find them; they stay until another selection or
// write replaces them.
void NetworkInterface::SelectDevice(uint32_t index) {
    auto& device = static_cast<DeviceGEV&>(*devices_[index]);
    const auto& ack = device.Record().acknowledge;
    const auto span = std::span<const uint8_t>(ack);

    char id[kDeviceIdBufferSize] = {};
    uint64_t idSize = sizeof id;
    if (device.GetID(id, &idSize) != GC_ERR_SUCCESS) {
        // If the ID cannot be had, an empty text is stored, so the register does not keep the ID
        // of the device selected before.
        id[0] = '\0';
    }
    StoreImage(IFREG_DEVICE_ID,
               std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(id), std::strlen(id)), 256);
    StoreImage(IFREG_DEVICE_VENDOR_NAME, span.subspan(GVCP::kAckManufacturer, GVCP::kAckNameWidth),
               kRegisterTextWidth);
    StoreImage(IFREG_DEVICE_MODEL_NAME, span.subspan(GVCP::kAckModel, GVCP::kAckNameWidth),
               kRegisterTextWidth);
    StoreImage(IFREG_DEVICE_VERSION, span.subspan(GVCP::kAckDeviceVersion, GVCP::kAckNameWidth),
               kRegisterTextWidth);
    StoreImage(IFREG_DEVICE_SERIAL_NUMBER, span.subspan(GVCP::kAckSerial, GVCP::kAckSerialWidth),
               kRegisterTextWidth);
    StoreImage(IFREG_DEVICE_USER_ID, span.subspan(GVCP::kAckUserName, GVCP::kAckUserNameWidth),
               kRegisterTextWidth);
    StoreImage(IFREG_DEVICE_ACK_RECORD, span, GVCP::kDiscoveryAckPayloadSize);
    // The acknowledge carries addresses in network order while these registers hold the numeric
    // value, hence the conversion.
    StoreImage(IFREG_GEV_DEVICE_IP_ADDRESS, NumericLE(span.subspan(GVCP::kAckCurrentIP, 4)), 4);
    StoreImage(IFREG_GEV_DEVICE_SUBNET_MASK, NumericLE(span.subspan(GVCP::kAckSubnetMask, 4)), 4);
    StoreImage(IFREG_GEV_DEVICE_GATEWAY, NumericLE(span.subspan(GVCP::kAckGateway, 4)), 4);
    std::array<uint8_t, 6> mac;
    // The register holds the MAC last byte first: 00:11:22:33:44:55 is stored as 55 44 33 22 11
    // 00. SendForceIP reverses it again, so the two must change together.
    std::reverse_copy(span.begin() + GVCP::kAckMAC, span.begin() + GVCP::kAckMAC + 6, mac.begin());
    StoreImage(IFREG_GEV_DEVICE_MAC_ADDRESS, mac, 6);
}

// Builds the command wholly from the image, so the device MAC and the three target address
// registers must be filled beforehand. Success means that the datagram was sent; no answer from
// the device is awaited.
int32_t NetworkInterface::SendForceIP() {
    if (!adapter_ || adapter_->addresses.empty()) {
        return GC_ERR_ERROR;
    }
    GVCP::ForceIPFields fields;
    const auto mac = ImageAt(IFREG_GEV_DEVICE_MAC_ADDRESS, 6);
    std::reverse_copy(mac.begin(), mac.end(), fields.mac.begin());
    const auto copy = [&](uint32_t address, GVCP::IPv4Bytes& out) {
        const auto bytes = ImageAt(address, 4);
        // Copies the address bytes in the order they have in the image, without the reversal that
        // the MAC gets.
        std::copy(bytes.begin(), bytes.end(), out.begin());
    };
    copy(IFREG_GEV_DEVICE_FORCE_IP_ADDRESS, fields.address);
    copy(IFREG_GEV_DEVICE_FORCE_SUBNET_MASK, fields.mask);
    copy(IFREG_GEV_DEVICE_FORCE_GATEWAY, fields.gateway);

    BroadcastServer server;
    if (InitBroadcast(server, *adapter_) != 0) {
        return GC_ERR_ERROR;
    }
    const auto datagram = GVCP::BuildForceIP(GVCPDiscovery::NewRequestId(), fields, traits_.forceIPCommand);
    return server.SendToBoth(datagram) ? GC_ERR_SUCCESS : GC_ERR_ERROR;
}

int32_t NetworkInterface::UpdateDeviceList(bool* changed, uint64_t timeoutMs) {
    if (!adapter_) {
        return GC_ERR_ERROR;
    }
    // Cleared before the remaining checks, so a failure after this point leaves an empty list
    // rather than the previous one. Device pointers obtained from the list earlier must not be
    // used after a refresh.
    ClearDeviceList();
    if (adapter_->addresses.empty()) {
        return GC_ERR_ERROR;
    }
    BroadcastServer server;
    // A socket that cannot bind the GVCP port hears no answer: report it instead of an empty list.
    if (InitBroadcast(server, *adapter_) != 0) {
        return GC_ERR_ERROR;
    }
    const auto answers =
        GVCPDiscovery::Collect(server, GVCPDiscovery::NewRequestId(), std::chrono::milliseconds(timeoutMs));
    server.Close();
    for (const auto& payload : answers) {
        // Answers from other device classes arrive on the same broadcast; only those with this
        // family's marker are listed.
        if (GVCP::PayloadClassMarker(payload) != traits_.classMarker) {
            continue;
        }
        DeviceDiscoveryRecord record;
        record.acknowledge = payload;
        AppendDevice(record);
    }
    SortBySerial();
    // Set on each successful refresh, without comparing the new list with the old one.
    if (changed != nullptr) {
        *changed = true;
    }
    return GC_ERR_SUCCESS;
}

// Rebuilds the list without network traffic, with the same class filter and order as
// UpdateDeviceList. It needs an adapter but no address on it, and no records give an empty list
// and success.
int32_t NetworkInterface::UpdateDeviceListFromRecords(const std::vector<DeviceDiscoveryRecord>& records,
                                                      bool* changed) {
    if (!adapter_) {
        return GC_ERR_ERROR;
    }
    ClearDeviceList();
    for (const auto& record : records) {
        if (GVCP::PayloadClassMarker(record.acknowledge) == traits_.classMarker) {
            AppendDevice(record);
        }
    }
    SortBySerial();
    if (changed != nullptr) {
        *changed = true;
    }
    return GC_ERR_SUCCESS;
}

// Takes only the acknowledge and the address index from the given record. The adapter is filled in
// from this interface, so whatever adapter the caller's record names is ignored.
void NetworkInterface::AppendDevice(const DeviceDiscoveryRecord& record) {
    DeviceDiscoveryRecord own;
    own.acknowledge = record.acknowledge;
    own.adapterAddressIndex = record.adapterAddressIndex;
    if (adapter_) {
        own.adapter = *adapter_;
    }
    devices_.push_back(MakeDevice(own));
}

// Compares serials as text, so "10" comes before "9" and a prefix before the longer serial. The
// unsigned comparison puts bytes above 0x7F after ASCII, whether or not plain char is signed.
bool NetworkInterface::CompareBySerial(const DeviceGEV& a, const DeviceGEV& b) {
    const std::string sa = a.SerialText();
    const std::string sb = b.SerialText();
    return std::lexicographical_compare(sa.begin(), sa.end(), sb.begin(), sb.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

void NetworkInterface::SortBySerial() {
    // Stable, so devices with equal serials keep the order in which they were added.
    std::stable_sort(devices_.begin(), devices_.end(), [](const auto& a, const auto& b) {
        return CompareBySerial(static_cast<const DeviceGEV&>(*a), static_cast<const DeviceGEV&>(*b));
    });
}

const DeviceGEV* NetworkInterface::FindListed(const char* deviceId) {
    return static_cast<const DeviceGEV*>(FindListedDevice(deviceId));
}

int32_t NetworkInterface::GetDeviceInfo(const char* deviceId, int32_t command, int32_t* type, void* buffer,
                                        uint64_t* size) {
    if (deviceId == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    const DeviceGEV* listed = FindListed(deviceId);
    if (listed == nullptr) {
        return GC_ERR_INVALID_ID;
    }
    // Queries a fresh object built from the listed record, so the request leaves the object in the
    // list alone.
    const auto temporary = MakeDevice(listed->Record());
    return temporary->GetInfo(command, type, buffer, size);
}

int32_t NetworkInterface::OpenDeviceWithCredentials(const char*, uint32_t, std::unique_ptr<Device>*,
                                                    const std::string&, const std::string&) {
    return GC_ERR_NOT_IMPLEMENTED;
}

// Gives the caller ownership of a new object, separate from the one in the list. It is handed over
// before Open runs, so the pointer is set even when Open returns an error; the earlier error
// returns leave it untouched.
int32_t NetworkInterface::OpenDevice(const char* deviceId, uint32_t accessFlags,
                                     std::unique_ptr<Device>* device) {
    if (deviceId == nullptr || device == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    const DeviceGEV* listed = FindListed(deviceId);
    if (listed == nullptr) {
        return GC_ERR_INVALID_ID;
    }
    *device = MakeDevice(listed->Record());
    return (*device)->Open(accessFlags);
}

}  // namespace zembrak::GenTL
