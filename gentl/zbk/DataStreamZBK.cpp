/*
 * Runs the frame channel of a camera through the command client of a port it does not own. Open
 * only prepares the address, StartAcquisition opens the channel to it, and FetchFrame works from
 * then until StopAcquisition. The port must therefore outlive a started stream.
 */
#include "gentl/zbk/DataStreamZBK.h"

#include <cstdio>

#include "gentl/gev/DataStreamGEV.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/gev/GVCPCodec.h"
#include "gentl/core/InfoCopy.h"
#include "gentl/core/ModuleTypeTag.h"
#include "gentl/zbk/PortZBK.h"

namespace zembrak::GenTL {

namespace {

using R = ZBKCommandResult;

}  // namespace

// The port may be null; StartAcquisition then reports that the stream is not initialized.
DataStreamZBK::DataStreamZBK(const DeviceDiscoveryRecord& record, int32_t index, PortZBK* port)
    : record_(DeviceDiscoveryRecord::ForModule(record)), index_(index), port_(port) {
    tag_ = static_cast<int32_t>(TAG_DATA_STREAM) + FAMILY_ZBK;
    SetTLType("ZBK");
    Statistics().ResetForStart();
}

DataStreamZBK::~DataStreamZBK() {
    // Stops a running stream through port_, so the port must still exist at this point unless
    // Close came earlier.
    DataStreamZBK::Close();
}

int32_t DataStreamZBK::GetID(char* buffer, uint64_t* size) {
    if (size == nullptr || buffer == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // At least 256 bytes are demanded even for a shorter ID, and a null buffer is an error, not a
    // size query.
    if (*size < kIdBufferMinimum) {
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    return CopyInfoText(DataStreamGEV::NetworkStreamId(record_, "ZBK_Stream", index_), buffer, size);
}

int32_t DataStreamZBK::Write(uint64_t address, const void* buffer, uint64_t* size) {
    // A single register is writable; its value is only stored in the register page, not sent to
    // the camera here.
    if (address != kBufferHandlingModeAddress) {
        return GC_ERR_NOT_IMPLEMENTED;
    }
    if (size != nullptr) {
        StoreInRegisterPage(address, buffer, *size);
    }
    return GC_ERR_SUCCESS;
}

int32_t DataStreamZBK::OpenWithCredentials(const std::string&, const std::string&) {
    return Open();
}

// Makes no connection. It must run before StartAcquisition, which passes cameraIP_ to the client.
int32_t DataStreamZBK::Open() {
    const auto ip = GVCP::PayloadIPv4(record_.acknowledge, GVCP::kAckCurrentIP);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    cameraIP_ = text;
    return GC_ERR_SUCCESS;
}

int32_t DataStreamZBK::Close() {
    if (started_) {
        StopAcquisition(0);
    }
    return GC_ERR_SUCCESS;
}

int32_t DataStreamZBK::StartAcquisition(uint32_t, uint64_t) {
    if (port_ == nullptr) {
        return GC_ERR_NOT_INITIALIZED;
    }
    auto& client = port_->Client();
    int32_t mode = 0;
    if (client.QueryStreamMode(mode) != R::Success) {
        return GC_ERR_ERROR;
    }
    if (!port_->IsOpen()) {
        return GC_ERR_ERROR;
    }
    // Mode 1 selects TCP and any other value UDP, so 0 gives UDP.
    const bool udp = mode != 1;
    client.SetUDPMode(udp);
    const R opened = udp ? client.OpenUDPStream(cameraIP_) : client.OpenTCPStream(cameraIP_);
    if (opened != R::Success) {
        return GC_ERR_ERROR;
    }
    started_ = true;
    // The first frame after a start gets block ID 1.
    fetched_ = 0;
    Statistics().ResetForStart();
    return GC_ERR_SUCCESS;
}

int32_t DataStreamZBK::StopAcquisition(uint32_t) {
    if (port_ != nullptr) {
        (void)port_->Client().CloseStream();
    }
    started_ = false;
    Statistics().ResetTimingRings();
    return GC_ERR_SUCCESS;
}

ZBKCommandResult DataStreamZBK::FetchFrame(int32_t timeoutMs, ZBKParsedHeader& header) {
    if (!started_ || port_ == nullptr) {
        return R::Failed;
    }
    const R result = port_->Client().FetchFrame(timeoutMs, header);
    // Failed fetches leave before the counter moves, so they use up no block ID.
    if (result != R::Success) {
        return result;
    }
    const uint32_t length = port_->Client().FrameLength();
    StreamStatistics::FrameSample sample;
    // A third frame of 5000 bytes is booked with 5000 as both data amount and image size, and
    // block ID 3.
    sample.dataRateBytes = length;
    sample.setLatestImageSize = true;
    sample.latestImageSize = length;
    sample.countBlockId = true;
    sample.blockId = ++fetched_;
    Statistics().RecordFrame(sample);
    return R::Success;
}

}  // namespace zembrak::GenTL
