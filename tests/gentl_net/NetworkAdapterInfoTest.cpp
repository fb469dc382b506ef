/*
 * Tests the public adapter information object when empty, when filled from a network record and
 * when copied. SampleRecord is the common input, loaded through Body()->FillFrom, and the public
 * getters are then compared with it. The last test pins the object's size.
 */
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <memory>

#include "ZembrakCameraAPI/NetworkAdapterInfo.h"
#include "ZembrakCameraAPI/internal/NetworkAdapterInfo_impl.h"
#include "gentl/net/NetworkAdapterRecord.h"

using namespace zembrak;
using CameraAPI::NetworkAdapterInfo;

namespace {

uint32_t IP(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// Two subnets but one gateway, so index 1 is valid for subnets and out of range for gateways.
GenTL::NetworkAdapterRecord SampleRecord() {
    GenTL::NetworkAdapterRecord r;
    r.mac = {0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    r.addresses = {{IP("192.168.1.10"), IP("255.255.255.0")}, {IP("198.18.0.2"), IP("255.254.0.0")}};
    r.gateways = {IP("192.168.1.1")};
    r.mtu = 9000;
    GenTL::NetworkAdapterRecord::SetName(r.adapterName, "eth0");
    GenTL::NetworkAdapterRecord::SetName(r.friendlyName, "Camera LAN");
    GenTL::NetworkAdapterRecord::SetName(r.description, "igb");
    return r;
}

}  // namespace

TEST(NetworkAdapterInfo, DefaultIsEmptyAndOutOfRangeGivesZeros) {
    NetworkAdapterInfo info;
    EXPECT_EQ(info.GetNumberOfSubnets(), 0);
    EXPECT_EQ(info.GetNumberOfGateways(), 0);
    EXPECT_STREQ(info.GetAdapterName(), "");
    EXPECT_STREQ(info.GetFriendlyName(), "");
    EXPECT_STREQ(info.GetDescription(), "");
    const auto mac = info.GetMACAddress();
    for (unsigned char b : mac.address) {
        EXPECT_EQ(b, 0);
    }
    // In an empty object index 0 is already out of range, and the getter answers with zeros
    // instead of failing.
    EXPECT_EQ(info.GetSubnet(0).address, 0u);
    EXPECT_EQ(info.GetSubnet(0).mask, 0u);
    EXPECT_EQ(info.GetGateway(0).address, 0u);
}

TEST(NetworkAdapterInfo, GettersReturnTheFilledRecord) {
    NetworkAdapterInfo info;
    info.Body()->FillFrom(SampleRecord());
    EXPECT_STREQ(info.GetAdapterName(), "eth0");
    EXPECT_STREQ(info.GetFriendlyName(), "Camera LAN");
    EXPECT_STREQ(info.GetDescription(), "igb");
    EXPECT_EQ(info.GetMACAddress().address[5], 0x5f);
    ASSERT_EQ(info.GetNumberOfSubnets(), 2);
    // Addresses stay in network byte order, so the lowest byte holds the first octet, 192.
    EXPECT_EQ(info.GetSubnet(0).address & 0xFF, 192u);
    EXPECT_EQ(info.GetSubnet(1).mask, IP("255.254.0.0"));
    // One index below the list, the first one past its two entries and one far outside.
    for (int index : {-1, 2, 1000}) {
        EXPECT_EQ(info.GetSubnet(index).address, 0u) << index;
        EXPECT_EQ(info.GetSubnet(index).mask, 0u) << index;
    }
    ASSERT_EQ(info.GetNumberOfGateways(), 1);
    EXPECT_EQ(info.GetGateway(0).address, IP("192.168.1.1"));
    EXPECT_EQ(info.GetGateway(-1).address, 0u);
    EXPECT_EQ(info.GetGateway(1).address, 0u);
}

TEST(NetworkAdapterInfo, CopiesOwnTheirLists) {
    auto source = std::make_unique<NetworkAdapterInfo>();
    source->Body()->FillFrom(SampleRecord());
    NetworkAdapterInfo copy(*source);
    NetworkAdapterInfo assigned;
    assigned = *source;
    // Compares the pointers, not the texts: the copy must hold its own name buffer.
    EXPECT_NE(copy.GetAdapterName(), source->GetAdapterName());
    // The source is destroyed before the copies are read, so a copy that shared its storage would
    // now point to freed memory.
    source.reset();
    for (NetworkAdapterInfo* info : {&copy, &assigned}) {
        EXPECT_STREQ(info->GetAdapterName(), "eth0");
        EXPECT_EQ(info->GetNumberOfSubnets(), 2);
        EXPECT_EQ(info->GetGateway(0).address, IP("192.168.1.1"));
    }
    // Self-assignment must not release the lists before copying from them.
    assigned = assigned;
    EXPECT_EQ(assigned.GetNumberOfSubnets(), 2);
}

TEST(NetworkAdapterInfo, LayoutIsOnePointerBehindTheTable) {
    // One pointer to the virtual table and one to the body, 16 bytes with 8-byte pointers.
    // Programs compiled against the header rely on this size, so new data belongs in the body.
    EXPECT_EQ(sizeof(NetworkAdapterInfo), 2 * sizeof(void*));
}
