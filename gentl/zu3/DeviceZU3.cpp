/*
 * Opens a ZU3 camera over USB and keeps its control channel alive. Open reads the descriptors,
 * selects the active alternate setting, opens the control port, reads the bootstrap registers,
 * creates the one data stream and finally starts the heartbeat. Close ends the users first,
 * heartbeat and streams, and only then releases the port, the endpoints and the handle. Buffers of
 * cancelled transfers that the driver still holds are parked in retired_ under retiredLock_ until
 * they come back or the handle is closed. Identity queries are answered from record_, which the
 * constructor can fill by opening the camera briefly.
 */
#include "gentl/zu3/DeviceZU3.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gentl/core/EventData.h"
#include "gentl/core/HandleTable.h"
#include "gentl/core/InfoCopy.h"
#include "gentl/core/ModuleTypeTag.h"
#include "gentl/zu3/DataStreamZU3.h"
#include "gentl/zu3/PortZU3.h"
#include "platform/ByteOrder.h"
#include "platform/Clock.h"
#include "platform/MutexLock.h"

namespace zembrak::GenTL {
namespace {

// Limits how many configurations are read; Open takes its interface from the first one only.
constexpr std::size_t kMaxConfigurations = 2;
constexpr std::size_t kUSBTextWidth = 31;
constexpr std::size_t kBootstrapPiece = 256;
constexpr int kHeartbeatFailures = 3;
constexpr std::size_t kErrorEventSize = 1024;
constexpr uint16_t kEnglishUS = 1033;

// A zero-terminated text of a fixed-width field, at most `width` characters.
std::string FieldText(std::span<const uint8_t> b, std::size_t at, std::size_t width) {
    // The field must lie inside `b`, as subspan does not check. A text that fills the field
    // without a zero is taken at full width.
    const auto field = b.subspan(at, width);
    const auto end = std::find(field.begin(), field.end(), uint8_t{0});
    return std::string(field.begin(), end);
}

}  // namespace

DeviceZU3::DeviceZU3(std::shared_ptr<ZU3Driver> driver, ZU3DeviceRecord record, bool readIdentity)
    : driver_(std::move(driver)), record_(std::move(record)) {
    tag_ = static_cast<int32_t>(TAG_DEVICE) + FAMILY_ZU3;
    tlType_ = "ZU3";
    if (!readIdentity) {
        return;
    }
    // When only the control port fails to open, Open returns an error but leaves the handle and
    // the device descriptor, so the USB version and the vendor and product IDs can still be read.
    if (DeviceZU3::Open(0) == GC_ERR_SUCCESS || handle_) {
        record_.bcdUsb = platform::LoadLE16(deviceDescriptor_, 2);
        record_.vendorId = platform::LoadLE16(deviceDescriptor_, 8);
        record_.productId = platform::LoadLE16(deviceDescriptor_, 10);
        record_.vendorName = FieldText(abrm_, 0x0004, ZU3DeviceRecord::kMaxText);
        record_.modelName = FieldText(abrm_, 0x0044, ZU3DeviceRecord::kMaxText);
        record_.deviceVersion = FieldText(abrm_, 0x00C4, ZU3DeviceRecord::kMaxText);
        record_.serialNumber = FieldText(abrm_, 0x0144, ZU3DeviceRecord::kMaxText);
    }
    // The camera is given up again, so that the object starts out closed whether or not the
    // identity was read.
    DeviceZU3::Close();
}

DeviceZU3::~DeviceZU3() {
    DeviceZU3::Close();
}

std::string DeviceZU3::IdText() const {
    return "ZembrakGenTL_Device_" + record_.modelName + "_" + record_.serialNumber + "_" + record_.devicePath;
}

int32_t DeviceZU3::GetID(char* buffer, uint64_t* size) {
    return CopyInfoText(IdText(), buffer, size);
}

// The cast is valid because Open stores a PortZU3 here. The result is null after the port failed
// to open.
PortZU3* DeviceZU3::ControlPort() const {
    return static_cast<PortZU3*>(port_.get());
}

// Null until Open has found the active alternate setting, and again after Close; the pointer is
// good only in between.
CCyUSBEndPoint* DeviceZU3::EndPoint(uint8_t address) const {
    return selected_ == nullptr ? nullptr : selected_->EndPoint(address);
}

// Sends a standard GET_DESCRIPTOR request, with the descriptor type in the high byte of `value`
// and its index in the low byte: 0x0201 asks for the second configuration. A short answer counts
// as failure, so `out` must have the exact length. The handle must be open.
bool DeviceZU3::GetDescriptor(uint16_t value, uint16_t index, std::span<uint8_t> out,
                              std::chrono::milliseconds timeout) {
    USBSetupPacket setup{0x80, 6, value, index, static_cast<uint16_t>(out.size())};
    const auto done = handle_->ControlTransfer(setup, out, timeout);
    return done.status == ZU3TransferStatus::kOk && done.bytes == out.size();
}

// Asks twice, because the length is inside the descriptor. For a configuration the first request
// gets 4 bytes, with the total length in bytes 2 and 3; for a string it gets the single length
// byte. The second request then fetches that many bytes. The result is empty when a request fails
// or the length is smaller than the part already read.
std::vector<uint8_t> DeviceZU3::GetVariableDescriptor(uint16_t value, uint16_t index,
                                                      std::size_t lengthOffset, std::size_t lengthWidth) {
    std::vector<uint8_t> head(lengthOffset + lengthWidth, 0);
    if (!GetDescriptor(value, index, head, std::chrono::seconds(5))) {
        return {};
    }
    const std::size_t length = lengthWidth == 2 ? platform::LoadLE16(head, lengthOffset) : head[lengthOffset];
    if (length < head.size()) {
        return {};
    }
    std::vector<uint8_t> whole(length, 0);
    if (!GetDescriptor(value, index, whole, std::chrono::seconds(5))) {
        return {};
    }
    return whole;
}

// After two header bytes the descriptor lists 16-bit language IDs, so a length of 6 means two of
// them, at offsets 2 and 4. US English wins wherever it stands, otherwise the first entry is
// taken, and 0 means that there is none.
uint16_t DeviceZU3::ChooseLanguage(std::span<const uint8_t> d) {
    if (d.size() < 4) {
        return 0;
    }
    // The stated length may differ from the bytes at hand; the smaller one bounds the reads.
    const std::size_t end = std::min<std::size_t>(d[0], d.size());
    for (std::size_t at = 2; at + 2 <= end; at += 2) {
        if (platform::LoadLE16(d, at) == kEnglishUS) {
            return kEnglishUS;
        }
    }
    return end >= 4 ? platform::LoadLE16(d, 2) : 0;
}

std::string DeviceZU3::GetStringDescriptor(uint8_t index) {
    // In USB descriptors a string index of 0 means that there is no such string.
    if (index == 0) {
        return {};
    }
    const auto d = GetVariableDescriptor(static_cast<uint16_t>(0x0300 + index), languageId_, 0, 1);
    if (d.size() <= 2 || d[1] != 3) {
        return {};
    }
    // Only the Latin-1 range survives the conversion; other characters become '?'.
    std::string text;
    // Stops at a zero unit or after 31 characters; an odd byte at the end is ignored.
    for (std::size_t at = 2; at + 1 < d.size() && text.size() < kUSBTextWidth; at += 2) {
        const uint16_t unit = platform::LoadLE16(d, at);
        if (unit == 0) {
            break;
        }
        text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return text;
}

int32_t DeviceZU3::Open(uint32_t) {
    // Opening again starts from a closed device, so no stream, port or configuration of the
    // previous session is left over.
    Close();
    ClearLoss();
    handle_ = driver_ ? driver_->Open(record_.devicePath) : nullptr;
    if (!handle_) {
        return GC_ERR_ERROR;
    }
    if (!GetDescriptor(0x0100, 0, deviceDescriptor_, std::chrono::seconds(1))) {
        std::printf("Failed to get USB device descriptor, UsbdStatus: %lu, NtStatus: %lu, %d\n", 0UL, 0UL, 0);
        std::printf("Failed to get desctiptor.\n");
        handle_->ResetPipe(0x84);
        handle_.reset();
        deviceDescriptor_.fill(0);
        return GC_ERR_ERROR;
    }
    // Has to precede the string reads, which send this ID as the index of their request.
    languageId_ = ChooseLanguage(GetVariableDescriptor(0x0300, 0, 0, 1));
    const std::size_t configurations = std::min<std::size_t>(deviceDescriptor_[17], kMaxConfigurations);
    for (std::size_t i = 0; i < configurations; ++i) {
        // The block is empty when the read failed. Only the first configuration must yield an
        // interface, so a failed second one does not stop the open.
        const auto block = GetVariableDescriptor(static_cast<uint16_t>(0x0200 + i), 0, 2, 2);
        configurations_.push_back(std::make_unique<USBConfiguration>(handle_.get(), block));
    }
    if (configurations_.empty() || configurations_[0]->AltInterfaces().empty()) {
        Close();
        return GC_ERR_ERROR;
    }
    const auto alt = handle_->GetAltSetting(0);
    // 0xFF stands for an unknown setting. If no candidate matches, selected_ stays null, EndPoint
    // finds nothing and the open is refused below.
    const uint8_t wanted = alt ? *alt : 0xFF;
    for (const auto& candidate : configurations_[0]->AltInterfaces()) {
        if (candidate->AlternateSetting() == wanted) {
            selected_ = candidate.get();
            break;
        }
    }
    // Without the three bulk endpoints there is no control channel and no stream: refuse the open.
    if (EndPoint(kCommandEndpoint) == nullptr || EndPoint(kAckEndpoint) == nullptr ||
        EndPoint(kStreamEndpoint) == nullptr) {
        Close();
        return GC_ERR_ERROR;
    }
    usbManufacturer_ = GetStringDescriptor(deviceDescriptor_[14]);
    usbProduct_ = GetStringDescriptor(deviceDescriptor_[15]);
    usbSerial_ = GetStringDescriptor(deviceDescriptor_[16]);

    port_ = std::make_unique<PortZU3>(*this);
    if (const int32_t rc = port_->Open(); rc != GC_ERR_SUCCESS) {
        port_.reset();
        return rc;
    }
    ReadBootstrap();

    uint32_t rows = 0;
    uint64_t four = 4;
    if (port_->Read(kRegisterStreamRows, &rows, &four) != GC_ERR_SUCCESS) {
        rows = 0;
    }
    auto stream = std::make_unique<DataStreamZU3>(*this, 0);
    // One register carries both counts: 0x00020003 means 2 leading and 3 trailing rows. A failed
    // read leaves both at 0.
    uint32_t leading = rows >> 16;
    uint32_t trailing = rows & 0xFFFF;
    // The size is set to 4 before each call because it is passed by pointer and a call can change
    // it.
    stream->Write(DataStreamZU3::DSREG_ZU3_LEADING_ROWS, &leading, &(four = 4));
    stream->Write(DataStreamZU3::DSREG_ZU3_TRAILING_ROWS, &trailing, &(four = 4));
    uint32_t unitSize = 0;
    if (port_->Read(kRegisterUnitSize, &unitSize, &(four = 4)) != GC_ERR_SUCCESS) {
        unitSize = 0;
    }
    stream->Write(DataStreamZU3::DSREG_ZU3_UNIT_SIZE, &unitSize, &(four = 4));
    streams_.push_back(std::move(stream));

    // Started last, since its rounds read through the port from another thread. The lambda owns
    // `progress`, so the failure count and the reference time live from round to round and start
    // anew with each open.
    heartbeat_.Start(
        [this, progress = HeartbeatProgress{}](const platform::PeriodicWorker::Control&) mutable {
            return HeartbeatRound(progress);
        });
    return GC_ERR_SUCCESS;
}

void DeviceZU3::ReadBootstrap() {
    // Reads the block in pieces of at most 256 bytes; the last one may be shorter.
    for (std::size_t at = 0; at < abrm_.size(); at += kBootstrapPiece) {
        uint64_t size = std::min(kBootstrapPiece, abrm_.size() - at);
        port_->Read(at, abrm_.data() + at, &size);
    }
    // The blocks are found by a chain of addresses: the first block gives the manifest and the
    // second block, and that one gives the third. The reads must therefore keep this order.
    const uint64_t manifestAddress = platform::LoadLE64(abrm_, 0x01D0);
    const uint64_t sbrmAddress = platform::LoadLE64(abrm_, 0x01D8);
    if (sbrmAddress == 0) {
        std::printf("bootstrap error\n");
    }
    uint64_t size = sbrm_.size();
    port_->Read(sbrmAddress, sbrm_.data(), &size);
    const uint64_t sirmAddress = platform::LoadLE64(sbrm_, 0x20);
    size = sirm_.size();
    port_->Read(sirmAddress, sirm_.data(), &size);
    std::array<uint8_t, 8> count{};
    size = count.size();
    // The manifest starts with an 8-byte entry count, and the first entry follows directly, hence
    // the offset of 8 below.
    if (port_->Read(manifestAddress, count.data(), &size) == GC_ERR_SUCCESS) {
        manifest_.entries = platform::LoadLE64(count, 0);
    }
    if (manifest_.entries != 0) {
        size = manifest_.first.size();
        if (port_->Read(manifestAddress + 8, manifest_.first.data(), &size) == GC_ERR_SUCCESS) {
            manifest_.fileAddress = platform::LoadLE64(manifest_.first, 8);
            manifest_.fileSize = platform::LoadLE64(manifest_.first, 16);
        } else {
            // Without the entry the count is useless; 0 keeps it from going with an address and
            // size that were not read.
            manifest_.entries = 0;
        }
    }
}

void DeviceZU3::StopHeartbeat() {
    heartbeat_.Stop();
}

// Returns the time of the next round, or nothing once the link is given up. The first round only
// takes the interval and the current time as its starting point, then goes on as usual.
platform::PeriodicWorker::Next DeviceZU3::HeartbeatRound(HeartbeatProgress& progress) {
    if (!progress.started) {
        progress.started = true;
        progress.interval = heartbeatInterval_;
        progress.reference = platform::MonotonicMillis();
    }
    // Ordinary control traffic proves the link as well as a heartbeat does, so a busy port puts
    // the next read off.
    progress.reference = std::max(progress.reference, ControlPort()->LastTransactionMs());
    const int64_t due = progress.reference + progress.interval.count();
    const int64_t now = platform::MonotonicMillis();
    if (now <= due) {
        // With a reference of 10000 ms and an interval of 3000 ms the read is due after 13000. A
        // round at 12000 asks to run again in 1001 ms, the extra one because `now` must be past
        // the due time.
        return platform::PeriodicWorker::Clock::now() + std::chrono::milliseconds(due - now + 1);
    }
    // Moved before the read, so that a failed heartbeat is also followed by a full interval. The
    // immediate next round only works out that wait.
    progress.reference = now;
    std::array<uint8_t, 8> value{};
    uint64_t size = value.size();
    if (ControlPort()->Read(kHeartbeatAddress, value.data(), &size) == GC_ERR_SUCCESS) {
        // Only failures in a row count towards the limit of three.
        progress.failures = 0;
        return platform::PeriodicWorker::Clock::now();
    }
    ++progress.failures;
    std::printf("heartbeat error [%d / 3]\n", progress.failures);
    std::fflush(stdout);
    if (progress.failures >= kHeartbeatFailures) {
        ReportLoss("Heartbeat timeout\n", kErrorEventSize);
        return std::nullopt;
    }
    return platform::PeriodicWorker::Clock::now();
}

// Works on a device that is closed or only partly open, as Open, its error paths and the
// destructor rely on.
int32_t DeviceZU3::Close() {
    HandleTable::Instance().Remove(&DeviceEvent());
    // The heartbeat reads through the port, so it has to end before ReleaseChannels.
    StopHeartbeat();
    // The streams stop their transfers before the endpoints they use go away.
    for (const auto& stream : streams_) {
        stream->Close();
    }
    ReleaseChannels();
    // selected_ points into configurations_, and those were built on the raw handle pointer, so
    // they are dropped in this order.
    selected_ = nullptr;
    configurations_.clear();
    handle_.reset();
    {
        // With the handle closed the driver writes into no transfer any more.
        const platform::MutexLock guard(retiredLock_);
        retired_.clear();
    }
    deviceDescriptor_.fill(0);
    return GC_ERR_SUCCESS;
}

std::optional<uint64_t> DeviceZU3::TransferMemoryLimit() const {
    // PlanTransfers takes an empty result as no limit.
    return handle_ ? handle_->TransferMemoryLimit() : std::nullopt;
}

// Takes over the buffer of a transfer that outlasted its cancel. The inner scope releases the lock
// first, because CollectRetiredTransfers takes it itself.
void DeviceZU3::RetireTransfer(uint64_t ticket, std::vector<uint8_t> buffer) {
    {
        const platform::MutexLock guard(retiredLock_);
        retired_.emplace_back(ticket, std::move(buffer));
    }
    CollectRetiredTransfers();
}

void DeviceZU3::CollectRetiredTransfers() {
    const platform::MutexLock guard(retiredLock_);
    if (!handle_) {
        return;
    }
    // A wait of zero only polls. Any status but pending means that the driver is done with the
    // transfer, so the entry and its memory can go.
    std::erase_if(retired_, [&](const auto& entry) {
        return handle_->Wait(entry.first, std::chrono::milliseconds(0)).status != ZU3TransferStatus::kPending;
    });
}

std::size_t DeviceZU3::RetiredTransfers() const {
    const platform::MutexLock guard(retiredLock_);
    return retired_.size();
}

// `stream` may be null, in which case the stream is opened but not handed out. The returned
// pointer stays owned by the device and ends with it.
int32_t DeviceZU3::OpenDataStream(const char* streamId, DataStream** stream) {
    if (streamId == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    for (const auto& candidate : streams_) {
        // Must be at least 256 bytes, or the stream's GetID refuses it and no ID could match.
        char id[1024] = {};
        uint64_t size = sizeof id;
        if (candidate->GetID(id, &size) == GC_ERR_SUCCESS && std::string_view(id) == streamId) {
            candidate->Open();
            if (stream != nullptr) {
                *stream = candidate.get();
            }
            return GC_ERR_SUCCESS;
        }
    }
    return GC_ERR_ERROR;
}

int32_t DeviceZU3::GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) {
    const auto text = [&](const std::string& value) {
        if (type != nullptr) {
            *type = INFO_DATATYPE_STRING;
        }
        return CopyInfoText(value, buffer, size);
    };
    switch (command) {
        case DEVICE_INFO_ID:
            return text(IdText());
        case DEVICE_INFO_VENDOR:
            return text(record_.vendorName);
        // The display name and the user-defined name have no source of their own and fall back to
        // the model name.
        case DEVICE_INFO_MODEL:
        case DEVICE_INFO_DISPLAYNAME:
        case DEVICE_INFO_USER_DEFINED_NAME:
            return text(record_.modelName);
        case DEVICE_INFO_TLTYPE:
            return text(tlType_);
        case DEVICE_INFO_SERIAL_NUMBER:
            return text(record_.serialNumber);
        case DEVICE_INFO_VERSION:
            return text(record_.deviceVersion);
        case DEVICE_INFO_ACCESS_STATUS:
            if (type != nullptr) {
                *type = INFO_DATATYPE_INT32;
            }
            // A constant, independent of whether the device is open.
            return CopyInfoValue<int32_t>(1, buffer, size, true);
        case DEVICE_INFO_TIMESTAMP_FREQUENCY:
            if (type != nullptr) {
                *type = INFO_DATATYPE_UINT64;
            }
            return CopyInfoValue<uint64_t>(record_.timestampFrequency, buffer, size, true);
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
}

// Both IDs come from the record, so reading them causes no USB traffic.
int32_t DeviceZU3::ReadFamilyRegister(uint64_t address, void* buffer, uint64_t* size) {
    switch (address) {
        case DEVREG_USB_VENDOR_ID:
            return CopyInfoValue<uint16_t>(record_.vendorId, buffer, size, false);
        case DEVREG_USB_PRODUCT_ID:
            return CopyInfoValue<uint16_t>(record_.productId, buffer, size, false);
        default:
            return GC_ERR_INVALID_ADDRESS;
    }
}

int32_t DeviceZU3::Write(uint64_t, const void*, uint64_t*) {
    return NotImplemented();
}

int32_t DeviceZU3::OpenWithCredentials(uint32_t, const std::string&, const std::string&) {
    return NotImplemented();
}

int32_t DeviceZU3::OpenDataStreamWithCredentials(const char*, const std::string&, const std::string&) {
    return NotImplemented();
}

}  // namespace zembrak::GenTL
