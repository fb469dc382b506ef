#include "gentl/zbk/PortZBK.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "gentl/core/GenTLTypes.h"
#include "gentl/core/InfoCopy.h"
#include "gentl/core/ModuleTypeTag.h"
#include "gentl/zbk/ZBKCodec.h"
#include "gentl/zbk/ZBKRegisterMap.h"
#include "platform/Clock.h"
#include "platform/Settings.h"

namespace zembrak::GenTL {

namespace {

namespace codec = ZBKCodec;
using namespace ZBKRegisterAddress;
using R = ZBKCommandResult;

// Offsets of the discovery acknowledge fields the port reports.
constexpr size_t kMacOffset = 10;
constexpr size_t kIpConfigOffset = 20;
constexpr size_t kCurrentIpOffset = 36;
constexpr size_t kSubnetMaskOffset = 52;
constexpr size_t kGatewayOffset = 68;
constexpr size_t kManufacturerOffset = 72;
constexpr size_t kModelOffset = 104;
constexpr size_t kVersionOffset = 136;
constexpr size_t kManufacturerInfoOffset = 168;
constexpr size_t kNameField = 32;
constexpr size_t kManufacturerInfoField = 48;

constexpr std::string_view kBuiltInVendor = "Zembrak Co., Ltd.";
constexpr std::string_view kBuiltInManufacturerInfo = "https://www.zembrak.com";

constexpr int32_t kSensorWidth = 1920;
constexpr int32_t kSensorHeight = 1080;
constexpr int32_t kMaxStreamSetting = 7;
constexpr int32_t kMaxBitrateControl = 3;
constexpr uint32_t kMaxExposure = 10000000;
constexpr int32_t kZoomMin = -10500;
constexpr int32_t kZoomMax = 4100;
constexpr int32_t kIrisMax = 1023;
constexpr int32_t kFocusFloor = -6500;
constexpr int32_t kFocusCeiling = 2800;
constexpr std::array<int32_t, 8> kGammaValues = {45, 50, 55, 60, 65, 70, 75, 100};
constexpr std::array<int32_t, 15> kOsdPosXMax = {58, 52, 35, 27, 22, 18, 15, 13, 12, 10, 9, 8, 8, 7, 7};
constexpr std::array<int32_t, 15> kOsdPosYMax = {33, 18, 12, 9, 7, 6, 5, 4, 4, 3, 3, 2, 2, 2, 2};
constexpr std::array<std::string_view, 3> kStreamPaths = {"/jpeg", "/h264", "/hsub"};

// The whole text, however long: a command that does not fit the camera's line is refused by the client,
// never cut short and sent with a different value.
__attribute__((format(printf, 1, 2))) std::string Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(static_cast<size_t>(std::max(length, 0)));
    return text;
}

void PutBigEndian(void* buffer, int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    const std::array<uint8_t, 4> bytes = {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
                                          static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
    std::memcpy(buffer, bytes.data(), bytes.size());
}

int32_t GetBigEndian(const void* buffer) {
    std::array<uint8_t, 4> b{};
    std::memcpy(b.data(), buffer, b.size());
    return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) |
                                b[3]);
}

// The camera's numbers are untrusted: a value that does not fit the register is a bad reply, never an
// undefined conversion.
std::optional<int32_t> RoundToInt32(double value) {
    const double r = std::round(value);
    if (!std::isfinite(r) || r < std::numeric_limits<int32_t>::min() ||
        r > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(r);
}

int32_t ClampToInt32(int64_t value) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int32_t NonNegative(int64_t value) {
    return ClampToInt32(std::max<int64_t>(value, 0));
}

bool Above(int32_t value, uint32_t limit) {
    return static_cast<uint32_t>(value) > limit;
}

int32_t Result(R r) {
    return r == R::Success ? GC_ERR_SUCCESS : GC_ERR_ERROR;
}

std::optional<uint64_t> ParseUnsigned(std::string_view text, size_t& pos) {
    const size_t start = pos;
    uint64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        const uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
        ++pos;
    }
    return pos == start ? std::nullopt : std::optional<uint64_t>(value);
}

// Field updates of the cached setting groups; each write resends the whole group.
template <typename T>
using Getter = ZBKCommandClient::Cached<T> (ZBKCommandClient::*)() const;
template <typename T>
using Query = ZBKCommandResult (ZBKCommandClient::*)(T&);
template <typename T>
using Setter = ZBKCommandResult (ZBKCommandClient::*)(const T&);

template <typename T, typename Change>
int32_t UpdateGroup(ZBKCommandClient& client, Getter<T> get, Query<T> query, Setter<T> set, Change change) {
    auto cached = (client.*get)();
    if (!cached.valid) {
        T fresh{};
        if ((client.*query)(fresh) != R::Success) {
            return GC_ERR_ERROR;
        }
        cached.value = fresh;
    }
    change(cached.value);
    return Result((client.*set)(cached.value));
}

template <typename T>
int32_t QueryGroup(ZBKCommandClient& client, Query<T> query, T& out) {
    out = T{};
    return Result((client.*query)(out));
}

}  // namespace

PortZBK::PortZBK(const DeviceDiscoveryRecord& record) : record_(record) {
    tag_ = static_cast<int32_t>(TAG_PORT) | static_cast<int32_t>(FAMILY_ZBK);
    cameraIp_ = DottedAddress(kCurrentIpOffset);
    dataDirectory_ = platform::Settings::DataDirectory();
}

PortZBK::~PortZBK() {
    Close();
}

void PortZBK::SetDataDirectory(std::filesystem::path directory) {
    dataDirectory_ = std::move(directory);
}

std::string PortZBK::FieldText(size_t offset, size_t size) const {
    const auto* begin = reinterpret_cast<const char*>(record_.acknowledge.data() + offset);
    return std::string(begin, strnlen(begin, size));
}

std::string PortZBK::DottedAddress(size_t offset) const {
    const auto& a = record_.acknowledge;
    return Printf("%u.%u.%u.%u", a[offset], a[offset + 1], a[offset + 2], a[offset + 3]);
}

// ---- Module operations -------------------------------------------------------------------------------

int32_t PortZBK::GetID(char* buffer, uint64_t* size) {
    if (size == nullptr || buffer == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    if (*size < 256) {
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    const auto& m = record_.acknowledge;
    const std::string id = FieldText(kManufacturerOffset, kNameField) +
                           Printf("_%02x:%02x:%02x:%02x:%02x:%02x_ZBK_Port", m[kMacOffset], m[kMacOffset + 1],
                                  m[kMacOffset + 2], m[kMacOffset + 3], m[kMacOffset + 4], m[kMacOffset + 5]);
    return CopyInfoText(id, buffer, size);
}

int32_t PortZBK::GetPortURLInfo(uint32_t, int32_t, int32_t*, void*, uint64_t*) {
    return GC_ERR_NO_DATA;
}

int32_t PortZBK::ReadStacked(std::span<PortRegisterStackEntry>) {
    return GC_ERR_NOT_IMPLEMENTED;
}

int32_t PortZBK::WriteStacked(std::span<PortRegisterStackEntry>) {
    return GC_ERR_NOT_IMPLEMENTED;
}

int32_t PortZBK::GetNumPortURLs(uint32_t* count) {
    if (count == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    *count = 0;
    return GC_ERR_SUCCESS;
}

int32_t PortZBK::GetPortURL(uint32_t, char*, uint64_t*) {
    return GC_ERR_NO_DATA;
}

int32_t PortZBK::GetPortInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) {
    if (type == nullptr || buffer == nullptr || size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    std::string text;
    switch (command) {
        case 0: {
            std::array<char, 256> id{};
            uint64_t idSize = id.size();
            if (const int32_t r = GetID(id.data(), &idSize); r != GC_ERR_SUCCESS) {
                return r;
            }
            text = id.data();
            break;
        }
        case 1:
            text = FieldText(kManufacturerOffset, kNameField);
            break;
        case 2:
            text = FieldText(kManufacturerOffset, kNameField) + "_ZBK_Device_Port";
            break;
        case 3:
            text = "ZBK";
            break;
        case 4:
            text = "Device";
            break;
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
    *type = INFO_DATATYPE_STRING;
    return CopyInfoText(text, buffer, size);
}

int32_t PortZBK::SetCredentials(const std::string&, const std::string&) {
    return GC_ERR_SUCCESS;
}

int32_t PortZBK::Open() {
    std::lock_guard guard(lock_);
    // An unset address in the discovery answer leaves nothing to connect to.
    if (cameraIp_.empty() || cameraIp_ == "0.0.0.0") {
        return GC_ERR_ERROR;
    }
    const uint8_t code = record_.acknowledge[kMacOffset + 1];
    if (code != 0 && ZBKModelTable::FindByCode(code) != nullptr) {
        client_.FindModelByCode(code);
        const std::string name = client_.ModelName();
        auto* field = record_.acknowledge.data() + kModelOffset;
        std::memset(field, 0, kNameField);
        std::memcpy(field, name.data(), std::min(name.size(), kNameField - 1));
    } else if (const std::string name = FieldText(kModelOffset, kNameField); !name.empty()) {
        client_.FindModelByName(name);
    } else {
        client_.FindModelByCode(code);
    }

    if (client_.Connect(cameraIp_) != R::Success) {
        return GC_ERR_ERROR;
    }
    if (client_.SendCommand("DummyCommand") == R::DefaultPassword) {
        client_.CloseCommand();
        return GC_ERR_ACCOUNT_NOT_CREATED;
    }
    open_ = true;

    const auto& a = record_.acknowledge;
    const uint32_t ipConfig = (uint32_t{a[kIpConfigOffset]} << 24) |
                              (uint32_t{a[kIpConfigOffset + 1]} << 16) |
                              (uint32_t{a[kIpConfigOffset + 2]} << 8) | a[kIpConfigOffset + 3];
    ZBKNetworkConfig network;
    network.dhcp = (ipConfig & 0x2u) != 0;
    network.ipAddress = cameraIp_;
    network.subnetMask = DottedAddress(kSubnetMaskOffset);
    network.gateway = DottedAddress(kGatewayOffset);
    client_.StoreNetwork({network, true});

    std::string serial;
    if (client_.GetSerialNumber(serial) != R::Success) {
        open_ = false;
        client_.CloseCommand();
        return GC_ERR_ERROR;
    }
    if (client_.LensType() == 2) {
        client_.LoadZoomPresets(serial, dataDirectory_);
    }
    return GC_ERR_SUCCESS;
}

int32_t PortZBK::Close() {
    if (client_.IsStreamOpen()) {
        client_.CloseStream();
    }
    client_.CloseCommand();
    open_ = false;
    return GC_ERR_SUCCESS;
}

bool PortZBK::GateOpen(int32_t gate) const {
    switch (static_cast<ZBKRegisterGate>(gate)) {
        case ZBKRegisterGate::Lens1:
            return client_.LensType() == 1;
        case ZBKRegisterGate::Lens2:
            return client_.LensType() == 2;
        case ZBKRegisterGate::NotLens3:
            return client_.LensType() != 3;
        case ZBKRegisterGate::Sensor1:
            return client_.SensorType() == 1;
        case ZBKRegisterGate::None:
            break;
    }
    return true;
}

// ---- Register access ---------------------------------------------------------------------------------

int32_t PortZBK::Read(uint64_t address, void* buffer, uint64_t* size) {
    if (!open_.load()) {
        return GC_ERR_NOT_INITIALIZED;
    }
    std::lock_guard guard(lock_);
    if (buffer == nullptr || size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    std::memset(buffer, 0, static_cast<size_t>(*size));
    const ZBKRegister* reg =
        address <= 0xFFFFFFFFu ? FindZBKRegister(static_cast<uint32_t>(address)) : nullptr;
    if (reg == nullptr || !reg->served || !GateOpen(static_cast<int32_t>(reg->readGate))) {
        lastAccess_ = platform::MonotonicMillis();
        return GC_ERR_NOT_IMPLEMENTED;
    }
    int32_t r = GC_ERR_SUCCESS;
    if (reg->kind == ZBKRegisterKind::Integer) {
        if (*size < 4) {
            *size = 4;
            return GC_ERR_BUFFER_TOO_SMALL;
        }
        int32_t value = 0;
        r = ReadInteger(reg->address, value);
        if (r == GC_ERR_SUCCESS) {
            PutBigEndian(buffer, value);
            *size = 4;
        }
    } else {
        std::string text;
        r = ReadString(reg->address, text);
        if (r == GC_ERR_SUCCESS) {
            if (*size < text.size() + 1) {
                *size = text.size() + 1;
                return GC_ERR_BUFFER_TOO_SMALL;
            }
            std::memcpy(buffer, text.c_str(), text.size() + 1);
            *size = text.size() + 1;
        }
    }
    if (r == GC_ERR_SUCCESS) {
        lastAccess_ = platform::MonotonicMillis();
    }
    return r;
}

int32_t PortZBK::Write(uint64_t address, const void* buffer, uint64_t* size) {
    if (!open_.load()) {
        return GC_ERR_NOT_INITIALIZED;
    }
    std::lock_guard guard(lock_);
    if (buffer == nullptr || size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    const ZBKRegister* reg =
        address <= 0xFFFFFFFFu ? FindZBKRegister(static_cast<uint32_t>(address)) : nullptr;
    if (reg == nullptr || !reg->served || !reg->writable || !GateOpen(static_cast<int32_t>(reg->writeGate))) {
        lastAccess_ = platform::MonotonicMillis();
        return GC_ERR_NOT_IMPLEMENTED;
    }
    int32_t r = GC_ERR_SUCCESS;
    if (reg->kind == ZBKRegisterKind::Integer) {
        if (*size < 4) {
            *size = 4;
            return GC_ERR_BUFFER_TOO_SMALL;
        }
        *size = 4;
        r = WriteInteger(reg->address, GetBigEndian(buffer));
    } else {
        const auto* text = static_cast<const char*>(buffer);
        r = WriteString(reg->address, std::string_view(text, strnlen(text, static_cast<size_t>(*size))));
    }
    if (r == GC_ERR_SUCCESS) {
        lastAccess_ = platform::MonotonicMillis();
    }
    return r;
}

// ---- Commands ----------------------------------------------------------------------------------------

int32_t PortZBK::Command(const std::string& text, std::string& reply) {
    return Result(client_.SendCommand(text, reply));
}

int32_t PortZBK::Command(const std::string& text) {
    std::string reply;
    return Command(text, reply);
}

int32_t PortZBK::QueryTokens(const std::string& text, Reply& reply, size_t needed,
                             std::string_view delimiters) {
    // A stale line with fewer tokens is not taken for the answer.
    const codec::ReplyShape shape{needed, std::numeric_limits<size_t>::max(), delimiters, false};
    if (const int32_t r = Result(client_.SendCommand(text, reply.text, shape)); r != GC_ERR_SUCCESS) {
        return r;
    }
    reply.tokens = codec::SplitReply(reply.text, delimiters);
    return reply.tokens.size() >= needed ? GC_ERR_SUCCESS : GC_ERR_ERROR;
}

int32_t PortZBK::QueryNumber(const std::string& text, size_t index, size_t needed, double& value) {
    Reply reply;
    if (const int32_t r = QueryTokens(text, reply, needed); r != GC_ERR_SUCCESS) {
        return r;
    }
    const auto v = codec::ParseNumber(reply.tokens[index]);
    if (!v) {
        return GC_ERR_ERROR;
    }
    value = *v;
    return GC_ERR_SUCCESS;
}

int32_t PortZBK::CommandOk(const std::string& text) {
    Reply reply;
    if (const int32_t r = QueryTokens(text, reply, 2); r != GC_ERR_SUCCESS) {
        return r;
    }
    return reply.tokens[0] == "OK" ? GC_ERR_SUCCESS : GC_ERR_ERROR;
}

int32_t PortZBK::QueryInt(const std::string& text, size_t index, int32_t& value,
                          std::string_view delimiters) {
    Reply reply;
    if (const int32_t r = QueryTokens(text, reply, index + 1, delimiters); r != GC_ERR_SUCCESS) {
        return r;
    }
    if (reply.tokens[0] == "NG") {
        return GC_ERR_ERROR;
    }
    const auto v = codec::ParseDecimal(reply.tokens[index]);
    if (!v) {
        return GC_ERR_ERROR;
    }
    value = *v;
    return GC_ERR_SUCCESS;
}

// ---- Reads -------------------------------------------------------------------------------------------

int32_t PortZBK::ReadString(uint32_t address, std::string& text) {
    switch (address) {
        case REG_DEVICE_MODEL_NAME:
            text = client_.ModelName();
            return GC_ERR_SUCCESS;
        case REG_DEVICE_SERIAL_NUMBER:
            text = client_.SerialNumber();
            return GC_ERR_SUCCESS;
        case REG_DEVICE_VENDOR_NAME:
            text = FieldText(kManufacturerOffset, kNameField);
            if (text.empty()) {
                text = kBuiltInVendor;
            }
            return GC_ERR_SUCCESS;
        case REG_DEVICE_MANUFACTURER_INFO:
            text = FieldText(kManufacturerInfoOffset, kManufacturerInfoField);
            if (text.empty()) {
                text = kBuiltInManufacturerInfo;
            }
            return GC_ERR_SUCCESS;
        case REG_DEVICE_FIRMWARE_VERSION:
            text = FieldText(kVersionOffset, kNameField);
            if (text.empty()) {
                text = "UNKNOWN";
            }
            return GC_ERR_SUCCESS;
        case REG_DEVICE_UPTIME:
            return ReadUptime(text);
        case REG_STREAM_A_URL:
        case REG_STREAM_A_URL + kStreamBlock:
        case REG_STREAM_A_URL + 2 * kStreamBlock:
            text = "rtsp://" + cameraIp_ +
                   std::string(kStreamPaths[(address - REG_STREAM_A_URL) / kStreamBlock]);
            return GC_ERR_SUCCESS;
        case REG_IP_ADDRESS:
            text = DottedAddress(kCurrentIpOffset);
            return GC_ERR_SUCCESS;
        case REG_SUBNET_MASK:
            text = DottedAddress(kSubnetMaskOffset);
            return GC_ERR_SUCCESS;
        case REG_DEFAULT_GATEWAY:
            text = DottedAddress(kGatewayOffset);
            return GC_ERR_SUCCESS;
        default:
            // The write-only texts (OSD text, static addresses) read as zeros.
            text.clear();
            return GC_ERR_SUCCESS;
    }
}

int32_t PortZBK::ReadUptime(std::string& text) {
    std::string reply;
    if (const int32_t r = Command("GetSystemInfo", reply); r != GC_ERR_SUCCESS) {
        return r;
    }
    if (reply.rfind("OK ", 0) != 0) {
        return GC_ERR_ERROR;
    }
    constexpr std::string_view kMarker = "UPTIME:";
    size_t pos = reply.find(kMarker);
    if (pos == std::string::npos) {
        return GC_ERR_ERROR;
    }
    pos += kMarker.size();
    std::array<uint64_t, 4> parts{};
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            if (pos >= reply.size() || reply[pos] != ':') {
                return GC_ERR_ERROR;
            }
            ++pos;
        }
        const auto v = ParseUnsigned(reply, pos);
        if (!v) {
            return GC_ERR_ERROR;
        }
        parts[i] = *v;
    }
    text = Printf("%02llu:%02llu:%02llu:%02llu", static_cast<unsigned long long>(parts[0]),
                  static_cast<unsigned long long>(parts[1]), static_cast<unsigned long long>(parts[2]),
                  static_cast<unsigned long long>(parts[3]));
    text.resize(std::min<size_t>(text.size(), 63));
    return GC_ERR_SUCCESS;
}

int32_t PortZBK::ReadStream(uint32_t offset, int32_t stream, int32_t& value) {
    switch (offset) {
        case 0x80:
            value = stream == 0 ? 4 : 1;
            return GC_ERR_SUCCESS;
        case 0x84:
            if (stream == 0) {
                value = 0;
                return GC_ERR_SUCCESS;
            }
            return QueryInt(Printf("GetResolution %d", stream), 2, value, codec::kBlankDelimiters);
        case 0x88:
            return QueryInt(Printf("GetFrameRate %d", stream), 1, value, codec::kBlankDelimiters);
        case 0x8C:
            return QueryInt(Printf("GetBitrateControl %d", stream), 2, value, codec::kBlankDelimiters);
        case 0x90:
            return QueryInt(Printf("GetQuality %d", stream), 2, value, codec::kBlankDelimiters);
        case 0x94:
            return QueryInt(Printf("GetBitrate %d", stream), 2, value, codec::kBlankDelimiters);
        case 0x98:
            return QueryInt(Printf("GetGOP %d", stream), 2, value, codec::kBlankDelimiters);
        default:
            return GC_ERR_NOT_IMPLEMENTED;
    }
}

int32_t PortZBK::ReadTcpStreamMode(int32_t& value) {
    // Never an error: firmware without the query streams over UDP.
    value = 0;
    std::string reply;
    const R r = client_.SendCommand("GetTCPStreamMode", reply);
    if (r == R::CommandNotFound) {
        client_.SetStreamMode(-1);
        return GC_ERR_SUCCESS;
    }
    int32_t mode = 0;
    if (r == R::Success && codec::ReplyInt1(reply, mode) == R::Success) {
        client_.SetStreamMode(mode);
        value = std::max(mode, 0);
    }
    return GC_ERR_SUCCESS;
}

int32_t PortZBK::ReadFocusLimit(bool maximum, int32_t& value) {
    ZBKZoomFocus position;
    if (QueryGroup(client_, &ZBKCommandClient::GetZoomFocusPosition, position) != GC_ERR_SUCCESS) {
        return GC_ERR_ERROR;
    }
    const auto limits = ZBKCommandClient::LensCurve(position.zoom);
    const int64_t margin = position.zoom < 3000 ? 300 : 1000;
    value = maximum ? ClampToInt32(std::min<int64_t>(int64_t{limits.upper} + margin, kFocusCeiling))
                    : ClampToInt32(std::max<int64_t>(int64_t{limits.lower} - margin, kFocusFloor));
    return GC_ERR_SUCCESS;
}

int32_t PortZBK::ReadBracket(uint32_t address, int32_t& value) {
    const auto index = static_cast<int32_t>((address - REG_BRACKET1_EXPOSURE_TIME) / 8);
    const bool gain = ((address - REG_BRACKET1_EXPOSURE_TIME) % 8) != 0;
    ZBKBracketInfo info;
    if (client_.GetBracketInfo(index, info) != R::Success) {
        return GC_ERR_ERROR;
    }
    value = gain ? info.gain : info.exposure;
    return GC_ERR_SUCCESS;
}

int32_t PortZBK::ReadInteger(uint32_t address, int32_t& value) {
    value = 0;
    if (address >= REG_STREAM_A_URL && address < REG_STREAM_A_URL + 3 * kStreamBlock) {
        const auto stream = static_cast<int32_t>((address - REG_STREAM_A_URL) / kStreamBlock);
        return ReadStream((address - REG_STREAM_A_URL) % kStreamBlock, stream, value);
    }
    if (address >= REG_BRACKET1_EXPOSURE_TIME && address <= REG_BRACKET4_GAIN) {
        return ReadBracket(address, value);
    }
    ZBKAlcSettings alc;
    ZBKAlcArea area;
    ZBKAwbSettings awb;
    ZBKDefogSettings defog;
    ZBKFlashSettings flash;
    ZBKAutoFlashSettings autoFlash;
    ZBKBracketSettings bracket;
    ZBKOsdFormat osd;
    int32_t r = GC_ERR_SUCCESS;
    switch (address) {
        case REG_DEVICE_MODEL_TYPE:
            value = client_.LensType();
            return GC_ERR_SUCCESS;
        case REG_WIDTH_MAX:
        case REG_SENSOR_WIDTH:
            value = kSensorWidth;
            return GC_ERR_SUCCESS;
        case REG_HEIGHT_MAX:
        case REG_SENSOR_HEIGHT:
            value = kSensorHeight;
            return GC_ERR_SUCCESS;
        case REG_STREAM_CONTROL_LOCK:
            value = client_.IsStreamOpen() ? 1 : 0;
            return GC_ERR_SUCCESS;
        case REG_TCP_STREAM_MODE:
            return ReadTcpStreamMode(value);

        case REG_ALC_TARGET:
        case REG_ALC_P_FACTOR:
        case REG_AUTO_EXPOSURE_EN:
        case REG_AEC_RANGE_MIN:
        case REG_AEC_RANGE_MAX:
        case REG_GAIN_AUTO:
        case REG_AGC_RANGE_MIN:
        case REG_AGC_RANGE_MAX: {
            if ((r = QueryGroup(client_, &ZBKCommandClient::GetAlc, alc)) != GC_ERR_SUCCESS) {
                return r;
            }
            std::optional<int32_t> v;
            switch (address) {
                case REG_ALC_TARGET:
                    v = alc.target;
                    break;
                case REG_ALC_P_FACTOR:
                    v = RoundToInt32(alc.pFactor * 100.0);
                    break;
                case REG_AUTO_EXPOSURE_EN:
                    v = alc.exposureAuto ? 1 : 0;
                    break;
                case REG_AEC_RANGE_MIN:
                    v = NonNegative(alc.exposureMinUs);
                    break;
                case REG_AEC_RANGE_MAX:
                    v = NonNegative(alc.exposureMaxUs);
                    break;
                case REG_GAIN_AUTO:
                    v = alc.gainAuto ? 1 : 0;
                    break;
                case REG_AGC_RANGE_MIN:
                    v = RoundToInt32(alc.gainMinDb * 10.0);
                    break;
                default:
                    v = RoundToInt32(alc.gainMaxDb * 10.0);
                    break;
            }
            if (!v) {
                return GC_ERR_ERROR;
            }
            value = *v;
            return GC_ERR_SUCCESS;
        }

        case REG_ALC_AREA_START_X:
        case REG_ALC_AREA_START_Y:
        case REG_ALC_AREA_WIDTH:
        case REG_ALC_AREA_HEIGHT:
        case REG_ALC_AREA_START_X_MAX:
        case REG_ALC_AREA_START_Y_MAX:
        case REG_ALC_AREA_WIDTH_MAX:
        case REG_ALC_AREA_HEIGHT_MAX: {
            if ((r = QueryGroup(client_, &ZBKCommandClient::GetAlcArea, area)) != GC_ERR_SUCCESS) {
                return r;
            }
            const std::array<int64_t, 8> fields = {area.x,
                                                   area.y,
                                                   area.width,
                                                   area.height,
                                                   int64_t{kSensorWidth} - area.width,
                                                   int64_t{kSensorHeight} - area.height,
                                                   int64_t{kSensorWidth} - area.x,
                                                   int64_t{kSensorHeight} - area.y};
            value = NonNegative(fields[(address - REG_ALC_AREA_START_X) / 4]);
            return GC_ERR_SUCCESS;
        }

        case REG_EXPOSURE_TIME:
            return QueryInt("GetExposure", 1, value, codec::kBlankDelimiters);
        case REG_EXPOSURE_TIME_MIN:
            return QueryInt("GetExposureRange", 1, value, codec::kBlankDelimiters);
        case REG_EXPOSURE_TIME_MAX:
            return QueryInt("GetExposureRange", 2, value, codec::kBlankDelimiters);

        case REG_TRIGGER_COUNT:
            return QueryInt("GetTriggerCount", 1, value, codec::kBlankDelimiters);
        case REG_TRIGGER_MODE:
        case REG_TRIGGER_ACTIVATION:
        case REG_TRIGGER_DEBOUNCE_ACTIVE:
        case REG_TRIGGER_DEBOUNCE_INACTIVE: {
            auto trigger = client_.Trigger();
            if (!trigger.valid) {
                if ((r = QueryGroup(client_, &ZBKCommandClient::GetTriggerMode, trigger.value)) !=
                    GC_ERR_SUCCESS) {
                    return r;
                }
            }
            const auto& t = trigger.value;
            value = address == REG_TRIGGER_MODE              ? t.mode
                    : address == REG_TRIGGER_ACTIVATION      ? (t.edgeHigh ? 0 : 1)
                    : address == REG_TRIGGER_DEBOUNCE_ACTIVE ? t.activeDebounceMs
                                                             : t.inactiveDebounceMs;
            return GC_ERR_SUCCESS;
        }
        case REG_TRIGGER_SOURCE:
            return QueryInt("GetTriggerSource", 1, value, codec::kBlankDelimiters);
        case REG_IMAGE_COUNT_PER_TRIGGER:
            return QueryInt("GetTrigImgNum", 1, value, codec::kBlankDelimiters);
        case REG_BRACKET_MODE_EN:
        case REG_BRACKET_COUNT:
            if ((r = QueryGroup(client_, &ZBKCommandClient::GetBracketMode, bracket)) != GC_ERR_SUCCESS) {
                return r;
            }
            value = address == REG_BRACKET_MODE_EN ? (bracket.enabled ? 1 : 0) : bracket.count;
            return GC_ERR_SUCCESS;

        case REG_GAMMA: {
            double x = 0.0;
            if ((r = QueryNumber("GetGamma", 1, 2, x)) != GC_ERR_SUCCESS) {
                return r;
            }
            const double rounded = std::floor(x * 100.0 + 0.5);
            const auto it = std::find_if(kGammaValues.begin(), kGammaValues.end(),
                                         [&](int32_t g) { return static_cast<double>(g) == rounded; });
            value = it != kGammaValues.end() ? *it : 100;
            return GC_ERR_SUCCESS;
        }
        case REG_GAIN: {
            double g = 0.0;
            if ((r = QueryNumber("GetTotalGain", 1, 2, g)) != GC_ERR_SUCCESS) {
                return r;
            }
            if (g <= 0.0) {
                return GC_ERR_ERROR;
            }
            const auto v = RoundToInt32(200.0 * std::log10(g));
            if (!v) {
                return GC_ERR_ERROR;
            }
            value = *v;
            return GC_ERR_SUCCESS;
        }
        case REG_GAIN_MIN:
        case REG_GAIN_MAX: {
            double db = 0.0;
            if ((r = QueryNumber("GetGainRange", address == REG_GAIN_MIN ? 1 : 2, 3, db)) != GC_ERR_SUCCESS) {
                return r;
            }
            const auto v = RoundToInt32(db * 10.0);
            if (!v) {
                return GC_ERR_ERROR;
            }
            value = *v;
            return GC_ERR_SUCCESS;
        }
        case REG_AUTO_WHITE_BALANCE_MODE:
        case REG_AUTO_WHITE_BALANCE_GAIN_RED:
        case REG_AUTO_WHITE_BALANCE_GAIN_GREEN:
        case REG_AUTO_WHITE_BALANCE_GAIN_BLUE:
        case REG_COLOR_TEMP:
        case REG_GAIN_RED:
        case REG_GAIN_BLUE: {
            if ((r = QueryGroup(client_, &ZBKCommandClient::GetAwb, awb)) != GC_ERR_SUCCESS) {
                return r;
            }
            const std::array<int32_t, 7> fields = {awb.mode,
                                                   awb.autoGainRed,
                                                   awb.autoGainGreen,
                                                   awb.autoGainBlue,
                                                   awb.colourTemperatureIndex,
                                                   awb.manualGainRed,
                                                   awb.manualGainBlue};
            value = fields[(address - REG_AUTO_WHITE_BALANCE_MODE) / 4];
            return GC_ERR_SUCCESS;
        }
        case REG_COLOR_SUPPRESSION_THRESHOLD:
            if ((r = QueryInt("GetCsupTH", 1, value, codec::kBlankDelimiters)) == GC_ERR_SUCCESS) {
                value &= 0xFF;
            }
            return r;
        case REG_SHARPNESS:
            return QueryInt("GetSharpness", 1, value, codec::kBlankDelimiters);
        case REG_IMAGE_REVERSE_X:
            return QueryInt("GetMirror", 1, value, codec::kBlankDelimiters);
        case REG_IMAGE_REVERSE_Y:
            return QueryInt("GetFlip", 1, value, codec::kBlankDelimiters);
        case REG_MONOCHROME_MODE:
            return QueryInt("GetMonochrome", 1, value, codec::kBlankDelimiters);
        case REG_ACE_MODE:
            return QueryInt("GetACE", 1, value, codec::kBlankCommaDelimiters);
        case REG_DEFOG_MODE:
        case REG_DEFOG_LEVEL:
        case REG_DEFOG_ENABLE:
            if ((r = QueryGroup(client_, &ZBKCommandClient::GetDefog, defog)) != GC_ERR_SUCCESS) {
                return r;
            }
            value = address == REG_DEFOG_MODE    ? defog.mode
                    : address == REG_DEFOG_LEVEL ? defog.level
                                                 : (defog.enabled ? 1 : 0);
            return GC_ERR_SUCCESS;

        case REG_FLASH_MODE:
        case REG_FLASH_POLARITY:
            if ((r = QueryGroup(client_, &ZBKCommandClient::GetFlash, flash)) != GC_ERR_SUCCESS) {
                return r;
            }
            value = address == REG_FLASH_MODE ? flash.mode : (flash.edgeHigh ? 1 : 0);
            return GC_ERR_SUCCESS;
        case REG_AUTO_FLASH_DAY_EXPOSURE:
        case REG_AUTO_FLASH_NIGHT_EXPOSURE:
        case REG_AUTO_FLASH_FILTER_SWITCH:
        case REG_AUTO_FLASH_COLOR_MODE:
            if ((r = QueryGroup(client_, &ZBKCommandClient::GetAutoFlash, autoFlash)) != GC_ERR_SUCCESS) {
                return r;
            }
            value = address == REG_AUTO_FLASH_DAY_EXPOSURE     ? autoFlash.dayExposure
                    : address == REG_AUTO_FLASH_NIGHT_EXPOSURE ? autoFlash.nightExposure
                    : address == REG_AUTO_FLASH_FILTER_SWITCH  ? (autoFlash.filterSwitch ? 1 : 0)
                                                               : (autoFlash.colourMode ? 1 : 0);
            return GC_ERR_SUCCESS;
        case REG_OUT1_SOURCE:
        case REG_OUT2_SOURCE: {
            Reply reply;
            if ((r = QueryTokens("GetOutputPort", reply, 3)) != GC_ERR_SUCCESS) {
                return r;
            }
            value = reply.tokens[address == REG_OUT1_SOURCE ? 1 : 2] == "0" ? 0 : 1;
            return GC_ERR_SUCCESS;
        }
        case REG_FLASH_DELAY:
            return QueryInt("GetFlashOnDelay", 1, value, codec::kBlankDelimiters);
        case REG_GPIO_OUTPUT_MODE: {
            Reply reply;
            if ((r = QueryTokens("GetGPIO", reply, 2)) != GC_ERR_SUCCESS) {
                return r;
            }
            value = reply.tokens[1] == "L" ? 0 : 1;
            return GC_ERR_SUCCESS;
        }

        case REG_FILTER_SWITCH:
            return QueryInt("GetFilterSwitch", 1, value, codec::kBlankDelimiters);
        case REG_ZOOM:
        case REG_FOCUS: {
            if (client_.LensType() != 2) {
                return GC_ERR_SUCCESS;
            }
            ZBKZoomFocus position;
            if ((r = QueryGroup(client_, &ZBKCommandClient::GetZoomFocusPosition, position)) !=
                GC_ERR_SUCCESS) {
                return r;
            }
            value = address == REG_ZOOM ? position.zoom : position.focus;
            return GC_ERR_SUCCESS;
        }
        case REG_ZOOM_MIN:
            value = kZoomMin;
            return GC_ERR_SUCCESS;
        case REG_ZOOM_MAX:
            value = kZoomMax;
            return GC_ERR_SUCCESS;
        case REG_FOCUS_MIN:
        case REG_FOCUS_MAX:
            return ReadFocusLimit(address == REG_FOCUS_MAX, value);
        case REG_IRIS:
            return client_.LensType() == 2 ? QueryInt("GetIris", 1, value, codec::kBlankDelimiters)
                                           : GC_ERR_SUCCESS;
        case REG_IRIS_MIN:
            value = 0;
            return GC_ERR_SUCCESS;
        case REG_IRIS_MAX:
            value = kIrisMax;
            return GC_ERR_SUCCESS;
        case REG_ZOOM_VALUE:
            value = client_.LensSteps().zoom;
            return GC_ERR_SUCCESS;
        case REG_FOCUS_VALUE:
            value = client_.LensSteps().focus;
            return GC_ERR_SUCCESS;
        case REG_MOTOR_IRIS:
            value = client_.LensSteps().motorIris;
            return GC_ERR_SUCCESS;

        case REG_OSD_MODE:
            return QueryInt("GetOSD", 1, value, codec::kBlankDelimiters);
        case REG_OSD_LANGUAGE:
        case REG_OSD_COLOR_RED:
        case REG_OSD_COLOR_GREEN:
        case REG_OSD_COLOR_BLUE:
        case REG_OSD_SIZE:
        case REG_OSD_POS_X_MAX:
        case REG_OSD_POS_Y_MAX: {
            if ((r = QueryGroup(client_, &ZBKCommandClient::GetCustomOsdFormat, osd)) != GC_ERR_SUCCESS) {
                return r;
            }
            const auto s = static_cast<size_t>(std::clamp(osd.size, 1, 15)) - 1;
            value = address == REG_OSD_LANGUAGE      ? osd.language
                    : address == REG_OSD_COLOR_RED   ? osd.red
                    : address == REG_OSD_COLOR_GREEN ? osd.green
                    : address == REG_OSD_COLOR_BLUE  ? osd.blue
                    : address == REG_OSD_SIZE        ? osd.size
                    : address == REG_OSD_POS_X_MAX   ? kOsdPosXMax[s]
                                                     : kOsdPosYMax[s];
            return GC_ERR_SUCCESS;
        }

        case REG_DHCP_ENABLE:
            value = client_.Network().value.dhcp ? 1 : 0;
            return GC_ERR_SUCCESS;

        case REG_SENSOR_REGISTER_ADDRESS:
            value = sensorRegisterAddress_;
            return GC_ERR_SUCCESS;
        case REG_SENSOR_REGISTER_VALUE:
            value = sensorRegisterValue_;
            return GC_ERR_SUCCESS;
        case REG_ISP_REGISTER_ADDRESS:
            value = ispRegisterAddress_;
            return GC_ERR_SUCCESS;
        case REG_ISP_REGISTER_VALUE:
            value = ispRegisterValue_;
            return GC_ERR_SUCCESS;
        case REG_SENSOR_RESET_COUNT:
            return QueryInt("GetSensorResetCount", 1, value, codec::kBlankDelimiters);

        default:
            // Write-only registers (commands, positions, triggers) read as zeros.
            return GC_ERR_SUCCESS;
    }
}

// ---- Writes ------------------------------------------------------------------------------------------

int32_t PortZBK::WriteStream(uint32_t offset, int32_t stream, int32_t value) {
    switch (offset) {
        case 0x84:
            if (Above(value, kMaxStreamSetting)) {
                return GC_ERR_ERROR;
            }
            return Command(Printf("SetResolution %d %d", stream, value));
        case 0x88:
            if (Above(value, kMaxStreamSetting)) {
                return GC_ERR_ERROR;
            }
            return Command(Printf("SetFrameRate %d %d", stream, value));
        case 0x8C:
            if (Above(value, kMaxBitrateControl)) {
                return GC_ERR_ERROR;
            }
            return Command(Printf("SetBitrateControl %d %d", stream, value));
        case 0x90:
            return Command(Printf("SetQuality %d %d", stream, value));
        case 0x94:
            return Command(Printf("SetBitrate %d %d", stream, value));
        case 0x98:
            return Command(Printf("SetGOP %d %d", stream, value));
        default:
            return GC_ERR_NOT_IMPLEMENTED;
    }
}

int32_t PortZBK::WriteTcpStreamMode(int32_t value) {
    std::string reply;
    const R r = client_.SendCommand(Printf("SetTCPStreamMode %d", value), reply);
    if (r == R::CommandNotFound) {
        client_.SetStreamMode(-1);
        return GC_ERR_SUCCESS;
    }
    const auto tokens = codec::SplitReply(reply, codec::kBlankDelimiters);
    if (r != R::Success || tokens.size() < 2 || tokens[0] != "OK") {
        return GC_ERR_ERROR;
    }
    client_.SetStreamMode(value);
    return GC_ERR_SUCCESS;
}

int32_t PortZBK::WriteBracket(uint32_t address, int32_t value) {
    const auto index = static_cast<int32_t>((address - REG_BRACKET1_EXPOSURE_TIME) / 8);
    const bool gain = ((address - REG_BRACKET1_EXPOSURE_TIME) % 8) != 0;
    ZBKBracketInfo info;
    if (client_.GetBracketInfo(index, info) != R::Success) {
        return GC_ERR_ERROR;
    }
    (gain ? info.gain : info.exposure) = value;
    return Command(Printf("SetBracketInfo %d %d %d", index, info.exposure, info.gain));
}

int32_t PortZBK::WriteInteger(uint32_t address, int32_t value) {
    if (address >= REG_STREAM_A_URL && address < REG_STREAM_A_URL + 3 * kStreamBlock) {
        const auto stream = static_cast<int32_t>((address - REG_STREAM_A_URL) / kStreamBlock);
        return WriteStream((address - REG_STREAM_A_URL) % kStreamBlock, stream, value);
    }
    if (address >= REG_BRACKET1_EXPOSURE_TIME && address <= REG_BRACKET4_GAIN) {
        return WriteBracket(address, value);
    }
    auto& c = client_;
    const bool on = value != 0;
    const auto alc = [&](auto change) {
        return UpdateGroup<ZBKAlcSettings>(c, &ZBKCommandClient::Alc, &ZBKCommandClient::GetAlc,
                                           &ZBKCommandClient::SetAlc, change);
    };
    const auto area = [&](auto change) {
        return UpdateGroup<ZBKAlcArea>(c, &ZBKCommandClient::AlcArea, &ZBKCommandClient::GetAlcArea,
                                       &ZBKCommandClient::SetAlcArea, change);
    };
    const auto trigger = [&](auto change) {
        return UpdateGroup<ZBKTriggerSettings>(c, &ZBKCommandClient::Trigger,
                                               &ZBKCommandClient::GetTriggerMode,
                                               &ZBKCommandClient::SetTriggerMode, change);
    };
    const auto awb = [&](auto change) {
        return UpdateGroup<ZBKAwbSettings>(c, &ZBKCommandClient::Awb, &ZBKCommandClient::GetAwb,
                                           &ZBKCommandClient::SetAwb, change);
    };
    const auto defog = [&](auto change) {
        return UpdateGroup<ZBKDefogSettings>(c, &ZBKCommandClient::Defog, &ZBKCommandClient::GetDefog,
                                             &ZBKCommandClient::SetDefog, change);
    };
    const auto flash = [&](auto change) {
        return UpdateGroup<ZBKFlashSettings>(c, &ZBKCommandClient::Flash, &ZBKCommandClient::GetFlash,
                                             &ZBKCommandClient::SetFlash, change);
    };
    const auto autoFlash = [&](auto change) {
        return UpdateGroup<ZBKAutoFlashSettings>(c, &ZBKCommandClient::AutoFlash,
                                                 &ZBKCommandClient::GetAutoFlash,
                                                 &ZBKCommandClient::SetAutoFlash, change);
    };
    const auto bracket = [&](auto change) {
        return UpdateGroup<ZBKBracketSettings>(c, &ZBKCommandClient::Bracket,
                                               &ZBKCommandClient::GetBracketMode,
                                               &ZBKCommandClient::SetBracketMode, change);
    };
    const auto zoomFocus = [&](auto change) {
        return UpdateGroup<ZBKZoomFocus>(c, &ZBKCommandClient::ZoomFocus,
                                         &ZBKCommandClient::GetZoomFocusPosition,
                                         &ZBKCommandClient::SetZoomFocusPosition, change);
    };
    const auto osd = [&](auto change) {
        return UpdateGroup<ZBKOsdFormat>(c, &ZBKCommandClient::OsdFormat,
                                         &ZBKCommandClient::GetCustomOsdFormat,
                                         &ZBKCommandClient::SetCustomOsdFormat, change);
    };

    switch (address) {
        case REG_DEVICE_RESET:
        case REG_USER_SET_DEFAULT:
            // The camera restarts or reloads its settings and drops the connection.
            if (Command(address == REG_DEVICE_RESET ? "ResetCamera" : "RestoreDefaultSetting") !=
                GC_ERR_SUCCESS) {
                return GC_ERR_ERROR;
            }
            c.CloseCommand();
            return GC_ERR_SUCCESS;
        case REG_TCP_STREAM_MODE:
            return WriteTcpStreamMode(value);
        case REG_ACQUISITION_START:
        case REG_ACQUISITION_STOP:
            return GC_ERR_SUCCESS;

        case REG_ALC_TARGET:
            return alc([&](ZBKAlcSettings& s) { s.target = value; });
        case REG_ALC_P_FACTOR:
            return alc([&](ZBKAlcSettings& s) { s.pFactor = value / 100.0; });
        case REG_AUTO_EXPOSURE_EN:
            return alc([&](ZBKAlcSettings& s) { s.exposureAuto = on; });
        case REG_AEC_RANGE_MIN:
            return alc([&](ZBKAlcSettings& s) { s.exposureMinUs = value; });
        case REG_AEC_RANGE_MAX:
            return alc([&](ZBKAlcSettings& s) { s.exposureMaxUs = value; });
        case REG_GAIN_AUTO:
            return alc([&](ZBKAlcSettings& s) { s.gainAuto = on; });
        case REG_AGC_RANGE_MIN:
            return alc([&](ZBKAlcSettings& s) { s.gainMinDb = value / 10.0; });
        case REG_AGC_RANGE_MAX:
            return alc([&](ZBKAlcSettings& s) { s.gainMaxDb = value / 10.0; });
        case REG_ALC_AREA_START_X:
            return area([&](ZBKAlcArea& a) { a.x = value; });
        case REG_ALC_AREA_START_Y:
            return area([&](ZBKAlcArea& a) { a.y = value; });
        case REG_ALC_AREA_WIDTH:
            return area([&](ZBKAlcArea& a) { a.width = value; });
        case REG_ALC_AREA_HEIGHT:
            return area([&](ZBKAlcArea& a) { a.height = value; });
        case REG_EXPOSURE_TIME:
            if (Above(value, kMaxExposure)) {
                return GC_ERR_ERROR;
            }
            return Command(Printf("SetExposure %d", value));

        case REG_TRIGGER_MODE:
            return trigger([&](ZBKTriggerSettings& t) { t.mode = value; });
        case REG_TRIGGER_ACTIVATION:
            return trigger([&](ZBKTriggerSettings& t) { t.edgeHigh = !on; });
        case REG_TRIGGER_DEBOUNCE_ACTIVE:
            return trigger([&](ZBKTriggerSettings& t) { t.activeDebounceMs = value; });
        case REG_TRIGGER_DEBOUNCE_INACTIVE:
            return trigger([&](ZBKTriggerSettings& t) { t.inactiveDebounceMs = value; });
        case REG_TRIGGER_SOURCE:
            if (Above(value, 2)) {
                return GC_ERR_ERROR;
            }
            return Command(Printf("SetTriggerSource %d", value));
        case REG_TRIGGER_SOFTWARE:
            return Command("SetForcedTrigger ON");
        case REG_IMAGE_COUNT_PER_TRIGGER:
            return Command(Printf("SetTrigImgNum %d", value));
        case REG_BRACKET_MODE_EN:
            return bracket([&](ZBKBracketSettings& b) { b.enabled = on; });
        case REG_BRACKET_COUNT:
            return bracket([&](ZBKBracketSettings& b) { b.count = value; });

        case REG_GAMMA:
            if (std::find(kGammaValues.begin(), kGammaValues.end(), value) == kGammaValues.end()) {
                return GC_ERR_INVALID_PARAMETER;
            }
            return CommandOk(Printf("SetGamma %f", value / 100.0));
        case REG_GAIN: {
            const double g = std::pow(10.0, value / 200.0);
            if (!(g >= 1.0) || !std::isfinite(g)) {
                return GC_ERR_ERROR;
            }
            return Command(Printf("SetTotalGain %.3lf", g));
        }
        case REG_AUTO_WHITE_BALANCE_MODE:
            return awb([&](ZBKAwbSettings& a) { a.mode = value; });
        case REG_AUTO_WHITE_BALANCE_GAIN_RED:
            return awb([&](ZBKAwbSettings& a) { a.autoGainRed = value; });
        case REG_AUTO_WHITE_BALANCE_GAIN_GREEN:
            return awb([&](ZBKAwbSettings& a) { a.autoGainGreen = value; });
        case REG_AUTO_WHITE_BALANCE_GAIN_BLUE:
            return awb([&](ZBKAwbSettings& a) { a.autoGainBlue = value; });
        case REG_COLOR_TEMP:
            return awb([&](ZBKAwbSettings& a) { a.colourTemperatureIndex = value; });
        case REG_GAIN_RED:
            return awb([&](ZBKAwbSettings& a) { a.manualGainRed = value; });
        case REG_GAIN_BLUE:
            return awb([&](ZBKAwbSettings& a) { a.manualGainBlue = value; });
        case REG_COLOR_SUPPRESSION_THRESHOLD:
            return Command(Printf("SetCsupTH %u", static_cast<unsigned>(value) & 0xFFu));
        case REG_SHARPNESS:
            return Command(Printf("SetSharpness %d", value));
        case REG_IMAGE_REVERSE_X:
            return Command(Printf("SetMirror %d", value));
        case REG_IMAGE_REVERSE_Y:
            return Command(Printf("SetFlip %d", value));
        case REG_MONOCHROME_MODE:
            return CommandOk(Printf("SetMonochrome %d", value));
        case REG_ACE_MODE:
            return Command(Printf("SetACE %d", value));
        case REG_DEFOG_MODE:
            return defog([&](ZBKDefogSettings& d) { d.mode = value; });
        case REG_DEFOG_LEVEL:
            return defog([&](ZBKDefogSettings& d) { d.level = value; });
        case REG_DEFOG_ENABLE:
            return defog([&](ZBKDefogSettings& d) { d.enabled = on; });

        case REG_FLASH_MODE:
            return flash([&](ZBKFlashSettings& f) { f.mode = value; });
        case REG_FLASH_POLARITY:
            return flash([&](ZBKFlashSettings& f) { f.edgeHigh = on; });
        case REG_AUTO_FLASH_DAY_EXPOSURE:
            return autoFlash([&](ZBKAutoFlashSettings& f) { f.dayExposure = value; });
        case REG_AUTO_FLASH_NIGHT_EXPOSURE:
            return autoFlash([&](ZBKAutoFlashSettings& f) { f.nightExposure = value; });
        case REG_AUTO_FLASH_FILTER_SWITCH:
            return autoFlash([&](ZBKAutoFlashSettings& f) { f.filterSwitch = on; });
        case REG_AUTO_FLASH_COLOR_MODE:
            return autoFlash([&](ZBKAutoFlashSettings& f) { f.colourMode = on; });
        case REG_OUT1_SOURCE:
        case REG_OUT2_SOURCE:
            if (Above(value, 1)) {
                return GC_ERR_ERROR;
            }
            return Command(Printf("SetOutputPort %d %d", address == REG_OUT1_SOURCE ? 1 : 2, value));
        case REG_FLASH_DELAY:
            return Command(Printf("SetFlashOnDelay %d", value));
        case REG_GPIO_OUTPUT_MODE:
            return Command(Printf("SetGPIO 11 %c", on ? 'H' : 'L'));

        case REG_FILTER_SWITCH:
            return CommandOk(Printf("SetFilterSwitch %d", on ? 1 : 0));
        case REG_ZOOM:
            return zoomFocus([&](ZBKZoomFocus& z) { z.zoom = value; });
        case REG_FOCUS:
            return zoomFocus([&](ZBKZoomFocus& z) { z.focus = value; });
        case REG_IRIS:
            return CommandOk(Printf("SetIris %d", value));
        case REG_LENS_READJUST:
            return CommandOk("ReadjustZoom");
        case REG_ZOOM_VALUE:
        case REG_FOCUS_VALUE: {
            auto steps = c.LensSteps();
            (address == REG_ZOOM_VALUE ? steps.zoom : steps.focus) = value;
            c.SetLensSteps(steps);
            return GC_ERR_SUCCESS;
        }
        case REG_SET_ZOOM:
            return Result(c.SetZoomFocusPosition({c.LensSteps().zoom, 0}));
        case REG_SET_FOCUS:
            return Result(c.SetZoomFocusPosition({0, c.LensSteps().focus}));
        case REG_MOTOR_IRIS: {
            std::string reply;
            c.SendCommand(Printf("SetIrisAbs %d", value), reply);
            const auto tokens = codec::SplitReply(reply, codec::kBlankDelimiters);
            if (tokens.empty() || tokens[0] != "OK") {
                return GC_ERR_ERROR;
            }
            auto steps = c.LensSteps();
            steps.motorIris = value;
            c.SetLensSteps(steps);
            return GC_ERR_SUCCESS;
        }

        case REG_OSD_MODE:
            return CommandOk(Printf("SetOSD %d", value));
        case REG_OSD_LANGUAGE:
            return osd([&](ZBKOsdFormat& f) { f.language = value; });
        case REG_OSD_COLOR_RED:
            return osd([&](ZBKOsdFormat& f) { f.red = value; });
        case REG_OSD_COLOR_GREEN:
            return osd([&](ZBKOsdFormat& f) { f.green = value; });
        case REG_OSD_COLOR_BLUE:
            return osd([&](ZBKOsdFormat& f) { f.blue = value; });
        case REG_OSD_SIZE:
            return osd([&](ZBKOsdFormat& f) { f.size = value; });
        case REG_OSD_POS_X:
        case REG_OSD_POS_Y: {
            auto text = c.OsdText();
            (address == REG_OSD_POS_X ? text.value.x : text.value.y) = value;
            if (!text.valid) {
                c.StoreOsdText(text);
                return GC_ERR_SUCCESS;
            }
            return Result(c.SetCustomOsdText(text.value));
        }
        case REG_OSD_CLEAR: {
            if (Command("ClearOSD") != GC_ERR_SUCCESS) {
                return GC_ERR_ERROR;
            }
            auto text = c.OsdText();
            text.value.text.clear();
            text.valid = false;
            c.StoreOsdText(text);
            return GC_ERR_SUCCESS;
        }

        case REG_DHCP_ENABLE: {
            auto network = c.Network();
            network.value.dhcp = on;
            c.StoreNetwork(network);
            return GC_ERR_SUCCESS;
        }
        case REG_SET_IP_CONFIG:
            return Result(c.SetNetworkConfig(c.Network().value));
        case REG_USER_SET_SAVE:
            return Command("SaveSetting");

        case REG_SENSOR_REGISTER_ADDRESS:
            sensorRegisterAddress_ = value;
            return GC_ERR_SUCCESS;
        case REG_SENSOR_REGISTER_VALUE:
            sensorRegisterValue_ = value;
            return GC_ERR_SUCCESS;
        case REG_SENSOR_REGISTER_READ: {
            int32_t read = 0;
            if (QueryInt(Printf("ReadSensorRegister %d", sensorRegisterAddress_), 1, read,
                         codec::kBlankDelimiters) != GC_ERR_SUCCESS) {
                return GC_ERR_ERROR;
            }
            sensorRegisterValue_ = read;
            return GC_ERR_SUCCESS;
        }
        case REG_SENSOR_REGISTER_WRITE:
            return Command(Printf("WriteSensorRegister %d %d", sensorRegisterAddress_, sensorRegisterValue_));
        case REG_ISP_REGISTER_ADDRESS:
            ispRegisterAddress_ = value;
            return GC_ERR_SUCCESS;
        case REG_ISP_REGISTER_VALUE:
            ispRegisterValue_ = value;
            return GC_ERR_SUCCESS;
        case REG_ISP_REGISTER_READ: {
            int32_t read = 0;
            if (QueryInt(Printf("GetISPReg %d", ispRegisterAddress_), 1, read, codec::kBlankDelimiters) !=
                GC_ERR_SUCCESS) {
                return GC_ERR_ERROR;
            }
            ispRegisterValue_ = read;
            return GC_ERR_SUCCESS;
        }
        case REG_ISP_REGISTER_WRITE:
            return Command(Printf("SetISPReg %d %d", ispRegisterAddress_, ispRegisterValue_));
        default:
            return GC_ERR_NOT_IMPLEMENTED;
    }
}

int32_t PortZBK::WriteString(uint32_t address, std::string_view text) {
    auto& c = client_;
    switch (address) {
        case REG_OSD_TEXT: {
            const auto cached = c.OsdText().value;
            return Result(c.SetCustomOsdText({cached.x, cached.y, std::string(text)}));
        }
        case REG_STATIC_IP_ADDRESS:
        case REG_STATIC_SUBNET_MASK:
        case REG_STATIC_DEFAULT_GATEWAY: {
            if (text.empty()) {
                return GC_ERR_ERROR;
            }
            auto network = c.Network();
            (address == REG_STATIC_IP_ADDRESS    ? network.value.ipAddress
             : address == REG_STATIC_SUBNET_MASK ? network.value.subnetMask
                                                 : network.value.gateway) = std::string(text);
            c.StoreNetwork(network);
            return GC_ERR_SUCCESS;
        }
        default:
            return GC_ERR_NOT_IMPLEMENTED;
    }
}

}  // namespace zembrak::GenTL
