/*
 * Calls the GenTL entry points against a simulated interface and device, and checks return codes,
 * reported sizes and which handles stay live. A test starts with one interface in the shared
 * HandleTable and opens a device from it; port, stream and event handles come from the device and
 * end with it. The table and the device counters outlast single calls, so a test that adds its own
 * modules has to remove them before TearDown expects an empty table. Refusals are told apart by
 * code: GC_ERR_INVALID_PARAMETER for a null output, GC_ERR_INVALID_HANDLE for an unknown handle,
 * GC_ERR_ERROR for a live handle of the wrong kind. One list of wrapped calls serves both handle
 * tests.
 */
#include "gentl/core/GenTLAPI.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gentl/ModuleDescriptions.h"
#include "gentl/core/DataStream.h"
#include "gentl/core/Device.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "gentl/core/HandleTable.h"
#include "tests/gentl/sim/SimDevice.h"
#include "tests/gentl/sim/SimInterface.h"
#include "tests/gentl/sim/TestModule.h"
#include "tests/support/Eventually.h"

namespace zembrak::GenTL {
namespace {

using namespace std::chrono_literals;

// The simulated interface is built with this ID, and the tests expect it back unchanged from the
// device list and from the device's ID register.
constexpr const char* kDeviceId = "ZembrakGenTL_Device_SimCam_00:11:22:33:44:55";

// Binary mode keeps line ends untranslated, so the result can be compared byte for byte. A file
// that cannot be opened yields an empty string, not an error; the caller has to check for that.
std::string ReadGeneratedFile(std::string_view fileName) {
    std::ifstream file(std::string(ZBK_BINARY_DIR) + "/generated/gentl/" + std::string(fileName),
                       std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Lowercase hex without prefix or padding, the form the description URLs carry: 4096 gives "1000".
// A 64-bit length needs at most 16 digits and the terminator, so 32 characters are enough.
std::string HexLength(std::size_t length) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", length);
    return text;
}

// An entry point that takes a module handle, and the module kind it accepts.
struct EntryPoint {
    // Used in failure messages only.
    const char* name;
    // Compared as text with Kind::name in the wrong-kind test, so the spelling has to match
    // exactly. A mismatch would stop the test from skipping the accepted kind, and DevClose would
    // then really close the device.
    const char* accepts;
    // Takes the handle alone; the wrapper supplies the other arguments, so a refusal can only be
    // about the handle.
    std::function<int32_t(uint64_t)> call;
};

// Every entry point that resolves a handle to a module of one kind, with valid other arguments; `buffer`
// receives what they write.
std::vector<EntryPoint> KindedEntryPoints(std::array<char, 256>& buffer) {
    // Wrappers that hand out the buffer capture it by reference, so the caller's array must
    // outlive the returned vector. Sizes are locals set anew in each call, because the entry
    // points use them both as capacity and as result.
    return {
        {"TLClose", "transport layer", [](uint64_t h) { return TLClose(h); }},
        {"IFClose", "interface", [](uint64_t h) { return IFClose(h); }},
        {"IFUpdateDeviceList", "interface",
         [](uint64_t h) {
             bool changed = false;
             return IFUpdateDeviceList(h, &changed, 0);
         }},
        {"IFGetNumDevices", "interface",
         [](uint64_t h) {
             uint32_t n = 0;
             return IFGetNumDevices(h, &n);
         }},
        {"IFGetDeviceID", "interface",
         [&](uint64_t h) {
             uint64_t size = buffer.size();
             return IFGetDeviceID(h, 0, buffer.data(), &size);
         }},
        {"IFGetDeviceInfo", "interface",
         [&](uint64_t h) {
             int32_t type = 0;
             uint64_t size = buffer.size();
             return IFGetDeviceInfo(h, kDeviceId, DEVICE_INFO_ID, &type, buffer.data(), &size);
         }},
        {"IFGetInfo", "interface",
         [&](uint64_t h) {
             int32_t type = 0;
             uint64_t size = buffer.size();
             return IFGetInfo(h, INTERFACE_INFO_ID, &type, buffer.data(), &size);
         }},
        {"IFOpenDevice", "interface",
         [](uint64_t h) {
             uint64_t out = 0;
             // No listed device has this ID. On an interface handle the call would give
             // GC_ERR_INVALID_ID, which differs from the codes the handle tests expect, and no
             // device would be opened.
             return IFOpenDevice(h, "nobody", 0, &out);
         }},
        {"IFOpenDeviceWithCredentials", "interface",
         [](uint64_t h) {
             uint64_t out = 0;
             return IFOpenDeviceWithCredentials(h, "nobody", 0, &out, "u", "p");
         }},
        {"DevGetPort", "device",
         [](uint64_t h) {
             uint64_t out = 0;
             return DevGetPort(h, &out);
         }},
        {"DevGetNumDataStreams", "device",
         [](uint64_t h) {
             uint32_t n = 0;
             return DevGetNumDataStreams(h, &n);
         }},
        {"DevGetDataStreamID", "device",
         [&](uint64_t h) {
             uint64_t size = buffer.size();
             return DevGetDataStreamID(h, 0, buffer.data(), &size);
         }},
        {"DevGetInfo", "device",
         [&](uint64_t h) {
             int32_t type = 0;
             uint64_t size = buffer.size();
             return DevGetInfo(h, DEVICE_INFO_ID, &type, buffer.data(), &size);
         }},
        {"DevOpenDataStream", "device",
         [](uint64_t h) {
             uint64_t out = 0;
             return DevOpenDataStream(h, "Stream1", &out);
         }},
        {"DevClose", "device", [](uint64_t h) { return DevClose(h); }},
        {"EventGetData", "event",
         [&](uint64_t h) {
             uint64_t size = buffer.size();
             // With a timeout of 0 the call would not block the test even if the handle were
             // accepted.
             return EventGetData(h, buffer.data(), &size, 0);
         }},
        {"EventKill", "event", [](uint64_t h) { return EventKill(h); }},
        {"EventClose", "event", [](uint64_t h) { return EventClose(h); }},
        {"EventWake", "event", [](uint64_t h) { return EventWake(h); }},
        {"TLUpdateInterfaceList", "transport layer",
         [](uint64_t h) {
             bool changed = false;
             return TLUpdateInterfaceList(h, &changed);
         }},
        {"TLGetNumInterfaces", "transport layer",
         [](uint64_t h) {
             uint32_t n = 0;
             return TLGetNumInterfaces(h, &n);
         }},
        {"TLGetInterfaceID", "transport layer",
         [&](uint64_t h) {
             uint64_t size = buffer.size();
             return TLGetInterfaceID(h, 0, buffer.data(), &size);
         }},
        {"TLOpenInterface", "transport layer",
         [](uint64_t h) {
             uint64_t out = 0;
             return TLOpenInterface(h, "nobody", &out);
         }},
        {"DevOpenDataStreamWithCredentials", "device",
         [](uint64_t h) {
             uint64_t out = 0;
             return DevOpenDataStreamWithCredentials(h, "Stream1", &out, "u", "p");
         }},
        {"DSAllocAndAnnounceBuffer", "stream",
         [](uint64_t h) {
             uint64_t out = 0;
             return DSAllocAndAnnounceBuffer(h, 64, &out);
         }},
        {"DSAnnounceBuffer", "stream",
         [&](uint64_t h) {
             uint64_t out = 0;
             return DSAnnounceBuffer(h, buffer.data(), buffer.size(), &out);
         }},
        {"DSQueueBuffer", "stream", [](uint64_t h) { return DSQueueBuffer(h, 1); }},
        {"DSFlushQueue", "stream", [](uint64_t h) { return DSFlushQueue(h); }},
        {"DSStartAcquisition", "stream", [](uint64_t h) { return DSStartAcquisition(h); }},
        {"DSStopAcquisition", "stream", [](uint64_t h) { return DSStopAcquisition(h); }},
        {"DSAbortStart", "stream", [](uint64_t h) { return DSAbortStart(h); }},
        {"DSGetInfo", "stream",
         [&](uint64_t h) {
             int32_t type = 0;
             uint64_t size = buffer.size();
             return DSGetInfo(h, STREAM_INFO_ID, &type, buffer.data(), &size);
         }},
        {"DSGetBufferID", "stream",
         [](uint64_t h) {
             uint64_t out = 0;
             return DSGetBufferID(h, 0, &out);
         }},
        {"DSGetBufferInfo", "stream",
         [&](uint64_t h) {
             int32_t type = 0;
             uint64_t size = buffer.size();
             return DSGetBufferInfo(h, 1, BUFFER_INFO_BASE, &type, buffer.data(), &size);
         }},
        {"DSGetBufferInfos", "stream",
         [&](uint64_t h) {
             // One query on the stack, passed as a span of length 1; both last only for this call.
             BufferInfoQuery query{BUFFER_INFO_BASE, buffer.data(), buffer.size(), 0};
             return DSGetBufferInfos(h, 1, std::span(&query, 1));
         }},
        {"DSRevokeBuffer", "stream", [](uint64_t h) { return DSRevokeBuffer(h, 1, nullptr, nullptr); }},
    };
}

// One simulated interface registered in the library context, with one listed device.
class GenTLAPITest : public ::testing::Test {
protected:
    // Runs before each test body. A failed ASSERT here skips the body, but GoogleTest still calls
    // TearDown.
    void SetUp() override {
        auto iface = std::make_unique<sim::SimInterface>(std::vector<std::string>{kDeviceId}, &stats_);
        const int32_t h = Table().Add(iface.get());
        // Handles are positive and Add reports failure with a negative value. The check comes
        // before release(), so on failure the unique_ptr still deletes the interface.
        ASSERT_GT(h, 0);
        iface_ = iface.release();  // the handle owns it now
        ifHandle_ = static_cast<uint64_t>(h);
        bool changed = false;
        // The first update goes from no devices to one, hence the reported change.
        ASSERT_EQ(IFUpdateDeviceList(ifHandle_, &changed, 100), GC_ERR_SUCCESS);
        EXPECT_TRUE(changed);
    }

    // Closes devices before the interface they came from and ignores the return codes. The two
    // counts then catch leaks: a module left in the table, or a device that was opened but not
    // closed. A test that closes its device itself clears devices_, so that a handle value that
    // may have been reused is not closed again here.
    void TearDown() override {
        for (uint64_t h : devices_) {
            DevClose(h);
        }
        IFClose(ifHandle_);
        EXPECT_EQ(Table().RegisteredCount(), 0u);
        EXPECT_EQ(stats_.devicesOpened.load(), stats_.devicesClosed.load());
    }

    static HandleTable& Table() { return HandleTable::Instance(); }

    // Uses EXPECT because ASSERT macros need a function returning void. On failure the handle
    // stays 0, and the caller's next ASSERT on it stops the test. The handle is recorded so that
    // TearDown closes it.
    uint64_t OpenDevice() {
        uint64_t h = 0;
        EXPECT_EQ(IFOpenDevice(ifHandle_, kDeviceId, 0, &h), GC_ERR_SUCCESS);
        devices_.push_back(h);
        return h;
    }

    // The interface gets a pointer to these counters, so they must outlive it and its devices;
    // TearDown closes both before the fixture is destroyed.
    sim::SimStats stats_;
    sim::SimInterface* iface_ = nullptr;
    uint64_t ifHandle_ = 0;
    // Handles that TearDown still has to close.
    std::vector<uint64_t> devices_;
};

// For the interface and the device, takes the address and length from the port's URL information,
// reads the text back through GCReadPort and compares it with the generated file. The last reads
// probe the end of the mapped range.
TEST_F(GenTLAPITest, ModuleDescriptionsReadBackByteForByteThroughThePort) {
    const uint64_t device = OpenDevice();
    struct Case {
        uint64_t handle;
        std::string_view fileName;
    };
    for (const Case& c :
         {Case{ifHandle_, descriptions::kInterfaceFileName}, Case{device, descriptions::kDeviceFileName}}) {
        SCOPED_TRACE(std::string(c.fileName));
        const std::string expected = ReadGeneratedFile(c.fileName);
        // A missing file reads as empty. Stopping here also keeps the tail checks below from
        // computing a start before the first byte.
        ASSERT_FALSE(expected.empty());

        int32_t type = -1;
        std::array<char, 512> url{};
        uint64_t size = url.size();
        ASSERT_EQ(GCGetPortURLInfo(c.handle, 0, URL_INFO_URL, &type, url.data(), &size), GC_ERR_SUCCESS);
        // The URL is scheme, file name, hex address and hex length. A description of 4096 bytes
        // would end in ";40000000;1000".
        const std::string expectedURL =
            "Local:" + std::string(c.fileName) + ";40000000;" + HexLength(expected.size());
        EXPECT_EQ(std::string(url.data()), expectedURL);
        // The reported size leaves out the terminator, although the destination must have room for
        // it.
        EXPECT_EQ(size, expectedURL.size());
        EXPECT_EQ(type, INFO_DATATYPE_STRING);

        uint64_t address = 0;
        uint64_t length = 0;
        // Set again before each query, since the call before it stored its own result size here.
        size = 8;
        ASSERT_EQ(GCGetPortURLInfo(c.handle, 0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &address, &size), 0);
        size = 8;
        ASSERT_EQ(GCGetPortURLInfo(c.handle, 0, URL_INFO_FILE_SIZE, &type, &length, &size), 0);
        EXPECT_EQ(address, 0x40000000u);
        ASSERT_EQ(length, expected.size());

        // As a camera layer reads a description file: 256-byte chunks until the text is complete.
        std::string text;
        // Advances by what was delivered, not by what was asked for, because the last chunk is
        // short: 600 bytes would arrive as 256, 256 and 88.
        for (uint64_t offset = 0; offset < length;) {
            std::array<char, 256> chunk{};
            uint64_t chunkSize = chunk.size();
            ASSERT_EQ(GCReadPort(c.handle, address + offset, chunk.data(), &chunkSize), GC_ERR_SUCCESS);
            // A successful read of 0 bytes would leave offset where it is and the loop would never
            // end.
            ASSERT_GT(chunkSize, 0u);
            text.append(chunk.data(), chunkSize);
            offset += chunkSize;
        }
        EXPECT_EQ(text, expected);

        const uint64_t end = address + length;
        std::array<char, 256> tail{};
        size = tail.size();
        // Asks for 256 bytes with 10 left. The read is cut at the end of the text and reports 10
        // instead of failing.
        ASSERT_EQ(GCReadPort(c.handle, end - 10, tail.data(), &size), GC_ERR_SUCCESS);
        EXPECT_EQ(size, 10u);
        EXPECT_EQ(std::string(tail.data(), 10), expected.substr(expected.size() - 10));

        size = tail.size();
        // Reading exactly at the end succeeds with 0 bytes, so a reader may go on until it gets
        // nothing. One byte further is an invalid address.
        EXPECT_EQ(GCReadPort(c.handle, end, tail.data(), &size), GC_ERR_SUCCESS);
        EXPECT_EQ(size, 0u);

        size = tail.size();
        EXPECT_EQ(GCReadPort(c.handle, end + 1, tail.data(), &size), GC_ERR_INVALID_ADDRESS);
    }
}

// Each row is one GCGetPortURLInfo call on the interface port, with the expected code, type, size
// and value. The rows pin the capacity limits from both sides, for instance 8 bytes enough and 7
// too few for a 64-bit address.
TEST_F(GenTLAPITest, PortURLInfoCommandTable) {
    // The embedded description's length has to agree both with the URL's last field and with
    // URL_INFO_FILE_SIZE.
    const uint64_t length = descriptions::kInterface.size();
    const std::string url = "Local:ZEMBRAK_GenTLInterface.xml;40000000;" + HexLength(length);
    struct Case {
        uint32_t urlIndex;
        int32_t command;
        // Capacity passed in; it may exceed what the value needs but not the 512-byte buffer
        // below.
        uint64_t sizeIn;
        int32_t rc;
        int32_t type;  // -1: the type is not set
        // Size after the call. Integer commands leave the passed value as it was, so 16 stays 16
        // for an 8-byte number; URL_INFO_SCHEME differs and turns 8 into 4.
        uint64_t sizeOut;
        uint64_t number;  // for integer commands
        // Expected string. Empty in failing and integer rows, which sends those to the other
        // checks in the loop.
        std::string text;
    };
    // Strings need one byte beyond their reported size: "ZEMBRAK_GenTLInterface.xml" has 26
    // characters, so a capacity of 26 is too small and 64 is enough. The type is set even when the
    // buffer is too small or there is no data, but not for an unknown command or index.
    const Case cases[] = {
        {0, URL_INFO_URL, 512, 0, INFO_DATATYPE_STRING, url.size(), 0, url},
        {0, URL_INFO_URL, url.size(), GC_ERR_BUFFER_TOO_SMALL, INFO_DATATYPE_STRING, url.size(), 0, ""},
        {0, URL_INFO_SCHEMA_VER_MAJOR, 8, 0, INFO_DATATYPE_INT32, 8, 1, ""},
        {0, URL_INFO_SCHEMA_VER_MINOR, 4, 0, INFO_DATATYPE_INT32, 4, 1, ""},
        {0, URL_INFO_FILE_VER_MAJOR, 4, 0, INFO_DATATYPE_INT32, 4, 1, ""},
        {0, URL_INFO_FILE_VER_MINOR, 4, 0, INFO_DATATYPE_INT32, 4, 1, ""},
        {0, URL_INFO_FILE_VER_SUBMINOR, 4, 0, INFO_DATATYPE_INT32, 4, 1, ""},
        {0, URL_INFO_FILE_VER_SUBMINOR, 3, GC_ERR_BUFFER_TOO_SMALL, INFO_DATATYPE_INT32, 3, 0, ""},
        {0, URL_INFO_FILE_SHA1_HASH, 64, GC_ERR_NO_DATA, INFO_DATATYPE_BUFFER, 64, 0, ""},
        {0, URL_INFO_FILE_REGISTER_ADDRESS, 8, 0, INFO_DATATYPE_UINT64, 8, 0x40000000, ""},
        {0, URL_INFO_FILE_REGISTER_ADDRESS, 7, GC_ERR_BUFFER_TOO_SMALL, INFO_DATATYPE_UINT64, 7, 0, ""},
        {0, URL_INFO_FILE_SIZE, 16, 0, INFO_DATATYPE_UINT64, 16, length, ""},
        {0, URL_INFO_SCHEME, 8, 0, INFO_DATATYPE_INT32, 4, 0, ""},
        {0, URL_INFO_FILENAME, 64, 0, INFO_DATATYPE_STRING, 26, 0, "ZEMBRAK_GenTLInterface.xml"},
        {0, URL_INFO_FILENAME, 26, GC_ERR_BUFFER_TOO_SMALL, INFO_DATATYPE_STRING, 26, 0, ""},
        {0, 11, 64, GC_ERR_INVALID_PARAMETER, -1, 64, 0, ""},
        {1, URL_INFO_URL, 512, GC_ERR_INVALID_INDEX, -1, 512, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("command " + std::to_string(c.command) + " index " + std::to_string(c.urlIndex) +
                     " size " + std::to_string(c.sizeIn));
        std::array<uint8_t, 512> buffer{};
        // A known pattern shows whether a failing call wrote to the destination.
        buffer.fill(0xAB);
        // A value outside the expected types, so that an untouched type can be recognised.
        int32_t type = -1;
        uint64_t size = c.sizeIn;
        EXPECT_EQ(GCGetPortURLInfo(ifHandle_, c.urlIndex, c.command, &type, buffer.data(), &size), c.rc);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.sizeOut);
        // Failure is tested first because failing rows also have an empty text and would otherwise
        // be compared as numbers.
        if (c.rc != 0) {
            EXPECT_EQ(buffer[0], 0xAB) << "destination written on failure";
        } else if (!c.text.empty()) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data())), c.text);
        } else if (c.type == INFO_DATATYPE_INT32) {
            int32_t value = 0;
            // Copies 4 bytes even when the reported size is 8: the value is 32 bits wide, and the
            // bytes after it still hold the fill pattern.
            std::memcpy(&value, buffer.data(), 4);
            EXPECT_EQ(static_cast<uint64_t>(value), c.number);
        } else {
            uint64_t value = 0;
            std::memcpy(&value, buffer.data(), 8);
            EXPECT_EQ(value, c.number);
        }
    }
}

// Walks the interface's device list and information calls, then the opens that must fail, and ends
// with writes to its registers.
TEST_F(GenTLAPITest, InterfaceEntryPoints) {
    uint32_t count = 0;
    ASSERT_EQ(IFGetNumDevices(ifHandle_, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    std::array<char, 256> text{};
    uint64_t size = text.size();
    ASSERT_EQ(IFGetDeviceID(ifHandle_, 0, text.data(), &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text.data(), kDeviceId);
    size = text.size();
    // With one device, 0 is the only valid index.
    EXPECT_EQ(IFGetDeviceID(ifHandle_, 1, text.data(), &size), GC_ERR_INVALID_INDEX);

    int32_t type = -1;
    size = text.size();
    ASSERT_EQ(IFGetDeviceInfo(ifHandle_, kDeviceId, DEVICE_INFO_MODEL, &type, text.data(), &size), 0);
    EXPECT_STREQ(text.data(), "SimCam");
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    size = text.size();
    EXPECT_EQ(IFGetDeviceInfo(ifHandle_, "nobody", DEVICE_INFO_MODEL, &type, text.data(), &size),
              GC_ERR_INVALID_ID);
    size = text.size();
    ASSERT_EQ(IFGetInfo(ifHandle_, INTERFACE_INFO_TLTYPE, &type, text.data(), &size), 0);
    EXPECT_STREQ(text.data(), "SIM");

    uint64_t device = 0;
    EXPECT_EQ(IFOpenDevice(ifHandle_, "nobody", 0, &device), GC_ERR_INVALID_ID);
    // The ID is valid here, so the missing output alone causes the refusal.
    EXPECT_EQ(IFOpenDevice(ifHandle_, kDeviceId, 0, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(IFOpenDeviceWithCredentials(ifHandle_, kDeviceId, 0, &device, "u", "p"),
              GC_ERR_NOT_IMPLEMENTED);
    // None of the three refused opens got as far as opening a device.
    EXPECT_EQ(stats_.devicesOpened.load(), 0);

    // Every module is a port onto its own registers: the interface image reads back what was written.
    const uint32_t selector = 0;
    size = 4;
    ASSERT_EQ(GCWritePort(ifHandle_, 0xB0000310, &selector, &size), GC_ERR_SUCCESS);
    size = 4;
    // The same 4-byte write at an address the interface does not take. The code is
    // GC_ERR_NOT_IMPLEMENTED, not the invalid-address code that bad reads give.
    EXPECT_EQ(GCWritePort(ifHandle_, 0xB0020000, &selector, &size), GC_ERR_NOT_IMPLEMENTED);
}

// Reads the device's identity through registers instead of DevGetInfo. The results fall into three
// groups: registers with a value, registers that succeed without writing, and addresses that are
// refused.
TEST_F(GenTLAPITest, DevicePseudoRegisterPage) {
    const uint64_t device = OpenDevice();
    std::array<char, 256> text{};
    uint64_t size = text.size();
    ASSERT_EQ(GCReadPort(device, Device::REG_DEV_ID, text.data(), &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text.data(), kDeviceId);
    size = text.size();
    ASSERT_EQ(GCReadPort(device, Device::REG_DEV_SERIAL_NUMBER, text.data(), &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text.data(), "SIM0001");
    size = text.size();
    ASSERT_EQ(GCReadPort(device, Device::REG_DEV_TYPE, text.data(), &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text.data(), "SIM");

    uint64_t frequency = 0;
    size = 8;
    ASSERT_EQ(GCReadPort(device, Device::DEVREG_TIMESTAMP_FREQUENCY, &frequency, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(frequency, sim::SimDevice::kTimestampFrequency);

    // The marker tells a read that delivered nothing from one that wrote an empty string.
    text.fill('#');
    size = 16;
    // This read and the next succeed but leave the destination alone, so the return code does not
    // prove that data arrived.
    EXPECT_EQ(GCReadPort(device, Device::REG_DEV_FAMILY_NAME, text.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(text[0], '#');
    size = 4;
    EXPECT_EQ(GCReadPort(device, 0xB0001008, text.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(text[0], '#');

    size = 4;
    // A text that does not fit is refused as a whole and not cut to 4 characters.
    EXPECT_EQ(GCReadPort(device, Device::REG_DEV_ID, text.data(), &size), GC_ERR_BUFFER_TOO_SMALL);
    size = 4;
    EXPECT_EQ(GCReadPort(device, 0xB0000A00, text.data(), &size), GC_ERR_INVALID_ADDRESS);
    size = 4;
    // The simulated device has no value for this register, and the read is refused like one of an
    // unmapped address.
    EXPECT_EQ(GCReadPort(device, Device::DEVREG_IP_ADDRESS, text.data(), &size), GC_ERR_INVALID_ADDRESS);
}

// Covers stream enumeration, opening by ID, and the buffer mode register behind a stream handle.
TEST_F(GenTLAPITest, DeviceStreamsAndTheirRegisters) {
    const uint64_t device = OpenDevice();
    uint32_t count = 0;
    ASSERT_EQ(DevGetNumDataStreams(device, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 2u);
    std::array<char, 64> id{};
    uint64_t size = id.size();
    ASSERT_EQ(DevGetDataStreamID(device, 1, id.data(), &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id.data(), "Stream1");
    size = id.size();
    // Two streams take indices 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(DevGetDataStreamID(device, 2, id.data(), &size), GC_ERR_INVALID_INDEX);

    uint64_t stream = 0;
    EXPECT_EQ(DevOpenDataStream(device, "Stream9", &stream), GC_ERR_INVALID_ID);
    ASSERT_EQ(DevOpenDataStream(device, "Stream0", &stream), GC_ERR_SUCCESS);

    uint32_t mode = 0;
    size = 4;
    ASSERT_EQ(GCReadPort(stream, 0xB0001000, &mode, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(mode, 2u);  // NewestOnly until the camera layer chooses
    mode = 0;
    ASSERT_EQ(GCWritePort(stream, 0xB0001000, &mode, &size), GC_ERR_SUCCESS);
    // Any value other than the 0 just written will do: the read has to replace it, otherwise the
    // comparison would pass on the old contents of the variable.
    mode = 7;
    ASSERT_EQ(GCReadPort(stream, 0xB0001000, &mode, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(mode, 0u);
    size = 8;
    // Asking for 8 bytes at the 4-byte register is refused as a bad address; it is not shortened
    // to 4.
    EXPECT_EQ(GCReadPort(stream, 0xB0001000, &mode, &size), GC_ERR_INVALID_ADDRESS);
    size = 4;
    EXPECT_EQ(GCReadPort(stream, 0xB000F000, &mode, &size), GC_ERR_INVALID_ADDRESS);

    int32_t type = -1;
    std::array<char, 256> url{};
    size = url.size();
    ASSERT_EQ(GCGetPortURLInfo(stream, 0, URL_INFO_FILENAME, &type, url.data(), &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(url.data(), "ZEMBRAK_GenTLDataStream.xml");
}

// Tries the listed entry points with a live handle of each kind they do not accept. Handles of all
// six kinds are opened first, so the refusal has to come from the module's kind and not from a
// failed lookup.
TEST_F(GenTLAPITest, EveryEntryPointRefusesAHandleOfTheWrongKind) {
    const uint64_t device = OpenDevice();
    uint64_t port = 0;
    uint64_t stream = 0;
    uint64_t event = 0;
    ASSERT_EQ(DevGetPort(device, &port), GC_ERR_SUCCESS);
    ASSERT_EQ(DevOpenDataStream(device, "Stream0", &stream), GC_ERR_SUCCESS);
    ASSERT_EQ(GCRegisterEvent(device, EVENT_ERROR, &event), GC_ERR_SUCCESS);
    // The fixture has no transport layer, so a bare module with that tag takes its place. The
    // unique_ptr keeps ownership; the table only gets the raw pointer.
    auto tl = std::make_unique<sim::TestModule>(TAG_TRANSPORT_LAYER);
    const auto tlHandle = static_cast<uint64_t>(Table().Add(tl.get()));

    struct Kind {
        const char* name;
        uint64_t handle;
    };
    const std::vector<Kind> kinds = {{"transport layer", tlHandle},
                                     {"interface", ifHandle_},
                                     {"device", device},
                                     {"port", port},
                                     {"stream", stream},
                                     {"event", event}};
    std::array<char, 256> buffer{};
    const std::vector<EntryPoint> entryPoints = KindedEntryPoints(buffer);
    for (const auto& entry : entryPoints) {
        for (const auto& kind : kinds) {
            // Skips the matching kind, since that call would act on the module, and several of the
            // calls close it. Comparing through string_view compares the characters, not the
            // pointers.
            if (std::string_view(kind.name) == entry.accepts) {
                continue;
            }
            EXPECT_EQ(entry.call(kind.handle), GC_ERR_ERROR)
                << entry.name << " with a " << kind.name << " handle";
        }
    }
    // Nothing was closed by the refused calls.
    EXPECT_EQ(Table().Lookup(tlHandle).get(), tl.get());
    EXPECT_NE(Table().Lookup(device).get(), nullptr);
    EXPECT_NE(Table().Lookup(port).get(), nullptr);
    // Event registration accepts both devices and streams, which the single accepts field cannot
    // express, so the other four kinds are tried here.
    for (const auto& kind : kinds) {
        if (std::string_view(kind.name) == "device" || std::string_view(kind.name) == "stream") {
            continue;
        }
        uint64_t out = 0;
        EXPECT_EQ(GCRegisterEvent(kind.handle, EVENT_ERROR, &out), GC_ERR_ERROR) << kind.name;
        EXPECT_EQ(GCUnregisterEvent(kind.handle, EVENT_ERROR), GC_ERR_ERROR) << kind.name;
    }
    // Has to happen before tl is destroyed, or the table would keep a dangling pointer and
    // TearDown would count an extra module.
    Table().Remove(tl.get());
}

// Same calls as the wrong-kind test, but with values that name no module at all, which must give
// the other error code.
TEST_F(GenTLAPITest, EveryEntryPointRefusesAnUnknownHandle) {
    std::array<char, 256> buffer{};
    std::vector<EntryPoint> entryPoints = KindedEntryPoints(buffer);
    // These three accept more than one kind, so they cannot be in the shared list and are added
    // only here. The accepts text is not read in this test.
    entryPoints.push_back({"GCWritePort", "any", [&](uint64_t h) {
                               uint64_t size = 4;
                               return GCWritePort(h, 0xB0000310, buffer.data(), &size);
                           }});
    entryPoints.push_back({"GCGetPortURLInfo", "any", [&](uint64_t h) {
                               int32_t type = 0;
                               uint64_t size = buffer.size();
                               return GCGetPortURLInfo(h, 0, URL_INFO_URL, &type, buffer.data(), &size);
                           }});
    entryPoints.push_back({"GCUnregisterEvent", "device or stream",
                           [](uint64_t h) { return GCUnregisterEvent(h, EVENT_ERROR); }});
    const std::size_t registered = Table().RegisteredCount();
    for (const auto& entry : entryPoints) {
        // Zero is not a valid handle, as Add returns positive values on success, and all bits set
        // lies far above the int32_t range that Add can return.
        for (uint64_t h : {uint64_t{0}, uint64_t{9999}, uint64_t{10240}, ~uint64_t{0}}) {
            EXPECT_EQ(entry.call(h), GC_ERR_INVALID_HANDLE) << entry.name << " with handle " << h;
        }
    }
    // An equal count shows that no refused call added or removed a module.
    EXPECT_EQ(Table().RegisteredCount(), registered);
}

// A required pointer that is null is refused before the handle is looked up, whatever the handle names.
TEST_F(GenTLAPITest, NullOutputsAreRefusedBeforeTheHandle) {
    const uint64_t device = OpenDevice();
    uint64_t stream = 0;
    ASSERT_EQ(DevOpenDataStream(device, "Stream0", &stream), GC_ERR_SUCCESS);
    std::array<char, 64> buffer{};
    struct Case {
        const char* name;
        std::function<int32_t(uint64_t)> call;
    };
    // Shared by the cases that pass a null ID; it has to be 0 still after all of them.
    uint64_t out = 0;
    const Case cases[] = {
        {"TLGetNumInterfaces", [](uint64_t h) { return TLGetNumInterfaces(h, nullptr); }},
        {"TLOpenInterface without an ID", [&](uint64_t h) { return TLOpenInterface(h, nullptr, &out); }},
        {"TLOpenInterface without an output", [](uint64_t h) { return TLOpenInterface(h, "IF0", nullptr); }},
        {"IFGetNumDevices", [](uint64_t h) { return IFGetNumDevices(h, nullptr); }},
        {"IFOpenDevice", [](uint64_t h) { return IFOpenDevice(h, kDeviceId, 0, nullptr); }},
        {"IFOpenDeviceWithCredentials",
         [](uint64_t h) { return IFOpenDeviceWithCredentials(h, kDeviceId, 0, nullptr, "u", "p"); }},
        {"DevGetPort", [](uint64_t h) { return DevGetPort(h, nullptr); }},
        {"DevGetNumDataStreams", [](uint64_t h) { return DevGetNumDataStreams(h, nullptr); }},
        {"DevOpenDataStream", [](uint64_t h) { return DevOpenDataStream(h, "Stream1", nullptr); }},
        {"DevOpenDataStreamWithCredentials without an ID",
         [&](uint64_t h) { return DevOpenDataStreamWithCredentials(h, nullptr, &out, "u", "p"); }},
        {"DevOpenDataStreamWithCredentials without an output",
         [](uint64_t h) { return DevOpenDataStreamWithCredentials(h, "Stream1", nullptr, "u", "p"); }},
        {"DSAllocAndAnnounceBuffer", [](uint64_t h) { return DSAllocAndAnnounceBuffer(h, 64, nullptr); }},
        {"DSAnnounceBuffer",
         [&](uint64_t h) { return DSAnnounceBuffer(h, buffer.data(), buffer.size(), nullptr); }},
        {"DSGetBufferID", [](uint64_t h) { return DSGetBufferID(h, 0, nullptr); }},
    };
    const std::size_t registered = Table().RegisteredCount();
    for (const Case& c : cases) {
        // Mixes unknown handles with live ones. If the handle were checked first, 0 would give
        // GC_ERR_INVALID_HANDLE and a live handle of another kind GC_ERR_ERROR, so one code for
        // the whole row proves the order.
        for (uint64_t h : {uint64_t{0}, ~uint64_t{0}, ifHandle_, device, stream}) {
            EXPECT_EQ(c.call(h), GC_ERR_INVALID_PARAMETER) << c.name << " with handle " << h;
        }
    }
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(Table().RegisteredCount(), registered);
    // The one open counted is the device opened at the top of this test.
    EXPECT_EQ(stats_.devicesOpened.load(), 1);
}

// Opens everything a device can have below it, closes only the device, and then checks that each
// handle has stopped resolving and that a reused number is not mistaken for the old device.
TEST_F(GenTLAPITest, DevCloseFreesThePortStreamAndEventHandles) {
    const uint64_t device = OpenDevice();
    uint64_t port = 0;
    uint64_t stream0 = 0;
    uint64_t stream1 = 0;
    uint64_t deviceEvent = 0;
    uint64_t streamEvent = 0;
    ASSERT_EQ(DevGetPort(device, &port), GC_ERR_SUCCESS);
    ASSERT_EQ(DevOpenDataStream(device, "Stream0", &stream0), GC_ERR_SUCCESS);
    ASSERT_EQ(DevOpenDataStream(device, "Stream1", &stream1), GC_ERR_SUCCESS);
    ASSERT_EQ(GCRegisterEvent(device, EVENT_ERROR, &deviceEvent), GC_ERR_SUCCESS);
    ASSERT_EQ(GCRegisterEvent(stream0, EVENT_NEW_BUFFER, &streamEvent), GC_ERR_SUCCESS);
    // Interface, device, port, two streams and two events: 1 + 1 + 1 + 2 + 2 = 7.
    EXPECT_EQ(Table().RegisteredCount(), 7u);

    ASSERT_EQ(DevClose(device), GC_ERR_SUCCESS);
    // The device is gone and its number is handed out again below, so TearDown must not close it
    // once more.
    devices_.clear();
    EXPECT_EQ(stats_.devicesClosed.load(), 1);
    EXPECT_EQ(stats_.devicesDestroyed.load(), 1);
    EXPECT_EQ(Table().RegisteredCount(), 1u);  // the interface alone

    std::array<char, 64> buffer{};
    uint64_t size = 4;
    EXPECT_EQ(GCReadPort(port, 0, buffer.data(), &size), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(GCReadPort(stream0, 0xB0001000, buffer.data(), &size), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(GCReadPort(stream1, 0xB0001000, buffer.data(), &size), GC_ERR_INVALID_HANDLE);
    uint64_t out = 0;
    EXPECT_EQ(GCRegisterEvent(stream0, EVENT_NEW_BUFFER, &out), GC_ERR_INVALID_HANDLE);
    for (uint64_t event : {deviceEvent, streamEvent}) {
        size = buffer.size();
        EXPECT_EQ(EventGetData(event, buffer.data(), &size, 0), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(EventKill(event), GC_ERR_INVALID_HANDLE);
    }
    EXPECT_EQ(DevClose(device), GC_ERR_INVALID_HANDLE);

    // Handles are reused lowest first: a stale device handle now names another kind of module.
    auto other = std::make_unique<sim::TestModule>(TAG_PORT);
    ASSERT_EQ(static_cast<uint64_t>(Table().Add(other.get())), device);
    // The number resolves again, so the answer changes from GC_ERR_INVALID_HANDLE to GC_ERR_ERROR:
    // the kind check keeps a stale handle from closing a stranger.
    EXPECT_EQ(DevClose(device), GC_ERR_ERROR);
    EXPECT_EQ(DevGetPort(device, &out), GC_ERR_ERROR);
    // Removed while other still exists, so that the table is left with the interface alone.
    Table().Remove(other.get());
}

// Fills the table so that the device opens but finds no free handle. IFOpenDevice then has to undo
// the open itself, because the caller gets no handle to close it with.
TEST_F(GenTLAPITest, AnOpenedDeviceThatCannotBeRegisteredIsClosedAndDeleted) {
    std::vector<std::unique_ptr<sim::TestModule>> fillers;
    for (;;) {
        auto filler = std::make_unique<sim::TestModule>(TAG_PORT);
        // The module that no longer fits was never registered and is deleted on leaving the loop.
        // The others move into the vector as pointers, so their addresses in the table stay valid
        // when it grows.
        if (Table().Add(filler.get()) < 0) {
            break;
        }
        fillers.push_back(std::move(filler));
    }
    // An arbitrary value that must survive, showing that the output is not touched on failure.
    uint64_t device = 12345;
    EXPECT_EQ(IFOpenDevice(ifHandle_, kDeviceId, 0, &device), GC_ERR_RESOURCE_EXHAUSTED);
    EXPECT_EQ(device, 12345u);
    EXPECT_EQ(stats_.devicesOpened.load(), 1);
    EXPECT_EQ(stats_.devicesClosed.load(), 1);
    EXPECT_EQ(stats_.devicesDestroyed.load(), 1);
    // Frees the slots before the fillers are deleted, and leaves TearDown only the interface to
    // close.
    for (const auto& filler : fillers) {
        Table().Remove(filler.get());
    }
}

// Takes events through registering, reading, killing and unregistering, mostly on the device's
// error event.
TEST_F(GenTLAPITest, EventEntryPoints) {
    const uint64_t device = OpenDevice();
    uint64_t port = 0;
    uint64_t stream = 0;
    ASSERT_EQ(DevGetPort(device, &port), GC_ERR_SUCCESS);
    ASSERT_EQ(DevOpenDataStream(device, "Stream0", &stream), GC_ERR_SUCCESS);
    // The raw pointer gives the test the device's own event object, to look at and post to. It is
    // valid while the device stays open, which here is until TearDown.
    auto* dev = dynamic_cast<Device*>(Table().Lookup(device).get());
    ASSERT_NE(dev, nullptr);

    uint64_t event = 0;
    // A device offers only EVENT_ERROR here and a stream only EVENT_NEW_BUFFER; the wrong pairing
    // is refused and registers nothing.
    EXPECT_EQ(GCRegisterEvent(device, EVENT_NEW_BUFFER, &event), GC_ERR_NOT_AVAILABLE);
    EXPECT_FALSE(dev->DeviceEvent().IsRegistered());
    EXPECT_EQ(GCRegisterEvent(stream, EVENT_ERROR, &event), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(GCRegisterEvent(device, EVENT_ERROR, nullptr), GC_ERR_INVALID_PARAMETER);

    ASSERT_EQ(GCRegisterEvent(device, EVENT_ERROR, &event), GC_ERR_SUCCESS);
    EXPECT_TRUE(dev->DeviceEvent().IsRegistered());
    uint64_t again = 0;
    // Registering the same event twice is not an error: it prints this notice and returns the
    // handle already given out. The capture must surround just this call, as the text is compared
    // exactly.
    testing::internal::CaptureStdout();
    ASSERT_EQ(GCRegisterEvent(device, EVENT_ERROR, &again), GC_ERR_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "check handle\n");
    EXPECT_EQ(again, event);

    // A heartbeat posts its error text; the consumer reads it through the handle.
    dev->DeviceEvent().Push(EventData::Error("Heartbeat timeout\n", 1024));
    std::array<char, 1024> text{};
    // The item takes 1024 bytes whatever the length of its text, so 16 is too small. The refused
    // read leaves the item queued, and the next call with enough room gets it without a second
    // Push.
    uint64_t size = 16;
    EXPECT_EQ(EventGetData(event, text.data(), &size, 0), GC_ERR_BUFFER_TOO_SMALL);
    size = text.size();
    ASSERT_EQ(EventGetData(event, text.data(), &size, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 1024u);
    EXPECT_STREQ(text.data(), "Heartbeat timeout\n");

    auto waiter = std::async(std::launch::async, [&] {
        std::array<char, 1024> data{};
        uint64_t dataSize = data.size();
        return EventGetData(event, data.data(), &dataSize, 60000);
    });
    // The thread may not be waiting yet at the first kill, so the kill is repeated every 20 ms
    // until the waiter has returned, long before its 60-second timeout.
    while (waiter.wait_for(20ms) != std::future_status::ready) {
        ASSERT_EQ(EventKill(event), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(waiter.get(), GC_ERR_ABORT);

    ASSERT_EQ(GCUnregisterEvent(device, EVENT_ERROR), GC_ERR_SUCCESS);
    EXPECT_FALSE(dev->DeviceEvent().IsRegistered());
    size = text.size();
    // Unregistering ends the event's handle, though the device remains open.
    EXPECT_EQ(EventGetData(event, text.data(), &size, 0), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(GCUnregisterEvent(device, EVENT_NEW_BUFFER), GC_ERR_NOT_AVAILABLE);

    uint64_t streamEvent = 0;
    ASSERT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &streamEvent), GC_ERR_SUCCESS);
    ASSERT_EQ(GCUnregisterEvent(stream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
    EXPECT_EQ(EventKill(streamEvent), GC_ERR_INVALID_HANDLE);
}

// Ends a blocked wait in two ways, by unregistering the event and by closing the device, and in
// between checks that a new registration works normally.
TEST_F(GenTLAPITest, UnregisteringOrClosingEndsEventWaitsAndRegisteringOpensThemAgain) {
    const uint64_t device = OpenDevice();
    uint64_t stream = 0;
    ASSERT_EQ(DevOpenDataStream(device, "Stream0", &stream), GC_ERR_SUCCESS);
    auto* opened = dynamic_cast<DataStream*>(Table().Lookup(stream).get());
    ASSERT_NE(opened, nullptr);
    // Refers into the stream, so it must not be used after DevClose below.
    Event& streamEvent = opened->StreamEvent();
    // Each call has its own buffer, so the waiting thread and the test thread share no data. 16
    // bytes are enough for one new-buffer item.
    const auto wait = [](uint64_t handle, uint64_t timeoutMs) {
        std::array<uint8_t, 16> data{};
        uint64_t size = data.size();
        return EventGetData(handle, data.data(), &size, timeoutMs);
    };
    // Polls until one thread is really blocked on the event. Without it, the unregister or close
    // could come before the wait and the test would not exercise the wake-up.
    const auto asleep = [&] { return zembrak::test::Eventually([&] { return streamEvent.Waiting() == 1; }); };

    uint64_t event = 0;
    ASSERT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    // With no timeout, only the unregister below can end this wait. The lambda reads event by
    // reference, so the variable is assigned again only after this waiter has finished.
    auto waiter = std::async(std::launch::async, [&] { return wait(event, GENTL_INFINITE); });
    ASSERT_TRUE(asleep());
    ASSERT_EQ(GCUnregisterEvent(stream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
    // Limits how long the test waits for the wake-up before it reports a failure.
    ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), GC_ERR_ABORT);

    // Registered again, the event blocks and delivers as before.
    ASSERT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    // A timeout and not an abort: the earlier cancellation does not carry over into the new
    // registration.
    EXPECT_EQ(wait(event, 20), GC_ERR_TIMEOUT);
    streamEvent.Push(EventData::NewBuffer(1, 0));
    EXPECT_EQ(wait(event, 0), GC_ERR_SUCCESS);

    // Closing the device deletes the stream and its event under a waiter that holds no module.
    waiter = std::async(std::launch::async, [&] { return wait(event, GENTL_INFINITE); });
    ASSERT_TRUE(asleep());
    ASSERT_EQ(DevClose(device), GC_ERR_SUCCESS);
    devices_.clear();
    ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
    // The waiter already blocked is told of the abort, while a call made after the close no longer
    // finds the handle.
    EXPECT_EQ(waiter.get(), GC_ERR_ABORT);
    EXPECT_EQ(wait(event, 0), GC_ERR_INVALID_HANDLE);
}

// The first three calls are wrong twice, with handle 0 and a null output, and the null output
// decides the code. The loop then passes valid outputs, so that only the handle is left to refuse.
TEST_F(GenTLAPITest, NullOutputsAndUnknownHandles) {
    EXPECT_EQ(DevGetPort(0, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DevGetNumDataStreams(0, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DevOpenDataStream(0, "Stream0", nullptr), GC_ERR_INVALID_PARAMETER);
    uint64_t out = 0;
    uint32_t count = 0;
    std::array<char, 16> buffer{};
    uint64_t size = buffer.size();
    for (uint64_t h : {uint64_t{0}, uint64_t{9999}, uint64_t{10240}, ~uint64_t{0}}) {
        EXPECT_EQ(DevGetPort(h, &out), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(IFGetNumDevices(h, &count), GC_ERR_INVALID_HANDLE);
        // The address lies in the range where live ports serve their description, so the handle
        // alone is at fault.
        EXPECT_EQ(GCReadPort(h, 0x40000000, buffer.data(), &size), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(GCRegisterEvent(h, EVENT_ERROR, &out), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(EventKill(h), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(DevClose(h), GC_ERR_INVALID_HANDLE);
    }
}

}  // namespace
}  // namespace zembrak::GenTL
