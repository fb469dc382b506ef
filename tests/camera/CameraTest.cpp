#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/DeviceManager.h"
#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/CameraInterface.h"
#include "ZembrakCameraAPI/GenICam/IBoolean.h"
#include "ZembrakCameraAPI/GenICam/ICommand.h"
#include "ZembrakCameraAPI/GenICam/IInteger.h"
#include "ZembrakCameraAPI/Handle.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/Statistics.h"
#include "ZembrakCameraAPI/internal/DescriptionArchive.h"
#include "ZembrakCameraAPI/internal/GenTLErrorMap.h"
#include "gentl/core/EventData.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "gentl/core/InterfaceFactory.h"
#include "tests/camera/CameraSim.h"
#include "tests/camera/ReaderTimeOut.h"
#include "tests/camera/TestZip.h"
#include "tests/support/Eventually.h"

namespace zembrak::CameraAPI {
namespace {

using GenTL::sim::CameraSimState;
using GenTL::sim::SimDataStream;
using GenTL::sim::SimState;
using namespace std::chrono_literals;

constexpr uint32_t kPayloadRegister = 0x100;
constexpr uint32_t kStartRegister = 0x200;
constexpr uint32_t kStopRegister = 0x204;

const char* const kDescription = GenTL::sim::kSimCameraDescription;

std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

void PutRegister(uint32_t address, uint32_t value) {
    CameraSimState& state = SimState();
    const std::lock_guard guard(state.lock);
    std::memcpy(state.memory.data() + address, &value, sizeof value);
}

uint32_t RegisterValue(uint32_t address) {
    CameraSimState& state = SimState();
    const std::lock_guard guard(state.lock);
    uint32_t value = 0;
    std::memcpy(&value, state.memory.data() + address, sizeof value);
    return value;
}

// Buffers announced on stream 0, counted through the stream's slot lookup.
uint64_t AnnouncedBuffers() {
    SimDataStream* stream = SimState().stream0.load();
    uint64_t count = 0;
    uint64_t buffer = 0;
    while (stream != nullptr && stream->GetBufferID(count, &buffer) == 0) {
        ++count;
    }
    return count;
}

uint64_t QueuedBuffers() {
    SimDataStream* stream = SimState().stream0.load();
    return stream == nullptr ? 0 : stream->InputQueueLength();
}

SimDataStream::FeedResult Feed(uint64_t blockId, std::size_t bytes, uint64_t width = 0, uint64_t height = 1) {
    std::vector<uint8_t> payload(bytes, static_cast<uint8_t>(blockId));
    return SimState().stream0.load()->FeedFrame(blockId, payload, width == 0 ? bytes : width, height);
}

class CameraTest : public testing::Test {
protected:
    static void SetUpTestSuite() { GenTL::sim::InstallCameraSimFamily(); }

    void SetUp() override {
        CameraSimState& state = SimState();
        {
            const std::lock_guard guard(state.lock);
            state.failReads = 0;
            state.failWriteAddress = ~uint64_t{0};
            state.acquiring = false;
            state.openError = 0;
            state.readLog.clear();
            state.tlType = "SIM";
            state.xmlFileName = "camera.zip";
            std::fill(state.memory.begin(), state.memory.end(), 0);
        }
        state.opens = 0;
        state.closes = 0;
        state.onAccess = nullptr;
        state.refuseAnnouncements = 0;
        state.autoFrameBytes = 0;
        state.PutDescription(Zip({{"camera.xml", kDescription}}));
        ASSERT_EQ(manager.Update(), ZBK_OK);
        unsigned count = 0;
        ASSERT_EQ(manager.GetNumberOfCameras(&count), ZBK_OK);
        ASSERT_EQ(count, 1u);
        ASSERT_EQ(manager.GetCameraHandle(0, &handle), ZBK_OK);
    }

    // Connects with `buffers` buffers of 4096-byte payloads, ready to start.
    void ConnectBuffered(int buffers = 4, BufferMode mode = BM_BUFFERED) {
        ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
        ASSERT_EQ(camera.SetBufferMode(mode, buffers), ZBK_OK);
        PutRegister(kPayloadRegister, 4096);
    }

    void ConnectAndStart(int buffers = 4, BufferMode mode = BM_BUFFERED) {
        ASSERT_NO_FATAL_FAILURE(ConnectBuffered(buffers, mode));
        ASSERT_EQ(camera.Start(), ZBK_OK);
    }

    DeviceManager manager;
    Handle handle;
    Camera camera;
};

TEST_F(CameraTest, UnconnectedCameraAnswersAtOnce) {
    Image image;
    unsigned value = 7;
    EXPECT_FALSE(camera.IsConnected());
    EXPECT_EQ(camera.GetInterfaceType(), IF_UNDEFINED);
    EXPECT_EQ(camera.GetXML(false), nullptr);
    EXPECT_EQ(camera.Disconnect(), ZBK_OK);
    EXPECT_EQ(camera.Start(), ZBK_ERROR_FAILED);
    EXPECT_EQ(camera.Stop(), ZBK_ERROR_FAILED);
    EXPECT_EQ(camera.GetImage(&image, 0), ZBK_ERROR_FAILED);
    EXPECT_EQ(camera.ReadRegister(0, &value), ZBK_ERROR_FAILED);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(camera.Connect(nullptr, AM_CONTROL), ZBK_ERROR_INVALID_HANDLE);
    Handle empty;
    EXPECT_EQ(camera.Connect(&empty, AM_CONTROL), ZBK_ERROR_INVALID_HANDLE);
    EXPECT_EQ(camera.Connect(&handle, "user", "password"), ZBK_ERROR_INVALID_HANDLE);
    EXPECT_EQ(SimState().opens.load(), 0);
}

TEST_F(CameraTest, ConnectReadsZippedDescriptionAndDisconnectClosesDevice) {
    ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
    EXPECT_TRUE(camera.IsConnected());
    ASSERT_NE(camera.GetXML(false), nullptr);
    EXPECT_STREQ(camera.GetXML(false), kDescription);
    unsigned count = 0;
    EXPECT_EQ(camera.GetNumDataStreams(&count), ZBK_OK);
    EXPECT_EQ(count, 2u);
    // The archive was read from device memory in 256-byte chunks from the URL's address; the last chunk
    // stops at the file's end, where a camera's readable memory may end too.
    {
        CameraSimState& state = SimState();
        const std::lock_guard guard(state.lock);
        ASSERT_FALSE(state.readLog.empty());
        ASSERT_NE(state.xmlSize % 256, 0u) << "the description must end inside a chunk";
        for (std::size_t i = 0; i < state.readLog.size(); ++i) {
            EXPECT_EQ(state.readLog[i].first, state.xmlAddress + 256 * i);
            EXPECT_EQ(state.readLog[i].second, std::min<std::size_t>(256u, state.xmlSize - 256 * i));
        }
        EXPECT_EQ(state.readLog.size(), (state.xmlSize + 255) / 256);
        state.readLog.clear();
    }
    // A held description is handed out without device access.
    EXPECT_NE(camera.GetXML(false), nullptr);
    EXPECT_TRUE(SimState().readLog.empty());

    EXPECT_EQ(camera.Disconnect(), ZBK_OK);
    EXPECT_FALSE(camera.IsConnected());
    EXPECT_EQ(SimState().opens.load(), 1);
    EXPECT_EQ(SimState().closes.load(), 1);
    EXPECT_EQ(camera.GetXML(false), nullptr);
}

TEST_F(CameraTest, UncompressedDescriptionsConnectByTheURLsFileName) {
    struct Case {
        const char* what;
        const char* fileName;
        std::vector<uint8_t> memory;
        ErrorType expected;
    };
    std::vector<uint8_t> padded = Bytes(kDescription);
    padded.resize(padded.size() + 100, 0);  // the file size may count zero bytes after the text
    const Case cases[] = {
        {"XML named .xml", "Camera.xml", Bytes(kDescription), ZBK_OK},
        {"XML with trailing zeros", "camera.XML", padded, ZBK_OK},
        {"XML without a name", "", Bytes(kDescription), ZBK_OK},
        {"zip named .xml", "camera.xml", Zip({{"a.xml", kDescription}}), ZBK_OK},
        {"zip named .ZIP", "CAMERA.ZIP", Zip({{"a.xml", kDescription}}), ZBK_OK},
        {"XML named .zip", "camera.zip", Bytes(kDescription), ZBK_ERROR_FAILED_TO_EXTRACT_XML_FILE},
        {"garbage without a name", "", Bytes("no description here"), ZBK_ERROR_FAILED_TO_EXTRACT_XML_FILE},
        {"broken XML named .xml", "camera.xml", Bytes("<RegisterDescription><Integer"),
         ZBK_ERROR_XML_PARSE_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimState().xmlFileName = c.fileName;
        SimState().PutDescription(c.memory);
        EXPECT_EQ(camera.Connect(&handle, AM_CONTROL), c.expected);
        if (c.expected == ZBK_OK) {
            const char* text = camera.GetXML(false);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(std::string(text), kDescription);
            GenICam::CameraInterface map(&camera);
            EXPECT_EQ(map.GetFeatureType("PayloadSize"), std::string("IInteger"));
        }
        camera.Disconnect();
    }
}

TEST_F(CameraTest, FeaturesOfADisconnectedCameraFailInsteadOfAnsweringFromTheirCache) {
    ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
    PutRegister(kPayloadRegister, 4096);
    GenICam::CameraInterface map(&camera);
    const std::string listed =
        std::string(kDescription)
            .replace(
                std::string(kDescription).find("<Integer"), 0,
                "<Category Name=\"Root\"><pFeature>PayloadSize</pFeature><pFeature>Tcp</pFeature></Category>"
                "<Boolean Name=\"Tcp\"><pValue>TcpReg</pValue></Boolean>");
    ASSERT_EQ(map.OpenFromMem(listed.c_str()), 0);
    GenICam::IInteger payload = map.GetFeature<GenICam::IInteger>("PayloadSize");
    GenICam::IBoolean tcp = map.GetFeature<GenICam::IBoolean>("Tcp");
    EXPECT_EQ(payload.GetValue(), 4096);
    EXPECT_FALSE(tcp.GetValue());
    ASSERT_EQ(camera.Disconnect(), ZBK_OK);
    for (const auto& read :
         std::vector<std::function<void()>>{[&] { payload.GetValue(); }, [&] { tcp.GetValue(); }}) {
        try {
            read();
            ADD_FAILURE() << "a disconnected camera answered";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Type(), ZBK_ERROR_FAILED_TO_ACCESS_REGISTER);
        }
    }
}

TEST_F(CameraTest, FailedConnectTriesThreeTimesAndClosesEachDevice) {
    struct Case {
        const char* what;
        std::vector<uint8_t> memory;
        ErrorType expected;
    };
    const Case cases[] = {
        {"plain XML", Bytes(kDescription), ZBK_ERROR_FAILED_TO_EXTRACT_XML_FILE},
        {"garbage", Bytes("PK\x03\x04 not really a zip archive at all"),
         ZBK_ERROR_FAILED_TO_EXTRACT_XML_FILE},
        {"empty first entry", Zip({{"a.xml", ""}, {"b.xml", kDescription}}), ZBK_ERROR_FAILED},
        {"broken XML", Zip({{"a.xml", "<RegisterDescription><Integer"}}), ZBK_ERROR_XML_PARSE_ERROR},
        {"no file", {}, ZBK_ERROR_FAILED_TO_LOAD_XML},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimState().opens = 0;
        SimState().closes = 0;
        SimState().PutDescription(c.memory);
        EXPECT_EQ(camera.Connect(&handle, AM_CONTROL), c.expected);
        EXPECT_FALSE(camera.IsConnected());
        EXPECT_EQ(SimState().opens.load(), 3);
        EXPECT_EQ(SimState().closes.load(), 3);
        // Nothing stays in place: the camera answers as one that never connected, without reaching the
        // device.
        const int opened = SimState().opens.load();
        EXPECT_EQ(camera.SetDeviceEventCallback([](SeverityLevel, DeviceEvent, char*, void*) {}, nullptr),
                  ZBK_ERROR_FAILED);
        EXPECT_EQ(camera.Start(), ZBK_ERROR_FAILED);
        EXPECT_EQ(camera.GetXML(false), nullptr);
        EXPECT_EQ(camera.GetInterfaceType(), handle.GetInterfaceType());
        EXPECT_EQ(SimState().opens.load(), opened);
    }
}

TEST_F(CameraTest, HTTPSFamiliesReadTheDescriptionInLargerChunks) {
    SimState().tlType = "HXS";
    ASSERT_EQ(manager.Update(), ZBK_OK);
    ASSERT_EQ(manager.GetCameraHandle(0, &handle), ZBK_OK);
    ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
    const std::lock_guard guard(SimState().lock);
    const auto& log = SimState().readLog;
    ASSERT_FALSE(log.empty());
    uint64_t total = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].first, SimState().xmlAddress + 1024 * i);
        EXPECT_EQ(log[i].second, std::min<uint64_t>(1024u, SimState().xmlSize - 1024 * i)) << i;
        total += log[i].second;
    }
    EXPECT_EQ(total, SimState().xmlSize);
}

TEST_F(CameraTest, DeviceOpenFailuresAreMapped) {
    const std::pair<int32_t, ErrorType> cases[] = {
        {GenTL::GC_ERR_ACCESS_DENIED, ZBK_ERROR_GVCP_STATUS_ACCESS_DENIED},
        {GenTL::GC_ERR_IO, ZBK_ERROR_FAILED_TO_GET_HANDLE},
    };
    for (const auto& [code, expected] : cases) {
        SimState().openError = code;
        EXPECT_EQ(camera.Connect(&handle, AM_CONTROL), expected);
        EXPECT_EQ(SimState().opens.load(), 0);
    }
}

TEST_F(CameraTest, DescriptionReadRetriesTenFailedChunksInAll) {
    SimState().PutDescription(Zip({{"first.xml", kDescription}, {"second.xml", "<other/>"}}));
    SimState().failReads = 10;
    ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
    EXPECT_STREQ(camera.GetXML(false), kDescription);  // the first entry of several
    camera.Disconnect();

    SimState().opens = 0;
    SimState().closes = 0;
    SimState().failReads = 11 * 3;
    EXPECT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_ERROR_FAILED_TO_LOAD_XML);
    EXPECT_EQ(SimState().closes.load(), 3);
}

TEST_F(CameraTest, RegisterAndMemoryAccessMapTransportCodes) {
    ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
    EXPECT_EQ(camera.WriteRegister(0x40, 0xCAFEF00D), ZBK_OK);
    unsigned value = 0;
    EXPECT_EQ(camera.ReadRegister(0x40, &value), ZBK_OK);
    EXPECT_EQ(value, 0xCAFEF00Du);
    uint8_t block[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(camera.WriteMemory(0x80, block, sizeof block), ZBK_OK);
    uint8_t back[6] = {};
    EXPECT_EQ(camera.ReadMemory(0x80, back, sizeof back), ZBK_OK);
    EXPECT_EQ(std::memcmp(block, back, sizeof block), 0);

    const std::pair<int32_t, ErrorType> cases[] = {
        {GenTL::GC_ERR_ERROR, ZBK_ERROR_FAILED},
        {GenTL::GC_ERR_NOT_INITIALIZED, ZBK_ERROR_NOT_OPENED},
        {GenTL::GC_ERR_ACCESS_DENIED, ZBK_ERROR_GVCP_STATUS_ACCESS_DENIED},
        {GenTL::GC_ERR_INVALID_HANDLE, ZBK_ERROR_INVALID_HANDLE},
        {GenTL::GC_ERR_TIMEOUT, ZBK_ERROR_TIMEOUT},
        {GenTL::GC_ERR_HTTPS_SERVER, ZBK_ERROR_HTTPS_SERVER},
        {GenTL::GC_ERR_HTTPS_AUTH_HEADER, ZBK_ERROR_HTTPS_AUTH_HEADER},
        {GenTL::GC_ERR_HTTPS_READ, ZBK_ERROR_HTTPS_READ},
        {GenTL::GC_ERR_HTTPS_WRITE, ZBK_ERROR_HTTPS_WRITE},
        {GenTL::GC_ERR_HTTPS_INVALID_RESPONSE, ZBK_ERROR_HTTPS_INVALID_RESPONSE},
        {GenTL::GC_ERR_INVALID_ADDRESS, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER},
        {GenTL::GC_ERR_IO, ZBK_ERROR_FAILED_TO_ACCESS_REGISTER},
    };
    for (const auto& [code, expected] : cases) {
        {
            const std::lock_guard guard(SimState().lock);
            SimState().failReads = 1;
            SimState().readError = code;
        }
        unsigned untouched = 77;
        EXPECT_EQ(camera.ReadRegister(0x40, &untouched), expected) << code;
        EXPECT_EQ(untouched, 77u);
    }
    // Beyond the device's memory.
    EXPECT_EQ(camera.ReadRegister(0xFFFFFF00, &value), ZBK_ERROR_FAILED_TO_ACCESS_REGISTER);
    EXPECT_EQ(camera.ReadRegister(0x40, nullptr), ZBK_ERROR_INVALID_ARGUMENT);
}

TEST_F(CameraTest, StartAnnouncesPayloadSizedBuffersAndRunsCommands) {
    ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
    BufferMode mode = BM_BUFFERED;
    int count = 0;
    EXPECT_EQ(camera.GetBufferMode(mode, count), ZBK_OK);
    EXPECT_EQ(mode, BM_DIRECT);
    EXPECT_EQ(count, 32);
    EXPECT_EQ(camera.SetBufferMode(BM_BUFFERED, 3), ZBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(camera.SetBufferMode(BM_BUFFERED, 4), ZBK_OK);
    EXPECT_EQ(camera.GetBufferMode(mode, count), ZBK_OK);
    EXPECT_EQ(mode, BM_BUFFERED);
    EXPECT_EQ(count, 4);

    PutRegister(kPayloadRegister, 5000);
    ASSERT_EQ(camera.Start(), ZBK_OK);
    EXPECT_EQ(RegisterValue(kStartRegister), 1u);
    EXPECT_EQ(AnnouncedBuffers(), 4u);
    EXPECT_EQ(QueuedBuffers(), 4u);
    EXPECT_EQ(camera.Start(), ZBK_ERROR_ALREADY_STARTED);
    EXPECT_EQ(AnnouncedBuffers(), 4u);
    EXPECT_EQ(camera.SetBufferMode(BM_DIRECT, 8), ZBK_ERROR_INVALID_OPERATION);

    // Each buffer holds the payload size plus 1 MiB, not a byte more.
    EXPECT_EQ(Feed(1, 5000 + 1048576), SimDataStream::FeedResult::Delivered);
    EXPECT_EQ(Feed(2, 5000 + 1048577), SimDataStream::FeedResult::Truncated);

    EXPECT_EQ(camera.Stop(), ZBK_OK);
    EXPECT_EQ(RegisterValue(kStopRegister), 1u);
    EXPECT_EQ(AnnouncedBuffers(), 0u);
    EXPECT_EQ(camera.Stop(), ZBK_OK);
    EXPECT_EQ(camera.Stop(5), ZBK_ERROR_INVALID_CHANNEL_NUMBER);
}

TEST_F(CameraTest, CameraInterfaceReadsAndWritesThroughTheCamera) {
    PutRegister(kPayloadRegister, 123456);
    // The feature list holds what the categories below Root list.
    const std::string withRoot =
        std::string(kDescription)
            .insert(std::string(kDescription).find("<Integer"),
                    "<Category Name=\"Root\"><pFeature>Acquisition</pFeature></Category>\n"
                    "<Category Name=\"Acquisition\"><pFeature>PayloadSize</pFeature>"
                    "<pFeature>AcquisitionStart</pFeature></Category>\n");
    SimState().PutDescription(Zip({{"camera.xml", withRoot}}));
    ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
    GenICam::CameraInterface features(&camera);
    EXPECT_EQ(features.GetFeature<GenICam::IInteger>("PayloadSize").GetValue(), 123456);
    features.GetFeature<GenICam::ICommand>("AcquisitionStart").Execute();
    EXPECT_EQ(RegisterValue(kStartRegister), 1u);

    // Without a connection there is no description to build a node map from.
    ASSERT_EQ(camera.Disconnect(), ZBK_OK);
    try {
        GenICam::CameraInterface none(&camera);
        ADD_FAILURE() << "a node map over an unconnected camera";
    } catch (Exception& e) {
        EXPECT_EQ(e.Type(), ZBK_ERROR_FAILED_TO_LOAD_XML);
    }
}

TEST_F(CameraTest, GetImageCopiesFramesAndRequeuesBuffers) {
    Image image;
    ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
    EXPECT_EQ(camera.GetImage(&image, 0), ZBK_ERROR_NOT_STARTED);
    ConnectAndStart(4);
    EXPECT_EQ(camera.GetImage(&image, 0), ZBK_ERROR_TIMEOUT);
    // Three times as many frames as buffers: each GetImage gives its buffer back.
    for (uint64_t block = 1; block <= 12; ++block) {
        ASSERT_EQ(Feed(block, 64 * 8, 64, 8), SimDataStream::FeedResult::Delivered) << block;
        ASSERT_EQ(camera.GetImage(&image, 5000), ZBK_OK) << block;
        EXPECT_EQ(image.width, 64);
        EXPECT_EQ(image.height, 8);
        EXPECT_EQ(image.frame_num, block);
        EXPECT_EQ(image.time_stamp, block * 1000);
        EXPECT_EQ(image.payload_type, PT_IMAGE);
        EXPECT_EQ(image.frame_type, FT_IMAGE);
        EXPECT_EQ(image.pixel_format, static_cast<PixelFormat>(0x01080001));
        ASSERT_EQ(image.data_size, 512u);
        EXPECT_EQ(image.data[0], static_cast<uint8_t>(block));
        EXPECT_EQ(image.data[511], static_cast<uint8_t>(block));
    }
    EXPECT_EQ(QueuedBuffers(), 4u);

    // A frame cut short: reported incomplete with its metadata, nothing read beyond the delivered
    // bytes, and the buffer goes back into the queue.
    ASSERT_EQ(Feed(99, 4096 + 1048576 + 10), SimDataStream::FeedResult::Truncated);
    EXPECT_EQ(camera.GetImage(&image, 5000), ZBK_ERROR_INCOMPLETE_IMAGE);
    EXPECT_EQ(image.frame_num, 99u);
    EXPECT_EQ(image.data[0], 99);
    EXPECT_EQ(QueuedBuffers(), 4u);

    EXPECT_EQ(camera.Stop(), ZBK_OK);
    EXPECT_EQ(camera.GetImage(&image, 0), ZBK_ERROR_NOT_STARTED);
}

// The camera implementation over the transport layer, which every family but ZBK uses: a GetImage waits for
// the stream's event with its own time-out, whatever another thread's GetImage waits for; a Stop or a
// Disconnect ends them all.
class CameraReaderTest : public CameraTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CameraReaderTest, EachGetImageKeepsItsOwnTimeOut) {
    const bool disconnect = GetParam();
    ConnectAndStart(4);
    const auto pending = [] {
        const std::lock_guard hold(SimState().hookLock);
        SimDataStream* stream = SimState().stream0.load();
        return stream != nullptr && stream->StreamEvent().Waiting() > 0;
    };
    zembrak::test::ExpectReadersKeepTheirTimeOuts(
        camera, ZBK_ERROR_TIMEOUT, pending, [&] { return disconnect ? camera.Disconnect() : camera.Stop(); });
}

INSTANTIATE_TEST_SUITE_P(Ends, CameraReaderTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Disconnect" : "Stop";
                         });

TEST_F(CameraTest, WithoutPayloadSizeBuffersTakeTheDefaultSize) {
    std::string description = kDescription;
    description.replace(description.find("PayloadSize\""), 11, "NoPayloadSz");
    SimState().PutDescription(Zip({{"camera.xml", description}}));
    ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
    ASSERT_EQ(camera.SetBufferMode(BM_BUFFERED, 4), ZBK_OK);
    PutRegister(kPayloadRegister, 5000);
    testing::internal::CaptureStdout();
    ASSERT_EQ(camera.Start(), ZBK_OK);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Payload size read failed.\n"), std::string::npos);
    // Far larger than the payload register's figure would have made the buffers.
    EXPECT_EQ(Feed(1, 5000 + 1048576 + 1), SimDataStream::FeedResult::Delivered);
    EXPECT_EQ(camera.Stop(), ZBK_OK);
}

TEST_F(CameraTest, SecondStreamRunsOnItsOwn) {
    ConnectAndStart(4);
    ASSERT_EQ(camera.Start(1), ZBK_OK);
    EXPECT_EQ(camera.Start(1), ZBK_ERROR_ALREADY_STARTED);
    EXPECT_EQ(camera.Start(2), ZBK_ERROR_INVALID_CHANNEL_NUMBER);
    std::vector<uint8_t> payload(32, 0x51);
    ASSERT_EQ(SimState().stream1.load()->FeedFrame(7, payload, 8, 4), SimDataStream::FeedResult::Delivered);
    Image image;
    EXPECT_EQ(camera.GetImage(0, &image, 0), ZBK_ERROR_TIMEOUT);
    ASSERT_EQ(camera.GetImage(1, &image, 5000), ZBK_OK);
    EXPECT_EQ(image.frame_num, 7u);
    EXPECT_EQ(image.width, 8);
    EXPECT_EQ(image.data[31], 0x51);
    EXPECT_EQ(camera.GetImage(2, &image, 0), ZBK_ERROR_NOT_STARTED);
    EXPECT_EQ(camera.Stop(1), ZBK_OK);
    EXPECT_EQ(camera.GetImage(1, &image, 0), ZBK_ERROR_NOT_STARTED);
    EXPECT_EQ(camera.Stop(), ZBK_OK);
}

TEST_F(CameraTest, ChunkDataFollowsThePayloadInTheBuffer) {
    // GVSP, the TCP stream and the TLS stream all store the payload first and its chunk data after it.
    ConnectAndStart(4);
    std::vector<uint8_t> payload(32);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(i);
    }
    const std::vector<uint8_t> chunk(64, 0xC4);
    ASSERT_EQ(SimState().stream0.load()->FeedFrame(9, payload, 8, 4, chunk),
              SimDataStream::FeedResult::Delivered);
    Image image;
    ASSERT_EQ(camera.GetImage(&image, 5000), ZBK_OK);
    EXPECT_EQ(image.frame_num, 9u);
    ASSERT_EQ(image.data_size, payload.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), image.data));
    ASSERT_EQ(image.chunk_size, chunk.size());
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), image.chunk_data));
    EXPECT_EQ(camera.Stop(), ZBK_OK);
}

// A byte pattern that differs from byte to byte and from frame to frame, so that a frame written over
// another one, or over part of it, shows.
uint8_t PatternByte(uint64_t block, std::size_t i) {
    return static_cast<uint8_t>(i * 7 + (i >> 8) + block * 13);
}

std::vector<uint8_t> Pattern(uint64_t block, std::size_t bytes) {
    std::vector<uint8_t> pattern(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        pattern[i] = PatternByte(block, i);
    }
    return pattern;
}

bool HoldsPattern(const Image& image, uint64_t block, std::size_t bytes) {
    const std::vector<uint8_t> pattern = Pattern(block, bytes);
    return image.frame_num == block && image.data_size == bytes && image.data != nullptr &&
           std::equal(pattern.begin(), pattern.end(), image.data);
}

// Every byte of the frame is the low byte of its block ID (the simulated producer's frames).
bool HoldsBlockFill(const Image& image) {
    const auto fill = static_cast<uint8_t>(image.frame_num);
    return image.data_size > 0 && image.data != nullptr &&
           std::all_of(image.data, image.data + image.data_size, [fill](uint8_t b) { return b == fill; });
}

// The memory of every buffer announced on stream 0.
std::set<const uint8_t*> BufferMemory() {
    std::set<const uint8_t*> memory;
    SimDataStream* stream = SimState().stream0.load();
    uint64_t buffer = 0;
    for (uint64_t slot = 0; stream != nullptr && stream->GetBufferID(slot, &buffer) == 0; ++slot) {
        uint64_t base = 0;
        uint64_t size = sizeof base;
        int32_t type = 0;
        if (stream->GetBufferInfo(buffer, GenTL::BUFFER_INFO_BASE, &type, &base, &size) == 0) {
            memory.insert(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(base)));
        }
    }
    return memory;
}

// The images whose memory the stream still holds, as positions in `images`.
std::vector<std::size_t> SharedWithStream(const std::vector<Image>& images) {
    const std::set<const uint8_t*> memory = BufferMemory();
    std::vector<std::size_t> shared;
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (images[i].data != nullptr && memory.count(images[i].data) != 0) {
            shared.push_back(i);
        }
    }
    return shared;
}

TEST_F(CameraTest, GetImageTakesOverTheFramesMemoryAndNeverSharesIt) {
    ConnectAndStart(4);
    constexpr std::size_t kWidth = 64;
    constexpr std::size_t kHeight = 32;
    constexpr std::size_t kBytes = kWidth * kHeight;
    // Ten times as many images kept alive as the stream has buffers: the memory of a kept image must
    // never be filled again.
    std::vector<Image> kept(40);
    for (uint64_t block = 1; block <= kept.size(); ++block) {
        const std::set<const uint8_t*> before = BufferMemory();
        ASSERT_EQ(SimState().stream0.load()->FeedFrame(block, Pattern(block, kBytes), kWidth, kHeight),
                  SimDataStream::FeedResult::Delivered);
        Image& image = kept[block - 1];
        ASSERT_EQ(camera.GetImage(&image, 5000), ZBK_OK) << block;
        // The very memory the frame was received into, not a copy of it.
        EXPECT_EQ(before.count(image.data), 1u) << block;
        EXPECT_EQ(image.width, static_cast<int>(kWidth));
        EXPECT_EQ(image.height, static_cast<int>(kHeight));
        EXPECT_EQ(image.payload_type, PT_IMAGE);
        EXPECT_EQ(image.frame_type, FT_IMAGE);
        EXPECT_EQ(image.time_stamp, block * 1000);
        EXPECT_EQ(SharedWithStream(kept), std::vector<std::size_t>{}) << block;
        for (uint64_t earlier = 1; earlier <= block; ++earlier) {
            ASSERT_TRUE(HoldsPattern(kept[earlier - 1], earlier, kBytes)) << earlier << " after " << block;
        }
    }
    EXPECT_EQ(QueuedBuffers(), 4u);
    EXPECT_EQ(BufferMemory().size(), 4u);

    // One image taking frame after frame swaps its block for each new one.
    Image reused;
    for (uint64_t block = 100; block < 120; ++block) {
        const std::set<const uint8_t*> before = BufferMemory();
        const uint8_t* previous = reused.data;
        ASSERT_EQ(SimState().stream0.load()->FeedFrame(block, Pattern(block, kBytes), kWidth, kHeight),
                  SimDataStream::FeedResult::Delivered);
        ASSERT_EQ(camera.GetImage(&reused, 5000), ZBK_OK);
        EXPECT_TRUE(HoldsPattern(reused, block, kBytes)) << block;
        EXPECT_EQ(before.count(reused.data), 1u);
        EXPECT_EQ(BufferMemory().count(reused.data), 0u);
        EXPECT_NE(reused.data, previous);
    }

    // A destination whose data_size its owner lowered keeps its buffer and its size: the frame is copied.
    Image sized;
    ASSERT_EQ(SimState().stream0.load()->FeedFrame(200, Pattern(200, kBytes), kWidth, kHeight),
              SimDataStream::FeedResult::Delivered);
    ASSERT_EQ(camera.GetImage(&sized, 5000), ZBK_OK);
    sized.data_size = 100;
    const uint8_t* own = sized.data;
    ASSERT_EQ(SimState().stream0.load()->FeedFrame(201, Pattern(201, kBytes), kWidth, kHeight),
              SimDataStream::FeedResult::Delivered);
    ASSERT_EQ(camera.GetImage(&sized, 5000), ZBK_OK);
    EXPECT_EQ(sized.data, own);
    EXPECT_EQ(sized.data_size, 100u);
    const std::vector<uint8_t> pattern = Pattern(201, kBytes);
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), sized.data));
    EXPECT_EQ(BufferMemory().count(sized.data), 0u);

    // Stop and disconnect free the stream's blocks only; the images keep theirs.
    EXPECT_EQ(camera.Stop(), ZBK_OK);
    EXPECT_EQ(camera.Disconnect(), ZBK_OK);
    for (uint64_t block = 1; block <= kept.size(); ++block) {
        EXPECT_TRUE(HoldsPattern(kept[block - 1], block, kBytes)) << block;
    }
    EXPECT_TRUE(HoldsPattern(reused, 119, kBytes));
}

// Pages of [data, data + bytes) that are not resident.
std::size_t PagesNotResident(const uint8_t* data, std::size_t bytes) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(data) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes + page - 1) / page * page;
    std::vector<unsigned char> resident((end - first) / page);
    if (mincore(reinterpret_cast<void*>(first), end - first, resident.data()) != 0) {
        return resident.size();
    }
    return static_cast<std::size_t>(
        std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) == 0; }));
}

// A frame of a little over 3 MiB, filling its payload exactly.
constexpr std::size_t kResidentWidth = 1024;
constexpr std::size_t kResidentHeight = 3075;
constexpr std::size_t kResidentPayload = kResidentWidth * kResidentHeight;

// Pages of the part frames fill not resident, over every buffer announced on stream 0.
std::size_t FramePagesNotResident() {
    std::size_t missing = 0;
    for (const uint8_t* memory : BufferMemory()) {
        missing += PagesNotResident(memory, kResidentPayload);
    }
    return missing;
}

std::atomic<std::size_t> g_pagesNotResidentAtStart{0};
std::atomic<std::size_t> g_buffersAtStart{0};

void CountResidentAtStart() {
    g_buffersAtStart = BufferMemory().size();
    g_pagesNotResidentAtStart = FramePagesNotResident();
}

// Fresh memory is only address space until it is first written, and a receive path writing a frame into
// it would fault in every page on the thread that must keep up with the camera. So by the time the camera
// is told to start, every buffer holds the payload's pages resident, and every block the stream goes on
// with after a GetImage (the spare made at the start, and the one made when the image had none to give
// back) does too.
TEST_F(CameraTest, BuffersAreResidentBeforeTheCameraStartsAndStaySoAcrossGetImage) {
    // Blocks this large come straight from the system, never touched, however the allocator has been
    // used before in this process (a sanitizer's allocator, which ignores the setting, maps them itself).
    (void)mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    ASSERT_NO_FATAL_FAILURE(ConnectBuffered(4));
    PutRegister(kPayloadRegister, kResidentPayload);
    g_buffersAtStart = 0;
    g_pagesNotResidentAtStart = ~std::size_t{0};
    SimState().onStartCommand = &CountResidentAtStart;
    const Error started = camera.Start();
    SimState().onStartCommand = nullptr;
    ASSERT_EQ(started, ZBK_OK);
    EXPECT_EQ(g_buffersAtStart.load(), 4u);
    EXPECT_EQ(g_pagesNotResidentAtStart.load(), 0u);

    Image image;
    for (uint64_t block = 1; block <= 3; ++block) {
        ASSERT_EQ(SimState().stream0.load()->FeedFrame(block, Pattern(block, kResidentPayload),
                                                       kResidentWidth, kResidentHeight),
                  SimDataStream::FeedResult::Delivered);
        ASSERT_EQ(camera.GetImage(&image, 5000), ZBK_OK) << block;
        EXPECT_TRUE(HoldsPattern(image, block, kResidentPayload)) << block;
        EXPECT_EQ(FramePagesNotResident(), 0u) << "after frame " << block;
    }
    EXPECT_EQ(camera.Stop(), ZBK_OK);
}

TEST_F(CameraTest, ImagesMovedOutOfTheCallbackKeepTheirFrames) {
    struct Kept {
        std::mutex lock;
        std::vector<Image> images;
        std::atomic<int> calls{0};
    } kept;
    ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
    // The callback takes every image over, as the Python module does with a frame a callable keeps.
    const ImageCallback callback = [](Image* image, void* user) {
        auto* kept = static_cast<Kept*>(user);
        const std::lock_guard guard(kept->lock);
        kept->images.push_back(std::move(*image));
        kept->calls.fetch_add(1);
    };
    ASSERT_EQ(camera.SetImageCallback(callback, &kept), ZBK_OK);
    ASSERT_EQ(camera.SetBufferMode(BM_BUFFERED, 4), ZBK_OK);
    PutRegister(kPayloadRegister, 4096);
    ASSERT_EQ(camera.Start(), ZBK_OK);
    constexpr uint64_t kFrames = 40;
    SimState().stream0.load()->StartProducer(kFrames, 3000, true);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The start is over before the first frame comes, so none is dropped.
    while (kept.calls.load() < static_cast<int>(kFrames) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    SimState().stream0.load()->JoinProducer();
    {
        const std::lock_guard guard(kept.lock);
        ASSERT_EQ(kept.images.size(), kFrames);
        EXPECT_EQ(SharedWithStream(kept.images), std::vector<std::size_t>{});
    }
    EXPECT_EQ(camera.Stop(), ZBK_OK);
    EXPECT_EQ(camera.Disconnect(), ZBK_OK);
    std::set<const uint8_t*> distinct;
    for (const Image& image : kept.images) {
        EXPECT_EQ(image.data_size, 3000u);
        EXPECT_TRUE(HoldsBlockFill(image)) << image.frame_num;
        distinct.insert(image.data);
    }
    EXPECT_EQ(distinct.size(), kept.images.size());
}

TEST_F(CameraTest, ConcurrentGetImagesKeepTheirFramesWhileTheStreamRunsOn) {
    ConnectAndStart(6);
    constexpr uint64_t kFrames = 400;
    constexpr std::size_t kHeld = 5;
    struct Taker {
        std::vector<Image> held = std::vector<Image>(kHeld);
        int taken = 0;
        int wrong = 0;
    };
    std::array<Taker, 3> takers;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> total{0};
    std::vector<std::thread> threads;
    for (Taker& each : takers) {
        threads.emplace_back([this, &done, &total, taker = &each] {
            while (!done.load()) {
                Image& next = taker->held[static_cast<std::size_t>(taker->taken) % kHeld];
                if (camera.GetImage(&next, 20) != ZBK_OK) {
                    continue;
                }
                ++taker->taken;
                total.fetch_add(1);
                // The frame just taken and every one held from before are still whole.
                for (std::size_t i = 0; i < kHeld && static_cast<int>(i) < taker->taken; ++i) {
                    taker->wrong += HoldsBlockFill(taker->held[i]) ? 0 : 1;
                }
            }
        });
    }
    SimState().stream0.load()->StartProducer(kFrames, 2500, true);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (total.load() < kFrames && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    SimState().stream0.load()->JoinProducer();
    // Stopped while the takers wait; they hold on to their last images.
    EXPECT_EQ(camera.Stop(), ZBK_OK);
    done = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    int taken = 0;
    std::set<const uint8_t*> distinct;
    std::size_t heldImages = 0;
    for (const Taker& taker : takers) {
        EXPECT_EQ(taker.wrong, 0);
        taken += taker.taken;
        for (const Image& image : taker.held) {
            if (image.data != nullptr) {
                EXPECT_TRUE(HoldsBlockFill(image)) << image.frame_num;
                distinct.insert(image.data);
                ++heldImages;
            }
        }
    }
    EXPECT_EQ(taken, static_cast<int>(kFrames));
    EXPECT_EQ(distinct.size(), heldImages);
}

TEST_F(CameraTest, BufferModesChooseNewestOrOldestFirst) {
    struct Case {
        BufferMode mode;
        std::vector<uint64_t> expected;
    };
    for (const Case& c : {Case{BM_DIRECT, {3}}, Case{BM_BUFFERED, {1, 2, 3}}}) {
        SCOPED_TRACE(c.mode);
        ConnectAndStart(4, c.mode);
        for (uint64_t block = 1; block <= 3; ++block) {
            ASSERT_EQ(Feed(block, 16), SimDataStream::FeedResult::Delivered);
        }
        std::vector<uint64_t> got;
        Image image;
        while (camera.GetImage(&image, 200) == ZBK_OK) {
            got.push_back(image.frame_num);
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(camera.Disconnect(), ZBK_OK);
    }
}

struct CallbackLog {
    std::atomic<int> calls{0};
    std::atomic<uint64_t> lastFrame{0};
    std::atomic<Image*> image{nullptr};
    std::atomic<bool> sameImage{true};
};

TEST_F(CameraTest, ImageCallbackThreadDeliversFramesAndRefusesChangesWhileStarted) {
    CallbackLog log;
    ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
    const ImageCallback callback = [](Image* image, void* user) {
        auto* log = static_cast<CallbackLog*>(user);
        Image* first = nullptr;
        if (!log->image.compare_exchange_strong(first, image) && first != image) {
            log->sameImage = false;
        }
        log->lastFrame = image->frame_num;
        log->calls.fetch_add(1);
    };
    ASSERT_EQ(camera.SetImageCallback(callback, &log), ZBK_OK);
    Image untouched;
    EXPECT_EQ(camera.GetImage(&untouched, 0), ZBK_OK);  // frames go to the callback instead
    ASSERT_EQ(camera.SetBufferMode(BM_BUFFERED, 4), ZBK_OK);
    PutRegister(kPayloadRegister, 4096);
    ASSERT_EQ(camera.Start(), ZBK_OK);
    EXPECT_EQ(camera.SetImageCallback(nullptr, nullptr), ZBK_ERROR_INVALID_OPERATION);

    SimState().stream0.load()->StartProducer(20, 256, true);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (log.calls.load() < 20 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(log.calls.load(), 20);
    EXPECT_EQ(log.lastFrame.load(), 20u);
    EXPECT_TRUE(log.sameImage.load());
    EXPECT_EQ(untouched.data, nullptr);

    // An incomplete frame calls nothing; the next complete one does.
    SimState().stream0.load()->JoinProducer();
    ASSERT_EQ(Feed(21, 4096 + 1048576 + 1), SimDataStream::FeedResult::Truncated);
    ASSERT_EQ(Feed(22, 256), SimDataStream::FeedResult::Delivered);
    while (log.calls.load() < 21 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(log.calls.load(), 21);
    EXPECT_EQ(log.lastFrame.load(), 22u);

    EXPECT_EQ(camera.Stop(), ZBK_OK);
    const int afterStop = log.calls.load();
    EXPECT_EQ(camera.SetImageCallback(nullptr, nullptr), ZBK_OK);
    // Every thread that could still call has run out of work and waits.
    ASSERT_TRUE(zembrak::test::WaitUntilOtherThreadsBlock());
    EXPECT_EQ(log.calls.load(), afterStop);
}

struct EventLog {
    std::atomic<int> calls{0};
    std::atomic<int32_t> severity{0};
    std::atomic<int32_t> event{0};
    std::mutex lock;
    std::string message;
};

TEST_F(CameraTest, DeviceErrorEventBecomesDisconnectEvent) {
    EventLog log;
    ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
    EXPECT_EQ(camera.SetDeviceEventCallback(nullptr, nullptr), ZBK_OK);
    const DeviceEventCallback callback = [](SeverityLevel severity, DeviceEvent event, char* message,
                                            void* user) {
        auto* log = static_cast<EventLog*>(user);
        {
            const std::lock_guard guard(log->lock);
            log->message = message;
        }
        log->severity = severity;
        log->event = event;
        log->calls.fetch_add(1);
    };
    ASSERT_EQ(camera.SetDeviceEventCallback(callback, &log), ZBK_OK);
    // Setting it again restarts the thread.
    ASSERT_EQ(camera.SetDeviceEventCallback(callback, &log), ZBK_OK);
    GenTL::Device* device = SimState().device.load();
    ASSERT_NE(device, nullptr);
    device->DeviceEvent().Push(GenTL::EventData::Error("Heartbeat timeout\n", 1024));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (log.calls.load() < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(log.calls.load(), 1);
    EXPECT_EQ(log.severity.load(), SL_ERROR);
    EXPECT_EQ(log.event.load(), ZBK_DEVICE_DISCONNECTED);
    {
        const std::lock_guard guard(log.lock);
        EXPECT_EQ(log.message, "Heartbeat timeout\n");
    }
    // Disconnect joins the event thread before it closes the device.
    EXPECT_EQ(camera.Disconnect(), ZBK_OK);
    EXPECT_EQ(log.calls.load(), 1);
}

TEST_F(CameraTest, StatisticsCountDeliveredFrames) {
    Statistics fresh;
    EXPECT_EQ(fresh.grabbed_images, 0u);
    EXPECT_EQ(fresh.frame_rate, 0.0);
    ConnectAndStart(4);
    Image image;
    for (uint64_t block = 1; block <= 5; ++block) {
        ASSERT_EQ(Feed(block, 300), SimDataStream::FeedResult::Delivered);
        ASSERT_EQ(camera.GetImage(&image, 5000), ZBK_OK);
    }
    Statistics statistics;
    ASSERT_EQ(camera.GetStatistics(statistics), ZBK_OK);
    EXPECT_EQ(statistics.grabbed_images, 5u);
    EXPECT_EQ(statistics.missed_images, 0u);
    EXPECT_EQ(statistics.latest_image_size, 300u);
    const Statistics copy = statistics;
    EXPECT_EQ(std::memcmp(copy.status_queue, statistics.status_queue, Statistics::kStatusQueueSize), 0);
    EXPECT_EQ(copy.grabbed_images, statistics.grabbed_images);
    EXPECT_EQ(camera.UpdateFirmware(nullptr, 0), ZBK_ERROR_FAILED);
}

// Feeds `count` frames of 256 bytes on stream 0 from a thread of its own, once a Start has registered
// the stream's new-buffer event, so that the first-frame wait of a Start with an image callback is
// served at once. Join the returned thread before the producer.
std::thread FeedOnceStarted(uint64_t count) {
    return std::thread([count] {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        SimDataStream* stream = nullptr;
        while (std::chrono::steady_clock::now() < deadline) {
            stream = SimState().stream0.load();
            if (stream != nullptr && stream->StreamEvent().IsRegistered()) {
                stream->StartProducer(count, 256, true);
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
}

// Starts a camera with an image callback, frames flowing from the start on until the stream stops.
void StartFed(Camera& camera) {
    std::thread feeder = FeedOnceStarted(100000);
    const Error started = camera.Start();
    feeder.join();
    ASSERT_EQ(started, ZBK_OK);
}

// Sets `callback` (with `user`) on a connected camera and starts it fed with four buffers of 4096 bytes.
void StartWithImageCallback(Camera& camera, ImageCallback callback, void* user) {
    ASSERT_EQ(camera.SetImageCallback(callback, user), ZBK_OK);
    ASSERT_EQ(camera.SetBufferMode(BM_BUFFERED, 4), ZBK_OK);
    PutRegister(kPayloadRegister, 4096);
    StartFed(camera);
}

// Waits until a GetImage is waiting on stream 0's new-buffer event.
bool GetImageIsWaiting() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (SimDataStream* stream = SimState().stream0.load();
            stream != nullptr && stream->StreamEvent().Waiting() > 0) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Stop and Disconnect end a GetImage that waits without a time-out instead of waiting behind it.
TEST_F(CameraTest, StopAndDisconnectEndAPendingGetImageAtOnce) {
    const std::pair<const char*, Error (*)(Camera&)> endings[] = {
        {"Stop", [](Camera& c) { return c.Stop(); }},
        {"Disconnect", [](Camera& c) { return c.Disconnect(); }},
    };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        ConnectAndStart(4);
        Error waited = ZBK_OK;
        std::thread waiter([&] {
            Image image;
            waited = camera.GetImage(&image, 0xFFFFFFFFu);
        });
        ASSERT_TRUE(GetImageIsWaiting());
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(end(camera), ZBK_OK);
        const auto took = std::chrono::steady_clock::now() - before;
        waiter.join();
        // The design goal is well under 200 ms; the bound here only catches a hang.
        EXPECT_LT(took, 10s);
        std::printf("%s with a pending GetImage took %.1f ms\n", name,
                    std::chrono::duration<double, std::milli>(took).count());
        EXPECT_EQ(waited, ZBK_ERROR_FAILED);
        EXPECT_EQ(camera.Disconnect(), ZBK_OK);
    }
}

// A GetImage that comes after Stop has marked the stream stopped never starts waiting.
TEST_F(CameraTest, GetImageRacingStopNeverOutlastsIt) {
    ConnectAndStart(4);
    for (int round = 0; round < 50; ++round) {
        std::atomic<bool> go{false};
        Error waited = ZBK_OK;
        std::thread waiter([&] {
            Image image;
            while (!go.load()) {
            }
            waited = camera.GetImage(&image, 0xFFFFFFFFu);
        });
        go = true;
        EXPECT_EQ(camera.Stop(), ZBK_OK);
        waiter.join();
        EXPECT_TRUE(waited == ZBK_ERROR_FAILED || waited == ZBK_ERROR_NOT_STARTED) << waited.GetType();
        PutRegister(kPayloadRegister, 4096);
        ASSERT_EQ(camera.Start(), ZBK_OK);
    }
}

// What a callback does to its own camera, once.
struct SelfStopping {
    void (*act)(SelfStopping&) = nullptr;
    std::unique_ptr<Camera> camera;
    std::atomic<int> calls{0};
    std::atomic<int> result{-1};
    std::atomic<bool> threw{false};
    // Set once the application's own call (Start) has returned: a camera must not be disconnected while
    // another of its operations runs.
    std::atomic<bool> armed{false};

    void OnCallback() {
        if (!armed.load() || calls.fetch_add(1) > 0) {
            return;
        }
        try {
            act(*this);
        } catch (...) {
            threw = true;
        }
    }
};

// A callback may stop, disconnect or delete its own camera, or remove itself: the library ends the
// calling thread instead of joining it, the camera is left consistent, and nothing throws or aborts.
TEST_F(CameraTest, ACallbackMayStopDisconnectOrDeleteItsOwnCamera) {
    struct Case {
        const char* name;
        bool imageCallback;
        void (*act)(SelfStopping&);
        // Left connected (stop, removal) or closed (disconnect, deletion).
        bool staysConnected;
    };
    const Case cases[] = {
        {"disconnect in the device-event callback", false,
         [](SelfStopping& s) { s.result = s.camera->Disconnect().GetType(); }, false},
        {"remove the device-event callback from inside it", false,
         [](SelfStopping& s) { s.result = s.camera->SetDeviceEventCallback(nullptr, nullptr).GetType(); },
         true},
        {"delete in the device-event callback", false,
         [](SelfStopping& s) {
             s.camera.reset();
             s.result = ZBK_OK;
         },
         false},
        {"stop in the image callback", true, [](SelfStopping& s) { s.result = s.camera->Stop().GetType(); },
         true},
        {"disconnect in the image callback", true,
         [](SelfStopping& s) { s.result = s.camera->Disconnect().GetType(); }, false},
        {"delete in the image callback", true,
         [](SelfStopping& s) {
             s.camera.reset();
             s.result = ZBK_OK;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimState().closes = 0;
        SelfStopping self;
        self.act = c.act;
        self.camera = std::make_unique<Camera>();
        ASSERT_EQ(self.camera->Connect(&handle, AM_CONTROL), ZBK_OK);
        if (c.imageCallback) {
            const ImageCallback callback = [](Image*, void* user) {
                static_cast<SelfStopping*>(user)->OnCallback();
            };
            // Frames until the callback has acted; stopping or closing the stream ends the producer.
            ASSERT_NO_FATAL_FAILURE(StartWithImageCallback(*self.camera, callback, &self));
            self.armed = true;
        } else {
            const DeviceEventCallback callback = [](SeverityLevel, DeviceEvent, char*, void* user) {
                static_cast<SelfStopping*>(user)->OnCallback();
            };
            ASSERT_EQ(self.camera->SetDeviceEventCallback(callback, &self), ZBK_OK);
            self.armed = true;
            SimState().device.load()->DeviceEvent().Push(
                GenTL::EventData::Error("Heartbeat timeout\n", 1024));
        }
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (self.result.load() < 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_EQ(self.result.load(), ZBK_OK);
        EXPECT_FALSE(self.threw.load());
        if (c.staysConnected) {
            EXPECT_TRUE(self.camera->IsConnected());
            EXPECT_EQ(SimState().closes.load(), 0);
        } else {
            EXPECT_TRUE(self.camera == nullptr || !self.camera->IsConnected());
            EXPECT_EQ(SimState().closes.load(), 1) << "the device is closed";
        }
        self.camera.reset();
        EXPECT_GE(self.calls.load(), 1);
    }
}

// After a callback removed itself, the camera goes on: a new callback set from outside is called.
TEST_F(CameraTest, ACallbackThatReplacedItselfHandsOverToTheNewOne) {
    ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
    struct Log {
        Camera* camera;
        std::atomic<int> first{0};
        std::atomic<int> second{0};
        std::atomic<int> replaced{-1};
    } log{&camera};
    static const DeviceEventCallback second = [](SeverityLevel, DeviceEvent, char*, void* user) {
        static_cast<Log*>(user)->second.fetch_add(1);
    };
    const DeviceEventCallback first = [](SeverityLevel, DeviceEvent, char*, void* user) {
        auto& log = *static_cast<Log*>(user);
        log.first.fetch_add(1);
        log.replaced = log.camera->SetDeviceEventCallback(second, user).GetType();
    };
    ASSERT_EQ(camera.SetDeviceEventCallback(first, &log), ZBK_OK);
    GenTL::Device* device = SimState().device.load();
    device->DeviceEvent().Push(GenTL::EventData::Error("one\n", 1024));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (log.replaced.load() < 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(log.replaced.load(), ZBK_OK);
    device->DeviceEvent().Push(GenTL::EventData::Error("two\n", 1024));
    while (log.second.load() < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(log.first.load(), 1);
    EXPECT_EQ(log.second.load(), 1);
    EXPECT_EQ(camera.Disconnect(), ZBK_OK);
}

// The image callback's user data may be freed as soon as a replacement was accepted: no thread can
// still be calling with it. Run against Start and Stop on another thread.
TEST_F(CameraTest, ReplacingTheImageCallbackRacesNoStopIntoAFreedUser) {
    ASSERT_NO_FATAL_FAILURE(ConnectBuffered());
    struct User {
        std::atomic<uint64_t> frames{0};
    };
    const ImageCallback callback = [](Image*, void* user) { static_cast<User*>(user)->frames.fetch_add(1); };
    auto current = std::make_unique<User>();
    ASSERT_EQ(camera.SetImageCallback(callback, current.get()), ZBK_OK);
    std::atomic<bool> done{false};
    std::thread cycler([&] {
        for (int round = 0; round < 100; ++round) {
            std::thread feeder = FeedOnceStarted(3);
            const Error started = camera.Start();
            feeder.join();
            SimState().stream0.load()->JoinProducer();
            if (started == ZBK_OK) {
                camera.Stop();
            }
        }
        done = true;
    });
    int replaced = 0;
    while (!done.load()) {
        auto next = std::make_unique<User>();
        if (camera.SetImageCallback(callback, next.get()) == ZBK_OK) {
            current = std::move(next);  // the old user goes now, as a binding frees its holder
            ++replaced;
        }
    }
    cycler.join();
    EXPECT_GT(replaced, 0);
    EXPECT_EQ(camera.Disconnect(), ZBK_OK);
}

// A camera whose device reports it lost: not connected any more, GetImage fails at once with the
// disconnected answer (also one already waiting), and Stop and Disconnect return at once.
TEST_F(CameraTest, ALostCameraIsDisconnectedAndStopsAtOnce) {
    ConnectAndStart(4);
    EventLog log;
    const DeviceEventCallback callback = [](SeverityLevel, DeviceEvent event, char* message, void* user) {
        auto* log = static_cast<EventLog*>(user);
        {
            const std::lock_guard guard(log->lock);
            log->message = message;
        }
        log->event = event;
        log->calls.fetch_add(1);
    };
    ASSERT_EQ(camera.SetDeviceEventCallback(callback, &log), ZBK_OK);
    Error waited = ZBK_OK;
    std::thread waiter([&] {
        Image image;
        waited = camera.GetImage(&image, 0xFFFFFFFFu);
    });
    ASSERT_TRUE(GetImageIsWaiting());
    static_cast<GenTL::sim::CameraSimDevice*>(SimState().device.load())->Lose("Heartbeat timeout\n");
    waiter.join();
    EXPECT_EQ(waited, ZBK_ERROR_NOT_OPENED);
    EXPECT_FALSE(camera.IsConnected());
    Image image;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(camera.GetImage(&image, 5000), ZBK_ERROR_NOT_OPENED);
    // Answered at once, not after waiting out its time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 4s);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (log.calls.load() < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(log.calls.load(), 1);
    EXPECT_EQ(log.event.load(), ZBK_DEVICE_DISCONNECTED);
    // No stop command goes to a lost camera.
    PutRegister(kStopRegister, 0);
    EXPECT_EQ(camera.Stop(), ZBK_OK);
    EXPECT_EQ(RegisterValue(kStopRegister), 0u);
    EXPECT_EQ(camera.Start(), ZBK_ERROR_NOT_OPENED);
    EXPECT_EQ(camera.Disconnect(), ZBK_OK);
    EXPECT_EQ(SimState().closes.load(), 1);
    EXPECT_EQ(log.calls.load(), 1);
}

TEST_F(CameraTest, ReconnectDropsPreviousConnection) {
    ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
    ASSERT_EQ(camera.SetBufferMode(BM_BUFFERED, 6), ZBK_OK);
    ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
    EXPECT_EQ(SimState().closes.load(), 1);
    BufferMode mode = BM_BUFFERED;
    int count = 0;
    EXPECT_EQ(camera.GetBufferMode(mode, count), ZBK_OK);
    EXPECT_EQ(mode, BM_DIRECT);
    EXPECT_EQ(count, 32);
}

// ---- one camera, several threads ----

// Runs `body` on a thread of its own and gives it `bound` to return; a hang fails the test instead of
// blocking it, once `release` has ended whatever the body waits on.
bool ReturnsWithin(std::chrono::seconds bound, const std::function<void()>& body,
                   const std::function<void()>& release) {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::thread runner([&] {
        body();
        const std::lock_guard guard(lock);
        finished = true;
        done.notify_all();
    });
    bool inTime = false;
    {
        std::unique_lock guard(lock);
        inTime = done.wait_for(guard, bound, [&] { return finished; });
    }
    if (!inTime && !release) {
        // Nothing can end the wait: the body's stack stays in use, so the process cannot go on.
        std::fprintf(stderr, "a call did not return\n");
        std::abort();
    }
    if (!inTime) {
        release();
    }
    runner.join();
    return inTime;
}

// A Disconnect never frees what a GetImage on another thread is still using: the GetImage returns (an
// error once the camera is gone) and the camera connects again.
TEST_F(CameraTest, DisconnectWhileAnotherThreadLoopsGetImage) {
    SimState().autoFrameBytes = 256;
    for (int round = 0; round < 100; ++round) {
        ASSERT_NO_FATAL_FAILURE(ConnectAndStart(4));
        std::atomic<int> calls{0};
        std::atomic<bool> stop{false};
        std::thread looper([&] {
            Image image;
            while (!stop.load()) {
                camera.GetImage(&image, 2);
                calls.fetch_add(1);
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (calls.load() < 3 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_EQ(camera.Disconnect(), ZBK_OK);
        Image image;
        EXPECT_EQ(camera.GetImage(&image, 2), ZBK_ERROR_FAILED) << "answered as without a connection";
        stop = true;
        looper.join();
    }
}

// Start and Stop on two threads at once: afterwards the camera says it is started exactly when its stream
// runs (buffers announced, new-buffer event registered), and it starts again.
TEST_F(CameraTest, StartRacingStopLeavesFlagAndStreamAgreeing) {
    ASSERT_NO_FATAL_FAILURE(ConnectBuffered());
    int startedRounds = 0;
    for (int round = 0; round < 300; ++round) {
        std::atomic<int> ready{0};
        Error started = ZBK_OK;
        Error stopped = ZBK_OK;
        const auto together = [&ready] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
        };
        std::thread starter([&] {
            together();
            started = camera.Start();
        });
        std::thread stopper([&] {
            together();
            stopped = camera.Stop();
        });
        starter.join();
        stopper.join();
        EXPECT_EQ(stopped, ZBK_OK);
        EXPECT_TRUE(started == ZBK_OK || started == ZBK_ERROR_FAILED_TO_START) << started.GetType();
        SimDataStream* stream = SimState().stream0.load();
        ASSERT_NE(stream, nullptr);
        const bool flag = camera.SetBufferMode(BM_BUFFERED, 4) == ZBK_ERROR_INVALID_OPERATION;
        const bool runs = stream->StreamEvent().IsRegistered() && AnnouncedBuffers() > 0;
        ASSERT_EQ(flag, runs) << "round " << round;
        startedRounds += flag ? 1 : 0;
        if (flag) {
            ASSERT_EQ(Feed(1, 256), SimDataStream::FeedResult::Delivered);
            Image image;
            EXPECT_EQ(camera.GetImage(&image, 5000), ZBK_OK);
        }
        ASSERT_EQ(camera.Stop(), ZBK_OK);
        EXPECT_EQ(AnnouncedBuffers(), 0u);
        ASSERT_EQ(camera.Start(), ZBK_OK) << "the camera starts again, round " << round;
        ASSERT_EQ(camera.Stop(), ZBK_OK);
    }
    std::printf("the stream ran after %d of 300 races\n", startedRounds);
}

bool CameraAcquiring() {
    const std::lock_guard guard(SimState().lock);
    return SimState().acquiring;
}

// Register accesses of the simulated camera, each slowed down.
std::atomic<int> slowAccesses{0};

// A Stop may land in any part of a Start: while it reads the description and the payload size (each
// register access here takes a while), while it opens the stream, or between the stream's start and the
// camera's start command. Afterwards neither the host nor the camera acquires, whatever each call
// answered; and a Start alone leaves both acquiring, with frames flowing.
TEST_F(CameraTest, AStopOverlappingAnyPartOfAStartLeavesHostAndCameraStopped) {
    ASSERT_NO_FATAL_FAILURE(ConnectBuffered());
    SimState().onAccess = [] {
        slowAccesses.fetch_add(1);
        std::this_thread::sleep_for(200us);
    };
    // How long a Start takes here, so that the Stops spread over all of it.
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(camera.Start(), ZBK_OK);
    const auto startTakes =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before);
    ASSERT_EQ(camera.Stop(), ZBK_OK);
    int stoppedStarts = 0;
    for (int round = 0; round < 200; ++round) {
        const auto delay = startTakes * (round % 25) / 20;
        Error started = ZBK_OK;
        Error stopped = ZBK_OK;
        // The Stop comes once the Start has begun (its first register access), `delay` later.
        const int accesses = slowAccesses.load();
        std::thread starter([&] { started = camera.Start(); });
        while (slowAccesses.load() == accesses) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(delay);
        stopped = camera.Stop();
        starter.join();
        EXPECT_EQ(stopped, ZBK_OK);
        ASSERT_TRUE(started == ZBK_OK || started == ZBK_ERROR_FAILED_TO_START) << started.GetType();
        stoppedStarts += started == ZBK_ERROR_FAILED_TO_START ? 1 : 0;
        Image image;
        ASSERT_EQ(camera.GetImage(&image, 0), ZBK_ERROR_NOT_STARTED) << "round " << round;
        ASSERT_EQ(AnnouncedBuffers(), 0u) << "round " << round;
        ASSERT_FALSE(CameraAcquiring()) << "the camera still acquires, round " << round;
    }
    SimState().onAccess = nullptr;
    ASSERT_EQ(camera.Start(), ZBK_OK);
    EXPECT_TRUE(CameraAcquiring());
    ASSERT_EQ(Feed(1, 256), SimDataStream::FeedResult::Delivered);
    Image image;
    EXPECT_EQ(camera.GetImage(&image, 5000), ZBK_OK);
    EXPECT_EQ(camera.Stop(), ZBK_OK);
    EXPECT_FALSE(CameraAcquiring());
    std::printf("%d of 200 Starts gave up for their Stop\n", stoppedStarts);
}

// The camera's start and stop commands act on all its streams: a Stop of one stream leaves the camera
// acquiring while another stream runs, and the last Stop stops it.
TEST_F(CameraTest, AStopOfOneStreamLeavesTheCameraAcquiringForTheOthers) {
    ASSERT_NO_FATAL_FAILURE(ConnectAndStart(4));
    ASSERT_EQ(camera.Start(1), ZBK_OK);
    ASSERT_EQ(camera.Stop(1), ZBK_OK);
    EXPECT_TRUE(CameraAcquiring());
    ASSERT_EQ(Feed(1, 256), SimDataStream::FeedResult::Delivered);
    Image image;
    EXPECT_EQ(camera.GetImage(&image, 5000), ZBK_OK);
    ASSERT_EQ(camera.Start(1), ZBK_OK);
    ASSERT_EQ(camera.Stop(0), ZBK_OK);
    EXPECT_TRUE(CameraAcquiring());
    ASSERT_EQ(camera.Stop(1), ZBK_OK);
    EXPECT_FALSE(CameraAcquiring());
    // Stopping what is stopped still tells the camera, as before.
    PutRegister(kStopRegister, 0);
    EXPECT_EQ(camera.Stop(), ZBK_OK);
    EXPECT_EQ(RegisterValue(kStopRegister), 1u);
}

// A camera that refuses the start command acquires nothing, so the Start fails and keeps nothing.
TEST_F(CameraTest, ARefusedStartCommandFailsTheStart) {
    ASSERT_NO_FATAL_FAILURE(ConnectBuffered());
    {
        const std::lock_guard guard(SimState().lock);
        SimState().failWriteAddress = kStartRegister;
    }
    EXPECT_EQ(camera.Start(), ZBK_ERROR_FAILED_TO_START);
    EXPECT_FALSE(CameraAcquiring());
    EXPECT_EQ(AnnouncedBuffers(), 0u);
    EXPECT_FALSE(SimState().stream0.load()->StreamEvent().IsRegistered());
    Image image;
    EXPECT_EQ(camera.GetImage(&image, 0), ZBK_ERROR_NOT_STARTED);
    EXPECT_EQ(camera.SetBufferMode(BM_BUFFERED, 4), ZBK_OK);
    {
        const std::lock_guard guard(SimState().lock);
        SimState().failWriteAddress = ~uint64_t{0};
    }
    ASSERT_EQ(camera.Start(), ZBK_OK);
    EXPECT_TRUE(CameraAcquiring());
    EXPECT_EQ(camera.Stop(), ZBK_OK);
}

// Every operation of Camera that answers an Error answers one, and no exception, on a camera in each
// state without a working connection; those without a connection reach no device.
TEST_F(CameraTest, EveryOperationAnswersOnACameraWithoutAWorkingConnection) {
    enum class State { kNeverConnected, kConnectFailed, kDisconnected, kLost };
    struct Operation {
        const char* name;
        std::function<Error(Camera&)> call;
        // The answer on a camera with no connection in place; and on a lost one (ZBK_OK: not checked, as
        // long as an Error comes back).
        ErrorType withoutConnection;
        ErrorType lost;
    };
    static uint8_t firmware[16] = {};
    const std::vector<Operation> operations = {
        {"Start", [](Camera& c) { return c.Start(); }, ZBK_ERROR_FAILED, ZBK_ERROR_NOT_OPENED},
        {"Start(1)", [](Camera& c) { return c.Start(1); }, ZBK_ERROR_FAILED, ZBK_ERROR_NOT_OPENED},
        {"Stop", [](Camera& c) { return c.Stop(); }, ZBK_ERROR_FAILED, ZBK_OK},
        {"Stop(1)", [](Camera& c) { return c.Stop(1); }, ZBK_ERROR_FAILED, ZBK_OK},
        {"GetImage",
         [](Camera& c) {
             Image i;
             return c.GetImage(&i, 10);
         },
         ZBK_ERROR_FAILED, ZBK_ERROR_NOT_OPENED},
        {"GetImage(0)",
         [](Camera& c) {
             Image i;
             return c.GetImage(0, &i, 10);
         },
         ZBK_ERROR_FAILED, ZBK_ERROR_NOT_OPENED},
        {"SetImageCallback", [](Camera& c) { return c.SetImageCallback(nullptr, nullptr); }, ZBK_ERROR_FAILED,
         ZBK_OK},
        {"ReadRegister",
         [](Camera& c) {
             unsigned v = 0;
             return c.ReadRegister(0x100, &v);
         },
         ZBK_ERROR_FAILED, ZBK_OK},
        {"WriteRegister", [](Camera& c) { return c.WriteRegister(0x300, 1); }, ZBK_ERROR_FAILED, ZBK_OK},
        {"ReadMemory",
         [](Camera& c) {
             uint8_t b[8];
             return c.ReadMemory(0x100, b, sizeof b);
         },
         ZBK_ERROR_FAILED, ZBK_OK},
        {"WriteMemory",
         [](Camera& c) {
             uint8_t b[8] = {};
             return c.WriteMemory(0x300, b, sizeof b);
         },
         ZBK_ERROR_FAILED, ZBK_OK},
        {"SetDeviceEventCallback", [](Camera& c) { return c.SetDeviceEventCallback(nullptr, nullptr); },
         ZBK_ERROR_FAILED, ZBK_OK},
        {"SetBufferMode", [](Camera& c) { return c.SetBufferMode(BM_BUFFERED, 4); }, ZBK_ERROR_FAILED,
         ZBK_OK},
        {"GetBufferMode",
         [](Camera& c) {
             BufferMode m = BM_DIRECT;
             int n = 0;
             return c.GetBufferMode(m, n);
         },
         ZBK_ERROR_FAILED, ZBK_OK},
        {"UpdateFirmware", [](Camera& c) { return c.UpdateFirmware(firmware, sizeof firmware); },
         ZBK_ERROR_FAILED, ZBK_ERROR_FAILED},
        {"GetStatistics",
         [](Camera& c) {
             Statistics s;
             return c.GetStatistics(s);
         },
         ZBK_ERROR_FAILED, ZBK_OK},
        {"GetNumDataStreams",
         [](Camera& c) {
             unsigned n = 0;
             return c.GetNumDataStreams(&n);
         },
         ZBK_ERROR_FAILED, ZBK_OK},
        {"Disconnect", [](Camera& c) { return c.Disconnect(); }, ZBK_OK, ZBK_OK},
    };
    const auto prepare = [&](Camera& target, State state) {
        switch (state) {
            case State::kNeverConnected:
                break;
            case State::kConnectFailed:
                SimState().PutDescription(Bytes("not a description"));
                ASSERT_NE(target.Connect(&handle, AM_CONTROL), ZBK_OK);
                SimState().PutDescription(Zip({{"camera.xml", kDescription}}));
                break;
            case State::kDisconnected:
                ASSERT_EQ(target.Connect(&handle, AM_CONTROL), ZBK_OK);
                ASSERT_EQ(target.Disconnect(), ZBK_OK);
                break;
            case State::kLost:
                ASSERT_EQ(target.Connect(&handle, AM_CONTROL), ZBK_OK);
                static_cast<GenTL::sim::CameraSimDevice*>(SimState().device.load())
                    ->Lose("Heartbeat timeout\n");
                break;
        }
    };
    const std::pair<State, const char*> states[] = {{State::kNeverConnected, "never connected"},
                                                    {State::kConnectFailed, "connect failed"},
                                                    {State::kDisconnected, "disconnected"},
                                                    {State::kLost, "lost"}};
    for (const auto& [state, stateName] : states) {
        for (const Operation& operation : operations) {
            SCOPED_TRACE(std::string(stateName) + ": " + operation.name);
            Camera target;
            ASSERT_NO_FATAL_FAILURE(prepare(target, state));
            const int opens = SimState().opens.load();
            Error answer = ZBK_OK;
            EXPECT_NO_THROW(answer = operation.call(target));
            if (state == State::kLost) {
                if (operation.lost != ZBK_OK) {
                    EXPECT_EQ(answer, operation.lost);
                }
                EXPECT_FALSE(target.IsConnected());
                continue;
            }
            EXPECT_EQ(answer, operation.withoutConnection);
            EXPECT_FALSE(target.IsConnected());
            EXPECT_EQ(target.GetXML(false), nullptr);
            EXPECT_EQ(SimState().opens.load(), opens);
            EXPECT_FALSE(CameraAcquiring());
        }
    }
}

// A GetImage waiting without a time-out on stream 0 holds up nothing of stream 1, and Stop(1) ends only
// stream 1's waits.
TEST_F(CameraTest, AWaitOnOneStreamHoldsUpNothingOfAnother) {
    ASSERT_NO_FATAL_FAILURE(ConnectAndStart(4));
    Error waited = ZBK_OK;
    std::thread waiter([&] {
        Image image;
        waited = camera.GetImage(0, &image, 0xFFFFFFFFu);
    });
    ASSERT_TRUE(GetImageIsWaiting());
    Error started = ZBK_ERROR_FAILED;
    Error got = ZBK_ERROR_FAILED;
    Error stopped = ZBK_ERROR_FAILED;
    Error gotAfterStop = ZBK_OK;
    const bool inTime = ReturnsWithin(
        10s,
        [&] {
            started = camera.Start(1);
            std::vector<uint8_t> payload(32, 0x51);
            if (SimDataStream* stream1 = SimState().stream1.load(); stream1 != nullptr) {
                stream1->FeedFrame(7, payload, 8, 4);
            }
            Image image;
            got = camera.GetImage(1, &image, 5000);
            stopped = camera.Stop(1);
            gotAfterStop = camera.GetImage(1, &image, 0xFFFFFFFFu);
        },
        [&] { camera.Stop(0); });
    EXPECT_TRUE(inTime) << "stream 1 waited behind the wait on stream 0";
    EXPECT_EQ(started, ZBK_OK);
    EXPECT_EQ(got, ZBK_OK);
    EXPECT_EQ(stopped, ZBK_OK);
    EXPECT_EQ(gotAfterStop, ZBK_ERROR_NOT_STARTED);
    EXPECT_TRUE(GetImageIsWaiting()) << "Stop(1) left the wait on stream 0 alone";
    EXPECT_EQ(camera.Stop(0), ZBK_OK);
    waiter.join();
    EXPECT_EQ(waited, ZBK_ERROR_FAILED);
}

// Connect on several threads at once: one connects, the others are refused with a clear answer; there is
// never more than one connection. A Disconnect among them leaves the camera without a connection.
TEST_F(CameraTest, ConcurrentConnectsMakeOneConnection) {
    for (int round = 0; round < 50; ++round) {
        SimState().opens = 0;
        SimState().closes = 0;
        std::atomic<int> ready{0};
        std::vector<Error> results(4);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < results.size(); ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < static_cast<int>(results.size())) {
                }
                results[t] = camera.Connect(&handle, AM_CONTROL);
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        int connected = 0;
        for (Error& result : results) {
            EXPECT_TRUE(result == ZBK_OK || result == ZBK_ERROR_INVALID_OPERATION) << result.GetType();
            connected += result == ZBK_OK ? 1 : 0;
        }
        EXPECT_GE(connected, 1);
        EXPECT_TRUE(camera.IsConnected());
        EXPECT_EQ(SimState().opens.load() - SimState().closes.load(), 1)
            << "one open device, round " << round;
        // Connect against Disconnect: whichever wins, the camera ends as the answers say.
        Error connectedAgain = ZBK_OK;
        std::thread connector([&] { connectedAgain = camera.Connect(&handle, AM_CONTROL); });
        EXPECT_EQ(camera.Disconnect(), ZBK_OK);
        connector.join();
        if (connectedAgain == ZBK_OK) {
            EXPECT_EQ(camera.Disconnect(), ZBK_OK);
        } else {
            EXPECT_EQ(connectedAgain, ZBK_ERROR_INVALID_OPERATION);
        }
        EXPECT_FALSE(camera.IsConnected());
        EXPECT_EQ(SimState().opens.load(), SimState().closes.load()) << "round " << round;
    }
}

// A callback that stopped its own camera may replace the image callback from inside itself, and another
// thread may do so right after; the camera starts again with the new one.
TEST_F(CameraTest, ImageCallbackMayBeReplacedInsideOrRightAfterACallbackThatStoppedItsCamera) {
    struct Self {
        Camera* camera = nullptr;
        std::atomic<int> calls{0};
        std::atomic<int> stopped{-1};
        std::atomic<int> replacedInside{-1};
        std::atomic<int> newCalls{0};
        bool replaceInside = false;
    };
    static const ImageCallback replacement = [](Image*, void* user) {
        static_cast<Self*>(user)->newCalls.fetch_add(1);
    };
    const ImageCallback stopping = [](Image*, void* user) {
        auto& self = *static_cast<Self*>(user);
        if (self.calls.fetch_add(1) > 0) {
            return;
        }
        self.stopped = self.camera->Stop().GetType();
        if (self.replaceInside) {
            self.replacedInside = self.camera->SetImageCallback(replacement, user).GetType();
        }
    };
    for (const bool inside : {true, false}) {
        SCOPED_TRACE(inside ? "inside the callback" : "on another thread, right after");
        // The callback that stopped its camera may still be returning on its own thread when this round
        // ends: its Self is never reused for the next round, and lives as long as the process.
        static std::vector<std::unique_ptr<Self>> rounds;
        Self& self = *rounds.emplace_back(std::make_unique<Self>());
        self.camera = &camera;
        self.replaceInside = inside;
        ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
        ASSERT_NO_FATAL_FAILURE(StartWithImageCallback(camera, stopping, &self));
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (self.stopped.load() < 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_EQ(self.stopped.load(), ZBK_OK);
        if (inside) {
            while (self.replacedInside.load() < 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            EXPECT_EQ(self.replacedInside.load(), ZBK_OK);
        } else {
            EXPECT_EQ(camera.SetImageCallback(replacement, &self), ZBK_OK);
        }
        ASSERT_NO_FATAL_FAILURE(StartFed(camera));
        while (self.newCalls.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_GT(self.newCalls.load(), 0);
        EXPECT_EQ(camera.Stop(), ZBK_OK);
        EXPECT_EQ(camera.Disconnect(), ZBK_OK);
    }
}

// A callback that disconnects its camera while another thread's Stop is ending that very callback thread:
// the Disconnect cannot wait for the Stop (which waits for the callback), so it returns at once and the
// Stop finishes it. Nothing waits for ever, and the device is closed.
TEST_F(CameraTest, ACallbackMayDisconnectItsCameraWhileAnotherThreadStopsIt) {
    struct Self {
        Camera* camera = nullptr;
        std::atomic<bool> entered{false};
        std::atomic<int> disconnected{-1};
    } self;
    self.camera = &camera;
    const ImageCallback callback = [](Image*, void* user) {
        auto& self = *static_cast<Self*>(user);
        if (self.entered.exchange(true)) {
            return;
        }
        // Waits until the Stop has marked the stream stopped (buffer settings are taken again then).
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (self.camera->SetBufferMode(BM_BUFFERED, 4) != ZBK_OK &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        self.disconnected = self.camera->Disconnect().GetType();
    };
    SimState().closes = 0;
    ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
    ASSERT_NO_FATAL_FAILURE(StartWithImageCallback(camera, callback, &self));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!self.entered.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(self.entered.load());
    Error stopped = ZBK_ERROR_FAILED;
    EXPECT_TRUE(ReturnsWithin(30s, [&] { stopped = camera.Stop(); }, {}))
        << "Stop and the callback's Disconnect waited for each other";
    EXPECT_EQ(stopped, ZBK_OK);
    EXPECT_EQ(self.disconnected.load(), ZBK_OK);
    EXPECT_FALSE(camera.IsConnected());
    EXPECT_EQ(SimState().closes.load(), 1) << "the device is closed";
}

// ---- arguments and buffers ----

// Null pointers and values outside their enumeration, on a camera with and without a connection.
TEST_F(CameraTest, NullPointersAndOutOfRangeValuesAreRefused) {
    struct Case {
        const char* name;
        std::function<Error(Camera&, Handle&)> call;
        ErrorType expected;
    };
    const Case cases[] = {
        {"Connect without a handle", [](Camera& c, Handle&) { return c.Connect(nullptr, AM_CONTROL); },
         ZBK_ERROR_INVALID_HANDLE},
        {"Connect with access mode 99",
         [](Camera& c, Handle& h) { return c.Connect(&h, static_cast<AccessMode>(99)); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"Connect with access mode -1",
         [](Camera& c, Handle& h) { return c.Connect(&h, static_cast<AccessMode>(-1)); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"Connect with credentials without a handle",
         [](Camera& c, Handle&) { return c.Connect(nullptr, "user", "password"); }, ZBK_ERROR_INVALID_HANDLE},
        {"Connect without a user", [](Camera& c, Handle& h) { return c.Connect(&h, nullptr, "password"); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"Connect without a password", [](Camera& c, Handle& h) { return c.Connect(&h, "user", nullptr); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"GetImage without an image", [](Camera& c, Handle&) { return c.GetImage(nullptr, 0); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"GetImage of a stream without an image",
         [](Camera& c, Handle&) { return c.GetImage(1, nullptr, 0); }, ZBK_ERROR_INVALID_ARGUMENT},
        {"ReadRegister without a value", [](Camera& c, Handle&) { return c.ReadRegister(0x100, nullptr); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"ReadMemory without a buffer", [](Camera& c, Handle&) { return c.ReadMemory(0x100, nullptr, 4); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"WriteMemory without a buffer", [](Camera& c, Handle&) { return c.WriteMemory(0x100, nullptr, 4); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"SetBufferMode 9", [](Camera& c, Handle&) { return c.SetBufferMode(static_cast<BufferMode>(9), 4); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"SetBufferMode -1",
         [](Camera& c, Handle&) { return c.SetBufferMode(static_cast<BufferMode>(-1), 4); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"GetNumDataStreams without a count", [](Camera& c, Handle&) { return c.GetNumDataStreams(nullptr); },
         ZBK_ERROR_INVALID_ARGUMENT},
    };
    for (const bool connected : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (connected ? ", connected" : ", not connected"));
            Camera subject;
            if (connected) {
                ASSERT_EQ(subject.Connect(&handle, AM_CONTROL), ZBK_OK);
            }
            const int opens = SimState().opens.load();
            EXPECT_EQ(c.call(subject, handle), c.expected);
            EXPECT_EQ(SimState().opens.load(), opens) << "nothing was opened";
            EXPECT_EQ(subject.IsConnected(), connected) << "the connection is as it was";
        }
    }
}

// The buffer count must fit a stream's buffer table (handles 1 to 65535), and at least four buffers are
// needed to stream.
TEST_F(CameraTest, BufferCountsOutsideTheTableAreRefused) {
    ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
    const std::pair<int, ErrorType> cases[] = {
        {-1, ZBK_ERROR_INVALID_ARGUMENT},
        {0, ZBK_ERROR_INVALID_ARGUMENT},
        {3, ZBK_ERROR_INVALID_ARGUMENT},
        {4, ZBK_OK},
        {65535, ZBK_OK},
        {65536, ZBK_ERROR_INVALID_ARGUMENT},
        {1 << 30, ZBK_ERROR_INVALID_ARGUMENT},
    };
    for (const auto& [count, expected] : cases) {
        SCOPED_TRACE(count);
        ASSERT_EQ(camera.SetBufferMode(BM_BUFFERED, 8), ZBK_OK);
        EXPECT_EQ(camera.SetBufferMode(BM_DIRECT, count), expected);
        BufferMode mode = BM_BUFFERED;
        int stored = 0;
        ASSERT_EQ(camera.GetBufferMode(mode, stored), ZBK_OK);
        EXPECT_EQ(stored, expected == ZBK_OK ? count : 8) << "a refused count changes nothing";
        EXPECT_EQ(mode, expected == ZBK_OK ? BM_DIRECT : BM_BUFFERED);
    }
}

// A Start that cannot have the buffers the stream needs fails, leaves nothing announced and still says
// why on standard output; the camera starts once buffers can be had again.
TEST_F(CameraTest, StartWithoutEnoughBuffersFailsAndReleasesWhatItMade) {
    struct Case {
        const char* name;
        int refused;  // of 8 announcements; -1 every one
        ErrorType expected;
    };
    const Case cases[] = {
        {"no buffer at all", -1, ZBK_ERROR_FAILED_TO_START},
        {"three of eight", 5, ZBK_ERROR_FAILED_TO_START},
        {"four of eight", 4, ZBK_OK},
    };
    ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
    ASSERT_EQ(camera.SetBufferMode(BM_BUFFERED, 8), ZBK_OK);
    PutRegister(kPayloadRegister, 4096);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimState().refuseAnnouncements = c.refused;
        testing::internal::CaptureStdout();
        const Error started = camera.Start();
        const std::string printed = testing::internal::GetCapturedStdout();
        SimState().refuseAnnouncements = 0;
        EXPECT_EQ(started, c.expected);
        EXPECT_NE(printed.find("error : -1020\n"), std::string::npos) << printed;
        if (c.expected == ZBK_OK) {
            EXPECT_EQ(AnnouncedBuffers(), 4u);
            ASSERT_EQ(Feed(1, 256), SimDataStream::FeedResult::Delivered);
            Image image;
            EXPECT_EQ(camera.GetImage(&image, 5000), ZBK_OK);
        } else {
            EXPECT_EQ(AnnouncedBuffers(), 0u) << "nothing stays announced";
            EXPECT_FALSE(SimState().stream0.load()->StreamEvent().IsRegistered());
            EXPECT_EQ(camera.SetBufferMode(BM_BUFFERED, 8), ZBK_OK) << "not started";
        }
        EXPECT_EQ(camera.Stop(), ZBK_OK);
    }
    ASSERT_EQ(camera.Start(), ZBK_OK);
    EXPECT_EQ(AnnouncedBuffers(), 8u);
    EXPECT_EQ(camera.Stop(), ZBK_OK);
}

// Only a GigE Vision camera's description decides between the GVSP and the TCP stream.
TEST(CameraStreamProtocolTest, TCPStreamFlagIsReadForGigEVisionCamerasOnly) {
    for (const char* family : {"GEV", "SIM"}) {
        SCOPED_TRACE(family);
        GenTL::sim::InstallCameraSimFamily(family);
        SimState().tlType = family;
        SimState().PutDescription(Zip({{"camera.xml", kDescription}}));
        PutRegister(0x208, 1);
        PutRegister(kPayloadRegister, 4096);
        DeviceManager manager;
        Handle handle;
        ASSERT_EQ(manager.Update(), ZBK_OK);
        ASSERT_EQ(manager.GetCameraHandle(0, &handle), ZBK_OK);
        Camera camera;
        ASSERT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_OK);
        EXPECT_EQ(camera.GetInterfaceType(), std::string(family) == "GEV" ? GEV : IF_UNDEFINED);
        ASSERT_EQ(camera.SetBufferMode(BM_BUFFERED, 4), ZBK_OK);
        ASSERT_EQ(camera.Start(), ZBK_OK);
        EXPECT_EQ(SimState().stream0.load()->TCPStreamMode(), std::string(family) == "GEV" ? 1 : 0);
        EXPECT_EQ(camera.Stop(), ZBK_OK);
        GenTL::InterfaceFactory::Instance().Unregister(family);
    }
    GenTL::sim::InstallCameraSimFamily();
}

// ZBK handles go to the ZBK implementation, which accepts only a ZBK port behind the device: a device of
// another kind is opened, refused and closed again on every connect attempt.
TEST(CameraZBKTest, ZBKHandlesAreDrivenByTheZBKImplementation) {
    GenTL::sim::InstallCameraSimFamily("ZBK");
    SimState().opens = 0;
    SimState().closes = 0;
    {
        DeviceManager manager;
        Handle handle;
        ASSERT_EQ(manager.Update(), ZBK_OK);
        ASSERT_EQ(manager.GetCameraHandle(0, &handle), ZBK_OK);
        Camera camera;
        EXPECT_EQ(camera.Connect(&handle, AM_CONTROL), ZBK_ERROR_FAILED_TO_GET_PORT);
        EXPECT_EQ(camera.GetInterfaceType(), ZBK);
        EXPECT_FALSE(camera.IsConnected());
        EXPECT_EQ(SimState().opens.load(), 3);
        EXPECT_EQ(SimState().closes.load(), SimState().opens.load());
    }
    GenTL::InterfaceFactory::Instance().Unregister("ZBK");
    GenTL::sim::InstallCameraSimFamily();
}

TEST(GenTLErrorMapTest, StreamStartAndDeviceOpenCodes) {
    const std::pair<int32_t, ErrorType> start[] = {
        {GenTL::GC_ERR_SUCCESS, ZBK_OK},
        {GenTL::GC_ERR_HTTPS_SERVER, ZBK_ERROR_HTTPS_SERVER},
        {GenTL::GC_ERR_HTTPS_AUTH_HEADER, ZBK_ERROR_HTTPS_AUTH_HEADER},
        {GenTL::GC_ERR_HTTPS_READ, ZBK_ERROR_HTTPS_READ},
        {GenTL::GC_ERR_HTTPS_WRITE, ZBK_ERROR_HTTPS_WRITE},
        {GenTL::GC_ERR_HTTPS_INVALID_RESPONSE, ZBK_ERROR_HTTPS_INVALID_RESPONSE},
        {GenTL::GC_ERR_HTTPS_STREAM_ENABLE, ZBK_ERROR_HTTPS_STREAM_ENABLE},
        {GenTL::GC_ERR_UNSUPPORTED_ENCODING_MODE, ZBK_ERROR_UNSUPPORTED_ENCODING_MODE},
        {GenTL::GC_ERR_HTTPS_STREAM_OPEN, ZBK_ERROR_HTTPS_STREAM_OPEN},
        {GenTL::GC_ERR_IO, ZBK_ERROR_UNDEFINED},
    };
    for (const auto& [code, expected] : start) {
        EXPECT_EQ(GenTLErrorMap::StreamStart(code), expected) << code;
    }
    EXPECT_EQ(GenTLErrorMap::DeviceOpen(GenTL::GC_ERR_ACCESS_DENIED), ZBK_ERROR_GVCP_STATUS_ACCESS_DENIED);
    EXPECT_EQ(GenTLErrorMap::DeviceOpen(GenTL::GC_ERR_NOT_IMPLEMENTED), ZBK_ERROR_FAILED_TO_GET_HANDLE);
}

TEST(DescriptionArchiveTest, RefusesWhatIsNotAnArchive) {
    std::string text;
    EXPECT_EQ(DescriptionArchive::ExtractFirstEntry({}, text), ZBK_ERROR_FAILED_TO_EXTRACT_XML_FILE);
    const std::vector<uint8_t> archive = Zip({{"x.xml", std::string("<a/>\0tail", 9)}});
    EXPECT_EQ(DescriptionArchive::ExtractFirstEntry(archive, text), ZBK_OK);
    EXPECT_EQ(text, "<a/>");
    // Every truncation of a valid archive is refused or yields the entry, never more.
    for (std::size_t n = 0; n < archive.size(); ++n) {
        std::string cut;
        const ErrorType result = DescriptionArchive::ExtractFirstEntry(std::span(archive.data(), n), cut);
        EXPECT_TRUE(result == ZBK_ERROR_FAILED_TO_EXTRACT_XML_FILE || (result == ZBK_OK && cut == "<a/>"))
            << n;
    }
}

}  // namespace
}  // namespace zembrak::CameraAPI
