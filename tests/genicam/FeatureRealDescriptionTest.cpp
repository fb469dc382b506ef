/*
 * Runs the feature handles on descriptions of real cameras, loaded from the test data directory,
 * with simulated registers behind them. A test passes the address of its own camera object as a
 * Camera pointer, and the installed resolver turns it back into a source of XML and registers. One
 * parameterised test walks each description's tree and reads what it finds by type, tolerating
 * reported failures. The others put chosen bytes into a byte device and compare with values worked
 * out by hand. The resolver is global state, so each fixture sets it before a test and clears it
 * afterwards, for the same device type as its camera.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "FeatureFixture.h"
#include "ZembrakCameraAPI/GenICam/CameraInterface.h"
#include "ZembrakCameraAPI/GenICam/internal/CameraInterface_impl.h"

namespace zembrak::CameraAPI::GenICam {
namespace {

using namespace testing_support;

// A description and the device behind it, handed to CameraInterface as its Camera.
template <typename Device>
struct DescribedCamera {
    // GetXML hands out a pointer into this string, so the text has to be in place before the
    // CameraInterface is made and must not change while that pointer is in use.
    std::string xml;
    Device registers;
};

// Connects the node map to a DescribedCamera. It holds a plain pointer and owns nothing, so the
// camera must outlive it.
template <typename Device>
class DescribedSource : public CameraDescriptionSource {
public:
    explicit DescribedSource(DescribedCamera<Device>* camera) : camera_(camera) {}
    // The flag is ignored: both values give the same text.
    const char* GetXML(bool) override { return camera_->xml.c_str(); }
    RegisterAccess* Registers() override { return &camera_->registers; }

private:
    DescribedCamera<Device>* camera_;
};

template <typename Device>
std::unique_ptr<CameraDescriptionSource> Resolve(Camera* camera) {
    // Reverses the cast made by the tests, which pass a DescribedCamera's address as a Camera
    // pointer. Nothing checks the type, so Device must be the one the camera was built with, or
    // its memory would be read as something else.
    return std::make_unique<DescribedSource<Device>>(reinterpret_cast<DescribedCamera<Device>*>(camera));
}

using PatternCamera = DescribedCamera<PatternRegisterCamera>;

// A failure the node map reports is fine here; anything else is not.
void Tolerate(const std::function<void()>& action, int& failures) {
    try {
        action();
    } catch (Exception&) {
        // Only counted here. The test compares the total with a limit at its end.
        ++failures;
    }
}

// The parameter is a path below the test data directory without its .xml ending. The resolver's
// device type matches the PatternCamera that the test creates.
class FeatureRealDescriptionTest : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override { SetCameraDescriptionResolver(&Resolve<PatternRegisterCamera>); }
    void TearDown() override { SetCameraDescriptionResolver(nullptr); }
};

// Walks depth first: a child's name is added, then everything below it, then the next sibling, so
// a category comes before its contents. A null handle stands for the top of the tree. A feature
// reached by two paths is listed twice. The recursion ends only if no category contains itself.
void Collect(CameraInterface& map, void* handle, std::vector<std::string>& names, int& nodes) {
    for (void* child = map.GetFirstChildFeature(handle); child != nullptr;
         child = map.GetNextSiblingFeature(child)) {
        ++nodes;
        names.emplace_back(map.GetFeatureName(child));
        Collect(map, child, names, nodes);
    }
}

TEST_P(FeatureRealDescriptionTest, EveryFeatureReadsByType) {
    // Declared before the map and so destroyed after it, since the map reaches the registers
    // through a bare pointer to this object.
    PatternCamera camera;
    {
        std::ifstream file(std::string(ZBK_TESTDATA_DIR "/") + GetParam() + ".xml");
        // Ends the test when the file cannot be opened, before an empty description gets loaded.
        ASSERT_TRUE(file);
        std::stringstream text;
        text << file.rdbuf();
        camera.xml = text.str();
    }
    std::unique_ptr<CameraInterface> loaded;
    {
        // The inner scope limits this object's lifetime to the loading itself.
        const QuietStdout quiet;
        loaded = std::make_unique<CameraInterface>(reinterpret_cast<Camera*>(&camera));
    }
    CameraInterface& map = *loaded;

    // Every feature the tree shows, at any depth.
    std::vector<std::string> listed;
    int walked = 0;
    Collect(map, nullptr, listed, walked);
    // Without this a tree that came out almost empty would pass, as the loop below would have next
    // to nothing to check.
    EXPECT_GT(walked, 5);

    int features = 0;
    int failures = 0;
    for (const std::string& name : listed) {
        const char* typeText = map.GetFeatureType(name.c_str());
        // A std::string cannot be made from a null pointer, so this check has to stop the test
        // first.
        ASSERT_NE(typeText, nullptr) << name;
        const std::string type = typeText;
        SCOPED_TRACE(name + " " + type);
        // The common properties are read through the base handle whatever the type. A feature
        // whose type has no branch below gets only these checks.
        ITypeBase base = map.GetFeature<ITypeBase>(name.c_str());
        ++features;
        Tolerate([&] { base.GetAccessMode(); }, failures);
        Tolerate([&] { base.GetVisibility(); }, failures);
        Tolerate([&] { base.IsImplemented(); }, failures);
        Tolerate([&] { base.IsLocked(); }, failures);
        // These two stand outside Tolerate on purpose of the check: an exception from them fails
        // the test, whereas the four calls above may report a failure. The same split holds for
        // GetRepresentation and GetUnit below.
        base.GetDisplayName();
        base.GetToolTip();
        if (type == "IInteger") {
            IInteger f = map.GetFeature<IInteger>(name.c_str());
            Tolerate([&] { f.GetValue(); }, failures);
            Tolerate([&] { f.GetMin(); }, failures);
            Tolerate([&] { f.GetMax(); }, failures);
            Tolerate([&] { f.GetInc(); }, failures);
            f.GetRepresentation();
            f.GetUnit();
        } else if (type == "IFloat") {
            IFloat f = map.GetFeature<IFloat>(name.c_str());
            Tolerate([&] { f.GetValue(); }, failures);
            Tolerate([&] { f.GetMin(); }, failures);
            Tolerate([&] { f.GetMax(); }, failures);
            f.GetRepresentation();
        } else if (type == "IString") {
            IString f = map.GetFeature<IString>(name.c_str());
            Tolerate([&] { f.GetValue(); }, failures);
            Tolerate([&] { f.GetMaxLength(); }, failures);
        } else if (type == "IBoolean") {
            IBoolean f = map.GetFeature<IBoolean>(name.c_str());
            Tolerate([&] { f.GetValue(); }, failures);
        } else if (type == "ICommand") {
            ICommand f = map.GetFeature<ICommand>(name.c_str());
            // Only the state is asked. Execute is not called, so the walk runs no command.
            EXPECT_TRUE(f.IsDone());
        } else if (type == "IEnumeration") {
            IEnumeration f = map.GetFeature<IEnumeration>(name.c_str());
            // Entry values may be computed from registers too.
            const int count = f.GetNumberOfEntries();
            for (int i = 0; i < count; ++i) {
                IEnumEntry entry = f.GetEntry(i);
                Tolerate([&] { entry.GetValue(); }, failures);
                EXPECT_NE(std::string(entry.GetFeatureName()), "");
            }
            Tolerate([&] { f.GetSymbolicValue(); }, failures);
            Tolerate([&] { f.GetIntValue(); }, failures);
        }
    }
    EXPECT_EQ(features, static_cast<int>(listed.size()));
    EXPECT_GE(features, 5);
    // Most features of a real camera read fine from a responsive device.
    EXPECT_LT(failures, features * 4);
    RecordProperty("features", features);
}

INSTANTIATE_TEST_SUITE_P(Cameras, FeatureRealDescriptionTest,
                         testing::Values("genicam/AVT_Mako_G125B", "genicam/Orca_Fire_C16240-20UP",
                                         "genicam/PGR_Flea3_GE_28S4C", "genicam/Teledyne_ShadoBox",
                                         "genicam-more/AVT_GT1930", "genicam-more/Basler-acA1300-30gm",
                                         "genicam-more/FLIR-BFS-U3-161S7M", "genicam-more/FLIR_SC6700",
                                         "genicam-more/Tucsen_CXP_Dhyana6060BSI",
                                         "genicam-more/ViewWorks_VNP604"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 // GoogleTest accepts only letters, digits and underscores in
                                 // these names, so genicam/Orca_Fire_C16240-20UP becomes
                                 // genicam_Orca_Fire_C16240_20UP. The paths must still differ
                                 // after the replacement. The cast is needed because isalnum is
                                 // undefined for negative char values.
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// A device of bytes: registers are the four bytes at their address as the port hands them over.
class ByteDevice : public FakeRegisterCamera {
public:
    // Copies the four bytes as they lie in memory, without swapping, so the byte order a node
    // declares has to be applied by the code under test.
    ErrorType ReadRegister(uint32_t address, uint32_t& value) override {
        uint8_t bytes[4];
        const ErrorType result = ReadMemory(address, bytes);
        std::memcpy(&value, bytes, sizeof bytes);
        return result;
    }
    // Goes through WriteMemory, so register writes and block writes land in the same bytes and Get
    // sees both.
    ErrorType WriteRegister(uint32_t address, uint32_t value) override {
        uint8_t bytes[4];
        std::memcpy(bytes, &value, sizeof bytes);
        return WriteMemory(address, bytes);
    }
    // Places the number byte by byte, whatever the host's own order. 15000 is 0x3A98, so four
    // big-endian bytes are 00 00 3A 98 and four little-endian ones 98 3A 00 00. Bits that do not
    // fit into length bytes are dropped, and length may be 8 at most.
    void Put(uint32_t address, uint64_t value, int length, bool bigEndian) {
        for (int i = 0; i < length; ++i) {
            const int shift = 8 * (bigEndian ? length - 1 - i : i);
            memory[address + static_cast<uint32_t>(i)] = static_cast<uint8_t>(value >> shift);
        }
    }
    // Stores the float's bit pattern, not its rounded number: 12.5 is 0x41480000.
    void PutFloat(uint32_t address, float value, bool bigEndian) {
        Put(address, std::bit_cast<uint32_t>(value), 4, bigEndian);
    }
    // Reverses Put, provided the length and byte order are the same.
    uint64_t Get(uint32_t address, int length, bool bigEndian) {
        uint64_t value = 0;
        for (int i = 0; i < length; ++i) {
            const int shift = 8 * (bigEndian ? length - 1 - i : i);
            // The byte is widened to 64 bits before the shift, which can reach 56 and would be too
            // large for an int.
            value |= uint64_t{memory[address + static_cast<uint32_t>(i)]} << shift;
        }
        return value;
    }
};

using ByteCamera = DescribedCamera<ByteDevice>;

// Values worked out by hand from each description's nodes, through a device whose registers hold
// chosen numbers: the right register, the right bytes, the right formula.
class RealDescriptionValuesTest : public testing::Test {
protected:
    void SetUp() override { SetCameraDescriptionResolver(&Resolve<ByteDevice>); }
    void TearDown() override { SetCameraDescriptionResolver(nullptr); }

    // Builds a map on the fixture's single camera. A second call replaces the text but keeps the
    // registers, so descriptions loaded in one test share one memory. Finish with one map before
    // loading the next.
    std::unique_ptr<CameraInterface> Load(const std::string& file) {
        std::ifstream in(std::string(ZBK_TESTDATA_DIR "/") + file + ".xml");
        std::stringstream text;
        text << in.rdbuf();
        camera.xml = text.str();
        const QuietStdout quiet;
        return std::make_unique<CameraInterface>(reinterpret_cast<Camera*>(&camera));
    }

    ByteCamera camera;
    // Another name for the camera's own registers, not a second device: what a test puts here is
    // what the map reads.
    ByteDevice& device = camera.registers;
};

TEST_F(RealDescriptionValuesTest, AvtMakoExposureGainAndBinningThroughTheirFormulas) {
    // The registers get different numbers, so a read from the wrong address shows up as a wrong
    // value.
    device.Put(0x14110, 15000, 4, true);
    device.Put(0x14108, 44, 4, true);
    device.Put(0x1410C, 60000000, 4, true);
    device.Put(0x14150, 12, 4, true);
    device.Put(0x11108, 1, 4, true);
    device.Put(0x11104, 7, 4, true);
    auto map = Load("genicam/AVT_Mako_G125B");
    IFloat exposure = map->GetFeature<IFloat>("ExposureTimeAbs");
    EXPECT_EQ(exposure.GetValue(), 15000.0);
    EXPECT_EQ(exposure.GetMin(), 44.0);  // a SwissKnife behind pMin
    EXPECT_EQ(exposure.GetMax(), 60000000.0);
    exposure.SetValue(2500.0);
    EXPECT_EQ(device.Get(0x14110, 4, true), 2500u);
    EXPECT_EQ(map->GetFeature<IFloat>("Gain").GetValue(), 12.0);
    IInteger binning = map->GetFeature<IInteger>("BinningHorizontal");
    EXPECT_EQ(binning.GetValue(), 2);  // IntConverter TO + 1
    EXPECT_EQ(binning.GetMax(), 8);    // IntSwissKnife VALUE + 1
    // On a write the converter runs the other way: 4 - 1 = 3 goes into the register.
    binning.SetValue(4);
    EXPECT_EQ(device.Get(0x11108, 4, true), 3u);
}

TEST_F(RealDescriptionValuesTest, OrcaExposureLimitsAndWriteThroughItsConverter) {
    device.Put(0xE204002C, 1, 4, true);
    device.Put(0xE2040030, 1000000, 4, true);
    device.Put(0xE204003C, 20000, 4, true);
    device.Put(0xE2040034, 10, 4, true);
    device.Put(0xE2040038, 10000000, 4, true);
    auto map = Load("genicam/Orca_Fire_C16240-20UP");
    IFloat exposure = map->GetFeature<IFloat>("ExposureTime");
    // The results correspond to counts of 1 / 1000000: 20000 gives 0.02, the limits 10 and
    // 10000000 give 0.00001 and 10.0, and the write of 0.5 stores 500000. These decimals are not
    // all exact in binary, hence the comparison with a tolerance.
    EXPECT_DOUBLE_EQ(exposure.GetValue(), 0.02);
    EXPECT_DOUBLE_EQ(exposure.GetMin(), 0.00001);
    EXPECT_DOUBLE_EQ(exposure.GetMax(), 10.0);
    exposure.SetValue(0.5);
    EXPECT_EQ(device.Get(0xE204003C, 4, true), 500000u);
}

TEST_F(RealDescriptionValuesTest, PgrGainLivesAtItsBaseAddressPlusItsOffset) {
    device.PutFloat(0xF0F00928, 12.5F, true);
    device.PutFloat(0xF0F00920, 0.0F, true);
    device.PutFloat(0xF0F00924, 24.0F, true);
    auto map = Load("genicam/PGR_Flea3_GE_28S4C");
    IFloat gain = map->GetFeature<IFloat>("Gain");
    EXPECT_EQ(gain.GetValue(), 12.5);
    EXPECT_EQ(gain.GetMin(), 0.0);
    EXPECT_EQ(gain.GetMax(), 24.0);
    // Drops the entries of the reads above, so the last entry must come from SetValue. The
    // assertion after it is needed because back() is undefined on an empty log.
    device.log.clear();
    gain.SetValue(3.0);
    ASSERT_FALSE(device.log.empty());
    EXPECT_EQ(device.log.back().address, 0xF0F00928u);
    // The bit pattern of 3.0 as a 32-bit float, stored with its high byte first.
    EXPECT_EQ(device.Get(0xF0F00928, 4, true), 0x40400000u);
}

TEST_F(RealDescriptionValuesTest, LittleEndianWidthsAndBits) {
    device.Put(0x20000070, 2048, 4, false);
    EXPECT_EQ(Load("genicam/Teledyne_ShadoBox")->GetFeature<IInteger>("Width").GetValue(), 2048);

    device.Put(0x81084, 5320, 4, false);
    device.Put(0x81080, 0x80000000, 4, false);  // bit 31 of a little-endian word: implemented
    // Eight different bytes, so a swapped order or a value cut to 32 bits cannot go unnoticed.
    device.Put(0x1F0, 0x0102030405060708, 8, false);
    auto flir = Load("genicam-more/FLIR-BFS-U3-161S7M");
    IInteger width = flir->GetFeature<IInteger>("Width");
    EXPECT_EQ(width.GetValue(), 5320);
    EXPECT_TRUE(width.IsImplemented());
    // The word is not zero, but its bit 31 is clear, so the feature must count as missing. The
    // same handle changes its answer, which shows that the state is read again at each of these
    // calls.
    device.Put(0x81080, 0x00000001, 4, false);
    EXPECT_FALSE(width.IsImplemented());
    EXPECT_EQ(flir->GetFeature<IInteger>("TimestampLatchValue").GetValue(), 0x0102030405060708);
}

TEST_F(RealDescriptionValuesTest, BigEndianRegistersOfEightBytesAndBaseAddresses) {
    device.Put(0x30204, 1280, 4, true);
    device.Put(0x30208, 1, 4, true);
    device.Put(0x3020C, 1296, 4, true);
    device.Put(0x30200, 0x80000000, 4, true);  // bit 0 of a big-endian word: present
    auto baslerMap = Load("genicam-more/Basler-acA1300-30gm");
    IInteger basler = baslerMap->GetFeature<IInteger>("Width");
    EXPECT_EQ(basler.GetValue(), 1280);
    EXPECT_EQ(basler.GetMax(), 1296);
    EXPECT_TRUE(basler.IsImplemented());
    // Through selector-computed addresses (trigger selector 1) and formulas written "RAW / 1e2".
    device.Put(0x40284, 12345, 4, true);
    device.Put(0x40288, 0, 4, true);
    device.Put(0x4028C, 1000000, 4, true);
    IFloat delay = baslerMap->GetFeature<IFloat>("TriggerDelayAbs");
    // 12345 / 100 = 123.45, and the maximum is 1000000 / 100 = 10000. Writing 50.5 runs the
    // formula backwards and stores 5050.
    EXPECT_DOUBLE_EQ(delay.GetValue(), 123.45);
    EXPECT_DOUBLE_EQ(delay.GetMax(), 10000.0);
    delay.SetValue(50.5);
    EXPECT_EQ(device.Get(0x40284, 4, true), 5050u);

    // This is 2^32 + 2 = 4294967298. Both halves are needed in the right order: with them swapped
    // the result would be 2 * 2^32 + 1.
    device.Put(0x4028, 0x0000000100000002, 8, true);
    device.PutFloat(0x8004, 36.5F, true);
    auto tucsen = Load("genicam-more/Tucsen_CXP_Dhyana6060BSI");
    EXPECT_EQ(tucsen->GetFeature<IInteger>("TestTXCount").GetValue(), 4294967298);
    EXPECT_EQ(tucsen->GetFeature<IFloat>("DeviceTemperature").GetValue(), 36.5);

    device.Put(0x10010004, 1024, 4, true);
    device.Put(0x10000708, 123456789012, 8, true);
    auto viewworks = Load("genicam-more/ViewWorks_VNP604");
    EXPECT_EQ(viewworks->GetFeature<IInteger>("Width").GetValue(), 1024);
    EXPECT_EQ(viewworks->GetFeature<IInteger>("Timestamp").GetValue(), 123456789012);
}

TEST_F(RealDescriptionValuesTest, SelectorsMoveIndexedRegistersAndGridsRoundWrites) {
    device.Put(0x908, 2, 4, true);
    device.Put(0x9800, 0x11, 4, true);
    device.Put(0x9810, 0x22, 4, true);
    auto avt = Load("genicam-more/AVT_GT1930");
    IInteger key = avt->GetFeature<IInteger>("ActionGroupKey");
    EXPECT_EQ(key.GetValue(), 0x11);
    IInteger selector = avt->GetFeature<IInteger>("ActionSelector");
    EXPECT_EQ(selector.GetMax(), 1);
    selector.SetValue(1);
    // The handle was taken before the selector moved and follows it all the same: index 1 gives
    // 0x9800 + 1 * 16 = 0x9810. The write below goes to that address too.
    EXPECT_EQ(key.GetValue(), 0x22);  // pIndex with Offset 16
    key.SetValue(0x33);
    EXPECT_EQ(device.Get(0x9810, 4, true), 0x33u);

    device.Put(0xD300, 640, 4, true);
    auto flir = Load("genicam-more/FLIR_SC6700");
    IInteger width = flir->GetFeature<IInteger>("Width");
    EXPECT_EQ(width.GetValue(), 640);
    width.SetValue(100);  // Min 8, Inc 8
    // The grid starts at the minimum: 8 + 11 * 8 = 96 is the last step not above 100.
    EXPECT_EQ(device.Get(0xD300, 4, true), 96u);
}

// Literals are 64 bits wide: Basler's file access registers lie at 0xffffd0000000 and up. The camera's
// transport takes an address's low 32 bits, as a GigE Vision port does (and Aravis reads it so).
TEST_F(RealDescriptionValuesTest, SixtyFourBitBaseAddressesReachTheirLow32Bits) {
    device.Put(0xD0000458, 0xF0001234, 4, true);
    device.Put(0xD0000008, 77, 4, true);
    auto basler = Load("genicam-more/Basler-acA1300-30gm");
    // FileSize is bits 5 to 31 of the word at base + 0x458.
    EXPECT_EQ(basler->GetFeature<IInteger>("FileSize").GetValue(), 0x1234);
    IInteger offset = basler->GetFeature<IInteger>("FileAccessOffset");
    EXPECT_EQ(offset.GetValue(), 77);
    device.log.clear();
    offset.SetValue(128);
    ASSERT_FALSE(device.log.empty());
    // The low 32 bits of 0xffffd0000000 + 8.
    EXPECT_EQ(device.log.back().address, 0xD0000008u);
    EXPECT_EQ(device.Get(0xD0000008, 4, true), 128u);
}

// Formulas of real descriptions in the number kind of their node: integer division and bit operations in
// IntSwissKnife and IntConverter, powers, "~" and functions.
TEST_F(RealDescriptionValuesTest, FormulasComputeInTheirNodesNumberKind) {
    // WIDTH * HEIGHT * (PIXEL_SIZE / 8) with 12-bit pixels: 12 / 8 is 1 in integers.
    device.Put(0x20000070, 2048, 4, false);
    device.Put(0x20000090, 1000, 4, false);
    // The byte 0x0C in the pixel format is the 12 bits per pixel. Division in floating point would
    // give 1.5 and a payload of 3072000, so the expected 2048000 holds only with integer division.
    device.Put(0x20000060, 0x010C0005, 4, false);
    EXPECT_EQ(Load("genicam/Teledyne_ShadoBox")->GetFeature<IInteger>("PayloadSize").GetValue(), 2048000);

    // LUTIndex's maximum is (2 ** BITDEPTHIN) - 1.
    device.Put(0x14380, 10, 4, true);
    device.Put(0x14000, 0x00002000, 4, true);
    // For a bit depth of 10 this is 1024 - 1 = 1023.
    EXPECT_EQ(Load("genicam/AVT_Mako_G125B")->GetFeature<IInteger>("LUTIndex").GetMax(), 1023);

    // ExposureAuto reads (~(~TO|0xFEFFFFFF)) ? 2:0 and writes FROM=0 ? ((OLD | 0x40000000) & 0xFEFFFFFF) :
    // ...
    device.Put(0xF0F0081C, 0x83000000, 4, true);
    auto pgr = Load("genicam/PGR_Flea3_GE_28S4C");
    IEnumeration exposureAuto = pgr->GetFeature<IEnumeration>("ExposureAuto");
    // The formula picks out the single bit 0x01000000. It is set in 0x83000000, so the result is
    // 2.
    EXPECT_EQ(exposureAuto.GetIntValue(), 2);
    exposureAuto.SetIntValue(0);
    // OLD is the register's present content: 0x83000000 | 0x40000000 is 0xC3000000, and the mask
    // clears 0x01000000, giving 0xC2000000. The next read finds that bit clear and answers 0.
    EXPECT_EQ(device.Get(0xF0F0081C, 4, true), 0xC2000000u);
    EXPECT_EQ(exposureAuto.GetIntValue(), 0);

    // TO/(2**FRACBITS): 10880 / 2^8.
    device.Put(0x41004, 10880, 4, false);
    device.Put(0x41014, 8, 4, false);
    auto flir = Load("genicam-more/FLIR-BFS-U3-161S7M");
    // 10880 / 256 = 42.5. An integer division would lose the half.
    EXPECT_EQ(flir->GetFeature<IFloat>("DeviceTemperature").GetValue(), 42.5);
    // One output bit of a little-endian word: ( OLD >> SEL ) & 1, written as
    // FROM ? ( OLD | ( 1 << SEL ) ) : ( OLD & ( ~( ( 1 << SEL ) ) ) ).
    device.Put(0xD2040, 0xC0000000, 4, false);
    // Binary 101: outputs 0 and 2 are on, output 1 is off.
    device.Put(0xD2044, 5, 4, false);
    IBoolean output = flir->GetFeature<IBoolean>("UserOutputValue");
    EXPECT_TRUE(output.GetValue());
    // Clears the selected bit only: 5 & ~1 = 4, so output 2 stays on.
    output.SetValue(false);
    EXPECT_EQ(device.Get(0xD2044, 4, false), 4u);
    // The same handle now works on bit 1, which is clear in 4. Setting it gives 4 | 2 = 6 and
    // again leaves output 2 alone.
    flir->GetFeature<IEnumeration>("UserOutputSelector").SetIntValue(1);
    EXPECT_FALSE(output.GetValue());
    output.SetValue(true);
    EXPECT_EQ(device.Get(0xD2044, 4, false), 6u);
}

}  // namespace
}  // namespace zembrak::CameraAPI::GenICam
