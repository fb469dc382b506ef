/*
 * Checks the behaviour that simulated modules get from their base classes: description and
 * register reads, the device list, opening a device, and event registration. Modules are built
 * directly, without a handle table, and report through GenTL error codes. Size arguments work in
 * both directions, giving the capacity on entry and the byte count on return, so they are set
 * again before each access. Device and stream tests follow the life cycle, since ports and streams
 * exist only while the device is open.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "tests/gentl/sim/SimDevice.h"
#include "tests/gentl/sim/SimInterface.h"
#include "tests/gentl/sim/TestModule.h"

namespace zembrak::GenTL {
namespace {

TEST(ModuleBase, AModuleWithoutDescriptionHasNoData) {
    sim::TestModule module(TAG_PORT);
    std::array<char, 16> buffer{};
    uint64_t size = buffer.size();
    EXPECT_EQ(module.Read(0x40000000, buffer.data(), &size), GC_ERR_NO_DATA);
    EXPECT_EQ(module.Tag(), TAG_PORT);
}

TEST(ModuleBase, DescriptionReadsOutsideTheTextAreRefused) {
    sim::SimStats stats;
    sim::SimInterface iface({}, &stats);
    std::array<char, 16> buffer{};
    uint64_t size = buffer.size();
    // The qualified call picks Base's own Read, so the description is read without going through
    // any override in the interface.
    ASSERT_EQ(iface.Base::Read(0x40000000, buffer.data(), &size), GC_ERR_SUCCESS);
    // The read fills the buffer without promising a terminator, so the comparison takes exactly
    // five characters.
    EXPECT_EQ(std::string(buffer.data(), 5), "<?xml");
    size = buffer.size();
    // This is one byte below the start of the description at 0x40000000.
    EXPECT_EQ(iface.Base::Read(0x3FFFFFFF, buffer.data(), &size), GC_ERR_INVALID_ADDRESS);
    size = ~uint64_t{0};  // a huge request is cut to what remains
    // The vector is exactly as long as the description, so a read that did not cut the request
    // would write past its end.
    std::vector<char> all(iface.Description().size());
    ASSERT_EQ(iface.Base::Read(0x40000000, all.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, all.size());
}

TEST(InterfaceBase, FreshInterfaceHasNoDevicesAndAnImageWithIgnoredLowBits) {
    sim::SimStats stats;
    sim::SimInterface iface({"a", "b"}, &stats);
    EXPECT_EQ(iface.Tag(), 0x10003);
    // The two IDs given to the constructor are not listed until UpdateDeviceList runs, so index 0
    // is still invalid here.
    EXPECT_EQ(iface.GetNumDevices(), 0u);
    std::array<char, 16> id{};
    uint64_t size = id.size();
    EXPECT_EQ(iface.GetDeviceID(0, id.data(), &size), GC_ERR_INVALID_INDEX);
    bool changed = false;
    ASSERT_EQ(iface.UpdateDeviceList(&changed, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(iface.GetNumDevices(), 2u);
    EXPECT_EQ(iface.ClearDeviceList(), GC_ERR_SUCCESS);
    EXPECT_EQ(iface.GetNumDevices(), 0u);
    // Clearing the list destroys the device objects as well as emptying it, one for each ID.
    EXPECT_EQ(stats.devicesDestroyed.load(), 2);

    const uint32_t value = 0xA1B2C3D4;
    size = 4;
    // The lowest two address bits are dropped: 0xB0000313 and 0xB0000310 name the same 4-byte
    // register.
    ASSERT_EQ(iface.Write(0xB0000313, &value, &size), GC_ERR_SUCCESS);
    uint32_t back = 0;
    size = 4;
    ASSERT_EQ(iface.Read(0xB0000310, &back, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(back, value);
    // Eight bytes from 0xB001FFFC would run up to 0xB0020003. The call must fail before copying,
    // as back holds only four bytes.
    size = 8;
    EXPECT_EQ(iface.Read(0xB001FFFC, &back, &size), GC_ERR_INVALID_ADDRESS);
}

TEST(DeviceBase, ClosedDeviceAndEventRegistration) {
    sim::SimStats stats;
    sim::SimDevice device("dev", &stats);
    uint32_t count = 7;
    EXPECT_EQ(device.GetNumDataStreams(&count), GC_ERR_ERROR);
    // The null check comes before the state check, so even a closed device answers with
    // INVALID_PARAMETER here.
    EXPECT_EQ(device.GetNumDataStreams(nullptr), GC_ERR_INVALID_PARAMETER);
    Port* port = nullptr;
    EXPECT_EQ(device.GetPort(&port), GC_ERR_NOT_AVAILABLE);

    Event* event = nullptr;
    EXPECT_EQ(device.RegisterEvent(EVENT_NEW_BUFFER, &event), GC_ERR_NOT_AVAILABLE);
    EXPECT_FALSE(device.DeviceEvent().IsRegistered());
    ASSERT_EQ(device.RegisterEvent(EVENT_ERROR, &event), GC_ERR_SUCCESS);
    // Registration hands out the device's own event object, not a new one, so the pointer can
    // still be queried after unregistering.
    EXPECT_EQ(event, &device.DeviceEvent());
    EXPECT_TRUE(event->IsRegistered());
    ASSERT_EQ(device.UnregisterEvent(EVENT_ERROR, &event), GC_ERR_SUCCESS);
    EXPECT_FALSE(event->IsRegistered());

    ASSERT_EQ(device.Open(0), GC_ERR_SUCCESS);
    EXPECT_EQ(device.GetNumDataStreams(&count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(device.GetPort(&port), GC_ERR_SUCCESS);
    EXPECT_EQ(port->Tag(), 0x40003);
    EXPECT_EQ(device.Close(), GC_ERR_SUCCESS);
    // Close drops the port and the streams, so pointers obtained while the device was open must
    // not be used from here on.
    EXPECT_EQ(device.CurrentPort(), nullptr);
    EXPECT_TRUE(device.OpenedStreams().empty());
}

TEST(DataStreamBase, OffersOnlyTheNewBufferEvent) {
    sim::SimStats stats;
    sim::SimDevice device("dev", &stats);
    ASSERT_EQ(device.Open(0), GC_ERR_SUCCESS);
    // The stream belongs to the open device and is only borrowed here.
    DataStream* stream = device.OpenedStreams().front();
    EXPECT_EQ(stream->Tag(), 0x80003);
    Event* event = nullptr;
    EXPECT_EQ(stream->RegisterEvent(EVENT_ERROR, &event), GC_ERR_NOT_AVAILABLE);
    ASSERT_EQ(stream->RegisterEvent(EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    EXPECT_TRUE(stream->StreamEvent().IsRegistered());
    // Unregistering the wrong event type is refused and does not disturb the registration, which
    // the next call can still end.
    EXPECT_EQ(stream->UnregisterEvent(EVENT_ERROR, &event), GC_ERR_NOT_AVAILABLE);
    ASSERT_EQ(stream->UnregisterEvent(EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    EXPECT_FALSE(stream->StreamEvent().IsRegistered());
    EXPECT_EQ(stream->BufferHandlingMode(), 2u);
    EXPECT_EQ(stream->ReadStacked({}), GC_ERR_NOT_IMPLEMENTED);
}

}  // namespace
}  // namespace zembrak::GenTL
