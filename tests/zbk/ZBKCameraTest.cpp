// The ZBK family end to end: the interface with its device list and add-device register, the device and
// its data stream over the simulated camera, and Camera::Connect with the ZBK implementation (description,
// node map, JPEG images with their metadata, register access, heartbeat, connect failures).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/GenICam/CameraInterface.h"
#include "ZembrakCameraAPI/GenICam/IInteger.h"
#include "ZembrakCameraAPI/Handle.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/internal/Camera_impl_zbk.h"
#include "ZembrakCameraAPI/internal/DeviceManager_impl.h"
#include "ZembrakCameraAPI/internal/GenTLErrorMap.h"
#include "ZembrakCameraAPI/internal/StreamAcquisition.h"
#include "ZembrakCameraAPI/internal/ZBKFrameMetadata.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "gentl/core/HandleTable.h"
#include "gentl/core/ModuleTypeTag.h"
#include "gentl/zbk/DataStreamZBK.h"
#include "gentl/zbk/DeviceZBK.h"
#include "gentl/zbk/InterfaceZBK.h"
#include "gentl/zbk/PortZBK.h"
#include "gentl/zbk/ZBKModelTable.h"
#include "gentl/zbk/ZBKRegisterDescription.h"
#include "gentl/zbk/ZBKRegisterMap.h"
#include "tests/camera/CameraStress.h"
#include "tests/camera/ReaderTimeOut.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProcessResources.h"
#include "tests/zbk/ZBKPortFixture.h"

namespace {

using namespace zembrak::CameraAPI;
using namespace std::chrono_literals;
namespace GenTL = zembrak::GenTL;
using GenTL::DeviceDiscoveryRecord;
using GenTL::InterfaceZBK;
using GenTL::NetworkInterface;
using zbk_port_test::MakeRecord;
using zembrak::sim::ZBKSimCamera;
using zembrak::test::Eventually;
using zembrak::testing::ThreadCount;

constexpr uint8_t kModelCode = 0x31;

// A discovery answer of a ZBK camera: the class marker bytes 00 00 00 F2 at 32 to 35.
DeviceDiscoveryRecord ZBKRecord(const std::string& ip, const std::string& serial = "ZBK00001",
                                uint32_t marker = 0xF2000000u) {
    DeviceDiscoveryRecord record = MakeRecord(ip, kModelCode);
    for (size_t i = 0; i < 4; ++i) {
        record.acknowledge[32 + i] = static_cast<uint8_t>(marker >> (8 * i));
    }
    std::memset(record.acknowledge.data() + 216, 0, 16);
    std::memcpy(record.acknowledge.data() + 216, serial.data(), std::min<size_t>(serial.size(), 15));
    return record;
}

GenTL::NetworkAdapterRecord LoopbackAdapter(bool withAddress = true) {
    GenTL::NetworkAdapterRecord adapter;
    adapter.mac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x7f};
    if (withAddress) {
        const std::array<uint8_t, 4> address = {127, 0, 0, 1};
        const std::array<uint8_t, 4> mask = {255, 0, 0, 0};
        GenTL::NetworkAdapterRecord::AddressPair pair;
        std::memcpy(&pair.address, address.data(), 4);
        std::memcpy(&pair.mask, mask.data(), 4);
        adapter.addresses.push_back(pair);
    }
    GenTL::NetworkAdapterRecord::SetName(adapter.adapterName, "lo");
    GenTL::NetworkAdapterRecord::SetName(adapter.description, "Loopback");
    return adapter;
}

std::string DeviceIdAt(GenTL::Interface& iface, uint32_t index) {
    std::array<char, 1024> id{};
    uint64_t size = id.size();
    if (iface.GetDeviceID(index, id.data(), &size) != GenTL::GC_ERR_SUCCESS) {
        return {};
    }
    return id.data();
}

// A ZBK interface on a loopback adapter, registered in the handle table, with the simulated camera
// added through the add-device register (no discovery), and the handle Camera::Connect takes for it.
class ZBKCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        dataDir = zbk_port_test::FreshDirectory("camera");
        ::setenv("ZEMBRAK_DATA_DIR", dataDir.c_str(), 1);
        iface = std::make_unique<InterfaceZBK>("ZBK", &adapter);
        ifaceHandle = static_cast<uint64_t>(GenTL::HandleTable::Instance().Add(iface.get()));
        registeredBefore = GenTL::HandleTable::Instance().RegisteredCount();
    }

    void TearDown() override {
        cam.reset();
        GenTL::HandleTable::Instance().Remove(iface.get());
        iface.reset();
        std::error_code ec;
        std::filesystem::remove_all(dataDir, ec);
    }

    // Adds a camera at `ip` by writing its record to the add-device register; returns its device ID.
    std::string AddDevice(const std::string& ip) {
        const DeviceDiscoveryRecord record = ZBKRecord(ip);
        const auto flat = NetworkInterface::AddDeviceRecord(record.acknowledge, 0);
        std::array<uint8_t, NetworkInterface::kAddDeviceRegisterWidth> wide{};
        std::copy(flat.begin(), flat.end(), wide.begin());
        uint64_t size = wide.size();
        EXPECT_EQ(iface->Write(NetworkInterface::IFREG_ADD_DEVICE, wide.data(), &size),
                  GenTL::GC_ERR_SUCCESS);
        return DeviceIdAt(*iface, iface->GetNumDevices() - 1);
    }

    Handle HandleFor(const std::string& ip) {
        Handle handle;
        DeviceManager_impl::FillHandleFields(handle, AddDevice(ip), ZBK, ifaceHandle, ip, "");
        return handle;
    }

    void ConnectCamera() {
        handle = HandleFor(sim->Address());
        ASSERT_EQ(cam->Connect(&handle, AM_CONTROL), ZBK_OK);
    }

    std::filesystem::path dataDir;
    GenTL::NetworkAdapterRecord adapter = LoopbackAdapter();
    std::unique_ptr<InterfaceZBK> iface;
    uint64_t ifaceHandle = 0;
    size_t registeredBefore = 0;
    std::unique_ptr<ZBKSimCamera> sim = std::make_unique<ZBKSimCamera>();
    Handle handle;
    std::unique_ptr<Camera> cam = std::make_unique<Camera>();
};

// ---- interface ----

TEST_F(ZBKCameraTest, InterfaceKeepsOnlyZBKRecordsSortedBySerial) {
    const std::vector<DeviceDiscoveryRecord> records = {
        ZBKRecord("127.0.0.2", "B2"),        ZBKRecord("127.0.0.3", "GEV", 0),
        ZBKRecord("127.0.0.4", "HXS", 0xFE), ZBKRecord("127.0.0.5", "JWD", 0xFF),
        ZBKRecord("127.0.0.6", "A7"),
    };
    bool changed = false;
    ASSERT_EQ(iface->UpdateDeviceListFromRecords(records, &changed), GenTL::GC_ERR_SUCCESS);
    EXPECT_TRUE(changed);
    ASSERT_EQ(iface->GetNumDevices(), 2u);
    EXPECT_EQ(iface->ListedDevice(0)->SerialText(), "A7");
    EXPECT_EQ(iface->ListedDevice(1)->SerialText(), "B2");
    EXPECT_EQ(iface->ListedDevice(0)->Tag(), 0x20006);
    EXPECT_EQ(DeviceIdAt(*iface, 0), "ZembrakGenTL_Device_ZBK__00:31:aa:bb:cc:dd");
    EXPECT_EQ(DeviceIdAt(*iface, 2), "");

    std::array<char, 128> id{};
    uint64_t size = id.size();
    ASSERT_EQ(iface->GetID(id.data(), &size), GenTL::GC_ERR_SUCCESS);
    EXPECT_STREQ(id.data(), "ZembrakGenTL_InterfaceZBK_02:00:00:00:00:7f");
    EXPECT_EQ(iface->Tag(), 0x10006);

    // A list without the family leaves it empty and still reports a change.
    changed = false;
    ASSERT_EQ(iface->UpdateDeviceListFromRecords({records[1]}, &changed), GenTL::GC_ERR_SUCCESS);
    EXPECT_TRUE(changed);
    EXPECT_EQ(iface->GetNumDevices(), 0u);
}

TEST_F(ZBKCameraTest, InterfaceDeviceInfoComesFromTheRecord) {
    const std::string id = AddDevice(sim->Address());
    char text[256] = {};
    int32_t type = 0;
    uint64_t size = sizeof text;
    ASSERT_EQ(iface->GetDeviceInfo(id.c_str(), GenTL::DEVICE_INFO_TLTYPE, &type, text, &size),
              GenTL::GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "ZBK");
    size = sizeof text;
    ASSERT_EQ(iface->GetDeviceInfo(id.c_str(), GenTL::DEVICE_INFO_DISPLAYNAME, &type, text, &size),
              GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(text), "ZEMBRAK " + id);
    int32_t status = 0;
    size = sizeof status;
    ASSERT_EQ(iface->GetDeviceInfo(id.c_str(), GenTL::DEVICE_INFO_ACCESS_STATUS, &type, &status, &size),
              GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(iface->GetDeviceInfo(nullptr, GenTL::DEVICE_INFO_TLTYPE, &type, text, &size),
              GenTL::GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(iface->GetDeviceInfo("nope", GenTL::DEVICE_INFO_TLTYPE, &type, text, &size),
              GenTL::GC_ERR_INVALID_ID);
    // Nothing was sent to the camera for any of it.
    EXPECT_EQ(sim->CommandConnections(), 0u);
}

TEST(ZBKInterfaceTest, ForceIPWithoutAnAdapterAddressFails) {
    const auto bare = LoopbackAdapter(false);
    InterfaceZBK iface("ZBK", &bare);
    uint32_t one = 1;
    uint64_t size = sizeof one;
    EXPECT_EQ(iface.Write(NetworkInterface::IFREG_GEV_DEVICE_FORCE_IP, &one, &size), GenTL::GC_ERR_ERROR);
    // Other registers are still written.
    uint32_t address = 0x0100007f;
    size = sizeof address;
    EXPECT_EQ(iface.Write(NetworkInterface::IFREG_GEV_DEVICE_FORCE_IP_ADDRESS, &address, &size),
              GenTL::GC_ERR_SUCCESS);
}

// ---- device and data stream ----

TEST_F(ZBKCameraTest, DeviceOpensPortAndOneStream) {
    const std::string id = AddDevice(sim->Address());
    std::unique_ptr<GenTL::Device> opened;
    // The credentials form opens the camera as the plain one does.
    ASSERT_EQ(iface->OpenDeviceWithCredentials(id.c_str(), GenTL::DEVICE_ACCESS_CONTROL, &opened, "u", "p"),
              GenTL::GC_ERR_SUCCESS);
    auto& device = static_cast<GenTL::DeviceZBK&>(*opened);
    int32_t type = 0;
    int32_t status = 0;
    uint64_t size = sizeof status;
    ASSERT_EQ(device.GetInfo(GenTL::DEVICE_INFO_ACCESS_STATUS, &type, &status, &size), GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(status, 5);
    ASSERT_NE(device.CurrentPort(), nullptr);
    EXPECT_EQ(device.CurrentPort()->Tag(), 0x40006);

    uint32_t count = 0;
    ASSERT_EQ(device.GetNumDataStreams(&count), GenTL::GC_ERR_SUCCESS);
    ASSERT_EQ(count, 1u);
    char streamId[256] = {};
    size = sizeof streamId;
    ASSERT_EQ(device.GetDataStreamID(0, streamId, &size), GenTL::GC_ERR_SUCCESS);
    EXPECT_STREQ(streamId, "(00:31:aa:bb:cc:dd) ZBK_Stream_0");
    size = 255;
    char small[255];
    EXPECT_EQ(device.GetDataStreamID(0, small, &size), GenTL::GC_ERR_BUFFER_TOO_SMALL);

    GenTL::DataStream* stream = nullptr;
    EXPECT_EQ(device.OpenDataStream("other", &stream), GenTL::GC_ERR_INVALID_ID);
    ASSERT_EQ(device.OpenDataStream(streamId, &stream), GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(stream->Tag(), 0x80006);
    EXPECT_EQ(static_cast<GenTL::DataStreamZBK*>(stream)->CameraIP(), sim->Address());

    // The address register gives the acknowledge's current address word as stored.
    std::array<uint8_t, 4> ip{};
    size = ip.size();
    ASSERT_EQ(device.Read(GenTL::Device::DEVREG_IP_ADDRESS, ip.data(), &size), GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(ip[0], 127);

    ASSERT_EQ(device.Close(), GenTL::GC_ERR_SUCCESS);
    size = sizeof status;
    ASSERT_EQ(device.GetInfo(GenTL::DEVICE_INFO_ACCESS_STATUS, &type, &status, &size), GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(device.CurrentPort(), nullptr);
}

struct StreamModeCase {
    const char* reply;
    int32_t expectedMode;
    bool udp;
};

TEST_F(ZBKCameraTest, StreamStartFollowsTheCamerasStreamMode) {
    const StreamModeCase cases[] = {
        {"NG CommandNotFound", -1, true},
        {"OK 0", 0, true},
        {"OK 1", 1, false},
    };
    const std::string id = AddDevice(sim->Address());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        sim->SetReply("GetTCPStreamMode", c.reply);
        std::unique_ptr<GenTL::Device> opened;
        ASSERT_EQ(iface->OpenDevice(id.c_str(), GenTL::DEVICE_ACCESS_CONTROL, &opened),
                  GenTL::GC_ERR_SUCCESS);
        auto* stream = static_cast<GenTL::DataStreamZBK*>(opened->OpenedStreams().at(0));
        ASSERT_EQ(stream->Open(), GenTL::GC_ERR_SUCCESS);
        const size_t udpTexts = sim->UDPTexts().size();
        ASSERT_EQ(stream->StartAcquisition(0, 0), GenTL::GC_ERR_SUCCESS);
        EXPECT_EQ(stream->Port()->Client().StreamMode(), c.expectedMode);
        EXPECT_EQ(stream->Port()->Client().UDPMode(), c.udp);
        if (c.udp) {
            ASSERT_TRUE(sim->WaitForUDPTexts(udpTexts + 1, 5s));
            EXPECT_EQ(sim->UDPTexts().at(udpTexts).rfind("CONNECT ", 0), 0u);
        } else {
            EXPECT_TRUE(stream->Port()->Client().IsStreamOpen());
            // A second start closes the first connection before making a new one.
            ASSERT_EQ(stream->StartAcquisition(0, 0), GenTL::GC_ERR_SUCCESS);
            EXPECT_TRUE(stream->Port()->Client().IsStreamOpen());
        }
        ASSERT_EQ(stream->StopAcquisition(0), GenTL::GC_ERR_SUCCESS);
        EXPECT_FALSE(stream->Started());
        if (c.udp) {
            // The camera hears the stop before the next case counts its texts.
            ASSERT_TRUE(sim->WaitForUDPTexts(udpTexts + 2, 5s));
            EXPECT_EQ(sim->UDPTexts().at(udpTexts + 1), "DISCONNECT");
        }
        opened.reset();
    }
    sim->SetReply("GetTCPStreamMode", "NG Failed");
    std::unique_ptr<GenTL::Device> opened;
    ASSERT_EQ(iface->OpenDevice(id.c_str(), GenTL::DEVICE_ACCESS_CONTROL, &opened), GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(opened->OpenedStreams().at(0)->StartAcquisition(0, 0), GenTL::GC_ERR_ERROR);
}

TEST_F(ZBKCameraTest, FetchedFramesAreCountedInTheStreamStatistics) {
    sim->SetFrameSize(3000);
    const std::string id = AddDevice(sim->Address());
    std::unique_ptr<GenTL::Device> opened;
    ASSERT_EQ(iface->OpenDevice(id.c_str(), GenTL::DEVICE_ACCESS_CONTROL, &opened), GenTL::GC_ERR_SUCCESS);
    auto* stream = static_cast<GenTL::DataStreamZBK*>(opened->OpenedStreams().at(0));
    ASSERT_EQ(stream->Open(), GenTL::GC_ERR_SUCCESS);
    GenTL::ZBKParsedHeader header;
    // Not started: nothing is asked of the camera.
    EXPECT_NE(stream->FetchFrame(2000, header), GenTL::ZBKCommandResult::Success);
    EXPECT_EQ(sim->PingCount(), 0u);
    ASSERT_EQ(stream->StartAcquisition(0, 0), GenTL::GC_ERR_SUCCESS);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(stream->FetchFrame(5000, header), GenTL::ZBKCommandResult::Success);
    }
    EXPECT_EQ(stream->Statistics().Delivered(), 3u);
    EXPECT_EQ(stream->Statistics().Underrun(), 0u);
    EXPECT_EQ(stream->Statistics().LatestImageSize(), 3000u);
    const auto history = stream->Statistics().History();
    EXPECT_EQ(history[0], 3);
    EXPECT_EQ(history[2], 3);
    EXPECT_EQ(history[3], 0);
    // A new start begins the counts again.
    ASSERT_EQ(stream->StartAcquisition(0, 0), GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(stream->Statistics().Delivered(), 0u);
}

// ---- camera ----

TEST_F(ZBKCameraTest, ConnectServesTheGeneratedDescriptionAndANodeMap) {
    ConnectCamera();
    EXPECT_TRUE(cam->IsConnected());
    EXPECT_EQ(cam->GetInterfaceType(), ZBK);
    const auto* model = GenTL::ZBKModelTable::FindByCode(kModelCode);
    ASSERT_NE(model, nullptr);
    const char* xml = cam->GetXML(false);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(std::string(xml), GenTL::ZBKRegisterDescription::ForLens(model->lensType, model->sensorType));
    unsigned streams = 0;
    EXPECT_EQ(cam->GetNumDataStreams(&streams), ZBK_OK);
    EXPECT_EQ(streams, 1u);

    sim->SetWordReply("GetExposure", "OK 8000");
    GenICam::CameraInterface features(cam.get());
    EXPECT_EQ(features.GetFeature<GenICam::IInteger>("ExposureTime").GetValue(), 8000);
    sim->ClearLog();
    features.GetFeature<GenICam::IInteger>("ExposureTime").SetValue(5000);
    const auto lines = sim->ReceivedLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SetExposure 5000"), lines.end());

    EXPECT_EQ(cam->Disconnect(), ZBK_OK);
    EXPECT_FALSE(cam->IsConnected());
    EXPECT_EQ(GenTL::HandleTable::Instance().RegisteredCount(), registeredBefore);
}

TEST_F(ZBKCameraTest, GetImageFillsAJPEGImageWithItsMetadata) {
    ConnectCamera();
    Image image;
    // Before Start nothing is fetched and the image stays as it was.
    EXPECT_EQ(cam->GetImage(&image, 1000), ZBK_ERROR_FAILED);
    EXPECT_EQ(image.data, nullptr);
    EXPECT_EQ(sim->PingCount(), 0u);

    sim->SetReply("GetTriggerMode", "OK 1 L 0 0");
    zembrak::sim::ZBKSimFrame frame;
    frame.payload = ZBKSimCamera::MakeJPEG(5000, 7);
    frame.width = 640;
    frame.height = 480;
    frame.triggerSource = 1;
    sim->QueueFrame(frame);
    frame.triggerSource = 0;
    frame.payload = ZBKSimCamera::MakeJPEG(2000, 8);
    sim->QueueFrame(frame);
    ASSERT_EQ(cam->Start(), ZBK_OK);

    ASSERT_EQ(cam->GetImage(&image, 5000), ZBK_OK);
    ASSERT_EQ(image.data_size, 5000u);
    EXPECT_EQ(image.payload_type, PT_JPEG);
    EXPECT_EQ(image.frame_type, FT_JPEG);
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 480);
    EXPECT_EQ(image.trigger_source, TRIG_SW);
    EXPECT_EQ(image.data[0], 0xFF);
    EXPECT_EQ(image.data[1], 0xD8);
    EXPECT_EQ(image.data[4998], 0xFF);
    EXPECT_EQ(image.data[4999], 0xD9);
    ASSERT_EQ(image.chunk_size, 48u);
    const std::array<uint8_t, 4> type = {0, 0, 0, 1};
    EXPECT_TRUE(std::equal(type.begin(), type.end(), image.chunk_data));
    // Width and height as words 6 and 7 of the block.
    EXPECT_EQ(image.chunk_data[26], 0x02);
    EXPECT_EQ(image.chunk_data[27], 0x80);
    EXPECT_EQ(image.chunk_data[31], 0xE0);
    const uint64_t firstNumber = image.frame_num;

    // A smaller frame reuses the buffer; hardware trigger from word 9 = 0.
    unsigned char* buffer = image.data;
    ASSERT_EQ(cam->GetImage(&image, 5000), ZBK_OK);
    EXPECT_EQ(image.data, buffer);
    EXPECT_EQ(image.data_size, 2000u);
    EXPECT_EQ(image.trigger_source, TRIG_HW);
    EXPECT_EQ(image.data[1999], 0xD9);
    EXPECT_EQ(image.frame_num, firstNumber + 1);

    ASSERT_EQ(cam->Stop(), ZBK_OK);
    EXPECT_EQ(cam->GetImage(&image, 1000), ZBK_ERROR_FAILED);
    EXPECT_EQ(image.data_size, 2000u);
}

TEST_F(ZBKCameraTest, TriggerModeZeroReportsNoTrigger) {
    ConnectCamera();
    zembrak::sim::ZBKSimFrame frame;
    frame.triggerSource = 1;
    sim->QueueFrame(frame);
    ASSERT_EQ(cam->Start(), ZBK_OK);
    Image image;
    ASSERT_EQ(cam->GetImage(&image, 5000), ZBK_OK);
    EXPECT_EQ(image.trigger_source, TRIG_NONE);
}

TEST_F(ZBKCameraTest, RegisterAccessMapsThePortsCodes) {
    ConnectCamera();
    sim->SetWordReply("GetExposure", "OK 8000");
    unsigned value = 0;
    // The register comes in the port's byte order, the camera's big-endian.
    ASSERT_EQ(cam->ReadRegister(GenTL::ZBKRegisterAddress::REG_EXPOSURE_TIME, &value), ZBK_OK);
    const std::array<uint8_t, 4> bytes = {0x00, 0x00, 0x1F, 0x40};
    EXPECT_EQ(std::memcmp(&value, bytes.data(), 4), 0);
    std::array<uint8_t, 2> small{};
    EXPECT_EQ(cam->ReadMemory(GenTL::ZBKRegisterAddress::REG_EXPOSURE_TIME, small.data(), 2),
              ZBK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(cam->ReadRegister(0xFFFFFF00u, &value), ZBK_ERROR_NOT_IMPLEMENTED);
    sim->SetWordReply("GetExposure", "NG Failed");
    EXPECT_EQ(cam->ReadRegister(GenTL::ZBKRegisterAddress::REG_EXPOSURE_TIME, &value), ZBK_ERROR_FAILED);
    EXPECT_EQ(cam->ReadRegister(0, nullptr), ZBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(cam->ReadMemory(0, nullptr, 4), ZBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(cam->WriteMemory(0, nullptr, 4), ZBK_ERROR_INVALID_ARGUMENT);

    // The unconnected implementation answers without a port.
    Camera_impl_zbk impl;
    EXPECT_EQ(impl.ReadRegister(0, &value), ZBK_ERROR_NOT_OPENED);
    EXPECT_EQ(impl.WriteRegister(0, 1), ZBK_ERROR_NOT_OPENED);
    EXPECT_EQ(impl.ReadMemory(0, &value, 4), ZBK_ERROR_NOT_OPENED);
    EXPECT_EQ(impl.Start(), ZBK_ERROR_NOT_OPENED);
    Image image;
    EXPECT_EQ(impl.GetImage(&image, 0), ZBK_ERROR_NOT_OPENED);
    EXPECT_EQ(impl.SetDeviceEventCallback(nullptr, nullptr), ZBK_ERROR_NOT_OPENED);
    EXPECT_EQ(impl.GetXML(false), nullptr);
}

TEST(ZBKErrorMapTest, PortCodesBecomeCameraErrors) {
    const std::pair<int32_t, ErrorType> table[] = {
        {0, ZBK_OK},
        {-2000, ZBK_ERROR_HTTPS_SERVER},
        {-2004, ZBK_ERROR_HTTPS_INVALID_RESPONSE},
        {-1019, ZBK_ERROR_INVALID_ARGUMENT},
        {-1009, ZBK_ERROR_INVALID_ARGUMENT},
        {-1016, ZBK_ERROR_BUFFER_TOO_SMALL},
        {-1015, ZBK_ERROR_INVALID_REGISTER_ADDRESS},
        {-1011, ZBK_ERROR_TIMEOUT},
        {-1006, ZBK_ERROR_INVALID_HANDLE},
        {-1005, ZBK_ERROR_GVCP_STATUS_ACCESS_DENIED},
        {-1003, ZBK_ERROR_NOT_IMPLEMENTED},
        {-1002, ZBK_ERROR_NOT_OPENED},
        {-1001, ZBK_ERROR_FAILED},
        {-1010, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER},
        {-2100, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER},
    };
    for (const auto& [code, expected] : table) {
        EXPECT_EQ(GenTLErrorMap::ZBKRegisterAccess(code), expected) << code;
    }
}

TEST(ZBKFrameMetadataTest, WordsAreBigEndianAndWordFourGoesThroughSinglePrecision) {
    EXPECT_EQ(ZBKFrameMetadata::Word4(1.05), 104);
    EXPECT_EQ(ZBKFrameMetadata::Word4(1.00), 100);
    EXPECT_EQ(ZBKFrameMetadata::Word4(-2.5), -250);
    GenTL::ZBKParsedHeader header;
    header.type = 1;
    header.size = 0x01020304;
    header.frameNumber = -2;
    header.word3 = 3;
    header.word4 = 1.05;
    header.word5 = 5;
    header.width = 1920;
    header.height = 1080;
    header.word8 = 8;
    header.triggerSource = 1;
    std::array<uint8_t, ZBKFrameMetadata::kSize> block;
    block.fill(0xAA);
    ZBKFrameMetadata::Write(header, block);
    const std::array<uint8_t, 48> expected = {
        0x00, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00, 0x00, 0x03,
        0x00, 0x00, 0x00, 0x68, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x07, 0x80, 0x00, 0x00, 0x04, 0x38,
        0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(block, expected);
}

TEST_F(ZBKCameraTest, NoOpAndUnsupportedOperations) {
    ConnectCamera();
    Statistics statistics;
    EXPECT_EQ(cam->GetStatistics(statistics), ZBK_ERROR_NOT_IMPLEMENTED);
    unsigned char data[4] = {};
    EXPECT_EQ(cam->UpdateFirmware(data, 4), ZBK_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(cam->SetImageCallback([](Image*, void*) {}, nullptr), ZBK_OK);
    EXPECT_EQ(cam->SetBufferMode(BM_BUFFERED, 8), ZBK_OK);
    BufferMode mode = BM_DIRECT;
    int count = 77;
    EXPECT_EQ(cam->GetBufferMode(mode, count), ZBK_OK);
    EXPECT_EQ(mode, BM_DIRECT);
    EXPECT_EQ(count, 77);
}

// The heartbeat's probes the camera has received so far.
size_t SerialNumberRequests(const ZBKSimCamera& camera) {
    const auto lines = camera.ReceivedLines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), "GetSerialNumber"));
}

struct EventLog {
    std::atomic<int> calls{0};
    std::atomic<int> severity{0};
    std::atomic<int> event{0};
    std::string message;
    std::atomic<pid_t> thread{0};  // the thread that reported
};

void OnDeviceEvent(SeverityLevel severity, DeviceEvent event, char* message, void* user) {
    auto* log = static_cast<EventLog*>(user);
    log->severity = severity;
    log->event = event;
    log->message = message;
    log->thread = zembrak::test::ThisThreadId();
    log->calls.fetch_add(1);
}

TEST_F(ZBKCameraTest, HeartbeatReportsALostCameraOnce) {
    ConnectCamera();
    EventLog log;
    const size_t probes = SerialNumberRequests(*sim);
    // A second registration restarts the heartbeat; there is still only one report.
    ASSERT_EQ(cam->SetDeviceEventCallback(OnDeviceEvent, &log), ZBK_OK);
    ASSERT_EQ(cam->SetDeviceEventCallback(OnDeviceEvent, &log), ZBK_OK);
    // The restarted heartbeat probes at once; an answered probe reports nothing.
    ASSERT_TRUE(Eventually([&] { return SerialNumberRequests(*sim) > probes; }));
    ASSERT_TRUE(sim->WaitForReplies(sim->ReceivedLines().size(), 20s));
    EXPECT_EQ(log.calls.load(), 0);

    sim.reset();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (log.calls.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(log.calls.load(), 1);
    EXPECT_EQ(log.severity.load(), SL_ERROR);
    EXPECT_EQ(log.event.load(), ZBK_DEVICE_DISCONNECTED);
    EXPECT_EQ(log.message, "Device Disconnected");
    // The heartbeat's thread ends with its report, so nothing more can be reported.
    EXPECT_TRUE(Eventually([&] { return zembrak::test::ThreadState(log.thread.load()) == 0; }));
    EXPECT_EQ(log.calls.load(), 1);
    EXPECT_EQ(cam->Disconnect(), ZBK_OK);
}

TEST_F(ZBKCameraTest, ClearingTheCallbackStopsTheHeartbeat) {
    ConnectCamera();
    EventLog log;
    const size_t threads = ThreadCount();
    ASSERT_EQ(cam->SetDeviceEventCallback(OnDeviceEvent, &log), ZBK_OK);
    ASSERT_EQ(cam->SetDeviceEventCallback(nullptr, nullptr), ZBK_OK);
    // No heartbeat is left that could notice the camera's loss.
    EXPECT_EQ(ThreadCount(), threads);
    sim.reset();
    EXPECT_EQ(log.calls.load(), 0);
}

// Applications commonly disconnect from the disconnect event itself, on the heartbeat thread.
struct DisconnectOnEvent {
    Camera* camera = nullptr;
    std::atomic<int> calls{0};
    std::atomic<bool> disconnected{false};
};

void DisconnectFromCallback(SeverityLevel, DeviceEvent, char*, void* user) {
    auto* state = static_cast<DisconnectOnEvent*>(user);
    state->calls.fetch_add(1);
    state->disconnected = state->camera->Disconnect() == ZBK_OK;
}

TEST_F(ZBKCameraTest, DisconnectFromTheDisconnectEventEndsCleanly) {
    ConnectCamera();
    DisconnectOnEvent state;
    state.camera = cam.get();
    ASSERT_EQ(cam->SetDeviceEventCallback(DisconnectFromCallback, &state), ZBK_OK);
    sim.reset();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!state.disconnected.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(state.disconnected.load());
    EXPECT_EQ(state.calls.load(), 1);
    EXPECT_FALSE(cam->IsConnected());
    EXPECT_EQ(GenTL::HandleTable::Instance().RegisteredCount(), registeredBefore);
}

TEST_F(ZBKCameraTest, AFrameTimeOutFailsAndLeavesTheImage) {
    ConnectCamera();
    ASSERT_EQ(cam->Start(), ZBK_OK);
    Image image;
    ASSERT_EQ(cam->GetImage(&image, 5000), ZBK_OK);
    const uint64_t number = image.frame_num;
    const uint32_t size = image.data_size;
    zembrak::sim::ZBKSimFrame late;
    late.delay = 3000ms;
    sim->QueueFrame(late);
    EXPECT_EQ(cam->GetImage(&image, 200), ZBK_ERROR_FAILED);
    EXPECT_EQ(image.frame_num, number);
    EXPECT_EQ(image.data_size, size);
    EXPECT_EQ(image.chunk_size, 48u);
}

// A GetImage that waits for a frame holds no lock that Stop or Disconnect needs: each ends the fetch at
// once (and after the Stop the camera starts and delivers again).
class ZBKPendingFetchTest : public ZBKCameraTest, public ::testing::WithParamInterface<bool> {
protected:
    // A started camera whose next frame comes 20 s after it is asked for.
    void StartWithALateFrame() {
        ConnectCamera();
        ASSERT_EQ(cam->Start(), ZBK_OK);
        zembrak::sim::ZBKSimFrame late;
        late.delay = 20000ms;
        sim->QueueFrame(late);
        pings = sim->PingCount();
    }

    // After a Stop the camera starts and delivers again.
    void ExpectItWorksAfterAStop() {
        if (GetParam()) {
            return;
        }
        ASSERT_EQ(cam->Start(), ZBK_OK);
        Image image;
        EXPECT_EQ(cam->GetImage(&image, 5000), ZBK_OK);
        EXPECT_EQ(cam->Stop(), ZBK_OK);
    }

    size_t pings = 0;
};

TEST_P(ZBKPendingFetchTest, StopAndDisconnectEndAPendingFetchAtOnce) {
    const bool disconnect = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartWithALateFrame());
    Error fetched = ZBK_OK;
    std::thread waiter([&] {
        Image image;
        fetched = cam->GetImage(&image, 30000);
    });
    // The fetch has asked for its frame.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (sim->PingCount() == pings && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(sim->PingCount(), pings);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(disconnect ? cam->Disconnect() : cam->Stop(), ZBK_OK);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    waiter.join();
    EXPECT_EQ(fetched, ZBK_ERROR_FAILED);
    // The goal is well under 200 ms; the bound only catches a fetch waited out.
    EXPECT_LT(took, 5s);
    std::printf("%s ended a pending fetch in %lld ms\n", disconnect ? "Disconnect" : "Stop",
                static_cast<long long>(took.count()));
    ExpectItWorksAfterAStop();
}

INSTANTIATE_TEST_SUITE_P(Ends, ZBKPendingFetchTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Disconnect" : "Stop";
                         });

// A GetImage beside another thread's fetch of a frame 20 s late keeps its own time-out: it fails as a fetch
// without a frame does, GetImage(0) at once; a Stop or a Disconnect ends the pending fetch and every
// GetImage waiting for its turn.
TEST_P(ZBKPendingFetchTest, EachGetImageKeepsItsOwnTimeOut) {
    const bool disconnect = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartWithALateFrame());
    zembrak::test::ExpectReadersKeepTheirTimeOuts(
        *cam, ZBK_ERROR_FAILED, [&] { return sim->PingCount() > pings; },
        [&] { return disconnect ? cam->Disconnect() : cam->Stop(); });
    // Only the pending fetch asked the camera; the others never came to ask.
    EXPECT_EQ(sim->PingCount(), pings + 1);
    ExpectItWorksAfterAStop();
}

// A GetImage that waits for its turn behind another thread's fetch, with time to spare, gets a frame of
// its own once that fetch is done.
TEST_F(ZBKCameraTest, AGetImageWaitingItsTurnReceivesItsOwnFrame) {
    ConnectCamera();
    ASSERT_EQ(cam->Start(), ZBK_OK);
    zembrak::sim::ZBKSimFrame slow;
    slow.delay = 400ms;
    sim->QueueFrame(slow);
    const size_t pings = sim->PingCount();
    Image first;
    Error firstResult = ZBK_ERROR_UNDEFINED;
    std::thread reader([&] { firstResult = cam->GetImage(&first, 10000); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (sim->PingCount() == pings && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    Image second;
    EXPECT_EQ(cam->GetImage(&second, 10000), ZBK_OK);
    reader.join();
    EXPECT_EQ(firstResult, ZBK_OK);
    EXPECT_EQ(first.frame_num, pings + 1);
    EXPECT_EQ(second.frame_num, pings + 2);
    EXPECT_EQ(cam->Stop(), ZBK_OK);
}

// An application's fetch loop with one time-out for every call, and every third frame of the camera late:
// only the late frames are lost, and each delivered image is the frame its call asked for, not the rest
// of a late one.
TEST_F(ZBKCameraTest, EveryThirdFrameLateLosesOnlyTheLateFrames) {
    constexpr unsigned kTimeoutMs = 1500;
    ConnectCamera();
    ASSERT_EQ(cam->Start(), ZBK_OK);
    std::vector<ErrorType> results;
    std::vector<uint64_t> numbers;
    std::vector<uint64_t> asked;
    for (int call = 0; call < 6; ++call) {
        if (call % 3 == 0) {
            // The header and the start of the JPEG in time, the rest well after the call gave up.
            zembrak::sim::ZBKSimFrame late;
            late.payload = ZBKSimCamera::MakeJPEG(20000, 7);
            late.onTimeBytes = 1000;
            late.payloadDelay = std::chrono::milliseconds(kTimeoutMs + 500);
            sim->QueueFrame(late);
        }
        Image image;
        results.push_back(static_cast<ErrorType>(cam->GetImage(&image, kTimeoutMs).GetType()));
        numbers.push_back(results.back() == ZBK_OK ? image.frame_num : 0);
        asked.push_back(sim->PingCount());
    }
    const std::vector<ErrorType> expected = {ZBK_ERROR_FAILED, ZBK_OK, ZBK_OK,
                                             ZBK_ERROR_FAILED, ZBK_OK, ZBK_OK};
    EXPECT_EQ(results, expected);
    for (size_t call = 0; call < results.size(); ++call) {
        if (results[call] == ZBK_OK) {
            EXPECT_EQ(numbers[call], asked[call]) << "call " << call;
        }
    }
    EXPECT_EQ(cam->Stop(), ZBK_OK);
}

// An application's fetch loop, and a fault of the camera or the network: an answer never sent (on UDP: a
// frame never sent, then one cut short after its first datagrams), a datagram lost in the middle of a
// frame, the frame connection closed after an answer. The stream goes on by itself: within a few calls the
// first frame that comes whole after the fault is delivered, and so is every frame after it, each whole and
// numbered as the camera numbered it, with no frame missing in between.
constexpr size_t kFrameSize = 20000;

struct ZBKStreamFault {
    const char* name;
    bool udp;
    void (*queue)(ZBKSimCamera& camera);
    // The first frame delivered and the last that may be missing after it.
    uint64_t firstDelivered;
    uint64_t faultFrame;
    // Calls that may fail, all in one run: TCP's within the 3 s a lost answer is waited for, UDP's one
    // per frame that did not come whole, and one whose request went out before a close was seen.
    long maxFailed;
};

void PrintTo(const ZBKStreamFault& fault, std::ostream* out) {
    *out << fault.name;
}

class ZBKStreamFaultTest : public ZBKCameraTest, public ::testing::WithParamInterface<ZBKStreamFault> {
protected:
    // Not a whole fraction of the 3 s after which a silent TCP answer is taken as lost, so that this moment
    // falls in the middle of a call, not at its end. A call that reconnects at its very end gives up on the
    // answer to the request it just sent, and the next call drops that answer and asks again: by design, but
    // the camera's number for that frame is then skipped, and which call reconnects would depend on how the
    // threads of a busy machine are scheduled.
    static constexpr unsigned kTimeoutMs = 1200;

    void SetUp() override {
        ZBKCameraTest::SetUp();
        sim->SetReply("GetTCPStreamMode", GetParam().udp ? "OK 0" : "OK 1");
        sim->SetFrameSize(kFrameSize);
    }

    void TearDown() override {
        running = false;
        if (pusher.joinable()) {
            pusher.join();
        }
        ZBKCameraTest::TearDown();
    }

    // A UDP camera sends frames at its own pace, 25 a second.
    void StartPushing() {
        ASSERT_TRUE(sim->WaitForUDPTexts(1, 5s));
        pusher = std::thread([this] {
            while (running) {
                sim->PushUDPFrame();
                std::this_thread::sleep_for(40ms);
            }
        });
    }

    std::atomic<bool> running{true};
    std::thread pusher;
};

TEST_P(ZBKStreamFaultTest, TheStreamRecoversWithinAFewCalls) {
    const ZBKStreamFault& fault = GetParam();
    ConnectCamera();
    fault.queue(*sim);
    ASSERT_EQ(cam->Start(), ZBK_OK);
    if (fault.udp) {
        ASSERT_NO_FATAL_FAILURE(StartPushing());
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<ErrorType> results;
    std::vector<uint64_t> numbers;
    std::optional<std::chrono::milliseconds> firstAfterFault;
    // Until three frames after the fault have come, or clearly never.
    while (results.size() < 12 && (numbers.empty() || numbers.back() < fault.faultFrame + 3)) {
        Image image;
        results.push_back(static_cast<ErrorType>(cam->GetImage(&image, kTimeoutMs).GetType()));
        if (results.back() != ZBK_OK) {
            continue;
        }
        if (!firstAfterFault && image.frame_num > fault.faultFrame) {
            firstAfterFault = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
        }
        numbers.push_back(image.frame_num);
        if (!fault.udp) {
            // The answer to this call's own request, never the rest of one an earlier call gave up on.
            EXPECT_EQ(image.frame_num, sim->PingCount()) << "call " << results.size();
        }
        ASSERT_EQ(image.data_size, kFrameSize);
        EXPECT_EQ(std::vector<uint8_t>(image.data, image.data + image.data_size),
                  ZBKSimCamera::MakeJPEG(kFrameSize, static_cast<uint32_t>(image.frame_num)));
    }
    const auto failed = std::count(results.begin(), results.end(), ZBK_ERROR_FAILED);
    ASSERT_TRUE(firstAfterFault.has_value()) << "no frame after the fault in " << results.size() << " calls";
    std::printf("%s: %lld of %zu calls of %u ms failed; the first frame after the fault in %lld ms\n",
                fault.name, static_cast<long long>(failed), results.size(), kTimeoutMs,
                static_cast<long long>(firstAfterFault->count()));
    std::vector<uint64_t> expected(numbers.size());
    std::iota(expected.begin(), expected.end(), fault.firstDelivered);
    EXPECT_EQ(numbers, expected) << "a frame went missing, or came twice";
    // One run of failures, and only there.
    const auto firstFailure = std::find(results.begin(), results.end(), ZBK_ERROR_FAILED);
    const auto afterRun = std::find(firstFailure, results.end(), ZBK_OK);
    EXPECT_EQ(std::count(results.begin(), results.end(), ZBK_OK) + failed, static_cast<long>(results.size()));
    EXPECT_EQ(std::count(afterRun, results.end(), ZBK_ERROR_FAILED), 0)
        << "a call failed after the stream recovered";
    EXPECT_LE(failed, fault.maxFailed);
    EXPECT_EQ(cam->Stop(), ZBK_OK);
}

INSTANTIATE_TEST_SUITE_P(Faults, ZBKStreamFaultTest,
                         ::testing::Values(ZBKStreamFault{"TCPAnswerNeverSent", false,
                                                          [](ZBKSimCamera& camera) {
                                                              zembrak::sim::ZBKSimFrame lost;
                                                              lost.dropped = true;
                                                              camera.QueueFrame(lost);
                                                          },
                                                          2, 1, 5},
                                           ZBKStreamFault{"UDPFrameNeverSentThenOneCut", true,
                                                          [](ZBKSimCamera& camera) {
                                                              zembrak::sim::ZBKSimFrame lost;
                                                              lost.dropped = true;
                                                              camera.QueueFrame(lost);
                                                              zembrak::sim::ZBKSimFrame cut;
                                                              cut.declaredSize = kFrameSize;
                                                              cut.payload = ZBKSimCamera::MakeJPEG(2800, 2);
                                                              camera.QueueFrame(cut);
                                                          },
                                                          3, 2, 1},
                                           ZBKStreamFault{"UDPDatagramLost", true,
                                                          [](ZBKSimCamera& camera) {
                                                              zembrak::sim::ZBKSimFrame cut;
                                                              cut.lostDatagrams = {5};
                                                              camera.QueueFrame(cut);
                                                          },
                                                          2, 1, 1},
                                           ZBKStreamFault{"TCPConnectionClosed", false,
                                                          [](ZBKSimCamera& camera) {
                                                              camera.QueueFrame({});
                                                              zembrak::sim::ZBKSimFrame closing;
                                                              closing.closeAfterAnswer = true;
                                                              camera.QueueFrame(closing);
                                                          },
                                                          1, 2, 1}),
                         [](const ::testing::TestParamInfo<ZBKStreamFault>& info) {
                             return std::string(info.param.name);
                         });

// Several threads replacing the device-event callback at once, and the camera disconnected meanwhile:
// one heartbeat at a time, and nothing is left running.
TEST_F(ZBKCameraTest, DeviceEventCallbacksSetFromSeveralThreadsAtOnce) {
    ConnectCamera();
    std::atomic<int> calls{0};
    const DeviceEventCallback callback = [](SeverityLevel, DeviceEvent, char*, void* user) {
        static_cast<std::atomic<int>*>(user)->fetch_add(1);
    };
    std::vector<std::thread> threads;
    std::atomic<int> refused{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const Error set = (i + t) % 3 == 0 ? cam->SetDeviceEventCallback(nullptr, nullptr)
                                                   : cam->SetDeviceEventCallback(callback, &calls);
                if (set != ZBK_OK) {
                    refused.fetch_add(1);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(cam->SetDeviceEventCallback(callback, &calls), ZBK_OK);
    EXPECT_EQ(cam->Disconnect(), ZBK_OK);
    EXPECT_EQ(GenTL::HandleTable::Instance().RegisteredCount(), registeredBefore);
}

// A Start overlapped by a Stop: afterwards the frame channel is closed and GetImage fails, whatever the
// Start answered; a Start alone delivers.
TEST_F(ZBKCameraTest, AStopOverlappingAStartLeavesTheChannelClosed) {
    ConnectCamera();
    for (int round = 0; round < 40; ++round) {
        Error started = ZBK_OK;
        // The Stop comes once the Start has begun to open the frame channel, a little later each round.
        const size_t lines = sim->ReceivedLines().size();
        std::thread starter([&] { started = cam->Start(); });
        ASSERT_TRUE(sim->WaitForLines(lines + 1, 10s));
        std::this_thread::sleep_for(std::chrono::microseconds(round * 50));
        EXPECT_EQ(cam->Stop(), ZBK_OK);
        starter.join();
        ASSERT_TRUE(started == ZBK_OK || started == ZBK_ERROR_FAILED_TO_START) << started.GetType();
        Image image;
        ASSERT_EQ(cam->GetImage(&image, 100), ZBK_ERROR_FAILED) << "round " << round;
    }
    ASSERT_EQ(cam->Start(), ZBK_OK);
    Image image;
    EXPECT_EQ(cam->GetImage(&image, 5000), ZBK_OK);
    EXPECT_EQ(cam->Start(), ZBK_ERROR_ALREADY_STARTED);
    EXPECT_EQ(cam->Stop(), ZBK_OK);
}

TEST_F(ZBKCameraTest, DefaultPasswordIsRefusedAndLeavesNothingOpen) {
    sim->SetDefaultPassword(true);
    handle = HandleFor(sim->Address());
    EXPECT_EQ(cam->Connect(&handle, AM_CONTROL), ZBK_ERROR_ACCOUNT_NOT_CREATED);
    EXPECT_FALSE(cam->IsConnected());
    EXPECT_EQ(GenTL::HandleTable::Instance().RegisteredCount(), registeredBefore);
}

TEST_F(ZBKCameraTest, UnreachableCameraFailsToOpen) {
    const std::string address = sim->Address();
    sim.reset();
    handle = HandleFor(address);
    EXPECT_EQ(cam->Connect(&handle, AM_CONTROL), ZBK_ERROR_FAILED_TO_OPEN);
    EXPECT_FALSE(cam->IsConnected());
    EXPECT_EQ(GenTL::HandleTable::Instance().RegisteredCount(), registeredBefore);
}

TEST_F(ZBKCameraTest, HandlesWithoutDeviceIdOrInterfaceAreRefused) {
    Handle empty;
    EXPECT_EQ(cam->Connect(&empty, AM_CONTROL), ZBK_ERROR_INVALID_HANDLE);
    Handle noInterface;
    DeviceManager_impl::FillHandleFields(noInterface, "x", ZBK, 0, "", "");
    EXPECT_EQ(cam->Connect(&noInterface, AM_CONTROL), ZBK_ERROR_INVALID_HANDLE);
    Handle unknown;
    DeviceManager_impl::FillHandleFields(unknown, "ZembrakGenTL_Device_ZBK_x", ZBK, ifaceHandle, "", "");
    EXPECT_EQ(cam->Connect(&unknown, AM_CONTROL), ZBK_ERROR_FAILED_TO_OPEN);
}

// ---- several threads ----

// The camera used by several threads at once, in random order (CameraStress): fetches with short and
// unbounded waits, register and feature access, Start and Stop, a Stop aimed at a pending fetch,
// device-event callbacks, and Disconnect, Connect and failing connects (a device the interface does not
// list, a camera whose account is not set up). At quiet points the camera is what the answers said: a
// started camera delivers, a stopped one fails the fetch.
class ZBKCameraStressTest : public ZBKCameraTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ZBKCameraStressTest, EveryCallReturnsAndTheCameraIsWhatItsAnswersSay) {
    sim->SetWordReply("GetExposure", "OK 8000");
    sim->SetWordReply("SetExposure", "OK");
    sim->SetFrameSize(2000);
    handle = HandleFor(sim->Address());
    Handle absent;
    DeviceManager_impl::FillHandleFields(absent, "ZembrakGenTL_Device_ZBK_x", ZBK, ifaceHandle, "", "");
    zembrak::testing::CameraStressRig rig;
    rig.handle = &handle;
    rig.scratchRegister = GenTL::ZBKRegisterAddress::REG_EXPOSURE_TIME;
    rig.feature = "ExposureTime";
    rig.stoppedAnswer = ZBK_ERROR_FAILED;
    rig.acquiring = [this] { return std::optional<bool>(sim->OpenFrameChannels() > 0); };
    std::atomic<int> failing{0};
    rig.failingConnect = [&](Camera& camera) {
        if (failing++ % 2 == 0) {
            return camera.Connect(&absent, AM_CONTROL);
        }
        sim->SetDefaultPassword(true);
        const Error result = camera.Connect(&handle, AM_CONTROL);
        sim->SetDefaultPassword(false);
        return result;
    };
    ASSERT_EQ(cam->Connect(&handle, AM_CONTROL), ZBK_OK);
    zembrak::testing::RunCameraStress(*cam, rig, GetParam(), 2s, 6);
    zembrak::testing::ExpectCameraWorks(*cam, rig);
    EXPECT_EQ(GenTL::HandleTable::Instance().RegisteredCount(), registeredBefore);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ZBKCameraStressTest, ::testing::Values(1u, 2u, 3u));

// A Start raced by a Stop (or a Disconnect) on another thread: afterwards the camera delivers, and its
// frame channel is open, exactly when the answers say the stream is started.
class ZBKCameraRacedStressTest : public ZBKCameraTest {
protected:
    // Connects with frames of 2000 bytes.
    void ConnectSmallFrames() {
        sim->SetFrameSize(2000);
        handle = HandleFor(sim->Address());
        ASSERT_EQ(cam->Connect(&handle, AM_CONTROL), ZBK_OK);
    }

    // Whether the camera delivers and its frame channel is open, both as `started` says; waits for the
    // channel a moment, since the camera sees it open or closed only once it gets to it.
    void ExpectStarted(bool started, const std::string& why) {
        Image image;
        EXPECT_EQ(cam->GetImage(&image, 3000), started ? ZBK_OK : ZBK_ERROR_FAILED) << why;
        EXPECT_TRUE(Eventually([&] { return (sim->OpenFrameChannels() > 0) == started; }, 3s)) << why;
    }
};

// A Start on a thread of its own, followed through the steps StreamAcquisition reports (its test seam):
// held between its call and its mark until released, or only watched until it has its mark.
class ObservedStart {
public:
    enum class Until { kHeldBeforeItsMark, kMarked };

    ObservedStart() {
        current = this;
        StreamAcquisition::SetObserver(&Observe);
    }
    ~ObservedStart() {
        Release();
        if (starter_.joinable()) {
            starter_.join();
        }
        StreamAcquisition::SetObserver(nullptr);
        current = nullptr;
    }
    ObservedStart(const ObservedStart&) = delete;
    ObservedStart& operator=(const ObservedStart&) = delete;

    // Calls Start and returns once the Start is where `until` says; false when it does not get there.
    bool Begin(Camera& camera, Until until) {
        {
            const std::lock_guard guard(lock_);
            hold_ = until == Until::kHeldBeforeItsMark;
            reached_ = released_ = false;
            thread_ = std::thread::id();
        }
        starter_ = std::thread([this, &camera] {
            {
                const std::lock_guard guard(lock_);
                thread_ = std::this_thread::get_id();
            }
            started_ = camera.Start();
        });
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, 10s, [this] { return reached_; });
    }

    void Release() {
        {
            const std::lock_guard guard(lock_);
            released_ = true;
        }
        changed_.notify_all();
    }

    // What the Start answered, once it has returned.
    Error Answer() {
        Release();
        starter_.join();
        return started_;
    }

private:
    // The one the observer reports to; the steps of other calls are none of its business.
    static inline std::atomic<ObservedStart*> current{nullptr};

    static void Observe(StreamAcquisition::Step step) {
        ObservedStart* const watching = current.load();
        if (watching == nullptr) {
            return;
        }
        ObservedStart& self = *watching;
        std::unique_lock guard(self.lock_);
        if (std::this_thread::get_id() != self.thread_) {
            return;
        }
        const auto awaited =
            self.hold_ ? StreamAcquisition::Step::kStartBegin : StreamAcquisition::Step::kStartMark;
        if (step != awaited) {
            return;
        }
        self.reached_ = true;
        self.changed_.notify_all();
        if (self.hold_) {
            self.changed_.wait(guard, [&] { return self.released_; });
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::thread::id thread_;
    bool hold_ = false;
    bool reached_ = false;
    bool released_ = false;
    std::thread starter_;
    Error started_ = ZBK_ERROR_FAILED;
};

// The order, made rather than raced. A Start held between its call and its mark while a Stop is called
// and returns comes after that Stop: it starts the camera, as in the raced rounds where a Stop called a
// few microseconds after the Start did not stop it. A Stop that comes once the Start has its mark stops
// what that Start opens, wherever the Start is by then.
TEST_F(ZBKCameraRacedStressTest, TheOrderOfTheStartsMarkAndTheStopsRequestDecides) {
    ASSERT_NO_FATAL_FAILURE(ConnectSmallFrames());
    for (int round = 0; round < 10; ++round) {
        const std::string why = "a Stop before the Start's mark, round " + std::to_string(round);
        ObservedStart start;
        ASSERT_TRUE(start.Begin(*cam, ObservedStart::Until::kHeldBeforeItsMark)) << why;
        EXPECT_EQ(cam->Stop(), ZBK_OK) << why;
        EXPECT_EQ(start.Answer(), ZBK_OK) << why;
        ExpectStarted(true, why);
        EXPECT_EQ(cam->Stop(), ZBK_OK);
        ExpectStarted(false, why + ", stopped again");
    }
    for (int round = 0; round < 40; ++round) {
        const std::string why = "a Stop " + std::to_string(round * 50) + " us after the Start's mark";
        ObservedStart start;
        ASSERT_TRUE(start.Begin(*cam, ObservedStart::Until::kMarked)) << why;
        std::this_thread::sleep_for(std::chrono::microseconds(round * 50));
        EXPECT_EQ(cam->Stop(), ZBK_OK) << why;
        Error started = start.Answer();
        EXPECT_TRUE(started == ZBK_OK || started == ZBK_ERROR_FAILED_TO_START)
            << why << ": " << started.GetType();
        ExpectStarted(false, why);
    }
}

TEST_F(ZBKCameraRacedStressTest, AStartRacedByAStopLeavesTheCameraAsTheAnswersSay) {
    ASSERT_NO_FATAL_FAILURE(ConnectSmallFrames());
    zembrak::testing::CameraStressRig rig;
    rig.handle = &handle;
    rig.stoppedAnswer = ZBK_ERROR_FAILED;
    rig.acquiring = [this] { return std::optional<bool>(sim->OpenFrameChannels() > 0); };
    zembrak::testing::RunRacedStartStop(*cam, rig, zembrak::testing::StartStopRounds(120));
    EXPECT_EQ(cam->Disconnect(), ZBK_OK);
    EXPECT_EQ(GenTL::HandleTable::Instance().RegisteredCount(), registeredBefore);
}

// A Start called while a Stop still waits for the GetImage calls of the acquisition it stops (the Stop has
// marked the stream stopped and not yet taken the control lock), with two threads fetching all along: the
// Start answers OK, or FAILED_TO_START when the Stop's closing request comes after its mark, and after a
// last Stop the camera is stopped; at the next Start it delivers again. The Start lets the fetches of the
// stopped acquisition leave before it opens the frame channel, so that none of them fetches from the new
// acquisition or counts in its statistics (a data race on the stream's frame count before, seen by the
// thread sanitizer).
TEST_F(ZBKCameraRacedStressTest, AStartWhileAStopWaitsForItsFetchesComesAfterThem) {
    ASSERT_NO_FATAL_FAILURE(ConnectSmallFrames());
    std::atomic<bool> done{false};
    std::atomic<int> delivered{0};
    std::vector<std::thread> readers;
    const auto endReaders = [&] {
        done = true;
        for (auto& reader : readers) {
            reader.join();
        }
        readers.clear();
    };
    struct Joined {
        decltype(endReaders)& end;
        ~Joined() { end(); }
    } const joined{endReaders};
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            Image image;
            while (!done.load()) {
                if (cam->GetImage(&image, 200) == ZBK_OK) {
                    ++delivered;
                } else {
                    std::this_thread::sleep_for(100us);
                }
            }
        });
    }
    int okStarts = 0;
    for (int round = 0; round < 40 && !HasFatalFailure(); ++round) {
        const std::string why = "round " + std::to_string(round);
        ASSERT_EQ(cam->Start(), ZBK_OK) << why;
        const int before = delivered.load();
        ASSERT_TRUE(Eventually([&] { return delivered.load() > before; }, 5s)) << why;
        Error stopped = ZBK_ERROR_FAILED;
        std::thread stopper([&] { stopped = cam->Stop(); });
        // Until the Stop has marked the stream stopped, the camera is still started.
        Error started = ZBK_ERROR_ALREADY_STARTED;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (started == ZBK_ERROR_ALREADY_STARTED && std::chrono::steady_clock::now() < deadline) {
            started = cam->Start();
        }
        stopper.join();
        EXPECT_EQ(stopped, ZBK_OK) << why;
        ASSERT_TRUE(started == ZBK_OK || started == ZBK_ERROR_FAILED_TO_START)
            << why << ": " << started.GetType();
        okStarts += started == ZBK_OK ? 1 : 0;
        EXPECT_EQ(cam->Stop(), ZBK_OK) << why;
        ExpectStarted(false, why);
    }
    endReaders();
    std::printf("40 rounds: %d Starts answered OK, %d frames fetched, %zu asked of the camera\n", okStarts,
                delivered.load(), sim->PingCount());
    // Every frame delivered was one the camera was asked for.
    EXPECT_LE(static_cast<size_t>(delivered.load()), sim->PingCount());
    ASSERT_EQ(cam->Start(), ZBK_OK);
    ExpectStarted(true, "after the rounds");
    EXPECT_EQ(cam->Stop(), ZBK_OK);
}

}  // namespace
