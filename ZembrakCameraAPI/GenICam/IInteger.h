#pragma once

#include <cstdint>

#include "ZembrakCameraAPI/GenICam/ITypeBase.h"

namespace zembrak::CameraAPI::GenICam {

// An integer feature.
class ZBK_API IInteger : public ITypeBase {
public:
    IInteger();
    IInteger(const IInteger& other);
    ~IInteger() override;
    IInteger& operator=(const IInteger& other);

    // A failed read falls back to the value last read or written through any
    // handle of this feature.
    int64_t GetValue();
    int64_t GetCacheValue();
    // Clamps to Min/Max and rounds down onto the Min + k*Inc grid first.
    void SetValue(int64_t value);
    bool HasMin();
    bool HasMax();
    bool HasInc();
    int64_t GetMin();
    int64_t GetMax();
    int64_t GetInc();
    IncMode GetIncMode();
    IntRepresentation GetRepresentation();
    const char* GetUnit();
    int GetNumberOfValidValues();
    int64_t GetValidValue(int index);
};

}  // namespace zembrak::CameraAPI::GenICam
