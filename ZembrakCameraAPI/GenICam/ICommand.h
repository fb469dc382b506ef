#pragma once

#include <cstdint>

#include "ZembrakCameraAPI/GenICam/ITypeBase.h"

namespace zembrak::CameraAPI::GenICam {

// A command feature.
class ZBK_API ICommand : public ITypeBase {
public:
    ICommand();
    ICommand(const ICommand& other);
    ~ICommand() override;
    ICommand& operator=(const ICommand& other);

    void Execute();
    // Commands are not awaited: true for every bound handle.
    bool IsDone();
};

}  // namespace zembrak::CameraAPI::GenICam
