#pragma once

#include <cstddef>
#include <cstdint>

#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI {

// The 248-byte discovery acknowledge a network camera sends, byte for byte as it arrived: numbers stay
// big-endian, addresses are four bytes in network order, texts are zero-padded and need not be
// terminated. GEVCameraInfo, HXSCameraInfo and JWDCameraInfo share this layout.
struct ZBK_API DiscoveryAckFields {
    uint16_t spec_version_major;
    uint16_t spec_version_minor;
    uint32_t device_mode;
    uint16_t reserved_0;
    uint16_t device_MAC_address_h;
    uint32_t device_MAC_address_l;
    uint32_t IP_config_options;
    uint32_t IP_config_current;
    uint32_t reserved_1;
    uint32_t reserved_2;
    uint32_t reserved_3;
    unsigned char current_IP[4];
    uint32_t reserved_4;
    uint32_t reserved_5;
    uint32_t reserved_6;
    unsigned char current_subnet_mask[4];
    uint32_t reserved_7;
    uint32_t reserved_8;
    uint32_t reserved_9;
    unsigned char default_gateway[4];
    char manufacturer_name[32];
    char model_name[32];
    char device_version[32];
    char manufacturer_specific_information[48];
    char serial_number[16];
    char user_defined_name[16];
};

static_assert(sizeof(DiscoveryAckFields) == 248);
static_assert(offsetof(DiscoveryAckFields, device_MAC_address_h) == 10);
static_assert(offsetof(DiscoveryAckFields, reserved_3) == 32);
static_assert(offsetof(DiscoveryAckFields, current_IP) == 36);
static_assert(offsetof(DiscoveryAckFields, current_subnet_mask) == 52);
static_assert(offsetof(DiscoveryAckFields, default_gateway) == 68);
static_assert(offsetof(DiscoveryAckFields, model_name) == 104);
static_assert(offsetof(DiscoveryAckFields, serial_number) == 216);
static_assert(offsetof(DiscoveryAckFields, user_defined_name) == 232);

}  // namespace zembrak::CameraAPI
