// The ZU3 interface, device and control port against the simulated USB driver: enumeration order,
// the control channel byte for byte with its retries and faults, the bootstrap and manifest, the
// description read through the port, the camera lock and the heartbeat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <thread>

#include "gentl/core/GenTLAPI.h"
#include "gentl/core/InterfaceFactory.h"
#include "gentl/zu3/DataStreamZU3.h"
#include "gentl/zu3/InterfaceZU3.h"
#include "gentl/zu3/LibusbZU3Driver.h"
#include "gentl/zu3/U3VControlCodec.h"
#include "gentl/zu3/ZU3UnitCodec.h"
#include "platform/LockFile.h"
#include "tests/support/Eventually.h"
#include "tests/zu3/ZU3Fixture.h"

namespace zembrak::GenTL {
namespace {

using testing::ZU3Fixture;
using Bytes = std::vector<uint8_t>;

// The raw bytes go into the caller's storage, so anything a parsed command points to in them stays
// valid while that vector lives and is not refilled. The result keeps the order in which the
// camera logged the commands.
std::vector<U3V::Command> ParsedCommands(const sim::ZU3SimCamera& camera, std::vector<Bytes>& storage) {
    storage = camera.Commands();
    std::vector<U3V::Command> out;
    for (const auto& bytes : storage) {
        out.push_back(*U3V::ParseCommand(bytes));
    }
    return out;
}

// Counts over the whole log since the last ClearLog(), so a test that wants only its own reads
// clears the log first. The local storage has to outlive the counting, because the parsed commands
// may refer to it.
std::size_t CountReadsAt(const sim::ZU3SimCamera& camera, uint64_t address) {
    std::vector<Bytes> storage;
    const auto commands = ParsedCommands(camera, storage);
    return static_cast<std::size_t>(std::count_if(
        commands.begin(), commands.end(),
        [&](const U3V::Command& c) { return c.header.command == U3V::READMEM_CMD && c.address == address; }));
}

// The buffer starts zeroed, so the returned string ends at the first zero byte. A failed query is
// recorded as a non-fatal failure and the caller still gets whatever text is there.
std::string Text(Device& device, int32_t command) {
    char text[512] = {};
    uint64_t size = sizeof text;
    int32_t type = 0;
    EXPECT_EQ(device.GetInfo(command, &type, text, &size), GC_ERR_SUCCESS);
    return text;
}

// The cameras are plugged as "Z" and then "B", so a sorted list would swap them and the first id
// would name the wrong serial. The second camera has its own model and USB ids so that the
// selector checks can tell the two apart.
TEST(InterfaceZU3, ListsCamerasInEnumerationOrder) {
    auto driver = std::make_shared<sim::ZU3SimDriver>();
    auto second = ZU3Fixture::Identity("B");
    second.model = "Second";
    second.vendorId = 0x1234;
    second.productId = 0x5678;
    driver->Plug(std::make_shared<sim::ZU3SimCamera>(ZU3Fixture::Identity("Z")));
    driver->Plug(std::make_shared<sim::ZU3SimCamera>(second));
    InterfaceZU3 iface("ZU3", driver);
    ASSERT_EQ(iface.UpdateDeviceList(nullptr, 1000), GC_ERR_SUCCESS);
    ASSERT_EQ(iface.GetNumDevices(), 2u);

    char id[256] = {};
    uint64_t size = sizeof id;
    ASSERT_EQ(iface.GetDeviceID(0, id, &size), GC_ERR_SUCCESS);
    // Not sorted: "Z-..." stays before "B-...".
    EXPECT_EQ(std::string(id),
              "ZembrakGenTL_Device_ZU3-Sim_" + ZU3Fixture::Identity("Z").serial + "_sim:zu3:0");

    // The register holds the highest valid index, not the count: two listed cameras give 1.
    uint32_t max = 0;
    size = 4;
    ASSERT_EQ(iface.Read(InterfaceZU3::IFREG_DEVICE_SELECTOR_MAX, &max, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(max, 1u);

    // Writing the selector switches the model and USB id registers to the device at that index,
    // here the second camera.
    int32_t selector = 1;
    size = 4;
    ASSERT_EQ(iface.Write(InterfaceZU3::IFREG_DEVICE_SELECTOR, &selector, &size), GC_ERR_SUCCESS);
    char model[32] = {};
    size = sizeof model;
    ASSERT_EQ(iface.Read(InterfaceZU3::IFREG_DEVICE_MODEL_NAME, model, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(model, "Second");
    uint16_t vendor = 0;
    size = 2;
    // The address is taken at its 4-byte boundary: 0xB0002302 answers the vendor id.
    ASSERT_EQ(iface.Read(InterfaceZU3::IFREG_ZU3_DEVICE_PRODUCT_ID, &vendor, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(vendor, 0x1234);
    // The two ids share one 4-byte word with the vendor id in the first half. Two bytes read at
    // the product id's own address therefore gave 0x1234, and four bytes from the vendor address
    // are needed to reach 0x5678.
    uint16_t ids[2] = {};
    size = 4;
    ASSERT_EQ(iface.Read(InterfaceZU3::IFREG_ZU3_DEVICE_VENDOR_ID, ids, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(ids[1], 0x5678);

    // A selector outside the list is stored, the selected-device registers stay.
    selector = 5;
    size = 4;
    ASSERT_EQ(iface.Write(InterfaceZU3::IFREG_DEVICE_SELECTOR, &selector, &size), GC_ERR_SUCCESS);
    int32_t stored = 0;
    size = 4;
    ASSERT_EQ(iface.Read(InterfaceZU3::IFREG_DEVICE_SELECTOR, &stored, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(stored, 5);
    // size goes in as the capacity and comes back as the length, so it is set again before each
    // call. The model must still be that of index 1, although the selector now reads 5.
    size = sizeof model;
    ASSERT_EQ(iface.Read(InterfaceZU3::IFREG_DEVICE_MODEL_NAME, model, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(model, "Second");
}

// The first call gives the id too little room: it must fail and leave the caller's buffer
// untouched, not hand over a cut-off id.
TEST(InterfaceZU3, InformationAndRefusals) {
    ZU3Fixture sim;
    InterfaceZU3 iface("ZU3", sim.driver);
    char text[64] = {};
    uint64_t size = 10;
    EXPECT_EQ(iface.GetID(text, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(text[0], '\0');
    int32_t type = 0;
    size = sizeof text;
    ASSERT_EQ(iface.GetInfo(INTERFACE_INFO_DISPLAYNAME, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "Zembrak USB3 Device Interface");
    // The display name has 29 characters, so the reported size leaves out the terminating zero.
    EXPECT_EQ(size, 29u);

    // No device list has been fetched yet, so the highest index is that of an empty list: 0 minus
    // 1 in 32 bits wraps to 0xFFFFFFFF.
    uint32_t max = 0;
    size = 4;
    ASSERT_EQ(iface.Read(InterfaceZU3::IFREG_DEVICE_SELECTOR_MAX, &max, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(max, 0xFFFFFFFFu);

    ASSERT_EQ(iface.UpdateDeviceList(nullptr, 1000), GC_ERR_SUCCESS);
    // A refused open must leave the caller's pointer empty, since a caller could otherwise take it
    // for an open device.
    std::unique_ptr<Device> device;
    EXPECT_EQ(iface.OpenDevice("not listed", 0, &device), GC_ERR_INVALID_ID);
    EXPECT_FALSE(device);
    // A read that starts inside the image and runs past its end is refused.
    Bytes big(64);
    // The read starts 8 bytes before the end of the image and asks for 64, so 56 bytes would lie
    // outside. It is refused as a whole, not shortened to the 8 that exist.
    size = big.size();
    EXPECT_EQ(iface.Read(Interface::kImageBase + Interface::kImageLength - 8, big.data(), &size),
              GC_ERR_INVALID_ADDRESS);
}

TEST(InterfaceZU3, RegisteredOnceForTheHostAfterGigEVision) {
    const auto families = InterfaceFactory::Instance().Families();
    const auto zu3 =
        std::find_if(families.begin(), families.end(), [](const auto& f) { return f.typeText == "ZU3"; });
    ASSERT_NE(zu3, families.end());
    EXPECT_EQ(zu3->position, InterfaceFamily::kPositionZU3);
    EXPECT_FALSE(zu3->perAdapter);
    // The process driver is installed just for the create call. It is taken out again before the
    // assertion below, because a failing ASSERT leaves the test at once and would leave this
    // simulated driver behind for later tests.
    auto driver = std::make_shared<sim::ZU3SimDriver>();
    ZU3Driver::InstallProcessDriver(driver);
    const auto iface = zu3->create("ZU3", nullptr);
    ZU3Driver::InstallProcessDriver(nullptr);
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->Tag(), 0x10002);
}

TEST(InterfaceZU3, OpensAListedCamera) {
    ZU3Fixture sim;
    InterfaceZU3 iface("ZU3", sim.driver);
    ASSERT_EQ(iface.UpdateDeviceList(nullptr, 1000), GC_ERR_SUCCESS);
    // The id that OpenDevice() takes is the one the updated list hands out, so the list has to be
    // fetched first.
    char id[256] = {};
    uint64_t size = sizeof id;
    ASSERT_EQ(iface.GetDeviceID(0, id, &size), GC_ERR_SUCCESS);
    std::unique_ptr<Device> device;
    ASSERT_EQ(iface.OpenDevice(id, 0, &device), GC_ERR_SUCCESS);
    uint32_t count = 0;
    ASSERT_EQ(device->GetNumDataStreams(&count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(device->Close(), GC_ERR_SUCCESS);
}

TEST(PortZU3, ReadSendsTheReadMemCommandAndCopiesTheAnswer) {
    ZU3Fixture sim;
    auto device = sim.Open();
    ASSERT_TRUE(device);
    sim.camera->SetRegister(0x50000100, 0xA1B2C3D4);
    // Opening the device sends commands of its own. Clearing the log here leaves just the one read
    // to compare.
    sim.camera->ClearLog();
    uint32_t value = 0;
    uint64_t size = 4;
    ASSERT_EQ(device->ControlPort()->Read(0x50000100, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 0xA1B2C3D4u);
    EXPECT_EQ(size, 4u);
    const auto commands = sim.camera->Commands();
    ASSERT_EQ(commands.size(), 1u);
    const Bytes& sent = commands[0];
    // The request id differs from run to run, so it is taken from bytes 10 and 11, low byte first,
    // and put into the expected bytes. Its top bit must be clear, hence the limit of 0x7FFF.
    const uint16_t requestId = static_cast<uint16_t>(sent[10] | (sent[11] << 8));
    EXPECT_LE(requestId, 0x7FFF);
    // The header is 12 bytes and its length field says 0x0C for the 12 that follow. Those are the
    // 64-bit address 0x50000100, low byte first in bytes 12 to 19, two zero bytes, and the read
    // length 4 in bytes 22 and 23.
    EXPECT_EQ(sent, (Bytes{0x55, 0x33, 0x56, 0x43, 0x00, 0x00, 0x00, 0x08, 0x0C, 0x00, sent[10], sent[11],
                           0x00, 0x01, 0x00, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04,     0x00}));
}

TEST(PortZU3, WriteSendsAWholePaddedBlock) {
    ZU3Fixture sim;
    auto device = sim.Open();
    ASSERT_TRUE(device);
    sim.camera->ClearLog();
    const uint32_t value = 0x11223344;
    uint64_t size = 4;
    ASSERT_EQ(device->ControlPort()->Write(0x50000200, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(sim.camera->GetRegister(0x50000200), 0x11223344u);
    const auto commands = sim.camera->Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].size(), 16384u);  // 1024-byte packets, burst of 16
    // The meaningful part is 24 bytes: a 12-byte header, the 8-byte address and the value with its
    // low byte first, 44 33 22 11. The length field counts just the last 12 of them, although the
    // transfer itself is 16384 bytes long.
    const Bytes head(commands[0].begin(), commands[0].begin() + 24);
    EXPECT_EQ(head, (Bytes{0x55, 0x33, 0x56, 0x43, 0x00, 0x00, 0x02, 0x08, 0x0C, 0x00, head[10], head[11],
                           0x00, 0x02, 0x00, 0x50, 0x00, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22,     0x11}));
}

TEST(PortZU3, WrongRequestIdsAreRetriedWithTheSameId) {
    // With 2 wrong answers the third receive of the first send finds the right one. With 3 the
    // first send runs out of receives and a second is needed. With 9 all three sends use up their
    // three receives and the read fails.
    struct Case {
        int wrongAcks;
        int32_t result;
        std::size_t sends;
    };
    // Each send takes up to three acknowledges; three sends in all. A resend keeps the request id, so the
    // late answer to the first send completes the second.
    const Case cases[] = {{2, GC_ERR_SUCCESS, 1}, {3, GC_ERR_SUCCESS, 2}, {9, GC_ERR_ERROR, 3}};
    for (const auto& c : cases) {
        // Each case gets a fresh camera and device, so acknowledges left over from one case cannot
        // be taken for answers in the next.
        ZU3Fixture sim;
        auto device = sim.Open();
        ASSERT_TRUE(device);
        sim.camera->ClearLog();
        sim.camera->StaleAcksBeforeNext(c.wrongAcks);
        uint32_t value = 0;
        uint64_t size = 4;
        EXPECT_EQ(device->ControlPort()->Read(0x50000100, &value, &size), c.result) << c.wrongAcks;
        std::vector<Bytes> storage;
        const auto commands = ParsedCommands(*sim.camera, storage);
        ASSERT_EQ(commands.size(), c.sends) << c.wrongAcks;
        for (const auto& command : commands) {
            EXPECT_EQ(command.header.requestId, commands[0].header.requestId);
        }
    }
}

// A pending acknowledge means the camera is still busy with the command. The port must go on
// waiting for the final answer and not send again, which is why the log holds one command after
// the read.
TEST(PortZU3, PendingAcknowledgesExtendTheWait) {
    ZU3Fixture sim;
    auto device = sim.Open();
    ASSERT_TRUE(device);
    sim.camera->ClearLog();
    sim.camera->PendingAckNext(1, 300);
    uint32_t value = 0;
    uint64_t size = 4;
    ASSERT_EQ(device->ControlPort()->Read(DeviceZU3::kRegisterUnitSize, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(sim.camera->Commands().size(), 1u);
    const uint32_t data = 7;
    // The write has to handle a pending acknowledge as the read does; the register value shows
    // that it reached the camera.
    sim.camera->PendingAckNext(1, 300);
    ASSERT_EQ(device->ControlPort()->Write(0x50000300, &data, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(sim.camera->GetRegister(0x50000300), 7u);
}

TEST(PortZU3, FaultsOfTheControlChannel) {
    ZU3Fixture sim;
    auto device = sim.Open();
    ASSERT_TRUE(device);
    PortZU3& port = *device->ControlPort();
    uint32_t value = 0;
    uint64_t size = 4;

    // A short acknowledge never counts as the data asked for: the command is sent again.
    sim.camera->ClearLog();
    sim.camera->ShortenNextAck(1, 14);
    EXPECT_EQ(port.Read(0x50000100, &value, &size), GC_ERR_SUCCESS);
    // The two commands are the first send and its repeat, whose complete acknowledge then lets the
    // read succeed.
    EXPECT_EQ(sim.camera->Commands().size(), 2u);

    // An error status ends the read at once.
    sim.camera->ClearLog();
    EXPECT_EQ(port.Read(0x7000000, &value, &size), GC_ERR_ERROR);
    // Unlike a short acknowledge, an error status is a valid answer from the camera, so asking
    // again is pointless and one command is all that is sent.
    EXPECT_EQ(sim.camera->Commands().size(), 1u);

    // A command that cannot be sent resets the pipe and tells the stream the link is lost.
    const int64_t before = port.LastTransactionMs();
    sim.camera->StallNext(DeviceZU3::kCommandEndpoint, 1);
    EXPECT_FALSE(device->LinkLost());
    EXPECT_EQ(port.Read(0x50000100, &value, &size), GC_ERR_ERROR);
    EXPECT_TRUE(device->LinkLost());
    EXPECT_EQ(sim.camera->ResetPipeCount(DeviceZU3::kCommandEndpoint), 1);
    // A failed send leaves the time of the last transaction as it was, so a dead link does not
    // look like recent traffic.
    EXPECT_EQ(port.LastTransactionMs(), before);

    // Reads larger than one acknowledge block are refused before anything is sent.
    Bytes big(port.MaxReadSize() + 1);
    // One byte over the limit is the smallest size that has to be refused. The empty log
    // afterwards proves the check comes before the transfer.
    size = big.size();
    sim.camera->ClearLog();
    EXPECT_EQ(port.Read(0, big.data(), &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(sim.camera->Commands().empty());
}

// An acknowledge transfer whose cancel does not report back keeps its memory with the device: the driver
// may still write into it. The read fails at once, the late write lands in memory still alive (as a
// sanitizer build checks), and the memory goes once the transfer has reported back.
TEST(PortZU3, ACancelledTransferThatReportsBackLateKeepsItsMemory) {
    ZU3Fixture sim;
    auto device = sim.Open();
    ASSERT_TRUE(device);
    sim.camera->SetRegister(0x50000100, 0xA1B2C3D4);
    // Without acknowledges the receive runs into its timeout and gets cancelled. The held cancel
    // then keeps that transfer from reporting back, which is the state this test needs.
    sim.camera->SilenceAcks(true);
    sim.camera->HoldCancels(true, 0x81);
    uint32_t value = 0;
    uint64_t size = 4;
    EXPECT_EQ(device->ControlPort()->Read(0x50000100, &value, &size), GC_ERR_ERROR);
    EXPECT_EQ(sim.camera->HeldTransfers(), 1u) << "one wedged receive ends the transaction";
    EXPECT_EQ(device->RetiredTransfers(), 1u) << "left with the device";
    // The camera is put back to normal before the late completion is let through, so the next read
    // gets an ordinary answer.
    sim.camera->HoldCancels(false, 0x81);
    sim.camera->SilenceAcks(false);
    sim.camera->CompleteHeldTransfers(0xEE);
    size = 4;
    ASSERT_EQ(device->ControlPort()->Read(0x50000100, &value, &size), GC_ERR_SUCCESS);
    // The register's own value shows that nothing of the late completion was mistaken for this
    // read's data.
    EXPECT_EQ(value, 0xA1B2C3D4u);
    EXPECT_EQ(device->RetiredTransfers(), 0u) << "collected once it reported back";
}

TEST(PortZU3, ResetRegistersAreNotAcknowledged) {
    ZU3Fixture sim;
    auto device = sim.Open();
    ASSERT_TRUE(device);
    // With the camera silent, a write can succeed only if the port does not wait for an answer.
    sim.camera->SilenceAcks(true);
    const uint32_t one = 1;
    for (const uint64_t address : {0x01E0ULL, 0x301E4ULL}) {
        uint64_t size = 4;
        EXPECT_EQ(device->ControlPort()->Write(address, &one, &size), GC_ERR_SUCCESS);
    }
    uint64_t size = 4;
    // This is the counter-check: a write to an address outside the two reset registers still needs
    // its acknowledge and fails without it. The successes above therefore depend on the address.
    EXPECT_EQ(device->ControlPort()->Write(0x01E8, &one, &size), GC_ERR_ERROR);
}

TEST(PortZU3, TheCameraLockExcludesOtherPorts) {
    ZU3Fixture sim;
    auto device = sim.Open();
    ASSERT_TRUE(device);
    std::error_code ec;
    // The lock belongs to the camera's USB serial, so the test can stand in for another process
    // that uses the same camera. With a wait of zero it has to be free at this moment.
    auto held = platform::LockFile::AcquireForSerial(device->USBSerial(), std::chrono::milliseconds(0), ec);
    ASSERT_TRUE(held.Held()) << ec.message();
    sim.camera->ClearLog();
    ::testing::internal::CaptureStdout();
    uint32_t value = 0;
    uint64_t size = 4;
    EXPECT_EQ(device->ControlPort()->Read(0x50000100, &value, &size), GC_ERR_ERROR);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                  "PortZU3::Read() | Failed to acquire mutex lock. res = 258\n"),
              std::string::npos);
    // A port that cannot get the lock must send nothing, since its command would mix with the
    // exchange of the lock's holder.
    EXPECT_TRUE(sim.camera->Commands().empty());
    held.Release();
    EXPECT_EQ(device->ControlPort()->Read(0x50000100, &value, &size), GC_ERR_SUCCESS);
}

TEST(DeviceZU3, OpenReadsDescriptorsBootstrapAndManifest) {
    ZU3Fixture sim;
    // The factor 7 makes the values wrap at 256, so byte 36 is 252 and byte 37 is 3. Because 7 is
    // odd, no value repeats within 256 bytes, and a piece shifted by a byte would show.
    Bytes file(1000);
    for (std::size_t i = 0; i < file.size(); ++i) {
        file[i] = static_cast<uint8_t>(i * 7);
    }
    sim.camera->SetDescriptionFile(file);
    // One register carries both row counts: the upper half, 2, is the leading rows and the lower
    // half, 3, comes back in the next stream register, as checked at the end.
    sim.camera->SetRegister(DeviceZU3::kRegisterStreamRows, 0x00020003);
    sim.camera->SetRegister(DeviceZU3::kRegisterUnitSize, 1024);
    auto device = sim.Open();
    ASSERT_TRUE(device);

    EXPECT_EQ(device->USBSerial(), sim.camera->Id().serial);
    EXPECT_EQ(device->USBProduct(), "ZU3-Sim");
    EXPECT_EQ(device->LanguageId(), 1033);
    EXPECT_EQ(Text(*device, DEVICE_INFO_VENDOR), "Zembrak");
    EXPECT_EQ(Text(*device, DEVICE_INFO_DISPLAYNAME), "ZU3-Sim");
    EXPECT_EQ(Text(*device, DEVICE_INFO_USER_DEFINED_NAME), "ZU3-Sim");
    EXPECT_EQ(Text(*device, DEVICE_INFO_VERSION), "1.0.0");
    EXPECT_EQ(Text(*device, DEVICE_INFO_TLTYPE), "ZU3");
    int32_t type = 0;
    uint64_t size = 8;
    char scratch[8] = {};
    EXPECT_EQ(device->GetInfo(10, &type, scratch, &size), GC_ERR_INVALID_PARAMETER);
    uint16_t vendor = 0;
    // A USB id takes two bytes, so room for one is refused outright and not filled with half the
    // value.
    size = 1;
    EXPECT_EQ(device->Read(Device::DEVREG_USB_VENDOR_ID, &vendor, &size), GC_ERR_BUFFER_TOO_SMALL);
    size = 2;
    EXPECT_EQ(device->Read(Device::DEVREG_USB_VENDOR_ID, &vendor, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(vendor, 0x2E1A);
    DataStream* stream = nullptr;
    EXPECT_EQ(device->OpenDataStream("x", &stream), GC_ERR_ERROR);

    // The manifest's first entry gives the description's place; it is read through the port in
    // 256-byte pieces.
    PortZU3& port = *device->ControlPort();
    uint64_t address = 0;
    uint64_t length = 0;
    size = 8;
    ASSERT_EQ(port.GetPortURLInfo(0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &address, &size), GC_ERR_SUCCESS);
    size = 8;
    ASSERT_EQ(port.GetPortURLInfo(0, URL_INFO_FILE_SIZE, &type, &length, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(address, sim::ZU3SimCamera::kDescriptionAddress);
    ASSERT_EQ(length, file.size());
    sim.camera->ClearLog();
    Bytes read(length);
    for (uint64_t at = 0; at < length; at += 256) {
        // piece is both the size asked for and the size returned, so it is set anew in each round.
        // For 1000 bytes the rounds ask for 256, 256, 256 and 232.
        uint64_t piece = std::min<uint64_t>(256, length - at);
        ASSERT_EQ(port.Read(address + at, read.data() + at, &piece), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(read, file);
    std::vector<Bytes> storage;
    const auto commands = ParsedCommands(*sim.camera, storage);
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[3].readLength, 1000 - 3 * 256);

    // The stream registers come from the camera's row and unit-size registers.
    const auto streams = device->OpenedStreams();
    // The stream exists as soon as the device is open; the failed OpenDataStream() call above with
    // an unknown id has not changed that.
    ASSERT_EQ(streams.size(), 1u);
    uint32_t rows[3] = {};
    for (int i = 0; i < 3; ++i) {
        size = 4;
        ASSERT_EQ(streams[0]->Read(DataStreamZU3::DSREG_ZU3_LEADING_ROWS + 4 * i, &rows[i], &size),
                  GC_ERR_SUCCESS);
    }
    EXPECT_EQ(rows[0], 2u);
    EXPECT_EQ(rows[1], 3u);
    EXPECT_EQ(rows[2], 1024u);
}

// Stacked register access: the ZU3 port and stream accept a stack and do nothing with it; every other
// ZU3 module answers as all modules do.
TEST(DeviceZU3, OnlyThePortAndTheStreamAcceptStackedAccess) {
    ZU3Fixture sim;
    InterfaceZU3 iface("ZU3", sim.driver);
    auto device = sim.Open();
    ASSERT_TRUE(device);
    const auto streams = device->OpenedStreams();
    ASSERT_EQ(streams.size(), 1u);
    // The modules are called through their common base, so the differing answers come from the
    // overrides and not from the caller.
    struct Case {
        const char* module;
        Base* object;
        int32_t answer;
    };
    const Case cases[] = {
        {"interface", &iface, GC_ERR_NOT_IMPLEMENTED},
        {"device", device.get(), GC_ERR_NOT_IMPLEMENTED},
        {"device event", &device->DeviceEvent(), GC_ERR_NOT_IMPLEMENTED},
        {"port", device->ControlPort(), GC_ERR_SUCCESS},
        {"stream", streams[0], GC_ERR_SUCCESS},
        {"stream event", &streams[0]->StreamEvent(), GC_ERR_NOT_IMPLEMENTED},
    };
    // The entry is all zero and describes no real access. The port and the stream still answer
    // with success because they do not look at what the stack asks for.
    PortRegisterStackEntry entry{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        EXPECT_EQ(c.object->ReadStacked(std::span(&entry, 1)), c.answer);
        EXPECT_EQ(c.object->WriteStacked(std::span(&entry, 1)), c.answer);
    }
}

TEST(DeviceZU3, BootstrapIsReadInPieces) {
    ZU3Fixture sim;
    // The log is cleared before the open, so the reads made while the device is being built are
    // part of what is checked.
    sim.camera->ClearLog();
    auto device = sim.Open();
    ASSERT_TRUE(device);
    std::vector<Bytes> storage;
    const auto commands = ParsedCommands(*sim.camera, storage);
    // The identity read of the constructor and the open itself: each reads the ABRM as 256, 256, 16.
    std::vector<std::pair<uint64_t, uint16_t>> abrm;
    for (const auto& c : commands) {
        // 0x210 is 528, the sum of the pieces 256, 256 and 16. The filter keeps the ABRM reads and
        // drops the other registers read during the open.
        if (c.address < 0x210) {
            abrm.emplace_back(c.address, c.readLength);
        }
    }
    ASSERT_GE(abrm.size(), 3u);
    EXPECT_EQ(abrm[0], (std::pair<uint64_t, uint16_t>{0, 256}));
    EXPECT_EQ(abrm[1], (std::pair<uint64_t, uint16_t>{256, 256}));
    EXPECT_EQ(abrm[2], (std::pair<uint64_t, uint16_t>{512, 16}));
    EXPECT_EQ(device->Manifest().entries, 0u);
    // Without a manifest entry the port answers the file address with nothing written.
    uint64_t address = 0xDEAD;
    uint64_t size = 8;
    int32_t type = 0;
    EXPECT_EQ(
        device->ControlPort()->GetPortURLInfo(0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &address, &size),
        GC_ERR_SUCCESS);
    // The start value 0xDEAD shows that nothing was written. The return code is success here too,
    // so a caller has to preset the variable to notice that there is no address.
    EXPECT_EQ(address, 0xDEADu);
}

TEST(DeviceZU3, MissingSBRMIsReportedAndTheOpenGoesOn) {
    ZU3Fixture sim;
    Bytes abrm = sim.camera->ReadMemory(0, 0x1000);
    // The eight bytes from 0x1D8 hold the address of the SBRM, and zero stands for none. The rest
    // of the ABRM stays as it was, so this is the one thing the open finds missing.
    std::fill(abrm.begin() + 0x1D8, abrm.begin() + 0x1E0, uint8_t{0});
    sim.camera->MapMemory(0, abrm);
    ::testing::internal::CaptureStdout();
    auto device = sim.Open();
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("bootstrap error\n"), std::string::npos);
    EXPECT_TRUE(device);
}

TEST(DeviceZU3, LanguageChoice) {
    // After a length byte and a type byte the descriptor lists 16-bit language ids, low byte
    // first. 1033 is 0x0409 and wins even in second place; without it the first id is taken, and
    // an empty list gives 0. In the last case the length byte claims 200, yet just the four bytes
    // present may be read.
    struct Case {
        Bytes descriptor;
        uint16_t language;
    };
    const Case cases[] = {{{6, 3, 0x07, 0x04, 0x09, 0x04}, 1033},
                          {{4, 3, 0x07, 0x04}, 0x0407},
                          {{2, 3}, 0},
                          {{200, 3, 0x07, 0x04}, 0x0407}};
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceZU3::ChooseLanguage(c.descriptor), c.language);
    }
}

TEST(DeviceZU3, DamagedConfigurationRefusesTheOpen) {
    ZU3Fixture sim;
    // The descriptor claims a total length of 0x7FFF, but 20 bytes are there. After the two 9-byte
    // descriptors comes one whose length is 0, and a parser that steps forward by that length
    // would never move on. Such data must make the open fail, not hang or read past the end.
    sim.camera->SetConfigurationDescriptor(
        {9, 2, 0xFF, 0x7F, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 3, 0xEF, 5, 0, 0, 0, 5});
    EXPECT_FALSE(sim.Open());
}

TEST(DeviceZU3, HeartbeatOnlyAfterAQuietInterval) {
    ZU3Fixture sim;
    auto device = sim.Open(std::chrono::milliseconds(1000));
    ASSERT_TRUE(device);
    sim.camera->ClearLog();
    // Reads well inside the heartbeat interval (1000 ms) for two and a half of them.
    const auto read = [&] {
        uint32_t value = 0;
        uint64_t size = 4;
        return device->ControlPort()->Read(0x50000100, &value, &size) == GC_ERR_SUCCESS;
    };
    const auto heartbeats = [&] { return CountReadsAt(*sim.camera, DeviceZU3::kHeartbeatAddress); };
    // The round lasts two and a half heartbeat intervals, so a heartbeat that ignored other
    // traffic would show up in the count. An empty result means no round was steady enough to
    // judge, which is reported apart from a wrong count.
    const auto added =
        zembrak::test::GrowthOverSteadyRound(read, heartbeats, std::chrono::milliseconds(2500),
                                             std::chrono::milliseconds(20), std::chrono::milliseconds(500));
    ASSERT_TRUE(added) << "reads failed, or the machine never read steadily enough to tell";
    EXPECT_EQ(*added, 0);
    // Quiet: the heartbeat reads 8 bytes at 0x0496.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polling ends as soon as two heartbeats are logged and the deadline is generous, so a slow
    // machine does not fail the test. Since the loop can also end at the deadline, the count is
    // checked again afterwards.
    while (CountReadsAt(*sim.camera, DeviceZU3::kHeartbeatAddress) < 2 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GE(CountReadsAt(*sim.camera, DeviceZU3::kHeartbeatAddress), 2u);
}

TEST(DeviceZU3, LostCameraPostsOneHeartbeatTimeout) {
    ZU3Fixture sim;
    auto device = sim.Open(std::chrono::milliseconds(100));
    ASSERT_TRUE(device);
    Event* event = nullptr;
    ASSERT_EQ(device->RegisterEvent(EVENT_ERROR, &event), GC_ERR_SUCCESS);
    ::testing::internal::CaptureStdout();
    // The event is registered and the output captured before the camera goes away, so neither the
    // first error line nor the timeout event can be missed.
    sim.camera->Disconnect();
    char text[1024] = {};
    uint64_t size = sizeof text;
    ASSERT_EQ(event->GetData(text, &size, 20000), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "Heartbeat timeout\n");
    // The text has 18 characters, but the size comes back as 1024, so a reader has to go by the
    // terminating zero.
    EXPECT_EQ(size, 1024u);
    size = sizeof text;
    // A second wait that times out shows that the loss was posted once and not again with each
    // further failed heartbeat.
    EXPECT_EQ(event->GetData(text, &size, 500), GC_ERR_TIMEOUT);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const auto first = out.find("heartbeat error [1 / 3]\n");
    const auto second = out.find("heartbeat error [2 / 3]\n");
    const auto third = out.find("heartbeat error [3 / 3]\n");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(third, std::string::npos);
    // A line that was not found has the position npos, the largest value there is. The second line
    // needs no check of its own, because the comparison with the third fails if it is missing.
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_EQ(device->Close(), GC_ERR_SUCCESS);
}

TEST(ZU3EntryPoints, FromTheTransportLayerToADeliveredFrame) {
    ZU3Fixture sim("API");
    sim.camera->SetRegister(DeviceZU3::kRegisterUnitSize, 1024);
    // The geometry register is set to the same 64 by 16 as the frame queued below, so the stream
    // and the frame agree on the size.
    sim.camera->SetRegister(DataStreamZU3::kRegisterGeometry, ZU3Unit::MakeTag(64, 16, 0));
    // The driver has to be in place before the transport layer is opened and its interfaces are
    // listed, or the ZU3 interface would not use the simulated camera.
    ZU3Driver::InstallProcessDriver(sim.driver);
    uint64_t tl = 0;
    ASSERT_EQ(TLOpen(&tl), GC_ERR_SUCCESS);
    bool changed = false;
    ASSERT_EQ(TLUpdateInterfaceList(tl, &changed), GC_ERR_SUCCESS);
    uint64_t iface = 0;
    ASSERT_EQ(TLOpenInterface(tl, "ZembrakGenTL_InterfaceZU3", &iface), GC_ERR_SUCCESS);
    ASSERT_EQ(IFUpdateDeviceList(iface, &changed, 1000), GC_ERR_SUCCESS);
    char id[512] = {};
    uint64_t size = sizeof id;
    ASSERT_EQ(IFGetDeviceID(iface, 0, id, &size), GC_ERR_SUCCESS);
    uint64_t dev = 0;
    ASSERT_EQ(IFOpenDevice(iface, id, 0, &dev), GC_ERR_SUCCESS);
    uint64_t port = 0;
    ASSERT_EQ(DevGetPort(dev, &port), GC_ERR_SUCCESS);
    char model[64] = {};
    size = sizeof model;
    ASSERT_EQ(GCReadPort(port, 0x0044, model, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(model, "ZU3-Sim");

    size = sizeof id;
    ASSERT_EQ(DevGetDataStreamID(dev, 0, id, &size), GC_ERR_SUCCESS);
    uint64_t stream = 0;
    ASSERT_EQ(DevOpenDataStream(dev, id, &stream), GC_ERR_SUCCESS);
    uint64_t buffer = 0;
    // The frame has 64 times 16, that is 1024 bytes, so it fits well into a buffer of 4096.
    ASSERT_EQ(DSAllocAndAnnounceBuffer(stream, 4096, &buffer), GC_ERR_SUCCESS);
    ASSERT_EQ(DSQueueBuffer(stream, buffer), GC_ERR_SUCCESS);
    uint64_t event = 0;
    // The buffer is queued and the event registered before acquisition starts, so the first frame
    // finds a place to go and someone waiting for it.
    ASSERT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    ASSERT_EQ(DSStartAcquisition(stream), GC_ERR_SUCCESS);
    Bytes payload(64 * 16);
    std::iota(payload.begin(), payload.end(), uint8_t{0});
    sim.camera->QueueFrame(1, 64, 16, 3, payload, 1024, 1024);
    uint8_t data[16] = {};
    size = sizeof data;
    ASSERT_EQ(EventGetData(event, data, &size, 10000), GC_ERR_SUCCESS);
    uint64_t delivered = 0;
    // The first eight bytes of the event data are the buffer handle. They are copied out because a
    // byte array need not be aligned for a 64-bit read.
    std::memcpy(&delivered, data, 8);
    EXPECT_EQ(delivered, buffer);
    EXPECT_EQ(DSStopAcquisition(stream), GC_ERR_SUCCESS);
    EXPECT_EQ(DevClose(dev), GC_ERR_SUCCESS);
    EXPECT_EQ(TLClose(tl), GC_ERR_SUCCESS);
    // The process driver is global and is removed last, after the device and the transport layer
    // that may use it have been closed.
    ZU3Driver::InstallProcessDriver(nullptr);
}

TEST(LibusbZU3Driver, StandsUpWithoutCameras) {
    LibusbZU3Driver driver;
    // No camera is attached here; listing works (or lists nothing without USB support) and an unknown
    // path opens nothing.
    const auto paths = driver.Enumerate();
    // An empty list passes without a check, so the test holds on machines with no camera. On
    // others each path must begin with "usb:".
    for (const auto& path : paths) {
        EXPECT_EQ(path.rfind("usb:", 0), 0u) << path;
    }
    EXPECT_EQ(driver.Open("usb:255:9.9.9"), nullptr);
}

}  // namespace
}  // namespace zembrak::GenTL
