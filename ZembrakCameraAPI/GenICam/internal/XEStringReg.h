#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ZembrakCameraAPI/GenICam/internal/XEComplexType.h"

namespace zembrak::CameraAPI::GenICam {

// A block of device memory read and written as NUL-terminated text, in one
// memory access of the register's Length (the transport splits it as its
// packets need).
class XEStringReg : public XEComplexType {
public:
    // A description is untrusted: a Length beyond this is refused like a
    // failed access rather than allocated.
    static constexpr std::size_t kMaxLength = std::size_t{1} << 20;

    using XEComplexType::XEComplexType;
    Variant GetValue(std::string element, bool elementOnly) override;
    void SetValue(Variant value) override;

private:
    // The literal Length or else the value of the pLength node; 0 without
    // either. Throws for an empty or text value.
    int64_t Length() const;
};

}  // namespace zembrak::CameraAPI::GenICam
