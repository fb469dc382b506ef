// Registers of 1 and 2 bytes, and registers off whole words, written through the node map of a camera
// connected to the simulated GigE Vision camera between two network namespaces. The simulated camera, like
// a strict real one, refuses WRITEMEM and READMEM off whole 32-bit words: every write must reach it as
// whole words that keep the neighbouring bytes, which tshark's GVCP dissector confirms on the exchange.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/DeviceManager.h"
#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/CameraInterface.h"
#include "ZembrakCameraAPI/Handle.h"
#include "gentl/gev/GVCPCodec.h"
#include "platform/ByteOrder.h"
#include "sim/gev/GEVSimCamera.h"
#include "tests/gev/GVCPCapture.h"
#include "tests/netns/NetNs.h"
#include "tests/netns/NetNsFixture.h"

namespace {

namespace GVCP = zembrak::GenTL::GVCP;
using namespace zembrak::CameraAPI;
using namespace zembrak::CameraAPI::GenICam;
using zembrak::platform::SocketAddress;
using zembrak::sim::GEVSimCamera;
using zembrak::sim::GEVSimConfig;
using zembrak::sim::GEVSimRegisterMap;
using zembrak::testing::NetNs;
using zembrak::testing::NetNsFixture;
using Bytes = std::vector<uint8_t>;

// Each address is 0xA000 plus an offset into the test's image, so kDeviceSpecificBase must be
// 0xA000 for the expected bytes to line up. Byte, Half, HalfLE and Field each lie inside one
// 32-bit word. Straddling covers 0xA00F and 0xA010, Word runs from 0xA016 to 0xA019 and Label from
// 0xA021 to 0xA026, so each of these touches two words.
constexpr const char* kDescription = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Narrow" VendorName="Zembrak" ToolTip="Narrow registers" StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ProductGuid="2b7c6a80-4c1e-4d55-9a55-6b1c0e2f3a11" VersionGuid="2b7c6a80-4c1e-4d55-9a55-6b1c0e2f3a12" xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root"><pFeature>Byte</pFeature><pFeature>Half</pFeature><pFeature>HalfLE</pFeature><pFeature>Straddling</pFeature><pFeature>Word</pFeature><pFeature>Field</pFeature><pFeature>Label</pFeature></Category>
  <IntReg Name="Byte"><Address>0xA001</Address><Length>1</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="Half"><Address>0xA006</Address><Length>2</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="HalfLE"><Address>0xA008</Address><Length>2</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <IntReg Name="Straddling"><Address>0xA00F</Address><Length>2</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="Word"><Address>0xA016</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
  <MaskedIntReg Name="Field"><Address>0xA01A</Address><Length>2</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><LSB>11</LSB><MSB>4</MSB><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></MaskedIntReg>
  <StringReg Name="Label"><Address>0xA021</Address><Length>6</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>
  <Port Name="Device"/>
</RegisterDescription>
)";

class GEVNarrowRegistersNetNs : public NetNsFixture<> {};

// The local image is the model of the camera's memory. Every write through the node map is
// repeated on it by hand, and at the end the whole region is compared, so a damaged neighbour is
// noticed as well as a wrong value.
TEST_F(GEVNarrowRegistersNetNs, NodeMapWritesReachAStrictCameraAsWholeWords) {
    ASSERT_NO_FATAL_FAILURE(BuildNetwork(2));
    GEVSimConfig config;
    config.device = NetNs::kInterface;
    config.serial = "NARROW1";
    const std::string xml = kDescription;
    config.descriptionFile.assign(xml.begin(), xml.end());
    config.descriptionFileName = "narrow.xml";
    GEVSimCamera sim(config);
    ASSERT_FALSE(net_->In(1, [&] { return sim.Start(); }));
    const uint32_t base = GEVSimRegisterMap::kDeviceSpecificBase;
    // 48 bytes, or twelve whole words, which reach past the last register's end at offset 0x26.
    Bytes image(0x30);
    for (size_t i = 0; i < image.size(); ++i) {
        // Gives 0x01, 0x12, 0x23 up to 0xEF, then starts again. No byte is zero and none equals a
        // whole byte written below (0xE1 to 0xEB), so a missing write or a cleared neighbour
        // cannot pass unseen.
        image[i] = static_cast<uint8_t>(0x11 * (i % 15) + 1);
    }
    for (uint32_t i = 0; i < image.size(); i += 4) {
        // Fills the map directly, not by commands. The big-endian load puts image[i] at address
        // base + i; the first word becomes 0x01122334.
        sim.Registers().SetU32(base + i, zembrak::platform::LoadBE32(image, i));
    }

    DeviceManager manager;
    Handle handle;
    Camera camera;
    const std::string address = net_->Address(1).AddressText();
    ASSERT_EQ(
        net_->In(0, [&] { return manager.GetCameraHandleByIPAddressDirect(address.c_str(), &handle, GEV); }),
        ZBK_OK);
    ASSERT_EQ(net_->In(0, [&] { return camera.Connect(&handle, AM_CONTROL); }), ZBK_OK);
    // Drops the traffic of connecting, so that the capture below starts with the node map's own
    // accesses.
    sim.ClearLog();
    try {
        // Built inside the try block because node map errors arrive as exceptions, and gone again
        // before Disconnect. These calls need no net_->In: a socket stays in the namespace where
        // it was opened.
        CameraInterface map(&camera);
        // Reads see the bytes in place.
        EXPECT_EQ(map.GetFeature<IInteger>("Byte").GetValue(), image[1]);
        // Big-endian, so the lower address is the high byte: 0x67 and 0x78 read as 0x6778.
        EXPECT_EQ(map.GetFeature<IInteger>("Half").GetValue(), image[6] << 8 | image[7]);
        EXPECT_EQ(map.GetFeature<IInteger>("Straddling").GetValue(), image[0xF] << 8 | image[0x10]);

        // The write must carry the other three bytes of its word along: 01 12 23 34 becomes 01 E1
        // 23 34.
        map.GetFeature<IInteger>("Byte").SetValue(0xE1);
        image[1] = 0xE1;
        map.GetFeature<IInteger>("Half").SetValue(0xE2E3);
        image[6] = 0xE2;
        image[7] = 0xE3;
        // Little-endian, so the low byte 0xE5 goes to the lower address.
        map.GetFeature<IInteger>("HalfLE").SetValue(0xE4E5);
        image[8] = 0xE5;
        image[9] = 0xE4;
        map.GetFeature<IInteger>("Straddling").SetValue(0xE6E7);
        image[0xF] = 0xE6;
        image[0x10] = 0xE7;
        map.GetFeature<IInteger>("Word").SetValue(0xE8E9EAEB);
        image[0x16] = 0xE8;
        image[0x17] = 0xE9;
        image[0x18] = 0xEA;
        image[0x19] = 0xEB;
        // Bits 4 to 11 counted from the 2-byte register's most significant bit.
        map.GetFeature<IInteger>("Field").SetValue(0xAB);
        // The field takes the low half of the first byte and the high half of the second. The
        // bytes were BC CD, so writing 0xAB leaves BA BD, with the outer halves B and D kept.
        image[0x1A] = static_cast<uint8_t>((image[0x1A] & 0xF0) | 0x0A);
        image[0x1B] = static_cast<uint8_t>((image[0x1B] & 0x0F) | 0xB0);
        map.GetFeature<IString>("Label").SetValue("abc");
        // The register is six bytes long, so the three characters are followed by zeros that
        // overwrite the old contents.
        const Bytes label = {'a', 'b', 'c', 0, 0, 0};
        std::copy(label.begin(), label.end(), image.begin() + 0x21);

        EXPECT_EQ(map.GetFeature<IInteger>("Straddling").GetValue(), 0xE6E7);
        EXPECT_EQ(map.GetFeature<IInteger>("Field").GetValue(), 0xAB);
        EXPECT_STREQ(map.GetFeature<IString>("Label").GetValue(), "abc");
    } catch (Exception& e) {
        // Recorded without leaving the test, so the camera is still disconnected and the memory
        // still compared.
        ADD_FAILURE() << "node map exception " << e.Type() << ": " << e.What();
    }
    EXPECT_EQ(camera.Disconnect(), ZBK_OK);

    Bytes now(image.size());
    for (uint32_t i = 0; i < now.size(); i += 4) {
        // The inverse of the filling loop: each word goes back to bytes in address order.
        zembrak::platform::StoreBE32(now, i, sim.Registers().ReadU32(base + i));
    }
    EXPECT_EQ(now, image) << "the neighbouring bytes keep their values";

    // Every command the camera took, and every answer it gave: tshark reads each WRITEMEM as whole words
    // and each acknowledge as accepted. The straddling 2-byte register, the 4-byte one off its word and the
    // string span two words each; the others fit one word and go as WRITEREG.
    std::vector<Bytes> commands;
    for (const auto& entry : sim.Log()) {
        commands.push_back(entry.datagram);
    }
    const auto answers = sim.Sent();
    // The two lists are handed over side by side, so each command must have exactly one answer.
    ASSERT_EQ(commands.size(), answers.size());
    // The client's port is arbitrary, but the camera's must be the GVCP port, by which tshark
    // picks its dissector.
    const auto wire = zembrak::testing::TsharkGVCPWrites(
        "gvcp_narrow", SocketAddress(net_->Address(0).Address(), 50000),
        SocketAddress(net_->Address(1).Address(), GVCP::kPort), commands, answers);
    // Two words of 4 bytes each for Straddling, Word and Label, in the order of the writes.
    EXPECT_EQ(wire.writeMemDataLengths, (std::vector<uint64_t>{8, 8, 8}));
    // One success status for every answer, those to reads and to Disconnect included.
    EXPECT_EQ(wire.ackStatuses, std::vector<std::string>(answers.size(), "0x0000"));
}

}  // namespace
