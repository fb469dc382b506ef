#pragma once

#include "ZembrakCameraAPI/ErrorType.h"
#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI {

// Thrown by value by the node map. The field order and widths are part of the binary interface:
// the Python module reads both fields directly from a caught object.
class ZBK_API Exception {
public:
    static constexpr int kMessageCapacity = 2048;

    Exception();
    // A null message stores the text of the code; longer messages are cut to 2047 characters.
    Exception(ErrorType type, const char* message);
    Exception(const Exception& other);
    Exception& operator=(const Exception& other);
    ~Exception();

    char* What();
    ErrorType Type() const { return type_; }

private:
    ErrorType type_;
    char message_[kMessageCapacity];
};

}  // namespace zembrak::CameraAPI
