// Firmware updates of USB3 cameras through the simulated driver: the camera found by the device manager,
// connected, and updated through Camera::UpdateFirmware, with the flash writes the camera received, the
// updater's outcome and the progress texts that reach the device-event callback.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/internal/Camera_impl.h"
#include "ZembrakCameraAPI/DeviceManager.h"
#include "ZembrakCameraAPI/internal/FirmwareFileHeader.h"
#include "ZembrakCameraAPI/internal/FirmwareUpdater.h"
#include "ZembrakCameraAPI/internal/FirmwareUpdaterZU3.h"
#include "ZembrakCameraAPI/Handle.h"
#include "gentl/core/InterfaceFactory.h"
#include "gentl/zu3/U3VControlCodec.h"
#include "sim/gev/GEVSimStoredZip.h"
#include "tests/camera/DeviceEventRecorder.h"
#include "tests/zu3/ZU3Fixture.h"

namespace zembrak::CameraAPI {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::DeviceEventRecorder;

// Builds firmware files byte by byte, feeds them to a connected camera and compares what reached
// the simulated flash with what the file holds. Plug sets up the driver, the camera and its
// handle, ConnectImpl connects an implementation whose updater can be inspected, and Update passes
// a file in, so they have to run in that order. The camera's command log and the event recorder
// collect over a whole test and are cleared where a later check counts from zero. The unlock token
// comes from the environment and is looked up again for each update, which lets tests change it
// while connected.
constexpr const char* kToken = "SIMFW1";
// Plug gives the camera this vendor id, so a file built with it passes the vendor check and a file
// with another id does not.
constexpr uint16_t kVendor = 0x2E1A;
constexpr const char* kDescription =
    "<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"ZU3-Sim\" VendorName=\"Zembrak\"/>\n";

// A firmware file: the header fields of the USB3 file layout, then `imageBytes` image bytes (the
// header may declare another size).
Bytes FirmwareFile(uint16_t vendor, uint16_t product, uint32_t declaredSize, size_t imageBytes,
                   const char* magic = "ZFW", const std::string& version = "2.5.1") {
    // The zero fill supplies the fields not written below and ends the version text. That text
    // starts at 16 and the size field at 80, so a version needs to stay under 64 characters to
    // keep its terminator.
    Bytes file(FirmwareFileHeader::kSize + imageBytes, 0);
    std::memcpy(file.data(), magic, 3);
    std::memcpy(file.data() + 4, "ZU3", 3);
    // Ids are stored low byte first: vendor 0x2E1A becomes 1A 2E at offsets 12 and 13.
    file[12] = static_cast<uint8_t>(vendor);
    file[13] = static_cast<uint8_t>(vendor >> 8);
    file[14] = static_cast<uint8_t>(product);
    file[15] = static_cast<uint8_t>(product >> 8);
    std::memcpy(file.data() + 16, version.data(), version.size());
    for (int i = 0; i < 4; ++i) {
        // The size is little-endian too: 600 is 0x258 and gives 58 02 00 00 at offsets 80 to 83.
        file[80 + static_cast<size_t>(i)] = static_cast<uint8_t>(declaredSize >> (8 * i));
    }
    for (size_t i = 0; i < imageBytes; ++i) {
        // The bytes run 3, 10, 17 and so on, and the pattern repeats after 256 bytes. Full flash
        // blocks therefore look alike, and their order is checked through the write addresses
        // instead.
        file[FirmwareFileHeader::kSize + i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return file;
}

// The file has to be at least one header long, or the range would start past its end.
Bytes ImageOf(const Bytes& file) {
    return Bytes(file.begin() + FirmwareFileHeader::kSize, file.end());
}

// (address, length) of every WRITEMEM the camera received.
std::vector<std::pair<uint64_t, size_t>> Writes(const sim::ZU3SimCamera& camera) {
    std::vector<std::pair<uint64_t, size_t>> writes;
    for (const auto& bytes : camera.Commands()) {
        // Commands that don't parse and commands other than writes are skipped, so reads made on
        // the same link don't disturb the comparison. The order of arrival is kept.
        const auto command = GenTL::U3V::ParseCommand(bytes);
        if (command && command->header.command == GenTL::U3V::WRITEMEM_CMD) {
            writes.emplace_back(command->address, command->data.size());
        }
    }
    return writes;
}

// Only the USB3 family is listed, over a simulated driver with one camera of the given product id.
class ZU3FirmwareTest : public ::testing::Test {
protected:
    // The factory is shared by the whole process, and the families removed here are not registered
    // again. With others listed, hardware on the test machine could break Plug's check for exactly
    // one camera. For the parameterized suites this runs again and finds nothing left to remove.
    static void SetUpTestSuite() {
        auto& factory = GenTL::InterfaceFactory::Instance();
        for (const auto& family : factory.Families()) {
            if (family.typeText != "ZU3") {
                factory.Unregister(family.typeText);
            }
        }
    }

    // Setting the token before each test undoes the changes that some tests make to it.
    void SetUp() override { setenv("ZEMBRAK_ZU3FIRMWAREUNLOCKTOKEN", kToken, 1); }

    void TearDown() override {
        // The process-wide driver would otherwise carry this test's camera into the next one.
        GenTL::ZU3Driver::InstallProcessDriver(nullptr);
        unsetenv("ZEMBRAK_ZU3FIRMWAREUNLOCKTOKEN");
    }

    // Plugs the camera and finds it; the handle is ready for a connect.
    void Plug(uint16_t productId = 0x0301) {
        auto identity = testing::ZU3Fixture::Identity("FW");
        identity.vendorId = kVendor;
        identity.productId = productId;
        // The camera expects the same token that SetUp puts into the environment, so an unlock
        // succeeds unless a test changes one side.
        identity.flashUnlockToken = kToken;
        driver_ = std::make_shared<sim::ZU3SimDriver>();
        camera_ = std::make_shared<sim::ZU3SimCamera>(identity);
        const std::string xml = kDescription;
        const Bytes zip = sim::GEVSimStoredZip::Build("camera.xml", Bytes(xml.begin(), xml.end()));
        camera_->SetDescriptionFile(zip);
        // The description is read in whole 256-byte pieces, so memory goes on after the file.
        Bytes memory = zip;
        // One extra piece of zeros is enough for a read that starts inside the file: a 300-byte
        // file is read up to byte 512, and the memory reaches 556.
        memory.resize(zip.size() + 256, 0);
        camera_->MapMemory(sim::ZU3SimCamera::kDescriptionAddress, memory);
        driver_->Plug(camera_);
        // The driver has to be installed before the manager updates its list, because the update
        // is what finds the camera.
        GenTL::ZU3Driver::InstallProcessDriver(driver_);
        // A failed ASSERT leaves only this helper, not the test. Callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE so they don't go on with an empty handle.
        ASSERT_EQ(manager_.Update(), ZBK_OK);
        unsigned count = 0;
        ASSERT_EQ(manager_.GetNumberOfCameras(&count), ZBK_OK);
        ASSERT_EQ(count, 1u);
        ASSERT_EQ(manager_.GetCameraHandle(0, &handle_), ZBK_OK);
        ASSERT_EQ(handle_.GetInterfaceType(), ZU3);
    }

    // Connects an implementation of its own, so the updater's outcome can be read.
    void ConnectImpl() {
        ASSERT_EQ(impl_.Connect(&handle_, AM_CONTROL), ZBK_OK);
        ASSERT_EQ(impl_.SetDeviceEventCallback(&DeviceEventRecorder::Callback, &events_), ZBK_OK);
        // Drops the commands of the connect, so that Writes() reports just what an update sends.
        camera_->ClearLog();
    }

    Error Update(const Bytes& file) {
        return impl_.UpdateFirmware(const_cast<unsigned char*>(file.data()), static_cast<int>(file.size()));
    }

    // Nothing reached the flash, and one failure was reported with `text`.
    void ExpectRefusedWithNothingWritten(const std::string& text) {
        // The unlock itself is a flash write, so two empty lists mean that not even the unlock was
        // sent. The wait comes before the texts are compared because messages arrive through the
        // callback, and comparing the whole list also catches a second message.
        EXPECT_EQ(impl_.ZU3FirmwareUpdater().State(), FirmwareUpdater::kFailed);
        EXPECT_TRUE(Writes(*camera_).empty());
        EXPECT_TRUE(camera_->FlashWrites().empty());
        ASSERT_TRUE(events_.WaitFor(1));
        EXPECT_EQ(events_.FirmwareTexts(), std::vector<std::string>{text});
    }

    DeviceManager manager_;
    Handle handle_;
    std::shared_ptr<sim::ZU3SimDriver> driver_;
    std::shared_ptr<sim::ZU3SimCamera> camera_;
    DeviceEventRecorder events_;
    // Declared last and so destroyed first, while the recorder its callback points to still
    // exists.
    Camera_impl impl_;
};

TEST_F(ZU3FirmwareTest, CameraWritesTheImageAfterTheUnlockAndReportsProgress) {
    ASSERT_NO_FATAL_FAILURE(Plug());
    Camera camera;
    ASSERT_EQ(camera.Connect(&handle_, AM_CONTROL), ZBK_OK);
    ASSERT_EQ(camera.SetDeviceEventCallback(&DeviceEventRecorder::Callback, &events_), ZBK_OK);
    camera_->ClearLog();
    const Bytes file = FirmwareFile(kVendor, 0x0301, 600, 600);

    ASSERT_EQ(camera.UpdateFirmware(const_cast<unsigned char*>(file.data()), static_cast<int>(file.size())),
              ZBK_OK);

    // The 128-byte unlock comes first, then the image in blocks of at most 256 bytes: 600 = 256 +
    // 256 + 88, each at the base address plus its offset.
    const std::vector<std::pair<uint64_t, size_t>> expected = {
        {0x7FFFFFFF, 128}, {0x7F000000, 256}, {0x7F000100, 256}, {0x7F000200, 88}};
    EXPECT_EQ(Writes(*camera_), expected);
    const auto flash = camera_->FlashWrites();
    ASSERT_EQ(flash.size(), 4u);
    // The token fills the first 6 bytes of the unlock block and the other 122 are zero.
    Bytes unlock(128, 0);
    std::memcpy(unlock.data(), kToken, 6);
    EXPECT_EQ(flash[0].bytes, unlock);
    EXPECT_EQ(camera_->Flash(), ImageOf(file));

    // Three blocks give three progress texts, followed by two closing ones. A progress text names
    // the offset where its block starts, so the last one says 512 and not 600.
    ASSERT_TRUE(events_.WaitFor(5));
    EXPECT_EQ(events_.FirmwareTexts(),
              (std::vector<std::string>{"  writing ... [ 0 / 600 ]", "  writing ... [ 256 / 600 ]",
                                        "  writing ... [ 512 / 600 ]", "firmware update done.",
                                        "device successfully updated to FW: 2.5.1"}));
    EXPECT_EQ(camera.Disconnect(), ZBK_OK);
}

TEST_F(ZU3FirmwareTest, MessagesOfAnUpdateWithoutCallbackAreNotDeliveredLater) {
    ASSERT_NO_FATAL_FAILURE(Plug());
    ASSERT_EQ(impl_.Connect(&handle_, AM_CONTROL), ZBK_OK);
    const Bytes file = FirmwareFile(kVendor, 0x0301, 300, 300, "ZFW", "3.0");
    // 300 bytes make two blocks and thus four messages with no callback to take them. The call
    // returns with the update finished, which is why the state can be read right after it.
    ASSERT_EQ(Update(file), ZBK_OK);
    EXPECT_EQ(impl_.ZU3FirmwareUpdater().State(), FirmwareUpdater::kSucceeded);
    EXPECT_FALSE(impl_.ZU3FirmwareUpdater().Busy());

    // The next update starts with an empty queue: only its own messages arrive.
    ASSERT_EQ(impl_.SetDeviceEventCallback(&DeviceEventRecorder::Callback, &events_), ZBK_OK);
    // Ten bytes fit into one block, so exactly three messages are due; leftovers of the first
    // update would show up as extra or different texts.
    ASSERT_EQ(Update(FirmwareFile(kVendor, 0x0301, 10, 10, "ZFW", "3.1")), ZBK_OK);
    ASSERT_TRUE(events_.WaitFor(3));
    EXPECT_EQ(events_.FirmwareTexts(),
              (std::vector<std::string>{"  writing ... [ 0 / 10 ]", "firmware update done.",
                                        "device successfully updated to FW: 3.1"}));
}

struct ProductCase {
    uint16_t file;
    uint16_t camera;
    const char* refusal;  // null: accepted
};

// GoogleTest picks this up for its failure output, for example "1234 on 1236", instead of dumping
// the bytes of the struct.
void PrintTo(const ProductCase& c, std::ostream* out) {
    *out << std::hex << c.file << " on " << c.camera;
}

class ZU3FirmwareProductTest : public ZU3FirmwareTest, public ::testing::WithParamInterface<ProductCase> {};

TEST_P(ZU3FirmwareProductTest, ProductIdOfTheFileAgainstTheCamera) {
    const ProductCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Plug(c.camera));
    ASSERT_NO_FATAL_FAILURE(ConnectImpl());
    const Bytes file = FirmwareFile(kVendor, c.file, 40, 40);
    if (c.refusal == nullptr) {
        EXPECT_EQ(Update(file), ZBK_OK);
        EXPECT_EQ(impl_.ZU3FirmwareUpdater().State(), FirmwareUpdater::kSucceeded);
        EXPECT_EQ(camera_->Flash(), ImageOf(file));
    } else {
        EXPECT_EQ(Update(file), ZBK_ERROR_FAILED);
        ExpectRefusedWithNothingWritten(c.refusal);
    }
}

// Equal ids pass, and so does a camera id one above the file's, while two above is refused. The
// file id 0x12FF is accepted on 0x0301 although the two have no byte in common. The refusal prints
// the file's id first, in hex.
INSTANTIATE_TEST_SUITE_P(
    Rules, ZU3FirmwareProductTest,
    ::testing::Values(ProductCase{0x12FF, 0x0301, nullptr}, ProductCase{0x1234, 0x1234, nullptr},
                      ProductCase{0x1234, 0x1235, nullptr},
                      ProductCase{0x1234, 0x1236,
                                  "Invalid Product ID, Please check the device model and use corresponding "
                                  "firmware file. [1234 != 1236]"}),
    [](const ::testing::TestParamInfo<ProductCase>& info) {
        char name[32];
        // Test names may hold only letters, digits and underscores and must differ within the
        // suite; the last case becomes File1234On1236.
        std::snprintf(name, sizeof name, "File%04xOn%04x", info.param.file, info.param.camera);
        return std::string(name);
    });

struct RefusedFile {
    const char* name;
    Bytes file;
    std::string text;
};

// Prints the case name, as the default output would list the bytes of the file.
void PrintTo(const RefusedFile& c, std::ostream* out) {
    *out << c.name;
}

class ZU3FirmwareRefusalTest : public ZU3FirmwareTest, public ::testing::WithParamInterface<RefusedFile> {};

TEST_P(ZU3FirmwareRefusalTest, RefusedBeforeAnyWrite) {
    ASSERT_NO_FATAL_FAILURE(Plug());
    ASSERT_NO_FATAL_FAILURE(ConnectImpl());
    EXPECT_EQ(Update(GetParam().file), ZBK_ERROR_FAILED);
    ExpectRefusedWithNothingWritten(GetParam().text);
}

// Each built file has one thing wrong and is otherwise fit for the plugged camera. 599 of 600
// bytes is the smallest possible shortfall. 0xFFFFFFFF plus a header length would wrap in 32 bits
// and look small. An empty image is refused although the declared and the actual size agree.
INSTANTIATE_TEST_SUITE_P(
    Files, ZU3FirmwareRefusalTest,
    ::testing::Values(
        RefusedFile{"BadMagic", FirmwareFile(kVendor, 0x0301, 600, 600, "ZFX"), "This file is not support."},
        RefusedFile{"ShorterThanAHeader", Bytes(100, 'Z'), "This file is not support."},
        RefusedFile{"TruncatedImage", FirmwareFile(kVendor, 0x0301, 600, 599),
                    "firmware file is truncated: the header declares 600 image bytes, the file holds 599"},
        RefusedFile{
            "SizeThatWouldWrap", FirmwareFile(kVendor, 0x0301, 0xFFFFFFFF, 600),
            "firmware file is truncated: the header declares 4294967295 image bytes, the file holds 600"},
        RefusedFile{"EmptyImage", FirmwareFile(kVendor, 0x0301, 0, 0),
                    "firmware file is truncated: the header declares 0 image bytes, the file holds 0"},
        RefusedFile{"OtherVendor", FirmwareFile(0x1234, 0x0301, 600, 600), "Invalid USB device Vendor ID"}),
    [](const ::testing::TestParamInfo<RefusedFile>& info) { return std::string(info.param.name); });

TEST_F(ZU3FirmwareTest, WithoutAnUnlockTokenNothingIsWritten) {
    ASSERT_NO_FATAL_FAILURE(Plug());
    ASSERT_NO_FATAL_FAILURE(ConnectImpl());
    // Five and seven characters miss the required length by one, while "SIM FW" has six and is
    // refused for its space.
    for (const char* token : {"", "SIMFW", "SIMFW12", "SIM FW"}) {
        // The refusal check expects exactly one message, so the previous round's has to go. The
        // command log is not cleared: it must stay empty over the whole loop.
        events_.Clear();
        setenv("ZEMBRAK_ZU3FIRMWAREUNLOCKTOKEN", token, 1);
        EXPECT_EQ(Update(FirmwareFile(kVendor, 0x0301, 600, 600)), ZBK_ERROR_FAILED) << token;
        ExpectRefusedWithNothingWritten(
            "device flash unlock fail: no 6-character unlock token in ZU3FirmwareUnlockToken");
    }
}

TEST_F(ZU3FirmwareTest, FlashFailuresEndTheUpdateWithOneMessage) {
    ASSERT_NO_FATAL_FAILURE(Plug());
    ASSERT_NO_FATAL_FAILURE(ConnectImpl());
    // The camera refuses its second block: the first one's progress, then the failure.
    camera_->FailFlashWrite(1);
    EXPECT_EQ(Update(FirmwareFile(kVendor, 0x0301, 600, 600)), ZBK_ERROR_FAILED);
    EXPECT_EQ(impl_.ZU3FirmwareUpdater().State(), FirmwareUpdater::kFailed);
    const std::vector<std::pair<uint64_t, size_t>> tried = {
        {0x7FFFFFFF, 128}, {0x7F000000, 256}, {0x7F000100, 256}};
    EXPECT_EQ(Writes(*camera_), tried);
    ASSERT_TRUE(events_.WaitFor(2));
    EXPECT_EQ(events_.FirmwareTexts(),
              (std::vector<std::string>{"  writing ... [ 0 / 600 ]", "failed to write memory"}));

    // A token the camera does not take: the unlock fails and no block is sent.
    events_.Clear();
    camera_->ClearLog();
    // This token has the right length, so it passes the check on the host and is turned down by
    // the camera. The message is therefore the short one, without the hint about the setting.
    setenv("ZEMBRAK_ZU3FIRMWAREUNLOCKTOKEN", "OTHER1", 1);
    EXPECT_EQ(Update(FirmwareFile(kVendor, 0x0301, 600, 600)), ZBK_ERROR_FAILED);
    EXPECT_EQ(Writes(*camera_), (std::vector<std::pair<uint64_t, size_t>>{{0x7FFFFFFF, 128}}));
    ASSERT_TRUE(events_.WaitFor(1));
    EXPECT_EQ(events_.FirmwareTexts(), std::vector<std::string>{"device flash unlock fail"});
}

TEST_F(ZU3FirmwareTest, ArgumentsAreCheckedBeforeTheUpdaterRuns) {
    ASSERT_NO_FATAL_FAILURE(Plug());
    ASSERT_NO_FATAL_FAILURE(ConnectImpl());
    // A valid pointer, so that the two calls using it can fail for their size alone.
    unsigned char byte = 0;
    EXPECT_EQ(impl_.UpdateFirmware(nullptr, 600), ZBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(impl_.UpdateFirmware(&byte, 0), ZBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(impl_.UpdateFirmware(&byte, -5), ZBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(impl_.ZU3FirmwareUpdater().State(), FirmwareUpdater::kNone);
    EXPECT_TRUE(Writes(*camera_).empty());

    // Without a connection there is no family to update.
    Camera_impl unconnected;
    // The file itself is a good one, so the missing connection is the only reason for the failure.
    // It is reported as a failed call, not as an invalid argument.
    const Bytes file = FirmwareFile(kVendor, 0x0301, 600, 600);
    EXPECT_EQ(
        unconnected.UpdateFirmware(const_cast<unsigned char*>(file.data()), static_cast<int>(file.size())),
        ZBK_ERROR_FAILED);
    EXPECT_EQ(unconnected.ZU3FirmwareUpdater().State(), FirmwareUpdater::kNone);
}

}  // namespace
}  // namespace zembrak::CameraAPI
