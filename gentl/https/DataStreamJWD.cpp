/*
 * Adds a JWD camera's conditions to the shared ZBKSP stream. The enable register is checked before
 * the connection is made and the encoding mode after it, and the port supplies both register
 * addresses.
 */
#include "gentl/https/DataStreamJWD.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

#include "gentl/core/ModuleTypeTag.h"
#include "gentl/https/PortJWD.h"

namespace zembrak::GenTL {
namespace {

// The camera's JPEG and H.264 encoding modes; its other modes do not stream over ZBKSP/1.0.
constexpr std::array<uint32_t, 3> kStreamableModes = {1, 2, 4};
constexpr auto kEncoderRestartGap = std::chrono::milliseconds(10);

}  // namespace

DataStreamJWD::DataStreamJWD(const DeviceDiscoveryRecord& record, PortJWD* port)
    : DataStreamZBKSP(record, "JWD", static_cast<int32_t>(TAG_DATA_STREAM) + FAMILY_JWD, port),
      jwdPort_(port) {}

int32_t DataStreamJWD::CheckBeforeConnect() {
    if (jwdPort_ == nullptr) {
        return GC_ERR_NOT_AVAILABLE;
    }
    return CheckStreamEnabled(jwdPort_->StreamEnableRegister());
}

// An error here makes StartAcquisition close the new connection again. Mode 3, for example, is not
// in the list and is refused. The null port was already turned away by CheckBeforeConnect.
int32_t DataStreamJWD::CheckAfterConnect() {
    uint32_t mode = 0;
    if (const int32_t rc = ReadCameraWord(jwdPort_->EncodingModeRegister(), mode); rc != GC_ERR_SUCCESS) {
        return rc;
    }
    if (std::find(kStreamableModes.begin(), kStreamableModes.end(), mode) != kStreamableModes.end()) {
        return GC_ERR_SUCCESS;
    }
    std::printf("This model only supports JPEG and H264 encoding mode.\n");
    std::fflush(stdout);
    // The results of both restart writes are dropped, because the start fails with the encoding
    // error either way.
    if (jwdPort_->ModelFlag() == 1) {
        (void)WriteCameraWord(kEncoderRestartFirst, 1);
        std::this_thread::sleep_for(kEncoderRestartGap);
        (void)WriteCameraWord(kEncoderRestartSecond, 1);
    }
    return GC_ERR_UNSUPPORTED_ENCODING_MODE;
}

}  // namespace zembrak::GenTL
