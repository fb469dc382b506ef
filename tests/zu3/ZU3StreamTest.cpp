// The ZU3 data stream against the simulated camera: transfer sizes, the transfer-size setting, and
// frame reassembly into delivered buffers (complete, incomplete, lost unit, refused, resync, frame
// accounting, a lost control link and an unplugged camera).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <thread>

#include "gentl/zu3/DataStreamZU3.h"
#include "gentl/zu3/ZU3UnitCodec.h"
#include "tests/gentl_net/SocketTestSupport.h"
#include "tests/zu3/ZU3Fixture.h"

namespace zembrak::GenTL {
namespace {

using testing::ZU3Fixture;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
using zembrak::test::Eventually;

// Runs the data stream on a simulated camera and checks the buffers it delivers, byte for byte
// where the image matters. StreamFixture writes the camera's registers, opens device and stream,
// registers the new-buffer event and queues buffers; a test then starts the acquisition, sends
// frames and takes the delivered handles from the event. Frames travel as units with a 16-byte
// header in front of the payload, so a 1024-byte unit carries 1008 image bytes, a number that many
// expected values build on. Sending depends on the transfer size chosen at the start, so the start
// has to come first.
constexpr uint32_t kMono8 = 3;
constexpr uint32_t kMono12p = 14;

// The format code is left at zero, so the value carries width and height alone.
uint32_t Geometry(uint32_t width, uint32_t height) {
    return ZU3Unit::MakeTag(width, height, 0);
}

TEST(DataStreamZU3, TransferSizeFromUnitSizeAndGeometry) {
    struct Case {
        uint32_t unit;
        uint32_t width;
        uint32_t height;
        std::optional<int64_t> setting;
        int64_t expected;
    };
    // A frame of 1008x1000 bytes fills exactly 1000 units of 1008 bytes, giving 1000 * 1024 =
    // 1024000, and 1024x1024 fills 1024 units of 1040. 1920x1080 doesn't divide evenly and stays
    // at the unit size. A 16-byte unit has room for its header only and comes back unchanged. The
    // setting -1 asks for the frame plus 16 bytes for each of its 2058 units, 2106528 in total.
    const Case cases[] = {
        {1024, 1920, 1080, {}, 1024},
        {1024, 1008, 1000, {}, 1024000},
        {16384, 1280, 1024, {}, 0x100000},
        {1040, 1024, 1024, {}, 1064960},
        {0, 640, 480, {}, 0x8000},
        {16, 640, 480, {}, 16},
        {1024, 1920, 1080, -1, 1920 * 1080 + 16 * ((1920 * 1080 + 1007) / 1008)},
        {1024, 1920, 1080, 65536, 65536},
        {1024, 1920, 1080, 0, 1024},
        // Out of range settings and frames too large for 32 queued transfers are not taken.
        {1024, 1920, 1080, -5, 1024},
        {1024, 1920, 1080, int64_t{1} << 40, 1024},
        {1040, 0x3FFF, 0x3FFF, -1, 1040},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DataStreamZU3::TransferSize(c.unit, Geometry(c.width, c.height), c.setting), c.expected)
            << c.unit << " " << c.width << "x" << c.height;
    }
}

// An open camera with W x H Mono8 frames, its stream opened and `buffers` buffers of `bufferSize`
// queued in oldest-first mode.
struct StreamFixture {
    StreamFixture(uint32_t width, uint32_t height, uint32_t rows, uint32_t unit, int buffers,
                  uint64_t bufferSize)
        : width(width), height(height), unit(unit) {
        // The registers are written before the device is opened, so that whatever is read from
        // then on already finds this test's values.
        sim.camera->SetRegister(DeviceZU3::kRegisterStreamRows, rows);
        sim.camera->SetRegister(DeviceZU3::kRegisterUnitSize, unit);
        sim.camera->SetRegister(DataStreamZU3::kRegisterGeometry, Geometry(width, height));
        // Leading rows sit in the high half and trailing rows in the low half: 0x00020001 means 2
        // leading and 1 trailing.
        leading = rows >> 16;
        trailing = rows & 0xFFFF;
        device = sim.Open();
        // A constructor can't report the failure, so the device stays null. Tests check it before
        // they touch the stream or the event, which are null as well in that case.
        if (!device) {
            return;
        }
        stream = static_cast<DataStreamZU3*>(device->OpenedStreams().at(0));
        char id[512] = {};
        uint64_t size = sizeof id;
        stream->GetID(id, &size);
        device->OpenDataStream(id, nullptr);
        // With oldest-first handling the buffers come out in the order of the frames, which tests
        // rely on when they send two frames and then take two handles.
        uint32_t mode = BUFFER_HANDLING_OLDEST_FIRST;
        size = 4;
        stream->Write(DataStream::kBufferHandlingModeAddress, &mode, &size);
        // Registered before a test can start the acquisition, so that no delivery goes unnoticed.
        stream->RegisterEvent(EVENT_NEW_BUFFER, &event);
        for (int i = 0; i < buffers; ++i) {
            uint64_t handle = 0;
            stream->AllocAndAnnounceBuffer(bufferSize, nullptr, &handle);
            stream->QueueBuffer(handle);
            handles.push_back(handle);
        }
    }

    // The height the camera announces in its units. With one leading and one trailing row, a
    // 480-row image is sent as 482 rows.
    uint32_t TagHeight() const { return height + leading + trailing; }

    // `factor` is the number of bits per pixel: 640 x 480 at 12 bits gives 460800 bytes. The
    // 64-bit product keeps large frames from overflowing before the division.
    Bytes Payload(uint32_t seed, uint32_t factor = 8) const {
        Bytes bytes(static_cast<std::size_t>(uint64_t{factor} * width * TagHeight() / 8));
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // The seed makes frames distinguishable. The pattern repeats every 256 bytes, but 1008
            // isn't a multiple of 256, so the payload of one unit in the place of its neighbour
            // shows up in a comparison.
            bytes[i] = static_cast<uint8_t>(i * 31 + seed);
        }
        return bytes;
    }

    void Send(uint32_t frameId, const Bytes& payload, uint32_t code = kMono8) {
        // The camera cuts the frame by the transfer size of the running acquisition, so this
        // belongs after StartAcquisition.
        sim.camera->QueueFrame(frameId, width, TagHeight(), code, payload, unit,
                               static_cast<std::size_t>(stream->CurrentTransferSize()));
    }

    // The handle of the next delivered buffer, or 0.
    uint64_t NextDelivered(uint64_t timeoutMs = 10000) {
        uint8_t data[16] = {};
        uint64_t size = sizeof data;
        // Each successful call takes one event, whose data begins with the 8-byte buffer handle. A
        // timeout and any other failure both come back as 0.
        if (event->GetData(data, &size, timeoutMs) != GC_ERR_SUCCESS) {
            return 0;
        }
        uint64_t handle = 0;
        std::memcpy(&handle, data, 8);
        return handle;
    }

    size_t AcquiringBuffers() {
        size_t n = 0;
        for (const uint64_t h : handles) {
            n += Info(h, BUFFER_INFO_IS_ACQUIRING) != 0 ? 1 : 0;
        }
        return n;
    }

    uint64_t Info(uint64_t handle, int32_t command) {
        // Starting from zero matters because an answer may be shorter than 8 bytes; on a
        // little-endian host the unused upper bytes then stay clear.
        uint64_t value = 0;
        uint64_t size = 8;
        int32_t type = 0;
        stream->GetBufferInfo(handle, command, &type, &value, &size);
        // One-byte answers are the yes/no values such as BUFFER_INFO_IS_INCOMPLETE.
        if (size == 1) {
            return value & 0xFF;
        }
        return value;
    }

    // Copies straight from the buffer's memory, so `length` must not exceed the buffer size, and
    // the buffer should not have been queued again, or a new frame could overwrite it during the
    // copy.
    Bytes Contents(uint64_t handle, uint64_t length) {
        uint8_t* base = nullptr;
        uint64_t size = sizeof base;
        int32_t type = 0;
        stream->GetBufferInfo(handle, BUFFER_INFO_BASE, &type, &base, &size);
        return Bytes(base, base + length);
    }

    // Declared before the device and so destroyed after it: the device can still reach the
    // simulated camera while it closes.
    ZU3Fixture sim{"STREAM"};
    uint32_t width;
    uint32_t height;
    uint32_t unit;
    uint32_t leading = 0;
    uint32_t trailing = 0;
    std::unique_ptr<DeviceZU3> device;
    DataStreamZU3* stream = nullptr;
    Event* event = nullptr;
    std::vector<uint64_t> handles;
};

TEST(DataStreamZU3, CompleteFrameWithLeadingAndTrailingRows) {
    StreamFixture f(640, 480, 0x00010001, 1024, 4, 400000);
    ASSERT_TRUE(f.device);
    ASSERT_EQ(f.stream->StartAcquisition(0, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(f.stream->CurrentTransferSize(), 1024);
    const Bytes payload = f.Payload(1);
    // 482 rows of 640 bytes, the image and the two extra rows.
    ASSERT_EQ(payload.size(), 308480u);
    f.Send(5, payload);
    const uint64_t handle = f.NextDelivered();
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(f.Info(handle, BUFFER_INFO_IS_INCOMPLETE), 0u);
    EXPECT_EQ(f.Info(handle, BUFFER_INFO_HEIGHT), 480u);
    EXPECT_EQ(f.Info(handle, BUFFER_INFO_WIDTH), 640u);
    EXPECT_EQ(f.Info(handle, BUFFER_INFO_DATA_SIZE), 307200u);
    EXPECT_EQ(f.Info(handle, BUFFER_INFO_FRAMEID), 5u);
    EXPECT_EQ(f.Info(handle, BUFFER_INFO_PIXELFORMAT), 0x01080001u);
    EXPECT_EQ(f.Info(handle, BUFFER_INFO_PAYLOADTYPE), 1u);
    // The first row is dropped; the image starts with the second row of the camera's frame.
    const Bytes expected(payload.begin() + 640, payload.begin() + 640 + 307200);
    EXPECT_EQ(f.Contents(handle, 307200), expected);
    EXPECT_EQ(f.stream->Statistics().Delivered(), 1u);
    EXPECT_EQ(f.stream->Statistics().LatestImageSize(), 307200u);
    EXPECT_EQ(f.stream->StopAcquisition(0), GC_ERR_SUCCESS);
}

// Leading and trailing rows are rows of the frame's pixel format: 1.5 bytes a pixel for the packed
// 12-bit formats (a row ending inside a byte takes the whole byte), 2 or 3 for the 16- and 24-bit ones.
TEST(DataStreamZU3, LeadingAndTrailingRowsAreRowsOfThePixelFormat) {
    struct Case {
        uint32_t code;
        uint32_t format;
        uint32_t width;
        uint32_t height;
        uint32_t rows;  // camera register 0x500001A4: leading rows high, trailing rows low
        uint64_t rowBytes;
    };
    // Row lengths are rounded up to whole bytes: 101 pixels at 12 bits are 151.5 bytes and take
    // 152. The other rows come out even, such as 64 * 3 = 192 for RGB8.
    const Case cases[] = {
        {14, 0x010C0047, 640, 480, 0x00020001, 960},  // Mono12p
        {10, 0x010C0059, 101, 50, 0x00010002, 152},   // BayerRG12p, odd width
        {4, 0x01100007, 64, 40, 0x00010001, 128},     // Mono16
        {6, 0x02180014, 64, 40, 0x00000003, 192},     // RGB8, trailing rows only
        {3, 0x01080001, 64, 40, 0x00030000, 64},      // Mono8, leading rows only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        StreamFixture f(c.width, c.height, c.rows, 1024, 2, 500000);
        ASSERT_TRUE(f.device);
        ASSERT_EQ(f.stream->StartAcquisition(0, 0), GC_ERR_SUCCESS);
        // Every byte of the camera's frame tells its row and its place in the row.
        Bytes payload(static_cast<std::size_t>(c.rowBytes * f.TagHeight()));
        for (std::size_t i = 0; i < payload.size(); ++i) {
            // Byte 5 of row 2 is 2 * 37 + 5 = 79. An image taken one row too early or too late is
            // off by 37 everywhere.
            payload[i] = static_cast<uint8_t>(i / c.rowBytes * 37 + i % c.rowBytes);
        }
        f.Send(21, payload, c.code);
        const uint64_t handle = f.NextDelivered();
        ASSERT_NE(handle, 0u);
        const uint64_t image = c.rowBytes * c.height;
        EXPECT_EQ(f.Info(handle, BUFFER_INFO_IS_INCOMPLETE), 0u);
        EXPECT_EQ(f.Info(handle, BUFFER_INFO_PIXELFORMAT), c.format);
        EXPECT_EQ(f.Info(handle, BUFFER_INFO_WIDTH), c.width);
        EXPECT_EQ(f.Info(handle, BUFFER_INFO_HEIGHT), c.height);
        EXPECT_EQ(f.Info(handle, BUFFER_INFO_DATA_SIZE), image);
        EXPECT_EQ(f.Info(handle, BUFFER_INFO_SIZE_FILLED), image);
        const auto first = payload.begin() + static_cast<std::ptrdiff_t>(f.leading * c.rowBytes);
        EXPECT_EQ(f.Contents(handle, image), Bytes(first, first + static_cast<std::ptrdiff_t>(image)))
            << "the image starts with the first row after the leading rows and ends before the trailing rows";
        EXPECT_EQ(f.stream->Statistics().LatestImageSize(), image);
        EXPECT_EQ(f.stream->StopAcquisition(0), GC_ERR_SUCCESS);
    }
}

TEST(DataStreamZU3, UnitsSplitAcrossTransfersAndPackedFormats) {
    // Unit size 1040 with a 4096-byte transfer size from the settings file: units straddle transfers.
    const auto dir = std::filesystem::temp_directory_path() / ("zu3-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "settings.ini";
    std::ofstream(file) << "; transfer size for the test\nZU3DataTransferSize = 4096\n";
    ::setenv("ZEMBRAK_SETTINGS", file.c_str(), 1);
    // 4096 bytes hold three units of 1040 and most of a fourth, so the first transfer already ends
    // inside a unit and the stream has to join the pieces.
    StreamFixture f(640, 480, 0, 1040, 2, 500000);
    ASSERT_TRUE(f.device);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(f.stream->StartAcquisition(0, 0), GC_ERR_SUCCESS);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Using custom transfer size: 4096 bytes\n"),
              std::string::npos);
    ::unsetenv("ZEMBRAK_SETTINGS");
    // The settings are read during the start, so the file and the variable can go as soon as it
    // has returned.
    std::filesystem::remove_all(dir);
    EXPECT_EQ(f.stream->CurrentTransferSize(), 4096);
    const Bytes payload = f.Payload(2, 12);
    // This fills exactly 450 units of 1024 payload bytes, with no short unit at the end.
    ASSERT_EQ(payload.size(), 460800u);
    f.Send(9, payload, kMono12p);
    const uint64_t handle = f.NextDelivered();
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(f.Info(handle, BUFFER_INFO_IS_INCOMPLETE), 0u);
    EXPECT_EQ(f.Info(handle, BUFFER_INFO_DATA_SIZE), 460800u);
    EXPECT_EQ(f.Info(handle, BUFFER_INFO_PIXELFORMAT), 0x010C0047u);
    EXPECT_EQ(f.Contents(handle, payload.size()), payload);
}

TEST(DataStreamZU3, EnvironmentSettingTakesTheWholeFrame) {
    ::setenv("ZEMBRAK_ZU3DATATRANSFERSIZE", "-1", 1);
    StreamFixture f(1008, 1000, 0, 1024, 2, 1100000);
    ASSERT_TRUE(f.device);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(f.stream->StartAcquisition(0, 0), GC_ERR_SUCCESS);
    // The size alone proves little here, because this geometry leads to 1024000 without a setting
    // as well. The printed line shows that the setting was used.
    EXPECT_NE(
        ::testing::internal::GetCapturedStdout().find("Using full data size for transfer: 1024000 bytes\n"),
        std::string::npos);
    ::unsetenv("ZEMBRAK_ZU3DATATRANSFERSIZE");
    EXPECT_EQ(f.stream->CurrentTransferSize(), 1024000);
    const Bytes payload = f.Payload(3);
    f.Send(1, payload);
    const uint64_t handle = f.NextDelivered();
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(f.Info(handle, BUFFER_INFO_IS_INCOMPLETE), 0u);
    EXPECT_EQ(f.Contents(handle, payload.size()), payload);
}

TEST(DataStreamZU3, LostUnitDeliversTheFrameIncompleteWhenTheNextBegins) {
    StreamFixture f(320, 240, 0, 1024, 4, 100000);
    ASSERT_TRUE(f.device);
    ASSERT_EQ(f.stream->StartAcquisition(0, 0), GC_ERR_SUCCESS);
    // Units count from zero, so the fourth unit of the next frame is lost, as the camera's log
    // confirms at the end.
    f.sim.camera->DropNextUnit(3);
    f.Send(6, f.Payload(4));
    // The second frame is needed to get the first one out: nothing else tells the stream that the
    // missing unit won't come.
    f.Send(7, f.Payload(5));
    const uint64_t first = f.NextDelivered();
    ASSERT_NE(first, 0u);
    EXPECT_EQ(f.Info(first, BUFFER_INFO_FRAMEID), 6u);
    EXPECT_EQ(f.Info(first, BUFFER_INFO_IS_INCOMPLETE), 1u);
    // Unit 3 is a full one, so 1008 bytes are missing: 76800 - 1008 = 75792. Only the last of the
    // 77 units is shorter.
    EXPECT_EQ(f.Info(first, BUFFER_INFO_SIZE_FILLED), 320u * 240 - 1008);
    const uint64_t second = f.NextDelivered();
    ASSERT_NE(second, 0u);
    EXPECT_EQ(f.Info(second, BUFFER_INFO_FRAMEID), 7u);
    EXPECT_EQ(f.Info(second, BUFFER_INFO_IS_INCOMPLETE), 0u);
    EXPECT_EQ(f.Contents(second, 320 * 240), f.Payload(5));
    const auto log = f.sim.camera->Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "fault: unit 3 of frame 6 lost"), log.end());
}

TEST(DataStreamZU3, FrameLargerThanTheBufferIsRefusedOnce) {
    // The image has 320 * 240 = 76800 bytes and the buffers hold 50000.
    StreamFixture f(320, 240, 0, 1024, 3, 50000);
    ASSERT_TRUE(f.device);
    ASSERT_EQ(f.stream->StartAcquisition(0, 0), GC_ERR_SUCCESS);
    f.Send(1, f.Payload(6));
    const uint64_t refused = f.NextDelivered();
    ASSERT_NE(refused, 0u);
    EXPECT_EQ(f.Info(refused, BUFFER_INFO_IS_INCOMPLETE), 1u);
    // No image data is reported for a refused frame, but the buffer is still handed out, so the
    // application learns of it and can queue it again.
    EXPECT_EQ(f.Info(refused, BUFFER_INFO_DATA_SIZE), 0u);
    // The frame's other units take no further buffer.
    EXPECT_EQ(f.NextDelivered(300), 0u);
    // Three buffers were queued and one was used up by the refusal. A new buffer for each later
    // unit would have emptied the queue.
    EXPECT_EQ(f.stream->InputQueueLength(), 2u);
}

TEST(DataStreamZU3, ForeignGeometryStartsAResync) {
    StreamFixture f(320, 240, 0, 1024, 4, 100000);
    ASSERT_TRUE(f.device);
    ASSERT_EQ(f.stream->StartAcquisition(0, 0), GC_ERR_SUCCESS);
    // Units of another width, then a good frame: the resync finds its first unit at a 1024-byte step.
    f.sim.camera->QueueFrame(1, 100, 240, kMono8, f.Payload(7), 1024, 1024);
    // The noise is exactly one unit long, so the good frame after it still starts at a multiple of
    // 1024 bytes.
    Bytes noise(1024, 0xEE);
    f.sim.camera->QueueStreamChunk(noise);
    f.Send(2, f.Payload(8));
    const uint64_t handle = f.NextDelivered();
    // The first handle already belongs to frame 2, so the frame of the wrong width used up no
    // delivery.
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(f.Info(handle, BUFFER_INFO_FRAMEID), 2u);
    EXPECT_EQ(f.Info(handle, BUFFER_INFO_IS_INCOMPLETE), 0u);
    EXPECT_EQ(f.Contents(handle, 320 * 240), f.Payload(8));
}

TEST(DataStreamZU3, OversizedUnitLengthIsNotTrusted) {
    StreamFixture f(320, 240, 0, 1024, 4, 100000);
    ASSERT_TRUE(f.device);
    ASSERT_EQ(f.stream->StartAcquisition(0, 0), GC_ERR_SUCCESS);
    // A unit claiming 0xFFFF payload bytes in a 1024-byte unit stream.
    ZU3Unit::Header h;
    // Taken at its word, this length would mean reading 65535 bytes from a unit of 1024. Width,
    // height and format are correct, so the length is the only thing to reject.
    h.payloadLength = 0xFFFF;
    h.tag = ZU3Unit::MakeTag(320, 240, kMono8);
    h.frameId = 1;
    const auto header = ZU3Unit::BuildHeader(h);
    Bytes bad(header.begin(), header.end());
    // Padded to a whole unit, so that the next frame starts where the stream expects a unit.
    bad.resize(1024, 0x55);
    f.sim.camera->QueueStreamChunk(bad);
    f.Send(2, f.Payload(9));
    // Frame 1 yields no delivery at all; the next good frame comes out intact.
    const uint64_t handle = f.NextDelivered();
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(f.Info(handle, BUFFER_INFO_FRAMEID), 2u);
    EXPECT_EQ(f.Contents(handle, 320 * 240), f.Payload(9));
}

TEST(DataStreamZU3, FrameAccountingCountsSkippedIds) {
    struct Case {
        std::vector<uint32_t> ids;
        uint64_t delivered;
        uint64_t missing;
        Bytes history;
    };
    // IDs 10000 or more past the previous one are a restarted camera, not missed frames.
    const Case cases[] = {
        {{5, 8, 20005}, 2, 2, {3, 4, 4, 3, 0}},
        {{5, 3005, 13006}, 2, 2999, {}},
    };
    for (const auto& c : cases) {
        StreamFixture f(64, 16, 0, 1024, 4, 10000);
        ASSERT_TRUE(f.device);
        ASSERT_EQ(f.stream->StartAcquisition(0, 0), GC_ERR_SUCCESS);
        for (const uint32_t id : c.ids) {
            f.Send(id, f.Payload(id));
            // Waiting for each frame before the next is sent keeps the accounting to the gaps in
            // the ids.
            const uint64_t handle = f.NextDelivered();
            ASSERT_NE(handle, 0u);
            EXPECT_EQ(f.stream->QueueBuffer(handle), GC_ERR_SUCCESS);
        }
        const auto history = f.stream->Statistics().History();
        if (!c.history.empty()) {
            EXPECT_EQ(Bytes(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(c.history.size())),
                      c.history);
        }
        EXPECT_EQ(f.stream->Statistics().Delivered(), c.delivered);
        EXPECT_EQ(f.stream->Statistics().Underrun(), c.missing);
    }
}

TEST(DataStreamZU3, StopMidFrameLeavesEveryBufferRevocable) {
    struct Case {
        const char* name;
        bool unplug;
    };
    // Stopped by the application, or ended by the camera going away, with a frame half received.
    for (const Case c : {Case{"stopped", false}, Case{"camera unplugged", true}}) {
        StreamFixture f(320, 240, 0, 1024, 4, 100000);
        ASSERT_TRUE(f.device);
        ASSERT_EQ(f.stream->StartAcquisition(0, 0), GC_ERR_SUCCESS);
        const Bytes units = sim::ZU3SimCamera::BuildUnits(3, 320, 240, kMono8, f.Payload(3), 1024);
        // Ten of the frame's 77 units are sent, 10080 of 76800 bytes, so the frame can't complete.
        for (size_t at = 0; at < 10 * 1024; at += 1024) {
            f.sim.camera->QueueStreamChunk(Bytes(units.begin() + static_cast<std::ptrdiff_t>(at),
                                                 units.begin() + static_cast<std::ptrdiff_t>(at + 1024)));
        }
        // Without this wait the stop could come before any unit was processed, and the case of a
        // half-filled buffer would not be tested.
        ASSERT_TRUE(Eventually([&] { return f.AcquiringBuffers() == 1; })) << c.name;
        if (c.unplug) {
            f.sim.camera->Disconnect();
            // Unplugging ends the acquisition from the camera's side, and the stop below must
            // still succeed after that.
            ASSERT_TRUE(Eventually([&] { return !f.stream->Running(); })) << c.name;
        }
        EXPECT_EQ(f.stream->StopAcquisition(0), GC_ERR_SUCCESS);
        // What the camera layer does after a stop: flush, then revoke every buffer.
        EXPECT_EQ(f.stream->FlushQueue(ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
        // This covers the buffer that was being filled as well. If the stream still held on to it
        // after the stop, its revoke would fail.
        for (const uint64_t h : f.handles) {
            EXPECT_EQ(f.stream->RevokeBuffer(h, nullptr, nullptr), GC_ERR_SUCCESS) << c.name;
        }
        EXPECT_EQ(f.NextDelivered(0), 0u) << "the half frame was not delivered";
    }
}

TEST(DataStreamZU3, AHaltedStreamEndpointIsClearedBeforeTransfersGoOutAgain) {
    StreamFixture f(64, 16, 0, 1024, 4, 10000);
    ASSERT_TRUE(f.device);
    ASSERT_EQ(f.stream->StartAcquisition(0, 0), GC_ERR_SUCCESS);
    f.Send(1, f.Payload(1));
    uint64_t handle = f.NextDelivered();
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(f.stream->QueueBuffer(handle), GC_ERR_SUCCESS);
    // Compared as a difference, so resets made while opening or starting don't matter.
    const int resets = f.sim.camera->ResetPipeCount(DeviceZU3::kStreamEndpoint);
    f.sim.camera->HaltNext(DeviceZU3::kStreamEndpoint);
    f.Send(2, f.Payload(2));
    handle = f.NextDelivered();
    ASSERT_NE(handle, 0u) << "streaming goes on once the halt is cleared";
    EXPECT_EQ(f.Info(handle, BUFFER_INFO_FRAMEID), 2u);
    EXPECT_EQ(f.Info(handle, BUFFER_INFO_IS_INCOMPLETE), 0u);
    EXPECT_EQ(f.Contents(handle, 64 * 16), f.Payload(2));
    // Exactly one reset: none would leave the endpoint halted, and more would mean that it was
    // cleared again for the same halt.
    EXPECT_EQ(f.sim.camera->ResetPipeCount(DeviceZU3::kStreamEndpoint), resets + 1);
    // The transfer at the head stalled, and perhaps one the stream queued again before it saw that;
    // after the halt was cleared nothing stalls any more.
    const int stalled = f.sim.camera->StalledTransfers(DeviceZU3::kStreamEndpoint);
    EXPECT_GE(stalled, 1);
    EXPECT_EQ(f.stream->QueueBuffer(handle), GC_ERR_SUCCESS);
    f.Send(3, f.Payload(3));
    handle = f.NextDelivered();
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(f.Contents(handle, 64 * 16), f.Payload(3));
    // Another frame has gone through by now, so an unchanged count shows that the halt is really
    // over and not merely passed once.
    EXPECT_EQ(f.sim.camera->StalledTransfers(DeviceZU3::kStreamEndpoint), stalled);
    EXPECT_EQ(f.sim.camera->ResetPipeCount(DeviceZU3::kStreamEndpoint), resets + 1);
}

TEST(DataStreamZU3, ACancelledTransferThatReportsBackLateKeepsItsMemory) {
    StreamFixture f(64, 16, 0, 1024, 4, 10000);
    ASSERT_TRUE(f.device);
    // From here on cancelled transfers don't report back, as with a driver that is slow to confirm
    // a cancel.
    f.sim.camera->HoldCancels(true);
    ASSERT_EQ(f.stream->StartAcquisition(0, 0), GC_ERR_SUCCESS);
    // Read while the acquisition runs, as the number is needed after the stop.
    const int transfers = f.stream->CurrentTransferCount();
    EXPECT_EQ(f.stream->StopAcquisition(0), GC_ERR_SUCCESS);
    // The stop succeeds although none of its transfers has reported back. Their memory can't be
    // freed yet, because the driver may still write to it, so the device keeps it.
    EXPECT_EQ(f.sim.camera->HeldTransfers(), static_cast<size_t>(transfers));
    EXPECT_EQ(f.device->RetiredTransfers(), static_cast<size_t>(transfers)) << "left with the device";
    // Released before the next start, so that the cancels of the second acquisition report back
    // normally.
    f.sim.camera->HoldCancels(false);

    // A new acquisition gets memory of its own; the late transfers write into the old (still alive,
    // as a sanitizer build checks) and change nothing the new one delivers.
    ASSERT_EQ(f.stream->StartAcquisition(0, 0), GC_ERR_SUCCESS);
    f.Send(1, f.Payload(1));
    // The late completions come between two frames and carry 0xEE bytes. If they reached the new
    // acquisition, they would damage frame 2 or push it out of step.
    f.sim.camera->CompleteHeldTransfers(0xEE);
    f.Send(2, f.Payload(2));
    for (const uint32_t id : {1u, 2u}) {
        const uint64_t handle = f.NextDelivered();
        ASSERT_NE(handle, 0u);
        EXPECT_EQ(f.Info(handle, BUFFER_INFO_FRAMEID), id);
        EXPECT_EQ(f.Info(handle, BUFFER_INFO_IS_INCOMPLETE), 0u);
        EXPECT_EQ(f.Contents(handle, 64 * 16), f.Payload(id));
    }
    EXPECT_EQ(f.stream->StopAcquisition(0), GC_ERR_SUCCESS);
    // Collected once they have reported back.
    ASSERT_EQ(f.stream->StartAcquisition(0, 0), GC_ERR_SUCCESS);
    // The transfers had not reported back at the previous start, so this is the first start that
    // can collect them.
    EXPECT_EQ(f.device->RetiredTransfers(), 0u);
    EXPECT_EQ(f.stream->StopAcquisition(0), GC_ERR_SUCCESS);
}

TEST(DataStreamZU3, TransfersFitTheDriversMemoryLimit) {
    struct Case {
        const char* name;
        uint32_t width;
        uint32_t height;
        uint32_t unit;
        const char* setting;
        std::optional<uint64_t> limit;
        int32_t start;
        int64_t size;
        int count;
    };
    // Whole 1 MB frames (the setting) fit fifteen times into 16 MiB less the reserve; 1 MiB transfers
    // (unit 16384) fit only three times into 4 MiB, too few.
    const Case cases[] = {
        {"whole frames, 16 MiB", 1008, 1000, 1024, "-1", 16u << 20, GC_ERR_SUCCESS, 1024000, 15},
        {"whole frames, no limit", 1008, 1000, 1024, "-1", std::nullopt, GC_ERR_SUCCESS, 1024000, 32},
        {"whole frames, 3 MiB", 1008, 1000, 1024, "-1", 3u << 20, GC_ERR_SUCCESS, 1024, 32},
        {"1 MiB units, 4 MiB", 1280, 1024, 16384, nullptr, 4u << 20, GC_ERR_RESOURCE_EXHAUSTED, 0, 0},
    };
    for (const auto& c : cases) {
        if (c.setting != nullptr) {
            ::setenv("ZEMBRAK_ZU3DATATRANSFERSIZE", c.setting, 1);
        }
        // The buffers fit the largest image of the table, 1280 * 1024 = 1310720 bytes.
        StreamFixture f(c.width, c.height, 0, c.unit, 2, 1400000);
        ASSERT_TRUE(f.device);
        // Set after opening but before the start, which is where the number of transfers is worked
        // out.
        f.sim.camera->SetTransferMemoryLimit(c.limit);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int32_t started = f.stream->StartAcquisition(0, 0);
        ::testing::internal::GetCapturedStdout();
        const std::string errors = ::testing::internal::GetCapturedStderr();
        ::unsetenv("ZEMBRAK_ZU3DATATRANSFERSIZE");
        EXPECT_EQ(started, c.start) << c.name;
        // No transfer may be refused even in the failing case: the stream has to calculate what
        // fits and not find out by trying.
        EXPECT_EQ(f.sim.camera->RefusedTransfers(), 0) << c.name;
        if (c.start != GC_ERR_SUCCESS) {
            // The message has to name the Linux kernel setting that raises the limit, and to fit
            // on one line.
            EXPECT_NE(errors.find("usbfs_memory_mb"), std::string::npos) << errors;
            EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << "one line: " << errors;
            continue;
        }
        EXPECT_EQ(f.stream->CurrentTransferSize(), c.size) << c.name;
        EXPECT_EQ(f.stream->CurrentTransferCount(), c.count) << c.name;
        if (c.limit) {
            EXPECT_LE(f.sim.camera->PeakTransferMemory(), *c.limit) << c.name;
        }
        const Bytes payload = f.Payload(7);
        f.Send(7, payload);
        const uint64_t handle = f.NextDelivered();
        ASSERT_NE(handle, 0u) << c.name;
        EXPECT_EQ(f.Info(handle, BUFFER_INFO_IS_INCOMPLETE), 0u) << c.name;
        EXPECT_EQ(f.Contents(handle, payload.size()), payload) << c.name;
    }
}

TEST(DataStreamZU3, LostControlLinkResetsThePipeAndStreamingGoesOn) {
    StreamFixture f(64, 16, 0, 1024, 4, 10000);
    ASSERT_TRUE(f.device);
    ASSERT_EQ(f.stream->StartAcquisition(0, 0), GC_ERR_SUCCESS);
    const int resetsBefore = f.sim.camera->ResetPipeCount(DeviceZU3::kStreamEndpoint);
    ::testing::internal::CaptureStdout();
    f.device->SetLinkLost();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Nothing in the test clears the flag, so its disappearance shows that the library has
    // finished its recovery. The deadline turns a hang into a failure of the checks below.
    while (f.device->LinkLost() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("pipe is broken, reset pipe and xfer queue\n"),
              std::string::npos);
    EXPECT_EQ(f.sim.camera->ResetPipeCount(DeviceZU3::kStreamEndpoint), resetsBefore + 1);
    // The interruption counts as one missing frame, although no frame was being sent.
    EXPECT_EQ(f.stream->Statistics().Underrun(), 1u);
    const auto log = f.sim.camera->Log();
    // Looks for the write to 0x50000158 first; the search for 0x50000154 then starts from that
    // entry, so the test also fixes the order of the two.
    const auto reset = std::find_if(log.begin(), log.end(), [](const std::string& line) {
        return line.find("WRITEMEM") != std::string::npos && line.find("0x50000158") != std::string::npos;
    });
    ASSERT_NE(reset, log.end());
    EXPECT_NE(
        std::find_if(reset, log.end(),
                     [](const std::string& line) { return line.find("0x50000154") != std::string::npos; }),
        log.end());
    // Recovery has to leave the stream ready for use: this frame is received without a new start.
    f.Send(1, f.Payload(1));
    const uint64_t handle = f.NextDelivered();
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(f.Info(handle, BUFFER_INFO_IS_INCOMPLETE), 0u);
}

TEST(DataStreamZU3, UnpluggedCameraEndsTheThreadAndStartJoinsIt) {
    StreamFixture f(64, 16, 0, 1024, 4, 10000);
    ASSERT_TRUE(f.device);
    ASSERT_EQ(f.stream->StartAcquisition(0, 0), GC_ERR_SUCCESS);
    f.sim.camera->Disconnect();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The stream notices the unplugging by itself; no stop has been called yet.
    while (f.stream->Running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(f.stream->Running());
    // Stopping has to succeed although the thread is already gone, and again below after a start
    // that failed.
    EXPECT_EQ(f.stream->StopAcquisition(0), GC_ERR_SUCCESS);
    // A new start joins the ended thread; the gone camera refuses the transfers, so the start fails.
    EXPECT_EQ(f.stream->StartAcquisition(0, 0), GC_ERR_ERROR);
    EXPECT_FALSE(f.stream->Running());
    EXPECT_EQ(f.stream->StopAcquisition(0), GC_ERR_SUCCESS);
    EXPECT_EQ(f.device->Close(), GC_ERR_SUCCESS);
}

TEST(DataStreamZU3, StreamIdAndRegisters) {
    // No buffers are needed, as this test never starts an acquisition.
    StreamFixture f(64, 16, 0x00020001, 1024, 0, 0);
    ASSERT_TRUE(f.device);
    char id[512] = {};
    // 100 bytes are too few for this id, and the call has to say so instead of cutting the text
    // short.
    uint64_t size = 100;
    EXPECT_EQ(f.stream->GetID(id, &size), GC_ERR_BUFFER_TOO_SMALL);
    // The size goes in as the capacity and is handed over by pointer, so it is set again before
    // the second call.
    size = sizeof id;
    ASSERT_EQ(f.stream->GetID(id, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(id), f.device->IdText() + "_Stream_0");
    uint32_t value = 0xFFFFFFFF;
    // A size that doesn't match the 4-byte register returns success but leaves the caller's value
    // alone, which the preset 0xFFFFFFFF makes visible.
    size = 3;
    EXPECT_EQ(f.stream->Read(DataStreamZU3::DSREG_ZU3_LEADING_ROWS, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    size = 4;
    EXPECT_EQ(f.stream->Read(DataStreamZU3::DSREG_ZU3_LEADING_ROWS, &value, &size), GC_ERR_SUCCESS);
    // The high half of the 0x00020001 passed to the fixture.
    EXPECT_EQ(value, 2u);
}

}  // namespace
}  // namespace zembrak::GenTL
