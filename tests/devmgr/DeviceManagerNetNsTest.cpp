// The device manager between network namespaces: the library in host 0 (198.18.0.1), simulated GigE
// Vision cameras in hosts 1 and 2. Update, the camera index, handles by index, serial and address, the
// information records against each camera's identity, the direct address lookup, ForceIP and its
// free-address probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZembrakCameraAPI/CameraInfo.h"
#include "ZembrakCameraAPI/DeviceManager.h"
#include "ZembrakCameraAPI/GEVCameraInfo.h"
#include "ZembrakCameraAPI/Handle.h"
#include "ZembrakCameraAPI/HostControllerInfo.h"
#include "ZembrakCameraAPI/NetworkAdapterInfo.h"
#include "ZembrakCameraAPI/ZU3CameraInfo.h"
#include "ZembrakCameraAPI/internal/DeviceManager_impl.h"
#include "gentl/core/GenTLAPI.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "gentl/core/HandleTable.h"
#include "gentl/core/InfoCopy.h"
#include "gentl/core/InterfaceFactory.h"
#include "gentl/core/ModuleTypeTag.h"
#include "gentl/gev/GVCPCodec.h"
#include "gentl/gev/NetworkInterface.h"
#include "gentl/net/AdapterEnumeration.h"
#include "sim/gev/GEVSimCamera.h"
#include "tests/gev/PcapWriter.h"
#include "tests/gev/Tshark.h"
#include "tests/netns/NetNs.h"
#include "tests/netns/NetNsFixture.h"
#include "tests/support/Eventually.h"

namespace {

using namespace zembrak::CameraAPI;
using namespace std::chrono_literals;
namespace GVCP = zembrak::GenTL::GVCP;
using zembrak::GenTL::GC_ERR_SUCCESS;
using zembrak::GenTL::NetworkAdapterRecord;
using zembrak::sim::GEVSimCamera;
using zembrak::sim::GEVSimConfig;
using zembrak::testing::NetNs;
using zembrak::testing::NetNsFixture;
using IPv4 = DeviceManager_impl::IPv4;

std::string Text(const char* field, size_t width) {
    return std::string(field, strnlen(field, width));
}

std::string DeviceId(const GEVSimConfig& c) {
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", c.mac[0], c.mac[1], c.mac[2], c.mac[3],
                  c.mac[4], c.mac[5]);
    return "ZembrakGenTL_Device_" + c.model + "_" + mac;
}

// A host-wide USB family with a fixed enumeration, standing in for the ZU3 interface: it keeps its
// devices in enumeration order (not sorted) and serves the text registers a USB camera record reads.
class FakeUSBInterface : public zembrak::GenTL::Interface {
public:
    static constexpr const char* kModel = "USBModelNameOfThirtyTwoOrMoreCharacters";
    static inline std::vector<std::string> serials = {"U-B", "U-A"};
    static inline std::atomic<int> updates{0};

    FakeUSBInterface() : Interface("ZU3") {
        tag_ = static_cast<int32_t>(zembrak::GenTL::TAG_INTERFACE) + zembrak::GenTL::FAMILY_ZU3;
    }

    int32_t GetID(char* buffer, uint64_t* size) override {
        return zembrak::GenTL::CopyInfoText("ZembrakGenTL_InterfaceZU3", buffer, size);
    }
    int32_t GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) override {
        if (type != nullptr) {
            *type = zembrak::GenTL::INFO_DATATYPE_STRING;
        }
        if (command == zembrak::GenTL::INTERFACE_INFO_ID) {
            return GetID(static_cast<char*>(buffer), size);
        }
        return zembrak::GenTL::CopyInfoText("ZU3", buffer, size);
    }
    int32_t UpdateDeviceList(bool* changed, uint64_t) override {
        listed_ = serials;
        ++updates;
        *changed = true;
        return GC_ERR_SUCCESS;
    }
    uint32_t GetNumDevices() override { return static_cast<uint32_t>(listed_.size()); }
    int32_t GetDeviceID(uint32_t index, char* buffer, uint64_t* size) override {
        if (index >= listed_.size()) {
            return zembrak::GenTL::GC_ERR_INVALID_INDEX;
        }
        return zembrak::GenTL::CopyInfoText("ZU3_" + listed_[index], buffer, size);
    }
    int32_t GetDeviceInfo(const char* deviceId, int32_t command, int32_t* type, void* buffer,
                          uint64_t* size) override {
        if (type != nullptr) {
            *type = zembrak::GenTL::INFO_DATATYPE_STRING;
        }
        const std::string id = deviceId;
        switch (command) {
            case zembrak::GenTL::DEVICE_INFO_SERIAL_NUMBER:
                return zembrak::GenTL::CopyInfoText(id.substr(4), buffer, size);
            case zembrak::GenTL::DEVICE_INFO_TLTYPE:
                return zembrak::GenTL::CopyInfoText("ZU3", buffer, size);
            case zembrak::GenTL::DEVICE_INFO_MODEL:
                return zembrak::GenTL::CopyInfoText(kModel, buffer, size);
            default:
                return zembrak::GenTL::GC_ERR_NOT_AVAILABLE;
        }
    }
    int32_t Read(uint64_t address, void* buffer, uint64_t* size) override {
        const std::string model = kModel;
        const std::string serial = selected_ < listed_.size() ? listed_[selected_] : "";
        const auto answer = [&](const void* from, uint64_t n) {
            *size = std::min<uint64_t>(*size, n);
            std::memcpy(buffer, from, *size);
            return GC_ERR_SUCCESS;
        };
        switch (address) {
            case 0xB0000600:
                return answer(model.data(), model.size());
            case 0xB0000704:
                return answer(serial.c_str(), serial.size() + 1);
            case 0xB0002304: {
                const uint16_t bcd = 0x0320;
                return answer(&bcd, 2);
            }
            default:
                std::memset(buffer, 0, *size);
                return GC_ERR_SUCCESS;
        }
    }
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override {
        if (address == zembrak::GenTL::NetworkInterface::IFREG_DEVICE_SELECTOR && *size == 4) {
            std::memcpy(&selected_, buffer, 4);
        }
        ++writes;
        return GC_ERR_SUCCESS;
    }
    int32_t OpenDeviceWithCredentials(const char*, uint32_t, std::unique_ptr<zembrak::GenTL::Device>*,
                                      const std::string&, const std::string&) override {
        return NotImplemented();
    }
    int32_t OpenDevice(const char*, uint32_t, std::unique_ptr<zembrak::GenTL::Device>*) override {
        return NotImplemented();
    }

    static inline std::atomic<int> writes{0};

private:
    std::vector<std::string> listed_;
    uint32_t selected_ = 0;
};

// Registers the fake USB family for one test.
class FakeUSBFamily {
public:
    FakeUSBFamily() {
        zembrak::GenTL::InterfaceFactory::Instance().Register(
            {"ZU3", zembrak::GenTL::InterfaceFamily::kPositionZU3, false,
             [](std::string_view, const NetworkAdapterRecord*) {
                 return std::unique_ptr<zembrak::GenTL::Interface>(std::make_unique<FakeUSBInterface>());
             }});
    }
    ~FakeUSBFamily() { zembrak::GenTL::InterfaceFactory::Instance().Unregister("ZU3"); }
    FakeUSBFamily(const FakeUSBFamily&) = delete;
    FakeUSBFamily& operator=(const FakeUSBFamily&) = delete;
};

// Takes the host's USB3 family out of the interface list for one test, so that only the network
// families are listed whatever USB cameras the machine has.
class WithoutUSBFamily {
public:
    WithoutUSBFamily() {
        auto& factory = zembrak::GenTL::InterfaceFactory::Instance();
        for (const auto& family : factory.Families()) {
            if (family.typeText == "ZU3") {
                saved_ = family;
            }
        }
        factory.Unregister("ZU3");
    }
    ~WithoutUSBFamily() {
        if (saved_) {
            zembrak::GenTL::InterfaceFactory::Instance().Register(*saved_);
        }
    }
    WithoutUSBFamily(const WithoutUSBFamily&) = delete;
    WithoutUSBFamily& operator=(const WithoutUSBFamily&) = delete;

private:
    std::optional<zembrak::GenTL::InterfaceFamily> saved_;
};

class DeviceManagerNetNsTest : public NetNsFixture<> {
protected:
    void Build(int hosts) {
        ASSERT_NO_FATAL_FAILURE(BuildNetwork(hosts));
        for (const auto& a : net_->In(0, [] { return zembrak::GenTL::EnumerateNetworkAdapters(); })) {
            if (std::string(a.adapterName.data()) == NetNs::kInterface) {
                adapter_ = a;
            }
        }
        ASSERT_EQ(adapter_.addresses.size(), 1u);
    }

    GEVSimCamera& StartCamera(int host, const std::string& serial, uint8_t macLast,
                              const std::function<void(GEVSimConfig&)>& adjust = {}) {
        GEVSimConfig config;
        config.serial = serial;
        config.model = "SimGEV-" + serial;
        config.vendor = "Zembrak Sim " + serial;
        config.version = "2.4." + std::to_string(macLast);
        config.userName = "cam-" + serial;
        config.mac[5] = macLast;
        config.device = NetNs::kInterface;
        config.gateway = 0xC61200FE;
        if (adjust) {
            adjust(config);
        }
        cameras_.push_back(std::make_unique<GEVSimCamera>(config));
        const auto ec = net_->In(host, [&] { return cameras_.back()->Start(); });
        EXPECT_FALSE(ec) << ec.message();
        return *cameras_.back();
    }

    // Runs fn with the calling thread in host 0, where the library lives.
    template <typename Fn>
    decltype(auto) InHost(Fn&& fn) {
        return net_->In(0, std::forward<Fn>(fn));
    }

    unsigned Count(DeviceManager& manager) {
        unsigned count = 0;
        EXPECT_EQ(manager.GetNumberOfCameras(&count), ZBK_OK);
        return count;
    }

    NetworkAdapterRecord adapter_;
    std::vector<std::unique_ptr<GEVSimCamera>> cameras_;
};

TEST_F(DeviceManagerNetNsTest, UpdateListsTheCamerasBySerialWithHandlesAndInformation) {
    const WithoutUSBFamily networkOnly;
    Build(3);
    StartCamera(1, "S300", 3);
    StartCamera(1, "S100", 1, [](GEVSimConfig& c) { c.discoveryAnswers = 2; });
    StartCamera(1, "S200", 2);
    // Another family's camera: the HXS interface lists it, after every GigE Vision camera.
    StartCamera(1, "H050", 5, [](GEVSimConfig& c) { c.classMarker = GVCP::kMarkerHXS; });
    StartCamera(2, "S150", 8);
    const std::vector<std::string> order = {"S100", "S150", "S200", "S300"};
    const auto config = [&](const std::string& serial) -> const GEVSimConfig& {
        for (const auto& c : cameras_) {
            if (c->Config().serial == serial) {
                return c->Config();
            }
        }
        throw std::runtime_error("no camera " + serial);
    };

    DeviceManager manager;
    EXPECT_EQ(InHost([&] { return manager.Update(); }), ZBK_OK);
    ASSERT_EQ(Count(manager), 5u);
    // A GigE Vision, a JWD, an HXS and a ZBK interface per adapter (host 0 has veth0 only); the first
    // holds every GigE Vision camera once.
    ASSERT_EQ(manager.Body()->Interfaces().size(), 4u);

    std::vector<Handle> handles(order.size());
    for (unsigned i = 0; i < order.size(); ++i) {
        const GEVSimConfig& c = config(order[i]);
        const std::string address = c.serial == "S150" ? "198.18.0.3" : "198.18.0.2";
        SCOPED_TRACE(c.serial);
        ASSERT_EQ(manager.GetCameraHandle(i, &handles[i]), ZBK_OK);
        const Handle& h = handles[i];
        EXPECT_EQ(h.GetInterfaceType(), GEV);
        EXPECT_EQ(static_cast<const char*>(h.GetDescriptor()), DeviceId(c));
        EXPECT_EQ(reinterpret_cast<uint64_t>(h.GetInterfaceHandle()), manager.Body()->Interfaces()[0]);
        EXPECT_STREQ(h.GetIPAddress(), address.c_str());
        EXPECT_EQ(h.GetModelName(), c.model);

        CameraInfo info;
        ASSERT_EQ(manager.GetCameraInfo(i, &info), ZBK_OK);
        EXPECT_EQ(info.GetID(), DeviceId(c));
        EXPECT_EQ(info.GetManufacturer(), c.vendor);
        EXPECT_EQ(info.GetModelName(), c.model);
        EXPECT_STREQ(info.GetTransportLayer(), "GEV");
        EXPECT_EQ(info.GetSerialNumber(), c.serial);
        EXPECT_EQ(info.GetDeviceVersion(), c.version);
        EXPECT_EQ(info.GetUserDefinedName(), c.userName);
        EXPECT_EQ(info.GetAccessStatus(), 0);
        EXPECT_EQ(info.GetTimestampFrequency(), 0u);

        GEVCameraInfo gev;
        NetworkAdapterInfo adapter;
        ASSERT_EQ(manager.GetCameraInfo(i, &gev, &adapter), ZBK_OK);
        EXPECT_EQ(Text(gev.model_name, 32), c.model);
        EXPECT_EQ(Text(gev.serial_number, 16), c.serial);
        EXPECT_EQ(Text(gev.manufacturer_name, 32), c.vendor);
        EXPECT_EQ(Text(gev.device_version, 32), c.version);
        EXPECT_EQ(Text(gev.user_defined_name, 16), c.userName);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&gev);
        EXPECT_TRUE(std::equal(c.mac.begin(), c.mac.end(), bytes + 10)) << "MAC in wire order at offset 10";
        const uint8_t ipLast = c.serial == "S150" ? 3 : 2;
        EXPECT_EQ(std::vector<uint8_t>(gev.current_IP, gev.current_IP + 4),
                  std::vector<uint8_t>({198, 18, 0, ipLast}));
        EXPECT_EQ(std::vector<uint8_t>(gev.current_subnet_mask, gev.current_subnet_mask + 4),
                  std::vector<uint8_t>({255, 255, 255, 0}));
        EXPECT_EQ(std::vector<uint8_t>(gev.default_gateway, gev.default_gateway + 4),
                  std::vector<uint8_t>({198, 18, 0, 254}));
        EXPECT_STREQ(adapter.GetAdapterName(), NetNs::kInterface);
        EXPECT_EQ(std::memcmp(adapter.GetMACAddress().address, adapter_.mac.data(), 6), 0);
        ASSERT_EQ(adapter.GetNumberOfSubnets(), 1);
        EXPECT_EQ(adapter.GetSubnet(0).address, adapter_.addresses[0].address);
        EXPECT_EQ(adapter.GetSubnet(0).mask, adapter_.addresses[0].mask);
        EXPECT_EQ(adapter.GetNumberOfGateways(), static_cast<int>(adapter_.gateways.size()));

        // Not a USB camera: the USB record gets the interface's text registers, the model among them.
        ZU3CameraInfo zu3{};
        HostControllerInfo host;
        ASSERT_EQ(manager.GetCameraInfo(i, &zu3, &host), ZBK_OK);
        EXPECT_EQ(Text(zu3.model_name, 32), c.model);
        EXPECT_EQ(Text(zu3.serial_number, 16), c.serial);
    }

    // By serial and by address: the same camera as by index.
    Handle bySerial;
    ASSERT_EQ(manager.GetCameraHandleBySerial("S200", &bySerial), ZBK_OK);
    EXPECT_STREQ(static_cast<const char*>(bySerial.GetDescriptor()),
                 static_cast<const char*>(handles[2].GetDescriptor()));
    EXPECT_EQ(manager.GetCameraHandleBySerial("s200", &bySerial), ZBK_ERROR_FAILED_TO_GET_HANDLE);
    Handle hxs;
    ASSERT_EQ(manager.GetCameraHandleBySerial("H050", &hxs), ZBK_OK);
    EXPECT_EQ(hxs.GetInterfaceType(), HXS);
    EXPECT_EQ(reinterpret_cast<uint64_t>(hxs.GetInterfaceHandle()), manager.Body()->Interfaces()[2]);
    Handle fifth;
    ASSERT_EQ(manager.GetCameraHandle(4, &fifth), ZBK_OK);
    EXPECT_STREQ(static_cast<const char*>(fifth.GetDescriptor()),
                 static_cast<const char*>(hxs.GetDescriptor()));
    Handle byAddress;
    ASSERT_EQ(manager.GetCameraHandleByIPAddress("198.18.0.3", &byAddress), ZBK_OK);
    EXPECT_STREQ(static_cast<const char*>(byAddress.GetDescriptor()), DeviceId(config("S150")).c_str());
    EXPECT_STREQ(byAddress.GetModelName(), "SimGEV-S150");
    Handle refused = bySerial;
    EXPECT_EQ(manager.GetCameraHandle(5, &refused), ZBK_ERROR_INVALID_VALUE);
    EXPECT_STREQ(static_cast<const char*>(refused.GetDescriptor()),
                 static_cast<const char*>(bySerial.GetDescriptor()));

    // A handle names its camera to the transport layer until the next Update.
    const uint64_t iface = reinterpret_cast<uint64_t>(handles[3].GetInterfaceHandle());
    char serial[64] = {};
    uint64_t size = sizeof serial;
    int32_t type = 0;
    ASSERT_EQ(
        zembrak::GenTL::IFGetDeviceInfo(iface, static_cast<const char*>(handles[3].GetDescriptor()),
                                        zembrak::GenTL::DEVICE_INFO_SERIAL_NUMBER, &type, serial, &size),
        GC_ERR_SUCCESS);
    EXPECT_STREQ(serial, "S300");

    // An unlisted address inside the adapter's subnet gets a generic device added to the interface.
    Handle generic;
    ASSERT_EQ(manager.GetCameraHandleByIPAddress("198.18.0.20", &generic), ZBK_OK);
    EXPECT_STREQ(static_cast<const char*>(generic.GetDescriptor()),
                 "ZembrakGenTL_Device_Generic Device_00:00:c6:12:00:14");
    EXPECT_STREQ(generic.GetModelName(), "Generic Device");
    EXPECT_STREQ(generic.GetIPAddress(), "198.18.0.20");
    EXPECT_EQ(generic.GetInterfaceType(), GEV);
    uint32_t listed = 0;
    ASSERT_EQ(zembrak::GenTL::IFGetNumDevices(iface, &listed), GC_ERR_SUCCESS);
    EXPECT_EQ(listed, 5u);
    EXPECT_EQ(Count(manager), 5u) << "an added device does not count as discovered";
    EXPECT_EQ(manager.GetCameraHandleByIPAddress("10.1.2.3", &generic), ZBK_ERROR_FAILED_TO_GET_HANDLE);
    // A text that is no address names no device, even where its digits would fall into the subnet.
    for (const char* text : {"198.18.0", "198.18.0.21x", "198.18.0.21."}) {
        EXPECT_EQ(manager.GetCameraHandleByIPAddress(text, &generic), ZBK_ERROR_INVALID_ARGUMENT) << text;
    }
    EXPECT_STREQ(generic.GetIPAddress(), "198.18.0.20");
    ASSERT_EQ(zembrak::GenTL::IFGetNumDevices(iface, &listed), GC_ERR_SUCCESS);
    EXPECT_EQ(listed, 5u);

    // The next Update starts afresh: a camera that stopped is gone, the added device too.
    cameras_[2]->Stop();  // S200
    EXPECT_EQ(InHost([&] { return manager.Update(); }), ZBK_OK);
    ASSERT_EQ(Count(manager), 4u);
    Handle h;
    ASSERT_EQ(manager.GetCameraHandle(2, &h), ZBK_OK);
    EXPECT_EQ(static_cast<const char*>(h.GetDescriptor()), DeviceId(config("S300")));
    ASSERT_EQ(zembrak::GenTL::IFGetNumDevices(manager.Body()->Interfaces()[0], &listed), GC_ERR_SUCCESS);
    EXPECT_EQ(listed, 3u);
}

TEST_F(DeviceManagerNetNsTest, CameraIndexFollowsInterfaceOrderAndAHostWideFamilyKeepsItsOrder) {
    Build(2);
    const FakeUSBFamily usb;
    StartCamera(1, "S9", 9);
    StartCamera(1, "S1", 1);
    DeviceManager manager;
    FakeUSBInterface::updates = 0;
    ASSERT_EQ(InHost([&] { return manager.Update(); }), ZBK_OK);
    EXPECT_EQ(FakeUSBInterface::updates, 1) << "one device-list worker for the host-wide interface";
    // GEV, ZU3, then the adapter's JWD, HXS and ZBK interfaces, which list nothing here.
    ASSERT_EQ(manager.Body()->Interfaces().size(), 5u);
    ASSERT_EQ(Count(manager), 4u);
    // GigE Vision interfaces first, sorted by serial; then the USB interface in its enumeration order.
    const std::vector<std::pair<InterfaceType, std::string>> expected = {
        {GEV, "S1"}, {GEV, "S9"}, {ZU3, "U-B"}, {ZU3, "U-A"}};
    for (unsigned i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        Handle h;
        ASSERT_EQ(manager.GetCameraHandle(i, &h), ZBK_OK);
        EXPECT_EQ(h.GetInterfaceType(), expected[i].first);
        CameraInfo info;
        ASSERT_EQ(manager.GetCameraInfo(i, &info), ZBK_OK);
        EXPECT_EQ(info.GetSerialNumber(), expected[i].second);
        EXPECT_STREQ(info.GetTransportLayer(), expected[i].first == GEV ? "GEV" : "ZU3");
        if (expected[i].first == ZU3) {
            EXPECT_STREQ(h.GetIPAddress(), "");
            EXPECT_STREQ(h.GetModelName(), "");
            EXPECT_EQ(static_cast<const char*>(h.GetDescriptor()), "ZU3_" + expected[i].second);
        }
    }
    // The USB record: a model name as long as the field fills it without terminating zero; the host
    // controller record is left alone.
    ZU3CameraInfo zu3;
    std::memset(&zu3, 0x5A, sizeof zu3);
    HostControllerInfo host;
    std::array<unsigned char, sizeof(HostControllerInfo)> hostBefore;
    std::memcpy(hostBefore.data(), &host, sizeof host);
    ASSERT_EQ(manager.GetCameraInfo(3, &zu3, &host), ZBK_OK);
    EXPECT_EQ(std::string(zu3.model_name, 32), std::string(FakeUSBInterface::kModel, 32));
    EXPECT_EQ(Text(zu3.serial_number, 16), "U-A");
    EXPECT_EQ(zu3.bcd_usb, 0x0320);
    EXPECT_EQ(std::memcmp(hostBefore.data(), &host, sizeof host), 0);

    Handle h;
    ASSERT_EQ(manager.GetCameraHandleBySerial("U-A", &h), ZBK_OK);
    EXPECT_STREQ(static_cast<const char*>(h.GetDescriptor()), "ZU3_U-A");
    // A USB camera has no acknowledge, so no address matches it.
    EXPECT_EQ(manager.GetCameraHandleByIPAddress("0.0.0.0", &h), ZBK_ERROR_FAILED_TO_GET_HANDLE);
}

TEST_F(DeviceManagerNetNsTest, HostWithoutAdaptersFindsNothing) {
    Build(2);
    // Host 0 without its cable: only loopback is left.
    ASSERT_EQ(net_->Run(0, {"ip", "link", "set", NetNs::kInterface, "down"}).status, 0);
    StartCamera(1, "S1", 1);
    DeviceManager manager;
    EXPECT_EQ(InHost([&] { return manager.Update(); }), ZBK_OK);
    EXPECT_EQ(Count(manager), 0u);
    EXPECT_EQ(cameras_[0]->CountCommands(GVCP::DISCOVERY_CMD), 0u);
}

TEST_F(DeviceManagerNetNsTest, DirectLookupReachesACameraWithoutDiscovery) {
    Build(2);
    GEVSimCamera& camera = StartCamera(1, "D1", 1);
    const auto before = zembrak::GenTL::HandleTable::Instance().RegisteredCount();
    {
        DeviceManager manager;
        Handle h;
        for (const char* text : {"198.18.0", "198.18.0.2x", "198.18.0.2.", ""}) {
            EXPECT_EQ(InHost([&] { return manager.GetCameraHandleByIPAddressDirect(text, &h, GEV); }),
                      ZBK_ERROR_INVALID_ARGUMENT)
                << text;
        }
        EXPECT_EQ(InHost([&] { return manager.GetCameraHandleByIPAddressDirect("10.9.8.7", &h, GEV); }),
                  ZBK_ERROR_FAILED_TO_GET_HANDLE);
        // The family picks the interface: an HXS device goes into the HXS interface.
        Handle hxs;
        ASSERT_EQ(InHost([&] { return manager.GetCameraHandleByIPAddressDirect("198.18.0.2", &hxs, HXS); }),
                  ZBK_OK);
        EXPECT_EQ(hxs.GetInterfaceType(), HXS);
        ASSERT_EQ(InHost([&] { return manager.GetCameraHandleByIPAddressDirect("198.18.0.2", &h, GEV); }),
                  ZBK_OK);
        EXPECT_NE(h.GetInterfaceHandle(), hxs.GetInterfaceHandle());
        EXPECT_EQ(h.GetInterfaceType(), GEV);
        EXPECT_STREQ(static_cast<const char*>(h.GetDescriptor()),
                     "ZembrakGenTL_Device_Generic Device_00:00:c6:12:00:02");
        EXPECT_STREQ(h.GetIPAddress(), "");
        // One GigE Vision, one JWD and one HXS interface for the adapter.
        ASSERT_EQ(manager.Body()->DirectInterfaces().size(), 3u);

        // The interface lists the device under that ID, bound to the adapter address the subnet matched.
        const uint64_t iface = reinterpret_cast<uint64_t>(h.GetInterfaceHandle());
        auto* network = dynamic_cast<zembrak::GenTL::NetworkInterface*>(
            zembrak::GenTL::HandleTable::Instance().Lookup(iface).get());
        ASSERT_NE(network, nullptr);
        const auto* device = network->ListedDevice(0);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(GVCP::PayloadIPv4(device->Record().acknowledge, GVCP::kAckCurrentIP),
                  (IPv4{198, 18, 0, 2}));
        EXPECT_EQ(device->Record().adapterAddressIndex, 0);
        char id[256] = {};
        uint64_t size = sizeof id;
        int32_t type = 0;
        ASSERT_EQ(zembrak::GenTL::IFGetDeviceInfo(iface, static_cast<const char*>(h.GetDescriptor()),
                                                  zembrak::GenTL::DEVICE_INFO_MODEL, &type, id, &size),
                  GC_ERR_SUCCESS);
        EXPECT_STREQ(id, "Generic Device");

        // Each lookup adds one more device; the interfaces are kept, and the manager counts no camera.
        Handle again;
        ASSERT_EQ(InHost([&] { return manager.GetCameraHandleByIPAddressDirect("198.18.0.2", &again, GEV); }),
                  ZBK_OK);
        EXPECT_EQ(again.GetInterfaceHandle(), h.GetInterfaceHandle());
        EXPECT_EQ(network->GetNumDevices(), 2u);
        EXPECT_EQ(Count(manager), 0u);
        // Update leaves the direct interfaces alone.
        EXPECT_EQ(InHost([&] { return manager.Update(); }), ZBK_OK);
        EXPECT_EQ(zembrak::GenTL::HandleTable::Instance().Lookup(iface).get(), network);
        EXPECT_EQ(Count(manager), 1u);
        EXPECT_EQ(camera.CountCommands(GVCP::DISCOVERY_CMD), 2u) << "only Update discovered";
    }
    // Everything the manager opened is closed with it.
    EXPECT_EQ(zembrak::GenTL::HandleTable::Instance().RegisteredCount(), before);
}

TEST_F(DeviceManagerNetNsTest, ForceIPMovesTheCameraAndTheNextUpdateSeesIt) {
    Build(2);
    GEVSimCamera& camera =
        StartCamera(1, "FIP-1", 0x99, [](GEVSimConfig& c) { c.manageDeviceAddress = true; });
    DeviceManager manager;
    ASSERT_EQ(InHost([&] { return manager.Update(); }), ZBK_OK);
    ASSERT_EQ(Count(manager), 1u);

    // Out of range: nothing is sent. The credential overload is only for JWD cameras.
    EXPECT_EQ(InHost([&] { return manager.SendForceIP(1, "198.18.0.77", nullptr, nullptr); }),
              ZBK_ERROR_INVALID_VALUE);
    EXPECT_EQ(InHost([&] { return manager.SendForceIP("user", "pw", 0, "198.18.0.77", nullptr, nullptr); }),
              ZBK_ERROR_FAILED);
    EXPECT_EQ(camera.CountCommands(GVCP::FORCEIP_CMD), 0u);

    EXPECT_EQ(InHost([&] { return manager.SendForceIP(0, "198.18.0.77", nullptr, nullptr); }), ZBK_OK);
    ASSERT_TRUE(camera.WaitForCommands(GVCP::FORCEIP_CMD, 1, 5s));
    bool seen = false;
    for (const auto& entry : camera.Log()) {
        if (entry.valid && entry.header.command == GVCP::FORCEIP_CMD) {
            const auto parsed = GVCP::ParseCommand(entry.datagram);
            ASSERT_TRUE(parsed);
            const auto fields = GVCP::ParseForceIP(*parsed);
            ASSERT_TRUE(fields);
            EXPECT_EQ(fields->mac, camera.Config().mac);
            EXPECT_EQ(fields->address, (GVCP::IPv4Bytes{198, 18, 0, 77}));
            EXPECT_EQ(fields->mask, (GVCP::IPv4Bytes{255, 255, 255, 0}));
            EXPECT_EQ(fields->gateway, (GVCP::IPv4Bytes{198, 18, 0, 1}));
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
    // The command is logged before the camera takes the address.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (camera.CurrentAddress() != 0xC612004Du && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(camera.CurrentAddress(), 0xC612004Du);

    ASSERT_EQ(InHost([&] { return manager.Update(); }), ZBK_OK);
    ASSERT_EQ(Count(manager), 1u);
    GEVCameraInfo gev;
    ASSERT_EQ(manager.GetCameraInfo(0, &gev, nullptr), ZBK_OK);
    EXPECT_EQ(std::vector<uint8_t>(gev.current_IP, gev.current_IP + 4),
              std::vector<uint8_t>({198, 18, 0, 77}));
    Handle h;
    EXPECT_EQ(manager.GetCameraHandleByIPAddress("198.18.0.77", &h), ZBK_OK);
    EXPECT_STREQ(h.GetModelName(), "SimGEV-FIP-1");

    // Without an address: a free one of the adapter's subnet, with the adapter's mask whatever is given.
    camera.ClearLog();
    EXPECT_EQ(InHost([&] { return manager.SendForceIP(0, nullptr, "255.255.0.0", "198.18.0.254"); }), ZBK_OK);
    ASSERT_TRUE(camera.WaitForCommands(GVCP::FORCEIP_CMD, 1, 5s));
    for (const auto& entry : camera.Log()) {
        if (entry.valid && entry.header.command == GVCP::FORCEIP_CMD) {
            const auto fields = GVCP::ParseForceIP(*GVCP::ParseCommand(entry.datagram));
            ASSERT_TRUE(fields);
            EXPECT_EQ(fields->mask, (GVCP::IPv4Bytes{255, 255, 255, 0}));
            EXPECT_EQ(fields->gateway, (GVCP::IPv4Bytes{198, 18, 0, 254}));
            EXPECT_EQ(fields->address[0], 198);
            EXPECT_EQ(fields->address[1], 18);
            EXPECT_EQ(fields->address[2], 0);
            EXPECT_GE(fields->address[3], 2);
            EXPECT_LE(fields->address[3], 254);
        }
    }
}

// Every refused ForceIP says why and sends nothing: the camera's log, read by tshark's GVCP dissector,
// holds only the one accepted command. A command that cannot leave the host is reported, not claimed.
TEST_F(DeviceManagerNetNsTest, RefusedForceIPSendsNothingAndAFailedSendIsReported) {
    Build(2);
    GEVSimCamera& camera = StartCamera(1, "FIP-2", 0x9A);
    DeviceManager manager;
    ASSERT_EQ(InHost([&] { return manager.Update(); }), ZBK_OK);
    ASSERT_EQ(Count(manager), 1u);
    camera.ClearLog();

    struct Case {
        unsigned index;
        const char* ip;
        const char* mask;
        const char* gateway;
        ErrorType expected;
    };
    const Case cases[] = {
        {1, "198.18.0.77", nullptr, nullptr, ZBK_ERROR_INVALID_VALUE},
        {0xFFFFFFFFu, "198.18.0.77", nullptr, nullptr, ZBK_ERROR_INVALID_VALUE},
        {0, "garbage", nullptr, nullptr, ZBK_ERROR_INVALID_ARGUMENT},
        {0, "", nullptr, nullptr, ZBK_ERROR_INVALID_ARGUMENT},
        {0, "198.18.0", nullptr, nullptr, ZBK_ERROR_INVALID_ARGUMENT},
        {0, "198.18.0.256", nullptr, nullptr, ZBK_ERROR_INVALID_ARGUMENT},
        {0, "198.18.0.77x", nullptr, nullptr, ZBK_ERROR_INVALID_ARGUMENT},
        {0, "198.18.0.77.", nullptr, nullptr, ZBK_ERROR_INVALID_ARGUMENT},
        {0, "198.18.0.77", "255.255.255", nullptr, ZBK_ERROR_INVALID_ARGUMENT},
        {0, "198.18.0.77", nullptr, "gw", ZBK_ERROR_INVALID_ARGUMENT},
        // Without an address the mask is not used, but a text that is no address is still refused.
        {0, nullptr, "mask", nullptr, ZBK_ERROR_INVALID_ARGUMENT},
        {0, nullptr, "255.0.255.0", nullptr, ZBK_ERROR_INVALID_ARGUMENT},
        // Addresses no camera can be given: broadcast, this network, loopback, multicast and reserved, and
        // the network and broadcast addresses of the subnet the mask (255.255.255.0 when none is given)
        // makes.
        {0, "255.255.255.255", nullptr, nullptr, ZBK_ERROR_INVALID_ARGUMENT},
        {0, "0.0.0.0", nullptr, nullptr, ZBK_ERROR_INVALID_ARGUMENT},
        {0, "127.0.0.1", nullptr, nullptr, ZBK_ERROR_INVALID_ARGUMENT},
        {0, "224.0.0.1", nullptr, nullptr, ZBK_ERROR_INVALID_ARGUMENT},
        {0, "240.0.0.1", nullptr, nullptr, ZBK_ERROR_INVALID_ARGUMENT},
        {0, "198.18.0.0", nullptr, nullptr, ZBK_ERROR_INVALID_ARGUMENT},
        {0, "198.18.0.255", nullptr, nullptr, ZBK_ERROR_INVALID_ARGUMENT},
        {0, "198.18.0.0", "255.255.0.0", nullptr, ZBK_ERROR_INVALID_ARGUMENT},
        {0, "198.18.255.255", "255.255.0.0", nullptr, ZBK_ERROR_INVALID_ARGUMENT},
        {0, "198.18.0.77", "255.0.255.0", nullptr, ZBK_ERROR_INVALID_ARGUMENT},
        {0, "198.18.0.77", "0.0.0.0", nullptr, ZBK_ERROR_INVALID_ARGUMENT},
        // Gateways no camera can use: the limited broadcast, multicast, the new subnet's network and
        // broadcast addresses, anything outside it, and anything but none in a subnet of one or two.
        {0, "198.18.0.77", nullptr, "255.255.255.255", ZBK_ERROR_INVALID_ARGUMENT},
        {0, "198.18.0.77", nullptr, "224.0.0.1", ZBK_ERROR_INVALID_ARGUMENT},
        {0, "198.18.0.77", nullptr, "198.18.0.255", ZBK_ERROR_INVALID_ARGUMENT},
        {0, "198.18.0.77", nullptr, "198.18.0.0", ZBK_ERROR_INVALID_ARGUMENT},
        {0, "198.18.0.77", nullptr, "198.18.1.1", ZBK_ERROR_INVALID_ARGUMENT},
        {0, "198.18.0.77", "255.255.0.0", "198.18.255.255", ZBK_ERROR_INVALID_ARGUMENT},
        {0, "198.18.0.77", "255.255.255.192", "198.18.0.1", ZBK_ERROR_INVALID_ARGUMENT},
        {0, "198.18.0.77", "255.255.255.254", "198.18.0.76", ZBK_ERROR_INVALID_ARGUMENT},
        {0, "198.18.0.77", "255.255.255.255", "198.18.0.77", ZBK_ERROR_INVALID_ARGUMENT},
        // Without an address the subnet is the adapter's (198.18.0.0/24), whatever mask is given.
        {0, nullptr, nullptr, "198.18.1.1", ZBK_ERROR_INVALID_ARGUMENT},
        {0, nullptr, "255.255.0.0", "198.18.1.1", ZBK_ERROR_INVALID_ARGUMENT},
        {0, nullptr, nullptr, "198.18.0.255", ZBK_ERROR_INVALID_ARGUMENT},
        {0, nullptr, nullptr, "239.1.1.1", ZBK_ERROR_INVALID_ARGUMENT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InHost([&] { return manager.SendForceIP(c.index, c.ip, c.mask, c.gateway); }), c.expected)
            << c.index << " " << (c.ip ? c.ip : "(null)") << " " << (c.mask ? c.mask : "(null)") << " "
            << (c.gateway ? c.gateway : "(null)");
    }
    EXPECT_EQ(InHost([&] { return manager.SendForceIP("user", "pw", 0, "garbage", nullptr, nullptr); }),
              ZBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(InHost([&] { return manager.SendForceIP(nullptr, "pw", 0, "198.18.0.77", nullptr, nullptr); }),
              ZBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(
        InHost([&] { return manager.SendForceIP("user", "pw", 0, "255.255.255.255", nullptr, nullptr); }),
        ZBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(
        InHost([&] { return manager.SendForceIP("user", "pw", 0, "198.18.0.77", nullptr, "10.0.0.1"); }),
        ZBK_ERROR_INVALID_ARGUMENT);

    // One accepted command after the refused ones: once it has arrived, anything sent before it has too.
    ASSERT_EQ(InHost([&] { return manager.SendForceIP(0, "198.18.0.77", "255.255.0.0", "198.18.0.254"); }),
              ZBK_OK);
    ASSERT_TRUE(camera.WaitForCommands(GVCP::FORCEIP_CMD, 1, 5s));
    const std::string path =
        std::string(ZBK_BINARY_DIR) + "/devmgr_forceip_" + std::to_string(::getpid()) + ".pcap";
    {
        zembrak::testing::PcapWriter pcap(path);
        ASSERT_TRUE(pcap.IsOpen());
        for (const auto& entry : camera.Log()) {
            pcap.Add(entry.from, net_->Address(1, GVCP::kPort), entry.datagram);
        }
    }
    const auto rows = zembrak::testing::TsharkFields(
        path, "gvcp.cmd.command",
        {"gvcp.cmd.command", "gvcp.cmd.forceip.macaddress", "gvcp.cmd.forceip.ip",
         "gvcp.cmd.forceip.subnetmask", "gvcp.cmd.forceip.defaultgateway"});
    std::remove(path.c_str());
    // Each command goes to the subnet broadcast and to 255.255.255.255, so it may arrive twice; the
    // camera also hears its own broadcast acknowledges, which are no commands.
    ASSERT_FALSE(rows.empty()) << "tshark must dissect the camera's datagrams as GVCP";
    EXPECT_LE(rows.size(), 2u);
    for (const auto& row : rows) {
        EXPECT_EQ(row, (std::vector<std::string>{"0x0004", "02:5a:42:00:00:9a", "198.18.0.77", "255.255.0.0",
                                                 "198.18.0.254"}));
    }

    // Byte for byte (the request id aside): a gateway of none is sent as none, and so is the default where
    // the new address's .1 lies outside its subnet. The 64-byte FORCEIP_CMD of GigE Vision: header (key,
    // flags, command, length), the MAC at 10, then address, mask and gateway in the last 4 of each 16 bytes.
    const auto forceIP = [](std::array<uint8_t, 4> address, std::array<uint8_t, 4> mask,
                            std::array<uint8_t, 4> gateway) {
        std::vector<uint8_t> d = {0x42, 0x11, 0x00, 0x04, 0x00, 0x38, 0x00, 0x00,
                                  0x00, 0x00, 0x02, 0x5a, 0x42, 0x00, 0x00, 0x9a};
        d.resize(64);
        std::copy(address.begin(), address.end(), d.begin() + 28);
        std::copy(mask.begin(), mask.end(), d.begin() + 44);
        std::copy(gateway.begin(), gateway.end(), d.begin() + 60);
        return d;
    };
    const struct {
        const char* ip;
        const char* mask;
        const char* gateway;
        std::vector<uint8_t> datagram;
    } accepted[] = {
        {"198.18.0.77", nullptr, "0.0.0.0", forceIP({198, 18, 0, 77}, {255, 255, 255, 0}, {0, 0, 0, 0})},
        {"198.18.0.200", "255.255.255.128", nullptr,
         forceIP({198, 18, 0, 200}, {255, 255, 255, 128}, {0, 0, 0, 0})},
        {"198.18.0.100", "255.255.255.128", nullptr,
         forceIP({198, 18, 0, 100}, {255, 255, 255, 128}, {198, 18, 0, 1})},
    };
    // Each command goes out twice under one request id, and a copy of the one before may still come in after
    // it: a command is told from those before by its request id.
    const auto forceIPs = [&camera] {
        std::vector<std::pair<uint16_t, std::vector<uint8_t>>> out;
        for (const auto& entry : camera.Log()) {
            if (entry.valid && entry.header.command == GVCP::FORCEIP_CMD) {
                out.emplace_back(entry.header.requestId, entry.datagram);
            }
        }
        return out;
    };
    std::set<uint16_t> earlier;
    for (const auto& [id, datagram] : forceIPs()) {
        earlier.insert(id);
    }
    for (const auto& a : accepted) {
        ASSERT_EQ(InHost([&] { return manager.SendForceIP(0, a.ip, a.mask, a.gateway); }), ZBK_OK) << a.ip;
        std::optional<uint16_t> sent;
        ASSERT_TRUE(zembrak::test::Eventually([&] {
            for (const auto& [id, datagram] : forceIPs()) {
                if (earlier.count(id) == 0) {
                    sent = id;
                }
            }
            return sent.has_value();
        })) << a.ip;
        for (auto [id, datagram] : forceIPs()) {
            if (id == *sent) {
                ASSERT_EQ(datagram.size(), 64u) << a.ip;
                datagram[6] = datagram[7] = 0;
                EXPECT_EQ(datagram, a.datagram) << a.ip;
            }
        }
        earlier.insert(*sent);
    }

    // Host 0 without its cable: the command cannot be sent, and the call says so.
    ASSERT_EQ(net_->Run(0, {"ip", "link", "set", NetNs::kInterface, "down"}).status, 0);
    EXPECT_EQ(InHost([&] { return manager.SendForceIP(0, "198.18.0.78", nullptr, nullptr); }),
              ZBK_ERROR_FAILED);
    for (const auto& [id, datagram] : forceIPs()) {
        EXPECT_EQ(earlier.count(id), 1u) << "a command went out";
    }
}

TEST_F(DeviceManagerNetNsTest, FreeAddressProbeRefusesAnAddressThatAnswersEcho) {
    Build(2);
    // Host 1 (198.18.0.2) answers echo; nobody has 198.18.0.3 or 198.18.0.200.
    EXPECT_TRUE(InHost([] { return DeviceManager_impl::IsAddressInUse({198, 18, 0, 2}); }));
    EXPECT_FALSE(InHost([] { return DeviceManager_impl::IsAddressInUse({198, 18, 0, 200}); }));
    // In 198.18.0.0/29 the hosts are .1 to .6: .1 is the adapter's own and .2 answers echo, so every
    // search ends on one of .3 to .6, after refusing .2 whenever that came first.
    bool refusedSeen = false;
    for (uint32_t seed = 1; seed <= 40 && !refusedSeen; ++seed) {
        std::vector<IPv4> probed;
        const auto found = InHost([&] {
            return DeviceManager_impl::FindFreeAddress({198, 18, 0, 1}, {255, 255, 255, 248}, seed,
                                                       [&](const IPv4& a) {
                                                           probed.push_back(a);
                                                           return DeviceManager_impl::IsAddressInUse(a);
                                                       });
        });
        ASSERT_TRUE(found);
        EXPECT_GE((*found)[3], 3);
        EXPECT_LE((*found)[3], 6);
        ASSERT_FALSE(probed.empty());
        EXPECT_EQ(probed.back(), *found);
        for (size_t i = 0; i + 1 < probed.size(); ++i) {
            EXPECT_EQ(probed[i], (IPv4{198, 18, 0, 2})) << "every earlier candidate answered";
        }
        refusedSeen = probed.size() > 1;
    }
    EXPECT_TRUE(refusedSeen);
}

}  // namespace
