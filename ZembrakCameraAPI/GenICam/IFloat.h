/*
 * Gives callers a handle to a floating-point feature: its value, its limits and how to present it.
 */
#pragma once

#include <cstdint>

#include "ZembrakCameraAPI/GenICam/ITypeBase.h"

namespace zembrak::CameraAPI::GenICam {

// A floating-point feature.
class ZBK_API IFloat : public ITypeBase {
public:
    IFloat();
    IFloat(const IFloat& other);
    ~IFloat() override;
    IFloat& operator=(const IFloat& other);

    double GetValue();
    double GetCacheValue();
    // Clamps to Min/Max; floats have no increment grid.
    void SetValue(double value);
    // Worth asking first, since the matching getter fails when the element is absent.
    bool HasMin();
    bool HasMax();
    bool HasInc();
    double GetMin();
    double GetMax();
    double GetInc();
    IncMode GetIncMode();
    FloatRepresentation GetRepresentation();
    const char* GetUnit();
    int GetNumberOfValidValues();
    // The index is ignored: the answer is 0.0 for each one.
    double GetValidValue(int index);
};

}  // namespace zembrak::CameraAPI::GenICam
