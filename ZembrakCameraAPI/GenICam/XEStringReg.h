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
    // The literal Length or else the value of the pLength node; 0 without
    // either. Throws for an empty or text value.
    int64_t Length() const;
};

}  // namespace zembrak::CameraAPI::GenICam
