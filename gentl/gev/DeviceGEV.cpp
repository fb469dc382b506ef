#include "gentl/gev/DeviceGEV.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "gentl/core/EventData.h"
#include "gentl/core/HandleTable.h"
#include "gentl/core/InfoCopy.h"
#include "gentl/core/ModuleTypeTag.h"
#include "gentl/gev/DataStreamGEV.h"
#include "platform/ByteOrder.h"
#include "platform/Clock.h"

namespace zembrak::GenTL {
namespace {

// One big-endian 32-bit register through the port.
int32_t ReadWord(Port& port, uint32_t address, uint32_t& value) {
    std::array<uint8_t, 4> raw{};
    uint64_t size = raw.size();
    const int32_t rc = port.Read(address, raw.data(), &size);
    value = platform::LoadBE32(raw, 0);
    return rc;
}

int32_t WriteWord(Port& port, uint32_t address, uint32_t value) {
    std::array<uint8_t, 4> raw{};
    platform::StoreBE32(raw, 0, value);
    uint64_t size = raw.size();
    return port.Write(address, raw.data(), &size);
}

// The adapter address on the camera's subnet: the host address for its stream channels.
int32_t AddressIndexOnCameraSubnet(const DeviceDiscoveryRecord& record) {
    const auto ack = std::span<const uint8_t>(record.acknowledge);
    for (size_t i = 0; i < record.adapter.addresses.size(); ++i) {
        const auto& pair = record.adapter.addresses[i];
        std::array<uint8_t, 4> address;
        std::array<uint8_t, 4> mask;
        std::memcpy(address.data(), &pair.address, 4);
        std::memcpy(mask.data(), &pair.mask, 4);
        bool same = true;
        for (size_t b = 0; b < 4; ++b) {
            const uint8_t cameraMask = ack[GVCP::kAckSubnetMask + b];
            same = same && (address[b] & mask[b]) == (ack[GVCP::kAckCurrentIP + b] & cameraMask);
        }
        if (same) {
            return static_cast<int32_t>(i);
        }
    }
    return record.adapterAddressIndex;
}

}  // namespace

DeviceGEV::DeviceGEV(const DeviceDiscoveryRecord& record)
    : record_(DeviceDiscoveryRecord::ForModule(record)) {
    tag_ = static_cast<int32_t>(TAG_DEVICE) + FAMILY_GEV;
    tlType_ = "GEV";
    record_.adapterAddressIndex = AddressIndexOnCameraSubnet(record_);
}

DeviceGEV::~DeviceGEV() {
    DeviceGEV::Close();
}

std::string DeviceGEV::IdText() const {
    return IdText("ZembrakGenTL_Device_");
}

std::string DeviceGEV::IdText(std::string_view prefix) const {
    const auto mac = GVCP::PayloadMAC(record_.acknowledge);
    char macText[18];
    std::snprintf(macText, sizeof macText, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return std::string(prefix) +
           GVCP::PayloadText(record_.acknowledge, GVCP::kAckModel, GVCP::kAckNameWidth) + "_" + macText;
}

std::string DeviceGEV::SerialText() const {
    return GVCP::PayloadText(record_.acknowledge, GVCP::kAckSerial, GVCP::kAckSerialWidth);
}

int32_t DeviceGEV::GetID(char* buffer, uint64_t* size) {
    return CopyInfoText(IdText(), buffer, size);
}

int32_t DeviceGEV::Write(uint64_t, const void*, uint64_t*) {
    return NotImplemented();
}

int32_t DeviceGEV::GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) {
    const auto text = [&](std::string_view value) {
        if (type != nullptr) {
            *type = INFO_DATATYPE_STRING;
        }
        return CopyInfoText(value, buffer, size);
    };
    const auto& ack = record_.acknowledge;
    switch (command) {
        case DEVICE_INFO_ID:
            return text(IdText());
        case DEVICE_INFO_VENDOR:
            return text(GVCP::PayloadText(ack, GVCP::kAckManufacturer, GVCP::kAckNameWidth));
        case DEVICE_INFO_MODEL:
            return text(GVCP::PayloadText(ack, GVCP::kAckModel, GVCP::kAckNameWidth));
        case DEVICE_INFO_TLTYPE:
            return text(tlType_);
        case DEVICE_INFO_DISPLAYNAME:
            return text(GVCP::PayloadText(ack, GVCP::kAckManufacturer, GVCP::kAckNameWidth) + " " + IdText());
        case DEVICE_INFO_USER_DEFINED_NAME:
            return text(GVCP::PayloadText(ack, GVCP::kAckUserName, GVCP::kAckUserNameWidth));
        case DEVICE_INFO_SERIAL_NUMBER:
            return text(SerialText());
        case DEVICE_INFO_VERSION:
            return text(GVCP::PayloadText(ack, GVCP::kAckDeviceVersion, GVCP::kAckNameWidth));
        case DEVICE_INFO_ACCESS_STATUS:
            return CameraNumber(kRegisterCCP, 4, type, buffer, size);
        case DEVICE_INFO_TIMESTAMP_FREQUENCY:
            return CameraNumber(kRegisterTimestampFrequency, 8, type, buffer, size);
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
}

int32_t DeviceGEV::CameraNumber(uint32_t address, size_t width, int32_t* type, void* buffer, uint64_t* size) {
    if (type != nullptr) {
        *type = width == 4 ? INFO_DATATYPE_INT32 : INFO_DATATYPE_UINT64;
    }
    if (size == nullptr || buffer == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    if (*size < width) {
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    std::array<uint8_t, 8> raw{};
    if (const int32_t rc = ReadCamera(address, raw.data(), width); rc != GC_ERR_SUCCESS) {
        return rc;
    }
    // The CCP value is given as read, a signed 32-bit number; the tick frequency as 64 bits.
    if (width == 4) {
        return CopyInfoValue(static_cast<int32_t>(platform::LoadBE32(raw.data())), buffer, size, true);
    }
    return CopyInfoValue(platform::LoadBE64(raw.data()), buffer, size, true);
}

int32_t DeviceGEV::ReadCamera(uint32_t address, void* buffer, uint64_t size) {
    // A socket of its own, so that listed and unopened devices can answer too.
    PortGEV port(record_);
    if (const int32_t rc = port.Open(); rc != GC_ERR_SUCCESS) {
        return rc;
    }
    const int32_t rc = port.Read(address, buffer, &size);
    port.Close();
    return rc;
}

int32_t DeviceGEV::ReadFamilyRegister(uint64_t address, void* buffer, uint64_t* size) {
    if (address != DEVREG_IP_ADDRESS) {
        return GC_ERR_INVALID_ADDRESS;
    }
    if (*size < 4) {
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    if (buffer == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    std::memcpy(buffer, record_.acknowledge.data() + GVCP::kAckCurrentIP, 4);
    *size = 4;
    return GC_ERR_SUCCESS;
}

int32_t DeviceGEV::OpenWithCredentials(uint32_t, const std::string&, const std::string&) {
    return NotImplemented();
}

int32_t DeviceGEV::Open(uint32_t accessFlags) {
    Close();
    ClearLoss();
    auto port = std::make_unique<PortGEV>(record_);
    if (const int32_t rc = port->Open(); rc != GC_ERR_SUCCESS) {
        return rc;
    }
    // The camera's answer to a first status read tells whether it is there at all, and who holds it.
    std::optional<uint32_t> holder;
    for (int failures = 1; failures <= 3; ++failures) {
        uint32_t status = 0;
        if (ReadWord(*port, kRegisterCCP, status) == GC_ERR_SUCCESS) {
            holder = status;
            break;
        }
        std::printf("failed to read camera status, retry %d\n", failures);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const bool forControl = accessFlags == static_cast<uint32_t>(DEVICE_ACCESS_CONTROL) ||
                            accessFlags == static_cast<uint32_t>(DEVICE_ACCESS_EXCLUSIVE);
    // Another application holds the camera: the camera would refuse the privilege (some say so, some
    // just stay silent until every write attempt has timed out), so the answer is clear already.
    if (forControl && holder && (*holder & kCCPPrivilegeMask) != 0) {
        return GC_ERR_ACCESS_DENIED;
    }
    if (forControl) {
        if (const int32_t rc = WriteWord(*port, kRegisterCCP, kCCPExclusive); rc != GC_ERR_SUCCESS) {
            return rc;
        }
    }
    holdsControl_ = forControl;
    port_ = std::move(port);
    uint32_t channels = 0;
    if (const int32_t rc = ReadWord(*port_, kRegisterStreamChannels, channels); rc != GC_ERR_SUCCESS) {
        return rc;
    }
    if (channels > kMaxStreamChannels) {
        std::printf("the camera reports %u stream channels; GigE Vision allows at most %u\n", channels,
                    kMaxStreamChannels);
        std::fflush(stdout);
        Close();
        return GC_ERR_ERROR;
    }
    streamChannels_ = channels;
    CreateStreams(channels);
    StartHeartbeat();
    return GC_ERR_SUCCESS;
}

void DeviceGEV::CreateStreams(uint32_t channels) {
    for (uint32_t channel = 0; channel < channels; ++channel) {
        auto stream = std::make_unique<DataStreamGEV>(record_, static_cast<int32_t>(channel));
        stream->SetChannelStateReader([this, channel] { return ReadChannelState(channel); });
        streams_.push_back(std::move(stream));
    }
}

int32_t DeviceGEV::Close() {
    HandleTable::Instance().Remove(&DeviceEvent());
    StopHeartbeat();
    if (port_ && !IsLost()) {
        // Fails quietly when the camera is gone meanwhile.
        (void)WriteWord(*port_, kRegisterCCP, 0);
    } else if (port_) {
        // A lost camera is not waited for: it may not answer (each write would wait out all its
        // attempts). If it is back, it frees the privilege it may still keep for us, or refuses the
        // stranger we are to it now.
        std::array<uint8_t, 4> released{};
        (void)GEVPort()->WriteRegisterUnacknowledged(kRegisterCCP, released);
    }
    holdsControl_ = false;
    ReleaseChannels();
    streamChannels_ = 0;
    return GC_ERR_SUCCESS;
}

void DeviceGEV::OpenGEVStream(DataStreamGEV& stream, uint32_t channel) {
    // None of these results change the open's: a stream without a socket simply receives nothing.
    (void)stream.Open();
    uint16_t hostPort = 0;
    (void)stream.GetStreamPort(&hostPort);
    (void)SetUpStreamChannel(channel, hostPort);
}

DataStreamGEV::ChannelState DeviceGEV::ReadChannelState(uint32_t channel) {
    DataStreamGEV::ChannelState state;
    PortGEV* port = GEVPort();
    if (port == nullptr) {
        return state;
    }
    // SCPS: the packet size in its low 16 bits, IP and UDP headers counted; it fixes where each payload
    // packet lands in the frame. SCSP: the camera's stream source port, 0 when it does not say.
    const uint32_t base = kRegisterStreamChannelBase + channel * kStreamChannelStride;
    uint32_t value = 0;
    if (ReadWord(*port, base + 0x04, value) == GC_ERR_SUCCESS) {
        state.packetSize = value & 0xFFFF;
    }
    if (ReadWord(*port, base + 0x1C, value) == GC_ERR_SUCCESS) {
        state.sourcePort = static_cast<uint16_t>(value & 0xFFFF);
    }
    return state;
}

GVCP::IPv4Bytes DeviceGEV::HostStreamAddress() const {
    GVCP::IPv4Bytes bytes{};
    if (const auto* pair = record_.SelectedAddress(); pair != nullptr) {
        std::memcpy(bytes.data(), &pair->address, bytes.size());
    }
    return bytes;
}

int32_t DeviceGEV::SetUpStreamChannel(uint32_t channel, uint16_t hostPort) {
    PortGEV* port = GEVPort();
    if (port == nullptr) {
        return GC_ERR_NOT_AVAILABLE;
    }
    const uint32_t base = kRegisterStreamChannelBase + channel * kStreamChannelStride;
    uint32_t sourcePort = 0;
    (void)ReadWord(*port, base + 0x1C, sourcePort);
    const auto host = HostStreamAddress();
    if (const int32_t rc = WriteWord(*port, base + 0x18, platform::LoadBE32(host, 0)); rc != GC_ERR_SUCCESS) {
        return rc;
    }
    return WriteWord(*port, base, hostPort);
}

void DeviceGEV::StartHeartbeat() {
    StopHeartbeat();
    auto* port = dynamic_cast<NetworkPort*>(port_.get());
    if (port == nullptr) {
        return;
    }
    heartbeatRunning_ = true;
    // HXS and JWD devices run this heartbeat over requests that carry their session.
    const bool started = heartbeat_.Start(
        [this, port, progress = HeartbeatProgress{}](const platform::PeriodicWorker::Control&) mutable {
            return HeartbeatRound(*port, progress);
        },
        {}, platform::PeriodicWorker::Stack::kWipe);
    if (!started) {
        heartbeatRunning_ = false;
    }
}

void DeviceGEV::StopHeartbeat() {
    heartbeatRunning_ = false;
    // On the heartbeat's own thread the worker is detached and ends by itself right after.
    heartbeat_.Stop();
}

bool DeviceGEV::ConfigureHeartbeat(NetworkPort& port, HeartbeatProgress& progress) {
    uint32_t value = 0;
    if (ReadWord(port, kRegisterHeartbeatTimeout, value) == GC_ERR_SUCCESS && value != 0) {
        heartbeatTimeoutMs_ = value;
    }
    // When the configuration cannot be read the heartbeat runs: losing control quietly is worse than a
    // few reads too many.
    if (ReadWord(port, kRegisterGVCPConfiguration, value) == GC_ERR_SUCCESS) {
        const bool disabled = (value & 1u) != 0;
        std::printf("DeviceLinkHeartbeatMode = %d\n", disabled ? 0 : 1);
        std::fflush(stdout);
        if (disabled) {
            return false;
        }
    }
    // The camera drops control once its time-out passes without a heartbeat, so CCP is read once per
    // half of it. A camera reporting 0 would otherwise be read after every pause.
    const uint32_t timeout =
        heartbeatTimeoutMs_ != 0 ? heartbeatTimeoutMs_.load() : kDefaultHeartbeatTimeoutMs;
    progress.period = std::max<int64_t>(timeout / 2, 1);
    progress.lastCheck = platform::MonotonicMillis();
    return true;
}

platform::PeriodicWorker::Next DeviceGEV::HeartbeatRound(NetworkPort& port, HeartbeatProgress& progress) {
    const auto now = [] { return platform::PeriodicWorker::Clock::now(); };
    if (!progress.configured) {
        progress.configured = true;
        if (!ConfigureHeartbeat(port, progress)) {
            heartbeatRunning_ = false;
            return std::nullopt;
        }
        return now();
    }
    // Holding control, only a read of CCP keeps it: cameras reset their heartbeat timer on that read
    // alone, however busy the application keeps them otherwise (and only CCP tells whether the
    // privilege is still ours). Without control the heartbeat only asks whether the camera is still
    // there, which any answered read tells, unless the camera has gone quiet since the last check.
    const bool othersCount = !holdsControl_ && port.LastSilenceTick() < progress.lastCheck;
    const int64_t due =
        (othersCount ? std::max(progress.lastCheck, port.LastSuccessTick()) : progress.lastCheck) +
        progress.period;
    const int64_t before = platform::MonotonicMillis();
    if (before <= due) {
        return now() + std::chrono::milliseconds(due + 1 - before);
    }
    progress.lastCheck = platform::MonotonicMillis();
    uint32_t value = 0;
    if (ReadWord(port, kRegisterCCP, value) == GC_ERR_SUCCESS) {
        progress.failures = 0;
        if (holdsControl_ && (value & kCCPPrivilegeMask) == 0) {
            // The camera answers but has dropped our privilege (it missed our heartbeat, or it
            // restarted): it takes no commands from us any more, and its stream has stopped.
            std::printf("heartbeat: control privilege lost\n");
            std::fflush(stdout);
            ReportLoss("Control privilege lost\n", HeartbeatEventSize());
            heartbeatRunning_ = false;
            return std::nullopt;
        }
        return now();
    }
    ++progress.failures;
    std::printf("heartbeat error [%d / %d]\n", progress.failures, kHeartbeatFailureLimit);
    std::fflush(stdout);
    if (progress.failures >= kHeartbeatFailureLimit) {
        ReportLoss("Heartbeat timeout\n", HeartbeatEventSize());
        heartbeatRunning_ = false;
        return std::nullopt;
    }
    return now();
}

int32_t DeviceGEV::OpenDataStreamWithCredentials(const char*, const std::string&, const std::string&) {
    return NotImplemented();
}

int32_t DeviceGEV::OpenDataStream(const char* streamId, DataStream** stream) {
    if (streamId == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    for (size_t channel = 0; channel < streams_.size(); ++channel) {
        std::array<char, 1024> id{};
        uint64_t size = id.size();
        if (streams_[channel]->GetID(id.data(), &size) != GC_ERR_SUCCESS ||
            std::strcmp(id.data(), streamId) != 0) {
            continue;
        }
        if (auto* gev = dynamic_cast<DataStreamGEV*>(streams_[channel].get()); gev != nullptr) {
            OpenGEVStream(*gev, static_cast<uint32_t>(channel));
        }
        if (stream != nullptr) {
            *stream = streams_[channel].get();
        }
        return GC_ERR_SUCCESS;
    }
    return GC_ERR_ERROR;
}

}  // namespace zembrak::GenTL
