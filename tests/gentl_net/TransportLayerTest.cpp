/*
 * Exercises TransportLayer at three levels: directly through its registers and information
 * commands, through the interface list it builds from a factory and an adapter source, and through
 * the C entry points that work on handles. The fixture owns its factory and adapter records, so a
 * test sets these first and then calls UpdateInterfaceList to make them take effect. The later
 * tests use the process-wide handle table and factory instead, whose state outlives a single test.
 * Fake families with a live-object count make it visible when lists and copies are freed.
 */
#include "gentl/core/TransportLayer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gentl/core/GenTLAPI.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "gentl/core/HandleTable.h"
#include "gentl/core/InterfaceFactory.h"
#include "gentl/core/ModuleTypeTag.h"
#include "tests/gentl_net/TestFamilyInterface.h"

namespace zembrak::GenTL {
namespace {

using test::TestFamilyInterface;
using TL = TransportLayer;

// Every adapter made here is up and has the same address, so tests tell adapters apart by MAC and
// name. The name also serves as the description, which the fake interface returns as its display
// name.
NetworkAdapterRecord Adapter(std::array<uint8_t, 6> mac, const char* name) {
    NetworkAdapterRecord record;
    record.mac = mac;
    record.up = true;
    // Both words hold network byte order as a little-endian host reads it: the lowest byte C6 is
    // 198, then 12 is 18, 0A is 10 and 02 is 2. The three low bytes of the mask are set, hence
    // /24.
    record.addresses.push_back({0x020A12C6, 0x00FFFFFF});  // 198.18.10.2/24
    NetworkAdapterRecord::SetName(record.adapterName, name);
    NetworkAdapterRecord::SetName(record.description, name);
    return record;
}

// The tag is the general interface tag plus the family number, which is how an opened interface
// can be traced back to its family.
constexpr int32_t Tag(TransportFamily family) {
    return int32_t{TAG_INTERFACE} + int32_t{family};
}

const NetworkAdapterRecord kEth0 = Adapter({0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, "eth0");
const NetworkAdapterRecord kEth1 = Adapter({0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5}, "eth1");

// Stand-ins for the five families, registered out of order: the list order comes from the positions.
void RegisterFiveFamilies(InterfaceFactory& factory) {
    factory.Register(
        TestFamilyInterface::Family("ZBK", Tag(FAMILY_ZBK), InterfaceFamily::kPositionZBK, true));
    // The only family here that is not per adapter: it gives one interface however many adapters
    // there are, even none.
    factory.Register(
        TestFamilyInterface::Family("ZU3", Tag(FAMILY_ZU3), InterfaceFamily::kPositionZU3, false));
    factory.Register(
        TestFamilyInterface::Family("HXS", Tag(FAMILY_HXS), InterfaceFamily::kPositionHXS, true));
    factory.Register(
        TestFamilyInterface::Family("GEV", Tag(FAMILY_GEV), InterfaceFamily::kPositionGEV, true));
    factory.Register(
        TestFamilyInterface::Family("JWD", Tag(FAMILY_JWD), InterfaceFamily::kPositionJWD, true));
}

std::vector<std::string> ListedIds(TransportLayer& tl) {
    std::vector<std::string> ids;
    for (uint32_t i = 0; i < tl.GetNumInterfaces(); ++i) {
        char id[1024] = {};
        // The capacity goes in through size, so it is set afresh on each pass.
        uint64_t size = sizeof id;
        EXPECT_EQ(tl.GetInterfaceID(i, id, &size), GC_ERR_SUCCESS);
        ids.emplace_back(id);
    }
    return ids;
}

std::string ReadText(TransportLayer& tl, uint32_t address, uint64_t width) {
    // Filled with 0x7f so that bytes the read leaves alone show up in the text: a register whose
    // text is not followed by a zero would compare unequal. The extra byte holds a terminator for
    // text that fills the whole width.
    std::vector<char> bytes(width + 1, '\x7f');
    uint64_t size = width;
    EXPECT_EQ(tl.Read(address, bytes.data(), &size), GC_ERR_SUCCESS) << std::hex << address;
    EXPECT_EQ(size, width);
    bytes[width] = 0;
    return std::string(bytes.data());
}

uint32_t ReadValue(TransportLayer& tl, uint32_t address) {
    // A read that succeeds without writing would return this pattern instead of a plausible 0.
    uint32_t value = 0xDEADBEEF;
    uint64_t size = sizeof value;
    EXPECT_EQ(tl.Read(address, &value, &size), GC_ERR_SUCCESS) << std::hex << address;
    return value;
}

std::string ThisExecutableFolder() {
    // The link resolves to the running test executable, whose folder the path register and
    // information command 6 are expected to report.
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

class TransportLayerTest : public ::testing::Test {
protected:
    InterfaceFactory factory_;
    std::vector<NetworkAdapterRecord> adapters_;
    // Declared last because it refers to the factory and its callback reads adapters_; members are
    // destroyed in reverse order, so both outlive it. The callback returns a copy of adapters_ as
    // it is at the call, so a test changes the adapters simply by assigning to the vector before
    // the next update.
    TransportLayer tl_{factory_, [this] { return adapters_; }};
};

TEST_F(TransportLayerTest, StoreCoversTheSystemRegisters) {
    EXPECT_EQ(tl_.Tag(), TAG_TRANSPORT_LAYER);
    EXPECT_EQ(tl_.Registers().BaseAddress(), 0x50000000u);
    EXPECT_EQ(tl_.Registers().Length(), 0x131Cu);
    EXPECT_EQ(tl_.DescriptionFileName(), "ZEMBRAK_GenTLSystem.xml");
}

TEST_F(TransportLayerTest, TextRegistersHoldTheirValues) {
    struct Case {
        uint32_t address;
        uint64_t width;
        std::string want;
    };
    const Case cases[] = {
        {TL::TLREG_ID, 64, "{3E8C1D52-7A04-4F19-9B2E-60D4A8F1C735}"},
        {TL::TLREG_VENDOR_NAME, 128, "ZEMBRAK Co.,Ltd."},
        {TL::TLREG_MODEL_NAME, 128, "ZEMBRAK GenTL"},
        {TL::TLREG_VERSION, 32, ZBK_EXPECTED_VERSION},
        {TL::TLREG_FILE_NAME, 32, "ZembrakGenTL.cti"},
        {TL::TLREG_DISPLAY_NAME, 128, "ZEMBRAK GenTL"},
        {TL::TLREG_PATH, 256, ThisExecutableFolder()},
    };
    for (const Case& c : cases) {
        // Each read covers the register's full width, not just the length of the text.
        EXPECT_EQ(ReadText(tl_, c.address, c.width), c.want) << std::hex << c.address;
    }
}

TEST_F(TransportLayerTest, ValueRegistersHoldTheirValues) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {TL::TLREG_TYPE, 5},
        {TL::TLREG_VERSION_MAJOR, 1},
        {TL::TLREG_VERSION_MINOR, 5},
        {TL::TLREG_SFNC_VERSION_MAJOR, 1},
        {TL::TLREG_SFNC_VERSION_MINOR, 1},
        {TL::TLREG_SFNC_VERSION_SUBMINOR, 1},
        {TL::TLREG_CHAR_ENCODING, 0},
        {TL::TLREG_INTERFACE_UPDATE_TIMEOUT, 100},
        {TL::TLREG_INTERFACE_SELECTOR, 0},
        {TL::TLREG_GEV_DEFAULT_GATEWAY, 0},
    };
    for (const auto& [address, want] : cases) {
        EXPECT_EQ(ReadValue(tl_, address), want) << std::hex << address;
    }
    // Little-endian on the wire of the port: the low byte first.
    std::array<uint8_t, 4> raw{};
    uint64_t size = raw.size();
    ASSERT_EQ(tl_.Read(TL::TLREG_VERSION_MINOR, raw.data(), &size), GC_ERR_SUCCESS);
    // The minor version is 5, so a big-endian register would give 0, 0, 0, 5 here.
    EXPECT_EQ(raw, (std::array<uint8_t, 4>{5, 0, 0, 0}));
}

TEST_F(TransportLayerTest, InformationCommands) {
    struct Case {
        int32_t command;
        int32_t type;
        std::string text;  // for STRING
        uint32_t value;    // for the integers
    };
    // The commands are written as plain numbers, so a change in the numbering fails the test even
    // if the named constants change with it.
    const Case cases[] = {
        {0, INFO_DATATYPE_STRING, "{3E8C1D52-7A04-4F19-9B2E-60D4A8F1C735}", 0},
        {1, INFO_DATATYPE_STRING, "ZEMBRAK Co.,Ltd.", 0},
        {2, INFO_DATATYPE_STRING, "ZEMBRAK GenTL", 0},
        {3, INFO_DATATYPE_STRING, ZBK_EXPECTED_VERSION, 0},
        {4, INFO_DATATYPE_STRING, "Mixed", 0},
        {5, INFO_DATATYPE_STRING, "ZembrakGenTL.cti", 0},
        {6, INFO_DATATYPE_STRING, ThisExecutableFolder(), 0},
        {7, INFO_DATATYPE_STRING, "ZEMBRAK GenTL", 0},
        {8, INFO_DATATYPE_INT32, "", 0},
        {9, INFO_DATATYPE_UINT32, "", 1},
        {10, INFO_DATATYPE_UINT32, "", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        std::array<char, 512> buffer{};
        buffer.fill('\x7f');
        // Capacity on the way in, length of the result on the way out.
        uint64_t size = buffer.size();
        int32_t type = -1;
        ASSERT_EQ(tl_.GetInfo(c.command, &type, buffer.data(), &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, c.type);
        if (c.type == INFO_DATATYPE_STRING) {
            EXPECT_EQ(std::string(buffer.data()), c.text);
            // The reported size leaves out the terminating zero: "Mixed" gives 5, although the
            // zero is written too, since the buffer was filled with 0x7f before.
            EXPECT_EQ(size, c.text.size());
        } else {
            uint32_t value = 0xFFFFFFFF;
            // Copied out because the result lies in a char buffer that need not be aligned for an
            // integer.
            std::memcpy(&value, buffer.data(), sizeof value);
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(size, 4u);
        }
    }
    // 11 is the first number past the last known command; the other two lie well outside on either
    // side.
    for (const int32_t bad : {11, -1, 1000}) {
        int32_t type = 0;
        char buffer[64];
        uint64_t size = sizeof buffer;
        EXPECT_EQ(tl_.GetInfo(bad, &type, buffer, &size), GC_ERR_INVALID_PARAMETER) << bad;
    }
}

TEST_F(TransportLayerTest, InformationNeedsRoomForTheTextAndItsZero) {
    const std::string id = TL::kTLID;
    std::vector<char> buffer(id.size() + 1, '\x7f');
    int32_t type = 0;
    // Room for the text but not for its zero. The ID has 38 characters, so a size of 38 is refused
    // and 39 succeeds, reporting 38.
    uint64_t size = id.size();
    EXPECT_EQ(tl_.GetInfo(0, &type, buffer.data(), &size), GC_ERR_BUFFER_TOO_SMALL);
    // A refused call leaves the buffer alone rather than handing out a cut-off text.
    EXPECT_EQ(buffer[0], '\x7f');
    size = id.size() + 1;
    ASSERT_EQ(tl_.GetID(buffer.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, id.size());
    EXPECT_EQ(std::string(buffer.data()), id);

    uint32_t value = 0;
    // One byte short of the four that the integer needs.
    size = 3;
    EXPECT_EQ(tl_.GetInfo(9, &type, &value, &size), GC_ERR_BUFFER_TOO_SMALL);
    // A larger buffer is accepted, but only four bytes are filled. The upper half keeps its zeros,
    // so the whole reads as 1 on a little-endian host.
    uint64_t wide = 0;
    size = sizeof wide;
    ASSERT_EQ(tl_.GetInfo(9, &type, &wide, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(wide, 1u);
}

TEST_F(TransportLayerTest, ReadsOutsideTheRegistersFail) {
    // As large as the longest read in the table that succeeds, 0x200 bytes.
    char buffer[512] = {};
    struct Case {
        uint64_t address;
        uint64_t size;
        int32_t want;
    };
    const Case cases[] = {
        {0x50000001, 4, GC_ERR_INVALID_ADDRESS},                     // inside a register, not its start
        {0x50000800, 4, GC_ERR_INVALID_ADDRESS},                     // a gap between registers
        {0x60000000, 4, GC_ERR_INVALID_ADDRESS},                     // far away
        {TL::TLREG_GEV_DEFAULT_GATEWAY, 8, GC_ERR_INVALID_ADDRESS},  // runs past the end of the store
        {TL::TLREG_INTERFACE_DISPLAY_NAME, 0x200, GC_ERR_INVALID_ADDRESS},
        {TL::TLREG_INTERFACE_ID, 0x200, GC_ERR_SUCCESS},  // one read across several registers
        {TL::TLREG_GEV_DEFAULT_GATEWAY, 4, GC_ERR_SUCCESS},
    };
    for (const Case& c : cases) {
        // A copy for each case, since Read takes a pointer to a size it may change and the table
        // is const.
        uint64_t size = c.size;
        EXPECT_EQ(tl_.Read(c.address, buffer, &size), c.want) << std::hex << c.address << " " << c.size;
    }
    // The entry itself names a readable register, so the refusal comes from the stacked calls and
    // not from a bad address.
    std::array<PortRegisterStackEntry, 1> stack{{{TL::TLREG_ID, buffer, 4}}};
    EXPECT_EQ(tl_.ReadStacked(stack), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(tl_.WriteStacked(stack), GC_ERR_NOT_IMPLEMENTED);
}

TEST_F(TransportLayerTest, DescriptionIsReadableThroughThePort) {
    const std::string_view description = tl_.Description();
    ASSERT_GT(description.size(), 100u);
    std::vector<char> buffer(description.size());
    uint64_t size = buffer.size();
    // The description has an address range of its own, apart from the registers at 0x50000000. It
    // is read in one piece at its exact length, with no terminating zero added.
    ASSERT_EQ(tl_.Read(0x40000000, buffer.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string_view(buffer.data(), size), description);
    EXPECT_NE(description.find("TLREG_INTERFACE_SELECTOR"), std::string_view::npos);
    // The description cannot be written.
    size = 4;
    EXPECT_EQ(tl_.Write(0x40000000, buffer.data(), &size), GC_ERR_INVALID_ADDRESS);
}

TEST_F(TransportLayerTest, UpdateListRegisterReadsWithoutData) {
    // The pattern must survive: the read reports success but delivers nothing, so a caller cannot
    // take the buffer's content for an answer.
    uint32_t value = 0xA5A5A5A5;
    uint64_t size = sizeof value;
    EXPECT_EQ(tl_.Read(TL::TLREG_INTERFACE_UPDATE_LIST, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 0xA5A5A5A5u);
}

TEST_F(TransportLayerTest, SelectorWriteStoresAndClearsTheSelectedInterfaceRegisters) {
    uint32_t one = 1;
    uint64_t size = sizeof one;
    // No list has been built in this test, yet index 1 is accepted: the write is not checked
    // against the number of interfaces.
    ASSERT_EQ(tl_.Write(TL::TLREG_INTERFACE_SELECTOR, &one, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadValue(tl_, TL::TLREG_INTERFACE_SELECTOR), 1u);
    std::array<uint8_t, 256> id{};
    // Filled with 0xEE so that the zeros expected below can only come from the read.
    id.fill(0xEE);
    size = id.size();
    ASSERT_EQ(tl_.Read(TL::TLREG_INTERFACE_ID, id.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(id, (std::array<uint8_t, 256>{}));

    uint32_t timeout = 250;
    size = sizeof timeout;
    // The register starts at 100, so reading 250 back shows that the write was stored.
    ASSERT_EQ(tl_.Write(TL::TLREG_INTERFACE_UPDATE_TIMEOUT, &timeout, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadValue(tl_, TL::TLREG_INTERFACE_UPDATE_TIMEOUT), 250u);
}

TEST_F(TransportLayerTest, ReadOnlyRegistersIgnoreWritesAndOtherAddressesRefuseThem) {
    char junk[64] = "overwritten?";
    uint64_t size = sizeof junk;
    // The write reports success although nothing is stored; only reading the register back shows
    // that it was ignored.
    EXPECT_EQ(tl_.Write(TL::TLREG_ID, junk, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadText(tl_, TL::TLREG_ID, 64), TL::kTLID);
    size = 4;
    EXPECT_EQ(tl_.Write(TL::TLREG_TYPE, junk, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadValue(tl_, TL::TLREG_TYPE), 5u);
    size = 4;
    // An address inside a register is refused even where a write to the register's start would be
    // quietly ignored.
    EXPECT_EQ(tl_.Write(0x50000002, junk, &size), GC_ERR_INVALID_ADDRESS);
    // A selector write that would run past the store stores nothing and says so.
    std::vector<uint8_t> big(0x400, 7);
    size = big.size();
    // The write is refused as a whole. Had the leading bytes been stored, the selector would read
    // 0x07070707 instead of its initial 0.
    EXPECT_EQ(tl_.Write(TL::TLREG_INTERFACE_SELECTOR, big.data(), &size), GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(ReadValue(tl_, TL::TLREG_INTERFACE_SELECTOR), 0u);
}

TEST_F(TransportLayerTest, TwoAdaptersGiveNineInterfacesInFamilyOrder) {
    RegisterFiveFamilies(factory_);
    // Four families are per adapter and one is not, so two adapters give 4 * 2 + 1 = 9 interfaces.
    // The families follow their positions, and within a family the adapters keep the order of this
    // vector.
    adapters_ = {kEth0, kEth1};
    bool changed = false;
    ASSERT_EQ(tl_.UpdateInterfaceList(&changed), GC_ERR_SUCCESS);
    EXPECT_TRUE(changed);
    const std::string a = "00:1a:2b:3c:4d:5e";
    const std::string b = "a0:b1:c2:d3:e4:f5";
    EXPECT_EQ(ListedIds(tl_), (std::vector<std::string>{
                                  "ZembrakGenTL_InterfaceGEV_" + a,
                                  "ZembrakGenTL_InterfaceGEV_" + b,
                                  "ZembrakGenTL_InterfaceZU3",
                                  "ZembrakGenTL_InterfaceJWD_" + a,
                                  "ZembrakGenTL_InterfaceJWD_" + b,
                                  "ZembrakGenTL_InterfaceHXS_" + a,
                                  "ZembrakGenTL_InterfaceHXS_" + b,
                                  "ZembrakGenTL_InterfaceZBK_" + a,
                                  "ZembrakGenTL_InterfaceZBK_" + b,
                              }));
    char id[64];
    uint64_t size = sizeof id;
    // The valid indexes are 0 to 8, so 9 is the first one refused.
    EXPECT_EQ(tl_.GetInterfaceID(9, id, &size), GC_ERR_INVALID_INDEX);
}

TEST_F(TransportLayerTest, ListFollowsTheAdaptersOfEachUpdate) {
    RegisterFiveFamilies(factory_);
    bool changed = false;
    ASSERT_EQ(tl_.UpdateInterfaceList(&changed), GC_ERR_SUCCESS);
    EXPECT_EQ(ListedIds(tl_), (std::vector<std::string>{"ZembrakGenTL_InterfaceZU3"}));
    // The count is shared by all tests of the process, so this exact value holds only if earlier
    // tests have freed their interfaces.
    EXPECT_EQ(TestFamilyInterface::live.load(), 1);

    // Two adapters with one MAC (a bond, a VLAN): one interface per family.
    adapters_ = {kEth0, Adapter(kEth0.mac, "eth0.100")};
    ASSERT_EQ(tl_.UpdateInterfaceList(&changed), GC_ERR_SUCCESS);
    EXPECT_EQ(tl_.GetNumInterfaces(), 5u);
    EXPECT_EQ(TestFamilyInterface::live.load(), 5) << "the previous list and the duplicates are freed";

    // Writing the update register does not rebuild the list.
    adapters_ = {kEth0, kEth1};
    uint32_t one = 1;
    uint64_t size = sizeof one;
    EXPECT_EQ(tl_.Write(TL::TLREG_INTERFACE_UPDATE_LIST, &one, &size), GC_ERR_SUCCESS);
    // A rebuild would have found two different MACs and given 9 interfaces. Only
    // UpdateInterfaceList asks for the adapters again.
    EXPECT_EQ(tl_.GetNumInterfaces(), 5u);
}

TEST_F(TransportLayerTest, InterfaceInfoByID) {
    RegisterFiveFamilies(factory_);
    adapters_ = {kEth0};
    bool changed = false;
    ASSERT_EQ(tl_.UpdateInterfaceList(&changed), GC_ERR_SUCCESS);
    char text[128] = {};
    uint64_t size = sizeof text;
    int32_t type = 0;
    ASSERT_EQ(tl_.GetInterfaceInfo("ZembrakGenTL_InterfaceHXS_00:1a:2b:3c:4d:5e", INTERFACE_INFO_TLTYPE,
                                   &type, text, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(text), "HXS");
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    size = sizeof text;
    ASSERT_EQ(tl_.GetInterfaceInfo("ZembrakGenTL_InterfaceGEV_00:1a:2b:3c:4d:5e", INTERFACE_INFO_DISPLAYNAME,
                                   &type, text, &size),
              GC_ERR_SUCCESS);
    // The display name comes from the adapter's description, which the helper above set to the
    // adapter name.
    EXPECT_EQ(std::string(text), "eth0");
    // The whole ID must match: the first differs only in the last digit of the MAC, the second
    // lacks the MAC and the third is empty.
    for (const char* unknown :
         {"ZembrakGenTL_InterfaceHXS_00:1a:2b:3c:4d:5f", "ZembrakGenTL_InterfaceHXS", ""}) {
        size = sizeof text;
        EXPECT_EQ(tl_.GetInterfaceInfo(unknown, 0, &type, text, &size), GC_ERR_INVALID_ID) << unknown;
    }
    EXPECT_EQ(tl_.GetInterfaceInfo(nullptr, 0, &type, text, &size), GC_ERR_INVALID_ID);
}

TEST_F(TransportLayerTest, OpenInterfaceHandsOutFreshCopies) {
    RegisterFiveFamilies(factory_);
    adapters_ = {kEth0, kEth1};
    bool changed = false;
    ASSERT_EQ(tl_.UpdateInterfaceList(&changed), GC_ERR_SUCCESS);
    const std::string id = "ZembrakGenTL_InterfaceJWD_a0:b1:c2:d3:e4:f5";
    std::unique_ptr<Interface> first;
    std::unique_ptr<Interface> second;
    // Both opens use the ID of the second adapter, so a copy made from the first record in the
    // list would be noticed below.
    ASSERT_EQ(tl_.OpenInterface(id.c_str(), &first), GC_ERR_SUCCESS);
    ASSERT_EQ(tl_.OpenInterface(id.c_str(), &second), GC_ERR_SUCCESS);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first.get(), second.get());
    for (Interface* fresh : {first.get(), second.get()}) {
        char got[128] = {};
        uint64_t size = sizeof got;
        ASSERT_EQ(fresh->GetID(got, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(std::string(got), id);
        // Shows that the family's own tag and type text reach the copy, not just its ID.
        EXPECT_EQ(fresh->Tag(), Tag(FAMILY_JWD));
        EXPECT_EQ(fresh->TLType(), "JWD");
        // The adapter record is not reached through Interface here, so the cast gives access to
        // the test type.
        auto* typed = dynamic_cast<TestFamilyInterface*>(fresh);
        ASSERT_NE(typed, nullptr);
        ASSERT_TRUE(typed->Adapter().has_value());
        EXPECT_EQ(typed->Adapter()->mac, kEth1.mac);
        EXPECT_EQ(std::string(typed->Adapter()->adapterName.data()), "eth1");
    }
    // The copies are the caller's: rebuilding the list leaves them alone.
    adapters_.clear();
    ASSERT_EQ(tl_.UpdateInterfaceList(&changed), GC_ERR_SUCCESS);
    char got[128] = {};
    uint64_t size = sizeof got;
    // The first copy still answers although its counterpart in the list is gone.
    EXPECT_EQ(first->GetID(got, &size), GC_ERR_SUCCESS);

    std::unique_ptr<Interface> none;
    // The same ID that opened twice before is now unknown, since opening goes by the current list.
    // The output pointer stays null.
    EXPECT_EQ(tl_.OpenInterface(id.c_str(), &none), GC_ERR_INVALID_ID);
    EXPECT_EQ(none, nullptr);
    std::unique_ptr<Interface> zu3;
    EXPECT_EQ(tl_.OpenInterface("ZembrakGenTL_InterfaceZU3", &zu3), GC_ERR_SUCCESS);
    EXPECT_EQ(tl_.OpenInterface(nullptr, &none), GC_ERR_INVALID_ID);
}

TEST_F(TransportLayerTest, ListedFamilySurvivesItsUnregistration) {
    factory_.Register(
        TestFamilyInterface::Family("TST", TAG_INTERFACE + 3, InterfaceFamily::kPositionGEV, true));
    adapters_ = {kEth0};
    bool changed = false;
    ASSERT_EQ(tl_.UpdateInterfaceList(&changed), GC_ERR_SUCCESS);
    // The list must hold what it needs to create an interface by itself, because the open below
    // works although the factory no longer knows the family.
    factory_.Unregister("TST");
    std::unique_ptr<Interface> fresh;
    EXPECT_EQ(tl_.OpenInterface("ZembrakGenTL_InterfaceTST_00:1a:2b:3c:4d:5e", &fresh), GC_ERR_SUCCESS);
    ASSERT_EQ(tl_.UpdateInterfaceList(&changed), GC_ERR_SUCCESS);
    // The update reads the factory again, so the family disappears only now, even though its
    // adapter is still there.
    EXPECT_EQ(tl_.GetNumInterfaces(), 0u);
}

TEST(TransportLayerFactory, RegisteringAgainReplacesTheFamily) {
    InterfaceFactory factory;
    factory.Register(
        TestFamilyInterface::Family("TST", TAG_INTERFACE + 3, InterfaceFamily::kPositionZBK, true));
    factory.Register(
        TestFamilyInterface::Family("ONE", TAG_INTERFACE + 3, InterfaceFamily::kPositionZU3, false));
    factory.Register(
        TestFamilyInterface::Family("TST", TAG_INTERFACE + 3, InterfaceFamily::kPositionGEV, true));
    const auto families = factory.Families();
    // Two and not three: the second TST takes the place of the first, matched by its type text.
    // Its new position also puts it ahead of ONE in a list, where the earlier one would have put
    // it behind.
    ASSERT_EQ(families.size(), 2u);
    EXPECT_EQ(families[0].typeText, "TST");
    EXPECT_EQ(families[1].typeText, "ONE");
    EXPECT_EQ(InterfaceFactory::AdapterInterfaceId("GEV", kEth1),
              "ZembrakGenTL_InterfaceGEV_a0:b1:c2:d3:e4:f5");
}

TEST(TransportLayerHandles, ServesThePortEntryPointsAndDiesWithItsHandle) {
    InterfaceFactory factory;
    factory.Register(
        TestFamilyInterface::Family("TST", TAG_INTERFACE + 3, InterfaceFamily::kPositionGEV, true));
    auto owned = std::make_unique<TransportLayer>(factory, [] { return std::vector{kEth0, kEth1}; });
    bool changed = false;
    ASSERT_EQ(owned->UpdateInterfaceList(&changed), GC_ERR_SUCCESS);
    // Includes the two interfaces in the list, one for each adapter.
    const int before = TestFamilyInterface::live.load();
    const int32_t handle = HandleTable::Instance().Add(owned.get());
    // Checked before the casts below: a negative result such as -1 would turn into a huge unsigned
    // handle.
    ASSERT_GT(handle, 0);
    // From here the handle table owns the object. Giving it up only after the check leaves it with
    // the unique_ptr if the test stops early.
    owned.release();

    char id[64] = {};
    uint64_t size = sizeof id;
    ASSERT_EQ(GCReadPort(static_cast<uint64_t>(handle), TL::TLREG_ID, id, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(id), TL::kTLID);
    size = 4;
    // The error of the register read comes through the C entry point unchanged.
    EXPECT_EQ(GCReadPort(static_cast<uint64_t>(handle), 0x50000001, id, &size), GC_ERR_INVALID_ADDRESS);

    // Closing removes the handle and deletes the transport layer, which takes its interfaces with
    // it.
    ASSERT_EQ(TLClose(static_cast<uint64_t>(handle)), GC_ERR_SUCCESS);
    EXPECT_EQ(HandleTable::Instance().Lookup(static_cast<uint64_t>(handle)).get(), nullptr);
    // One family on two adapters, so exactly two objects go.
    EXPECT_EQ(TestFamilyInterface::live.load(), before - 2)
        << "closing the handle deletes the interface list";
}

TEST(TransportLayerHandles, FillsTheProcessTransportLayerSlot) {
    // The table takes ownership, and this test does not take the object out again, so the slot
    // stays filled when it ends.
    HandleTable::Instance().ReplaceTransportLayer(std::make_unique<TransportLayer>());
    const Base* process = HandleTable::Instance().ProcessTransportLayer();
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->Tag(), TAG_TRANSPORT_LAYER);
    EXPECT_TRUE(HandleTable::Instance().IsInitialised());
}

// The TL entry points over the process-wide factory. The test family is not per adapter, so the list
// does not depend on the host's adapters.
class TransportLayerEntryPoints : public ::testing::Test {
protected:
    void SetUp() override {
        // This factory is shared by the whole process, so TearDown has to unregister the family or
        // later tests would list it too.
        InterfaceFactory::Instance().Register(
            TestFamilyInterface::Family("TSU", TAG_INTERFACE + 3, InterfaceFamily::kPositionZU3, false));
        ASSERT_EQ(TLOpen(&tl_), GC_ERR_SUCCESS);
    }
    void TearDown() override {
        TLClose(tl_);
        InterfaceFactory::Instance().Unregister("TSU");
    }
    // Starts at 0 because googletest runs TearDown even after SetUp failed, and TLClose then still
    // gets a defined value.
    uint64_t tl_ = 0;
};

TEST_F(TransportLayerEntryPoints, OpenListAndOpenInterfaces) {
    EXPECT_NE(HandleTable::Instance().ProcessTransportLayer(), nullptr);
    bool changed = false;
    ASSERT_EQ(TLUpdateInterfaceList(tl_, &changed), GC_ERR_SUCCESS);
    EXPECT_TRUE(changed);
    uint32_t count = 0;
    ASSERT_EQ(TLGetNumInterfaces(tl_, &count), GC_ERR_SUCCESS);
    // At least one rather than exactly one: the process-wide factory may hold other families as
    // well, which is why the test family is searched for by its ID below.
    ASSERT_GE(count, 1u);

    std::string tsu;
    for (uint32_t i = 0; i < count; ++i) {
        char id[1024] = {};
        uint64_t size = sizeof id;
        ASSERT_EQ(TLGetInterfaceID(tl_, i, id, &size), GC_ERR_SUCCESS);
        if (std::string(id).find("TSU") != std::string::npos) {
            tsu = id;
        }
    }
    ASSERT_FALSE(tsu.empty());
    char id[1024] = {};
    uint64_t size = sizeof id;
    // count is one past the last valid index.
    EXPECT_EQ(TLGetInterfaceID(tl_, count, id, &size), GC_ERR_INVALID_INDEX);

    uint64_t a = 0;
    uint64_t b = 0;
    ASSERT_EQ(TLOpenInterface(tl_, tsu.c_str(), &a), GC_ERR_SUCCESS);
    ASSERT_EQ(TLOpenInterface(tl_, tsu.c_str(), &b), GC_ERR_SUCCESS);
    EXPECT_NE(a, b) << "each open gives a fresh interface of its own";
    // Different handles alone would not rule out two handles to one object, so the objects are
    // compared too.
    EXPECT_NE(HandleTable::Instance().Lookup(a).get(), HandleTable::Instance().Lookup(b).get());
    // The failed open must leave the handle in a unchanged, since the next line closes the first
    // interface with it.
    EXPECT_EQ(TLOpenInterface(tl_, "ZembrakGenTL_InterfaceNONE", &a), GC_ERR_INVALID_ID);
    EXPECT_EQ(IFClose(a), GC_ERR_SUCCESS);
    EXPECT_EQ(IFClose(b), GC_ERR_SUCCESS);
}

TEST_F(TransportLayerEntryPoints, RefuseOtherKindsAndNullOutputs) {
    bool changed = false;
    ASSERT_EQ(TLUpdateInterfaceList(tl_, &changed), GC_ERR_SUCCESS);
    uint32_t count = 0;
    EXPECT_EQ(TLGetNumInterfaces(tl_, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(TLOpen(nullptr), GC_ERR_INVALID_PARAMETER);
    uint64_t iface = 0;
    // A null ID is refused here as a bad parameter, whereas TransportLayer::OpenInterface itself
    // reports it as an invalid ID.
    EXPECT_EQ(TLOpenInterface(tl_, nullptr, &iface), GC_ERR_INVALID_PARAMETER);

    char id[1024] = {};
    uint64_t size = sizeof id;
    // Any listed interface will do, and index 0 exists because the test family is registered.
    ASSERT_EQ(TLGetInterfaceID(tl_, 0, id, &size), GC_ERR_SUCCESS);
    ASSERT_EQ(TLOpenInterface(tl_, id, &iface), GC_ERR_SUCCESS);
    // An interface handle is not a transport layer, and a transport layer is not an interface.
    EXPECT_EQ(TLGetNumInterfaces(iface, &count), GC_ERR_ERROR);
    // A live handle of the wrong kind gives GC_ERR_ERROR, which keeps it distinct from a handle
    // that no longer exists.
    EXPECT_EQ(TLUpdateInterfaceList(iface, &changed), GC_ERR_ERROR);
    // The refused close must leave the interface open, as the successful IFClose below confirms.
    EXPECT_EQ(TLClose(iface), GC_ERR_ERROR);
    EXPECT_EQ(IFClose(tl_), GC_ERR_ERROR);
    EXPECT_EQ(IFClose(iface), GC_ERR_SUCCESS);
    // Once closed, the same handle is no longer of the wrong kind but unknown, so the error
    // changes.
    EXPECT_EQ(TLGetNumInterfaces(iface, &count), GC_ERR_INVALID_HANDLE);
}

}  // namespace
}  // namespace zembrak::GenTL
