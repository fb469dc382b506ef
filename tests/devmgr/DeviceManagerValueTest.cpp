// Copy semantics of Handle, CameraInfo and the discovery records, the address texts and synthetic records
// of the device manager, its free-address search, and what a manager without Update answers. Nothing here
// touches a network: Update and the direct lookup run only in the namespace tests.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "ZembrakCameraAPI/CameraInfo.h"
#include "ZembrakCameraAPI/DeviceManager.h"
#include "ZembrakCameraAPI/GEVCameraInfo.h"
#include "ZembrakCameraAPI/HXSCameraInfo.h"
#include "ZembrakCameraAPI/Handle.h"
#include "ZembrakCameraAPI/HostControllerInfo.h"
#include "ZembrakCameraAPI/JWDCameraInfo.h"
#include "ZembrakCameraAPI/NetworkAdapterInfo.h"
#include "ZembrakCameraAPI/U3VCameraInfo.h"
#include "ZembrakCameraAPI/ZU3CameraInfo.h"
#include "ZembrakCameraAPI/internal/CameraInfoRecord.h"
#include "ZembrakCameraAPI/internal/DeviceManager_impl.h"
#include "gentl/core/HandleTable.h"
#include "platform/ICMPEcho.h"

namespace {

using namespace zembrak::CameraAPI;
using IPv4 = DeviceManager_impl::IPv4;

// Builds a filled handle through the same FillHandleFields the manager code offers, with fixed
// type, address and model, so a test varies only the id text. The interface handle 7 is never
// looked up here; it is only carried along and compared.
Handle Filled(const char* id, uint64_t interfaceHandle = 7) {
    Handle h;
    DeviceManager_impl::FillHandleFields(h, id, GEV, interfaceHandle, "198.18.0.2", "SimGEV");
    return h;
}

TEST(HandleTest, FreshHandleIsUndefinedWithoutDescriptor) {
    const Handle h;
    EXPECT_EQ(h.GetInterfaceType(), IF_UNDEFINED);
    EXPECT_EQ(h.GetDescriptor(), nullptr);
    EXPECT_EQ(h.GetInterfaceHandle(), nullptr);
    EXPECT_STREQ(h.GetIPAddress(), "");
    EXPECT_STREQ(h.GetModelName(), "");
}

// Copying is tried both ways, by assignment and by construction, and then the objects are
// destroyed in an order chosen by hand. The heap objects exist for that: a reset ends a handle's
// life in the middle of the test, while the assigned copy on the stack lives on.
TEST(HandleTest, CopiesOwnTheirDescriptorAndOutliveTheSourceInAnyOrder) {
    auto source = std::make_unique<Handle>(Filled("ZembrakGenTL_Device_SimGEV_02:5a:42:00:00:01"));
    Handle assigned;
    assigned = *source;
    auto constructed = std::make_unique<Handle>(*source);
    // These compare addresses, not texts. If two handles held the same buffer, the first to be
    // destroyed would leave the other with a dangling descriptor.
    EXPECT_NE(assigned.GetDescriptor(), source->GetDescriptor());
    EXPECT_NE(constructed->GetDescriptor(), source->GetDescriptor());
    EXPECT_STREQ(static_cast<const char*>(assigned.GetDescriptor()),
                 "ZembrakGenTL_Device_SimGEV_02:5a:42:00:00:01");
    EXPECT_EQ(assigned.GetInterfaceType(), GEV);
    // Unlike the descriptor, the interface handle is a plain value, so source and copy must hold
    // the same one.
    EXPECT_EQ(assigned.GetInterfaceHandle(), source->GetInterfaceHandle());
    EXPECT_STREQ(assigned.GetIPAddress(), "198.18.0.2");
    EXPECT_STREQ(assigned.GetModelName(), "SimGEV");

    // The source goes first, then a copy: the other copy keeps its text.
    source.reset();
    constructed.reset();
    EXPECT_STREQ(static_cast<const char*>(assigned.GetDescriptor()),
                 "ZembrakGenTL_Device_SimGEV_02:5a:42:00:00:01");

    // Destroying the assigned copy leaves the source intact.
    Handle keep = Filled("KEEP");
    {
        // The temporary takes its copy of "KEEP" and is destroyed at the closing brace, so the
        // check below reads the source after a copy has released its own text.
        Handle temporary;
        temporary = keep;
    }
    EXPECT_STREQ(static_cast<const char*>(keep.GetDescriptor()), "KEEP");
}

// Two edge cases of assignment. Assigning from an empty handle must clear what the target held,
// not skip the copy because there is no text. Self-assignment must not release the text before
// copying it.
TEST(HandleTest, AssigningAnEmptyHandleDropsTheDescriptorAndSelfAssignmentKeepsIt) {
    Handle target = Filled("A");
    target = Handle();
    EXPECT_EQ(target.GetDescriptor(), nullptr);
    EXPECT_EQ(target.GetInterfaceType(), IF_UNDEFINED);

    Handle self = Filled("SELF");
    const void* before = self.GetDescriptor();
    // Going through a reference gives operator= its own object as the source, without the literal
    // self = self that compilers warn about.
    Handle& alias = self;
    self = alias;
    // The same pointer is required, not just the same text: self-assignment must not even allocate
    // the descriptor anew, since a caller may still hold the old pointer.
    EXPECT_EQ(self.GetDescriptor(), before);
    EXPECT_STREQ(static_cast<const char*>(self.GetDescriptor()), "SELF");
}

TEST(CameraInfoTest, FreshRecordIsEmptyAndCopiesAreIndependent) {
    const CameraInfo fresh;
    // A fresh record answers with empty strings, not null. EXPECT_STREQ tells the two apart, so
    // callers may print or compare these texts without a null check.
    for (const char* text : {fresh.GetID(), fresh.GetManufacturer(), fresh.GetModelName(),
                             fresh.GetTransportLayer(), fresh.GetDisplayName(), fresh.GetUserDefinedName(),
                             fresh.GetSerialNumber(), fresh.GetDeviceVersion()}) {
        EXPECT_STREQ(text, "");
    }
    EXPECT_EQ(fresh.GetAccessStatus(), 0);
    EXPECT_EQ(fresh.GetTimestampFrequency(), 0u);

    auto source = std::make_unique<CameraInfo>();
    // Same text in every field keeps the check short; pointers must still differ per object.
    CameraInfo assigned;
    assigned = *source;
    auto copy = std::make_unique<CameraInfo>(*source);
    // Both texts are empty here, so only the addresses can show independence. A getter that
    // returned one shared "" for all empty fields would fail this check.
    EXPECT_NE(copy->GetID(), source->GetID());
    EXPECT_NE(assigned.GetModelName(), source->GetModelName());
    source.reset();
    EXPECT_STREQ(copy->GetSerialNumber(), "");
    copy.reset();
    EXPECT_STREQ(assigned.GetTransportLayer(), "");
}

TEST(DiscoveryRecordTest, LayoutCopyAndMoveKeepAll248Bytes) {
    // The sizes are fixed at compile time, since the byte loops and memcmp calls below treat a
    // record as exactly 248 raw bytes. A field added or padded differently stops the build here.
    static_assert(sizeof(GEVCameraInfo) == 248 && sizeof(HXSCameraInfo) == 248 &&
                  sizeof(JWDCameraInfo) == 248);
    static_assert(sizeof(ZU3CameraInfo) == 114);
    static_assert(std::is_standard_layout_v<GEVCameraInfo>);
    GEVCameraInfo source;
    const auto* raw = reinterpret_cast<const unsigned char*>(&source);
    // Default construction must zero the whole record, including bytes that belong to no named
    // field a test would look at.
    EXPECT_TRUE(std::all_of(raw, raw + 248, [](unsigned char b) { return b == 0; }));
    auto* bytes = reinterpret_cast<unsigned char*>(&source);
    for (size_t i = 0; i < 248; ++i) {
        // Since 7 is odd, i * 7 + 1 cut to a byte repeats only after 256 steps, so all 248 bytes
        // differ from each other. A copy that shifted, swapped or repeated bytes would therefore
        // be noticed.
        bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    // Pins current_IP to offset 36: 36 * 7 + 1 is 253, a value no other byte of the record has.
    // The synthetic record test further down writes its address to the same offset.
    EXPECT_EQ(source.current_IP[0], static_cast<unsigned char>(36 * 7 + 1));
    GEVCameraInfo copied(source);
    GEVCameraInfo assigned;
    assigned = source;
    GEVCameraInfo moved;
    moved = std::move(source);
    // bytes still points into source, so the others are compared with what source holds after the
    // move. Moving must therefore act as a plain copy: a move that cleared source would make
    // copied, assigned and moved differ from it.
    for (const auto* record : {&copied, &assigned, &moved, &source}) {
        EXPECT_EQ(std::memcmp(record, bytes, 248), 0);
    }
    // The two other families get one marked byte each. The HXS record is moved and must keep its
    // mark, like the GEV record above; the JWD record is copied.
    HXSCameraInfo hxs;
    hxs.serial_number[0] = 'H';
    JWDCameraInfo jwd;
    jwd.model_name[0] = 'J';
    HXSCameraInfo hxsCopy;
    hxsCopy = std::move(hxs);
    JWDCameraInfo jwdCopy;
    jwdCopy = jwd;
    EXPECT_EQ(hxsCopy.serial_number[0], 'H');
    EXPECT_EQ(hxs.serial_number[0], 'H');
    EXPECT_EQ(jwdCopy.model_name[0], 'J');

    HostControllerInfo host;
    HostControllerInfo hostCopy(host);
    hostCopy = host;
}

// Both checks are made at compile time. A manager closes its transport layer when it is destroyed,
// so two managers sharing one handle would both try to close it.
TEST(DeviceManagerTest, CannotBeCopied) {
    static_assert(!std::is_copy_constructible_v<DeviceManager>);
    static_assert(!std::is_copy_assignable_v<DeviceManager>);
}

TEST(DeviceManagerTest, WithoutUpdateThereAreNoCamerasAndEveryIndexIsRefused) {
    // The handle table is shared by the whole process and may already hold entries, so the test
    // compares with the count before the manager instead of expecting zero. The inner block makes
    // the manager's destructor run before the final count.
    const auto before = zembrak::GenTL::HandleTable::Instance().RegisteredCount();
    {
        DeviceManager manager;
        // An assertion, not an expectation: with a zero handle the lookup that follows would say
        // nothing about the manager.
        ASSERT_NE(manager.Body()->TransportLayerHandle(), 0u);
        EXPECT_NE(
            zembrak::GenTL::HandleTable::Instance().Lookup(manager.Body()->TransportLayerHandle()).get(),
            nullptr);
        // Starting from 99 shows that the call writes the zero itself; a call that succeeded
        // without touching the output would leave 99.
        unsigned count = 99;
        EXPECT_EQ(manager.GetNumberOfCameras(&count), ZBK_OK);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(manager.GetNumberOfCameras(nullptr), ZBK_ERROR_INVALID_ARGUMENT);

        // With an empty list even index 0 is past the end. The refused call must leave the
        // caller's handle as it was, which the descriptor text shows.
        Handle handle = Filled("UNCHANGED");
        EXPECT_EQ(manager.GetCameraHandle(0, &handle), ZBK_ERROR_INVALID_VALUE);
        EXPECT_STREQ(static_cast<const char*>(handle.GetDescriptor()), "UNCHANGED");
        EXPECT_EQ(manager.GetCameraHandle(0, nullptr), ZBK_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(manager.GetCameraHandleBySerial(nullptr, &handle), ZBK_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(manager.GetCameraHandleBySerial("S1", nullptr), ZBK_ERROR_INVALID_ARGUMENT);
        // Here both arguments are valid and the search simply finds nothing, which has a code of
        // its own. The lines above show that a null argument is reported as such, not as a failed
        // search.
        EXPECT_EQ(manager.GetCameraHandleBySerial("S1", &handle), ZBK_ERROR_FAILED_TO_GET_HANDLE);
        EXPECT_EQ(manager.GetCameraHandleByIPAddress(nullptr, &handle), ZBK_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(manager.GetCameraHandleByIPAddress("198.18.0.2", nullptr), ZBK_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(manager.GetCameraHandleByIPAddressDirect(nullptr, &handle, GEV),
                  ZBK_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(manager.GetCameraHandleByIPAddressDirect("198.18.0.2", nullptr, GEV),
                  ZBK_ERROR_INVALID_ARGUMENT);
        // These types have no direct lookup and are refused by type, although address and handle
        // are both valid. GEV, HXS and JWD are left out of the list.
        for (const InterfaceType type : {ZBK, ZU3, U3V, IF_UNDEFINED, ONVIF, RTSP}) {
            EXPECT_EQ(manager.GetCameraHandleByIPAddressDirect("198.18.0.2", &handle, type),
                      ZBK_ERROR_NOT_IMPLEMENTED)
                << type;
        }

        CameraInfo info;
        // For an index past the list this overload answers ZBK_ERROR_FAILED, while the family
        // overloads below answer ZBK_ERROR_INVALID_VALUE. Callers that tell the codes apart depend
        // on that difference.
        EXPECT_EQ(manager.GetCameraInfo(0, &info), ZBK_ERROR_FAILED);
        EXPECT_EQ(manager.GetCameraInfo(0, static_cast<CameraInfo*>(nullptr)), ZBK_ERROR_INVALID_ARGUMENT);
        GEVCameraInfo gev;
        gev.current_IP[0] = 42;
        HostControllerInfo host;
        // The family records: an index past the list is refused like a handle's, and the record stays as
        // it was.
        EXPECT_EQ(manager.GetCameraInfo(0, &gev, nullptr), ZBK_ERROR_INVALID_VALUE);
        EXPECT_EQ(gev.current_IP[0], 42);
        ZU3CameraInfo zu3{};
        zu3.model_name[0] = 'k';
        EXPECT_EQ(manager.GetCameraInfo(3, &zu3, &host), ZBK_ERROR_INVALID_VALUE);
        EXPECT_EQ(zu3.model_name[0], 'k');
        EXPECT_EQ(manager.GetCameraInfo(0, static_cast<GEVCameraInfo*>(nullptr), nullptr),
                  ZBK_ERROR_INVALID_ARGUMENT);
        U3VCameraInfo u3v{};
        // The list is empty, yet the answer is not the one for a bad index: for this record type
        // the call is refused whatever the index.
        EXPECT_EQ(manager.GetCameraInfo(0, &u3v, &host), ZBK_ERROR_NOT_IMPLEMENTED);
        // Nothing listed: ForceIP has nothing to address, says so and sends nothing.
        EXPECT_EQ(manager.SendForceIP(0, "198.18.0.9", nullptr, nullptr), ZBK_ERROR_INVALID_VALUE);
        EXPECT_EQ(manager.SendForceIP("user", "secret", 0, "198.18.0.9", nullptr, nullptr),
                  ZBK_ERROR_INVALID_VALUE);
    }
    // The manager's transport layer is closed with it.
    EXPECT_EQ(zembrak::GenTL::HandleTable::Instance().RegisteredCount(), before);
}

// The comparison covers four bytes, the three letters and the terminator. "GEVX" matches three
// letters but has an X where the zero must be, "GE" ends one letter early, and "gev" fails because
// case counts.
TEST(DeviceManagerTest, InterfaceTypeFromTLTypeComparesThreeLettersAndTheZero) {
    const std::pair<const char*, InterfaceType> cases[] = {
        {"GEV", GEV},       {"U3V", U3V},        {"ZU3", ZU3},           {"JWD", JWD},
        {"HXS", HXS},       {"ZBK", ZBK},        {"GEVX", IF_UNDEFINED}, {"gev", IF_UNDEFINED},
        {"", IF_UNDEFINED}, {"GE", IF_UNDEFINED}};
    for (const auto& [text, type] : cases) {
        EXPECT_EQ(DeviceManager_impl::InterfaceTypeFromTLType(text), type) << text;
    }
    EXPECT_EQ(DeviceManager_impl::InterfaceTypeFromTLType(nullptr), IF_UNDEFINED);
}

TEST(DeviceManagerTest, AddressTextsAreReadAsUpToFourDecimalOctets) {
    struct Case {
        const char* text;
        int count;
        IPv4 octets;
    };
    const Case cases[] = {
        {"192.168.1.20", 4, {192, 168, 1, 20}},
        {"192.168.1", 3, {192, 168, 1, 0}},
        {"10.0.0.5x", 4, {10, 0, 0, 5}},
        {"255.255.255.255", 4, {255, 255, 255, 255}},
        {"1.2.3.256", 3, {1, 2, 3, 0}},
        {"1.2.300.4", 2, {1, 2, 0, 0}},
        {"", 0, {0, 0, 0, 0}},
        {"abc", 0, {0, 0, 0, 0}},
        {"1..2.3", 1, {1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        IPv4 out{9, 9, 9, 9};
        EXPECT_EQ(DeviceManager_impl::ParseAddress(c.text, out), c.count) << c.text;
        EXPECT_EQ(out, c.octets) << c.text;
    }
    IPv4 out{};
    EXPECT_EQ(DeviceManager_impl::ParseAddress(nullptr, out), 0);
}

TEST(DeviceManagerTest, AWholeAddressIsFourOctetsAndNothingElse) {
    const std::pair<const char*, std::optional<IPv4>> cases[] = {
        {"192.168.1.20", IPv4{192, 168, 1, 20}},
        {"0.0.0.0", IPv4{0, 0, 0, 0}},
        {"255.255.255.255", IPv4{255, 255, 255, 255}},
        {"010.0.0.5", IPv4{10, 0, 0, 5}},
        {"192.168.1", std::nullopt},
        {"192.168.1.", std::nullopt},
        {"192.168.1.20.", std::nullopt},
        {"192.168.1.20.7", std::nullopt},
        {"10.0.0.5x", std::nullopt},
        {"10.0.0.5 ", std::nullopt},
        {" 10.0.0.5", std::nullopt},
        {"1.2.3.256", std::nullopt},
        {"1.2.3.0256", std::nullopt},
        {"1..2.3", std::nullopt},
        {"-1.2.3.4", std::nullopt},
        {"garbage", std::nullopt},
        {"", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(DeviceManager_impl::ParseWholeAddress(text), expected) << (text ? text : "(null)");
    }
}

// The addresses a ForceIP may give a camera, judged in the subnet of the mask sent with them, and the
// gateways that may go with them.
TEST(DeviceManagerTest, ForceIPTakesOnlyHostAddressesOfTheSubnetWholeMasksAndGatewaysWithin) {
    // The number in a name is the count of leading one bits. In the last octet 128, 252, 254 and
    // 255 leave 7, 2, 1 and 0 bits for hosts, which is what the edge cases below turn on.
    const IPv4 c16{255, 255, 0, 0};
    const IPv4 c24{255, 255, 255, 0};
    const IPv4 c25{255, 255, 255, 128};
    const IPv4 c30{255, 255, 255, 252};
    const IPv4 c31{255, 255, 255, 254};
    const IPv4 c32{255, 255, 255, 255};
    const struct {
        IPv4 address;
        IPv4 mask;
        bool host;
    } addresses[] = {
        {{198, 18, 0, 77}, c24, true},
        {{198, 18, 0, 1}, c24, true},
        {{198, 18, 0, 254}, c24, true},
        {{169, 254, 7, 7}, c16, true},
        {{198, 18, 1, 0}, c16, true},  // .0 and .255 are hosts of a wider subnet
        {{198, 18, 0, 255}, c16, true},
        {{10, 0, 0, 1}, c31, true},  // a /31 has no network or broadcast address
        {{10, 0, 0, 0}, c31, true},
        {{10, 0, 0, 7}, c32, true},
        {{223, 255, 255, 1}, c24, true},
        {{198, 18, 0, 0}, c24, false},    // network address
        {{198, 18, 0, 255}, c24, false},  // subnet broadcast
        {{198, 18, 0, 0}, c16, false},
        {{198, 18, 255, 255}, c16, false},
        {{10, 0, 0, 4}, c30, false},
        {{10, 0, 0, 7}, c30, false},
        {{255, 255, 255, 255}, c24, false},  // limited broadcast
        {{0, 0, 0, 0}, c24, false},
        {{0, 1, 2, 3}, c24, false},
        {{127, 0, 0, 1}, c24, false},
        {{127, 1, 2, 3}, c16, false},
        {{224, 0, 0, 1}, c24, false},  // multicast
        {{239, 255, 255, 250}, c24, false},
        {{240, 0, 0, 1}, c24, false},  // reserved
    };
    for (const auto& c : addresses) {
        // The int casts make the octets print as numbers instead of characters. The last two
        // octets of the mask are enough to tell the rows apart, as all masks in this table begin
        // with 255.255.
        EXPECT_EQ(DeviceManager_impl::IsHostAddress(c.address, c.mask), c.host)
            << int(c.address[0]) << "." << int(c.address[1]) << "." << int(c.address[2]) << "."
            << int(c.address[3]) << " mask " << int(c.mask[2]) << "." << int(c.mask[3]);
    }
    const std::pair<IPv4, bool> masks[] = {
        {c24, true},
        {c16, true},
        {IPv4{255, 255, 255, 255}, true},
        {IPv4{128, 0, 0, 0}, true},
        {IPv4{255, 255, 255, 252}, true},
        {IPv4{0, 0, 0, 0}, false},
        {IPv4{255, 0, 255, 0}, false},
        {IPv4{0, 255, 255, 255}, false},
        {IPv4{255, 255, 255, 253}, false},
    };
    for (const auto& [mask, valid] : masks) {
        EXPECT_EQ(DeviceManager_impl::IsSubnetMask(mask), valid)
            << int(mask[0]) << "." << int(mask[1]) << "." << int(mask[2]) << "." << int(mask[3]);
    }

    // The default gateways it may be sent with them: none, or a host address of its new subnet.
    const IPv4 none{};
    const IPv4 camera{198, 18, 0, 77};
    const struct {
        IPv4 gateway;
        IPv4 address;
        IPv4 mask;
        bool accepted;
    } cases[] = {
        {none, camera, c24, true},
        {{198, 18, 0, 1}, camera, c24, true},
        {{198, 18, 0, 254}, camera, c24, true},
        {camera, camera, c24, true},  // a host of the subnet, if an odd one
        {{198, 18, 7, 0}, camera, c16, true},
        {{198, 18, 0, 255}, camera, c16, true},
        {{10, 0, 0, 5}, {10, 0, 0, 6}, c30, true},
        {{198, 18, 0, 0}, camera, c24, false},    // the subnet's network address
        {{198, 18, 0, 255}, camera, c24, false},  // its broadcast address
        {{198, 18, 255, 255}, camera, c16, false},
        {{198, 18, 1, 1}, camera, c24, false},  // outside the subnet
        {{198, 19, 0, 1}, camera, c16, false},
        {{192, 168, 0, 1}, camera, c24, false},
        {{198, 18, 0, 1}, {198, 18, 0, 200}, c25, false},  // .1 lies in the lower half
        {{10, 0, 0, 4}, {10, 0, 0, 6}, c30, false},
        {{10, 0, 0, 7}, {10, 0, 0, 6}, c30, false},
        {{255, 255, 255, 255}, camera, c24, false},  // limited broadcast
        {{224, 0, 0, 1}, camera, c24, false},        // multicast
        {{239, 255, 255, 250}, camera, c24, false},
        {{240, 0, 0, 1}, camera, c24, false},                        // reserved
        {{127, 0, 0, 1}, {10, 0, 0, 6}, IPv4{128, 0, 0, 0}, false},  // in the subnet, but loopback
        {{0, 0, 0, 1}, {10, 0, 0, 6}, IPv4{128, 0, 0, 0}, false},
        // Subnets of one or two addresses: no room for a router beside the camera.
        {none, {10, 0, 0, 0}, c31, true},
        {{10, 0, 0, 1}, {10, 0, 0, 0}, c31, false},
        {{10, 0, 0, 0}, {10, 0, 0, 0}, c31, false},
        {none, {10, 0, 0, 7}, c32, true},
        {{10, 0, 0, 7}, {10, 0, 0, 7}, c32, false},
    };
    const auto text = [](const IPv4& a) {
        return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
               std::to_string(a[3]);
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceManager_impl::IsGatewayFor(c.gateway, c.address, c.mask), c.accepted)
            << text(c.gateway) << " for " << text(c.address) << " mask " << text(c.mask);
    }
    // The gateway chosen when none is given: .1 of the new address where that is one, else none.
    const struct {
        IPv4 address;
        IPv4 mask;
        IPv4 gateway;
    } defaults[] = {
        {camera, c24, {198, 18, 0, 1}},
        {{169, 254, 7, 7}, c24, {169, 254, 7, 1}},
        {{198, 18, 5, 7}, c16, {198, 18, 5, 1}},
        {{198, 18, 0, 1}, c24, {198, 18, 0, 1}},
        {{198, 18, 0, 100}, c25, {198, 18, 0, 1}},
        {{198, 18, 0, 200}, c25, none},
        {{10, 0, 0, 6}, c30, none},
        {{10, 0, 0, 2}, c30, {10, 0, 0, 1}},
        {{10, 0, 0, 0}, c31, none},
        {{10, 0, 0, 1}, c31, none},
        {{10, 0, 0, 7}, c32, none},
    };
    for (const auto& d : defaults) {
        EXPECT_EQ(DeviceManager_impl::DefaultGateway(d.address, d.mask), d.gateway)
            << text(d.address) << " mask " << text(d.mask);
    }
}

// What a manager refuses before it looks anything up: nothing here reaches an interface.
TEST(DeviceManagerTest, RefusedArgumentsGiveTheirCodes) {
    // One manager without Update serves all rows. Its list stays empty, so any index is past the
    // end, and a row that expects ZBK_ERROR_INVALID_ARGUMENT also shows that the argument was
    // judged before the index.
    DeviceManager manager;
    Handle handle;
    CameraInfo info;
    U3VCameraInfo u3v{};
    HostControllerInfo host;
    // The family records and the adapter carry a mark each, which a refused call must leave.
    GEVCameraInfo gev{};
    HXSCameraInfo hxs{};
    JWDCameraInfo jwd{};
    ZU3CameraInfo zu3{};
    gev.model_name[0] = 'g';
    hxs.model_name[0] = 'h';
    jwd.model_name[0] = 'j';
    zu3.model_name[0] = 'z';
    NetworkAdapterInfo adapter;
    // The calls are stored as lambdas and run only in the loop below. They capture by reference,
    // so all rows share the records declared above, and a mark damaged by any row is still damaged
    // when the marks are checked at the end. The call text only labels a failure.
    struct Case {
        const char* call;
        std::function<Error()> run;
        ErrorType expected;
    };
    const Case cases[] = {
        {"GetNumberOfCameras(null)", [&] { return manager.GetNumberOfCameras(nullptr); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"GetCameraHandle(0, null)", [&] { return manager.GetCameraHandle(0, nullptr); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"GetCameraHandleBySerial(null)", [&] { return manager.GetCameraHandleBySerial(nullptr, &handle); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"GetCameraHandleByIPAddress(null)",
         [&] { return manager.GetCameraHandleByIPAddress(nullptr, &handle); }, ZBK_ERROR_INVALID_ARGUMENT},
        {"GetCameraHandleByIPAddress(three octets)",
         [&] { return manager.GetCameraHandleByIPAddress("198.18.0", &handle); }, ZBK_ERROR_INVALID_ARGUMENT},
        {"GetCameraHandleByIPAddress(garbage)",
         [&] { return manager.GetCameraHandleByIPAddress("garbage", &handle); }, ZBK_ERROR_INVALID_ARGUMENT},
        {"GetCameraHandleByIPAddressDirect(type 77)",
         [&] { return manager.GetCameraHandleByIPAddressDirect("198.18.0.2", &handle, InterfaceType(77)); },
         ZBK_ERROR_NOT_IMPLEMENTED},
        {"GetCameraInfo(CameraInfo null)",
         [&] { return manager.GetCameraInfo(0, static_cast<CameraInfo*>(nullptr)); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"GetCameraInfo(GEV null)",
         [&] { return manager.GetCameraInfo(0, static_cast<GEVCameraInfo*>(nullptr), nullptr); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"GetCameraInfo(HXS null)",
         [&] { return manager.GetCameraInfo(0, static_cast<HXSCameraInfo*>(nullptr), nullptr); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"GetCameraInfo(JWD null)",
         [&] { return manager.GetCameraInfo(0, static_cast<JWDCameraInfo*>(nullptr), nullptr); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"GetCameraInfo(ZU3 null)",
         [&] { return manager.GetCameraInfo(0, static_cast<ZU3CameraInfo*>(nullptr), &host); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"GetCameraInfo(U3V)", [&] { return manager.GetCameraInfo(0, &u3v, &host); },
         ZBK_ERROR_NOT_IMPLEMENTED},
        {"GetCameraInfo(index past the list)", [&] { return manager.GetCameraInfo(0, &info); },
         ZBK_ERROR_FAILED},
        {"GetCameraInfo(GEV, index past the list)", [&] { return manager.GetCameraInfo(0, &gev, &adapter); },
         ZBK_ERROR_INVALID_VALUE},
        {"GetCameraInfo(HXS, index past the list)", [&] { return manager.GetCameraInfo(0, &hxs, nullptr); },
         ZBK_ERROR_INVALID_VALUE},
        {"GetCameraInfo(JWD, index past the list)", [&] { return manager.GetCameraInfo(7, &jwd, &adapter); },
         ZBK_ERROR_INVALID_VALUE},
        {"GetCameraInfo(ZU3, index past the list)", [&] { return manager.GetCameraInfo(0, &zu3, &host); },
         ZBK_ERROR_INVALID_VALUE},
        {"SendForceIP(index past the list)",
         [&] { return manager.SendForceIP(0, "198.18.0.9", nullptr, nullptr); }, ZBK_ERROR_INVALID_VALUE},
        {"SendForceIP(ip garbage)", [&] { return manager.SendForceIP(0, "garbage", nullptr, nullptr); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"SendForceIP(ip of three octets)",
         [&] { return manager.SendForceIP(0, "198.18.0", nullptr, nullptr); }, ZBK_ERROR_INVALID_ARGUMENT},
        {"SendForceIP(mask garbage)", [&] { return manager.SendForceIP(0, nullptr, "255.255.x.0", nullptr); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"SendForceIP(gateway garbage)",
         [&] { return manager.SendForceIP(0, "198.18.0.9", nullptr, "198.18.0.1.1"); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"SendForceIP(user null)",
         [&] { return manager.SendForceIP(nullptr, "pw", 0, nullptr, nullptr, nullptr); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"SendForceIP(password null)",
         [&] { return manager.SendForceIP("user", nullptr, 0, nullptr, nullptr, nullptr); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"SendForceIP(credentials, ip garbage)",
         [&] { return manager.SendForceIP("user", "pw", 0, "1.2.3.4x", nullptr, nullptr); },
         ZBK_ERROR_INVALID_ARGUMENT},
        // Addresses no camera can have are refused before the index is looked at.
        {"SendForceIP(limited broadcast)",
         [&] { return manager.SendForceIP(0, "255.255.255.255", nullptr, nullptr); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"SendForceIP(subnet broadcast)",
         [&] { return manager.SendForceIP(0, "198.18.255.255", "255.255.0.0", nullptr); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"SendForceIP(mask with a gap)",
         [&] { return manager.SendForceIP(0, "198.18.0.9", "255.0.255.0", nullptr); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"SendForceIP(credentials, multicast)",
         [&] { return manager.SendForceIP("user", "pw", 0, "224.0.0.1", nullptr, nullptr); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"SendForceIP(credentials, index past the list)",
         [&] { return manager.SendForceIP("user", "pw", 0, "198.18.0.9", nullptr, nullptr); },
         ZBK_ERROR_INVALID_VALUE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.run(), c.expected) << c.call;
    }
    // Read only after all rows have run, so one check per record covers each call that was handed
    // it. The adapter has no text mark; a refused call must leave it without subnets.
    EXPECT_EQ(gev.model_name[0], 'g');
    EXPECT_EQ(hxs.model_name[0], 'h');
    EXPECT_EQ(jwd.model_name[0], 'j');
    EXPECT_EQ(zu3.model_name[0], 'z');
    EXPECT_EQ(adapter.GetNumberOfSubnets(), 0);
}

TEST(DeviceManagerTest, SyntheticRecordOfAGenericDevice) {
    // The record stands in for a discovery answer when only address and mask are known. It has the
    // same 248 bytes as the family records.
    const auto ack = DeviceManager_impl::SyntheticAcknowledge({192, 168, 1, 20}, {255, 255, 255, 0});
    std::array<uint8_t, 248> expected{};
    const uint8_t ip[] = {192, 168, 1, 20};
    const uint8_t mask[] = {255, 255, 255, 0};
    std::memcpy(expected.data() + 36, ip, 4);
    std::memcpy(expected.data() + 52, mask, 4);
    // The address appears a second time at offset 12. The hexadecimal part of the device id below
    // also ends in it: 192, 168, 1 and 20 are c0, a8, 01 and 14. Two generic devices with
    // different addresses thus get different ids.
    std::memcpy(expected.data() + 12, ip, 4);
    // Copies the 14 letters without a terminator; the zeroed array supplies it. Comparing whole
    // arrays afterwards also demands that the remaining bytes of the record are zero.
    std::memcpy(expected.data() + 104, "Generic Device", 14);
    EXPECT_EQ(ack, expected);
    EXPECT_EQ(DeviceManager_impl::SyntheticDeviceId({192, 168, 1, 20}),
              "ZembrakGenTL_Device_Generic Device_00:00:c0:a8:01:14");
}

TEST(FreeAddressTest, CandidatesStayInTheSubnetAndAvoidReservedAndOwnAddresses) {
    const IPv4 adapter{10, 0, 0, 5};
    const IPv4 mask{255, 255, 255, 0};
    std::set<IPv4> probed;
    // Everything is in use: all 300 candidates are probed and none is taken.
    const auto none = DeviceManager_impl::FindFreeAddress(adapter, mask, 12345, [&](const IPv4& a) {
        probed.insert(a);
        return true;
    });
    EXPECT_FALSE(none);
    // A /24 leaves 252 addresses once .0, .1, .255 and the adapter's .5 are taken out. With 300
    // draws some repeat, so the bound asks for a good spread, not for full coverage.
    EXPECT_GT(probed.size(), 100u);
    for (const auto& a : probed) {
        EXPECT_EQ(a[0], 10);
        EXPECT_EQ(a[1], 0);
        EXPECT_EQ(a[2], 0);
        EXPECT_NE(a[3], 0);
        EXPECT_NE(a[3], 1);
        EXPECT_NE(a[3], 255);
        EXPECT_NE(a[3], 5);
    }
    int calls = 0;
    const auto third =
        DeviceManager_impl::FindFreeAddress(adapter, mask, 99, [&](const IPv4&) { return ++calls < 3; });
    ASSERT_TRUE(third);
    EXPECT_EQ(calls, 3);
}

// Every candidate of a subnet, with the answer "in use" for all: what the search would offer.
std::set<IPv4> Candidates(const IPv4& adapter, const IPv4& mask) {
    std::set<IPv4> probed;
    // One run may miss an address by chance, so the draws of 20 seeds are gathered. With up to 300
    // probes each, that is ample for the 125 addresses of the largest case below. The search
    // result is ignored, as nothing is ever reported free.
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        DeviceManager_impl::FindFreeAddress(adapter, mask, seed, [&](const IPv4& a) {
            probed.insert(a);
            return true;
        });
    }
    return probed;
}

TEST(FreeAddressTest, OnlyHostAddressesOfTheSubnetAreOffered) {
    // The offered addresses are x.y.z.first to x.y.z.last without the adapter's own; none when first > last.
    struct Case {
        const char* name;
        IPv4 adapter;
        IPv4 mask;
        int first;
        int last;
    };
    // For the /29 row, 9 and 248 give network .8 and broadcast .15, leaving .9 to .14; without the
    // adapter's own .9 that is .10 to .14. In the /30 row the hosts are .1 and .2, and the adapter
    // holds .1. The /31 and the zero mask offer nothing, so their range runs from 1 to 0.
    const Case cases[] = {
        // The upper half of a /24: .128 is its network address and .255 its broadcast address.
        {"/25 upper", {10, 0, 0, 200}, {255, 255, 255, 128}, 129, 254},
        // The lower half: .0 and .127, and .1 is never offered.
        {"/25 lower", {10, 0, 0, 5}, {255, 255, 255, 128}, 2, 126},
        {"/29", {198, 18, 0, 9}, {255, 255, 255, 248}, 10, 14},
        {"/30 with the adapter on one of its two hosts", {198, 18, 0, 1}, {255, 255, 255, 252}, 2, 2},
        {"/31", {198, 18, 0, 2}, {255, 255, 255, 254}, 1, 0},
        {"mask 0", {198, 18, 0, 2}, {0, 0, 0, 0}, 1, 0},
    };
    for (const auto& c : cases) {
        std::set<IPv4> expected;
        // Here last is the last octet being tried, running up to the field c.last. For a range
        // from 1 to 0 the body never runs and the expected set stays empty.
        for (int last = c.first; last <= c.last; ++last) {
            // Taking the first three octets from the adapter is enough, because the rows that
            // expect addresses have masks of /25 or longer.
            const IPv4 address{c.adapter[0], c.adapter[1], c.adapter[2], static_cast<uint8_t>(last)};
            if (address != c.adapter) {
                expected.insert(address);
            }
        }
        // Comparing the sets works in both directions: an address outside the range and a usable
        // one that is never offered both fail.
        EXPECT_EQ(Candidates(c.adapter, c.mask), expected) << c.name;
    }
}

// With a /32 mask the only address is the adapter's own. The callback would report any candidate
// as free, so an empty result and a count of 0 together show that none was put to it, and that the
// search gives up instead of drawing forever.
TEST(FreeAddressTest, ASubnetWithoutUsableHostsEndsInsteadOfSpinning) {
    int calls = 0;
    const auto found =
        DeviceManager_impl::FindFreeAddress({10, 0, 0, 5}, {255, 255, 255, 255}, 1, [&](const IPv4&) {
            ++calls;
            return false;
        });
    EXPECT_FALSE(found);
    EXPECT_EQ(calls, 0);
}

TEST(ICMPEchoTest, RequestBytesAndChecksum) {
    const uint8_t payload[] = {'z', 'e', 'm', 'b', 'r', 'a', 'k', 0};
    // Identifier and sequence must come out with the high byte first: 0x1234 is sent as 12 34. The
    // eight header bytes and the eight payload bytes, counting the closing zero, make 16.
    const auto request = zembrak::platform::ICMPEcho::BuildRequest(0x1234, 0x0001, payload);
    // Type 8, code 0, checksum, identifier, sequence, then the payload.
    const std::vector<uint8_t> expected = {0x08, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00, 0x01,
                                           'z',  'e',  'm',  'b',  'r',  'a',  'k',  0};
    ASSERT_EQ(request.size(), expected.size());
    // The comparison starts at byte 4 because the expected message holds zeros where the checksum
    // goes. Bytes 2 and 3 are instead proven by the checksum over the whole request below.
    EXPECT_TRUE(std::equal(request.begin() + 4, request.end(), expected.begin() + 4));
    EXPECT_EQ(request[0], 0x08);
    EXPECT_EQ(request[1], 0x00);
    // A correct checksum makes the whole message sum to zero.
    EXPECT_EQ(zembrak::platform::ICMPEcho::Checksum(request), 0);
    // RFC 1071's example words 0001 f203 f4f5 f6f7 sum to ddf2 (before the complement).
    const uint8_t rfc[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    // The words add up to 2ddf0; adding the carry 2 back in gives ddf2, and its complement is
    // 220d. The cast is needed because ~ works on an int and would set the upper bits as well.
    EXPECT_EQ(zembrak::platform::ICMPEcho::Checksum(rfc), static_cast<uint16_t>(~0xddf2));
}

}  // namespace
