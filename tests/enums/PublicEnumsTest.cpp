// The camera and node-map enumerations are part of the binary interface: signed 32-bit, unscoped
// (so they convert to int, which the Python bindings rely on for comparisons with plain integers).

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

#include "ZembrakCameraAPI/CameraTypes.h"
#include "ZembrakCameraAPI/GenICam/NodeMapTypes.h"

namespace {

template <typename... E>
constexpr bool AllSigned32Unscoped() {
    return ((std::is_same_v<std::underlying_type_t<E>, int32_t> && std::is_convertible_v<E, int32_t>)&&...);
}

namespace api = zembrak::CameraAPI;
namespace gc = zembrak::CameraAPI::GenICam;

static_assert(
    AllSigned32Unscoped<api::InterfaceType, api::AccessMode, api::StreamProtocol, api::PeripheralDeviceType,
                        api::BufferMode, api::SeverityLevel, api::DeviceEvent>());
static_assert(AllSigned32Unscoped<gc::FeatureType, gc::AccessMode, gc::Visibility, gc::IntRepresentation,
                                  gc::FloatRepresentation, gc::IncMode, gc::Endianess, gc::Sign>());

TEST(PublicEnums, CodesAboveInt32MaxAreTheirUnsignedPatterns) {
    EXPECT_EQ(static_cast<uint32_t>(api::SL_FATAL), 0x80000000u);
    EXPECT_EQ(static_cast<uint32_t>(api::ZU3), 0xF001u);
    EXPECT_EQ(static_cast<int32_t>(gc::TUnknown), -1);
}

TEST(PublicEnums, CameraAndNodeMapAccessModesAreDistinctTypes) {
    static_assert(!std::is_same_v<api::AccessMode, gc::AccessMode>);
    EXPECT_EQ(static_cast<int32_t>(api::AM_CONTROL), 3);
    EXPECT_EQ(static_cast<int32_t>(gc::WO), 2);
}

}  // namespace
