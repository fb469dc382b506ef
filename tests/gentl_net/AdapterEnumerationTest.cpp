/*
 * Tests adapter discovery on made-up input, without looking at the adapters of the machine it runs
 * on. The cases follow the data: route table text is parsed into entries, interface facts and
 * routes become adapter records, and a record is copied into a discovery record that selects one
 * of its addresses. IP and Iface build the inputs, and each test changes just the fields it is
 * about.
 */
#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>

#include <gtest/gtest.h>

#include "gentl/net/AdapterEnumeration.h"
#include "gentl/core/DeviceDiscoveryRecord.h"

using namespace zembrak;
using GenTL::BuildAdapterRecords;
using platform::InterfaceFacts;

namespace {

// Returns the address as inet_pton stores it, in network byte order. Routes and records use the
// same order, so the tests compare values without converting them.
uint32_t IP(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// Defaults describe a plain adapter with a six-byte hardware address and an MTU of 1500; a test
// overrides what it needs.
InterfaceFacts Iface(const char* name, unsigned flags, std::vector<std::pair<uint32_t, uint32_t>> ipv4 = {}) {
    InterfaceFacts f;
    f.name = name;
    f.flags = flags;
    f.ipv4 = std::move(ipv4);
    f.hardwareAddressLength = 6;
    f.hardwareAddress = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    f.mtu = 1500;
    return f;
}

// An adapter needs both IFF_UP and IFF_RUNNING to be listed; the "nocarrier" entry below has just
// the first.
constexpr unsigned kUp = IFF_UP | IFF_RUNNING | IFF_BROADCAST;

}  // namespace

TEST(ParseRouteTable, ReadsKernelFormatAndSkipsJunk) {
    const char* text =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t010012C6\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
        "eth0\t000012C6\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        "garbage line\n"
        "eth1\tZZZZZZZZ\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
    const auto routes = platform::ParseRouteTable(text);
    // The header, the line without fields and the line whose destination is not hexadecimal are
    // dropped without ending the parse.
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0].interfaceName, "eth0");
    // The table prints the address as a 32-bit hex number whose lowest byte is the first octet:
    // 010012C6 gives C6, 12, 00, 01, which is 198.18.0.1.
    EXPECT_EQ(routes[0].gateway, IP("198.18.0.1"));
    // Flags 0003 are RTF_UP (1) plus RTF_GATEWAY (2).
    EXPECT_EQ(routes[0].flags, unsigned{RTF_UP | RTF_GATEWAY});
    EXPECT_EQ(routes[1].destination, IP("198.18.0.0"));
    EXPECT_EQ(routes[1].mask, IP("255.255.255.0"));
}

TEST(BuildAdapterRecords, ListsOnlyUsableAdaptersInSystemOrder) {
    // Each rejected entry breaks one rule: lo has the loopback flag, down0 is neither up nor
    // running, fakelo has a loopback address without the flag, and nocarrier is up but not
    // running. noip0 has no address and is still usable.
    std::vector<InterfaceFacts> facts = {
        Iface("lo", IFF_UP | IFF_RUNNING | IFF_LOOPBACK, {{IP("127.0.0.1"), IP("255.0.0.0")}}),
        Iface("eth0", kUp, {{IP("198.18.0.10"), IP("255.255.255.0")}, {IP("198.19.5.1"), IP("255.255.0.0")}}),
        Iface("down0", IFF_BROADCAST, {{IP("198.18.1.10"), IP("255.255.255.0")}}),
        Iface("noip0", kUp),
        Iface("fakelo", kUp, {{IP("127.0.0.1"), IP("255.0.0.0")}}),
        Iface("nocarrier", IFF_UP | IFF_BROADCAST, {{IP("198.18.2.10"), IP("255.255.255.0")}}),
    };
    InterfaceFacts port = Iface("brport", kUp);
    // Up and running like noip0, so being enslaved is the sole reason to leave it out.
    port.enslaved = true;
    facts.push_back(port);

    // The first two routes name the same gateway, to test that it is listed once. The last has a
    // gateway address but lacks RTF_GATEWAY, so it must not count.
    std::vector<platform::RouteEntry> routes = {
        {"eth0", 0, IP("198.18.0.1"), 0, RTF_UP | RTF_GATEWAY},
        {"eth0", IP("10.9.0.0"), IP("198.18.0.1"), IP("255.255.0.0"), RTF_UP | RTF_GATEWAY},
        {"eth0", IP("198.18.0.0"), 0, IP("255.255.255.0"), RTF_UP},
        {"noip0", 0, IP("198.18.9.1"), 0, RTF_UP},
    };

    const auto records = BuildAdapterRecords(facts, routes);
    ASSERT_EQ(records.size(), 2u);
    const auto& eth = records[0];
    EXPECT_STREQ(eth.adapterName.data(), "eth0");
    ASSERT_EQ(eth.addresses.size(), 2u);
    EXPECT_EQ(eth.addresses[0].address, IP("198.18.0.10"));
    EXPECT_EQ(eth.addresses[0].mask, IP("255.255.255.0"));
    EXPECT_EQ(eth.addresses[1].mask, IP("255.255.0.0"));
    // Network byte order: the first octet is the lowest byte.
    EXPECT_EQ(eth.addresses[0].address & 0xFF, 198u);
    ASSERT_EQ(eth.gateways.size(), 1u) << "the same gateway on two routes is listed once";
    EXPECT_EQ(eth.gateways[0], IP("198.18.0.1"));
    EXPECT_TRUE(eth.up);

    EXPECT_STREQ(records[1].adapterName.data(), "noip0");
    EXPECT_TRUE(records[1].addresses.empty());
    EXPECT_TRUE(records[1].gateways.empty()) << "a route without the gateway flag names no gateway";
}

TEST(BuildAdapterRecords, KeepsSixMACBytesMTUAndCutsLongNames) {
    InterfaceFacts f = Iface("ib0", kUp);
    f.hardwareAddressLength = 8;
    // Eight bytes, of which the record keeps the first six.
    f.hardwareAddress = {1, 2, 3, 4, 5, 6, 7, 8};
    f.mtu = 9000;
    f.alias = std::string(300, 'a');
    InterfaceFacts noMTU = Iface("tun0", kUp);
    noMTU.hardwareAddressLength = 0;
    noMTU.hardwareAddress = {};
    noMTU.mtu = 0;

    const auto records = BuildAdapterRecords({f, noMTU}, {});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].mac, (std::array<uint8_t, 6>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(records[0].mtu, 9000u);
    // The 300-character alias becomes the friendly name, cut to 127 characters and still
    // terminated.
    EXPECT_EQ(std::string(records[0].friendlyName.data()).size(), 127u);
    // A hardware address of length zero leaves the MAC all zero.
    EXPECT_EQ(records[1].mac, (std::array<uint8_t, 6>{}));
    EXPECT_EQ(records[1].mtu, 1500u) << "MTU stays 1500 when the system gives none";
}

TEST(DeviceDiscoveryRecord, CopiesAreIndependent) {
    GenTL::DeviceDiscoveryRecord a;
    a.acknowledge[0] = 0x42;
    a.adapter.addresses.push_back({IP("198.18.0.10"), IP("255.255.255.0")});
    GenTL::DeviceDiscoveryRecord b = a;
    // Changes an element in place as well as adding one: if the copies shared list storage, a
    // would show the new address.
    b.adapter.addresses[0].address = IP("198.18.0.99");
    b.adapter.addresses.push_back({IP("198.18.1.1"), IP("255.255.255.0")});
    b.acknowledge[0] = 0;
    EXPECT_EQ(a.adapter.addresses.size(), 1u);
    EXPECT_EQ(a.adapter.addresses[0].address, IP("198.18.0.10"));
    EXPECT_EQ(a.acknowledge[0], 0x42);
}

TEST(DeviceDiscoveryRecord, ModuleRecordStartsFreshAndTakesIdentity) {
    GenTL::DeviceDiscoveryRecord src;
    src.acknowledge[10] = 7;
    src.adapterAddressIndex = 1;
    src.adapter.mtu = 9000;
    src.adapter.up = true;
    src.adapter.mac = {1, 2, 3, 4, 5, 6};
    GenTL::NetworkAdapterRecord::SetName(src.adapter.adapterName, "eth0");
    src.adapter.addresses = {{IP("198.18.0.10"), IP("255.255.255.0")},
                             {IP("198.19.0.10"), IP("255.255.0.0")}};
    src.adapter.gateways = {IP("198.18.0.1")};

    // The source has an MTU of 9000 and is up, so a plain copy would fail here: ForModule takes
    // over identity, addresses and gateways but leaves MTU and link state at their defaults.
    const auto own = GenTL::DeviceDiscoveryRecord::ForModule(src);
    EXPECT_EQ(own.acknowledge, src.acknowledge);
    EXPECT_EQ(own.adapterAddressIndex, 1);
    EXPECT_EQ(own.adapter.mtu, 1500u);
    EXPECT_FALSE(own.adapter.up);
    EXPECT_EQ(own.adapter.mac, src.adapter.mac);
    EXPECT_STREQ(own.adapter.adapterName.data(), "eth0");
    EXPECT_EQ(own.adapter.addresses, src.adapter.addresses);
    EXPECT_EQ(own.adapter.gateways, src.adapter.gateways);
}

TEST(DeviceDiscoveryRecord, AddressIndexOutsideTheListSelectsTheFirst) {
    GenTL::DeviceDiscoveryRecord r;
    // With no addresses there is no first one to fall back on, so callers have to expect null.
    EXPECT_EQ(r.SelectedAddress(), nullptr);
    r.adapter.addresses = {{IP("198.18.0.10"), 0}, {IP("198.19.0.10"), 0}};
    // With two addresses, -1 lies below the list, 2 is the first index past its end and 100 is far
    // beyond.
    for (int32_t index : {-1, 2, 100}) {
        r.adapterAddressIndex = index;
        EXPECT_EQ(r.SelectedAddress()->address, IP("198.18.0.10")) << index;
    }
    r.adapterAddressIndex = 1;
    EXPECT_EQ(r.SelectedAddress()->address, IP("198.19.0.10"));
}
