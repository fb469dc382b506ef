/*
 * Serves a ZBK camera as a GenTL port by turning register reads and writes into text commands sent
 * through client_. Open picks the camera model, connects and fills the client's network cache, and
 * has to succeed before Read and Write accept anything. Both then take lock_, look the address up
 * in the shared register map, check its gates and pass integers to ReadInteger or WriteInteger.
 * Those find the port's own row for the address and call its hook, which queries the camera, edits
 * a cached setting group or touches values held in the port or client. Texts go through ReadString
 * and WriteString instead.
 */
#include "gentl/zbk/PortZBK.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

#include "gentl/core/GenTLTypes.h"
#include "gentl/core/InfoCopy.h"
#include "gentl/core/ModuleTypeTag.h"
#include "gentl/zbk/ZBKCodec.h"
#include "gentl/zbk/ZBKRegisterMap.h"
#include "platform/ByteOrder.h"
#include "platform/Clock.h"
#include "platform/MutexLock.h"
#include "platform/Settings.h"

namespace zembrak::GenTL {

namespace {

namespace codec = ZBKCodec;
using namespace ZBKRegisterAddress;
using R = ZBKCommandResult;

// Offsets of the discovery acknowledge fields the port reports.
constexpr size_t kMACOffset = 10;
// A big-endian word; Open tests its bit 1 to tell whether the camera uses DHCP.
constexpr size_t kIPConfigOffset = 20;
constexpr size_t kCurrentIPOffset = 36;
constexpr size_t kSubnetMaskOffset = 52;
constexpr size_t kGatewayOffset = 68;
// The text fields lie back to back: 72 + 32 gives the model's 104, then 136 for the version and
// 168 for the manufacturer information, whose 48 bytes end at 216. Changing one width shifts the
// fields behind it.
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
// Outer bounds of the focus range; FocusLimit applies them after it has added its margin to the
// lens curve.
constexpr int32_t kFocusFloor = -6500;
constexpr int32_t kFocusCeiling = 2800;
// Gamma in hundredths, so 45 stands for 0.45. SetGamma refuses values outside this list, and Gamma
// reports an unlisted camera value as 100.
constexpr std::array<int32_t, 8> kGammaValues = {45, 50, 55, 60, 65, 70, 75, 100};
// Indexed by text size minus one: size 1 allows a horizontal position up to 58, size 15 only up to
// 7. OSDLimit clamps the size to 1 to 15, so both tables need exactly 15 entries.
constexpr std::array<int32_t, 15> kOSDPosXMax = {58, 52, 35, 27, 22, 18, 15, 13, 12, 10, 9, 8, 8, 7, 7};
constexpr std::array<int32_t, 15> kOSDPosYMax = {33, 18, 12, 9, 7, 6, 5, 4, 4, 3, 3, 2, 2, 2, 2};
// The order is the stream number; ReadString derives the index from the distance between the URL
// registers.
constexpr std::array<std::string_view, 3> kStreamPaths = {"/jpeg", "/h264", "/hsub"};

// The whole text, however long: a command that does not fit the camera's line is refused by the client,
// never cut short and sent with a different value.
__attribute__((format(printf, 1, 2))) std::string Printf(const char* format, ...) {
    // Formats twice, first to measure and then to write. The first pass uses a copy of the
    // argument list because vsnprintf consumes the list it is given. One extra byte holds the
    // terminator and is dropped by the final resize; a negative length, meaning a format error,
    // ends as an empty string.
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

// The camera's numbers are untrusted: a value that does not fit the register is a bad reply, never an
// undefined conversion.
std::optional<int32_t> RoundToInt32(double value) {
    // Rounding comes before the range test, so 2147483647.4 is accepted as 2147483647 while
    // 2147483647.5 becomes 2147483648 and is refused. Infinity and NaN fail the isfinite test.
    const double r = std::round(value);
    if (!std::isfinite(r) || r < std::numeric_limits<int32_t>::min() ||
        r > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(r);
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647. Callers do their sums in 64 bits
// and narrow here last.
int32_t ClampToInt32(int64_t value) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int32_t NonNegative(int64_t value) {
    return ClampToInt32(std::max<int64_t>(value, 0));
}

// The cast turns negative values into large ones, so a single comparison refuses both ends: with a
// limit of 7, -1 becomes 4294967295 and is above it. With the default limit of a register row
// nothing is above.
bool Above(int32_t value, uint32_t limit) {
    return static_cast<uint32_t>(value) > limit;
}

// Folds each client failure into GC_ERR_ERROR. A caller that has to tell failures apart, such as
// the default password in Open or the unknown command in SetTCPStreamMode, must look at the
// client's result itself.
int32_t Result(R r) {
    return r == R::Success ? GC_ERR_SUCCESS : GC_ERR_ERROR;
}

// Reads digits from pos and leaves pos on the first character that is not one. Without any digit,
// or when the number overflows, there is no value; after an overflow pos stands inside the number,
// so the caller must give up on the text.
std::optional<uint64_t> ParseUnsigned(std::string_view text, size_t& pos) {
    const size_t start = pos;
    uint64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        const uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
        // Tests before multiplying, so the product cannot wrap. With value 1844674407370955161 a
        // next digit of 5 just reaches the 64-bit maximum and passes, while a 6 is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
        ++pos;
    }
    return pos == start ? std::nullopt : std::optional<uint64_t>(value);
}

// Field updates of the cached setting groups; each write resends the whole group.
template <typename T, typename Change>
int32_t UpdateGroup(ZBKCommandClient& client, Change change) {
    // Works on a local copy of the group. When the cache is not valid the group is first fetched
    // from the camera, and if that fails nothing is sent; otherwise the fields the caller did not
    // touch would be overwritten with defaults.
    auto cached = client.CachedGroup<T>();
    if (!cached.valid) {
        T fresh{};
        if (client.Get(fresh) != R::Success) {
            return GC_ERR_ERROR;
        }
        cached.value = fresh;
    }
    change(cached.value);
    return Result(client.Set(cached.value));
}

// The group is reset first, so fields left over from an earlier use of out cannot pass for an
// answer.
template <typename T>
int32_t QueryGroup(ZBKCommandClient& client, T& out) {
    out = T{};
    return Result(client.Get(out));
}

}  // namespace

PortZBK::PortZBK(const DeviceDiscoveryRecord& record) : record_(record) {
    tag_ = static_cast<int32_t>(TAG_PORT) | static_cast<int32_t>(FAMILY_ZBK);
    cameraIP_ = DottedAddress(kCurrentIPOffset);
    dataDirectory_ = platform::Settings::DataDirectory();
}

PortZBK::~PortZBK() {
    Close();
}

// Takes effect only when called before Open, which passes the directory on when it loads the zoom
// presets.
void PortZBK::SetDataDirectory(std::filesystem::path directory) {
    dataDirectory_ = std::move(directory);
}

// The record's text fields have a fixed width and may fill it without a terminator, so the length
// search stops at size: a 32-byte name without a zero gives 32 characters.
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
    // Builds "<vendor>_<mac>_ZBK_Port" from the discovery record, with the hardware address in
    // lower-case hex. It works on a closed port too, since the camera is not asked.
    if (size == nullptr || buffer == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // Less than 256 bytes is refused whatever the real length. The longest id has 32 + 27 = 59
    // characters, so it fits any buffer accepted here.
    if (*size < 256) {
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    const auto& m = record_.acknowledge;
    const std::string id = FieldText(kManufacturerOffset, kNameField) +
                           Printf("_%02x:%02x:%02x:%02x:%02x:%02x_ZBK_Port", m[kMACOffset], m[kMACOffset + 1],
                                  m[kMACOffset + 2], m[kMACOffset + 3], m[kMACOffset + 4], m[kMACOffset + 5]);
    return CopyInfoText(id, buffer, size);
}

int32_t PortZBK::GetPortURLInfo(uint32_t, int32_t, int32_t*, void*, uint64_t*) {
    return GC_ERR_NO_DATA;
}

// The count of zero matches GetPortURL and GetPortURLInfo, which answer that there is no data for
// whatever index they get.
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

// The text is built first and copied once at the end, so type is set only for a command that has
// an answer; an unknown command leaves the outputs untouched.
int32_t PortZBK::GetPortInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) {
    if (type == nullptr || buffer == nullptr || size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    std::string text;
    switch (command) {
        case 0: {
            // The local buffer has the 256 bytes GetID insists on. The caller's own buffer is
            // therefore measured by CopyInfoText against the real text, not against that minimum.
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

// Both strings are dropped; reporting success lets a caller that supplies a login carry on to
// Open.
int32_t PortZBK::SetCredentials(const std::string&, const std::string&) {
    return GC_ERR_SUCCESS;
}

// The steps depend on each other: the model is chosen before connecting, the connection is probed
// before the port counts as open, and the serial number is needed before the zoom presets can be
// loaded. A failure after connecting closes the command connection again.
int32_t PortZBK::Open() {
    const platform::MutexLock guard(lock_);
    // An unset address in the discovery answer leaves nothing to connect to.
    if (cameraIP_.empty() || cameraIP_ == "0.0.0.0") {
        return GC_ERR_ERROR;
    }
    // The second byte of the hardware address carries the model code. A non-zero code known to the
    // model table wins over the name in the discovery answer; otherwise the name is used, and with
    // an empty name the code is tried after all.
    const uint8_t code = record_.acknowledge[kMACOffset + 1];
    if (code != 0 && ZBKModelTable::FindByCode(code) != nullptr) {
        client_.FindModelByCode(code);
        const std::string name = client_.ModelName();
        // The table's name replaces the discovered one in the port's own record. Clearing the
        // whole field and copying at most 31 bytes leaves no remains of a longer name and keeps a
        // terminating zero.
        auto* field = record_.acknowledge.data() + kModelOffset;
        std::memset(field, 0, kNameField);
        std::memcpy(field, name.data(), std::min(name.size(), kNameField - 1));
    } else if (const std::string name = FieldText(kModelOffset, kNameField); !name.empty()) {
        client_.FindModelByName(name);
    } else {
        client_.FindModelByCode(code);
    }

    if (client_.Connect(cameraIP_) != R::Success) {
        return GC_ERR_ERROR;
    }
    // A probe of which just one outcome matters: a camera still on its default password ends the
    // open with its own error code. Other results, failures included, go on to the serial number
    // query, which decides.
    if (client_.SendCommand("DummyCommand") == R::DefaultPassword) {
        client_.CloseCommand();
        return GC_ERR_ACCOUNT_NOT_CREATED;
    }
    // Set ahead of the remaining steps and taken back below if the serial number cannot be read.
    open_ = true;

    const auto& a = record_.acknowledge;
    // Bit 1 of the configuration word means DHCP: a word of 6 has it set, a word of 5 does not.
    const uint32_t ipConfig = platform::LoadBE32(a, kIPConfigOffset);
    ZBKNetworkConfig network;
    network.dhcp = (ipConfig & 0x2u) != 0;
    network.ipAddress = cameraIP_;
    network.subnetMask = DottedAddress(kSubnetMaskOffset);
    network.gateway = DottedAddress(kGatewayOffset);
    // Marks the client's copy of the network settings as valid. The DHCP and static address
    // registers edit this copy one field at a time, so without it ApplyIPConfig would send blanks
    // for the fields nobody wrote.
    client_.StoreNetwork({network, true});

    std::string serial;
    if (client_.GetSerialNumber(serial) != R::Success) {
        open_ = false;
        client_.CloseCommand();
        return GC_ERR_ERROR;
    }
    // Lens type 2 is the one with zoom presets; they are looked up by serial number in the data
    // directory.
    if (client_.LensType() == 2) {
        client_.LoadZoomPresets(serial, dataDirectory_);
    }
    return GC_ERR_SUCCESS;
}

// Ends the stream before the command connection and reports success in any case. The destructor
// calls it as well, so it must stay usable on a port that has been closed already.
int32_t PortZBK::Close() {
    if (client_.IsStreamOpen()) {
        client_.CloseStream();
    }
    client_.CloseCommand();
    open_ = false;
    return GC_ERR_SUCCESS;
}

// Tells whether the connected model has the hardware a register needs. The client is asked at each
// access, and a register without a gate, or with a gate value not handled here, counts as open.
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
    // Checked ahead of the lock, so a call on a closed port returns at once instead of waiting for
    // a running exchange.
    if (!open_.load()) {
        return GC_ERR_NOT_INITIALIZED;
    }
    const platform::MutexLock guard(lock_);
    if (buffer == nullptr || size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // Clears as many bytes as the caller claims, so size must not exceed the real buffer. Bytes
    // behind a short value then read as zero, and a failed read leaves zeros too.
    std::memset(buffer, 0, static_cast<size_t>(*size));
    // Addresses beyond 32 bits are refused before the cast; 0x100000000 would otherwise be cut to
    // 0 and could hit a different register.
    const ZBKRegister* reg =
        address <= 0xFFFFFFFFu ? FindZBKRegister(static_cast<uint32_t>(address)) : nullptr;
    // A refused address still moves lastAccess_ on, although nothing went to the camera. A failed
    // exchange further down leaves the time as it was.
    if (reg == nullptr || !reg->served || !GateOpen(static_cast<int32_t>(reg->readGate))) {
        lastAccess_ = platform::MonotonicMillis();
        return GC_ERR_NOT_IMPLEMENTED;
    }
    int32_t r = GC_ERR_SUCCESS;
    if (reg->kind == ZBKRegisterKind::Integer) {
        // An integer register needs four bytes; size then tells the caller how many to offer.
        if (*size < 4) {
            *size = 4;
            return GC_ERR_BUFFER_TOO_SMALL;
        }
        int32_t value = 0;
        r = ReadInteger(reg->address, value);
        if (r == GC_ERR_SUCCESS) {
            // Registers are big-endian whatever the host: 1920, or 0x780, is stored as the bytes
            // 00 00 07 80.
            platform::StoreBE32(static_cast<uint8_t*>(buffer), static_cast<uint32_t>(value));
            *size = 4;
        }
    } else {
        std::string text;
        r = ReadString(reg->address, text);
        if (r == GC_ERR_SUCCESS) {
            // The terminating zero counts, so a text of 8 characters needs 9 bytes. When the
            // buffer is too small, size returns that number and the caller can repeat the read.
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
    const platform::MutexLock guard(lock_);
    if (buffer == nullptr || size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    const ZBKRegister* reg =
        address <= 0xFFFFFFFFu ? FindZBKRegister(static_cast<uint32_t>(address)) : nullptr;
    // A write has to pass more than a read: the register must be writable, and its write gate is
    // tested instead of the read gate.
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
        // Only the first four bytes are used, as a big-endian number; size has been cut to 4 to
        // say so.
        r = WriteInteger(reg->address,
                         static_cast<int32_t>(platform::LoadBE32(static_cast<const uint8_t*>(buffer))));
    } else {
        const auto* text = static_cast<const char*>(buffer);
        // The text ends at the first zero or at the given size, whichever comes first, so a buffer
        // without a terminator is not read past its end.
        r = WriteString(reg->address, std::string_view(text, strnlen(text, static_cast<size_t>(*size))));
    }
    if (r == GC_ERR_SUCCESS) {
        lastAccess_ = platform::MonotonicMillis();
    }
    return r;
}

// ---- Commands ----------------------------------------------------------------------------------------

int32_t PortZBK::Command(const std::string& text, std::string& reply) {
    // Success here is whatever the client takes for success; the reply's first word is not looked
    // at. CommandOk is the stricter form.
    return Result(client_.SendCommand(text, reply));
}

int32_t PortZBK::Command(const std::string& text) {
    std::string reply;
    return Command(text, reply);
}

// Sends a command and splits the answer. On success reply.tokens holds at least needed entries,
// which is what allows callers to index below that number without a check of their own.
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

// The index must be smaller than needed, because the token is taken without a further test.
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

// Wants "OK" and at least one more token, so a bare "OK" fails as well as any other first word.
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
    // A refusal may carry a number: "NG 5" with index 1 would otherwise be returned as the value
    // 5, just like "OK 5".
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

// ---- Texts -------------------------------------------------------------------------------------------

int32_t PortZBK::ReadString(uint32_t address, std::string& text) {
    // Answers from the discovery record or from what the client holds; only the uptime asks the
    // camera.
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
            text = "rtsp://" + cameraIP_ +
                   std::string(kStreamPaths[(address - REG_STREAM_A_URL) / kStreamBlock]);
            return GC_ERR_SUCCESS;
        case REG_IP_ADDRESS:
            // These three come from the discovery record. Static addresses written through
            // WriteString go to the client's network copy and do not show up here.
            text = DottedAddress(kCurrentIPOffset);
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

// Finds "UPTIME:" in the system information and reads four numbers separated by colons, so
// "UPTIME:1:2:3:4" becomes "01:02:03:04". A missing number, a wrong separator or a number too
// large for 64 bits fails the read.
int32_t PortZBK::ReadUptime(std::string& text) {
    std::string reply;
    if (const int32_t r = Command("GetSystemInfo", reply); r != GC_ERR_SUCCESS) {
        return r;
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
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
    // The last number ends the field: "4x" is not an uptime.
    if (pos < reply.size() && codec::kBlankCommaDelimiters.find(reply[pos]) == std::string_view::npos) {
        return GC_ERR_ERROR;
    }
    text = Printf("%02llu:%02llu:%02llu:%02llu", static_cast<unsigned long long>(parts[0]),
                  static_cast<unsigned long long>(parts[1]), static_cast<unsigned long long>(parts[2]),
                  static_cast<unsigned long long>(parts[3]));
    // Four numbers of 20 digits with three colons would make 83 characters; the cut keeps the text
    // within 64 bytes including its terminator.
    text.resize(std::min<size_t>(text.size(), 63));
    return GC_ERR_SUCCESS;
}

// ---- The register map ----------------------------------------------------------------------------------

// How the port serves one integer register, for both directions. A register without a read hook reads as
// zero (commands, positions, triggers); one without a write hook refuses writes as not implemented.
struct PortZBK::RegisterAccess {
    using ReadHook = int32_t (*)(PortZBK&, const RegisterAccess&, int32_t&);
    using WriteHook = int32_t (*)(PortZBK&, const RegisterAccess&, int32_t);

    // The key of the row, filled in by At.
    uint32_t address = 0;
    ReadHook read = nullptr;
    WriteHook write = nullptr;
    // Query and set commands: "<get> [<argument>]" answers with the value in token `index`;
    // "<set> [<argument>] <value>" sets it.
    std::string_view get = {};
    // Token 0 is the status word, so 1 is the first value behind it.
    size_t index = 1;
    std::string_view delimiters = codec::kBlankDelimiters;
    // Also the complete command for Run and RunAndDisconnect, which add neither argument nor
    // value.
    std::string_view set = {};
    // Stream (0-2), bracket step (0-3), output port (1-2) or port-held register (0-3) the register
    // belongs to; -1 for none.
    int32_t argument = -1;
    // Values above this, taken as unsigned, are refused.
    uint32_t max = std::numeric_limits<uint32_t>::max();
    // The set command must be answered "OK".
    bool ok = false;
    // The register holds a switch: any non-zero value is sent as 1.
    bool flag = false;
    // Only these bits are read and written.
    uint32_t mask = std::numeric_limits<uint32_t>::max();
    // A constant register's value.
    int32_t constant = 0;
    // Reads answer zero without asking the camera unless this gate is open.
    ZBKRegisterGate quietGate = ZBKRegisterGate::None;
};

namespace {

// Splits a pointer-to-member type into the setting group and the field's type. A table row
// therefore names just the member, and ReadField and WriteField work out which group to fetch and
// how to convert the value.
template <typename M>
struct MemberOf;
template <typename T, typename V>
struct MemberOf<V T::*> {
    using Group = T;
    using Value = V;
};

// How a field of a setting group maps to its register, as a set of these bits.
namespace FieldRule {
// The rules are separate bits and can be joined with |.
inline constexpr unsigned Plain = 0;
// Read as at least zero.
inline constexpr unsigned NonNegative = 1;
// A switch whose register holds the opposite.
inline constexpr unsigned Inverted = 2;
// Read from the client's cache while it is valid instead of asking again.
inline constexpr unsigned CachedRead = 4;
}  // namespace FieldRule

// Appends the argument, if there is one, and then the value: argument 1 and value 5 give
// "<command> 1 5", while an argument of -1 leaves "<command> 5". The order is the one the camera's
// set commands are written in.
std::string CommandText(const PortZBK::RegisterAccess& r, std::string_view command,
                        std::optional<int32_t> value = std::nullopt) {
    std::string text(command);
    if (r.argument >= 0) {
        text += ' ' + std::to_string(r.argument);
    }
    if (value) {
        text += ' ' + std::to_string(*value);
    }
    return text;
}

}  // namespace

// The hooks of the register map; the table below names one or two per register.
struct PortZBK::RegisterHooks {
    using A = RegisterAccess;

    // The mask is applied after a successful query only: a mask of 1 turns an answer of 3 into 1.
    static int32_t Query(PortZBK& p, const A& r, int32_t& value) {
        const int32_t result = p.QueryInt(CommandText(r, r.get), r.index, value, r.delimiters);
        if (result == GC_ERR_SUCCESS) {
            value = static_cast<int32_t>(static_cast<uint32_t>(value) & r.mask);
        }
        return result;
    }

    // The limit is tested on the value as written, before it is reduced to a switch or masked. A
    // flag register with a limit of 1 therefore refuses 5, and one without a limit sends it as 1.
    static int32_t Set(PortZBK& p, const A& r, int32_t value) {
        if (Above(value, r.max)) {
            return GC_ERR_ERROR;
        }
        const auto sent =
            r.flag ? (value != 0 ? 1 : 0) : static_cast<int32_t>(static_cast<uint32_t>(value) & r.mask);
        const std::string text = CommandText(r, r.set, sent);
        return r.ok ? p.CommandOk(text) : p.Command(text);
    }

    // A command without a value; the register's value is ignored.
    static int32_t Run(PortZBK& p, const A& r, int32_t) {
        return r.ok ? p.CommandOk(std::string(r.set)) : p.Command(std::string(r.set));
    }

    // Accepts the write and sends nothing.
    static int32_t Nothing(PortZBK&, const A&, int32_t) { return GC_ERR_SUCCESS; }

    static int32_t Constant(PortZBK&, const A& r, int32_t& value) {
        value = r.constant;
        return GC_ERR_SUCCESS;
    }

    // Reads one field by fetching its whole group, from the client's cache if the rule allows it
    // and the cache is valid, otherwise from the camera. The field's type picks the conversion at
    // compile time.
    template <auto Member, int Scale = 1, unsigned Rule = FieldRule::Plain>
    static int32_t ReadField(PortZBK& p, const A&, int32_t& value) {
        using T = typename MemberOf<decltype(Member)>::Group;
        using V = typename MemberOf<decltype(Member)>::Value;
        T group{};
        bool cached = false;
        if constexpr ((Rule & FieldRule::CachedRead) != 0) {
            const auto snapshot = p.client_.CachedGroup<T>();
            cached = snapshot.valid;
            group = snapshot.value;
        }
        if (!cached) {
            if (const int32_t r = QueryGroup(p.client_, group); r != GC_ERR_SUCCESS) {
                return r;
            }
        }
        const V& field = group.*Member;
        if constexpr (std::is_same_v<V, bool>) {
            // An inverted switch that is true in the group reads as 0.
            value = ((Rule & FieldRule::Inverted) != 0 ? !field : field) ? 1 : 0;
        } else if constexpr (std::is_same_v<V, double>) {
            // Scale gives the register's steps per unit: a field of 1.25 with a scale of 100 reads
            // as 125. A result that does not fit 32 bits fails the read.
            const auto v = RoundToInt32(field * Scale);
            if (!v) {
                return GC_ERR_ERROR;
            }
            value = *v;
        } else {
            value = (Rule & FieldRule::NonNegative) != 0 ? NonNegative(field) : field;
        }
        return GC_ERR_SUCCESS;
    }

    // The counterpart of ReadField, with the same member, scale and inversion. UpdateGroup
    // supplies the rest of the group, which is sent along unchanged.
    template <auto Member, int Scale = 1, unsigned Rule = FieldRule::Plain>
    static int32_t WriteField(PortZBK& p, const A&, int32_t value) {
        using T = typename MemberOf<decltype(Member)>::Group;
        using V = typename MemberOf<decltype(Member)>::Value;
        return UpdateGroup<T>(p.client_, [&](T& group) {
            V& field = group.*Member;
            if constexpr (std::is_same_v<V, bool>) {
                field = (Rule & FieldRule::Inverted) != 0 ? value == 0 : value != 0;
            } else if constexpr (std::is_same_v<V, double>) {
                // The cast keeps the fraction: 125 with a scale of 100 gives 1.25, whereas an
                // integer division would give 1.
                field = value / static_cast<double>(Scale);
            } else {
                field = value;
            }
        });
    }

    // The port holds the address and value of a sensor or image-processor register access (arguments
    // 0 and 1 for the sensor, 2 and 3 for the image processor) until a read or write command uses them.
    static int32_t Held(PortZBK& p, const A& r, int32_t& value) {
        value = p.held_[static_cast<size_t>(r.argument)];
        return GC_ERR_SUCCESS;
    }

    static int32_t SetHeld(PortZBK& p, const A& r, int32_t value) {
        p.held_[static_cast<size_t>(r.argument)] = value;
        return GC_ERR_SUCCESS;
    }

    // Reads the remote register at the held address into the held value.
    static int32_t FetchRemote(PortZBK& p, const A& r, int32_t) {
        // The row's argument is the index of the held address, 0 or 2, and the value sits one
        // place behind it. Argument 2 thus takes the address from held_[2] and puts the answer in
        // held_[3].
        const auto at = static_cast<size_t>(r.argument);
        int32_t read = 0;
        // A temporary row puts the held address where CommandText expects the argument. If the
        // query fails, the value held before stays.
        if (p.QueryInt(CommandText({.argument = p.held_[at]}, r.get), r.index, read, r.delimiters) !=
            GC_ERR_SUCCESS) {
            return GC_ERR_ERROR;
        }
        p.held_[at + 1] = read;
        return GC_ERR_SUCCESS;
    }

    // Sends the held pair as it stands: address 5 and value 7 give "<set> 5 7". Both must have
    // been written to their registers first.
    static int32_t StoreRemote(PortZBK& p, const A& r, int32_t) {
        const auto at = static_cast<size_t>(r.argument);
        return p.Command(CommandText({.argument = p.held_[at]}, r.set, p.held_[at + 1]));
    }

    // The camera restarts or reloads its settings and drops the connection.
    static int32_t RunAndDisconnect(PortZBK& p, const A& r, int32_t) {
        // The connection is closed only after the camera took the command. The port's open_ flag
        // is not changed; only the client's command connection ends.
        if (p.Command(std::string(r.set)) != GC_ERR_SUCCESS) {
            return GC_ERR_ERROR;
        }
        p.client_.CloseCommand();
        return GC_ERR_SUCCESS;
    }

    static int32_t LensType(PortZBK& p, const A&, int32_t& value) {
        value = p.client_.LensType();
        return GC_ERR_SUCCESS;
    }

    static int32_t StreamLock(PortZBK& p, const A&, int32_t& value) {
        value = p.client_.IsStreamOpen() ? 1 : 0;
        return GC_ERR_SUCCESS;
    }

    // Firmware without the query (-1) streams over UDP and reads as 0; an answer without a mode fails.
    static int32_t TCPStreamMode(PortZBK& p, const A&, int32_t& value) {
        int32_t mode = 0;
        if (p.client_.QueryStreamMode(mode) != R::Success) {
            return GC_ERR_ERROR;
        }
        value = std::max(mode, 0);
        return GC_ERR_SUCCESS;
    }

    static int32_t SetTCPStreamMode(PortZBK& p, const A&, int32_t value) {
        std::string reply;
        const R r = p.client_.SendCommand(Printf("SetTCPStreamMode %d", value), reply);
        // Firmware that does not know the command is no error for the caller; the client just
        // records -1 as its mode.
        if (r == R::CommandNotFound) {
            p.client_.SetStreamMode(-1);
            return GC_ERR_SUCCESS;
        }
        const auto tokens = codec::SplitReply(reply, codec::kBlankDelimiters);
        if (r != R::Success || tokens.size() < 2 || tokens[0] != "OK") {
            return GC_ERR_ERROR;
        }
        // Recorded only after the camera has answered "OK", so a refused change leaves the
        // client's mode alone.
        p.client_.SetStreamMode(value);
        return GC_ERR_SUCCESS;
    }

    // The largest start and size of the metering area that keep it on the sensor.
    static int32_t ALCAreaLimit(PortZBK& p, const A& r, int32_t& value) {
        ZBKALCArea area;
        if (const int32_t result = QueryGroup(p.client_, area); result != GC_ERR_SUCCESS) {
            return result;
        }
        // The order follows the four registers from REG_ALC_AREA_START_X_MAX on, four bytes apart:
        // largest start x, start y, width, height. A width of 640 allows a start x up to 1920 -
        // 640 = 1280. The sums run in 64 bits because the area comes from the camera, and a
        // negative limit reads as 0.
        const std::array<int64_t, 4> limits = {
            int64_t{kSensorWidth} - area.width, int64_t{kSensorHeight} - area.height,
            int64_t{kSensorWidth} - area.x, int64_t{kSensorHeight} - area.y};
        value = NonNegative(limits[(r.address - REG_ALC_AREA_START_X_MAX) / 4]);
        return GC_ERR_SUCCESS;
    }

    static int32_t Bracket(PortZBK& p, const A& r, int32_t& value) {
        ZBKBracketInfo info;
        if (p.client_.GetBracketInfo(r.argument, info) != R::Success) {
            return GC_ERR_ERROR;
        }
        // For bracket registers the flag does not mean a switch: it picks the gain when set and
        // the exposure when not.
        value = r.flag ? info.gain : info.exposure;
        return GC_ERR_SUCCESS;
    }

    static int32_t SetBracket(PortZBK& p, const A& r, int32_t value) {
        // The command carries exposure and gain together, so the step is read first and the field
        // not being written goes back with its present value.
        ZBKBracketInfo info;
        if (p.client_.GetBracketInfo(r.argument, info) != R::Success) {
            return GC_ERR_ERROR;
        }
        (r.flag ? info.gain : info.exposure) = value;
        return p.Command(Printf("SetBracketInfo %d %d %d", r.argument, info.exposure, info.gain));
    }

    static int32_t Gamma(PortZBK& p, const A&, int32_t& value) {
        double x = 0.0;
        if (const int32_t r = p.QueryNumber("GetGamma", 1, 2, x); r != GC_ERR_SUCCESS) {
            return r;
        }
        // Rounding to the nearest hundredth absorbs the inexact binary form of the reply, so 0.45
        // matches 45 exactly. An unlisted value such as 0.47 finds no entry and reads as 100.
        const double rounded = std::floor(x * 100.0 + 0.5);
        const auto it = std::find_if(kGammaValues.begin(), kGammaValues.end(),
                                     [&](int32_t g) { return static_cast<double>(g) == rounded; });
        value = it != kGammaValues.end() ? *it : 100;
        return GC_ERR_SUCCESS;
    }

    static int32_t SetGamma(PortZBK& p, const A&, int32_t value) {
        if (std::find(kGammaValues.begin(), kGammaValues.end(), value) == kGammaValues.end()) {
            return GC_ERR_INVALID_PARAMETER;
        }
        // A register value of 45 is sent as "SetGamma 0.450000".
        return p.CommandOk(Printf("SetGamma %f", value / 100.0));
    }

    // The register holds 20 log10 of the linear gain, in tenths of a decibel.
    static int32_t Gain(PortZBK& p, const A&, int32_t& value) {
        double g = 0.0;
        if (const int32_t r = p.QueryNumber("GetTotalGain", 1, 2, g); r != GC_ERR_SUCCESS) {
            return r;
        }
        // Zero and negative gains have no logarithm, so they are refused before the conversion.
        if (g <= 0.0) {
            return GC_ERR_ERROR;
        }
        // 200 times the logarithm is 20 log10 in tenths: a gain of 2 gives 60.2 and reads as 60, a
        // gain of 10 reads as 200.
        const auto v = RoundToInt32(200.0 * std::log10(g));
        if (!v) {
            return GC_ERR_ERROR;
        }
        value = *v;
        return GC_ERR_SUCCESS;
    }

    static int32_t SetGain(PortZBK& p, const A&, int32_t value) {
        // Undoes the conversion in Gain: 60 gives 10^0.3 and is sent as 1.995, which reads back as
        // 60.
        const double g = std::pow(10.0, value / 200.0);
        // A negative register value means a gain below 1 and is refused; so is a value so large
        // that the power overflows to infinity. The negated comparison would catch NaN too.
        if (!(g >= 1.0) || !std::isfinite(g)) {
            return GC_ERR_ERROR;
        }
        return p.Command(Printf("SetTotalGain %.3lf", g));
    }

    // Decibels from the reply, in tenths.
    static int32_t DecibelTenths(PortZBK& p, const A& r, int32_t& value) {
        double db = 0.0;
        // Three tokens are asked for, so the row's index must be below 3.
        if (const int32_t result = p.QueryNumber(std::string(r.get), r.index, 3, db);
            result != GC_ERR_SUCCESS) {
            return result;
        }
        // A reply of -12.34 becomes -123.
        const auto v = RoundToInt32(db * 10.0);
        if (!v) {
            return GC_ERR_ERROR;
        }
        value = *v;
        return GC_ERR_SUCCESS;
    }

    // 1 for `on`, 0 for `off`; any other token is not an answer the register can stand for.
    static int32_t Switch(std::string_view token, std::string_view on, std::string_view off, int32_t& value) {
        // Without this test an unexpected token would have to be read as off.
        const auto state = codec::ParseSwitch(token, on, off);
        if (!state) {
            return GC_ERR_ERROR;
        }
        value = *state ? 1 : 0;
        return GC_ERR_SUCCESS;
    }

    static int32_t OutputSource(PortZBK& p, const A& r, int32_t& value) {
        Reply reply;
        if (const int32_t result = p.QueryTokens("GetOutputPort", reply, 3); result != GC_ERR_SUCCESS) {
            return result;
        }
        // The reply has a status word followed by the two ports, so the port number 1 or 2 is the
        // token index as it stands.
        return Switch(reply.tokens[static_cast<size_t>(r.argument)], "1", "0", value);
    }

    static int32_t Gpio(PortZBK& p, const A&, int32_t& value) {
        Reply reply;
        if (const int32_t r = p.QueryTokens("GetGPIO", reply, 2); r != GC_ERR_SUCCESS) {
            return r;
        }
        return Switch(reply.tokens[1], "H", "L", value);
    }

    static int32_t SetGpio(PortZBK& p, const A&, int32_t value) {
        return p.Command(Printf("SetGPIO 11 %c", value != 0 ? 'H' : 'L'));
    }

    // The focus range around the lens curve at the current zoom.
    static int32_t FocusLimit(PortZBK& p, const A& r, int32_t& value) {
        ZBKZoomFocus position;
        if (QueryGroup(p.client_, position) != GC_ERR_SUCCESS) {
            return GC_ERR_ERROR;
        }
        const auto limits = ZBKCommandClient::LensCurve(position.zoom);
        // The margin grows from 300 to 1000 once the zoom reaches 3000. At zoom 0 an upper curve
        // value of 2600 gives 2900, which is cut to the ceiling of 2800. The sum is done in 64
        // bits so that it cannot overflow before the cut.
        const int64_t margin = position.zoom < 3000 ? 300 : 1000;
        value = r.address == REG_FOCUS_MAX
                    ? ClampToInt32(std::min<int64_t>(int64_t{limits.upper} + margin, kFocusCeiling))
                    : ClampToInt32(std::max<int64_t>(int64_t{limits.lower} - margin, kFocusFloor));
        return GC_ERR_SUCCESS;
    }

    // Lens steps of a stepper lens, held by the client until SetZoom, SetFocus or MotorIris sends them.
    template <int32_t ZBKLensSteps::*Member>
    static int32_t LensStep(PortZBK& p, const A&, int32_t& value) {
        value = p.client_.LensSteps().*Member;
        return GC_ERR_SUCCESS;
    }

    template <int32_t ZBKLensSteps::*Member>
    static int32_t SetLensStep(PortZBK& p, const A&, int32_t value) {
        // Changes one of the steps in a copy and stores the copy back, which keeps the others. The
        // camera is not involved yet.
        auto steps = p.client_.LensSteps();
        steps.*Member = value;
        p.client_.SetLensSteps(steps);
        return GC_ERR_SUCCESS;
    }

    static int32_t MoveZoom(PortZBK& p, const A&, int32_t) {
        // Sends the held zoom steps with 0 in the focus place; MoveFocus does the reverse. The
        // held steps are not cleared here, so writing the command register again sends them again.
        return Result(p.client_.Set(ZBKZoomFocus{p.client_.LensSteps().zoom, 0}));
    }

    static int32_t MoveFocus(PortZBK& p, const A&, int32_t) {
        return Result(p.client_.Set(ZBKZoomFocus{0, p.client_.LensSteps().focus}));
    }

    static int32_t SetMotorIris(PortZBK& p, const A& r, int32_t value) {
        std::string reply;
        // The client's result is not used; the reply decides. Anything that does not begin with
        // "OK", an empty reply included, fails the write and leaves the held iris value as it was.
        p.client_.SendCommand(Printf("SetIrisAbs %d", value), reply);
        const auto tokens = codec::SplitReply(reply, codec::kBlankDelimiters);
        if (tokens.empty() || tokens[0] != "OK") {
            return GC_ERR_ERROR;
        }
        return SetLensStep<&ZBKLensSteps::motorIris>(p, r, value);
    }

    // The largest text position for the current text size.
    static int32_t OSDLimit(PortZBK& p, const A& r, int32_t& value) {
        ZBKOSDFormat osd;
        if (const int32_t result = QueryGroup(p.client_, osd); result != GC_ERR_SUCCESS) {
            return result;
        }
        // The clamp keeps the index inside the 15-entry tables whatever size the camera reports.
        // Size 3 gives index 2, so 35 for x and 12 for y; a size of 0 is treated as 1.
        const auto s = static_cast<size_t>(std::clamp(osd.size, 1, 15)) - 1;
        value = r.address == REG_OSD_POS_X_MAX ? kOSDPosXMax[s] : kOSDPosYMax[s];
        return GC_ERR_SUCCESS;
    }

    // Moves the custom text once it has been set; until then the position is only kept.
    static int32_t SetOSDPosition(PortZBK& p, const A& r, int32_t value) {
        auto text = p.client_.OSDText();
        (r.address == REG_OSD_POS_X ? text.value.x : text.value.y) = value;
        // A text not yet set has nothing to draw, so the new position waits in the client's copy
        // until WriteString sends it along with the text.
        if (!text.valid) {
            p.client_.StoreOSDText(text);
            return GC_ERR_SUCCESS;
        }
        return Result(p.client_.SetCustomOSDText(text.value));
    }

    static int32_t ClearOSD(PortZBK& p, const A&, int32_t) {
        if (p.Command("ClearOSD") != GC_ERR_SUCCESS) {
            return GC_ERR_ERROR;
        }
        // Done only after the camera has cleared its display. The position stays in the copy, and
        // with valid off later position writes are again just kept.
        auto text = p.client_.OSDText();
        text.value.text.clear();
        text.valid = false;
        p.client_.StoreOSDText(text);
        return GC_ERR_SUCCESS;
    }

    static int32_t DHCP(PortZBK& p, const A&, int32_t& value) {
        value = p.client_.Network().value.dhcp ? 1 : 0;
        return GC_ERR_SUCCESS;
    }

    // Kept until IPConfig sends the whole configuration.
    static int32_t SetDHCP(PortZBK& p, const A&, int32_t value) {
        auto network = p.client_.Network();
        network.value.dhcp = value != 0;
        p.client_.StoreNetwork(network);
        return GC_ERR_SUCCESS;
    }

    static int32_t ApplyIPConfig(PortZBK& p, const A&, int32_t) {
        // Sends DHCP setting and addresses in one go. Fields not written since Open still have the
        // values from the discovery record.
        return Result(p.client_.SetNetworkConfig(p.client_.Network().value));
    }
};

namespace {

using A = PortZBK::RegisterAccess;
using H = PortZBK::RegisterHooks;

// The builders of the port access column of ZBKRegisters.def; At puts the row's address in.
template <auto Member, int Scale = 1, unsigned Rule = FieldRule::Plain>
constexpr A Field(ZBKRegisterGate quietGate = ZBKRegisterGate::None) {
    // Both directions get the same member, scale and rule, so they cannot drift apart. The quiet
    // gate affects reads only; WriteInteger does not test it.
    return {.read = &H::ReadField<Member, Scale, Rule>,
            .write = &H::WriteField<Member, Scale, Rule>,
            .quietGate = quietGate};
}

constexpr A Constant(int32_t value) {
    // There is no write hook, so WriteInteger answers that writes are not implemented.
    return {.read = &H::Constant, .constant = value};
}

// An empty get or set leaves out that hook: the register then reads as zero or refuses writes. The
// options supply the rest, such as limit, mask or argument; hooks and commands set in them are
// overwritten.
constexpr A Simple(std::string_view get, std::string_view set, A options = {}) {
    options.read = get.empty() ? nullptr : &H::Query;
    options.write = set.empty() ? nullptr : &H::Set;
    options.get = get;
    options.set = set;
    return options;
}

constexpr A Hooks(A::ReadHook read, A::WriteHook write = nullptr, A options = {}) {
    options.read = read;
    options.write = write;
    return options;
}

// Texts and unserved registers get a row without hooks; the port never asks it.
constexpr A At(uint32_t address, A access = {}) {
    // Taking the address from the macro's own column means a row states it once.
    access.address = address;
    return access;
}

// Each row of ZBKRegisters.def becomes one entry; __VA_OPT__ drops the comma when a row has no
// access column. The columns the macro names but does not use serve no purpose in this table.
constexpr auto kRegisters = std::to_array<A>({
#define ZBK_REGISTER(name, address, kind, access, readGate, writeGate, cache, sign, ...) \
    At(address __VA_OPT__(, ) __VA_ARGS__),
#include "gentl/zbk/ZBKRegisters.def"
#undef ZBK_REGISTER
});

// A row put in at the wrong place stops the build here.
static_assert(AscendingAddresses<A>(kRegisters),
              "the port's register table must be in ascending address order");

}  // namespace

// A missing row, a missing read hook and a closed quiet gate all succeed with zero and without
// camera traffic. The value is cleared first, so these paths have a defined result.
int32_t PortZBK::ReadInteger(uint32_t address, int32_t& value) {
    value = 0;
    const RegisterAccess* r = FindByAddress<RegisterAccess>(kRegisters, address);
    if (r == nullptr || r->read == nullptr || !GateOpen(static_cast<int32_t>(r->quietGate))) {
        return GC_ERR_SUCCESS;
    }
    return r->read(*this, *r, value);
}

// Unlike a read, a write without a hook is an error, so a caller is not told that a value was
// taken when it was not.
int32_t PortZBK::WriteInteger(uint32_t address, int32_t value) {
    const RegisterAccess* r = FindByAddress<RegisterAccess>(kRegisters, address);
    if (r == nullptr || r->write == nullptr) {
        return GC_ERR_NOT_IMPLEMENTED;
    }
    return r->write(*this, *r, value);
}

int32_t PortZBK::WriteString(uint32_t address, std::string_view text) {
    auto& c = client_;
    switch (address) {
        case REG_OSD_TEXT: {
            // The command needs position and text together, so the position kept from earlier
            // writes, or its default, is sent with the new text.
            const auto cached = c.OSDText().value;
            return Result(c.SetCustomOSDText({cached.x, cached.y, std::string(text)}));
        }
        case REG_STATIC_IP_ADDRESS:
        case REG_STATIC_SUBNET_MASK:
        case REG_STATIC_DEFAULT_GATEWAY: {
            // An empty address is refused before it can replace the one in the client's copy.
            if (text.empty()) {
                return GC_ERR_ERROR;
            }
            auto network = c.Network();
            (address == REG_STATIC_IP_ADDRESS    ? network.value.ipAddress
             : address == REG_STATIC_SUBNET_MASK ? network.value.subnetMask
                                                 : network.value.gateway) = std::string(text);
            // Kept in the client only; ApplyIPConfig sends the addresses as a set, so the camera
            // does not see a half-changed configuration in between.
            c.StoreNetwork(network);
            return GC_ERR_SUCCESS;
        }
        default:
            return GC_ERR_NOT_IMPLEMENTED;
    }
}

}  // namespace zembrak::GenTL
