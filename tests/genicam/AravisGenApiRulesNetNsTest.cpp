// GenApi reading rules against an outside GenApi reader. Debian's fake GigE Vision camera serves each small
// description that holds one rule (ours in data/aravis, and the shared rule probes, read in place from the
// test data), from its own network namespace; arv-tool reads and writes the same camera. For every feature,
// our value, limits and access mode must be what arv-tool gives, before and after writes made through our
// node map and writes made with arv-tool. Where arv-tool itself departs from GenApi, our node map keeps
// GenApi's rule: each such place is listed with both answers and the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ArvToolPeer.h"
#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/DeviceManager.h"
#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/CameraInterface.h"
#include "ZembrakCameraAPI/Handle.h"
#include "tests/netns/NetNs.h"
#include "tests/netns/NetNsFixture.h"

namespace zembrak::CameraAPI::GenICam {
namespace {

using testing_support::ArvAccess;
using testing_support::ArvTool;
using testing_support::ArvToolOnceUp;
using testing_support::ArvValue;
using testing_support::HostAddress;
using testing_support::RegisterName;
using testing_support::SameNumber;
using zembrak::testing::ChildProcess;
using zembrak::testing::NetNs;
using zembrak::testing::NetNsFixture;

// Our answer for a read that the node map refuses or that fails, where arv-tool prints a value.
constexpr const char* kRefused = "<refused>";

enum class Aspect { Value, Min, Max, Inc, Access };
enum class Phase { Before, After, Both };

// A place where arv-tool departs from GenApi: both answers, as arv-tool prints numbers.
struct Fault {
    const char* feature;
    Aspect aspect;
    Phase phase;
    std::string genapi;
    std::string aravis;
    const char* why;
};

struct Write {
    std::string feature;
    std::string value;
    // What a read gives afterwards ("" compares no feature, as for one arv-tool cannot read back).
    std::string readBack;
    // Register words as arv-tool reads them afterwards (device byte order).
    std::vector<std::pair<uint32_t, uint32_t>> registers;
    // A read-only feature: both sides refuse the write.
    bool refused = false;
};

struct Rule {
    const char* file;
    // Register words written with arv-tool before anything is read.
    std::vector<std::pair<uint32_t, uint32_t>> seed;
    std::vector<std::string> features;
    // Written through our node map, then read with arv-tool.
    std::vector<Write> ours;
    // Written with arv-tool ("R[0x...]" for a raw register), then read through our node map.
    std::vector<Write> theirs;
    std::vector<Fault> faults;
    // Features outside the category tree: arv-tool lists no access mode for them (a refused write among
    // `ours` shows it instead).
    std::vector<std::string> unlisted = {};
};

const std::vector<Rule>& Rules() {
    static const std::vector<Rule> rules = {
        {"enum_current_entry",
         {{0x8000, 0}, {0x8004, 0}, {0x8008, 5}},
         {"Pattern", "Trigger", "Shading"},
         {{"Pattern", "Noise", "Noise", {{0x8000, 2}}}, {"Shading", "Curved", "Curved", {{0x8008, 6}}}},
         {{"Pattern", "Ramp", "Ramp", {}}, {"Shading", "FlatAlias", "", {}}},
         {{"Shading", Aspect::Value, Phase::Both, "Flat", "FlatAlias",
           "of two entries sharing the current value, arv-tool names the later one; GenApi the first"}}},
        {"float_formula_digits",
         {{0x8000, 3000000000u}, {0x8004, 0x80000000u}, {0x8008, 0x10}},
         {"Tiny", "Hertz", "Ticks"},
         {{"Hertz", "0.25", "0.25", {{0x8000, 4000000000u}}}},
         {{"Hertz", "2", "2", {}}, {RegisterName(0x8004), "0x1", "", {}}},
         {{"Ticks", Aspect::Value, Phase::Before, "9.22337e+15", "-9.22337e+15",
           "arv-tool evaluates a floating formula over two 32-bit registers in int64 and overflows; GenApi "
           "computes in double"}}},
        {"formula_terms",
         {{0x8000, 0x00012345}},
         {"Upper", "Joined", "Answer", "Named", "Kelvin", "LowBits", "Wrapped"},
         {{"LowBits", "19", "19", {{0x8000, 19}}}},
         {{RegisterName(0x8000), "0x7", "", {}}},
         {}},
        {"formula_nan",
         {{0x8000, 0x7fc00000}},
         {"Tripled", "Fallback", "Checked"},
         {{"Sample", "-2.5", "-2.5", {{0x8000, 0xc0200000}}}},
         {{RegisterName(0x8000), "0x40000000", "", {}}},
         {}},
        {"inline_address",
         {{0x8020, 0x11}, {0x8008, 0x22}, {0x8000, 0x33}},
         {"Lane", "Pair"},
         {{"Lane", "68", "68", {{0x8020, 0x44}, {0x8000, 0x33}}}},
         {{"Pair", "85", "85", {}}},
         {}},
        {"long_strings",
         {{0x8000, 0x5a454d00}, {0x9000, 0x4b410000}},
         {"Note", "Manual"},
         {{"Manual", "WrittenByTheNodeMap", "WrittenByTheNodeMap", {{0x9000, 0x57726974}}}},
         {{"Note", "FromAravis", "FromAravis", {}}},
         {}},
        {"float_over_integer",
         {{0x8000, 100}},
         {"Exposure", "Locked"},
         {{"Exposure", "250.75", "250", {{0x8000, 250}}}, {"Locked", "3", "12", {}, true}},
         {{"Exposure", "40", "40", {}}},
         {{"Locked", Aspect::Access, Phase::Both, "RO", "RW",
           "arv-tool's feature list does not carry the access of the read-only Integer behind a Float (its "
           "access check refuses the write all the same)"}}},
        {"chunk_event_ports",
         {{0x8000, 0x77}, {0x8004, 0x88}, {0x8008, 0x99}},
         {"FrameCounter", "ExposureEnd", "Plain"},
         {{"FrameCounter", "1", "", {{0x8000, 0x77}}, true}, {"Plain", "154", "154", {{0x8008, 0x9a}}}},
         {{RegisterName(0x8000), "0x78", "", {}}, {"Plain", "0x9b", "155", {}}},
         {}},
        {"integer_defaults",
         {{0x8000, 0}, {0x8004, 0x07000000}},
         {"Counter", "Scaled", "Byte", "Stepped", "Capped"},
         {{"Byte", "66", "66", {{0x8004, 0x42000000}}}, {"Stepped", "13", "8", {{0x8000, 8}}}},
         {{"Scaled", "2", "2", {}}},
         // arv-tool also fails the step of an Integer over a MaskedIntReg (Byte), which its output does not
         // show: it prints a step only when it is not 1.
         {{"Capped", Aspect::Max, Phase::Before, "32000", "0",
           "arv-tool does not evaluate a formula over a Boolean variable (Armed): the formula's maximum "
           "reads 0; GenApi takes the Boolean as 0 or 1"},
          {"Capped", Aspect::Max, Phase::After, "8000", "0", "as before, with Armed now true"}}},
        {"access_modes",
         {{0x8000, 5}, {0x8004, 6}},
         {"Secret", "OverSecret", "Ratio", "Shown"},
         {{"OverSecret", "9", "", {{0x8000, 9}}}, {"Shown", "3", "6", {{0x8004, 6}}, true}},
         {{"Secret", "11", "", {}}},
         {{"Secret", Aspect::Value, Phase::Before, kRefused, "5",
           "arv-tool reads write-only nodes; GenApi refuses the read"},
          {"Secret", Aspect::Value, Phase::After, kRefused, "11", "as before"},
          {"OverSecret", Aspect::Value, Phase::Before, kRefused, "5", "as before, through pValue"},
          {"OverSecret", Aspect::Value, Phase::After, kRefused, "11", "as before, through pValue"},
          {"Shown", Aspect::Access, Phase::Both, "RO", "RW",
           "arv-tool's feature list does not carry the ImposedAccessMode of the node behind pValue (its "
           "access check refuses the write all the same)"}}},
    };
    return rules;
}

// The probes of the shared test data, each holding one rule with its outside reader's answer.
const std::vector<Rule>& Probes() {
    static const std::vector<Rule> probes = {
        {"enum_unimplemented_current",
         {{0x8000, 0}, {0x8004, 0}},
         {"Mode", "Other"},
         {{"Mode", "B", "B", {{0x8000, 1}}}},
         {{RegisterName(0x8000), "0x0", "", {}}},
         {}},
        {"float_formula_precision",
         {{0x8000, 0xc0000000u}},
         {"Tiny", "Rate"},
         {{"Rate", "0.5", "0.5", {{0x8000, 2000000000u}}}},
         {{"Rate", "2", "2", {}}},
         {}},
        {"swissknife_constant",
         {},
         {"Shifted", "Combined", "ConstOnly", "NoConst", "Frequency", "ShiftedNamed"},
         {},
         {},
         {}},
        {"swissknife_expression",
         {{0x8000, 0x00012345}},
         {"Celsius", "Masked"},
         {{"Masked", "7", "7", {{0x8000, 7}}}},
         {{RegisterName(0x8000), "0x3f", "", {}}},
         {}},
        {"float_formula_nan",
         {{0x8000, 0x7fc00000}},
         // The FloatReg itself is only the variable: its limits are no part of the rule.
         {"Doubled", "Branch"},
         {{"Raw", "1.5", "1.5", {{0x8000, 0x3fc00000}}}},
         {{RegisterName(0x8000), "0x40000000", "", {}}},
         {}},
        {"address_inline_swissknife",
         {{0x8000, 0x01000000}, {0x8018, 0x02000000}, {0x8010, 0x03000000}},
         {"Indexed", "TwoAddresses", "Indexed_Offset"},
         {{"Indexed", "5", "5", {{0x8018, 0x05000000}}}, {"Indexed_Offset", "8", "", {}, true}},
         {{"TwoAddresses", "9", "9", {}}},
         {},
         {"Indexed_Offset"}},
        {"limits_inheritance",
         {{0x8004, 0x07000000}},
         {"Plain", "ViaConverter", "ViaMasked", "BoolVariable"},
         {{"ViaConverter", "10", "10", {{0x8000, 9}}}},
         {{"ViaConverter", "2", "2", {}}},
         {{"BoolVariable", Aspect::Max, Phase::Before, "32000", "0",
           "arv-tool does not evaluate a formula over a Boolean variable (Flag): the formula's maximum reads "
           "0; GenApi takes the Boolean as 0 or 1"},
          {"BoolVariable", Aspect::Max, Phase::After, "8000", "0", "as before, with Flag now true"}}},
        {"long_stringreg",
         {{0x8000, 0x41424300}},
         {"S512", "S1024", "S4096", "S32768"},
         {{"S4096", "Hello", "Hello", {{0x8000, 0x48656c6c}}}},
         {{"S1024", "FromAravis", "FromAravis", {}}},
         {}},
        {"float_pvalue_integer",
         {{0x8000, 7}},
         {"Delay", "Fixed"},
         {{"Delay", "250.75", "250", {{0x8000, 250}}}, {"Fixed", "3", "0", {}, true}},
         {{"Delay", "40", "40", {}}},
         {{"Fixed", Aspect::Access, Phase::Both, "RO", "RW",
           "arv-tool's feature list does not carry the access of the read-only Integer behind a Float (its "
           "access check refuses the write all the same)"}}},
        {"chunk_port",
         {{0x8000, 0x77}},
         {"ChunkCounter"},
         {{"ChunkCounter", "1", "", {{0x8000, 0x77}}, true}},
         {{RegisterName(0x8000), "0x78", "", {}}},
         {}},
        {"structentry_by_name",
         {{0x8000, 0x03000002}},
         {"Flag", "Field", "ViaValue"},
         {{"Flag", "0", "", {{0x8000, 0x03000002}}, true}},
         {{RegisterName(0x8000), "0x03000005", "", {}}},
         {}},
        {"inline_swissknife_by_name",
         {{0x8000, 0x03000002}, {0x8004, 0x22}, {0x8008, 0x01}},
         {"Status", "Status_Offset", "Inq_Offset", "Inq_Bit"},
         {{"Status_Offset", "3", "", {}, true}, {"Inq_Offset", "3", "", {}, true}},
         {{RegisterName(0x8004), "0x23", "", {}}},
         {},
         {"Status_Offset", "Inq_Offset", "Inq_Bit"}},
        {"float_pvalue_chain",
         {{0x8000, 7}},
         {"Outer", "Inner", "OuterRanged"},
         {{"OuterRanged", "500", "500", {{0x8000, 500}}}, {"Outer", "5", "0", {}, true}},
         {{"OuterRanged", "40", "40", {}}},
         {{"Outer", Aspect::Access, Phase::Both, "RO", "RW",
           "arv-tool's feature list does not carry the access of the read-only Integer behind the Floats "
           "(its access check refuses the write all the same)"},
          {"Inner", Aspect::Access, Phase::Both, "RO", "RW", "as for Outer"}}},
    };
    return probes;
}

// A feature as one reader saw it, in arv-tool's words: the value text (kRefused for no value), the limits
// that differ from a type's default, and the access mode.
struct Seen {
    std::string type;
    std::string value;
    std::optional<std::string> min;
    std::optional<std::string> max;
    std::optional<std::string> inc;
    std::string access;
    // arv-tool prints no limits with a read error.
    bool limitsShown = true;
};

std::string Printed(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

const char* AccessText(AccessMode mode) {
    return mode == RO ? "RO" : mode == WO ? "WO" : "RW";
}

// Each part of a reading that throws leaves that part out, as arv-tool leaves out what it cannot read.
void Try(const std::function<void()>& part) {
    try {
        part();
    } catch (Exception&) {
    }
}

Seen Ours(CameraInterface& map, const std::string& name) {
    Seen seen;
    const char* type = map.GetFeatureType(name.c_str());
    seen.type = type != nullptr ? type : "";
    seen.value = kRefused;
    seen.access = AccessText(map.GetFeature<ITypeBase>(name.c_str()).GetAccessMode());
    if (seen.type == "IInteger") {
        IInteger feature = map.GetFeature<IInteger>(name.c_str());
        Try([&] { seen.value = std::to_string(feature.GetValue()); });
        // arv-tool prints the limits that are not the int64 range, and a step other than 1.
        Try([&] {
            if (const int64_t min = feature.GetMin(); min != std::numeric_limits<int64_t>::min()) {
                seen.min = std::to_string(min);
            }
        });
        Try([&] {
            if (const int64_t max = feature.GetMax(); max != std::numeric_limits<int64_t>::max()) {
                seen.max = std::to_string(max);
            }
        });
        Try([&] {
            if (const int64_t inc = feature.GetInc(); inc != 1) {
                seen.inc = std::to_string(inc);
            }
        });
    } else if (seen.type == "IFloat") {
        IFloat feature = map.GetFeature<IFloat>(name.c_str());
        Try([&] { seen.value = Printed(feature.GetValue()); });
        // It prints floating limits that are not the whole double range, and any step the feature has.
        Try([&] {
            if (const double min = feature.GetMin(); min != -DBL_MAX) {
                seen.min = Printed(min);
            }
        });
        Try([&] {
            if (const double max = feature.GetMax(); max != DBL_MAX) {
                seen.max = Printed(max);
            }
        });
        Try([&] { seen.inc = Printed(feature.GetInc()); });
    } else if (seen.type == "IEnumeration") {
        IEnumeration feature = map.GetFeature<IEnumeration>(name.c_str());
        Try([&] {
            const char* symbol = feature.GetSymbolicValue();
            seen.value = symbol != nullptr ? symbol : "(null)";
        });
    } else if (seen.type == "IString") {
        IString feature = map.GetFeature<IString>(name.c_str());
        Try([&] { seen.value = feature.GetValue(); });
    } else if (seen.type == "IBoolean") {
        IBoolean feature = map.GetFeature<IBoolean>(name.c_str());
        Try([&] { seen.value = feature.GetValue() ? "true" : "false"; });
    } else {
        ADD_FAILURE() << name << " is " << seen.type;
    }
    return seen;
}

Seen Theirs(const ArvValue& printed, const std::string& type, const std::string& access) {
    Seen seen;
    seen.type = type;
    // A string may hold blanks: it is the rest of the line.
    seen.value = !printed.readError.empty() ? kRefused : type == "IString" ? printed.line : printed.text;
    seen.min = printed.min;
    seen.max = printed.max;
    seen.inc = printed.inc;
    seen.access = access;
    seen.limitsShown = printed.readError.empty();
    return seen;
}

bool Same(const std::string& type, const std::string& ours, const std::string& theirs) {
    if (type == "IFloat" && ours != kRefused && theirs != kRefused) {
        return SameNumber(theirs, std::strtod(ours.c_str(), nullptr));
    }
    return ours == theirs;
}

bool Same(const std::string& type, const std::optional<std::string>& ours,
          const std::optional<std::string>& theirs) {
    if (!ours || !theirs) {
        return !ours && !theirs;
    }
    return Same(type, *ours, *theirs);
}

// The access mode arv-tool lists for a feature of the tree; "" for one the rule declares outside it.
std::string AccessOf(const Rule& rule, const std::map<std::string, std::string>& listed,
                     const std::string& name) {
    const auto found = listed.find(name);
    if (found != listed.end()) {
        return found->second;
    }
    const bool outside = std::find(rule.unlisted.begin(), rule.unlisted.end(), name) != rule.unlisted.end();
    EXPECT_TRUE(outside) << name << " is not in arv-tool's feature list";
    return "";
}

const Fault* FaultOf(const Rule& rule, const std::string& feature, Aspect aspect, Phase phase) {
    for (const Fault& fault : rule.faults) {
        if (fault.feature == feature && fault.aspect == aspect &&
            (fault.phase == phase || fault.phase == Phase::Both)) {
            return &fault;
        }
    }
    return nullptr;
}

void Compare(const Rule& rule, Phase phase, const std::string& name, const Seen& ours, const Seen& theirs) {
    SCOPED_TRACE(name);
    const std::pair<Aspect, std::pair<std::optional<std::string>, std::optional<std::string>>> aspects[] = {
        {Aspect::Value, {ours.value, theirs.value}},    {Aspect::Min, {ours.min, theirs.min}},
        {Aspect::Max, {ours.max, theirs.max}},          {Aspect::Inc, {ours.inc, theirs.inc}},
        {Aspect::Access, {ours.access, theirs.access}},
    };
    const char* labels[] = {"value", "min", "max", "inc", "access"};
    for (const auto& [aspect, answers] : aspects) {
        const char* label = labels[static_cast<int>(aspect)];
        // Integer limits travel exactly; floating ones and values with arv-tool's six digits.
        const std::string& type = aspect == Aspect::Access ? std::string() : ours.type;
        if (!theirs.limitsShown && aspect != Aspect::Value && aspect != Aspect::Access) {
            continue;
        }
        if (aspect == Aspect::Access && theirs.access.empty()) {
            continue;
        }
        if (const Fault* fault = FaultOf(rule, name, aspect, phase)) {
            // GenApi's rule holds where arv-tool departs from it.
            EXPECT_TRUE(Same(type, answers.first, std::optional<std::string>(fault->genapi)))
                << label << ": ours " << answers.first.value_or("(none)") << ", GenApi " << fault->genapi;
            EXPECT_TRUE(Same(type, answers.second, std::optional<std::string>(fault->aravis)))
                << label << ": arv-tool " << answers.second.value_or("(none)") << ", known as "
                << fault->aravis << " (" << fault->why << ")";
            continue;
        }
        EXPECT_TRUE(Same(type, answers.first, answers.second))
            << label << ": ours " << answers.first.value_or("(none)") << ", arv-tool "
            << answers.second.value_or("(none)");
    }
}

void WriteOurs(CameraInterface& map, const Write& write) {
    const std::string type = map.GetFeatureType(write.feature.c_str());
    const char* name = write.feature.c_str();
    if (type == "IInteger") {
        map.GetFeature<IInteger>(name).SetValue(std::stoll(write.value, nullptr, 0));
    } else if (type == "IFloat") {
        map.GetFeature<IFloat>(name).SetValue(std::stod(write.value));
    } else if (type == "IEnumeration") {
        map.GetFeature<IEnumeration>(name).SetSymbolicValue(write.value.c_str());
    } else if (type == "IString") {
        map.GetFeature<IString>(name).SetValue(write.value.c_str());
    } else if (type == "IBoolean") {
        map.GetFeature<IBoolean>(name).SetValue(write.value == "true");
    } else {
        ADD_FAILURE() << write.feature << " is " << type;
    }
}

// One fake camera per rule, each in its own namespace, and our connection to each in turn.
class AravisGenApiRules : public NetNsFixture<> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(
            BuildNetwork(static_cast<int>(std::max(Rules().size(), Probes().size())) + 2));
    }

    ChildProcess Serve(int host, const std::string& serial, const std::vector<std::string>& options) {
        std::vector<std::string> argv = {"arv-fake-gv-camera-0.8", "-i", NetNs::kInterface, "-s", serial};
        argv.insert(argv.end(), options.begin(), options.end());
        return net_->Spawn(host, argv);
    }

    // Runs fn with our node map of the camera at address; the camera is disconnected afterwards, so that
    // arv-tool may take control of it.
    void WithNodeMap(const std::string& address, const std::function<void(CameraInterface&)>& fn) {
        Handle handle;
        Camera camera;
        ASSERT_EQ(
            net_->In(
                0, [&] { return manager_.GetCameraHandleByIPAddressDirect(address.c_str(), &handle, GEV); }),
            ZBK_OK);
        ASSERT_EQ(net_->In(0, [&] { return camera.Connect(&handle, AM_CONTROL); }), ZBK_OK);
        try {
            CameraInterface map(&camera);
            fn(map);
        } catch (Exception& e) {
            ADD_FAILURE() << "node map exception " << e.Type() << ": " << e.What();
        }
        EXPECT_EQ(camera.Disconnect(), ZBK_OK);
    }

    // arv-tool's reading of the features, waiting until the camera program answers.
    std::map<std::string, ArvValue> ArvRead(const std::string& address,
                                            const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& names) {
        const auto complete = [&](const std::map<std::string, ArvValue>& values) {
            for (const std::string& name : names) {
                if (values.count(name) == 0) {
                    return false;
                }
            }
            return true;
        };
        std::map<std::string, ArvValue> values = ArvToolOnceUp(*net_, address, arguments, complete);
        EXPECT_TRUE(complete(values)) << address;
        return values;
    }

    void CheckRules(const std::vector<Rule>& rules, const std::string& directory);

    DeviceManager manager_;
};

// Every rule's description served by its own fake camera, read and written by both sides.
void AravisGenApiRules::CheckRules(const std::vector<Rule>& rules, const std::string& directory) {
    std::vector<ChildProcess> cameras;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        cameras.push_back(Serve(static_cast<int>(i) + 1, "GENAPI" + std::to_string(i),
                                {"-g", directory + rules[i].file + ".xml"}));
    }
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const Rule& rule = rules[i];
        SCOPED_TRACE(rule.file);
        const std::string address = HostAddress(static_cast<int>(i) + 1);
        std::vector<std::string> seeding = testing_support::RegisterWrites(rule.seed);
        seeding.insert(seeding.end(), rule.features.begin(), rule.features.end());
        const std::map<std::string, ArvValue> before = ArvRead(address, seeding, rule.features);
        const std::map<std::string, std::string> access = ArvAccess(*net_, address);

        // Before any write, then our writes.
        std::map<std::string, std::string> types;
        WithNodeMap(address, [&](CameraInterface& map) {
            for (const std::string& name : rule.features) {
                const Seen ours = Ours(map, name);
                types[name] = ours.type;
                Compare(rule, Phase::Before, name, ours,
                        Theirs(before.at(name), ours.type, AccessOf(rule, access, name)));
            }
            for (const Write& write : rule.ours) {
                SCOPED_TRACE("our write of " + write.feature);
                if (write.refused) {
                    try {
                        WriteOurs(map, write);
                        ADD_FAILURE() << "the write went through";
                    } catch (Exception& e) {
                        EXPECT_EQ(e.Type(), ZBK_ERROR_FAILED_TO_ACCESS_REGISTER) << e.What();
                    }
                } else {
                    WriteOurs(map, write);
                }
                types[write.feature] = map.GetFeatureType(write.feature.c_str());
            }
        });

        // What arv-tool reads of our writes; what it refuses with its access check on, we refused too.
        std::vector<std::string> checks;
        std::vector<std::string> refusals;
        for (const Write& write : rule.ours) {
            (write.refused ? refusals : checks).push_back(write.feature);
            for (const auto& [reg, word] : write.registers) {
                checks.push_back(RegisterName(reg));
            }
        }
        if (!refusals.empty()) {
            std::vector<std::string> attempts;
            for (const Write& write : rule.ours) {
                if (write.refused) {
                    attempts.push_back(write.feature + "=" + write.value);
                }
            }
            const std::map<std::string, ArvValue> refused =
                ArvTool(*net_, address, attempts, "--access-check=enable");
            for (const std::string& name : refusals) {
                EXPECT_NE(refused.count(name) != 0 ? refused.at(name).writeError : "", "") << name;
            }
        }
        const std::map<std::string, ArvValue> written = ArvTool(*net_, address, checks);
        for (const Write& write : rule.ours) {
            SCOPED_TRACE("arv-tool reads our write of " + write.feature);
            if (!write.readBack.empty() && !write.refused) {
                ASSERT_EQ(written.count(write.feature), 1u);
                EXPECT_TRUE(Same(types[write.feature],
                                 types[write.feature] == "IString" ? written.at(write.feature).line
                                                                   : written.at(write.feature).text,
                                 write.readBack))
                    << written.at(write.feature).line;
            }
            for (const auto& [reg, word] : write.registers) {
                EXPECT_EQ(written.count(RegisterName(reg)) != 0 ? written.at(RegisterName(reg)).text : "",
                          testing_support::Hex(word))
                    << RegisterName(reg);
            }
        }

        // arv-tool's writes, then everything again, each side as it reads it now.
        std::vector<std::string> theirWrites;
        std::vector<std::string> reads = rule.features;
        for (const Write& write : rule.theirs) {
            theirWrites.push_back(write.feature + "=" + write.value);
            if (write.feature.rfind("R[", 0) != 0) {
                reads.push_back(write.feature);
            }
        }
        theirWrites.insert(theirWrites.end(), reads.begin(), reads.end());
        const std::map<std::string, ArvValue> after = ArvRead(address, theirWrites, reads);
        WithNodeMap(address, [&](CameraInterface& map) {
            for (const std::string& name : rule.features) {
                const Seen ours = Ours(map, name);
                Compare(rule, Phase::After, name, ours,
                        Theirs(after.at(name), ours.type, AccessOf(rule, access, name)));
            }
            for (const Write& write : rule.theirs) {
                if (!write.readBack.empty()) {
                    SCOPED_TRACE("we read arv-tool's write of " + write.feature);
                    EXPECT_TRUE(Same(types[write.feature], Ours(map, write.feature).value, write.readBack));
                }
            }
        });
    }
}

TEST_F(AravisGenApiRules, EachRuleReadsAndWritesAsAGenApiReaderDoes) {
    CheckRules(Rules(), ZBK_SOURCE_DIR "/tests/genicam/data/aravis/");
}

TEST_F(AravisGenApiRules, EachSharedProbeReadsAndWritesAsAGenApiReaderDoes) {
    // Read in place, each as it was measured against the outside reader.
    CheckRules(Probes(), ZBK_TESTDATA_DIR "/genicam-rules/");
}

TEST_F(AravisGenApiRules, ALimitOnARegisterThatCannotBeReadFailsForBothReaders) {
    // Mid states its Min through MinReg, at an address the fake camera does not map; Top reads Mid through
    // pValue. The fake camera never answers a read there (the program ends), so each reader sees a read
    // that fails, and every reading of a Min gets a camera of its own. What can be read is compared first,
    // on a camera that still answers.
    const std::string file = ZBK_TESTDATA_DIR "/genicam-rules/limits_failing_pmin.xml";
    const std::vector<std::string> seed = testing_support::RegisterWrites({{0x8000, 7}, {0x8004, 100}});
    std::vector<ChildProcess> cameras;
    for (int host = 1; host <= 5; ++host) {
        cameras.push_back(Serve(host, "LIMITS" + std::to_string(host), {"-g", file}));
    }
    std::vector<std::string> reads = seed;
    reads.insert(reads.end(), {"Raw", "MaxReg"});
    const std::map<std::string, ArvValue> registers = ArvRead(HostAddress(1), reads, {"Raw", "MaxReg"});
    WithNodeMap(HostAddress(1), [&](CameraInterface& map) {
        for (const char* name : {"Top", "Mid"}) {
            SCOPED_TRACE(name);
            IInteger feature = map.GetFeature<IInteger>(name);
            EXPECT_EQ(std::to_string(feature.GetValue()), registers.at("Raw").text);
            EXPECT_EQ(std::to_string(feature.GetMax()), registers.at("MaxReg").text);
            EXPECT_EQ(feature.GetInc(), 1);
        }
    });
    // Each reader waits out its time-outs once its camera is gone: the four readings run side by side.
    std::vector<std::thread> readings;
    const std::string names[] = {"Mid", "Top"};
    for (int i = 0; i < 2; ++i) {
        const std::string& name = names[i];
        // Ours: the read error, never the int64 range.
        readings.emplace_back([&, i] {
            WithNodeMap(HostAddress(2 + i), [&](CameraInterface& map) {
                try {
                    const int64_t min = map.GetFeature<IInteger>(name.c_str()).GetMin();
                    ADD_FAILURE() << name << ": Min read as " << min;
                } catch (Exception& e) {
                    EXPECT_EQ(e.Type(), ZBK_ERROR_FAILED_TO_ACCESS_REGISTER) << name << ": " << e.What();
                }
            });
        });
        // arv-tool: a read error in place of the feature's line.
        readings.emplace_back([&, i] {
            std::vector<std::string> theirs = seed;
            theirs.push_back(name);
            const std::map<std::string, ArvValue> read = ArvRead(HostAddress(4 + i), theirs, {name});
            ASSERT_EQ(read.count(name), 1u) << name;
            EXPECT_NE(read.at(name).readError, "") << name << ": " << read.at(name).line;
            EXPECT_FALSE(read.at(name).min.has_value()) << name;
        });
    }
    for (std::thread& reading : readings) {
        reading.join();
    }
}

TEST_F(AravisGenApiRules, TheFakeCamerasFrameRateIsFoundByNameOutsideItsCategoryTree) {
    // The fake camera's own description declares AcquisitionFrameRate (a Float over a Converter over the
    // frame period) and lists it under no category reachable from Root; every GenApi reader opens it by name.
    ChildProcess fake = Serve(1, "RATE", {});
    const std::string address = HostAddress(1);
    const std::vector<std::string> names = {"AcquisitionFrameRate", "GainRaw"};
    const std::map<std::string, ArvValue> before = ArvRead(address, names, names);
    WithNodeMap(address, [&](CameraInterface& map) {
        IFloat rate = map.GetFeature<IFloat>("AcquisitionFrameRate");
        EXPECT_TRUE(SameNumber(before.at("AcquisitionFrameRate").text, rate.GetValue()));
        EXPECT_TRUE(SameNumber(*before.at("AcquisitionFrameRate").min, rate.GetMin()));
        EXPECT_TRUE(SameNumber(*before.at("AcquisitionFrameRate").max, rate.GetMax()));
        EXPECT_EQ(rate.GetAccessMode(), RW);
        IInteger gain = map.GetFeature<IInteger>("GainRaw");
        EXPECT_EQ(std::to_string(gain.GetValue()), before.at("GainRaw").text);
        EXPECT_EQ(std::to_string(gain.GetMax()), *before.at("GainRaw").max);
        // The tree walk does not show it.
        std::vector<void*> level = {nullptr};
        while (!level.empty()) {
            std::vector<void*> next;
            for (void* node : level) {
                for (void* child = map.GetFirstChildFeature(node); child != nullptr;
                     child = map.GetNextSiblingFeature(child)) {
                    EXPECT_STRNE(map.GetFeatureName(child), "AcquisitionFrameRate");
                    next.push_back(child);
                }
            }
            level = std::move(next);
        }
        rate.SetValue(12.5);
        gain.SetValue(7);
    });
    std::map<std::string, ArvValue> written = ArvTool(*net_, address, names);
    EXPECT_TRUE(SameNumber(written["AcquisitionFrameRate"].text, 12.5))
        << written["AcquisitionFrameRate"].line;
    EXPECT_EQ(written["GainRaw"].text, "7");
    written = ArvTool(*net_, address, {"AcquisitionFrameRate=40", "AcquisitionFrameRate"});
    ASSERT_TRUE(SameNumber(written["AcquisitionFrameRate"].text, 40));
    WithNodeMap(address, [&](CameraInterface& map) {
        EXPECT_DOUBLE_EQ(map.GetFeature<IFloat>("AcquisitionFrameRate").GetValue(), 40.0);
    });
}

}  // namespace
}  // namespace zembrak::CameraAPI::GenICam
