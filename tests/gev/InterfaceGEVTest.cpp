// The GigE Vision interface without a network: its register image with selectors and side effects, the
// add-device register, the device list built from discovery records and its order, device information,
// and its place in the transport layer's interface list.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gentl/gev/DeviceGEV.h"
#include "gentl/gev/GVCPCodec.h"
#include "gentl/core/InterfaceFactory.h"
#include "gentl/gev/InterfaceGEV.h"
#include "gentl/core/TransportLayer.h"

namespace {

namespace GVCP = zembrak::GenTL::GVCP;
using namespace zembrak::GenTL;
using Bytes = std::vector<uint8_t>;

uint32_t NetOrder(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

NetworkAdapterRecord TwoAddressAdapter() {
    NetworkAdapterRecord a;
    a.mac = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    a.addresses = {{NetOrder(10, 0, 0, 5), NetOrder(255, 0, 0, 0)},
                   {NetOrder(192, 168, 1, 10), NetOrder(255, 255, 255, 0)}};
    a.gateways = {NetOrder(192, 168, 1, 1)};
    a.up = true;
    // The three texts differ from each other, so a register or information command that serves the
    // wrong one fails its comparison.
    NetworkAdapterRecord::SetName(a.adapterName, "eth7");
    NetworkAdapterRecord::SetName(a.friendlyName, "Line camera port");
    NetworkAdapterRecord::SetName(a.description, "Intel I210 Gigabit");
    return a;
}

// Identity of a camera in which model, user name and the last MAC byte follow from the serial:
// "B1" gives "Model-B1", "user-B1" and 0x42, the code of 'B'. Serials that begin with the same
// character share a MAC address, so device IDs then differ only through the model.
GVCP::DiscoveryIdentity Camera(std::string serial, int32_t marker = GVCP::kMarkerGigEVision) {
    GVCP::DiscoveryIdentity id;
    // The parameter is moved from here; the lines below must read id.serial instead.
    id.serial = std::move(serial);
    id.classMarker = marker;
    id.manufacturer = "Vendor";
    id.model = "Model-" + id.serial;
    id.version = "2.1";
    id.userName = "user-" + id.serial;
    // Only the first character of the serial enters the address, and an empty serial gives 0.
    id.mac = {0x00, 0x11, 0x1C, 0x00, 0x00, static_cast<uint8_t>(id.serial.empty() ? 0 : id.serial[0])};
    id.address = {192, 168, 1, 50};
    id.mask = {255, 255, 255, 0};
    id.gateway = {192, 168, 1, 1};
    return id;
}

// A discovery record whose adapter carries a name and no addresses. The name differs from that of
// the fixture's adapter, which lets a test see whether the interface put its own adapter in.
DeviceDiscoveryRecord Record(const GVCP::DiscoveryIdentity& id) {
    DeviceDiscoveryRecord r;
    r.acknowledge = GVCP::BuildDiscoveryPayload(id);
    NetworkAdapterRecord::SetName(r.adapter.adapterName, "some other adapter");
    return r;
}

// Reads a register as a number in host byte order. A failed read is recorded but does not end the
// test, and the value is still returned; the initial value is one that no test expects, so a read
// that reports success without writing fails the caller's comparison.
int32_t ReadInt(Interface& i, uint64_t address) {
    int32_t value = 0x7EEEEEEE;
    uint64_t size = 4;
    EXPECT_EQ(i.Read(address, &value, &size), GC_ERR_SUCCESS) << std::hex << address;
    return value;
}

// The count is both the buffer size and the length asked for. After a failed read, which is
// recorded without ending the test, the caller still gets a vector of that length, filled with
// zeros where nothing was written.
Bytes ReadBytes(Interface& i, uint64_t address, uint64_t count) {
    Bytes out(count);
    uint64_t size = count;
    EXPECT_EQ(i.Read(address, out.data(), &size), GC_ERR_SUCCESS) << std::hex << address;
    return out;
}

// Reads the full register width and cuts at the first zero. The length is bounded by the width, so
// a text that fills the register with no zero at its end is read correctly too.
std::string ReadText(Interface& i, uint64_t address, uint64_t width) {
    const Bytes b = ReadBytes(i, address, width);
    return std::string(reinterpret_cast<const char*>(b.data()),
                       strnlen(reinterpret_cast<const char*>(b.data()), width));
}

// Hands the status back unchecked, since the expected result is for each caller to state.
int32_t WriteInt(Interface& i, uint64_t address, int32_t value) {
    uint64_t size = 4;
    return i.Write(address, &value, &size);
}

// Serials in list order, so that a comparison checks both content and sorting.
std::vector<std::string> Serials(const NetworkInterface& i) {
    std::vector<std::string> out;
    // The loop has no count: it ends at the first index for which ListedDevice returns null, and
    // so depends on getting null just past the end.
    for (size_t k = 0; const DeviceGEV* d = i.ListedDevice(k); ++k) {
        out.push_back(d->SerialText());
    }
    return out;
}

class InterfaceGEVTest : public ::testing::Test {
protected:
    // Must stay declared before interface_, whose constructor takes its address: members are
    // initialised in declaration order and destroyed in reverse.
    NetworkAdapterRecord adapter_ = TwoAddressAdapter();
    InterfaceGEV interface_{"GEV", &adapter_};

    // Replaces the device list with one record per camera and requires the update to report a
    // change, so call it only where the list really becomes different. The assertion on the status
    // returns from this helper alone; the calling test goes on.
    void List(const std::vector<GVCP::DiscoveryIdentity>& cameras) {
        std::vector<DeviceDiscoveryRecord> records;
        for (const auto& c : cameras) {
            records.push_back(Record(c));
        }
        bool changed = false;
        ASSERT_EQ(interface_.UpdateDeviceListFromRecords(records, &changed), GC_ERR_SUCCESS);
        EXPECT_TRUE(changed);
    }
};

TEST_F(InterfaceGEVTest, IdentityInformationAndAdapterTexts) {
    EXPECT_EQ(interface_.Tag(), 0x10001);
    char id[128];
    uint64_t size = sizeof id;
    ASSERT_EQ(interface_.GetID(id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "ZembrakGenTL_InterfaceGEV_52:54:00:12:34:56");
    // The size comes back without the terminating zero, 43 here, although the buffer must have
    // room for it: 43 bytes are refused just below and 44 would be needed.
    EXPECT_EQ(size, std::strlen(id));
    size = std::strlen(id);  // no room for the zero
    EXPECT_EQ(interface_.GetID(id, &size), GC_ERR_BUFFER_TOO_SMALL);

    // The display name is the adapter's description, not its friendly name.
    const std::pair<int32_t, const char*> info[] = {
        {INTERFACE_INFO_ID, "ZembrakGenTL_InterfaceGEV_52:54:00:12:34:56"},
        {INTERFACE_INFO_DISPLAYNAME, "Intel I210 Gigabit"},
        {INTERFACE_INFO_TLTYPE, "GEV"}};
    for (const auto& [command, text] : info) {
        char buffer[128] = {};
        // The size is capacity on the way in and length on the way out, so it is set afresh for
        // each command.
        uint64_t n = sizeof buffer;
        int32_t type = 0;
        ASSERT_EQ(interface_.GetInfo(command, &type, buffer, &n), GC_ERR_SUCCESS) << command;
        EXPECT_STREQ(buffer, text);
        EXPECT_EQ(type, INFO_DATATYPE_STRING);
    }
    char buffer[16];
    uint64_t n = sizeof buffer;
    int32_t type = 0;
    // A command the interface does not know is refused as a parameter error.
    EXPECT_EQ(interface_.GetInfo(3, &type, buffer, &n), GC_ERR_INVALID_PARAMETER);

    EXPECT_EQ(ReadText(interface_, NetworkInterface::IFREG_GEV_INTERFACE_FRIENDLY_NAME, 128),
              "Line camera port");
    EXPECT_EQ(ReadText(interface_, NetworkInterface::IFREG_GEV_INTERFACE_ADAPTER_NAME, 128), "eth7");
    EXPECT_EQ(ReadText(interface_, NetworkInterface::IFREG_GEV_INTERFACE_DESCRIPTION, 128),
              "Intel I210 Gigabit");
    // The adapter's MAC address is served in its natural order, unlike the selected device's,
    // which is byte-reversed.
    EXPECT_EQ(ReadBytes(interface_, NetworkInterface::IFREG_GEV_INTERFACE_MAC_ADDRESS, 6),
              Bytes({0x52, 0x54, 0x00, 0x12, 0x34, 0x56}));
    uint8_t four[4];
    uint64_t small = 4;
    // A value that does not fit is refused, not cut: the register holds six bytes and four are
    // offered.
    EXPECT_EQ(interface_.Read(NetworkInterface::IFREG_GEV_INTERFACE_MAC_ADDRESS, four, &small),
              GC_ERR_BUFFER_TOO_SMALL);
}

TEST_F(InterfaceGEVTest, AdapterSelectorsCopyTheSelectedAddressAndGateway) {
    EXPECT_EQ(ReadInt(interface_, NetworkInterface::IFREG_GEV_INTERFACE_SUBNET_COUNT), 2);
    EXPECT_EQ(ReadInt(interface_, NetworkInterface::IFREG_GEV_INTERFACE_GATEWAY_COUNT), 1);

    // Writing the selector has a side effect: entry 1 of the adapter's addresses is copied to the
    // address and mask registers, where it is read as bytes in network order.
    EXPECT_EQ(WriteInt(interface_, NetworkInterface::IFREG_GEV_INTERFACE_SUBNET_SELECTOR, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadBytes(interface_, NetworkInterface::IFREG_GEV_INTERFACE_SUBNET_IP_ADDRESS, 4),
              Bytes({192, 168, 1, 10}));
    EXPECT_EQ(ReadBytes(interface_, NetworkInterface::IFREG_GEV_INTERFACE_SUBNET_MASK, 4),
              Bytes({255, 255, 255, 0}));
    EXPECT_EQ(WriteInt(interface_, NetworkInterface::IFREG_GEV_INTERFACE_GATEWAY_SELECTOR, 0),
              GC_ERR_SUCCESS);
    EXPECT_EQ(ReadBytes(interface_, NetworkInterface::IFREG_GEV_INTERFACE_GATEWAY, 4),
              Bytes({192, 168, 1, 1}));

    // Out-of-range and negative selections change nothing and still succeed.
    for (const int32_t k : {2, -1}) {
        // With two subnets, 2 is the first index past the end. The registers must still show entry
        // 1, selected above.
        EXPECT_EQ(WriteInt(interface_, NetworkInterface::IFREG_GEV_INTERFACE_SUBNET_SELECTOR, k),
                  GC_ERR_SUCCESS);
        EXPECT_EQ(ReadBytes(interface_, NetworkInterface::IFREG_GEV_INTERFACE_SUBNET_IP_ADDRESS, 4),
                  Bytes({192, 168, 1, 10}));
    }
    // With one gateway, index 1 is already out of range, and the gateway of index 0 stays.
    EXPECT_EQ(WriteInt(interface_, NetworkInterface::IFREG_GEV_INTERFACE_GATEWAY_SELECTOR, 1),
              GC_ERR_SUCCESS);
    EXPECT_EQ(ReadBytes(interface_, NetworkInterface::IFREG_GEV_INTERFACE_GATEWAY, 4),
              Bytes({192, 168, 1, 1}));

    // The selectors themselves are write-only.
    int32_t v = 0;
    uint64_t size = 4;
    // The same address accepts a write, yet a read is answered as an invalid address. The device
    // selector differs: it can be read back.
    EXPECT_EQ(interface_.Read(NetworkInterface::IFREG_GEV_INTERFACE_SUBNET_SELECTOR, &v, &size),
              GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(interface_.Read(NetworkInterface::IFREG_GEV_INTERFACE_GATEWAY_SELECTOR, &v, &size),
              GC_ERR_INVALID_ADDRESS);
}

TEST_F(InterfaceGEVTest, RecordsKeepOnlyGigEVisionCamerasSortedBySerial) {
    // The maximum is the device count minus one, so an empty list gives -1 and the four devices
    // below give 3.
    EXPECT_EQ(ReadInt(interface_, NetworkInterface::IFREG_DEVICE_SELECTOR_MAX), -1);
    // Of the seven cameras, the three with another class marker are dropped. In the last-but-one
    // serial the hex escape ends at 't' because that is no hex digit; a letter from a to f in its
    // place would be taken into the escape.
    List({Camera("B1"), Camera("HX", GVCP::kMarkerHXS), Camera("A9"), Camera("ZB", GVCP::kMarkerZBK),
          Camera("JW", GVCP::kMarkerJWD), Camera("\xE9t\xE9"), Camera("zz")});
    // Byte-wise unsigned order: 0xE9 comes after every ASCII letter.
    EXPECT_EQ(Serials(interface_), std::vector<std::string>({"A9", "B1", "zz", "\xE9t\xE9"}));
    EXPECT_EQ(interface_.GetNumDevices(), 4u);
    EXPECT_EQ(ReadInt(interface_, NetworkInterface::IFREG_DEVICE_SELECTOR_MAX), 3);
    // Every listed device carries this interface's adapter, not the one in the record.
    EXPECT_STREQ(interface_.ListedDevice(0)->Record().adapter.adapterName.data(), "eth7");

    // A fresh list replaces the old one; an interface without adapter cannot list anything.
    List({});
    EXPECT_EQ(interface_.GetNumDevices(), 0u);
    // Construction works without an adapter; it is both ways of updating the list that then return
    // an error.
    InterfaceGEV bare("GEV", nullptr);
    EXPECT_EQ(bare.UpdateDeviceListFromRecords({Record(Camera("A"))}, nullptr), GC_ERR_ERROR);
    bool changed = false;
    EXPECT_EQ(bare.UpdateDeviceList(&changed, 10), GC_ERR_ERROR);
}

TEST_F(InterfaceGEVTest, DeviceSelectorFillsTheSelectedDeviceRegisters) {
    // The list is sorted by serial, so A9 is index 0 and B1 index 1, the reverse of the order
    // given here.
    List({Camera("B1"), Camera("A9")});
    ASSERT_EQ(WriteInt(interface_, NetworkInterface::IFREG_DEVICE_SELECTOR, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadInt(interface_, NetworkInterface::IFREG_DEVICE_SELECTOR), 1);
    // The two low address bits are ignored.
    EXPECT_EQ(ReadInt(interface_, NetworkInterface::IFREG_DEVICE_SELECTOR + 1), 1);

    // The ID joins the model and the MAC address in lower-case hex; the final 42 is the 'B' of the
    // serial.
    EXPECT_EQ(ReadText(interface_, NetworkInterface::IFREG_DEVICE_ID, 256),
              "ZembrakGenTL_Device_Model-B1_00:11:1c:00:00:42");
    EXPECT_EQ(ReadText(interface_, NetworkInterface::IFREG_DEVICE_VENDOR_NAME, 32), "Vendor");
    EXPECT_EQ(ReadText(interface_, NetworkInterface::IFREG_DEVICE_MODEL_NAME, 32), "Model-B1");
    EXPECT_EQ(ReadText(interface_, NetworkInterface::IFREG_DEVICE_VERSION, 32), "2.1");
    EXPECT_EQ(ReadText(interface_, NetworkInterface::IFREG_DEVICE_SERIAL_NUMBER, 32), "B1");
    EXPECT_EQ(ReadText(interface_, NetworkInterface::IFREG_DEVICE_USER_ID, 32), "user-B1");
    // Byte-reversed so that a little-endian read gives the numeric address.
    EXPECT_EQ(static_cast<uint32_t>(ReadInt(interface_, NetworkInterface::IFREG_GEV_DEVICE_IP_ADDRESS)),
              0xC0A80132u);
    EXPECT_EQ(static_cast<uint32_t>(ReadInt(interface_, NetworkInterface::IFREG_GEV_DEVICE_SUBNET_MASK)),
              0xFFFFFF00u);
    EXPECT_EQ(static_cast<uint32_t>(ReadInt(interface_, NetworkInterface::IFREG_GEV_DEVICE_GATEWAY)),
              0xC0A80101u);
    // The MAC address is reversed as well: 00:11:1C:00:00:42 is stored as 42 00 00 1C 11 00, while
    // the ID text keeps the natural order.
    EXPECT_EQ(ReadBytes(interface_, NetworkInterface::IFREG_GEV_DEVICE_MAC_ADDRESS, 6),
              Bytes({0x42, 0x00, 0x00, 0x1C, 0x11, 0x00}));
    // The raw discovery payload of the selected camera is served unchanged, with none of the byte
    // reversal applied to the address registers.
    const auto ack = ReadBytes(interface_, NetworkInterface::IFREG_DEVICE_ACK_RECORD, 248);
    const auto expected = GVCP::BuildDiscoveryPayload(Camera("B1"));
    EXPECT_TRUE(std::equal(ack.begin(), ack.end(), expected.begin()));

    // A selection of the device count or a negative one leaves the selected-device registers alone, but
    // the selector reads back what was written.
    for (const int32_t j : {2, -1}) {
        // The write succeeds even though no such device exists, so a caller cannot tell from the
        // status whether the registers were refilled.
        ASSERT_EQ(WriteInt(interface_, NetworkInterface::IFREG_DEVICE_SELECTOR, j), GC_ERR_SUCCESS);
        EXPECT_EQ(ReadInt(interface_, NetworkInterface::IFREG_DEVICE_SELECTOR), j);
        EXPECT_EQ(ReadText(interface_, NetworkInterface::IFREG_DEVICE_SERIAL_NUMBER, 32), "B1");
    }
    // The registers keep their values when the list changes.
    List({});
    // Selection copies the values. They are no view of the list, and here they outlive the device
    // they came from.
    EXPECT_EQ(ReadText(interface_, NetworkInterface::IFREG_DEVICE_SERIAL_NUMBER, 32), "B1");
}

TEST_F(InterfaceGEVTest, AddDeviceTakesAFlatRecordAndRefusesShortOnes) {
    List({Camera("M")});
    // The flat record holds a discovery payload followed by the adapter address index, here 1.
    const auto flat = NetworkInterface::AddDeviceRecord(GVCP::BuildDiscoveryPayload(Camera("A")), 1);
    uint64_t size = flat.size();
    ASSERT_EQ(interface_.Write(NetworkInterface::IFREG_ADD_DEVICE, flat.data(), &size), GC_ERR_SUCCESS);
    // Appended as it comes: no sort, no duplicate check.
    EXPECT_EQ(Serials(interface_), std::vector<std::string>({"M", "A"}));
    const DeviceGEV* added = interface_.ListedDevice(1);
    // Either route gives 1: it is the index written in the record, and also the adapter entry
    // whose subnet contains 192.168.1.50.
    EXPECT_EQ(added->Record().adapterAddressIndex, 1);
    // The interface supplies its own adapter for an added device, just as it does for a listed
    // one.
    EXPECT_STREQ(added->Record().adapter.adapterName.data(), "eth7");
    size = flat.size();
    ASSERT_EQ(interface_.Write(NetworkInterface::IFREG_ADD_DEVICE, flat.data(), &size), GC_ERR_SUCCESS);
    // The same record written twice gives two entries: M, A, A.
    EXPECT_EQ(interface_.GetNumDevices(), 3u);

    // The whole 704-byte register may be written; the bytes after the record mean nothing.
    Bytes whole(NetworkInterface::kAddDeviceRegisterWidth, 0xFF);
    // The record sits at the start and 0xFF fills the rest, so any use of the trailing bytes would
    // meet values other than zero.
    std::copy(flat.begin(), flat.end(), whole.begin());
    size = whole.size();
    ASSERT_EQ(interface_.Write(NetworkInterface::IFREG_ADD_DEVICE, whole.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(interface_.GetNumDevices(), 4u);

    // A cut record is refused and adds nothing.
    for (const uint64_t n : {uint64_t{0}, uint64_t{4}, uint64_t{248}, uint64_t{251}}) {
        // The buffer behind the pointer is complete each time; the size alone decides. Even 251
        // bytes, which cover more than the 248 of the payload, are too few.
        size = n;
        EXPECT_EQ(interface_.Write(NetworkInterface::IFREG_ADD_DEVICE, flat.data(), &size),
                  GC_ERR_INVALID_PARAMETER)
            << n;
    }
    EXPECT_EQ(interface_.GetNumDevices(), 4u);
}

TEST_F(InterfaceGEVTest, AccessesOutsideTheImageAreRefused) {
    Bytes big(704, 0);
    uint64_t size = big.size();
    // Only 16 bytes remain between 0xB001FFF0 and the end at 0xB0020000, so a write of 704 crosses
    // it. The whole range must fit, not just the start. Writes outside are answered as not
    // implemented, reads as an invalid address.
    EXPECT_EQ(interface_.Write(0xB001FFF0, big.data(), &size), GC_ERR_NOT_IMPLEMENTED);
    size = 4;
    EXPECT_EQ(interface_.Write(0xB0020000, big.data(), &size), GC_ERR_NOT_IMPLEMENTED);
    // These four bytes end just below 0xB0000000.
    EXPECT_EQ(interface_.Write(0xAFFFFFFC, big.data(), &size), GC_ERR_NOT_IMPLEMENTED);
    size = 16;
    // Sixteen bytes from here would reach 0xB0020008, eight past the end.
    EXPECT_EQ(interface_.Read(0xB001FFF8, big.data(), &size), GC_ERR_INVALID_ADDRESS);
    size = 4;
    EXPECT_EQ(interface_.Read(0xB0020000, big.data(), &size), GC_ERR_INVALID_ADDRESS);
    size = 4;
    // The last four bytes end exactly at 0xB0020000 and are still readable, which fixes the limit
    // as exclusive.
    EXPECT_EQ(interface_.Read(0xB001FFFC, big.data(), &size), GC_ERR_SUCCESS);
    // The module's own description is served first.
    char head[6] = {};
    // Five of the six zeroed bytes are filled, so the text stays terminated for the comparison.
    size = 5;
    ASSERT_EQ(interface_.Read(Base::kDescriptionAddress, head, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(head, "<?xml");
    // Plain addresses keep what was written.
    const Bytes stored = {1, 2, 3, 4, 5, 6, 7, 8};
    size = stored.size();
    // Eight bytes at an address without side effects come back in the same order.
    ASSERT_EQ(interface_.Write(0xB0010000, stored.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadBytes(interface_, 0xB0010000, 8), stored);
}

TEST_F(InterfaceGEVTest, DeviceIdsAndInformationOfListedDevices) {
    List({Camera("B1"), Camera("A9")});
    char id[256];
    uint64_t size = sizeof id;
    // Index 0 is A9 after sorting. The ID obtained here is the key for the information queries
    // further down.
    ASSERT_EQ(interface_.GetDeviceID(0, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "ZembrakGenTL_Device_Model-A9_00:11:1c:00:00:41");
    size = sizeof id;
    // With two devices, index 2 is the first past the end. The queries below still use the text in
    // id, so this failed call must leave it in place.
    EXPECT_EQ(interface_.GetDeviceID(2, id, &size), GC_ERR_INVALID_INDEX);

    struct Case {
        int32_t command;
        const char* text;
    };
    // The display name is the vendor, a space and the full device ID; the other texts come
    // straight from the identity or the ID.
    const Case cases[] = {
        {DEVICE_INFO_ID, "ZembrakGenTL_Device_Model-A9_00:11:1c:00:00:41"},
        {DEVICE_INFO_VENDOR, "Vendor"},
        {DEVICE_INFO_MODEL, "Model-A9"},
        {DEVICE_INFO_TLTYPE, "GEV"},
        {DEVICE_INFO_DISPLAYNAME, "Vendor ZembrakGenTL_Device_Model-A9_00:11:1c:00:00:41"},
        {DEVICE_INFO_USER_DEFINED_NAME, "user-A9"},
        {DEVICE_INFO_SERIAL_NUMBER, "A9"},
        {DEVICE_INFO_VERSION, "2.1"},
    };
    for (const auto& c : cases) {
        char buffer[256] = {};
        uint64_t n = sizeof buffer;
        int32_t type = 0;
        ASSERT_EQ(interface_.GetDeviceInfo(id, c.command, &type, buffer, &n), GC_ERR_SUCCESS) << c.command;
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(type, INFO_DATATYPE_STRING);
    }
    char buffer[64];
    uint64_t n = sizeof buffer;
    int32_t type = 0;
    // A null ID is a parameter error, whereas a well-formed text that names no listed device is an
    // invalid ID.
    EXPECT_EQ(interface_.GetDeviceInfo(nullptr, DEVICE_INFO_ID, &type, buffer, &n), GC_ERR_INVALID_PARAMETER);
    // The ID without its MAC part does not match: a prefix is not enough to find a device.
    EXPECT_EQ(interface_.GetDeviceInfo("ZembrakGenTL_Device_Model-A9", DEVICE_INFO_ID, &type, buffer, &n),
              GC_ERR_INVALID_ID);
    // Here the ID is valid and the command is not, which gives the same status as a null ID.
    EXPECT_EQ(interface_.GetDeviceInfo(id, 10, &type, buffer, &n), GC_ERR_INVALID_PARAMETER);

    std::unique_ptr<Device> device;
    EXPECT_EQ(interface_.OpenDevice("nothing", 4, &device), GC_ERR_INVALID_ID);
    // The variant with credentials is refused even for the ID of a listed device.
    EXPECT_EQ(interface_.OpenDeviceWithCredentials(id, 4, &device, "u", "p"), GC_ERR_NOT_IMPLEMENTED);
}

TEST(DeviceGEV, PicksTheAdapterAddressOnTheCameraSubnetAndServesItsAddress) {
    DeviceDiscoveryRecord record = Record(Camera("A"));
    // Record() leaves the adapter without addresses, so one with subnets must be set before the
    // device is constructed, which is when the address is chosen.
    record.adapter = TwoAddressAdapter();
    DeviceGEV onSecond(record);
    EXPECT_EQ(onSecond.Record().adapterAddressIndex, 1);
    EXPECT_EQ(onSecond.Tag(), 0x20001);

    auto elsewhere = Camera("B");
    elsewhere.address = {172, 16, 0, 9};
    DeviceDiscoveryRecord foreign = Record(elsewhere);
    foreign.adapter = TwoAddressAdapter();
    DeviceGEV noMatch(foreign);
    EXPECT_EQ(noMatch.Record().adapterAddressIndex, -1);

    uint8_t ip[4] = {};
    uint64_t size = 4;
    // The device serves its address in network order, unlike the interface's register for the
    // selected device, which is reversed.
    ASSERT_EQ(onSecond.Read(Device::DEVREG_IP_ADDRESS, ip, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(Bytes(ip, ip + 4), Bytes({192, 168, 1, 50}));
    size = 3;
    // Three bytes cannot hold the address, and it is refused whole.
    EXPECT_EQ(onSecond.Read(Device::DEVREG_IP_ADDRESS, ip, &size), GC_ERR_BUFFER_TOO_SMALL);
    char serial[32];
    size = sizeof serial;
    ASSERT_EQ(onSecond.Read(Device::REG_DEV_SERIAL_NUMBER, serial, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(serial, "A");
}

// A device whose camera reads come from a table, to see how the read values are answered.
class TableDevice : public DeviceGEV {
public:
    using DeviceGEV::DeviceGEV;
    // While this is not GC_ERR_SUCCESS, each camera read returns it; a test may change it between
    // two queries.
    int32_t fail = GC_ERR_SUCCESS;

protected:
    // Stands in for the camera's register reads, so no connection is needed. Values are
    // big-endian, as bytes: four for address 0x0A00 and eight for any other address.
    int32_t ReadCamera(uint32_t address, void* buffer, uint64_t size) override {
        // Fails before the buffer is touched, so the caller gets a status and no data.
        if (fail != GC_ERR_SUCCESS) {
            return fail;
        }
        const Bytes ccp = {0x00, 0x00, 0x00, 0x02};
        const Bytes frequency = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
        const Bytes& source = address == 0x0A00 ? ccp : frequency;
        // The length asked for must equal that of the table entry, because the copy below uses the
        // entry's length.
        EXPECT_EQ(size, source.size());
        std::memcpy(buffer, source.data(), source.size());
        return GC_ERR_SUCCESS;
    }
};

TEST(DeviceGEV, CameraValuesAreAnsweredAsNumbers) {
    TableDevice device(Record(Camera("A")));
    int32_t type = 0;
    int32_t ccp = -1;
    // More room than the four-byte status needs; the size must come back as 4, the length actually
    // written.
    uint64_t size = 8;
    ASSERT_EQ(device.GetInfo(DEVICE_INFO_ACCESS_STATUS, &type, &ccp, &size), GC_ERR_SUCCESS);
    // The bytes 00 00 00 02 must be converted from big-endian; taken unconverted on a
    // little-endian host they would read 0x02000000.
    EXPECT_EQ(ccp, 2);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, INFO_DATATYPE_INT32);
    uint64_t frequency = 0;
    size = 8;
    ASSERT_EQ(device.GetInfo(DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, &frequency, &size), GC_ERR_SUCCESS);
    // The set bit lies in the upper half of the eight bytes. Exchanged halves would give 1, and a
    // result cut to 32 bits would give 0.
    EXPECT_EQ(frequency, 0x100000000ull);
    EXPECT_EQ(type, INFO_DATATYPE_UINT64);
    // One byte short of the 64-bit value is refused.
    size = 7;
    EXPECT_EQ(device.GetInfo(DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, &frequency, &size),
              GC_ERR_BUFFER_TOO_SMALL);
    // The status of the failed camera read must reach the caller unchanged. This also shows that
    // the access status is read again on each query: the value obtained above is not reused.
    device.fail = GC_ERR_TIMEOUT;
    size = 4;
    EXPECT_EQ(device.GetInfo(DEVICE_INFO_ACCESS_STATUS, &type, &ccp, &size), GC_ERR_TIMEOUT);
}

TEST(InterfaceGEVFamily, TransportLayerListsAGigEVisionInterfacePerAdapterFirst) {
    NetworkAdapterRecord second = TwoAddressAdapter();
    // Only the last MAC byte differs, which is enough for a separate interface ID.
    second.mac[5] = 0x57;
    // The function supplies the adapters in place of the machine's own, so the result does not
    // depend on the host. It captures second by reference, which must therefore outlive the
    // transport layer; being declared first, it does.
    TransportLayer tl(InterfaceFactory::Instance(), [&] { return std::vector{TwoAddressAdapter(), second}; });
    bool changed = false;
    ASSERT_EQ(tl.UpdateInterfaceList(&changed), 0);
    // A lower bound, since the list may hold further interfaces; the test checks only that these
    // two come first, in adapter order.
    ASSERT_GE(tl.GetNumInterfaces(), 2u);
    const char* expected[] = {"ZembrakGenTL_InterfaceGEV_52:54:00:12:34:56",
                              "ZembrakGenTL_InterfaceGEV_52:54:00:12:34:57"};
    for (uint32_t i = 0; i < 2; ++i) {
        char id[128];
        uint64_t size = sizeof id;
        ASSERT_EQ(tl.GetInterfaceID(i, id, &size), GC_ERR_SUCCESS);
        EXPECT_STREQ(id, expected[i]);
        char type[16];
        uint64_t n = sizeof type;
        int32_t dataType = 0;
        // The information is looked up by the ID just read, not by the index.
        ASSERT_EQ(tl.GetInterfaceInfo(id, INTERFACE_INFO_TLTYPE, &dataType, type, &n), GC_ERR_SUCCESS);
        EXPECT_STREQ(type, "GEV");
    }
    std::unique_ptr<Interface> fresh;
    ASSERT_EQ(tl.OpenInterface(expected[1], &fresh), GC_ERR_SUCCESS);
    // The check must be fatal, because the next line dereferences the result of the same cast.
    ASSERT_NE(dynamic_cast<InterfaceGEV*>(fresh.get()), nullptr);
    // 0x57 shows that the opened interface received the second adapter, the one its ID names.
    EXPECT_EQ(dynamic_cast<InterfaceGEV*>(fresh.get())->Adapter()->mac[5], 0x57);
}

}  // namespace
