/*
 * Checks the XML descriptions embedded for the five module kinds against themselves, against fixed
 * register addresses, against the generated files and against a reference list of pixel formats.
 * Each text is parsed with tinyxml2, and IndexNodes flattens its tree into a NodeIndex, on which
 * the checks for duplicates, references and addresses then work. The last two tests feed
 * descriptions and small hand-written texts to Register, which derives its base address and length
 * from the Address elements.
 */
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "gentl/ModuleDescriptions.h"
#include "gentl/core/Register.h"

namespace zembrak::GenTL {
namespace {

// The views do not own their text, so they must point at data that outlives the case, such as the
// embedded descriptions.
struct DescriptionCase {
    std::string_view text;
    std::string_view fileName;
    std::string_view port;
    std::vector<std::string_view> registers;  // register nodes that must be declared
};

// The data stream entry names no registers, so only the general checks apply to it.
std::vector<DescriptionCase> AllDescriptions() {
    return {
        {descriptions::kSystem,
         descriptions::kSystemFileName,
         "TLPort",
         {"TLREG_ID", "TLREG_INTERFACE_SELECTOR", "TLREG_GEV_DEFAULT_GATEWAY"}},
        {descriptions::kInterface,
         descriptions::kInterfaceFileName,
         "InterfacePort",
         {"IFREG_DEVICE_SELECTOR", "IFREG_DEVICE_ID", "IFREG_GEV_DEVICE_FORCE_IP",
          "IFREG_DEVICE_SELECTOR_MAX"}},
        {descriptions::kDevice,
         descriptions::kDeviceFileName,
         "DevicePort",
         {"REG_DEV_ID", "REG_DEV_TYPE", "REG_DEV_DISPLAY_NAME"}},
        {descriptions::kDataStream, descriptions::kDataStreamFileName, "StreamPort", {}},
        {descriptions::kBuffer, descriptions::kBufferFileName, "BufferPort", {"BufferData"}},
    };
}

// Node declarations and references of one description. Enumeration entries are named inside their
// enumeration (the node map uses the entry name as the symbolic value), so they are checked there.
struct NodeIndex {
    // Counts declarations instead of just noting the name, so that a name used twice can be told
    // from one used once.
    std::map<std::string, int> declared;
    std::vector<std::pair<std::string, std::string>> references;  // (referring node, referenced name)
    // Entries are stored as "enumeration/entry" so that a failure message shows where the repeat
    // is.
    std::vector<std::string> duplicateEntries;
    std::map<std::string, std::string> kinds;
    // Keeps the address as written in the XML, without converting it to a number, so later
    // comparisons also depend on prefix and letter case.
    std::map<std::string, std::string> addresses;
};

// Looks at direct children only. A tag counts as a reference when a lower-case p is followed by a
// capital: pValue matches, while Port and a lone p do not. The cast to unsigned char is needed
// because isupper is undefined for negative values.
void CollectReferences(const tinyxml2::XMLElement* node, const std::string& owner, NodeIndex& index) {
    for (auto* child = node->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
        const std::string tag = child->Name();
        if (tag.size() > 1 && tag[0] == 'p' && std::isupper(static_cast<unsigned char>(tag[1])) &&
            child->GetText() != nullptr) {
            index.references.emplace_back(owner, child->GetText());
        }
        if (tag == "Address" && child->GetText() != nullptr) {
            index.addresses[owner] = child->GetText();
        }
    }
}

// A Group only wraps other nodes, so it is entered recursively and not recorded itself. The
// function returns void because ASSERT_NE needs that, and a failed assertion leaves only the
// current call, not the test that called it.
void IndexNodes(const tinyxml2::XMLElement* parent, NodeIndex& index) {
    for (auto* node = parent->FirstChildElement(); node != nullptr; node = node->NextSiblingElement()) {
        if (std::string_view(node->Name()) == "Group") {
            IndexNodes(node, index);
            continue;
        }
        const char* name = node->Attribute("Name");
        ASSERT_NE(name, nullptr) << node->Name();
        ++index.declared[name];
        index.kinds[name] = node->Name();
        CollectReferences(node, name, index);
        // The set starts empty for each node, so two enumerations may use the same entry name.
        // Only a repeat within one of them is recorded.
        std::set<std::string> entries;
        for (auto* entry = node->FirstChildElement("EnumEntry"); entry != nullptr;
             entry = entry->NextSiblingElement("EnumEntry")) {
            if (!entries.insert(entry->Attribute("Name")).second) {
                index.duplicateEntries.push_back(std::string(name) + "/" + entry->Attribute("Name"));
            }
        }
    }
}

TEST(ModuleDescriptions, EveryNodeIsDeclaredOnceAndEveryReferenceIsDeclared) {
    for (const auto& d : AllDescriptions()) {
        SCOPED_TRACE(std::string(d.fileName));
        tinyxml2::XMLDocument doc;
        ASSERT_EQ(doc.Parse(d.text.data(), d.text.size()), tinyxml2::XML_SUCCESS) << doc.ErrorStr();
        const auto* root = doc.RootElement();
        ASSERT_STREQ(root->Name(), "RegisterDescription");
        for (const char* attr : {"SchemaMajorVersion", "SchemaMinorVersion", "MajorVersion", "MinorVersion",
                                 "SubMinorVersion"}) {
            EXPECT_STREQ(root->Attribute(attr), "1") << attr;
        }
        EXPECT_STREQ(root->Attribute("SchemaSubMinorVersion"), "0");

        NodeIndex index;
        IndexNodes(root, index);
        for (const auto& [name, count] : index.declared) {
            EXPECT_EQ(count, 1) << name << " declared " << count << " times";
        }
        for (const auto& [owner, target] : index.references) {
            EXPECT_EQ(index.declared.count(target), 1u) << owner << " refers to undeclared " << target;
        }
        // The streamed message is evaluated only when the check fails, so front() is not called on
        // an empty vector.
        EXPECT_TRUE(index.duplicateEntries.empty()) << index.duplicateEntries.front();

        // operator[] adds an empty string for an unknown name, so a missing node shows up as a
        // mismatch instead of an exception.
        EXPECT_EQ(index.kinds["Root"], "Category");
        int ports = 0;
        // The ports are counted before the lookups by name below, which may add entries to kinds.
        for (const auto& [name, kind] : index.kinds) {
            ports += kind == "Port" ? 1 : 0;
        }
        EXPECT_EQ(ports, 1);
        EXPECT_EQ(index.kinds[std::string(d.port)], "Port");
        for (auto reg : d.registers) {
            EXPECT_EQ(index.declared.count(std::string(reg)), 1u) << reg;
        }
        // Every register goes through the module's own port.
        for (const auto& [owner, target] : index.references) {
            // The lookup may insert into kinds while the loop runs, which does no harm because the
            // loop walks references.
            if (index.kinds[target] == "Port") {
                EXPECT_EQ(target, d.port) << owner;
            }
        }
    }
}

TEST(ModuleDescriptions, RegisterAddressesAreThoseTheModulesServe) {
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(descriptions::kInterface.data(), descriptions::kInterface.size()),
              tinyxml2::XML_SUCCESS);
    NodeIndex iface;
    IndexNodes(doc.RootElement(), iface);
    // The addresses are compared as text, so the description must use the same upper-case hex
    // digits.
    const std::map<std::string, std::string> expected = {
        {"IFREG_DEVICE_SELECTOR", "0xB0000310"},
        {"IFREG_DEVICE_ID", "0xB0000400"},
        {"IFREG_DEVICE_VENDOR_NAME", "0xB0000500"},
        {"IFREG_DEVICE_MODEL_NAME", "0xB0000600"},
        {"IFREG_DEVICE_VERSION", "0xB0000680"},
        {"IFREG_DEVICE_SERIAL_NUMBER", "0xB0000704"},
        {"IFREG_DEVICE_USER_ID", "0xB0000804"},
        {"IFREG_GEV_DEVICE_IP_ADDRESS", "0xB000090C"},
        {"IFREG_GEV_DEVICE_SUBNET_MASK", "0xB0000910"},
        {"IFREG_GEV_DEVICE_GATEWAY", "0xB0000914"},
        {"IFREG_GEV_DEVICE_MAC_ADDRESS", "0xB0000920"},
        {"IFREG_GEV_DEVICE_FORCE_IP", "0xB0000934"},
        {"IFREG_GEV_DEVICE_FORCE_IP_ADDRESS", "0xB0000938"},
        {"IFREG_GEV_DEVICE_FORCE_SUBNET_MASK", "0xB000093C"},
        {"IFREG_GEV_DEVICE_FORCE_GATEWAY", "0xB0000940"},
        {"IFREG_DEVICE_SELECTOR_MAX", "0xB0001008"},
    };
    int registers = 0;
    for (const auto& [name, address] : iface.addresses) {
        // rfind with start position 0 can match only at the beginning, which makes it a prefix
        // test.
        if (name.rfind("IFREG_", 0) == 0) {
            ++registers;
            // at() throws for an IFREG_ register that is not in the table, so an added register
            // fails the test too. The count of 16 below catches the opposite case, a register that
            // has gone missing.
            EXPECT_EQ(address, expected.at(name)) << name;
        }
    }
    EXPECT_EQ(registers, 16);

    tinyxml2::XMLDocument dev;
    ASSERT_EQ(dev.Parse(descriptions::kDevice.data(), descriptions::kDevice.size()), tinyxml2::XML_SUCCESS);
    NodeIndex device;
    IndexNodes(dev.RootElement(), device);
    EXPECT_EQ(device.addresses["REG_DEV_ID"], "0xB0000000");
    EXPECT_EQ(device.addresses["REG_DEV_SERIAL_NUMBER"], "0xB0000100");
    EXPECT_EQ(device.addresses["REG_DEV_USER_ID"], "0xB0000200");
    EXPECT_EQ(device.addresses["REG_DEV_TYPE"], "0xB0000800");
    EXPECT_EQ(device.addresses["REG_DEV_DISPLAY_NAME"], "0xB0000900");
}

TEST(ModuleDescriptions, GeneratedFilesHoldTheEmbeddedTexts) {
    for (const auto& d : AllDescriptions()) {
        const std::string path = std::string(ZBK_BINARY_DIR) + "/generated/gentl/" + std::string(d.fileName);
        // Binary mode stops the stream from translating line endings, which could hide or cause a
        // difference from the embedded text.
        std::ifstream file(path, std::ios::binary);
        ASSERT_TRUE(file) << path;
        std::stringstream content;
        content << file.rdbuf();
        EXPECT_EQ(content.str(), d.text) << path;
    }
}

// The buffer's pixel format lists every standard PFNC format, with its standard code, in the order of the
// library's enumeration; the library's own codes are no PFNC formats and stay out.
TEST(ModuleDescriptions, BufferPixelFormatListsThePFNCFormatsOfTheReference) {
    std::ifstream file(ZBK_SOURCE_DIR "/../shared/reference/pfnc-codes.tsv");
    ASSERT_TRUE(file) << "reference file missing";
    std::vector<std::pair<std::string, uint32_t>> expected;
    std::string line;
    std::getline(file, line);  // header
    while (std::getline(file, line)) {
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        // Each line holds a name, a tab and a hexadecimal code. stoul accepts an optional 0x
        // prefix and stops at the first character that is not a hex digit.
        const auto code = static_cast<uint32_t>(std::stoul(line.substr(tab + 1), nullptr, 16));
        // Leaves out zero and every code with the top bit set, so 0x80000000 is the first value
        // excluded.
        if (code != 0 && code < 0x80000000u) {
            expected.emplace_back(line.substr(0, tab), code);
        }
    }
    // Fixing the count guards against a shortened reference file, which could otherwise agree with
    // an equally short list.
    ASSERT_EQ(expected.size(), 255u);

    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(descriptions::kBuffer.data(), descriptions::kBuffer.size()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* format = nullptr;
    // Searches only the direct children of the root, so the enumeration must not be placed inside
    // a Group.
    for (auto* node = doc.RootElement()->FirstChildElement("Enumeration"); node != nullptr;
         node = node->NextSiblingElement("Enumeration")) {
        if (std::string_view(node->Attribute("Name")) == "BufferPixelFormat") {
            format = node;
        }
    }
    ASSERT_NE(format, nullptr);
    std::vector<std::pair<std::string, uint32_t>> listed;
    for (auto* entry = format->FirstChildElement("EnumEntry"); entry != nullptr;
         entry = entry->NextSiblingElement("EnumEntry")) {
        const char* value = entry->FirstChildElement("Value")->GetText();
        listed.emplace_back(entry->Attribute("Name"), static_cast<uint32_t>(std::stoul(value, nullptr, 16)));
    }
    // Comparing the vectors checks names, codes and order at once.
    EXPECT_EQ(listed, expected);
}

TEST(ModuleDescriptions, SystemRegisterStoreIsSizedFromItsDescription) {
    Register store;
    ASSERT_EQ(store.InitFromXML(descriptions::kSystem), 0);
    EXPECT_EQ(store.BaseAddress(), 0x50000000u);
    // The length runs from the lowest address to the end of the highest register: 0x50001318 + 4 -
    // 0x50000000 = 0x131C.
    EXPECT_EQ(store.Length(), 0x131Cu);
    EXPECT_TRUE(store.Contains(0x50001318, 4));
    // Five bytes from 0x50001318 would pass the end at 0x5000131C by one, so the whole range has
    // to fit, not just its start.
    EXPECT_FALSE(store.Contains(0x50001318, 5));
    EXPECT_FALSE(store.Contains(0x4FFFFFFF, 1));
}

TEST(RegisterStore, InitFromXMLEdgeCases) {
    Register store;
    EXPECT_EQ(store.InitFromXML("<Node>no registers</Node>"), -1);
    EXPECT_EQ(store.Length(), 0u);
    // The data stream description gives the same result as a text without registers.
    EXPECT_EQ(store.InitFromXML(descriptions::kDataStream), -1);

    // The order of the addresses does not matter and spaces around a number are accepted, while
    // "bad" has no effect on the range. The lowest is 0x10 and the highest 0x100, so the length is
    // 0x100 + 4 - 0x10 = 0xF4.
    ASSERT_EQ(store.InitFromXML("<Address>0x100</Address><Address> 0x10 </Address><Address>bad</Address>"),
              0);
    EXPECT_EQ(store.BaseAddress(), 0x10u);
    EXPECT_EQ(store.Length(), 0xF4u);

    // A register the description places at the highest address is taken as 4 bytes wide.
    ASSERT_EQ(store.InitFromXML("<Address>0x8</Address><Length>256</Length>"), 0);
    // The Length of 256 in the text has no influence on the size.
    EXPECT_EQ(store.Length(), 4u);

    testing::internal::CaptureStdout();
    // The third Address has no closing tag. That is reported on stdout, but the call still
    // succeeds with the two complete ones: 0x40 + 4 - 0x20 = 0x24.
    ASSERT_EQ(store.InitFromXML("<Address>0x20</Address><Address>0x40</Address><Address>0x999"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "XML Parsing error [gentl\\impl\\Register | 107]\n");
    EXPECT_EQ(store.BaseAddress(), 0x20u);
    EXPECT_EQ(store.Length(), 0x24u);
    // begin() and end() come from two separate calls of At, so both must refer to the same storage
    // for the range to be valid. A newly initialised store reads as zeros.
    EXPECT_TRUE(std::all_of(store.At(0x20, 0x24).begin(), store.At(0x20, 0x24).end(),
                            [](uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace zembrak::GenTL
