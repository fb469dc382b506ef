#pragma once

#include <cstdint>

#include "ZembrakCameraAPI/GenICam/ITypeBase.h"

namespace zembrak::CameraAPI::GenICam {

// A text feature (String or StringReg node).
class ZBK_API IString : public ITypeBase {
public:
    IString();
    IString(const IString& other);
    ~IString() override;
    IString& operator=(const IString& other);

    // Points into this handle; valid until its next GetValue, assignment or destruction.
    const char* GetValue();
    // The text last read through this handle ("" before the first read).
    const char* GetCacheValue();
    // A null text throws ZBK_ERROR_INVALID_ARGUMENT; nothing is written.
    void SetValue(const char* text);
    bool HasMaxLength();
    int GetMaxLength();
};

}  // namespace zembrak::CameraAPI::GenICam
