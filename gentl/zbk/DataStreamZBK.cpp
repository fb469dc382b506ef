#include "gentl/zbk/DataStreamZBK.h"

#include <charconv>
#include <cstdio>
#include <string_view>

#include "gentl/gev/DataStreamGEV.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/gev/GVCPCodec.h"
#include "gentl/core/InfoCopy.h"
#include "gentl/core/ModuleTypeTag.h"
#include "gentl/zbk/PortZBK.h"

namespace zembrak::GenTL {

namespace {

using R = ZBKCommandResult;

// Token `index` of a reply split at spaces.
std::string_view Token(std::string_view reply, size_t index) {
    size_t at = 0;
    for (size_t i = 0;; ++i) {
        at = reply.find_first_not_of(' ', at);
        if (at == std::string_view::npos) {
            return {};
        }
        const size_t end = std::min(reply.find(' ', at), reply.size());
        if (i == index) {
            return reply.substr(at, end - at);
        }
        at = end;
    }
}

}  // namespace

DataStreamZBK::DataStreamZBK(const DeviceDiscoveryRecord& record, int32_t index, PortZBK* port)
    : record_(DeviceDiscoveryRecord::ForModule(record)), index_(index), port_(port) {
    tag_ = static_cast<int32_t>(TAG_DATA_STREAM) + FAMILY_ZBK;
    SetTLType("ZBK");
    Statistics().ResetForStart();
}

DataStreamZBK::~DataStreamZBK() {
    DataStreamZBK::Close();
}

int32_t DataStreamZBK::GetID(char* buffer, uint64_t* size) {
    if (size == nullptr || buffer == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    if (*size < kIdBufferMinimum) {
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    return CopyInfoText(DataStreamGEV::NetworkStreamId(record_, "ZBK_Stream", index_), buffer, size);
}

int32_t DataStreamZBK::Write(uint64_t address, const void* buffer, uint64_t* size) {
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

bool DataStreamZBK::QueryStreamMode(int32_t& mode) {
    std::string reply;
    switch (port_->Client().SendCommand("GetTCPStreamMode", reply)) {
        case R::CommandNotFound:
            mode = -1;
            return true;
        case R::Success: {
            const std::string_view token = Token(reply, 1);
            const auto parsed = std::from_chars(token.data(), token.data() + token.size(), mode);
            return !token.empty() && parsed.ec == std::errc() && parsed.ptr == token.data() + token.size();
        }
        default:
            return false;
    }
}

int32_t DataStreamZBK::StartAcquisition(uint32_t, uint64_t) {
    if (port_ == nullptr) {
        return GC_ERR_NOT_INITIALIZED;
    }
    int32_t mode = 0;
    if (!QueryStreamMode(mode)) {
        return GC_ERR_ERROR;
    }
    auto& client = port_->Client();
    client.SetStreamMode(mode);
    if (!port_->IsOpen()) {
        return GC_ERR_ERROR;
    }
    const bool udp = mode != 1;
    client.SetUDPMode(udp);
    const R opened = udp ? client.OpenUDPStream(cameraIP_) : client.OpenTCPStream(cameraIP_);
    if (opened != R::Success) {
        return GC_ERR_ERROR;
    }
    started_ = true;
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
    if (result != R::Success) {
        return result;
    }
    const uint32_t length = port_->Client().FrameLength();
    StreamStatistics::FrameSample sample;
    sample.dataRateBytes = length;
    sample.setLatestImageSize = true;
    sample.latestImageSize = length;
    sample.countBlockId = true;
    sample.blockId = ++fetched_;
    Statistics().RecordFrame(sample);
    return R::Success;
}

}  // namespace zembrak::GenTL
