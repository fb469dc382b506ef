#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gentl/core/DeviceDiscoveryRecord.h"
#include "gentl/gev/DeviceGEV.h"
#include "gentl/gev/GVCPCodec.h"
#include "gentl/core/Interface.h"
#include "gentl/net/NetworkAdapterRecord.h"

class BroadcastServer;

namespace zembrak::GenTL {

// The interface of one host adapter for a network camera family that is found by GVCP discovery (GEV,
// HXS, JWD, ZBK). It keeps the cameras whose acknowledge carries the family's class marker, sorted by
// serial number, and serves the interface register image through which the device manager reads adapter
// and device details, selects devices, adds devices by hand and sends ForceIP.
//
// A family supplies its traits and its device class; everything else is shared.
class NetworkInterface : public Interface {
public:
    static constexpr uint32_t IFREG_GEV_INTERFACE_FRIENDLY_NAME = 0xB0000100;
    static constexpr uint32_t IFREG_GEV_INTERFACE_GATEWAY_SELECTOR = 0xB000020C;
    static constexpr uint32_t IFREG_GEV_INTERFACE_GATEWAY = 0xB0000210;
    static constexpr uint32_t IFREG_GEV_INTERFACE_MAC_ADDRESS = 0xB0000214;
    static constexpr uint32_t IFREG_GEV_INTERFACE_SUBNET_SELECTOR = 0xB000021C;
    static constexpr uint32_t IFREG_GEV_INTERFACE_SUBNET_IP_ADDRESS = 0xB0000220;
    static constexpr uint32_t IFREG_GEV_INTERFACE_SUBNET_MASK = 0xB0000224;
    static constexpr uint32_t IFREG_DEVICE_SELECTOR = 0xB0000310;
    static constexpr uint32_t IFREG_DEVICE_ID = 0xB0000400;
    static constexpr uint32_t IFREG_DEVICE_VENDOR_NAME = 0xB0000500;
    static constexpr uint32_t IFREG_DEVICE_MODEL_NAME = 0xB0000600;
    static constexpr uint32_t IFREG_DEVICE_VERSION = 0xB0000680;
    static constexpr uint32_t IFREG_DEVICE_SERIAL_NUMBER = 0xB0000704;
    static constexpr uint32_t IFREG_DEVICE_USER_ID = 0xB0000804;
    static constexpr uint32_t IFREG_GEV_DEVICE_IP_ADDRESS = 0xB000090C;
    static constexpr uint32_t IFREG_GEV_DEVICE_SUBNET_MASK = 0xB0000910;
    static constexpr uint32_t IFREG_GEV_DEVICE_GATEWAY = 0xB0000914;
    static constexpr uint32_t IFREG_GEV_DEVICE_MAC_ADDRESS = 0xB0000920;
    static constexpr uint32_t IFREG_GEV_DEVICE_FORCE_IP = 0xB0000934;
    static constexpr uint32_t IFREG_GEV_DEVICE_FORCE_IP_ADDRESS = 0xB0000938;
    static constexpr uint32_t IFREG_GEV_DEVICE_FORCE_SUBNET_MASK = 0xB000093C;
    static constexpr uint32_t IFREG_GEV_DEVICE_FORCE_GATEWAY = 0xB0000940;
    static constexpr uint32_t IFREG_GEV_INTERFACE_GATEWAY_COUNT = 0xB0001000;
    static constexpr uint32_t IFREG_GEV_INTERFACE_SUBNET_COUNT = 0xB0001004;
    static constexpr uint32_t IFREG_DEVICE_SELECTOR_MAX = 0xB0001008;
    static constexpr uint32_t IFREG_GEV_INTERFACE_ADAPTER_NAME = 0xB0001100;
    static constexpr uint32_t IFREG_GEV_INTERFACE_DESCRIPTION = 0xB0001500;
    static constexpr uint32_t IFREG_DEVICE_ACK_RECORD = 0xB0002000;
    static constexpr uint32_t IFREG_ADD_DEVICE = 0xB0003000;

    // The add-device register takes a flat record, never pointers: the 248-byte discovery acknowledge
    // followed by the adapter address index (signed 32-bit, little-endian). The register spans 704 bytes;
    // bytes past the record are stored but mean nothing.
    static constexpr size_t kAddDeviceRecordSize = GVCP::kDiscoveryAckPayloadSize + 4;
    static constexpr size_t kAddDeviceRegisterWidth = 704;
    static std::array<uint8_t, kAddDeviceRecordSize> AddDeviceRecord(
        const GVCP::DiscoveryPayload& acknowledge, int32_t adapterAddressIndex);

    struct FamilyTraits {
        std::string_view idTag;  // "GEV": part of the interface ID
        int32_t tag = 0;         // module type tag
        int32_t classMarker = GVCP::kMarkerGigEVision;
        uint16_t forceIPCommand = GVCP::FORCEIP_CMD;
    };

    // `adapter` null builds an interface without adapter, whose updates fail with GC_ERR_ERROR.
    NetworkInterface(std::string_view tlType, const NetworkAdapterRecord* adapter, FamilyTraits traits);
    ~NetworkInterface() override;

    int32_t GetID(char* buffer, uint64_t* size) override;
    int32_t Read(uint64_t address, void* buffer, uint64_t* size) override;
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;

    int32_t GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) override;
    // The family's own GVCP discovery on this adapter.
    int32_t UpdateDeviceList(bool* changed, uint64_t timeoutMs) override;
    int32_t UpdateDeviceListFromRecords(const std::vector<DeviceDiscoveryRecord>& records,
                                        bool* changed) override;
    int32_t GetDeviceInfo(const char* deviceId, int32_t command, int32_t* type, void* buffer,
                          uint64_t* size) override;
    int32_t OpenDeviceWithCredentials(const char* deviceId, uint32_t accessFlags,
                                      std::unique_ptr<Device>* device, const std::string& userId,
                                      const std::string& password) override;
    int32_t OpenDevice(const char* deviceId, uint32_t accessFlags, std::unique_ptr<Device>* device) override;

    // Sets up the broadcast socket on the adapter's first address (the adapter must have one). The socket
    // listens on the adapter by name, so that answers sent to the broadcast address reach it too.
    static int32_t InitBroadcast(BroadcastServer& server, const NetworkAdapterRecord& adapter);

    // Sends the ForceIP datagram for the selected device with the three force registers.
    virtual int32_t SendForceIP();

    const std::optional<NetworkAdapterRecord>& Adapter() const { return adapter_; }
    const NetworkAdapterRecord* NetworkAdapter() const override { return adapter_ ? &*adapter_ : nullptr; }
    // The listed device at `index` (list order), or null.
    const DeviceGEV* ListedDevice(size_t index) const;

    // Byte-wise unsigned order of the acknowledges' serial-number texts.
    static bool CompareBySerial(const DeviceGEV& a, const DeviceGEV& b);

protected:
    virtual std::unique_ptr<DeviceGEV> MakeDevice(const DeviceDiscoveryRecord& record) = 0;

    // Appends a device built from a copy of `record` that carries this interface's adapter.
    void AppendDevice(const DeviceDiscoveryRecord& record);
    void SortBySerial();

    std::optional<NetworkAdapterRecord> adapter_;
    FamilyTraits traits_;

private:
    void SelectDevice(uint32_t index);
    void StoreImage(uint32_t address, std::span<const uint8_t> bytes, size_t width);
    const DeviceGEV* FindListed(const char* deviceId);
};

}  // namespace zembrak::GenTL
