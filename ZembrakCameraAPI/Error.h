#pragma once

#include "ZembrakCameraAPI/ErrorType.h"
#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI {

// The result value of camera, device-manager, decoder and image operations.
// The order of the virtual operations is part of the binary interface: the Python module calls them
// through the table.
class ZBK_API Error {
public:
    Error();
    Error(const ErrorType& type);  // NOLINT(google-explicit-constructor): errors convert from codes
    Error(const Error& other);

    virtual ~Error();
    virtual Error& operator=(const ErrorType& type);
    virtual Error& operator=(const Error& other);
    virtual bool operator==(const ErrorType& type) const;
    virtual bool operator==(const Error& other) const;
    virtual bool operator!=(const ErrorType& type) const;
    virtual bool operator!=(const Error& other) const;
    virtual int GetType();

    // The fixed English text of the stored code; never null, owned by the library.
    const char* GetDescription();

    // The text of any code, "Unknown Error." for values without one.
    static const char* DescriptionOf(int32_t code);

private:
    ErrorType type_;
};

}  // namespace zembrak::CameraAPI
