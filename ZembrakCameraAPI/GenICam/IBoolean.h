#pragma once

#include <cstdint>

#include "ZembrakCameraAPI/GenICam/ITypeBase.h"

namespace zembrak::CameraAPI::GenICam {

// A boolean feature.
class ZBK_API IBoolean : public ITypeBase {
public:
    IBoolean();
    IBoolean(const IBoolean& other);
    ~IBoolean() override;
    IBoolean& operator=(const IBoolean& other);

    bool GetValue();
    bool GetCacheValue();
    // The shared cache takes the value before the device does.
    void SetValue(bool value);
};

}  // namespace zembrak::CameraAPI::GenICam
