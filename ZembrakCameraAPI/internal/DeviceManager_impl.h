#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ZembrakCameraAPI/CameraTypes.h"
#include "ZembrakCameraAPI/Error.h"
#include "gentl/core/DeviceDiscoveryRecord.h"
#include "gentl/net/NetworkAdapterRecord.h"
#include "platform/Mutex.h"

namespace zembrak::CameraAPI {

class CameraInfo;
class Handle;
class NetworkAdapterInfo;
struct DiscoveryAckFields;
struct ZU3CameraInfo;

// The body of a DeviceManager: its transport layer, the interfaces opened by the last Update with the
// device IDs each one lists, and the interfaces opened for direct IP lookups. Every transport-layer
// object is reached through its handle.
class DeviceManager_impl {
public:
    using IPv4 = std::array<uint8_t, 4>;  // octets in network order

    // The network interfaces of one host adapter during an Update, with the answers to the one discovery
    // that serves them all.
    struct AdapterGroup {
        GenTL::NetworkAdapterRecord adapter;
        std::vector<uint64_t> interfaces;
        std::vector<GenTL::DeviceDiscoveryRecord> records;
    };

    static constexpr std::chrono::milliseconds kDiscoveryTime{1000};
    static constexpr std::chrono::milliseconds kEchoTimeout{200};
    static constexpr int kFreeAddressCandidates = 300;

    DeviceManager_impl();
    ~DeviceManager_impl();
    DeviceManager_impl(const DeviceManager_impl&) = delete;
    DeviceManager_impl& operator=(const DeviceManager_impl&) = delete;

    Error Update();
    unsigned CameraCount() const;

    Error GetCameraHandle(unsigned index, Handle* handle);
    Error GetCameraHandleBySerial(const char* serial, Handle* handle);
    Error GetCameraHandleByIPAddress(const char* ip, Handle* handle);
    Error GetCameraHandleByIPAddressDirect(const char* ip, Handle* handle, InterfaceType type);

    Error GetCameraInfo(unsigned index, CameraInfo* info);
    Error GetNetworkCameraInfo(unsigned index, DiscoveryAckFields* info, NetworkAdapterInfo* adapter);
    Error GetCameraInfo(unsigned index, ZU3CameraInfo* info);

    Error SendForceIP(unsigned index, const char* ip, const char* mask, const char* gateway);
    Error SendForceIP(const char* user, const char* password, unsigned index, const char* ip,
                      const char* mask, const char* gateway);

    uint64_t TransportLayerHandle() const { return transportLayer_; }
    const std::vector<uint64_t>& Interfaces() const { return interfaces_; }
    const std::vector<uint64_t>& DirectInterfaces() const { return directInterfaces_; }

    // Worker bodies of Update.
    static void DiscoveryThread(AdapterGroup& group, std::chrono::milliseconds timeout);
    static void DeviceListThread(uint64_t interfaceHandle, bool* changed);
    // Adds a network interface to its adapter's group; false for any other interface.
    static bool GroupInterfacesByAdapter(uint64_t interfaceHandle, std::vector<AdapterGroup>& groups);

    static InterfaceType InterfaceTypeFromTLType(const char* tlType);
    // Up to four dot-separated decimal octets; the number read (an octet above 255 ends the text).
    static int ParseAddress(const char* text, IPv4& out);
    // Exactly four dot-separated decimal octets and nothing after them; nothing for any other text.
    static std::optional<IPv4> ParseWholeAddress(const char* text);
    // Ones from the highest bit down, then zeros; not all zeros.
    static bool IsSubnetMask(const IPv4& mask);
    // An address a camera can be given in the subnet of `mask`: not in 0.0.0.0/8 or 127.0.0.0/8, not
    // multicast, reserved or the limited broadcast (224.0.0.0 and up), and neither the subnet's network
    // address (host part all zeros) nor its broadcast address (host part all ones).
    static bool IsHostAddress(const IPv4& address, const IPv4& mask);
    // A default gateway a camera at `address` in the subnet of `mask` can be sent: 0.0.0.0 (none), or an
    // address IsHostAddress takes within that same subnet (a camera cannot reach a router outside it). A
    // subnet of one or two addresses (/31, /32) has no room for a router beside the camera: none only.
    static bool IsGatewayFor(const IPv4& gateway, const IPv4& address, const IPv4& mask);
    // The gateway a ForceIP sends when none is given: the address with its last octet 1, or none where
    // that is no gateway for it.
    static IPv4 DefaultGateway(const IPv4& address, const IPv4& mask);
    // True when the address answers an ICMP echo.
    static bool IsAddressInUse(const IPv4& address);
    // The free-address search of ForceIP: random host addresses of the adapter's subnet, never its network
    // or broadcast address, never ending in .0, .1 or .255 and never the adapter's own, probed with
    // `inUse` up to 300 times. Nothing for a mask of 0, whose "subnet" would be every address there is.
    static std::optional<IPv4> FindFreeAddress(const IPv4& adapter, const IPv4& mask, uint32_t seed,
                                               const std::function<bool(const IPv4&)>& inUse);
    // The 248-byte acknowledge of a generic device at `address`, as an interface accepts it by hand.
    static std::array<uint8_t, 248> SyntheticAcknowledge(const IPv4& address, const IPv4& mask);
    static std::string SyntheticDeviceId(const IPv4& address);
    // Gives the handle a new descriptor holding `deviceId` and sets its other fields.
    static void FillHandleFields(Handle& handle, std::string_view deviceId, InterfaceType type,
                                 uint64_t interfaceHandle, std::string_view ip, std::string_view model);

private:
    struct Position {
        size_t interfacePosition = 0;
        size_t listPosition = 0;
    };
    // An interface address whose subnet holds the requested address.
    struct SubnetMatch {
        uint64_t interfaceHandle = 0;
        int32_t addressIndex = 0;
        IPv4 mask{};
    };

    static platform::Mutex& ProcessLock();

    std::optional<Position> Locate(unsigned index) const;
    void FillHandle(const Position& at, Handle* handle) const;
    void FillHandleNetworkInfo(uint64_t interfaceHandle, size_t listPosition, Handle* handle) const;
    static std::optional<SubnetMatch> FindSubnet(const std::vector<uint64_t>& interfaces, const IPv4& address,
                                                 const char* idTag);
    static bool AddSyntheticDevice(const SubnetMatch& match, const IPv4& address);
    // The three values a ForceIP sends, as far as the caller gave them; each given text must be a whole
    // address, a given mask a subnet mask, a given address one a camera can be given in the subnet of the
    // mask that goes with it, and a gateway given with an address a gateway for it (without an address the
    // subnet is the adapter's, and the gateway is judged once that is known).
    struct ForceIPTexts {
        std::optional<IPv4> address;
        std::optional<IPv4> mask;
        std::optional<IPv4> gateway;
    };
    static std::optional<ForceIPTexts> ParseForceIPTexts(const char* ip, const char* mask,
                                                         const char* gateway);
    // Selects the device, chooses the values the texts leave open and sends the ForceIP.
    static Error WriteForceIP(uint64_t interfaceHandle, size_t listPosition, const ForceIPTexts& texts);
    // Selects the device and sends the ForceIP with these values.
    static Error SendForceIPValues(uint64_t interfaceHandle, size_t listPosition, const IPv4& address,
                                   const IPv4& mask, const IPv4& gateway);
    // The listed camera of a JWD interface whose acknowledge carries this MAC address.
    std::optional<Position> LocateJWDByMAC(std::span<const uint8_t> mac) const;
    void CloseInterfaces();

    uint64_t transportLayer_ = 0;
    std::vector<uint64_t> interfaces_;
    std::vector<std::vector<std::string>> deviceIds_;
    std::vector<uint64_t> directInterfaces_;
};

}  // namespace zembrak::CameraAPI
