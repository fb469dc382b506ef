#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace zembrak::GenTL {

// One host network adapter. IPv4 values are 32-bit words in network byte order, so the first octet
// is the lowest byte.
struct NetworkAdapterRecord {
    static constexpr std::size_t kNameSize = 128;

    struct AddressPair {
        uint32_t address = 0;
        uint32_t mask = 0;
        bool operator==(const AddressPair&) const = default;
    };

    std::array<uint8_t, 6> mac{};
    std::vector<AddressPair> addresses;
    std::vector<uint32_t> gateways;
    uint32_t mtu = 1500;
    bool up = false;
    std::array<char, kNameSize> adapterName{};
    std::array<char, kNameSize> friendlyName{};
    std::array<char, kNameSize> description{};

    // Stores text cut to 127 characters plus the terminating zero.
    static void SetName(std::array<char, kNameSize>& field, std::string_view text);
};

}  // namespace zembrak::GenTL
