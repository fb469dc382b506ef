// The HXS and JWD interface, device and data-stream modules: the interfaces from literal discovery records,
// the devices and streams against the simulated cameras on loopback (HTTPS port and ZBKSP/1.0 stream
// server in one peer, which checks every login and digest itself).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gentl/core/EventData.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "gentl/gev/GVCPCodec.h"
#include "gentl/core/InterfaceFactory.h"
#include "gentl/core/ModuleTypeTag.h"
#include "gentl/core/StreamFrameHeader.h"
#include "gentl/https/DataStreamHXS.h"
#include "gentl/https/DataStreamJWD.h"
#include "gentl/https/DeviceHXS.h"
#include "gentl/https/DeviceJWD.h"
#include "gentl/https/InterfaceHXS.h"
#include "gentl/https/InterfaceJWD.h"
#include "gentl/zbk/InterfaceZBK.h"
#include "gentl/https/PortHXS.h"
#include "gentl/https/PortJWD.h"
#include "gentl/https/ReconnectBackoff.h"
#include "platform/ByteOrder.h"
#include "tests/https/HTTPSSim.h"
#include "tests/https/HTTPSTestUtil.h"
#include "tests/support/Eventually.h"

namespace {

using namespace zembrak::GenTL;
using namespace zembrak::testing;
using Clock = std::chrono::steady_clock;
using zembrak::test::Eventually;
using zembrak::test::WaitUntilOtherThreadsBlock;
using namespace std::chrono_literals;

constexpr uint32_t kAccessControl = 3;

// The bytes of a register as the simulated camera's memory holds them: LE32(1) is 01 00 00 00. It
// serves both to set a register and to compare one read back.
std::string LE32(uint32_t value) {
    std::array<uint8_t, 4> bytes{};
    zembrak::platform::StoreLE32(bytes, 0, value);
    return std::string(bytes.begin(), bytes.end());
}

uint32_t NetOrder(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t value = 0;
    std::memcpy(&value, bytes, 4);
    return value;
}

// ---- Interfaces ------------------------------------------------------------------------------------

NetworkAdapterRecord Adapter() {
    NetworkAdapterRecord a;
    a.mac = {0x52, 0x54, 0x00, 0xab, 0xcd, 0xef};
    a.addresses = {{NetOrder(10, 0, 0, 5), NetOrder(255, 255, 255, 0)}};
    a.up = true;
    NetworkAdapterRecord::SetName(a.adapterName, "eth3");
    NetworkAdapterRecord::SetName(a.description, "Camera port");
    return a;
}

DeviceDiscoveryRecord Record(const std::string& serial, int32_t marker) {
    GVCP::DiscoveryIdentity id;
    id.serial = serial;
    id.classMarker = marker;
    id.manufacturer = "Vendor";
    id.model = "Model-" + serial;
    // The last character of the serial becomes the last MAC byte, so each device ID can be
    // foretold: "A7" ends in '7', which is 0x37, and "B2" gives 0x32. The serial must not be
    // empty, as back() needs a character.
    id.mac = {0x00, 0x11, 0x1C, 0x00, 0x00, static_cast<uint8_t>(serial.back())};
    id.address = {10, 0, 0, 20};
    id.mask = {255, 255, 255, 0};
    DeviceDiscoveryRecord record;
    // The identity is packed into a discovery payload, so the interfaces have to read their data
    // out of acknowledge bytes and are not handed ready fields.
    record.acknowledge = GVCP::BuildDiscoveryPayload(id);
    return record;
}

// What differs between the two families in the interface test: the marker that picks their
// records, the module tag and a factory for the interface. The factories capture nothing, so they
// convert to plain function pointers.
struct FamilyCase {
    const char* type;
    int32_t marker;
    int32_t tag;
    std::unique_ptr<NetworkInterface> (*make)(const NetworkAdapterRecord*);
};

const FamilyCase kFamilies[] = {
    {"HXS", GVCP::kMarkerHXS, 0x10005,
     [](const NetworkAdapterRecord* a) -> std::unique_ptr<NetworkInterface> {
         return std::make_unique<InterfaceHXS>("HXS", a);
     }},
    {"JWD", GVCP::kMarkerJWD, 0x10004,
     [](const NetworkAdapterRecord* a) -> std::unique_ptr<NetworkInterface> {
         return std::make_unique<InterfaceJWD>("JWD", a);
     }},
};

std::string DeviceIdAt(Interface& iface, uint32_t index) {
    char id[256] = {};
    uint64_t size = sizeof id;
    EXPECT_EQ(iface.GetDeviceID(index, id, &size), GC_ERR_SUCCESS);
    return id;
}

TEST(HTTPSInterfaces, KeepTheirMarkerSortedBySerialAndOpenOnlyWithCredentials) {
    const NetworkAdapterRecord adapter = Adapter();
    for (const FamilyCase& family : kFamilies) {
        SCOPED_TRACE(family.type);
        auto iface = family.make(&adapter);
        EXPECT_EQ(iface->Tag(), family.tag);
        EXPECT_EQ(iface->TLType(), family.type);
        char id[128] = {};
        uint64_t size = sizeof id;
        ASSERT_EQ(iface->GetID(id, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(std::string(id),
                  std::string("ZembrakGenTL_Interface") + family.type + "_52:54:00:ab:cd:ef");

        // One record of every marker, the family's two with serials B2 then A7.
        const std::vector<DeviceDiscoveryRecord> records = {
            Record("G1", GVCP::kMarkerGigEVision),
            Record("B2", family.marker),
            Record("Z1", GVCP::kMarkerZBK),
            Record("H9", family.marker == GVCP::kMarkerHXS ? GVCP::kMarkerJWD : GVCP::kMarkerHXS),
            Record("X1", 253),
            Record("A7", family.marker)};
        // Of the six records only two carry this family's marker. B2 comes before A7 in the input,
        // so finding A7 at index 0 shows the sorting.
        bool changed = false;
        ASSERT_EQ(iface->UpdateDeviceListFromRecords(records, &changed), GC_ERR_SUCCESS);
        EXPECT_TRUE(changed);
        ASSERT_EQ(iface->GetNumDevices(), 2u);
        EXPECT_EQ(DeviceIdAt(*iface, 0), "ZembrakGenTL_Device_Model-A7_00:11:1c:00:00:37");
        EXPECT_EQ(DeviceIdAt(*iface, 1), "ZembrakGenTL_Device_Model-B2_00:11:1c:00:00:32");

        // Opening: never without credentials; a failed credential open hands out a device that the
        // entry point then drops; unknown and null IDs.
        std::unique_ptr<Device> device;
        const std::string first = DeviceIdAt(*iface, 0);
        // The family refuses an open without credentials even for an ID it knows, and leaves the
        // caller's pointer empty.
        EXPECT_EQ(iface->OpenDevice(first.c_str(), kAccessControl, &device), GC_ERR_NOT_IMPLEMENTED);
        EXPECT_EQ(device, nullptr);
        EXPECT_EQ(iface->OpenDeviceWithCredentials("nope", kAccessControl, &device, "u", "p"),
                  GC_ERR_INVALID_ID);
        EXPECT_EQ(iface->OpenDeviceWithCredentials(nullptr, kAccessControl, &device, "u", "p"),
                  GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(iface->OpenDeviceWithCredentials(first.c_str(), kAccessControl, &device, "", "p"),
                  GC_ERR_ERROR);
        ASSERT_NE(device, nullptr);
        // A device tag is its interface's tag plus 0x10000: 0x10005 for HXS becomes 0x20005.
        EXPECT_EQ(device->Tag(), family.tag + 0x10000);
        EXPECT_EQ(iface->GetNumDevices(), 2u) << "the list keeps its entry";

        // Text answers from the record; the camera values are not asked for without a login.
        char text[256] = {};
        int32_t type = 0;
        // The size goes in as the room available and comes back as the length written, so it has
        // to be set again before each call.
        size = sizeof text;
        ASSERT_EQ(iface->GetDeviceInfo(first.c_str(), DEVICE_INFO_TLTYPE, &type, text, &size),
                  GC_ERR_SUCCESS);
        EXPECT_STREQ(text, family.type);
        size = sizeof text;
        ASSERT_EQ(iface->GetDeviceInfo(first.c_str(), DEVICE_INFO_DISPLAYNAME, &type, text, &size),
                  GC_ERR_SUCCESS);
        EXPECT_EQ(std::string(text), "Vendor " + first);
        // Answered without a request to the camera, which could wait out its time-out (3 s).
        int32_t access = 0;
        size = sizeof access;
        const auto start = Clock::now();
        EXPECT_EQ(iface->GetDeviceInfo(first.c_str(), DEVICE_INFO_ACCESS_STATUS, &type, &access, &size),
                  GC_ERR_HTTPS_READ);
        uint64_t frequency = 0;
        size = sizeof frequency;
        EXPECT_EQ(
            iface->GetDeviceInfo(first.c_str(), DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, &frequency, &size),
            GC_ERR_HTTPS_READ);
        // The bound lies under the 3 s request time-out, so an answer that had waited for a camera
        // would show.
        EXPECT_LT(Clock::now() - start, 2500ms);

        // A list without the family's records is empty and still changed.
        changed = false;
        ASSERT_EQ(iface->UpdateDeviceListFromRecords({Record("G2", 0)}, &changed), GC_ERR_SUCCESS);
        EXPECT_TRUE(changed);
        EXPECT_EQ(iface->GetNumDevices(), 0u);
    }
}

TEST(HTTPSInterfaces, RegisteredBetweenTheUSBAndTheZBKFamilies) {
    std::vector<std::string> order;
    for (const auto& family : InterfaceFactory::Instance().Families()) {
        order.push_back(family.typeText);
    }
    const auto at = [&](const char* type) {
        // For a type that is not registered, find gives the end and the result is order.size().
        return std::find(order.begin(), order.end(), type) - order.begin();
    };
    // Shows that JWD was found at all; without it the comparisons below could rest on the index
    // that stands for a missing type.
    ASSERT_LT(at("JWD"), static_cast<std::ptrdiff_t>(order.size()));
    EXPECT_LT(at("GEV"), at("JWD"));
    EXPECT_LT(at("JWD"), at("HXS"));
    EXPECT_LT(at("HXS"), at("ZBK"));
}

TEST(HTTPSCameraSimulator, DescriptionIsValidGenApi) {
    const std::string command = "xmllint --noout --schema '" + std::string(ZBK_SOURCE_DIR) +
                                "/ZembrakCameraAPI/GenICam/schema/GenApiSchema_Version_1_1.xsd' '" +
                                std::string(ZBK_SOURCE_DIR) + "/sim/common_py/https_camera.xml' 2>&1";
    // xmllint ends with 0 only when the description parses and fits the schema; a missing tool or
    // file makes the test fail as well.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// ---- Devices and streams against a simulated camera -----------------------------------------------

enum class Family { HXS, JWD };

// A simulated camera of one family on 127.0.0.1 with its stream server, and a device aimed at it.
class HTTPSCameraFixture : public testing::Test {
protected:
    static constexpr const char* kHXSModel = "HX-100";
    static constexpr const char* kJWDModel = "JW-200";

    bool HXS() const { return family_ == Family::HXS; }

    void StartCamera(std::vector<std::string> extra = {}) {
        HTTPSSim::Options options;
        options.family = HXS() ? HTTPSSim::Family::HXS : HTTPSSim::Family::JWD;
        // Stream port 0 leaves the choice of a free port to the simulator. The port in use is
        // asked for below, where substr drops the three characters in front of the number.
        options.extra = {"--model", HXS() ? kHXSModel : kJWDModel, "--stream-port", "0"};
        options.extra.insert(options.extra.end(), extra.begin(), extra.end());
        // Assigning a second simulator destroys the first, so a test may call this again to bring
        // up a new camera. Its ports can differ, and a device made earlier keeps the old ones
        // until SetEndpoints is called.
        sim_ = std::make_unique<HTTPSSim>(options);
        streamPort_ = static_cast<uint16_t>(std::stoi(sim_->Peer().Command("stream-port").substr(3)));
    }

    // The second MAC byte can be chosen because the JWD stream derives its model flag from it; the
    // default 0x52 is an unflagged model.
    DeviceDiscoveryRecord CameraRecordOf(uint8_t macByte1 = 0x52) const {
        return CameraRecord(HXS() ? kHXSModel : kJWDModel, {0x00, macByte1, 0x1c, 0x01, 0x02, 0x03},
                            HXS() ? GVCP::kMarkerHXS : GVCP::kMarkerJWD);
    }

    std::unique_ptr<DeviceHTTPS> MakeDevice(uint8_t macByte1 = 0x52) {
        std::unique_ptr<DeviceHTTPS> device;
        if (HXS()) {
            device = std::make_unique<DeviceHXS>(CameraRecordOf(macByte1));
        } else {
            device = std::make_unique<DeviceJWD>(CameraRecordOf(macByte1));
        }
        // Without a simulator the device is aimed at a closed port. The ports are read here, so a
        // test that needs a camera calls StartCamera before this.
        device->SetEndpoints({sim_ ? sim_->Port() : ClosedPort(), streamPort_,
                              TestPKI::TrustFile(TestPKI::Get().File("ca.pem"))});
        return device;
    }

    // Requests of the register interface that touched `address`: an HXS query or JSON body, a JWD form.
    int RegisterRequests(uint32_t address) {
        // Addresses stand in the requests as decimal numbers. The closing & or quote belongs to
        // the search text, so that 2560 does not match 25600.
        const std::string form = "address=" + std::to_string(address) + "&";
        const std::string json = "\"address\":\"" + std::to_string(address) + "\"";
        int count = 0;
        for (const auto& r : sim_->Requests()) {
            // A request that matches in more than one place still counts once.
            const bool hit = r.target.find(form) != std::string::npos ||
                             r.body.find(form) != std::string::npos || r.body.find(json) != std::string::npos;
            count += hit ? 1 : 0;
        }
        return count;
    }

    int StreamHandshakes() {
        const std::string stats = sim_->Peer().Command("stream-log stats");
        // The 11 skips the length of "handshakes="; stoi then reads up to the first character that
        // is not a digit.
        return std::stoi(stats.substr(stats.find("handshakes=") + 11));
    }

    Family family_ = Family::HXS;
    std::unique_ptr<HTTPSSim> sim_;
    uint16_t streamPort_ = 0;
};

class HTTPSCameraTest : public HTTPSCameraFixture, public testing::WithParamInterface<Family> {
protected:
    // Set in the constructor, before any helper of the fixture asks for the family.
    HTTPSCameraTest() { family_ = GetParam(); }
};

TEST_P(HTTPSCameraTest, ClosedDeviceAnswersFromItsRecordAndRefusesWhatNeedsAnOpenCamera) {
    // No camera is started in this test, so whatever succeeds below is answered from the record
    // alone.
    auto device = MakeDevice();
    EXPECT_EQ(device->Tag(), HXS() ? 0x20005 : 0x20004);
    char text[256] = {};
    uint64_t size = sizeof text;
    ASSERT_EQ(device->GetID(text, &size), GC_ERR_SUCCESS);
    const std::string id =
        std::string("ZembrakGenTL_Device_") + (HXS() ? kHXSModel : kJWDModel) + "_00:52:1c:01:02:03";
    EXPECT_EQ(text, id);
    int32_t type = 0;
    size = sizeof text;
    ASSERT_EQ(device->GetInfo(DEVICE_INFO_DISPLAYNAME, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(text), "Zembrak " + id);
    size = sizeof text;
    EXPECT_EQ(device->GetInfo(99, &type, text, &size), GC_ERR_INVALID_PARAMETER);
    // Four bytes cannot hold the ID, so the call must report the short buffer and not cut the
    // text.
    size = 4;
    EXPECT_EQ(device->GetInfo(DEVICE_INFO_ID, &type, text, &size), GC_ERR_BUFFER_TOO_SMALL);

    EXPECT_EQ(device->Open(kAccessControl), GC_ERR_NOT_IMPLEMENTED);
    // Credentials with an empty part are refused in the same way as an open that fails.
    EXPECT_EQ(device->OpenWithCredentials(kAccessControl, "admin", ""), GC_ERR_ERROR);
    Port* port = nullptr;
    EXPECT_EQ(device->GetPort(&port), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(device->OpenDataStreamWithCredentials("x", "admin", "secret"), GC_ERR_ERROR);
    // Closing a device that is not open counts as success, so clean-up code may call it without
    // asking first.
    EXPECT_EQ(device->Close(), GC_ERR_SUCCESS);
}

TEST_P(HTTPSCameraTest, OpenLogsInReadsThroughItsPortAndCloseGivesUpControl) {
    StartCamera({"--heartbeat-ms", "700"});
    // The length is given because the text holds zero bytes; without it the string would end at
    // the first one. Read as one big-endian number, the eight bytes are 0x05F5E100, the 100000000
    // expected as frequency below.
    sim_->SetMemory(0x093C, std::string("\x00\x00\x00\x00\x05\xF5\xE1\x00", 8));
    // Control starts out as taken, so the zero found after Close must have been written by the
    // device.
    sim_->SetMemory(0x0A00, LE32(1));
    // Counted before the device exists and compared after the inner block has destroyed it, so a
    // thread left behind by open or close shows up.
    const std::size_t threads = ThreadCount();
    {
        auto device = MakeDevice();
        ASSERT_EQ(device->OpenWithCredentials(kAccessControl, "admin", "secret"), GC_ERR_SUCCESS);
        Port* port = nullptr;
        ASSERT_EQ(device->GetPort(&port), GC_ERR_SUCCESS);
        EXPECT_EQ(port->Tag(), HXS() ? 0x40005 : 0x40004);
        uint32_t streams = 0;
        ASSERT_EQ(device->GetNumDataStreams(&streams), GC_ERR_SUCCESS);
        ASSERT_EQ(streams, 1u);
        char streamId[256] = {};
        uint64_t size = sizeof streamId;
        ASSERT_EQ(device->GetDataStreamID(0, streamId, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(std::string(streamId),
                  std::string(HXS() ? kHXSModel : kJWDModel) + "(00:52:1c:01:02:03) Stream_0");
        EXPECT_EQ(device->Stream()->Tag(), HXS() ? 0x80005 : 0x80004);

        uint64_t frequency = 0;
        int32_t type = 0;
        size = sizeof frequency;
        ASSERT_EQ(device->GetInfo(DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, &frequency, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(frequency, 100000000u);
        EXPECT_EQ(type, INFO_DATATYPE_UINT64);
        int32_t access = 0;
        size = sizeof access;
        ASSERT_EQ(device->GetInfo(DEVICE_INFO_ACCESS_STATUS, &type, &access, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(access, 1);
        // Polled, because the time-out may reach the device some time after the open has returned.
        EXPECT_TRUE(Eventually([&] { return device->HeartbeatTimeoutMs() == 700; }));

        // The stream takes credentials by its ID only.
        EXPECT_EQ(device->OpenDataStreamWithCredentials("other", "admin", "secret"), GC_ERR_ERROR);
        // The capture has to be ended by GetCapturedStdout before another one may start.
        testing::internal::CaptureStdout();
        // An empty password has a code of its own here, while an unknown stream ID gives the
        // general error.
        EXPECT_EQ(device->OpenDataStreamWithCredentials(streamId, "admin", ""), GC_ERR_CREDENTIALS_EMPTY);
        const std::string refused = testing::internal::GetCapturedStdout();
        EXPECT_NE(refused.find("User ID or Password is empty.\n"), std::string::npos);
        EXPECT_NE(refused.find("TLS stream mode is not enabled.\n"), std::string::npos);
        EXPECT_EQ(device->OpenDataStreamWithCredentials(streamId, "admin", "secret"), GC_ERR_SUCCESS);
        // As with the device, an open without credentials is not offered, even when the stream has
        // already accepted some.
        EXPECT_EQ(device->OpenDataStream(streamId, nullptr), GC_ERR_NOT_IMPLEMENTED);

        EXPECT_EQ(device->Close(), GC_ERR_SUCCESS);
        EXPECT_EQ(sim_->Memory(0x0A00, 4), LE32(0)) << "control given up";
        // After the close the device no longer hands out its port, so callers have to ask for it
        // again after each open.
        EXPECT_EQ(device->GetPort(&port), GC_ERR_NOT_AVAILABLE);
    }
    EXPECT_EQ(ThreadCount(), threads);
}

TEST_P(HTTPSCameraTest, WrongPasswordFailsWithThePortsCodeAndLeavesNothingOpen) {
    StartCamera();
    const std::size_t threads = ThreadCount();
    auto device = MakeDevice();
    const int32_t rc = device->OpenWithCredentials(kAccessControl, "admin", "wrong");
    // HXS has a login step that can fail as such. JWD proves the password with a digest on the
    // requests themselves, so a wrong one shows up as a failed register read.
    EXPECT_EQ(rc, HXS() ? GC_ERR_LOGIN_FAILED : GC_ERR_HTTPS_READ);
    Port* port = nullptr;
    EXPECT_EQ(device->GetPort(&port), GC_ERR_NOT_AVAILABLE);
    EXPECT_FALSE(device->IsOpen());
    EXPECT_EQ(ThreadCount(), threads);
}

// A JWD user ID goes into the Digest header as a quoted text: one that would break out of it is refused
// before any request, instead of opening with an empty user name. The HXS login carries it escaped in
// JSON, so the camera itself judges it there.
TEST_P(HTTPSCameraTest, UserIdThatCannotBeSentIsRefusedBeforeAnyRequest) {
    StartCamera();
    for (const char* user : {"ad\"min", "ad\\min", "ad\r\nmin", "admin\n"}) {
        // Emptied for each name, so that an empty log speaks for this attempt alone.
        sim_->Peer().ClearLog();
        auto device = MakeDevice();
        const int32_t rc = device->OpenWithCredentials(kAccessControl, user, "secret");
        EXPECT_FALSE(device->IsOpen()) << user;
        if (HXS()) {
            EXPECT_EQ(rc, GC_ERR_LOGIN_FAILED) << user;
        } else {
            EXPECT_EQ(rc, GC_ERR_INVALID_PARAMETER) << user;
            EXPECT_TRUE(sim_->Requests().empty()) << user;
        }
    }
}

TEST_P(HTTPSCameraTest, HeartbeatDisabledByTheCameraReadsNothing) {
    StartCamera({"--heartbeat-ms", "100"});
    // This has to be set before the open, because the heartbeat reads the switch when it starts
    // and ends if the camera has it disabled.
    sim_->SetMemory(DeviceHTTPS::kRegisterGVCPConfiguration, LE32(1));
    auto device = MakeDevice();
    // Started before the open, so the heartbeat's line is caught no matter how early its thread
    // prints it.
    testing::internal::CaptureStdout();
    ASSERT_EQ(device->OpenWithCredentials(kAccessControl, "admin", "secret"), GC_ERR_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return device->HeartbeatTimeoutMs() == 100; }));
    // The heartbeat ends once it has read the switch: from then on nothing is left that could read.
    ASSERT_TRUE(Eventually([&] { return !device->HeartbeatRunning(); }));
    // Closed before the requests are counted: the one access to the control register that the test
    // allows is the write that gives up control.
    device->Close();
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("DeviceLinkHeartbeatMode = 0\n"), std::string::npos) << output;
    EXPECT_EQ(RegisterRequests(DeviceGEV::kRegisterCCP), 1) << "only the release at close";
}

TEST_P(HTTPSCameraTest, ApplicationTrafficStandsInForTheHeartbeat) {
    StartCamera({"--heartbeat-ms", "600"});
    auto device = MakeDevice();
    ASSERT_EQ(device->OpenWithCredentials(kAccessControl, "admin", "secret"), GC_ERR_SUCCESS);
    Port* port = nullptr;
    ASSERT_EQ(device->GetPort(&port), GC_ERR_SUCCESS);
    // Reads well inside half the time-out (300 ms), for five such periods.
    const auto read = [&] {
        uint32_t value = 0;
        uint64_t size = 4;
        // The address read is not the control register, so the reads themselves are not counted as
        // heartbeats.
        return port->Read(0x20000, &value, &size) == GC_ERR_SUCCESS;
    };
    const auto heartbeats = [&] { return RegisterRequests(DeviceGEV::kRegisterCCP); };
    // A gap of 300 ms between two reads would rightly set off a heartbeat, so the helper gives no
    // number unless the reads came steadily. The 1500 ms cover five of those periods.
    const auto added = zembrak::test::GrowthOverSteadyRound(read, heartbeats, 1500ms, 50ms, 150ms);
    ASSERT_TRUE(added) << "reads failed, or the machine never read steadily enough to tell";
    EXPECT_EQ(*added, 0);
    // Left alone, the heartbeat reads after half the time-out.
    const int afterwards = heartbeats();
    EXPECT_TRUE(Eventually([&] { return heartbeats() > afterwards; }));
}

// Builds frames of the stream: header and payload bytes, one byte pattern per block.
std::string Frame(uint64_t block, uint32_t size, uint32_t payloadType = 5, int32_t frameType = 2) {
    StreamFrameHeader h;
    h.payloadType = payloadType;
    h.width = 64;
    h.height = 48;
    // The header must give the exact number of bytes that follow, as the next frame begins right
    // after them in the stream.
    h.payloadSize = size;
    h.blockId = block;
    h.timestamp = block * 1000;
    h.frameType = frameType;
    h.triggerSource = 1;
    const auto raw = h.Build();
    // The fill letter follows from the block number, so a test can tell which frame a buffer
    // holds: block 7 is filled with 'h', and block 26 would start again at 'a'.
    return std::string(raw.begin(), raw.end()) + std::string(size, static_cast<char>('a' + block % 26));
}

// An open device whose stream has `buffers` queued buffers of `bufferSize` bytes and a registered
// new-buffer event.
class StreamRun {
public:
    // Keeps a reference to the device's stream, so the device has to outlive this object. The
    // event is registered and the buffers are queued before a test starts acquisition, so the
    // first frame already finds both.
    StreamRun(DeviceHTTPS& device, int buffers, uint64_t bufferSize) : stream_(*device.Stream()) {
        EXPECT_EQ(stream_.RegisterEvent(EVENT_NEW_BUFFER, &event_), GC_ERR_SUCCESS);
        for (int i = 0; i < buffers; ++i) {
            uint64_t handle = 0;
            EXPECT_EQ(stream_.AllocAndAnnounceBuffer(bufferSize, nullptr, &handle), GC_ERR_SUCCESS);
            EXPECT_EQ(stream_.QueueBuffer(handle), GC_ERR_SUCCESS);
            handles_.push_back(handle);
        }
    }
    // The next posted buffer's handle; 0 when none came within the time-out.
    uint64_t Next(uint64_t timeoutMs = 5000) {
        uint8_t item[EventData::kNewBufferSize] = {};
        uint64_t size = sizeof item;
        if (event_->GetData(item, &size, timeoutMs) != GC_ERR_SUCCESS) {
            return 0;
        }
        uint64_t handle = 0;
        // The event data starts with the handle of the filled buffer, and the tests need nothing
        // else from it.
        std::memcpy(&handle, item, sizeof handle);
        return handle;
    }
    template <class T>
    T Info(uint64_t buffer, int32_t command) {
        // T must have the width of the value that the command writes, as its size is what the call
        // is told: uint64_t for the frame ID, int32_t for the frame type.
        T value{};
        int32_t type = 0;
        uint64_t size = sizeof value;
        EXPECT_EQ(stream_.GetBufferInfo(buffer, command, &type, &value, &size), GC_ERR_SUCCESS);
        return value;
    }
    std::vector<uint8_t> History() {
        std::vector<uint8_t> history(StreamStatistics::kHistoryLength);
        int32_t type = 0;
        uint64_t size = history.size();
        EXPECT_EQ(stream_.GetInfo(STREAM_INFO_STATUS_QUEUE, &type, history.data(), &size), GC_ERR_SUCCESS);
        // The status bytes run from the start of the array and zero marks the unused rest, so the
        // list is cut at the first zero: 3, 3, 4, 0, 0 becomes 3, 3, 4.
        history.resize(static_cast<size_t>(std::find(history.begin(), history.end(), 0) - history.begin()));
        return history;
    }
    DataStreamZBKSP& stream_;
    Event* event_ = nullptr;
    std::vector<uint64_t> handles_;
};

// A thread waiting on a stream's event; whatever fails meanwhile, it is released and joined at the end.
class FrameWaiter {
public:
    // The function runs on the new thread at once, so whatever it refers to must exist before the
    // waiter and outlive it.
    FrameWaiter(Event& event, std::function<void()> wait) : event_(event), thread_(std::move(wait)) {}
    ~FrameWaiter() {
        // The shutdown has to come before the join. A wait without a time-out would otherwise keep
        // the thread, and with it this destructor, forever.
        event_.Shutdown();
        thread_.join();
    }
    FrameWaiter(const FrameWaiter&) = delete;
    FrameWaiter& operator=(const FrameWaiter&) = delete;

private:
    Event& event_;
    std::thread thread_;
};

// The camera goes away while its stream runs: one "Heartbeat timeout" event, the device lost as a GigE
// Vision device is, a frame wait on its stream ended at once, and a close that waits for nothing.
TEST_P(HTTPSCameraTest, LostCameraIsReportedOnceEndsStreamWaitsAndClosesPromptly) {
    StartCamera({"--heartbeat-ms", "300"});
    sim_->Peer().Command("stream-bytes " + PeerProcess::HexWord(Frame(1, 100)));
    sim_->Peer().Command("stream-after silent");
    const std::size_t threads = ThreadCount();
    auto device = MakeDevice();
    ASSERT_EQ(device->OpenWithCredentials(kAccessControl, "admin", "secret"), GC_ERR_SUCCESS);
    Event* event = nullptr;
    ASSERT_EQ(device->RegisterEvent(EVENT_ERROR, &event), GC_ERR_SUCCESS);
    // Waits until the camera's 300 ms have reached the device, so the loss below is noticed at
    // that pace.
    ASSERT_TRUE(Eventually([&] { return device->HeartbeatTimeoutMs() == 300; }));
    ASSERT_TRUE(device->HeartbeatRunning());
    EXPECT_FALSE(device->IsLost());
    {
        StreamRun run(*device, 4, 1024);
        ASSERT_EQ(run.stream_.OpenWithCredentials("admin", "secret"), GC_ERR_SUCCESS);
        ASSERT_EQ(run.stream_.StartAcquisition(0, 0), GC_ERR_SUCCESS);
        // A frame that arrived shows that the stream was connected before the camera goes away.
        ASSERT_NE(run.Next(), 0u);
        // Waits for a frame that will never come, without a time-out of its own.
        std::atomic<int32_t> waited{GC_ERR_SUCCESS};
        std::atomic<bool> woken{false};
        // Declared after the two atomics that its thread writes, so it is destroyed, and its
        // thread joined, before they are.
        const FrameWaiter waiter(*run.event_, [&] {
            uint8_t item[EventData::kNewBufferSize] = {};
            uint64_t size = sizeof item;
            waited = run.event_->GetData(item, &size, std::numeric_limits<uint64_t>::max());
            woken = true;
        });
        // The thread must really be inside the wait before the camera stops; otherwise the test
        // would not show that a wait under way is ended.
        ASSERT_TRUE(Eventually([&] { return run.event_->Waiting() == 1; }));

        testing::internal::CaptureStdout();
        sim_->Peer().Stop();
        std::vector<uint8_t> data(1024);
        uint64_t size = data.size();
        ASSERT_EQ(event->GetData(data.data(), &size, 20000), GC_ERR_SUCCESS);
        // The room offered was 1024 bytes; the size comes back as the event's own fixed length.
        EXPECT_EQ(size, DeviceHTTPS::kHeartbeatEventSize);
        EXPECT_STREQ(reinterpret_cast<const char*>(data.data()), "Heartbeat timeout\n");
        EXPECT_TRUE(device->IsLost());
        // The stream's waits were ended before the event was posted.
        EXPECT_TRUE(Eventually([&] { return woken.load(); }));
        EXPECT_EQ(waited.load(), GC_ERR_ABORT);
        // Only the heartbeat posts; once it has ended, a second event can no longer come.
        EXPECT_TRUE(Eventually([&] { return !device->HeartbeatRunning(); }));
        size = data.size();
        // A time-out of 0 only looks. With the heartbeat ended, an empty queue now means that no
        // second event was posted.
        EXPECT_EQ(event->GetData(data.data(), &size, 0), GC_ERR_TIMEOUT) << "posted once";
        const std::string output = testing::internal::GetCapturedStdout();
        for (const char* line :
             {"heartbeat error [1 / 3]\n", "heartbeat error [2 / 3]\n", "heartbeat error [3 / 3]\n"}) {
            EXPECT_NE(output.find(line), std::string::npos) << output;
        }
        // The third failure in a row is the limit: the camera then counts as lost, and no fourth
        // try is made.
        EXPECT_EQ(output.find("[4 / 3]"), std::string::npos) << output;
        // The bounds here only catch a hang or a wait for a request's time-out (3 s).
        const auto stop = Clock::now();
        EXPECT_EQ(run.stream_.StopAcquisition(0), GC_ERR_SUCCESS);
        EXPECT_LT(Clock::now() - stop, 2500ms);
    }
    // A lost camera is not waited for.
    const auto start = Clock::now();
    EXPECT_EQ(device->Close(), GC_ERR_SUCCESS);
    EXPECT_LT(Clock::now() - start, 2500ms);
    // The device object still exists here, so the close alone must have ended the heartbeat and
    // stream threads.
    EXPECT_EQ(ThreadCount(), threads);

    // A fresh open starts over with a camera that is there.
    StartCamera({"--heartbeat-ms", "300"});
    sim_->SetMemory(0x0A00, LE32(1));
    // The new simulator may listen on other ports, so the same device is aimed again before it is
    // opened.
    device->SetEndpoints({sim_->Port(), streamPort_, TestPKI::TrustFile(TestPKI::Get().File("ca.pem"))});
    ASSERT_EQ(device->OpenWithCredentials(kAccessControl, "admin", "secret"), GC_ERR_SUCCESS);
    EXPECT_FALSE(device->IsLost());
    EXPECT_TRUE(device->HeartbeatRunning());
    ASSERT_EQ(device->Close(), GC_ERR_SUCCESS);
    // The other half of the rule tested above: control is given up in the camera when there is
    // still a camera to reach.
    EXPECT_EQ(sim_->Memory(0x0A00, 4), LE32(0)) << "control given up by a device that is not lost";
}

TEST_P(HTTPSCameraTest, StartRefusesADisabledTLSStreamWithoutConnecting) {
    StartCamera({"--stream-enable", "0"});
    auto device = MakeDevice();
    ASSERT_EQ(device->OpenWithCredentials(kAccessControl, "admin", "secret"), GC_ERR_SUCCESS);
    DataStreamZBKSP& stream = *device->Stream();
    ASSERT_EQ(stream.OpenWithCredentials("admin", "secret"), GC_ERR_SUCCESS);
    // The stream holds valid credentials by now, yet the plain open stays unsupported;
    // OpenWithCredentials is the way in.
    EXPECT_EQ(stream.Open(), GC_ERR_NOT_IMPLEMENTED);
    uint16_t port = 0;
    ASSERT_EQ(stream.GetStreamPort(&port), GC_ERR_SUCCESS);
    // This is the port number the camera reports. The connection itself goes to the port set with
    // SetEndpoints, where the simulator listens.
    EXPECT_EQ(port, 4902);
    testing::internal::CaptureStdout();
    // The disabled setting is found before a connection is tried, which the handshake count of 0
    // below confirms.
    EXPECT_EQ(stream.StartAcquisition(0, 0), GC_ERR_HTTPS_STREAM_ENABLE);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("TLS Stream Disable\n"), std::string::npos);
    EXPECT_FALSE(stream.Running());
    EXPECT_EQ(StreamHandshakes(), 0);
}

TEST_P(HTTPSCameraTest, FramesFillQueuedBuffersAndBookTheStatistics) {
    StartCamera();
    // Blocks 7, 8, 11, 11 again, 12 too large for any buffer, 13.
    sim_->Peer().Command("stream-bytes " +
                         PeerProcess::HexWord(Frame(7, 1000) + Frame(8, 1200) + Frame(11, 900) +
                                              Frame(11, 800) + Frame(12, 5000) + Frame(13, 700)));
    auto device = MakeDevice();
    ASSERT_EQ(device->OpenWithCredentials(kAccessControl, "admin", "secret"), GC_ERR_SUCCESS);
    // Buffers of 4096 bytes hold each frame but block 12 with its 5000. Eight of them are more
    // than the five frames that fit, so none is lost for want of a buffer.
    StreamRun run(*device, 8, 4096);
    uint32_t oldestFirst = 0;
    uint64_t size = sizeof oldestFirst;
    // Oldest-first delivery keeps each filled buffer waiting for its turn. In the default mode a
    // newer frame would send an older, unread one back to the queue, and the list below would have
    // gaps.
    ASSERT_EQ(run.stream_.Write(DataStream::kBufferHandlingModeAddress, &oldestFirst, &size), GC_ERR_SUCCESS);
    ASSERT_EQ(run.stream_.OpenWithCredentials("admin", "secret"), GC_ERR_SUCCESS);
    ASSERT_EQ(run.stream_.StartAcquisition(0, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(run.stream_.StartAcquisition(0, 0), GC_ERR_SUCCESS) << "a second start starts nothing";

    // Five of the six frames are expected. The second block 11 is delivered like any other, and
    // block 12 leaves no buffer behind.
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {
        {7, 1000}, {8, 1200}, {11, 900}, {11, 800}, {13, 700}};
    for (const auto& [block, bytes] : expected) {
        SCOPED_TRACE(block);
        const uint64_t buffer = run.Next();
        ASSERT_NE(buffer, 0u);
        EXPECT_EQ(run.Info<uint64_t>(buffer, BUFFER_INFO_FRAMEID), block);
        EXPECT_EQ(run.Info<uint64_t>(buffer, BUFFER_INFO_DATA_SIZE), bytes);
        EXPECT_EQ(run.Info<uint64_t>(buffer, BUFFER_INFO_PAYLOADTYPE), 5u);
        EXPECT_EQ(run.Info<uint64_t>(buffer, BUFFER_INFO_WIDTH), 64u);
        EXPECT_EQ(run.Info<uint64_t>(buffer, BUFFER_INFO_TIMESTAMP), block * 1000);
        EXPECT_EQ(run.Info<int32_t>(buffer, BUFFER_INFO_FRAME_TYPE), 2);
        EXPECT_EQ(run.Info<int32_t>(buffer, BUFFER_INFO_TRIGGER_SOURCE), 1);
        // The buffer's address travels as a 64-bit number and is turned back into a pointer to
        // look at the payload.
        const auto* memory = reinterpret_cast<const uint8_t*>(run.Info<uint64_t>(buffer, BUFFER_INFO_BASE));
        EXPECT_EQ(memory[0], 'a' + block % 26);
        // Checking the last byte as well as the first shows a payload that was copied short or
        // from the wrong place.
        EXPECT_EQ(memory[bytes - 1], 'a' + block % 26);
    }
    // A 3 is a block that arrived and a 4 one that was missed: 7 and 8 give 3, 3; the jump to 11
    // gives 4, 4 for blocks 9 and 10, then 3; the repeated 11 adds nothing; 12 gives 4 and 13
    // gives 3. That makes four delivered and three missed, although five buffers came out.
    EXPECT_EQ(run.History(), (std::vector<uint8_t>{3, 3, 4, 4, 3, 4, 3}));
    EXPECT_EQ(run.stream_.Statistics().Delivered(), 4u);
    EXPECT_EQ(run.stream_.Statistics().Underrun(), 3u);
    EXPECT_EQ(StreamHandshakes(), 1);
    EXPECT_EQ(run.stream_.StopAcquisition(0), GC_ERR_SUCCESS);
}

TEST_P(HTTPSCameraTest, NewestOnlyRequeuesTheOlderBufferAndNoBufferMeansNoCount) {
    StartCamera();
    sim_->Peer().Command("stream-bytes " + PeerProcess::HexWord(Frame(1, 100) + Frame(2, 100)));
    auto device = MakeDevice();
    ASSERT_EQ(device->OpenWithCredentials(kAccessControl, "admin", "secret"), GC_ERR_SUCCESS);
    // No handling mode is written in this test, so the stream runs in its default, which keeps the
    // newest frame only.
    StreamRun run(*device, 4, 1024);
    ASSERT_EQ(run.stream_.OpenWithCredentials("admin", "secret"), GC_ERR_SUCCESS);
    ASSERT_EQ(run.stream_.StartAcquisition(0, 0), GC_ERR_SUCCESS);
    // Waits on the counter and not on the event, because taking a buffer from the event would
    // change what is checked next.
    ASSERT_TRUE(Eventually([&] { return run.stream_.Statistics().Delivered() == 2; }));
    // Only the newest waits; the older buffer went back to the queue.
    EXPECT_EQ(run.stream_.StreamEvent().Pending(), 1u);
    // Of the four buffers one waits to be fetched, so three in the input queue mean that the older
    // frame's buffer was returned.
    EXPECT_EQ(run.stream_.InputQueueLength(), 3u);
    const uint64_t buffer = run.Next();
    EXPECT_EQ(run.Info<uint64_t>(buffer, BUFFER_INFO_FRAMEID), 2u);
    ASSERT_EQ(run.stream_.StopAcquisition(0), GC_ERR_SUCCESS);

    // With no buffer queued the frames are read and dropped without counting.
    ASSERT_EQ(run.stream_.FlushQueue(ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    sim_->Peer().Command("stream-bytes " + PeerProcess::HexWord(Frame(3, 100) + Frame(4, 100)));
    ASSERT_EQ(run.stream_.StartAcquisition(0, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(run.Next(500), 0u);
    // The counts carry over from the first run: a new start does not clear them, and frames
    // without a buffer do not add to them.
    EXPECT_EQ(run.stream_.Statistics().Delivered(), 2u);
    EXPECT_EQ(run.History(), (std::vector<uint8_t>{3, 3}));
}

TEST_P(HTTPSCameraTest, LostStreamReconnectsAndAStopEndsASilentStreamPromptly) {
    StartCamera();
    sim_->Peer().Command("stream-bytes " + PeerProcess::HexWord(Frame(1, 100)));
    sim_->Peer().Command("stream-after close");
    auto device = MakeDevice();
    ASSERT_EQ(device->OpenWithCredentials(kAccessControl, "admin", "secret"), GC_ERR_SUCCESS);
    StreamRun run(*device, 4, 1024);
    ASSERT_EQ(run.stream_.OpenWithCredentials("admin", "secret"), GC_ERR_SUCCESS);
    // Counted after the device is open, so its heartbeat thread is already included and only
    // threads of the stream can make a difference.
    const std::size_t threads = ThreadCount();
    testing::internal::CaptureStdout();
    ASSERT_EQ(run.stream_.StartAcquisition(0, 0), GC_ERR_SUCCESS);
    ASSERT_NE(run.Next(), 0u);
    // The camera closed after its frame; the stream comes back on its own, and the camera then stays.
    sim_->Peer().Command("stream-after silent");
    // At least two and not exactly two, because the camera may have closed another connection
    // before it was told to stay silent.
    ASSERT_TRUE(Eventually([&] { return StreamHandshakes() >= 2; }));
    // The simulator sends its frame again on a new connection, so this shows that data flows after
    // the reconnect, too.
    ASSERT_NE(run.Next(), 0u);
    // The stop must end a stream that waits on a silent camera: the stream's thread sleeps in its wait.
    ASSERT_TRUE(WaitUntilOtherThreadsBlock());
    const auto start = Clock::now();
    EXPECT_EQ(run.stream_.StopAcquisition(0), GC_ERR_SUCCESS);
    EXPECT_LT(Clock::now() - start, 2500ms);
    const std::string prefix = HXS() ? "[DataStreamHXS] " : "[DataStreamJWD] ";
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find(prefix + "stream connection lost. reconnecting...\n"), std::string::npos) << output;
    EXPECT_NE(output.find(prefix + "stream reconnected.\n"), std::string::npos) << output;
    // Starting, reconnecting and stopping must together leave no thread behind.
    EXPECT_EQ(ThreadCount(), threads);
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    // The search goes on after the whole match, so overlapping matches are not counted. The part
    // must not be empty, or the position would not move forward.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// A camera that takes every stream connection and drops it at once: the stream backs off from attempt to
// attempt and says so once, until a frame comes again.
TEST_P(HTTPSCameraTest, ACameraThatDropsEveryStreamIsAskedLessOftenAndReportedOnce) {
    StartCamera();
    sim_->Peer().Command("stream-after close");
    auto device = MakeDevice();
    ASSERT_EQ(device->OpenWithCredentials(kAccessControl, "admin", "secret"), GC_ERR_SUCCESS);
    StreamRun run(*device, 4, 1024);
    ASSERT_EQ(run.stream_.OpenWithCredentials("admin", "secret"), GC_ERR_SUCCESS);
    testing::internal::CaptureStdout();
    ASSERT_EQ(run.stream_.StartAcquisition(0, 0), GC_ERR_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return StreamHandshakes() >= 6; }, 30s));
    // Five reconnects behind it: the pause has doubled at least four times.
    EXPECT_GE(run.stream_.NextReconnectPause(), ReconnectBackoff::kFirst * 16);
    // The frame is set before the camera is told to stay silent. In the other order a connection
    // made between the two commands could stay open without a frame, and the wait below would run
    // out.
    sim_->Peer().Command("stream-bytes " + PeerProcess::HexWord(Frame(1, 100)));
    sim_->Peer().Command("stream-after silent");
    ASSERT_NE(run.Next(10000), 0u);
    // It is the frame that sets the pause back, not the connection: the earlier connections all
    // succeeded and the pause still grew.
    EXPECT_EQ(run.stream_.NextReconnectPause(), ReconnectBackoff::kFirst) << "a frame ends the run";
    EXPECT_EQ(run.stream_.StopAcquisition(0), GC_ERR_SUCCESS);
    const std::string prefix = HXS() ? "[DataStreamHXS] " : "[DataStreamJWD] ";
    const std::string output = testing::internal::GetCapturedStdout();
    // Several connections were lost in this run, but a repeated loss without a frame in between is
    // not announced again, nor are the reconnects that did not last.
    EXPECT_EQ(Occurrences(output, prefix + "stream connection lost. reconnecting...\n"), 1u) << output;
    EXPECT_EQ(Occurrences(output, prefix + "stream reconnected.\n"), 1u) << output;
}

TEST(ReconnectBackoff, DoublesUpToItsCeilingAndStartsOverAfterAFrame) {
    using std::chrono::milliseconds;
    ReconnectBackoff backoff;
    // Each pause is twice the one before until 1280 ms; the next would be 2560 and is held at the
    // ceiling of 2000, where it stays.
    const milliseconds expected[] = {
        milliseconds(10),  milliseconds(20),  milliseconds(40),   milliseconds(80),   milliseconds(160),
        milliseconds(320), milliseconds(640), milliseconds(1280), milliseconds(2000), milliseconds(2000)};
    for (const auto pause : expected) {
        EXPECT_EQ(backoff.Next(), pause);
    }
    backoff.Reset();
    EXPECT_EQ(backoff.Next(), milliseconds(10));
    // A failed attempt waits at least the given floor, and doubles on from there.
    backoff.AtLeast(milliseconds(1000));
    EXPECT_EQ(backoff.Next(), milliseconds(1000));
    EXPECT_EQ(backoff.Next(), milliseconds(2000));
    backoff.AtLeast(milliseconds(5000));
    // The ceiling wins over a floor above it, so 5000 gives 2000. Peek shows the next pause
    // without moving on to the one after.
    EXPECT_EQ(backoff.Peek(), milliseconds(2000));
}

// Runs each HTTPSCameraTest case once per family, with the family's name in the test name in place
// of a bare index.
INSTANTIATE_TEST_SUITE_P(Families, HTTPSCameraTest, testing::Values(Family::HXS, Family::JWD),
                         [](const testing::TestParamInfo<Family>& info) {
                             return info.param == Family::HXS ? "HXS" : "JWD";
                         });

// The JWD stream's own checks: the model flag moves the registers, and an encoding it cannot stream is
// refused once connected, with the flagged model line told to restart its encoder.
class JWDStreamTest : public HTTPSCameraFixture {
protected:
    // Fixes the family, so the fixture's helpers start a JWD camera although these tests take no
    // parameter.
    JWDStreamTest() { family_ = Family::JWD; }
};

TEST_F(JWDStreamTest, EncodingModesAndTheModelFlag) {
    struct Case {
        uint8_t macByte1;
        uint32_t mode;
        int32_t result;
        bool restartWrites;
    };
    // Mode 3 is refused on both model lines, and only the flagged one is told to restart its
    // encoder. The bytes 0x50 and 0x51 are flagged, 0x52 is not. The two accepted rows use one of
    // each, so both register sets are read with success as well.
    const Case cases[] = {
        {0x50, 3, GC_ERR_UNSUPPORTED_ENCODING_MODE, true},
        {0x52, 3, GC_ERR_UNSUPPORTED_ENCODING_MODE, false},
        {0x51, 2, GC_ERR_SUCCESS, false},
        {0x52, 4, GC_ERR_SUCCESS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mac byte " << int(c.macByte1) << " mode " << c.mode);
        StartCamera();
        const bool flagged = c.macByte1 == 0x50 || c.macByte1 == 0x51;
        // Only the registers the model flag selects hold the right values.
        sim_->SetMemory(flagged ? 0x17020 : 0x15020, LE32(0));
        // The register of the other model line holds 1 and the selected one holds the mode under
        // test: a flagged model finds it at 0x11004, an unflagged one at 0x10008. A stream that
        // looked in the wrong place would read 1 instead of 3 and miss the expected refusal.
        sim_->SetMemory(flagged ? 0x10008 : 0x11004, LE32(1));
        sim_->SetMemory(flagged ? 0x11004 : 0x10008, LE32(c.mode));
        auto device = std::make_unique<DeviceJWD>(
            CameraRecord(kJWDModel, {0x00, c.macByte1, 0x1c, 0x01, 0x02, 0x03}, GVCP::kMarkerJWD));
        device->SetEndpoints({sim_->Port(), streamPort_, TestPKI::TrustFile(TestPKI::Get().File("ca.pem"))});
        ASSERT_EQ(device->OpenWithCredentials(kAccessControl, "admin", "secret"), GC_ERR_SUCCESS);
        DataStreamZBKSP& stream = *device->Stream();
        ASSERT_EQ(stream.OpenWithCredentials("admin", "secret"), GC_ERR_SUCCESS);
        testing::internal::CaptureStdout();
        EXPECT_EQ(stream.StartAcquisition(0, 0), c.result);
        const std::string output = testing::internal::GetCapturedStdout();
        // Both sides are yes-or-no values, so the line must appear on a refusal and must be absent
        // on a good start.
        EXPECT_EQ(output.find("This model only supports JPEG and H264 encoding mode.\n") != std::string::npos,
                  c.result != GC_ERR_SUCCESS);
        EXPECT_EQ(stream.Running(), c.result == GC_ERR_SUCCESS);
        // The count is 1 for refused starts too, since the encoding is checked only once the
        // stream is connected.
        EXPECT_EQ(StreamHandshakes(), 1) << "the stream connected before the encoding was read";
        if (c.result != GC_ERR_SUCCESS) {
            EXPECT_FALSE(stream.Client().IsOpen()) << "a refused start leaves no connection";
        }
        std::vector<std::string> writes;
        for (const auto& r : sim_->Requests()) {
            // The short prefix takes in both restart registers, 45060 and 45064. A result of 0
            // means that the body begins with it.
            if (r.body.find("action=set_register&address=4506") == 0) {
                writes.push_back(r.body);
            }
        }
        if (c.restartWrites) {
            // The whole list is compared, so the two writes must come in this order and neither
            // may be repeated.
            EXPECT_EQ(writes,
                      (std::vector<std::string>{"action=set_register&address=45060&size=4&value=00000001",
                                                "action=set_register&address=45064&size=4&value=00000001"}));
        } else {
            EXPECT_TRUE(writes.empty());
        }
        // Closed while the simulator still runs, so the device can give up control; the next round
        // then starts with a fresh camera and an empty log.
        device->Close();
        sim_.reset();
    }
}

}  // namespace
