// The node map against an outside GenApi reader. Debian's fake GigE Vision camera serves each small
// description of data/aravis (one node-map rule each) uncompressed, from its own network namespace;
// arv-tool reads and writes the same camera. Our values must equal arv-tool's, and what we write must be
// what arv-tool reads back, feature by feature and register by register.
#include <gtest/gtest.h>

#include <endian.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "ArvToolPeer.h"
#include "ZembrakCameraAPI/internal/AcquisitionNodeMap.h"
#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/DeviceManager.h"
#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/CameraInterface.h"
#include "ZembrakCameraAPI/Handle.h"
#include "tests/netns/NetNs.h"
#include "tests/netns/NetNsFixture.h"

namespace zembrak::CameraAPI::GenICam {
namespace {

using zembrak::testing::ChildProcess;
using zembrak::testing::NetNs;
using zembrak::testing::NetNsFixture;

using testing_support::ArvTool;
using testing_support::ArvValue;
using testing_support::ExpectSameNumber;
using testing_support::Hex;
using testing_support::RegisterName;

struct Write {
    const char* feature;
    double value;
    // Registers as arv-tool reads them afterwards (device byte order).
    std::vector<std::pair<uint32_t, uint32_t>> registers;
};

struct Rule {
    const char* file;
    // Register words written with arv-tool before we look.
    std::vector<std::pair<uint32_t, uint32_t>> seed;
    std::vector<const char*> features;
    std::vector<Write> writes;
};

const std::vector<Rule>& Rules() {
    static const std::vector<Rule> rules = {
        {"nested_categories", {{0x8000, 0x2A}}, {"Deep"}, {{"Deep", 7, {{0x8000, 7}}}}},
        {"address_sum",
         {{0x8000, 0x11}, {0x8010, 0x55}},
         {"Summed", "Plain"},
         {{"Summed", 0x66, {{0x8010, 0x66}, {0x8000, 0x11}}}}},
        {"index",
         {{0x8010, 0x21}, {0x8108, 0x22}},
         {"Strided", "ByLength"},
         {{"Strided", 0x31, {{0x8010, 0x31}}}, {"ByLength", 0x32, {{0x8108, 0x32}, {0x8010, 0x31}}}}},
        {"lengths",
         {{0x8000, 0x11223344},
          {0x8004, 0x55667788},
          {0x8008, 0x01020304},
          {0x800c, 0x05060708},
          {0x8010, 0x0a0b0c0d},
          {0x8014, 0x0e0f1011},
          {0x8018, 0xfffe0000}},
         {"Short", "ShortLE", "Wide", "WideLE", "SignedShort"},
         {{"Short", 0x1234, {{0x8000, 0x11221234}}},
          {"ShortLE", 0x1234, {{0x8004, 0x55663412}}},
          {"Wide", 0x0011223344556677, {{0x8008, 0x00112233}, {0x800c, 0x44556677}}},
          {"WideLE", 0x000F0E0D0C0B0A09, {{0x8010, 0x090a0b0c}, {0x8014, 0x0d0e0f00}}},
          {"SignedShort", -3, {{0x8018, 0xfffd0000}}}}},
        {"bits_little",
         {{0x8000, 0x83345601}},
         {"Field", "Top", "Low", "LowFlag", "Mode"},
         {{"Field", 0xAB, {{0x8000, 0x83AB5601}}},
          {"Top", 1, {{0x8000, 0x83AB5681}}},
          {"LowFlag", 0, {{0x8000, 0x82AB5681}}}}},
        {"bits_big",
         {{0x8000, 0x12345678}, {0x8004, 0xABCD0000}},
         {"Field", "Top", "Low", "Half"},
         {{"Field", 0x99, {{0x8000, 0x12995678}}},
          {"Top", 1, {{0x8000, 0x92995678}}},
          {"Half", 0x12, {{0x8004, 0xA12D0000}}}}},
        {"int_converter", {{0x8000, 0x10}}, {"Tripled"}, {{"Tripled", 30, {{0x8000, 10}}}}},
        {"converter", {{0x8000, 0x12}}, {"Scaled"}, {{"Scaled", 2.5, {{0x8000, 12}}}}},
        {"swissknife_limits",
         {{0x8000, 5}},
         {"Limited", "Ceiling", "Floor"},
         {{"Limited", 9, {{0x8000, 9}}}}},
        {"float_registers",
         {{0x8000, 0x3fc00000},
          {0x8004, 0x0000c03f},
          {0x8008, 0x400921fb},
          {0x800c, 0x54442d18},
          {0x8010, 0x182d4454},
          {0x8014, 0xfb210940}},
         {"SingleBig", "SingleLittle", "DoubleBig", "DoubleLittle"},
         {{"SingleBig", -2.25, {{0x8000, 0xc0100000}}},
          {"DoubleLittle", 0.1, {{0x8010, 0x9a999999}, {0x8014, 0x9999b93f}}}}},
        {"int_formulas",
         {{0x8000, 0xfffffff9}, {0x8004, 3}},
         {"Halves", "NegativeQuotient", "NegativeRemainder", "WordAddress", "FieldShift", "BitOrder",
          "ElseChain", "Powers", "Complement", "Truncated", "Signs", "Limited"},
         {{"Limited", 4, {{0x8004, 4}}}}},
        {"float_formulas",
         {{0x8000, 0xfffffff9}},
         {"Halves", "Rounded", "SquareRoot", "Circle", "Magnitude", "Powers", "Logarithms", "Angles",
          "Remainder", "Logic", "Quotient"},
         {}},
        {"wide_literals",
         {{0x8000, 1}, {0x8004, 5}, {0x8008, 1}, {0x800c, 1}, {0x8010, 0x1234}},
         {"Big", "Negative", "Wide", "Squared", "Mode", "Far"},
         {{"Wide", 4294967300.0, {{0x8000, 1}, {0x8004, 4}}}, {"Far", 0x55, {{0x8010, 0x55}}}}},
        {"boolean_on_off",
         {{0x8000, 0x5a}, {0x8004, 1}, {0x8008, 7}},
         {"Armed", "Other", "Plain"},
         {{"Armed", 0, {{0x8000, 0xa5}}}, {"Other", 1, {{0x8004, 0x5a}}}, {"Plain", 1, {{0x8008, 1}}}}},
        {"indexed_write",
         {{0x8000, 1}, {0x8004, 0x21}, {0x8008, 0x22}, {0x800c, 0x23}},
         {"Selector", "Gain", "Fallback"},
         {{"Gain", 0x33, {{0x8008, 0x33}, {0x8004, 0x21}}}, {"Fallback", 0x44, {{0x800c, 0x44}}}}},
    };
    return rules;
}

std::string Address(int host) {
    return testing_support::HostAddress(host);
}

// Our reading of a feature, in arv-tool's words where it prints words.
struct Ours {
    std::string type;
    std::string text;
    double number = 0;
    std::optional<int64_t> min;
    std::optional<int64_t> max;
};

Ours Read(CameraInterface& map, const std::string& name) {
    Ours ours;
    const char* type = map.GetFeatureType(name.c_str());
    ours.type = type != nullptr ? type : "";
    if (ours.type == "IInteger") {
        IInteger feature = map.GetFeature<IInteger>(name.c_str());
        ours.number = static_cast<double>(feature.GetValue());
        ours.text = std::to_string(feature.GetValue());
        // A formula has no limits of its own.
        try {
            ours.min = feature.GetMin();
            ours.max = feature.GetMax();
        } catch (Exception&) {
            ours.min.reset();
        }
    } else if (ours.type == "IFloat") {
        ours.number = map.GetFeature<IFloat>(name.c_str()).GetValue();
    } else if (ours.type == "IBoolean") {
        ours.text = map.GetFeature<IBoolean>(name.c_str()).GetValue() ? "true" : "false";
    } else if (ours.type == "IEnumeration") {
        // The symbol's text belongs to the handle's entries: the handle must outlive the copy.
        IEnumeration feature = map.GetFeature<IEnumeration>(name.c_str());
        const char* symbol = feature.GetSymbolicValue();
        ours.text = symbol != nullptr ? symbol : "(null)";
    }
    return ours;
}

void WriteFeature(CameraInterface& map, const Write& write) {
    const std::string type = map.GetFeatureType(write.feature);
    if (type == "IInteger") {
        map.GetFeature<IInteger>(write.feature).SetValue(static_cast<int64_t>(write.value));
    } else if (type == "IFloat") {
        map.GetFeature<IFloat>(write.feature).SetValue(write.value);
    } else if (type == "IBoolean") {
        map.GetFeature<IBoolean>(write.feature).SetValue(write.value != 0);
    } else {
        ADD_FAILURE() << write.feature << " is " << type;
    }
}

// arv-tool's answers once the camera program at `address` answers for every argument (it needs a
// moment after it starts).
std::map<std::string, ArvValue> ArvToolOnceUp(const NetNs& net, const std::string& address,
                                              const std::vector<std::string>& arguments) {
    return testing_support::ArvToolOnceUp(
        net, address, arguments,
        [&](const std::map<std::string, ArvValue>& values) { return values.size() >= arguments.size(); });
}

class AravisReferenceNetNs : public NetNsFixture<> {
protected:
    // Connects `camera` from host 0 to the GigE Vision camera at `address`, without discovery.
    void ConnectDirect(DeviceManager& manager, const std::string& address, Handle& handle, Camera& camera) {
        ASSERT_EQ(
            net_->In(0,
                     [&] { return manager.GetCameraHandleByIPAddressDirect(address.c_str(), &handle, GEV); }),
            ZBK_OK);
        ASSERT_EQ(net_->In(0, [&] { return camera.Connect(&handle, AM_CONTROL); }), ZBK_OK);
    }
};

TEST_F(AravisReferenceNetNs, CraftedDescriptionsReadAndWriteAsArvToolDoes) {
    const std::vector<Rule>& rules = Rules();
    ASSERT_NO_FATAL_FAILURE(BuildNetwork(static_cast<int>(rules.size()) + 1));
    std::vector<ChildProcess> cameras;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const std::string description =
            std::string(ZBK_SOURCE_DIR "/tests/genicam/data/aravis/") + rules[i].file + ".xml";
        cameras.push_back(net_->Spawn(static_cast<int>(i) + 1,
                                      {"arv-fake-gv-camera-0.8", "-i", NetNs::kInterface, "-s",
                                       std::string("RULE") + std::to_string(i), "-g", description}));
    }
    DeviceManager manager;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const Rule& rule = rules[i];
        SCOPED_TRACE(rule.file);
        const std::string address = Address(static_cast<int>(i) + 1);
        std::vector<std::string> seeding = testing_support::RegisterWrites(rule.seed);
        seeding.insert(seeding.end(), rule.features.begin(), rule.features.end());
        std::map<std::string, ArvValue> before = ArvToolOnceUp(*net_, address, seeding);
        ASSERT_EQ(before.size(), seeding.size());

        std::map<std::string, std::string> types;
        Handle handle;
        Camera camera;
        // The description comes uncompressed ("Local:...xml;addr;len"); it must connect all the same.
        ASSERT_NO_FATAL_FAILURE(ConnectDirect(manager, address, handle, camera));
        try {
            CameraInterface map(&camera);
            for (const char* name : rule.features) {
                SCOPED_TRACE(name);
                const ArvValue& theirs = before[name];
                const Ours ours = Read(map, name);
                if (ours.type == "IFloat") {
                    ExpectSameNumber(theirs.text, ours.number, name);
                } else {
                    EXPECT_EQ(ours.text, theirs.text);
                }
                // Integer limits as arv-tool states them (it leaves out what does not fit its output).
                if (ours.type == "IInteger" && ours.min && theirs.min && theirs.max) {
                    EXPECT_EQ(std::to_string(*ours.min), *theirs.min);
                    EXPECT_EQ(std::to_string(*ours.max), *theirs.max);
                }
            }
            for (const Write& write : rule.writes) {
                SCOPED_TRACE(write.feature);
                WriteFeature(map, write);
                types[write.feature] = map.GetFeatureType(write.feature);
            }
        } catch (Exception& e) {
            ADD_FAILURE() << "node map exception " << e.Type() << ": " << e.What();
        }
        ASSERT_EQ(camera.Disconnect(), ZBK_OK);

        std::vector<std::string> checks;
        for (const Write& write : rule.writes) {
            checks.push_back(write.feature);
            for (const auto& [reg, word] : write.registers) {
                checks.push_back(RegisterName(reg));
            }
        }
        std::map<std::string, ArvValue> after = ArvTool(*net_, address, checks);
        for (const Write& write : rule.writes) {
            SCOPED_TRACE(write.feature);
            const std::string& theirs = after[write.feature].text;
            if (types[write.feature] == "IFloat") {
                ExpectSameNumber(theirs, write.value, write.feature);
            } else if (types[write.feature] == "IBoolean") {
                EXPECT_EQ(theirs, write.value != 0 ? "true" : "false");
            } else {
                EXPECT_EQ(theirs, std::to_string(static_cast<int64_t>(write.value)));
            }
        }
        // The last write decides what each register holds.
        std::map<uint32_t, uint32_t> expected;
        for (const Write& write : rule.writes) {
            for (const auto& [reg, word] : write.registers) {
                expected[reg] = word;
            }
        }
        for (const auto& [reg, word] : expected) {
            EXPECT_EQ(after[RegisterName(reg)].text, Hex(word)) << RegisterName(reg);
        }
    }
}

// The public Camera's register calls, each on a thread of its own. The acquisition node map's lock sits
// below the camera's own locks (a Start holds it while it reads the camera through the implementation's
// port), so the map may not call back into the public Camera on the thread that holds it; a thread of its
// own holds nothing.
class RegistersOnAnotherThread : public GenICam::RegisterAccess {
public:
    explicit RegistersOnAnotherThread(Camera& camera) : registers_(camera) {}

    ErrorType ReadRegister(uint32_t address, uint32_t& value) override {
        return Aside([&] { return registers_.ReadRegister(address, value); });
    }
    ErrorType WriteRegister(uint32_t address, uint32_t value) override {
        return Aside([&] { return registers_.WriteRegister(address, value); });
    }
    ErrorType ReadMemory(uint32_t address, std::span<uint8_t> buffer) override {
        return Aside([&] { return registers_.ReadMemory(address, buffer); });
    }
    ErrorType WriteMemory(uint32_t address, std::span<const uint8_t> buffer) override {
        return Aside([&] { return registers_.WriteMemory(address, buffer); });
    }
    bool Connected() override {
        return std::async(std::launch::async, [&] { return registers_.Connected(); }).get();
    }

private:
    template <class Call>
    static ErrorType Aside(Call call) {
        return std::async(std::launch::async, call).get();
    }

    CameraRegisterAccess registers_;
};

TEST_F(AravisReferenceNetNs, StartReadsThePayloadSizeOfTheFakeCamera) {
    ASSERT_NO_FATAL_FAILURE(BuildNetwork(2));
    // Its own description: PayloadSize is an IntSwissKnife over Width, Height and the pixel format.
    ChildProcess fake = net_->Spawn(1, {"arv-fake-gv-camera-0.8", "-i", NetNs::kInterface, "-s", "PAYLOAD"});
    const std::string address = Address(1);
    std::map<std::string, ArvValue> theirs = ArvToolOnceUp(*net_, address, {"PayloadSize"});
    ASSERT_EQ(theirs.count("PayloadSize"), 1u);
    const int64_t payload = std::stoll(theirs["PayloadSize"].text);
    ASSERT_GT(payload, 0);

    DeviceManager manager;
    Handle handle;
    Camera camera;
    ASSERT_NO_FATAL_FAILURE(ConnectDirect(manager, address, handle, camera));
    {
        CameraInterface map(&camera);
        EXPECT_STREQ(map.GetFeatureType("PayloadSize"), "IInteger");
        EXPECT_EQ(map.GetFeature<IInteger>("PayloadSize").GetValue(), payload);
    }
    // The node map Start builds reads the same number, so its buffers are sized by it.
    {
        RegistersOnAnotherThread registers(camera);
        const char* description = camera.GetXML(false);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(AcquisitionNodeMap(registers, description).ReadInteger("PayloadSize"), payload);
    }
    ::testing::internal::CaptureStdout();
    const Error started = net_->In(0, [&] { return camera.Start(); });
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(started, ZBK_OK);
    EXPECT_EQ(printed.find("Payload size read failed."), std::string::npos) << printed;
    EXPECT_EQ(camera.Stop(), ZBK_OK);
    EXPECT_EQ(camera.Disconnect(), ZBK_OK);
}

// What Camera.h, the README and the Python docstrings say of the register calls: the value carries the
// register's bytes as the port delivers them (big-endian on GigE Vision) read in host order, so a program
// converts with be32toh/htobe32 itself. arv-tool reads and writes the same words as numbers.
TEST_F(AravisReferenceNetNs, RegisterValuesAreTheWireBytesInHostOrder) {
    ASSERT_NO_FATAL_FAILURE(BuildNetwork(2));
    ChildProcess fake = net_->Spawn(1, {"arv-fake-gv-camera-0.8", "-i", NetNs::kInterface, "-s", "BYTES"});
    const std::string address = Address(1);
    ASSERT_EQ(ArvToolOnceUp(*net_, address, testing_support::RegisterWrites({{0x8000, 40000}})).size(), 1u);

    DeviceManager manager;
    Handle handle;
    Camera camera;
    ASSERT_NO_FATAL_FAILURE(ConnectDirect(manager, address, handle, camera));
    unsigned value = 0;
    ASSERT_EQ(camera.ReadRegister(0x8000, &value), ZBK_OK);
    EXPECT_EQ(value, 0x409C0000u);
    EXPECT_EQ(be32toh(value), 40000u);
    unsigned char bytes[4] = {};
    ASSERT_EQ(camera.ReadMemory(0x8000, bytes, sizeof bytes), ZBK_OK);
    EXPECT_EQ((std::vector<int>{bytes[0], bytes[1], bytes[2], bytes[3]}),
              (std::vector<int>{0, 0, 0x9C, 0x40}));
    EXPECT_EQ(camera.WriteRegister(0x8004, 33333), ZBK_OK);
    EXPECT_EQ(camera.WriteRegister(0x8008, htobe32(33333)), ZBK_OK);
    ASSERT_EQ(camera.Disconnect(), ZBK_OK);

    std::map<std::string, ArvValue> after =
        ArvTool(*net_, address, {RegisterName(0x8004), RegisterName(0x8008)});
    EXPECT_EQ(after[RegisterName(0x8004)].text, Hex(0x35820000));
    EXPECT_EQ(after[RegisterName(0x8008)].text, Hex(33333));
}

}  // namespace
}  // namespace zembrak::CameraAPI::GenICam
