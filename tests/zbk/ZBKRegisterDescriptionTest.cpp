/*
 * Checks the camera's XML register description from its text down to the registers behind it.
 * Parsed turns a description into a map of named nodes, and the tests then compare that map with
 * pinned counts and texts, with the register table and, after formula variables are replaced by
 * numbers, with the results of the formula evaluator. ForLens gives the variant for one lens and
 * sensor, which lists fewer features but keeps its nodes. The last test joins both sides: it walks
 * from Root to the registers a camera's features use and reads the registers through a port opened
 * on a simulated camera.
 */
#include "gentl/zbk/ZBKRegisterDescription.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "ZembrakCameraAPI/GenICam/internal/FormulaEvaluator.h"
#include "ZembrakCameraAPI/GenICam/internal/XMLBase.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/zbk/ZBKModelTable.h"
#include "gentl/zbk/ZBKRegisterMap.h"
#include "tests/zbk/ZBKPortFixture.h"

using namespace zembrak::GenTL;
using zembrak::CameraAPI::GenICam::XMLBase;

namespace {

struct LensSensor {
    int32_t lens;
    int32_t sensor;
    // Orders by lens first and sensor second, so two entries count as the same map key only when
    // both numbers match.
    bool operator<(const LensSensor& o) const { return std::tie(lens, sensor) < std::tie(o.lens, o.sensor); }
};

// Every lens and sensor combination of the model table, with the first model code that has it.
std::map<LensSensor, uint8_t> Combinations() {
    std::map<LensSensor, uint8_t> combos;
    for (const auto& m : ZBKModelTable::Models()) {
        // emplace leaves an existing key alone, which is what keeps the first model code when
        // several models share a lens and sensor.
        combos.emplace(LensSensor{m.lensType, m.sensorType}, m.code);
    }
    return combos;
}

// The parsed nodes of a description: name -> element.
struct Parsed {
    // Owns the elements that the node map points into, so those pointers are good only as long as
    // this object lives.
    tinyxml2::XMLDocument doc;
    std::map<std::string, const tinyxml2::XMLElement*> nodes;
    // Names met a second time. The map keeps the first element of such a name, so a repeated node
    // shows up only here.
    std::vector<std::string> duplicates;

    explicit Parsed(const std::string& text) {
        EXPECT_EQ(doc.Parse(text.c_str(), text.size()), tinyxml2::XML_SUCCESS) << doc.ErrorStr();
        // Only direct children of the root are indexed, and each must carry a Name attribute,
        // because a std::string cannot be built from a null pointer.
        for (auto* e = doc.RootElement()->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
            const std::string name = e->Attribute("Name");
            if (!nodes.emplace(name, e).second) {
                duplicates.push_back(name);
            }
        }
    }

    // Counts over the map, so a name that occurs twice in the text counts once. The comparison is
    // by content, since one side is a string_view.
    int Count(std::string_view tag) const {
        int n = 0;
        for (const auto& [name, e] : nodes) {
            n += tag == e->Name() ? 1 : 0;
        }
        return n;
    }

    // Treats a child element as a reference when its tag is a lower-case p followed by a capital,
    // such as pValue, pFeature or pVariable, and takes its text as the target name. A tag like
    // Length or Address does not match. An element without text yields an empty target instead of
    // a null pointer.
    static std::vector<std::pair<std::string, std::string>> References(const tinyxml2::XMLElement* node) {
        std::vector<std::pair<std::string, std::string>> refs;
        for (auto* c = node->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
            const std::string tag = c->Name();
            if (tag.size() > 1 && tag[0] == 'p' && std::isupper(static_cast<unsigned char>(tag[1])) != 0) {
                refs.emplace_back(tag, c->GetText() != nullptr ? c->GetText() : "");
            }
        }
        return refs;
    }

    // Nodes reached from Root through features, values, ranges, locks, selections and formula variables;
    // invalidators are not followed, since a stale cache never reads a register.
    std::set<std::string> Reachable() const {
        std::set<std::string> seen;
        // Works as a stack of names still to be expanded, so the order of the walk is depth first.
        // The result is a set, and the order does not affect it.
        std::vector<std::string> todo = {"Root"};
        while (!todo.empty()) {
            const std::string name = todo.back();
            todo.pop_back();
            // The insert runs before the lookup, so each name is expanded at most once and
            // references that form a circle still end the walk. A name without a node is recorded
            // but has nothing to expand.
            if (!seen.insert(name).second || nodes.count(name) == 0) {
                continue;
            }
            for (const auto& [tag, target] : References(nodes.at(name))) {
                if (tag != "pInvalidator") {
                    todo.push_back(target);
                }
            }
        }
        return seen;
    }
};

// Joins the features in document order with a space after each one, the last included, which is
// why the expected texts end in a space. A category without features gives an empty text, and a
// missing category throws from at().
std::string CategoryFeatures(const Parsed& p, const std::string& category) {
    std::string list;
    for (auto* f = p.nodes.at(category)->FirstChildElement("pFeature"); f != nullptr;
         f = f->NextSiblingElement("pFeature")) {
        list += std::string(f->GetText()) + " ";
    }
    return list;
}

// The description is built from tables; any change to them that alters the text, even in layout, shows
// here and must be meant. A deliberate change updates the size and the FNV-1a hash below.
TEST(ZBKRegisterDescription, TextIsPinned) {
    const std::string& text = ZBKRegisterDescription::Full();
    uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        // The XOR comes before the multiplication, as FNV-1a requires, and the product wraps
        // modulo 2^64. Without the cast, a byte above 0x7F could be sign-extended where char is
        // signed and change the hash from one platform to another.
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    EXPECT_EQ(text.size(), 123972u);
    EXPECT_EQ(hash, 0x1184937f63af1bb5ull);
}

TEST(ZBKRegisterDescription, HoldsTheNodesOfTheCameraLine) {
    const Parsed p(ZBKRegisterDescription::Full());
    // The counts below are taken over unique names, so they equal the number of elements only if
    // this list is empty.
    EXPECT_TRUE(p.duplicates.empty());
    EXPECT_EQ(p.Count("Category"), 14);
    EXPECT_EQ(p.Count("Integer"), 52);
    EXPECT_EQ(p.Count("Float"), 8);
    EXPECT_EQ(p.Count("Boolean"), 8);
    EXPECT_EQ(p.Count("Enumeration"), 36);
    EXPECT_EQ(p.Count("String"), 16);
    EXPECT_EQ(p.Count("Command"), 13);
    EXPECT_EQ(p.Count("IntReg"), 140);
    EXPECT_EQ(p.Count("StringReg"), 16);
    EXPECT_EQ(p.Count("IntSwissKnife"), 14);
    EXPECT_EQ(p.Count("Converter"), 11);
    EXPECT_EQ(p.Count("Port"), 1);
    EXPECT_EQ(p.nodes.count("Device"), 1u);

    const auto* root = p.doc.RootElement();
    EXPECT_STREQ(root->Name(), "RegisterDescription");
    EXPECT_STREQ(root->Attribute("xmlns"), "http://www.genicam.org/GenApi/Version_1_1");
    EXPECT_STREQ(root->Attribute("ModelName"), "i-Vexa2");
    EXPECT_STREQ(root->Attribute("VendorName"), "ZEMBRAK");
    EXPECT_STREQ(root->Attribute("StandardNameSpace"), "GEV");
    EXPECT_STREQ(root->Attribute("ToolTip"), "ZEMBRAK i-Vexa2 Camera Interface");
    EXPECT_STREQ(root->Attribute("ProductGuid"), "8a4f2c61-e93b-4d07-b51e-6c27d0a9f314");
    EXPECT_STREQ(root->Attribute("VersionGuid"), "5b31e9d4-07fa-4c68-92d3-a8e4c17b60f2");
    // rfind with position 0 can match only at the very start, so this is a prefix check.
    EXPECT_EQ(ZBKRegisterDescription::Full().rfind("<?xml version='1.0' encoding='utf-8'?>\n", 0), 0u);
    // Both calls must return the same object, so a caller may keep the reference instead of
    // copying the text.
    EXPECT_EQ(&ZBKRegisterDescription::Full(), &ZBKRegisterDescription::Full());

    EXPECT_EQ(
        CategoryFeatures(p, "Root"),
        "DeviceControl ImageFormatControl StreamControl AutoLuminanceControl AcquisitionControl "
        "AnalogControl "
        "ImageProcessControl DigitalIOControl OpticsControl OSDControl TransportLayerControl UserSetControl "
        "ZembrakDebugControl ");
    // The full description lists the optics features of both lens kinds side by side. ForLens(2,
    // 1) keeps Zoom to LensReadjust, and ForLens(1, 1) keeps ZoomValue to MotorIris.
    EXPECT_EQ(CategoryFeatures(p, "OpticsControl"),
              "FilterSwitcher Zoom Focus Iris LensReadjust ZoomValue SetZoom FocusValue SetFocus MotorIris ");
}

TEST(ZBKRegisterDescription, RegistersFollowTheRegisterMap) {
    const Parsed p(ZBKRegisterDescription::Full());
    int withoutCachable = 0;
    for (const auto& r : ZBKRegisterTable()) {
        SCOPED_TRACE(std::string(r.name));
        ASSERT_TRUE(r.described);
        // Asserted rather than expected, because the at() on the next line would throw for a
        // missing name.
        ASSERT_EQ(p.nodes.count(std::string(r.name)), 1u);
        const auto* e = p.nodes.at(std::string(r.name));
        EXPECT_STREQ(e->Name(), r.kind == ZBKRegisterKind::String ? "StringReg" : "IntReg");
        // Base 16 accepts the text with or without a 0x prefix.
        EXPECT_EQ(std::stoul(e->FirstChildElement("Address")->GetText(), nullptr, 16), r.address);
        EXPECT_STREQ(e->FirstChildElement("pPort")->GetText(), "Device");
        EXPECT_STREQ(e->FirstChildElement("Length")->GetText(),
                     r.kind == ZBKRegisterKind::String ? "64" : "4");
        if (r.kind == ZBKRegisterKind::Integer) {
            EXPECT_STREQ(e->FirstChildElement("Endianess")->GetText(), "BigEndian");
            // Integer registers may leave Cachable out, and the total is pinned after the loop.
            // String registers must state NoCache.
            withoutCachable += e->FirstChildElement("Cachable") == nullptr ? 1 : 0;
        } else {
            EXPECT_STREQ(e->FirstChildElement("Cachable")->GetText(), "NoCache");
        }
    }
    EXPECT_EQ(withoutCachable, 70);
    // The three lines cover the three forms of a register's sign: stated as unsigned, stated as
    // signed, and left out.
    EXPECT_STREQ(p.nodes.at("REG_ALC_TARGET")->FirstChildElement("Sign")->GetText(), "Unsigned");
    EXPECT_STREQ(p.nodes.at("REG_GAIN")->FirstChildElement("Sign")->GetText(), "Signed");
    EXPECT_EQ(p.nodes.at("REG_GAMMA")->FirstChildElement("Sign"), nullptr);
    EXPECT_STREQ(p.nodes.at("REG_OSD_POS_Y_MAX")->LastChildElement("pInvalidator")->GetText(),
                 "REG_OSD_SIZE");
    // The converters carry gains as dB x 10 and the P factor as hundredths.
    const auto* gain = p.nodes.at("CVT_REG_GAIN_DB");
    // FormulaTo leads from the feature to the register and FormulaFrom back, so a gain of 2.5 is
    // stored as 25 and read as 25 / 10 = 2.5.
    EXPECT_STREQ(gain->FirstChildElement("FormulaTo")->GetText(), "FROM * 10");
    EXPECT_STREQ(gain->FirstChildElement("FormulaFrom")->GetText(), "TO / 10");
    EXPECT_STREQ(gain->FirstChildElement("pValue")->GetText(), "REG_GAIN");
    EXPECT_STREQ(p.nodes.at("SK_STREAM_B_VBR_QUALITY_LOCK")->FirstChildElement("Formula")->GetText(),
                 "((BITRATE_CONTROL = 2) || (BITRATE_CONTROL = 3)) ? 1 : 0");
}

TEST(ZBKRegisterDescription, PruningFollowsLensAndSensor) {
    // Puts three categories into one text with a bar between them. A camera without optics
    // features therefore starts directly with the bar, as the case for lens 3 shows.
    const auto optics = [](int32_t lens, int32_t sensor) {
        const Parsed p(ZBKRegisterDescription::ForLens(lens, sensor));
        return CategoryFeatures(p, "OpticsControl") + "| " + CategoryFeatures(p, "AcquisitionControl") +
               "| " + CategoryFeatures(p, "ZembrakDebugControl");
    };
    // Holds only the part common to both cases below. After it, (2, 1) goes on with Bracket2Gain
    // and has a gain for each later bracket, while (3, 0) has only the exposure times.
    const std::string acquisition =
        "ExposureTime ExposureAuto AECRangeMin AECRangeMax InputTriggerCount MultishotFrameCount TriggerMode "
        "TriggerSource TriggerActivation TriggerSoftware TriggerDebounceActive TriggerDebounceInactive "
        "BracketMode "
        "BracketCount Bracket1ExposureTime Bracket1Gain Bracket2ExposureTime ";
    const std::string debug =
        "SensorRegisterAddress SensorRegisterValue SensorRegisterRead SensorRegisterWrite IspRegisterAddress "
        "IspRegisterValue IspRegisterRead IspRegisterWrite ";
    EXPECT_EQ(optics(2, 1),
              "FilterSwitcher Zoom Focus Iris LensReadjust | " + acquisition +
                  "Bracket2Gain Bracket3ExposureTime Bracket3Gain Bracket4ExposureTime Bracket4Gain | " +
                  debug + "SensorResetCount ");
    EXPECT_EQ(optics(3, 0), "| " + acquisition + "Bracket3ExposureTime Bracket4ExposureTime | " + debug);
    // Cuts the text at the first bar, so that only the optics features are compared.
    EXPECT_EQ(optics(1, 1).substr(0, optics(1, 1).find('|')),
              "FilterSwitcher ZoomValue SetZoom FocusValue SetFocus MotorIris ");
    EXPECT_EQ(ZBKRegisterDescription::ForLens(0, 0), ZBKRegisterDescription::ForLens(4, 0));
    // The pruned features keep their nodes.
    const Parsed p(ZBKRegisterDescription::ForLens(3, 0));
    // Pruning removes the entry in the category and not the node, so references from other nodes
    // still resolve. OpticsControl itself stays too, although it has no features left for lens 3.
    EXPECT_EQ(p.nodes.count("Zoom"), 1u);
    EXPECT_EQ(p.nodes.count("OpticsControl"), 1u);

    // A copy, since RemoveFeature edits its argument in place and Full() returns the shared text.
    std::string text = ZBKRegisterDescription::Full();
    ZBKRegisterDescription::RemoveFeature(text, "NoSuchFeature");
    EXPECT_EQ(text, ZBKRegisterDescription::Full());
    ZBKRegisterDescription::RemoveFeature(text, "Zoom");
    // Exactly one line must go, with its indentation and line break: 4 + 10 + 4 + 11 + 1 = 30
    // characters, which takes 123972 down to 123942.
    EXPECT_EQ(text.size(),
              ZBKRegisterDescription::Full().size() - std::string("    <pFeature>Zoom</pFeature>\n").size());
    // Zoom is also the beginning of ZoomValue, so the removal has to match the whole element and
    // not just the start of the name.
    EXPECT_NE(text.find("<pFeature>ZoomValue</pFeature>"), std::string::npos);
}

// Replaces each variable of the node by its value and evaluates the formula as the node map does.
double Evaluate(const Parsed& p, const std::string& node, const std::string& formulaTag,
                const std::map<std::string, double>& values) {
    std::string formula = p.nodes.at(node)->FirstChildElement(formulaTag.c_str())->GetText();
    // The replacement is plain text search, so no variable name may be part of another name in the
    // same formula. DEFOG_ENABLE and DEFOG_MODE meet this rule.
    for (const auto& [name, value] : values) {
        for (size_t pos = formula.find(name); pos != std::string::npos; pos = formula.find(name, pos)) {
            // std::to_string writes six decimals, so 2 becomes 2.000000 and 0.37 becomes 0.370000.
            // A value with finer digits would be rounded here before the formula sees it.
            const std::string number = std::to_string(value);
            formula.replace(pos, name.size(), number);
            // Continues behind the inserted number, so the search moves forward through the
            // formula.
            pos += number.size();
        }
    }
    zembrak::CameraAPI::GenICam::FormulaRecord record;
    record.formula = formula;
    return zembrak::CameraAPI::GenICam::EvaluateFormula(record);
}

TEST(ZBKRegisterDescription, LockFormulasAndConvertersEvaluateAsIntended) {
    const Parsed p(ZBKRegisterDescription::Full());
    struct Case {
        std::string node;
        std::map<std::string, double> values;
        double result;
    };
    // Each formula is tried on both sides of its condition where two rows name the same node.
    // DEFOG_LEVEL_LOCK depends on two variables: of its three rows, only enable 1 with mode 0
    // gives 0.
    const Case cases[] = {
        {"SK_STREAM_A_VBR_QUALITY_LOCK", {{"BITRATE_CONTROL", 2}}, 1},
        {"SK_STREAM_A_VBR_QUALITY_LOCK", {{"BITRATE_CONTROL", 1}}, 0},
        {"SK_STREAM_B_VBR_QUALITY_LOCK", {{"BITRATE_CONTROL", 3}}, 1},
        {"SK_STREAM_C_VBR_QUALITY_LOCK", {{"BITRATE_CONTROL", 2}}, 1},
        {"SK_STREAM_C_VBR_QUALITY_LOCK", {{"BITRATE_CONTROL", 1}}, 0},
        {"SK_STREAM_B_BITRATE_LOCK", {{"BITRATE_CONTROL", 0}}, 1},
        {"SK_STREAM_A_BITRATE_LOCK", {{"BITRATE_CONTROL", 2}}, 0},
        {"AutoExposureSelector", {{"AEC_ENABLE", 1}}, 0},
        {"AutoExposureSelector", {{"AEC_ENABLE", 0}}, 1},
        {"AutoGainSelector", {{"AGC_ENABLE", 1}}, 0},
        {"AutoFlashSelector", {{"FLASH_MODE", 2}}, 1},
        {"AutoFlashSelector", {{"FLASH_MODE", 1}}, 0},
        {"AutoFlashControlSelector", {{"FLASH_MODE", 2}}, 0},
        {"AutoFlashControlSelector", {{"FLASH_MODE", 0}}, 1},
        {"OSD_CONTROL_LOCK", {{"OSD_MODE", 5}}, 0},
        {"OSD_CONTROL_LOCK", {{"OSD_MODE", 1}}, 1},
        {"SK_BS_WB_MANUAL_LOCK", {{"AWB_MODE", 3}}, 0},
        {"SK_BS_WB_MANUAL_LOCK", {{"AWB_MODE", 0}}, 1},
        {"DEFOG_MODE_LOCK", {{"DEFOG_ENABLE", 1}}, 0},
        {"DEFOG_LEVEL_LOCK", {{"DEFOG_ENABLE", 0}, {"DEFOG_MODE", 0}}, 1},
        {"DEFOG_LEVEL_LOCK", {{"DEFOG_ENABLE", 1}, {"DEFOG_MODE", 1}}, 1},
        {"DEFOG_LEVEL_LOCK", {{"DEFOG_ENABLE", 1}, {"DEFOG_MODE", 0}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node);
        EXPECT_EQ(Evaluate(p, c.node, "Formula", c.values), c.result);
        // Every variable of the formula is bound to a register.
        for (auto* v = p.nodes.at(c.node)->FirstChildElement("pVariable"); v != nullptr;
             v = v->NextSiblingElement("pVariable")) {
            // A variable that the case does not supply would stay in the formula as a bare name,
            // so a formula that gains a variable needs its rows extended as well.
            EXPECT_EQ(c.values.count(v->Attribute("Name")), 1u);
        }
    }
    EXPECT_DOUBLE_EQ(Evaluate(p, "CVT_REG_GAIN_DB", "FormulaTo", {{"FROM", 2.5}}), 25.0);
    EXPECT_DOUBLE_EQ(Evaluate(p, "CVT_REG_GAIN_DB", "FormulaFrom", {{"TO", 25}}), 2.5);
    EXPECT_DOUBLE_EQ(Evaluate(p, "CVT_REG_ALC_P_FACTOR", "FormulaTo", {{"FROM", 0.37}}), 37.0);
    EXPECT_DOUBLE_EQ(Evaluate(p, "CVT_REG_ALC_P_FACTOR", "FormulaFrom", {{"TO", 37}}), 0.37);
}

class DescriptionPerCamera : public zbk_port_test::PortFixture {};

// For each lens and sensor combination of the model table: the description is well formed, valid against
// the GenApi schema, refers only to declared nodes, and every register a feature can reach is served by
// the port against the simulated camera.
TEST_F(DescriptionPerCamera, EveryCombinationIsValidAndServedByThePort) {
    const std::string schema =
        std::string(ZBK_SOURCE_DIR) + "/ZembrakCameraAPI/GenICam/schema/GenApiSchema_Version_1_1.xsd";
    const auto folder = zbk_port_test::FreshDirectory("xml");
    // One model code stands for all models with the same lens and sensor, since the description
    // depends on these two numbers alone.
    for (const auto& [combo, code] : Combinations()) {
        SCOPED_TRACE(testing::Message() << "lens " << combo.lens << " sensor " << combo.sensor);
        const std::string text = ZBKRegisterDescription::ForLens(combo.lens, combo.sensor);

        XMLBase xml;
        EXPECT_EQ(xml.OpenFromMem(text), 0);
        const auto file = folder / ("lens" + std::to_string(combo.lens) + "_sensor" +
                                    std::to_string(combo.sensor) + ".xml");
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before xmllint opens it.
        std::ofstream(file) << text;
        // The quotes keep paths with spaces in one piece for the shell. The test needs xmllint on
        // the search path, because a command that cannot be found also gives a non-zero status.
        const std::string command = "xmllint --noout --schema '" + schema + "' '" + file.string() + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;

        const Parsed p(text);
        EXPECT_TRUE(p.duplicates.empty());
        for (const auto& [name, node] : p.nodes) {
            for (const auto& [tag, target] : Parsed::References(node)) {
                // Invalidators are checked here too, although the walk from Root leaves them out.
                EXPECT_EQ(p.nodes.count(target), 1u) << name << " " << tag << " -> " << target;
            }
        }

        ASSERT_EQ(OpenPort(code), GC_ERR_SUCCESS);
        // The expected gates below are worked out from the combination, so the simulated camera
        // must really report that lens.
        ASSERT_EQ(port->Client().LensType(), combo.lens);
        const auto reachable = p.Reachable();
        int reachedRegisters = 0;
        for (const auto& [name, node] : p.nodes) {
            const std::string tag = node->Name();
            if (tag != "IntReg" && tag != "StringReg") {
                continue;
            }
            // The address is written in hexadecimal and the length in decimal, hence the base on
            // the first call only.
            const auto address = std::stoull(node->FirstChildElement("Address")->GetText(), nullptr, 16);
            const auto length = std::stoull(node->FirstChildElement("Length")->GetText());
            std::vector<uint8_t> buffer(length);
            uint64_t size = length;
            const int32_t r = port->Read(address, buffer.data(), &size);
            const ZBKRegister* reg = FindZBKRegister(static_cast<uint32_t>(address));
            ASSERT_NE(reg, nullptr) << name;
            // Looks the register up by address and compares the name, so two table rows with one
            // address could not both pass.
            EXPECT_EQ(reg->name, name);
            // A structured binding is captured through a copy: clang before 16 cannot capture one.
            const bool gateOpen = [&, lens = combo.lens, sensor = combo.sensor] {
                switch (reg->readGate) {
                    case ZBKRegisterGate::Lens1:
                        return lens == 1;
                    case ZBKRegisterGate::Lens2:
                        return lens == 2;
                    case ZBKRegisterGate::NotLens3:
                        return lens != 3;
                    case ZBKRegisterGate::Sensor1:
                        return sensor == 1;
                    default:
                        return true;
                }
            }();
            // The condition reads as (served and gate open), then success. For lens 3, a served
            // register gated by NotLens3 must answer that it is not implemented.
            EXPECT_EQ(r, reg->served && gateOpen ? GC_ERR_SUCCESS : GC_ERR_NOT_IMPLEMENTED) << name;
            if (reachable.count(name) != 0) {
                ++reachedRegisters;
                // Ties pruning to the gates: a feature whose register the port refuses for this
                // lens or sensor must be gone from its category. A new gate therefore needs a
                // matching removal in ForLens.
                EXPECT_EQ(r, GC_ERR_SUCCESS) << name << " is used by a feature of this camera";
            }
        }
        // Guards against an empty walk, which would let the check on reachable registers pass
        // without testing a single one.
        EXPECT_GT(reachedRegisters, 100);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
