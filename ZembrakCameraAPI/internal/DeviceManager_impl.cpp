/*
 * Finds cameras through the GenTL transport layer, fills handles and information records for them,
 * and moves network cameras to another IP address with ForceIP. Update rebuilds two parallel
 * vectors, the open interfaces and the device ids of each; a camera index is resolved against them
 * by Locate, so it holds until the next Update. Details of a camera or subnet are read by writing
 * a selector register of the interface and then reading the registers it governs, in that order.
 * Lookup by address can also register a device that no search has found. The direct lookup keeps
 * its own interfaces, which Update leaves alone.
 */
#include "ZembrakCameraAPI/internal/DeviceManager_impl.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>

#include "ZembrakCameraAPI/CameraInfo.h"
#include "ZembrakCameraAPI/DiscoveryAckFields.h"
#include "ZembrakCameraAPI/Handle.h"
#include "ZembrakCameraAPI/NetworkAdapterInfo.h"
#include "ZembrakCameraAPI/ZU3CameraInfo.h"
#include "ZembrakCameraAPI/internal/CameraInfoRecord.h"
#include "ZembrakCameraAPI/internal/GenTLErrorMap.h"
#include "ZembrakCameraAPI/internal/NetworkAdapterInfo_impl.h"
#include "gentl/core/GenTLAPI.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "gentl/core/HandleTable.h"
#include "gentl/gev/GVCPCodec.h"
#include "gentl/gev/GVCPDiscovery.h"
#include "gentl/gev/NetworkInterface.h"
#include "gentl/net/BroadcastServer.h"
#include "platform/ByteOrder.h"
#include "platform/ICMPEcho.h"
#include "platform/MutexLock.h"

namespace zembrak::CameraAPI {
namespace {

using GenTL::GC_ERR_SUCCESS;
using GenTL::NetworkInterface;
namespace GVCP = GenTL::GVCP;

// Bounds each text that QueryText fetches: 1023 characters and the terminating zero.
constexpr uint64_t kIdBufferSize = 1024;
constexpr uint64_t kTypeBufferSize = 16;
constexpr const char* kGenericModel = "Generic Device";
constexpr uint32_t kZU3BcdUSB = 0xB0002304;
constexpr uint32_t kControlAccess = 3;

// The register reads and writes of an interface module, through its handle.
bool ReadBytes(uint64_t handle, uint64_t address, void* buffer, uint64_t size, uint64_t* got = nullptr) {
    uint64_t n = size;
    const bool ok = GenTL::GCReadPort(handle, address, buffer, &n) == GC_ERR_SUCCESS;
    // The return value tells whether the port call succeeded, so a short read gives true as well.
    // The count is kept within the buffer size and is 0 after a failure.
    if (got != nullptr) {
        *got = ok ? std::min(n, size) : 0;
    }
    return ok;
}

// Keeps the GenTL error code, which SendForceIPValues maps to an API error; WriteBytes and
// WriteValue reduce it to success or failure for callers that need no more.
int32_t WriteBytesCode(uint64_t handle, uint64_t address, const void* buffer, uint64_t size) {
    uint64_t n = size;
    return GenTL::GCWritePort(handle, address, buffer, &n);
}

// The value goes out as its four bytes in the host's byte order, unlike the IP addresses, which
// are written as octets in reading order.
int32_t WriteValueCode(uint64_t handle, uint64_t address, int32_t value) {
    return WriteBytesCode(handle, address, &value, sizeof value);
}

bool WriteBytes(uint64_t handle, uint64_t address, const void* buffer, uint64_t size) {
    return WriteBytesCode(handle, address, buffer, size) == GC_ERR_SUCCESS;
}

bool WriteValue(uint64_t handle, uint64_t address, int32_t value) {
    return WriteValueCode(handle, address, value) == GC_ERR_SUCCESS;
}

// An empty result keeps a failed read apart from a register that holds 0; callers choose their own
// fallback.
std::optional<int32_t> ReadValue(uint64_t handle, uint64_t address) {
    int32_t value = 0;
    if (!ReadBytes(handle, address, &value, sizeof value)) {
        return std::nullopt;
    }
    return value;
}

// A text of at most kIdBufferSize bytes that `query(buffer, &size)` writes; nothing when the query fails.
template <typename Query>
std::optional<std::string> QueryText(Query&& query) {
    std::vector<char> text(kIdBufferSize, '\0');
    uint64_t size = text.size();
    if (query(text.data(), &size) != GC_ERR_SUCCESS) {
        return std::nullopt;
    }
    // A query may fill the whole buffer without a terminator. The forced zero keeps the string
    // constructor inside the buffer, at the cost of the last character of such a text.
    text.back() = '\0';
    return std::string(text.data());
}

// The number of interfaces after refreshing the list; 0 when either step fails.
uint32_t RefreshInterfaceCount(uint64_t transportLayer) {
    bool changed = false;
    uint32_t count = 0;
    // The list is refreshed first, and the count is asked for only if that worked, so a stale list
    // is not counted.
    if (GenTL::TLUpdateInterfaceList(transportLayer, &changed) != GC_ERR_SUCCESS ||
        GenTL::TLGetNumInterfaces(transportLayer, &count) != GC_ERR_SUCCESS) {
        count = 0;
    }
    return count;
}

std::optional<std::string> InterfaceIdAt(uint64_t transportLayer, uint32_t index) {
    return QueryText([&](char* buffer, uint64_t* size) {
        return GenTL::TLGetInterfaceID(transportLayer, index, buffer, size);
    });
}

// The TL type text of an interface ("GEV", "ZU3", ...); empty when it cannot be read.
std::string InterfaceTLType(uint64_t handle) {
    char text[kTypeBufferSize] = {};
    uint64_t size = sizeof text;
    int32_t type = 0;
    if (GenTL::IFGetInfo(handle, GenTL::INTERFACE_INFO_TLTYPE, &type, text, &size) != GC_ERR_SUCCESS) {
        return {};
    }
    text[sizeof text - 1] = '\0';
    return text;
}

// A failed query gives an empty text, in which FindSubnet finds no tag, so such an interface drops
// out of a tagged search.
std::string InterfaceId(uint64_t handle) {
    return QueryText([&](char* buffer, uint64_t* size) {
               int32_t type = 0;
               return GenTL::IFGetInfo(handle, GenTL::INTERFACE_INFO_ID, &type, buffer, size);
           })
        .value_or(std::string());
}

// Names the interface types whose cameras are found by the shared broadcast search and looked up
// by IP address. U3V, ZU3 and an unreadable (empty) type fall outside.
bool IsNetworkType(std::string_view type) {
    return type == "GEV" || type == "JWD" || type == "HXS" || type == "ZBK";
}

// Copies a zero-terminated text into a fixed field, cut so that the terminating zero always fits.
template <size_t N>
void StoreText(char (&field)[N], std::string_view text) {
    // A text of 20 characters for a 16-byte field gives n = 15 and leaves one byte for the zero.
    const size_t n = std::min(text.size(), N - 1);
    // An empty view may carry no pointer at all, which memcpy must not be given.
    if (n > 0) {
        std::memcpy(field, text.data(), n);
    }
    // Clears the whole rest of the field, so nothing of a longer earlier text stays behind the new
    // one.
    std::memset(field + n, 0, N - n);
}

std::string DottedText(const DeviceManager_impl::IPv4& octets) {
    // The longest text, four octets of three digits with three dots, takes 15 characters and the
    // zero.
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
    return text;
}

// Reads the selected device's discovery acknowledge into `out`.
bool ReadAcknowledge(uint64_t handle, size_t listPosition, void* out) {
    // The selection is state of the interface, so it is written right before the read; another
    // selection in between would make the read deliver a different camera's acknowledge.
    WriteValue(handle, NetworkInterface::IFREG_DEVICE_SELECTOR, static_cast<int32_t>(listPosition));
    return ReadBytes(handle, NetworkInterface::IFREG_DEVICE_ACK_RECORD, out, GVCP::kDiscoveryAckPayloadSize);
}

// The mask a ForceIP with an address but without a mask sends.
constexpr DeviceManager_impl::IPv4 kDefaultForceMask{255, 255, 255, 0};

// The stop position lets ParseWholeAddress insist that the text ends after the fourth octet, while
// ParseAddress uses the count alone.
struct OctetsRead {
    int count = 0;
    // Where reading stopped; null for a null text.
    const char* end = nullptr;
};

// Up to four dot-separated decimal octets, from the start of the text.
OctetsRead ReadOctets(const char* text, DeviceManager_impl::IPv4& out) {
    // Octets that are not reached stay 0, and the count tells how many were really read.
    out = {};
    if (text == nullptr) {
        return {};
    }
    int count = 0;
    const char* p = text;
    while (count < 4) {
        if (*p < '0' || *p > '9') {
            break;
        }
        unsigned value = 0;
        int digits = 0;
        // Stopping after four digits keeps the value at 9999 or less, so it cannot overflow
        // however long the number is. Leading zeros are decimal padding here, not octal: 0010
        // reads as 10.
        while (*p >= '0' && *p <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(*p - '0');
            ++p;
            ++digits;
        }
        // Refuses an octet above 255 or one with a fifth digit. For "300.1" the value is 300,
        // nothing is stored and the count stays 0.
        if (value > 255 || (*p >= '0' && *p <= '9')) {
            break;
        }
        out[static_cast<size_t>(count++)] = static_cast<uint8_t>(value);
        // Leaves before stepping over a dot behind the fourth octet, so the stop position points
        // at that dot and ParseWholeAddress refuses the text.
        if (count == 4 || *p != '.') {
            break;
        }
        ++p;
    }
    return {count, p};
}

// Runs a worker on its own thread; when no thread can be started, on the caller's, so the work is done
// either way and every started thread is joined.
void StartWorker(std::vector<std::thread>& threads, std::function<void()> body) {
    try {
        // The body is copied into the thread, not moved: when the thread cannot be started, the
        // handler below still needs it intact.
        threads.emplace_back(body);
    } catch (const std::system_error&) {
        body();
    }
}

}  // namespace

// One lock for the whole process, shared by all managers and created on first use. Update and the
// direct lookup hold it while they refresh the interface list and work with the interfaces.
platform::Mutex& DeviceManager_impl::ProcessLock() {
    static platform::Mutex lock(platform::LockLevel::DeviceDiscovery);
    return lock;
}

DeviceManager_impl::DeviceManager_impl() {
    // A full handle table leaves the manager without transport layer: it then finds no cameras.
    if (GenTL::TLOpen(&transportLayer_) != GC_ERR_SUCCESS) {
        transportLayer_ = 0;
    }
}

// Closes the interfaces before the transport layer they were opened from. The direct interfaces
// are closed here and nowhere else, so handles from the direct lookup keep an open interface
// across any number of Updates, but not beyond this object.
DeviceManager_impl::~DeviceManager_impl() {
    CloseInterfaces();
    for (const uint64_t handle : directInterfaces_) {
        GenTL::IFClose(handle);
    }
    directInterfaces_.clear();
    if (transportLayer_ != 0) {
        GenTL::TLClose(transportLayer_);
    }
}

// Empties both vectors together, since position p in one belongs to position p in the other. A
// Handle filled earlier from interfaces_ still carries the number of an interface that is closed
// here.
void DeviceManager_impl::CloseInterfaces() {
    for (const uint64_t handle : interfaces_) {
        GenTL::IFClose(handle);
    }
    interfaces_.clear();
    deviceIds_.clear();
}

// The comparison is exact and case-sensitive; a null, empty or unknown text gives IF_UNDEFINED.
InterfaceType DeviceManager_impl::InterfaceTypeFromTLType(const char* tlType) {
    if (tlType == nullptr) {
        return IF_UNDEFINED;
    }
    static constexpr std::pair<const char*, InterfaceType> kTypes[] = {
        {"GEV", GEV}, {"U3V", U3V}, {"ZU3", ZU3}, {"JWD", JWD}, {"HXS", HXS}, {"ZBK", ZBK}};
    for (const auto& [text, type] : kTypes) {
        // Three letters and the terminating zero; a shorter text ends the comparison at its own zero.
        if (std::strcmp(tlType, text) == 0) {
            return type;
        }
    }
    return IF_UNDEFINED;
}

// Accepts a partial address and ignores what follows it, returning 0 to 4 octets read. Callers
// that need a complete address use ParseWholeAddress.
int DeviceManager_impl::ParseAddress(const char* text, IPv4& out) {
    return ReadOctets(text, out).count;
}

std::optional<DeviceManager_impl::IPv4> DeviceManager_impl::ParseWholeAddress(const char* text) {
    IPv4 out{};
    const OctetsRead read = ReadOctets(text, out);
    // The count is tested first on purpose: for a null text it is 0, and the null end pointer is
    // then not dereferenced.
    if (read.count != 4 || *read.end != '\0') {
        return std::nullopt;
    }
    return out;
}

// Puts the interface into the group of its network adapter, so that several interfaces on one
// adapter share a single broadcast search. False means the interface has no readable adapter
// record or is not of a network type; Update then lets it search by itself.
bool DeviceManager_impl::GroupInterfacesByAdapter(uint64_t interfaceHandle,
                                                  std::vector<AdapterGroup>& groups) {
    GenTL::NetworkAdapterRecord adapter;
    if (GenTL::IFGetAdapter(interfaceHandle, &adapter) != GC_ERR_SUCCESS) {
        return false;
    }
    if (!IsNetworkType(InterfaceTLType(interfaceHandle))) {
        return false;
    }
    const auto sameAdapter = [&](const GenTL::NetworkAdapterRecord& other) {
        // When both names are known they alone decide. Otherwise the MAC addresses must agree, and
        // then the first IP addresses. The length limit covers a name that fills its array without
        // a terminator.
        if (adapter.adapterName[0] != '\0' && other.adapterName[0] != '\0') {
            return std::strncmp(adapter.adapterName.data(), other.adapterName.data(),
                                adapter.adapterName.size()) == 0;
        }
        if (adapter.mac != other.mac) {
            return false;
        }
        // Two adapters without any address count as the same; if just one of them has none, they
        // differ.
        if (adapter.addresses.empty() || other.addresses.empty()) {
            return adapter.addresses.empty() && other.addresses.empty();
        }
        return adapter.addresses.front() == other.addresses.front();
    };
    for (auto& group : groups) {
        if (sameAdapter(group.adapter)) {
            group.interfaces.push_back(interfaceHandle);
            return true;
        }
    }
    // The first interface of an adapter opens the group. Its records start empty and are filled by
    // DiscoveryThread.
    groups.push_back(AdapterGroup{adapter, {interfaceHandle}, {}});
    return true;
}

// Searches for the cameras of one adapter group. It writes to its own group alone, which is why
// the workers of Update need no lock among themselves. If the adapter has no address or the
// broadcast cannot be set up, the records stay empty and the group's interfaces are later given an
// empty list.
void DeviceManager_impl::DiscoveryThread(AdapterGroup& group, std::chrono::milliseconds timeout) {
    group.records.clear();
    if (group.adapter.addresses.empty()) {
        return;
    }
    BroadcastServer server;
    if (NetworkInterface::InitBroadcast(server, group.adapter) < 0) {
        return;
    }
    // Only well-formed discovery acknowledges count; each camera once by serial, model and MAC.
    for (const auto& payload :
         GenTL::GVCPDiscovery::Collect(server, GenTL::GVCPDiscovery::NewRequestId(), timeout)) {
        GenTL::DeviceDiscoveryRecord record;
        record.acknowledge = payload;
        record.adapter = group.adapter;
        record.adapterAddressIndex = -1;
        group.records.push_back(std::move(record));
    }
    server.Close();
}

// Lets an interface outside the adapter groups search for its own devices, for which it is given
// the same time as the broadcast search. The devices found stay in the interface, where Update
// reads them after the join.
void DeviceManager_impl::DeviceListThread(uint64_t interfaceHandle, bool* changed) {
    GenTL::IFUpdateDeviceList(interfaceHandle, changed, static_cast<uint64_t>(kDiscoveryTime.count()));
}

// Rebuilds the camera lists in four steps: open the interfaces, search on all of them in parallel,
// hand the broadcast results to the grouped interfaces, and collect the device ids. Indices and
// positions from before the call are void afterwards. Finding no interface or no camera is not an
// error.
Error DeviceManager_impl::Update() {
    const platform::MutexLock guard(ProcessLock());
    const uint32_t count = RefreshInterfaceCount(transportLayer_);
    CloseInterfaces();

    std::vector<AdapterGroup> groups;
    std::vector<std::pair<uint64_t, bool>> others;
    for (uint32_t i = 0; i < count; ++i) {
        const auto id = InterfaceIdAt(transportLayer_, i);
        if (!id) {
            // An interface that cannot be named or opened is left out, so a position in
            // interfaces_ need not equal the transport layer's index.
            continue;
        }
        uint64_t handle = 0;
        if (GenTL::TLOpenInterface(transportLayer_, id->c_str(), &handle) != GC_ERR_SUCCESS) {
            continue;
        }
        interfaces_.push_back(handle);
        if (!GroupInterfacesByAdapter(handle, groups)) {
            others.emplace_back(handle, false);
        }
    }

    {
        // The workers hold references into groups and pointers into others. Both vectors must be
        // complete before the first worker starts, because growing them later would move their
        // elements.
        std::vector<std::thread> workers;
        for (auto& group : groups) {
            // With one thread per group the waiting times of the searches overlap instead of
            // adding up.
            StartWorker(workers, [&group] { DiscoveryThread(group, kDiscoveryTime); });
        }
        for (auto& [handle, flag] : others) {
            StartWorker(workers, [handle = handle, flag = &flag] { DeviceListThread(handle, flag); });
        }
        // After the joins no worker touches the groups any more, so the records can be read below
        // without a lock, and groups and others may be destroyed at the end of the call.
        for (auto& worker : workers) {
            worker.join();
        }
    }

    for (const auto& group : groups) {
        for (const uint64_t handle : group.interfaces) {
            bool listChanged = false;
            // Each interface of a group is given the records of the whole group, as one search
            // served all of them.
            GenTL::IFUpdateDeviceListFromRecords(handle, group.records, &listChanged);
        }
    }

    for (const uint64_t handle : interfaces_) {
        std::vector<std::string> ids;
        uint32_t devices = 0;
        if (GenTL::IFGetNumDevices(handle, &devices) != GC_ERR_SUCCESS) {
            devices = 0;
        }
        for (uint32_t j = 0; j < devices; ++j) {
            auto text = QueryText(
                [&](char* buffer, uint64_t* size) { return GenTL::IFGetDeviceID(handle, j, buffer, size); });
            // Skips an id that cannot be read or is already listed for this interface. The check
            // does not reach across interfaces: a camera reported by two of them counts twice.
            if (text && std::find(ids.begin(), ids.end(), *text) == ids.end()) {
                ids.push_back(std::move(*text));
            }
        }
        // An interface without devices gets an empty list too; without it the later lists would no
        // longer match their interfaces.
        deviceIds_.push_back(std::move(ids));
    }
    return ZBK_OK;
}

unsigned DeviceManager_impl::CameraCount() const {
    size_t total = 0;
    for (const auto& ids : deviceIds_) {
        total += ids.size();
    }
    return static_cast<unsigned>(total);
}

// Counts the index down through the lists. With lists of 2, 0 and 3 cameras, index 3 becomes 1
// after the first list, stays 1 after the second and gives position 1 in the third. Index 5 is
// still 3 when it reaches the third list, matches nothing and yields no position.
std::optional<DeviceManager_impl::Position> DeviceManager_impl::Locate(unsigned index) const {
    size_t remaining = index;
    for (size_t p = 0; p < deviceIds_.size(); ++p) {
        if (remaining < deviceIds_[p].size()) {
            return Position{p, remaining};
        }
        remaining -= deviceIds_[p].size();
    }
    return std::nullopt;
}

void DeviceManager_impl::FillHandleFields(Handle& handle, std::string_view deviceId, InterfaceType type,
                                          uint64_t interfaceHandle, std::string_view ip,
                                          std::string_view model) {
    // The new buffer starts zeroed and at most one byte less than its size is copied, so even a
    // cut id ends with a zero.
    auto descriptor = std::make_unique<char[]>(Handle::kDescriptorSize);
    std::memcpy(descriptor.get(), deviceId.data(), std::min(deviceId.size(), Handle::kDescriptorSize - 1));
    handle.descriptor_ = std::move(descriptor);
    handle.type_ = type;
    // Just the number is stored: the handle does not own the interface, which this manager closes.
    handle.interfaceHandle_ = interfaceHandle;
    StoreText(handle.ipAddress_, ip);
    StoreText(handle.modelName_, model);
}

void DeviceManager_impl::FillHandle(const Position& at, Handle* handle) const {
    const uint64_t interfaceHandle = interfaces_[at.interfacePosition];
    // The type must be in the handle before FillHandleNetworkInfo runs, as that method reads it to
    // decide whether there is an address to fetch. The two empty texts are filled in there.
    FillHandleFields(*handle, deviceIds_[at.interfacePosition][at.listPosition],
                     InterfaceTypeFromTLType(InterfaceTLType(interfaceHandle).c_str()), interfaceHandle, {},
                     {});
    FillHandleNetworkInfo(interfaceHandle, at.listPosition, handle);
}

void DeviceManager_impl::FillHandleNetworkInfo(uint64_t interfaceHandle, size_t listPosition,
                                               Handle* handle) const {
    // Cleared first, so that a camera without a network address, or one whose acknowledge cannot
    // be read, shows empty texts instead of those of an earlier use of the handle.
    StoreText(handle->ipAddress_, {});
    StoreText(handle->modelName_, {});
    const InterfaceType type = handle->type_;
    if (type != GEV && type != JWD && type != HXS && type != ZBK) {
        return;
    }
    GVCP::DiscoveryPayload ack{};
    if (!ReadAcknowledge(interfaceHandle, listPosition, ack.data())) {
        return;
    }
    StoreText(handle->ipAddress_, DottedText(GVCP::PayloadIPv4(ack, GVCP::kAckCurrentIP)));
    StoreText(handle->modelName_, GVCP::PayloadText(ack, GVCP::kAckModel, GVCP::kAckNameWidth));
}

Error DeviceManager_impl::GetCameraHandle(unsigned index, Handle* handle) {
    if (handle == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    const auto at = Locate(index);
    if (!at) {
        return ZBK_ERROR_INVALID_VALUE;
    }
    FillHandle(*at, handle);
    return ZBK_OK;
}

// Searches the lists of the last Update without starting a new search, and asks the interface for
// each serial number in turn. The comparison is exact, the first match wins, and a camera whose
// serial number cannot be read is passed over.
Error DeviceManager_impl::GetCameraHandleBySerial(const char* serial, Handle* handle) {
    if (serial == nullptr || handle == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    for (size_t p = 0; p < interfaces_.size(); ++p) {
        for (size_t l = 0; l < deviceIds_[p].size(); ++l) {
            const auto text = QueryText([&](char* buffer, uint64_t* size) {
                int32_t type = 0;
                return GenTL::IFGetDeviceInfo(interfaces_[p], deviceIds_[p][l].c_str(),
                                              GenTL::DEVICE_INFO_SERIAL_NUMBER, &type, buffer, size);
            });
            if (text && std::strcmp(text->c_str(), serial) == 0) {
                FillHandle(Position{p, l}, handle);
                return ZBK_OK;
            }
        }
    }
    return ZBK_ERROR_FAILED_TO_GET_HANDLE;
}

// Returns the first subnet, in interface order, that contains the address. A tag limits the search
// to interfaces whose id contains it; a null tag admits all.
std::optional<DeviceManager_impl::SubnetMatch> DeviceManager_impl::FindSubnet(
    const std::vector<uint64_t>& interfaces, const IPv4& address, const char* idTag) {
    const uint32_t wanted = platform::LoadBE32(address);
    for (const uint64_t handle : interfaces) {
        if (idTag != nullptr && InterfaceId(handle).find(idTag) == std::string::npos) {
            continue;
        }
        const auto count = ReadValue(handle, NetworkInterface::IFREG_GEV_INTERFACE_SUBNET_COUNT);
        // A count that cannot be read, or one that is not positive, means no round at all.
        for (int32_t i = 0; count && i < *count; ++i) {
            IPv4 local{};
            IPv4 mask{};
            if (!WriteValue(handle, NetworkInterface::IFREG_GEV_INTERFACE_SUBNET_SELECTOR, i) ||
                !ReadBytes(handle, NetworkInterface::IFREG_GEV_INTERFACE_SUBNET_IP_ADDRESS, local.data(),
                           4) ||
                !ReadBytes(handle, NetworkInterface::IFREG_GEV_INTERFACE_SUBNET_MASK, mask.data(), 4)) {
                // Gives up on this subnet alone. Going on with a partly read address or mask could
                // match the wrong one.
                continue;
            }
            const uint32_t m = platform::LoadBE32(mask);
            // Two addresses share a subnet when their masked parts are equal. A mask of 0 would
            // make both sides 0 and match every address, so it is skipped.
            if (m != 0 && (platform::LoadBE32(local) & m) == (wanted & m)) {
                return SubnetMatch{handle, i, mask};
            }
        }
    }
    return std::nullopt;
}

// Builds the acknowledge of a camera that has not answered a search. The unset fields stay zero.
// The MAC field gets two zero bytes and then the four octets of the address, so different
// addresses give different MACs.
std::array<uint8_t, 248> DeviceManager_impl::SyntheticAcknowledge(const IPv4& address, const IPv4& mask) {
    GVCP::DiscoveryPayload ack{};
    std::copy(address.begin(), address.end(), ack.begin() + GVCP::kAckCurrentIP);
    std::copy(mask.begin(), mask.end(), ack.begin() + GVCP::kAckSubnetMask);
    std::copy(address.begin(), address.end(), ack.begin() + GVCP::kAckMAC + 2);
    std::memcpy(ack.data() + GVCP::kAckModel, kGenericModel, std::strlen(kGenericModel));
    return ack;
}

// Uses the same model name and the same six MAC bytes as SyntheticAcknowledge, so the two must be
// changed together. The octets appear in hexadecimal: 77 is written as 4d.
std::string DeviceManager_impl::SyntheticDeviceId(const IPv4& address) {
    char text[kIdBufferSize];
    std::snprintf(text, sizeof text, "ZembrakGenTL_Device_%s_%02x:%02x:%02x:%02x:%02x:%02x", kGenericModel, 0,
                  0, address[0], address[1], address[2], address[3]);
    return text;
}

bool DeviceManager_impl::AddSyntheticDevice(const SubnetMatch& match, const IPv4& address) {
    const auto record =
        NetworkInterface::AddDeviceRecord(SyntheticAcknowledge(address, match.mask), match.addressIndex);
    // The register is written at its full width; the bytes behind the record stay zero.
    std::array<uint8_t, NetworkInterface::kAddDeviceRegisterWidth> wide{};
    std::copy(record.begin(), record.end(), wide.begin());
    return WriteBytes(match.interfaceHandle, NetworkInterface::IFREG_ADD_DEVICE, wide.data(), wide.size());
}

// Looks among the cameras of the last Update first. If none has the address but a known subnet
// contains it, a device with a generic model is made up for it, so ZBK_OK does not prove that a
// camera is present there.
Error DeviceManager_impl::GetCameraHandleByIPAddress(const char* ip, Handle* handle) {
    // A text that is no address would name a device at whatever its digits make up (198.18.0 at the
    // network address 198.18.0.0).
    const auto address = ParseWholeAddress(ip);
    if (!address || handle == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    for (size_t p = 0; p < interfaces_.size(); ++p) {
        // Cameras on other interface types have no IP address to compare.
        if (!IsNetworkType(InterfaceTLType(interfaces_[p]))) {
            continue;
        }
        for (size_t l = 0; l < deviceIds_[p].size(); ++l) {
            GVCP::DiscoveryPayload ack{};
            if (ReadAcknowledge(interfaces_[p], l, ack.data()) &&
                DottedText(GVCP::PayloadIPv4(ack, GVCP::kAckCurrentIP)) == ip) {
                FillHandle(Position{p, l}, handle);
                return ZBK_OK;
            }
        }
    }
    const auto match = FindSubnet(interfaces_, *address, nullptr);
    if (!match) {
        return ZBK_ERROR_FAILED_TO_GET_HANDLE;
    }
    FillHandleFields(*handle, SyntheticDeviceId(*address),
                     InterfaceTypeFromTLType(InterfaceTLType(match->interfaceHandle).c_str()),
                     match->interfaceHandle, ip, kGenericModel);
    AddSyntheticDevice(*match, *address);
    return ZBK_OK;
}

// Makes a handle from the address without a preceding Update: no camera is searched for or asked,
// and the caller states the type. GEV, JWD and HXS are offered; other types give
// ZBK_ERROR_NOT_IMPLEMENTED.
Error DeviceManager_impl::GetCameraHandleByIPAddressDirect(const char* ip, Handle* handle,
                                                           InterfaceType type) {
    const platform::MutexLock guard(ProcessLock());
    if (ip == nullptr || handle == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    const char* tag = type == GEV ? "GEV" : type == JWD ? "JWD" : type == HXS ? "HXS" : nullptr;
    if (tag == nullptr) {
        return ZBK_ERROR_NOT_IMPLEMENTED;
    }
    // The interfaces are opened once and kept until the manager is destroyed. An interface that
    // appears later is therefore not picked up, while an empty list is tried again on the next
    // call.
    if (directInterfaces_.empty()) {
        const uint32_t count = RefreshInterfaceCount(transportLayer_);
        for (uint32_t i = 0; i < count; ++i) {
            const auto id = InterfaceIdAt(transportLayer_, i);
            if (!id) {
                continue;
            }
            const std::string_view text(*id);
            // The id is known before opening, so interfaces of other types need not be opened to
            // be ruled out.
            if (text.find("GEV") == std::string_view::npos && text.find("HXS") == std::string_view::npos &&
                text.find("JWD") == std::string_view::npos) {
                continue;
            }
            uint64_t opened = 0;
            if (GenTL::TLOpenInterface(transportLayer_, id->c_str(), &opened) == GC_ERR_SUCCESS) {
                directInterfaces_.push_back(opened);
            }
        }
    }
    if (directInterfaces_.empty()) {
        return ZBK_ERROR_FAILED_TO_GET_HANDLE;
    }
    const auto address = ParseWholeAddress(ip);
    if (!address) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    // The list mixes all three types, and several may cover the same subnet; the tag picks an
    // interface of the wanted type.
    const auto match = FindSubnet(directInterfaces_, *address, tag);
    if (!match) {
        return ZBK_ERROR_FAILED_TO_GET_HANDLE;
    }
    // Only the ZBK implementation reads the address and model texts; a direct handle leaves them empty.
    FillHandleFields(*handle, SyntheticDeviceId(*address), type, match->interfaceHandle, {}, {});
    return AddSyntheticDevice(*match, *address) ? Error(ZBK_OK) : Error(ZBK_ERROR_FAILED_TO_GET_HANDLE);
}

Error DeviceManager_impl::GetCameraInfo(unsigned index, CameraInfo* info) {
    if (info == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    const auto at = Locate(index);
    if (!at) {
        // A bad index is ZBK_ERROR_FAILED here, where GetCameraHandle answers
        // ZBK_ERROR_INVALID_VALUE.
        return ZBK_ERROR_FAILED;
    }
    const uint64_t handle = interfaces_[at->interfacePosition];
    const std::string& id = deviceIds_[at->interfacePosition][at->listPosition];
    CameraInfoRecord& record = *info->record_;
    // Clears the field, then copies at most one byte less than its size, so that it ends with a
    // zero whatever the text's length.
    const auto store = [](auto& field, std::string_view text) {
        std::fill(field.begin(), field.end(), '\0');
        std::copy_n(text.begin(), std::min(text.size(), field.size() - 1), field.begin());
    };
    store(record.id, id);
    // The null entry stands for record.transportLayer, which the loop stores in its else branch;
    // the pointers in this table fit arrays of kTextSize alone.
    const std::pair<int32_t, std::array<char, CameraInfoRecord::kTextSize>*> queries[] = {
        {GenTL::DEVICE_INFO_VENDOR, &record.manufacturer},
        {GenTL::DEVICE_INFO_MODEL, &record.modelName},
        {GenTL::DEVICE_INFO_TLTYPE, nullptr},
        {GenTL::DEVICE_INFO_DISPLAYNAME, &record.displayName},
        {GenTL::DEVICE_INFO_USER_DEFINED_NAME, &record.userDefinedName},
        {GenTL::DEVICE_INFO_SERIAL_NUMBER, &record.serialNumber},
        {GenTL::DEVICE_INFO_VERSION, &record.deviceVersion},
    };
    for (const auto& query : queries) {
        const int32_t command = query.first;
        auto* const field = query.second;
        // A text that cannot be read becomes an empty field and does not fail the call.
        const auto text = QueryText([&](char* buffer, uint64_t* size) {
                              int32_t type = 0;
                              return GenTL::IFGetDeviceInfo(handle, id.c_str(), command, &type, buffer, size);
                          }).value_or(std::string());
        if (field != nullptr) {
            store(*field, text);
        } else {
            store(record.transportLayer, text);
        }
    }
    return ZBK_OK;
}

Error DeviceManager_impl::GetNetworkCameraInfo(unsigned index, DiscoveryAckFields* info,
                                               NetworkAdapterInfo* adapter) {
    if (info == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    const auto at = Locate(index);
    if (!at) {
        return ZBK_ERROR_INVALID_VALUE;
    }
    const uint64_t handle = interfaces_[at->interfacePosition];
    // The payload is written straight over the caller's object, so DiscoveryAckFields must match
    // it in byte layout and be at least as large.
    ReadAcknowledge(handle, at->listPosition, info);
    if (adapter == nullptr) {
        return ZBK_OK;
    }
    NetworkAdapterInfo_impl& body = *adapter->Body();
    // An unreadable or negative count becomes 0; a negative one cast to size_t would ask for an
    // enormous vector.
    const int32_t subnets =
        std::max(ReadValue(handle, NetworkInterface::IFREG_GEV_INTERFACE_SUBNET_COUNT).value_or(0), 0);
    body.subnets.resize(static_cast<size_t>(subnets));
    ReadBytes(handle, NetworkInterface::IFREG_GEV_INTERFACE_ADAPTER_NAME, body.adapterName.data(),
              body.adapterName.size());
    ReadBytes(handle, NetworkInterface::IFREG_GEV_INTERFACE_FRIENDLY_NAME, body.friendlyName.data(),
              body.friendlyName.size());
    ReadBytes(handle, NetworkInterface::IFREG_GEV_INTERFACE_DESCRIPTION, body.description.data(),
              body.description.size());
    // The texts arrive as raw bytes and may fill their arrays, so each is ended by force.
    body.adapterName.back() = body.friendlyName.back() = body.description.back() = '\0';
    ReadBytes(handle, NetworkInterface::IFREG_GEV_INTERFACE_MAC_ADDRESS, body.mac.data(), body.mac.size());
    for (int32_t k = 0; k < subnets; ++k) {
        auto& subnet = body.subnets[static_cast<size_t>(k)];
        // The address and mask registers show the subnet chosen last, so the selector is written
        // again in each round.
        WriteValue(handle, NetworkInterface::IFREG_GEV_INTERFACE_SUBNET_SELECTOR, k);
        ReadBytes(handle, NetworkInterface::IFREG_GEV_INTERFACE_SUBNET_IP_ADDRESS, &subnet.address, 4);
        ReadBytes(handle, NetworkInterface::IFREG_GEV_INTERFACE_SUBNET_MASK, &subnet.mask, 4);
    }
    const int32_t gateways =
        std::max(ReadValue(handle, NetworkInterface::IFREG_GEV_INTERFACE_GATEWAY_COUNT).value_or(0), 0);
    body.gateways.resize(static_cast<size_t>(gateways));
    for (int32_t k = 0; k < gateways; ++k) {
        WriteValue(handle, NetworkInterface::IFREG_GEV_INTERFACE_GATEWAY_SELECTOR, k);
        ReadBytes(handle, NetworkInterface::IFREG_GEV_INTERFACE_GATEWAY,
                  &body.gateways[static_cast<size_t>(k)].address, 4);
    }
    return ZBK_OK;
}

Error DeviceManager_impl::GetCameraInfo(unsigned index, ZU3CameraInfo* info) {
    if (info == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    const auto at = Locate(index);
    if (!at) {
        return ZBK_ERROR_INVALID_VALUE;
    }
    const uint64_t handle = interfaces_[at->interfacePosition];
    // This one selection governs all the reads below, so no other device may be selected on the
    // interface between them.
    WriteValue(handle, NetworkInterface::IFREG_DEVICE_SELECTOR, static_cast<int32_t>(at->listPosition));
    ReadBytes(handle, NetworkInterface::IFREG_DEVICE_VENDOR_NAME, info->manufacturer,
              sizeof info->manufacturer);
    ReadBytes(handle, NetworkInterface::IFREG_DEVICE_MODEL_NAME, info->model_name, sizeof info->model_name);
    ReadBytes(handle, NetworkInterface::IFREG_DEVICE_SERIAL_NUMBER, info->serial_number,
              sizeof info->serial_number);
    ReadBytes(handle, NetworkInterface::IFREG_DEVICE_VERSION, info->device_version,
              sizeof info->device_version);
    ReadBytes(handle, kZU3BcdUSB, &info->bcd_usb, sizeof info->bcd_usb);
    return ZBK_OK;
}

// Asks with a ping. No answer within kEchoTimeout counts as free, and so does an echo socket that
// could not be opened.
bool DeviceManager_impl::IsAddressInUse(const IPv4& address) {
    std::error_code ec;
    platform::ICMPEcho echo(ec);
    if (ec) {
        return false;
    }
    static constexpr uint8_t kPayload[8] = {'z', 'e', 'm', 'b', 'r', 'a', 'k', 0};
    return echo.Ping(platform::SocketAddress(platform::LoadBE32(address), 0), kPayload, kEchoTimeout);
}

// Draws random addresses in the adapter's subnet until inUse reports one as free. The seed and the
// test come from the caller, so the search itself depends on neither the clock nor the network.
// Nothing is returned when the subnet has no room or all kFreeAddressCandidates addresses are
// taken.
std::optional<DeviceManager_impl::IPv4> DeviceManager_impl::FindFreeAddress(
    const IPv4& adapter, const IPv4& mask, uint32_t seed, const std::function<bool(const IPv4&)>& inUse) {
    // A subnet with no usable host part would make the redraw below go on for ever; give up after many
    // draws instead.
    static constexpr int kRedrawLimit = 100000;
    // The random host bits are drawn into the octets read as a little-endian word (the first octet lowest,
    // the last one the top byte), so that a seed gives the same addresses on any host.
    const uint32_t a = platform::LoadLE32(adapter);
    const uint32_t m = platform::LoadLE32(mask);
    const uint32_t hostBits = ~m;
    // With fewer than two host bits a subnet holds nothing but its network and broadcast addresses.
    if (m == 0 || std::popcount(hostBits) < 2) {
        return std::nullopt;
    }
    // The C++ standard fixes the sequence of this generator, so a seed yields the same numbers
    // with any standard library.
    std::minstd_rand random(seed);
    const auto draw = [&random] { return static_cast<uint32_t>(random() & 0x7FFF); };
    int redraws = 0;
    for (int candidateNumber = 0; candidateNumber < kFreeAddressCandidates; ++candidateNumber) {
        uint32_t candidate = 0;
        for (;;) {
            // Three draws of 15 bits fill the 32-bit word: the last gives bits 0 to 14, the middle
            // one bits 15 to 29, and the first has room for just its two lowest bits.
            const uint32_t r = (((draw() << 15) | draw()) << 15) | draw();
            // The network part comes from the adapter, the host part from the random word.
            candidate = (a & m) | (r & hostBits);
            const uint32_t host = candidate & hostBits;
            const uint8_t last = static_cast<uint8_t>(candidate >> 24);
            // Last octets 0, 1 and 255 are avoided in larger subnets too, where they could be
            // ordinary hosts; 1 is also the gateway that DefaultGateway picks.
            const bool reserved = host == 0 || host == hostBits || last == 0 || last == 1 || last == 255;
            if (!reserved && candidate != a) {
                break;
            }
            if (++redraws > kRedrawLimit) {
                return std::nullopt;
            }
        }
        IPv4 octets{};
        platform::StoreLE32(octets, 0, candidate);
        if (!inUse(octets)) {
            return octets;
        }
    }
    return std::nullopt;
}

// Checks all three texts before anything is sent. A null text means "not given" and leaves its
// value empty; a text that is given but not a complete address fails the whole call.
std::optional<DeviceManager_impl::ForceIPTexts> DeviceManager_impl::ParseForceIPTexts(const char* ip,
                                                                                      const char* mask,
                                                                                      const char* gateway) {
    const auto read = [](const char* text, std::optional<IPv4>& out) {
        if (text == nullptr) {
            return true;
        }
        out = ParseWholeAddress(text);
        return out.has_value();
    };
    ForceIPTexts texts;
    if (!read(ip, texts.address) || !read(mask, texts.mask) || !read(gateway, texts.gateway)) {
        return std::nullopt;
    }
    if (texts.mask && !IsSubnetMask(*texts.mask)) {
        return std::nullopt;
    }
    // Without a mask the address is judged by the default one, the same that WriteForceIP will
    // send.
    if (texts.address && !IsHostAddress(*texts.address, texts.mask.value_or(kDefaultForceMask))) {
        return std::nullopt;
    }
    // A gateway given without an address cannot be judged yet; WriteForceIP checks it against the
    // adapter's subnet.
    if (texts.address && texts.gateway &&
        !IsGatewayFor(*texts.gateway, *texts.address, texts.mask.value_or(kDefaultForceMask))) {
        return std::nullopt;
    }
    return texts;
}

bool DeviceManager_impl::IsSubnetMask(const IPv4& mask) {
    const uint32_t hostBits = ~platform::LoadBE32(mask);
    // The host bits, if any, are the lowest ones; a mask of 0 would put the camera in a subnet of every
    // address there is.
    return hostBits != 0xFFFFFFFFu && (hostBits & (hostBits + 1)) == 0;
}

bool DeviceManager_impl::IsHostAddress(const IPv4& address, const IPv4& mask) {
    const uint32_t a = platform::LoadBE32(address);
    const uint8_t first = address[0];
    // 0.0.0.0/8 (this network), 127.0.0.0/8 (loopback), and 224.0.0.0 up: multicast, the reserved class E
    // and the limited broadcast 255.255.255.255.
    if (first == 0 || first == 127 || first >= 224) {
        return false;
    }
    const uint32_t hostBits = ~platform::LoadBE32(mask);
    // Subnets of one or two addresses (/31, /32) have no network or broadcast address of their own.
    if (std::popcount(hostBits) < 2) {
        return true;
    }
    const uint32_t host = a & hostBits;
    // All host bits 0 is the network address and all 1 the subnet's broadcast address; no camera
    // may have either.
    return host != 0 && host != hostBits;
}

bool DeviceManager_impl::IsGatewayFor(const IPv4& gateway, const IPv4& address, const IPv4& mask) {
    // An all-zero gateway means that there is none, which fits any address.
    if (gateway == IPv4{}) {
        return true;
    }
    const uint32_t m = platform::LoadBE32(mask);
    // A subnet of one or two addresses is given no gateway other than the all-zero one.
    if (std::popcount(~m) < 2) {
        return false;
    }
    return (platform::LoadBE32(gateway) & m) == (platform::LoadBE32(address) & m) &&
           IsHostAddress(gateway, mask);
}

DeviceManager_impl::IPv4 DeviceManager_impl::DefaultGateway(const IPv4& address, const IPv4& mask) {
    const IPv4 dotOne{address[0], address[1], address[2], 1};
    return IsGatewayFor(dotOne, address, mask) ? dotOne : IPv4{};
}

Error DeviceManager_impl::SendForceIPValues(uint64_t interfaceHandle, size_t listPosition,
                                            const IPv4& address, const IPv4& mask, const IPv4& gateway) {
    const std::pair<uint32_t, const IPv4*> values[] = {
        {NetworkInterface::IFREG_GEV_DEVICE_FORCE_IP_ADDRESS, &address},
        {NetworkInterface::IFREG_GEV_DEVICE_FORCE_SUBNET_MASK, &mask},
        {NetworkInterface::IFREG_GEV_DEVICE_FORCE_GATEWAY, &gateway},
    };
    // The force registers belong to the selected device, so the selection comes first. From here
    // on rc keeps the first failure, and each later write is skipped once it is set.
    int32_t rc = WriteValueCode(interfaceHandle, NetworkInterface::IFREG_DEVICE_SELECTOR,
                                static_cast<int32_t>(listPosition));
    for (const auto& [reg, value] : values) {
        if (rc == GC_ERR_SUCCESS) {
            rc = WriteBytesCode(interfaceHandle, reg, value->data(), value->size());
        }
    }
    // The last write sends the command; a value that did not arrive is not sent half set.
    if (rc == GC_ERR_SUCCESS) {
        rc = WriteValueCode(interfaceHandle, NetworkInterface::IFREG_GEV_DEVICE_FORCE_IP, 0);
    }
    return GenTLErrorMap::RegisterAccess(rc);
}

// Expects texts that ParseForceIPTexts has accepted. With an address given, that address is used;
// without one, a free address is looked for in the subnet of the interface's adapter.
Error DeviceManager_impl::WriteForceIP(uint64_t interfaceHandle, size_t listPosition,
                                       const ForceIPTexts& texts) {
    IPv4 newAddress{};
    IPv4 newMask = kDefaultForceMask;
    if (!texts.address) {
        // The adapter's first subnet decides both the address and the mask; a given mask is not used.
        IPv4 local{};
        if (!WriteValue(interfaceHandle, NetworkInterface::IFREG_GEV_INTERFACE_SUBNET_SELECTOR, 0) ||
            !ReadBytes(interfaceHandle, NetworkInterface::IFREG_GEV_INTERFACE_SUBNET_IP_ADDRESS, local.data(),
                       4) ||
            !ReadBytes(interfaceHandle, NetworkInterface::IFREG_GEV_INTERFACE_SUBNET_MASK, newMask.data(),
                       4)) {
            return ZBK_ERROR_FAILED;
        }
        // The address found will share the adapter's subnet, which is all a gateway is judged by: a wrong
        // one is refused before any address is probed.
        if (texts.gateway && !IsGatewayFor(*texts.gateway, local, newMask)) {
            return ZBK_ERROR_INVALID_ARGUMENT;
        }
        // The time in seconds makes calls at different times start from different candidates.
        const auto seed = static_cast<uint32_t>(std::time(nullptr));
        // Each candidate is probed with a ping, so this call can block for several echo time-outs.
        const auto found = FindFreeAddress(local, newMask, seed, IsAddressInUse);
        if (!found) {
            return ZBK_ERROR_FAILED;
        }
        newAddress = *found;
    } else {
        newAddress = *texts.address;
        // newMask still holds the default here and stays in force when no mask was given.
        newMask = texts.mask.value_or(newMask);
    }
    // A given gateway has been checked by now, either together with its address in
    // ParseForceIPTexts or against the adapter's subnet above.
    const IPv4 newGateway = texts.gateway.value_or(DefaultGateway(newAddress, newMask));
    return SendForceIPValues(interfaceHandle, listPosition, newAddress, newMask, newGateway);
}

// The texts are checked before the index, so a malformed one is reported even if there is no such
// camera. The lists are not refreshed afterwards: the camera's new address is seen after the next
// Update.
Error DeviceManager_impl::SendForceIP(unsigned index, const char* ip, const char* mask, const char* gateway) {
    const auto texts = ParseForceIPTexts(ip, mask, gateway);
    if (!texts) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    const auto at = Locate(index);
    if (!at) {
        return ZBK_ERROR_INVALID_VALUE;
    }
    const uint64_t handle = interfaces_[at->interfacePosition];
    // HXS cameras are never moved, JWD cameras only with credentials, and a USB camera has no address.
    const std::string type = InterfaceTLType(handle);
    if (type != "GEV" && type != "ZBK") {
        return ZBK_ERROR_FAILED;
    }
    return WriteForceIP(handle, at->listPosition, *texts);
}

// Compares the MAC field of each JWD camera's acknowledge with the bytes given, six in the call
// below. The acknowledge is read anew from the interface, and a camera whose acknowledge cannot be
// read is passed over.
std::optional<DeviceManager_impl::Position> DeviceManager_impl::LocateJWDByMAC(
    std::span<const uint8_t> mac) const {
    for (size_t p = 0; p < interfaces_.size(); ++p) {
        if (InterfaceTLType(interfaces_[p]) != "JWD") {
            continue;
        }
        for (size_t l = 0; l < deviceIds_[p].size(); ++l) {
            GVCP::DiscoveryPayload ack{};
            if (ReadAcknowledge(interfaces_[p], l, ack.data()) &&
                std::equal(mac.begin(), mac.end(), ack.begin() + GVCP::kAckMAC)) {
                return Position{p, l};
            }
        }
    }
    return std::nullopt;
}

// Moves a JWD camera and then proves the credentials by opening it at its new address. The ForceIP
// writes carry no credentials, so a wrong password shows only after the move; the camera is then
// sent back to its earlier address, mask and gateway.
Error DeviceManager_impl::SendForceIP(const char* user, const char* password, unsigned index, const char* ip,
                                      const char* mask, const char* gateway) {
    if (user == nullptr || password == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    const auto texts = ParseForceIPTexts(ip, mask, gateway);
    if (!texts) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    const auto at = Locate(index);
    if (!at) {
        return ZBK_ERROR_INVALID_VALUE;
    }
    const uint64_t handle = interfaces_[at->interfacePosition];
    if (InterfaceTLType(handle) != "JWD") {
        return ZBK_ERROR_FAILED;
    }
    // Without its previous settings the camera could not be moved back.
    GVCP::DiscoveryPayload previous{};
    if (!ReadAcknowledge(handle, at->listPosition, previous.data())) {
        return ZBK_ERROR_FAILED_TO_ACCESS_REGISTER;
    }
    if (const Error sent = WriteForceIP(handle, at->listPosition, *texts); sent != ZBK_OK) {
        return sent;
    }
    // Closes and reopens the interfaces, so handle and at must not be used below this line;
    // rebuilt and found take their place.
    Update();
    // The rebuilt lists may order the cameras differently or lack this one; its old place may now hold
    // another camera, so it is found again by its MAC address.
    const auto found = LocateJWDByMAC(std::span<const uint8_t>(previous).subspan(GVCP::kAckMAC, 6));
    if (!found) {
        return ZBK_ERROR_FAILED;
    }
    const uint64_t rebuilt = interfaces_[found->interfacePosition];
    uint64_t device = 0;
    // The device is opened as a test of user and password and closed at once, leaving it free for
    // the caller to connect.
    if (GenTL::IFOpenDeviceWithCredentials(rebuilt,
                                           deviceIds_[found->interfacePosition][found->listPosition].c_str(),
                                           kControlAccess, &device, user, password) == GC_ERR_SUCCESS) {
        GenTL::DevClose(device);
        return ZBK_OK;
    }
    // Takes four octets from the acknowledge saved before the move; the current one already shows
    // the new address.
    const auto previousValue = [&previous](size_t offset) {
        IPv4 value{};
        std::copy_n(previous.begin() + static_cast<std::ptrdiff_t>(offset), value.size(), value.begin());
        return value;
    };
    // The result of moving back does not change the answer: the requested move was not kept, so
    // the call fails either way. The lists still come from the Update above, made before this
    // step.
    SendForceIPValues(rebuilt, found->listPosition, previousValue(GVCP::kAckCurrentIP),
                      previousValue(GVCP::kAckSubnetMask), previousValue(GVCP::kAckGateway));
    return ZBK_ERROR_FAILED;
}

}  // namespace zembrak::CameraAPI
