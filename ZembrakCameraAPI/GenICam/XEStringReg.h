#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ZembrakCameraAPI/GenICam/XEComplexType.h"

namespace zembrak::CameraAPI::GenICam {

// A block of device memory read and written as NUL-terminated text.
class XEStringReg : public XEComplexType {
public:
    // One memory transfer never exceeds this many bytes.
    static constexpr std::size_t kBufferSize = 1024;

    using XEComplexType::XEComplexType;
    Variant GetValue(std::string element, bool elementOnly) override;
    void SetValue(Variant value) override;

private:
    // The literal child (Address, Length) or else the value of its p-form node; 0
    // without either. Throws for an empty or non-integer value.
    int64_t Locate(const std::string& element) const;
};

}  // namespace zembrak::CameraAPI::GenICam
