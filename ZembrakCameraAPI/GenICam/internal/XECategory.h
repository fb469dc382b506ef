#pragma once

#include "ZembrakCameraAPI/GenICam/internal/XEComplexType.h"

namespace zembrak::CameraAPI::GenICam {

// A category reads its declared elements by the shared lookup and stores nothing.
class XECategory : public XEComplexType {
public:
    using XEComplexType::XEComplexType;
};

}  // namespace zembrak::CameraAPI::GenICam
