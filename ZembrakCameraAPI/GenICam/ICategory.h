#pragma once

#include <cstdint>

#include "ZembrakCameraAPI/GenICam/ITypeBase.h"

namespace zembrak::CameraAPI::GenICam {

// A category of the feature tree; only the members every handle has.
class ZBK_API ICategory : public ITypeBase {
public:
    ICategory();
    ICategory(const ICategory& other);
    ~ICategory() override;
    ICategory& operator=(const ICategory& other);
};

}  // namespace zembrak::CameraAPI::GenICam
