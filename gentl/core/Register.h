#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zembrak::GenTL {

// A module's own pseudo-registers: one zero-filled block covering [base, base + length).
class Register {
public:
    Register() = default;
    virtual ~Register();

    // Sizes the block to cover every <Address> of a description, each register taken as 4 bytes wide.
    // 0 on success, -1 when the text names no register (the block is then left as it was).
    int InitFromXML(std::string_view description);

    // Replaces the block with length zero bytes starting at base.
    void Resize(uint32_t base, uint32_t length);

    uint32_t BaseAddress() const { return base_; }
    uint32_t Length() const { return static_cast<uint32_t>(store_.size()); }

    // True when [address, address + width) lies wholly inside the block.
    bool Contains(uint64_t address, uint64_t width) const;
    // The bytes of [address, address + width), or an empty span when they are not wholly inside.
    std::span<uint8_t> At(uint64_t address, uint64_t width);
    std::span<const uint8_t> At(uint64_t address, uint64_t width) const;

private:
    uint32_t base_ = 0;
    std::vector<uint8_t> store_;
};

}  // namespace zembrak::GenTL
