/*
 * Answers for the system module: it holds the module's registers and the list of interfaces. The
 * constructor sizes registers_ from the system description and fills it; GetInfo, Read and Write
 * then work on that store under registerLock_. UpdateInterfaceList builds interfaces_ from the
 * factory's families and the network adapters, and has to run before GetInterfaceInfo,
 * OpenInterface or GetInterfaceID can find anything. The list methods do not take registerLock_,
 * so an update must not overlap with a lookup.
 */
#include "gentl/core/TransportLayer.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "gentl/ModuleDescriptions.h"
#include "gentl/net/AdapterEnumeration.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "gentl/core/InfoCopy.h"
#include "gentl/core/ModuleTypeTag.h"
#include "platform/MutexLock.h"

#ifndef ZBK_LIBRARY_VERSION
#error "ZBK_LIBRARY_VERSION must be defined by the build"
#endif

namespace zembrak::GenTL {
namespace {

enum TL_INFO_CMD : int32_t {
    TL_INFO_ID = 0,
    TL_INFO_VENDOR = 1,
    TL_INFO_MODEL = 2,
    TL_INFO_VERSION = 3,
    TL_INFO_TLTYPE = 4,
    TL_INFO_NAME = 5,
    TL_INFO_PATHNAME = 6,
    TL_INFO_DISPLAYNAME = 7,
    TL_INFO_CHAR_ENCODING = 8,
    TL_INFO_GENTL_VER_MAJOR = 9,
    TL_INFO_GENTL_VER_MINOR = 10,
};

constexpr uint32_t kTextWidth32 = 32;
constexpr uint32_t kTextWidth64 = 64;
constexpr uint32_t kTextWidth128 = 128;
constexpr uint32_t kTextWidth256 = 256;
constexpr uint32_t kTypeMixed = 5;
// Interface IDs are read into buffers of these sizes: the short one when looking for duplicates, the long
// one when looking an ID up.
constexpr uint64_t kDuplicateIdBuffer = 512;
constexpr uint64_t kLookupIdBuffer = 1024;

using TL = TransportLayer;

// Every address a register of the system description starts at; reads and writes elsewhere are refused.
constexpr std::array<uint32_t, 23> kRegisterStarts = {
    TL::TLREG_ID,
    TL::TLREG_VENDOR_NAME,
    TL::TLREG_MODEL_NAME,
    TL::TLREG_VERSION,
    TL::TLREG_FILE_NAME,
    TL::TLREG_DISPLAY_NAME,
    TL::TLREG_PATH,
    TL::TLREG_TYPE,
    TL::TLREG_VERSION_MAJOR,
    TL::TLREG_VERSION_MINOR,
    TL::TLREG_SFNC_VERSION_MAJOR,
    TL::TLREG_SFNC_VERSION_MINOR,
    TL::TLREG_SFNC_VERSION_SUBMINOR,
    TL::TLREG_CHAR_ENCODING,
    TL::TLREG_INTERFACE_UPDATE_LIST,
    TL::TLREG_INTERFACE_UPDATE_TIMEOUT,
    TL::TLREG_INTERFACE_SELECTOR,
    TL::TLREG_INTERFACE_ID,
    TL::TLREG_INTERFACE_DISPLAY_NAME,
    TL::TLREG_GEV_INTERFACE_MAC_ADDRESS,
    TL::TLREG_GEV_DEFAULT_IP_ADDRESS,
    TL::TLREG_GEV_DEFAULT_SUBNETMASK,
    TL::TLREG_GEV_DEFAULT_GATEWAY,
};

// Only an exact start matches: an address 4 bytes into a text register is refused even though the
// store may hold it.
bool IsRegisterStart(uint64_t address) {
    return std::find(kRegisterStarts.begin(), kRegisterStarts.end(), address) != kRegisterStarts.end();
}

std::string_view TLTypeText(uint32_t value) {
    constexpr std::array<std::string_view, 7> names = {"GEV", "CL", "CLHS", "CXP", "U3V", "Mixed", "Custom"};
    return value < names.size() ? names[value] : std::string_view();
}

// The ID of an interface as read into a buffer of `capacity` bytes; empty when it cannot be read.
std::string ReadInterfaceId(Interface& object, uint64_t capacity) {
    std::string id(capacity, '\0');
    uint64_t size = capacity;
    if (object.GetID(id.data(), &size) != GC_ERR_SUCCESS) {
        return {};
    }
    // The buffer began as zeros and the string keeps its own terminator behind them, so strlen
    // stops even if the ID fills the capacity.
    id.resize(std::strlen(id.c_str()));
    return id;
}

// Only its address matters: dladdr names the loaded object that holds it.
void LibraryAnchor() {}

}  // namespace

TransportLayer::TransportLayer() : TransportLayer(InterfaceFactory::Instance(), EnumerateNetworkAdapters) {}

// The factory is kept as a pointer, so it must outlive this object. The adapter source is moved in
// and called again on updates that involve a per-adapter family.
TransportLayer::TransportLayer(const InterfaceFactory& factory, AdapterSource adapters)
    : Base(descriptions::kSystem, descriptions::kSystemFileName),
      factory_(&factory),
      adapters_(std::move(adapters)) {
    tag_ = TAG_TRANSPORT_LAYER;
    // Order matters: InitFromXML replaces the store with zeros, and until it has sized the store
    // the writes of FillRegisters fall outside and are dropped. No lock is taken, as the object is
    // still under construction.
    registers_.InitFromXML(descriptions::kSystem);
    FillRegisters();
}

TransportLayer::~TransportLayer() = default;

std::string TransportLayer::LibraryVersion() {
    return ZBK_LIBRARY_VERSION;
}

// Asks the loader which file contains LibraryAnchor and returns that file's folder, so the answer
// follows the library to wherever it is installed. Empty when the loader has no name for it.
std::string TransportLayer::LibraryFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&LibraryAnchor), &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0') {
        return {};
    }
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::weakly_canonical(info.dli_fname, ec);
    return (ec ? std::filesystem::path(info.dli_fname) : file).parent_path().string();
}

void TransportLayer::FillRegisters() {
    StoreText(TLREG_ID, kTextWidth64, kTLID);
    StoreText(TLREG_VENDOR_NAME, kTextWidth128, "ZEMBRAK Co.,Ltd.");
    StoreText(TLREG_MODEL_NAME, kTextWidth128, "ZEMBRAK GenTL");
    StoreText(TLREG_VERSION, kTextWidth32, LibraryVersion());
    StoreText(TLREG_FILE_NAME, kTextWidth32, "ZembrakGenTL.cti");
    StoreText(TLREG_DISPLAY_NAME, kTextWidth128, "ZEMBRAK GenTL");
    StoreText(TLREG_PATH, kTextWidth256, LibraryFolder());
    StoreValue(TLREG_TYPE, kTypeMixed);
    StoreValue(TLREG_VERSION_MAJOR, 1);
    StoreValue(TLREG_VERSION_MINOR, 5);
    StoreValue(TLREG_SFNC_VERSION_MAJOR, 1);
    StoreValue(TLREG_SFNC_VERSION_MINOR, 1);
    StoreValue(TLREG_SFNC_VERSION_SUBMINOR, 1);
    StoreValue(TLREG_CHAR_ENCODING, 0);
    // Write stores data at this register and the selector, so these two are only starting values.
    StoreValue(TLREG_INTERFACE_UPDATE_TIMEOUT, 100);
    StoreValue(TLREG_INTERFACE_SELECTOR, 0);
}

void TransportLayer::StoreText(uint32_t address, uint32_t width, std::string_view text) {
    // A zero always follows the text inside the register, so a reader never runs into the next one.
    const std::span<uint8_t> field = registers_.At(address, width);
    // At gives a span only when the full width fits in the store, so a register that sticks out at
    // the end gets no text at all.
    if (field.empty()) {
        return;
    }
    std::fill(field.begin(), field.end(), 0);
    // One byte is held back for the zero: a 32-byte register takes at most 31 characters, and
    // longer text is cut.
    const std::size_t count = std::min<std::size_t>(text.size(), field.size() - 1);
    std::memcpy(field.data(), text.data(), count);
}

void TransportLayer::StoreValue(uint32_t address, uint32_t value) {
    // Registers hold little-endian values, which is the host order here.
    const std::span<uint8_t> field = registers_.At(address, sizeof value);
    if (!field.empty()) {
        std::memcpy(field.data(), &value, sizeof value);
    }
}

std::string TransportLayer::TextAt(uint32_t address, uint32_t width) const {
    // A register cut short by the end of the store yields what lies inside.
    const uint64_t end = uint64_t{registers_.BaseAddress()} + registers_.Length();
    // With the store ending at 0x1014, a 32-byte register at 0x1010 is read as 4 bytes. At or past
    // the end the width is 0, which gives empty text.
    const uint64_t available = address < end ? std::min<uint64_t>(width, end - address) : 0;
    const std::span<const uint8_t> field = registers_.At(address, available);
    const auto zero = std::find(field.begin(), field.end(), 0);
    return std::string(field.begin(), zero);
}

uint32_t TransportLayer::ValueAt(uint32_t address) const {
    uint32_t value = 0;
    const std::span<const uint8_t> field = registers_.At(address, sizeof value);
    if (!field.empty()) {
        std::memcpy(&value, field.data(), sizeof value);
    }
    return value;
}

int32_t TransportLayer::GetID(char* buffer, uint64_t* size) {
    int32_t type = INFO_DATATYPE_UNKNOWN;
    return GetInfo(TL_INFO_ID, &type, buffer, size);
}

// Picks a register by command, copies its value out and lets the CopyInfo helpers deliver it. The
// type pointer is checked up front because the lambdas below store the type before they copy.
int32_t TransportLayer::GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) {
    if (type == nullptr || size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    struct TextSource {
        uint32_t address;
        uint32_t width;
    };
    // registerLock_ covers only the read into a local string; the copy into the caller's memory
    // happens after it is released. Numbers follow the same pattern.
    auto text = [&](TextSource source) {
        *type = INFO_DATATYPE_STRING;
        std::string value;
        {
            const platform::MutexLock guard(registerLock_);
            value = TextAt(source.address, source.width);
        }
        return CopyInfoText(value, buffer, size);
    };
    auto number = [&](uint32_t address, int32_t dataType) {
        *type = dataType;
        uint32_t value = 0;
        {
            const platform::MutexLock guard(registerLock_);
            value = ValueAt(address);
        }
        return CopyInfoValue<uint32_t>(value, buffer, size, true);
    };
    switch (command) {
        case TL_INFO_ID:
            return text({TLREG_ID, kTextWidth64});
        case TL_INFO_VENDOR:
            return text({TLREG_VENDOR_NAME, kTextWidth128});
        case TL_INFO_MODEL:
            return text({TLREG_MODEL_NAME, kTextWidth128});
        case TL_INFO_VERSION:
            return text({TLREG_VERSION, kTextWidth32});
        // The register holds a number but the command answers with text: the stored 5 becomes
        // Mixed.
        case TL_INFO_TLTYPE: {
            *type = INFO_DATATYPE_STRING;
            uint32_t value = 0;
            {
                const platform::MutexLock guard(registerLock_);
                value = ValueAt(TLREG_TYPE);
            }
            return CopyInfoText(TLTypeText(value), buffer, size);
        }
        case TL_INFO_NAME:
            return text({TLREG_FILE_NAME, kTextWidth32});
        case TL_INFO_PATHNAME:
            return text({TLREG_PATH, kTextWidth256});
        case TL_INFO_DISPLAYNAME:
            return text({TLREG_DISPLAY_NAME, kTextWidth128});
        case TL_INFO_CHAR_ENCODING:
            return number(TLREG_CHAR_ENCODING, INFO_DATATYPE_INT32);
        case TL_INFO_GENTL_VER_MAJOR:
            return number(TLREG_VERSION_MAJOR, INFO_DATATYPE_UINT32);
        case TL_INFO_GENTL_VER_MINOR:
            return number(TLREG_VERSION_MINOR, INFO_DATATYPE_UINT32);
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
}

// Base::Read gets the first try. Only its invalid-address and no-data results lead on to the
// register store; success or a different error is returned as it is.
int32_t TransportLayer::Read(uint64_t address, void* buffer, uint64_t* size) {
    const int32_t described = Base::Read(address, buffer, size);
    if (described != GC_ERR_INVALID_ADDRESS && described != GC_ERR_NO_DATA) {
        return described;
    }
    if (size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    if (!IsRegisterStart(address)) {
        return GC_ERR_INVALID_ADDRESS;
    }
    if (address == TLREG_INTERFACE_UPDATE_LIST) {
        return GC_ERR_SUCCESS;
    }
    const platform::MutexLock guard(registerLock_);
    // The requested size is tested against the whole store, not one register, so a read that
    // begins at a register may run on into the ones after it.
    if (!registers_.Contains(address, *size)) {
        // Reporting success with nothing copied would hand the caller stale buffer contents as data.
        return GC_ERR_INVALID_ADDRESS;
    }
    // A size of 0 succeeds without looking at the buffer, which may then be null.
    if (*size > 0) {
        if (buffer == nullptr) {
            return GC_ERR_INVALID_PARAMETER;
        }
        const std::span<const uint8_t> bytes = registers_.At(address, *size);
        std::memcpy(buffer, bytes.data(), bytes.size());
    }
    return GC_ERR_SUCCESS;
}

// Unlike Read, this does not consult Base first: the address decides whether data goes to the
// store, is ignored or is refused.
int32_t TransportLayer::Write(uint64_t address, const void* buffer, uint64_t* size) {
    if (size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    if (address != TLREG_INTERFACE_UPDATE_TIMEOUT && address != TLREG_INTERFACE_SELECTOR) {
        // Every other register is read-only and takes writes without effect; updating the list happens
        // only through UpdateInterfaceList.
        return IsRegisterStart(address) ? GC_ERR_SUCCESS : GC_ERR_INVALID_ADDRESS;
    }
    // Held to the end, so a reader under the same lock sees a new selector together with the
    // cleared interface registers.
    const platform::MutexLock guard(registerLock_);
    if (!registers_.Contains(address, *size)) {
        return GC_ERR_INVALID_ADDRESS;
    }
    if (*size > 0) {
        if (buffer == nullptr) {
            return GC_ERR_INVALID_PARAMETER;
        }
        const std::span<uint8_t> bytes = registers_.At(address, *size);
        std::memcpy(bytes.data(), buffer, bytes.size());
    }
    if (address == TLREG_INTERFACE_SELECTOR) {
        // The selected-interface registers are not filled from the selected interface: nothing reads
        // them, so a new selection only clears what an earlier one may have left.
        const uint64_t end = uint64_t{registers_.BaseAddress()} + registers_.Length();
        for (const auto& [start, width] : {std::pair<uint32_t, uint32_t>{TLREG_INTERFACE_ID, kTextWidth256},
                                           {TLREG_INTERFACE_DISPLAY_NAME, kTextWidth256},
                                           {TLREG_GEV_INTERFACE_MAC_ADDRESS, 8},
                                           {TLREG_GEV_DEFAULT_IP_ADDRESS, 4},
                                           {TLREG_GEV_DEFAULT_SUBNETMASK, 4},
                                           {TLREG_GEV_DEFAULT_GATEWAY, 4}}) {
            // Clipped to the store as in TextAt, since At would return nothing for a register that
            // sticks out and its inner bytes would stay uncleared.
            const uint64_t inside = start < end ? std::min<uint64_t>(width, end - start) : 0;
            const std::span<uint8_t> field = registers_.At(start, inside);
            std::fill(field.begin(), field.end(), 0);
        }
    }
    return GC_ERR_SUCCESS;
}

// Asks the listed objects for their IDs in turn and returns the first match. The pointer refers to
// an element of interfaces_ and is good only until UpdateInterfaceList changes the vector.
TransportLayer::Listed* TransportLayer::FindListed(std::string_view interfaceId) {
    for (Listed& listed : interfaces_) {
        if (ReadInterfaceId(*listed.object, kLookupIdBuffer) == interfaceId) {
            return &listed;
        }
    }
    return nullptr;
}

int32_t TransportLayer::GetInterfaceInfo(const char* interfaceId, int32_t command, int32_t* type,
                                         void* buffer, uint64_t* size) {
    if (interfaceId == nullptr) {
        return GC_ERR_INVALID_ID;
    }
    Listed* listed = FindListed(interfaceId);
    if (listed == nullptr) {
        return GC_ERR_INVALID_ID;
    }
    return listed->object->GetInfo(command, type, buffer, size);
}

// Rebuilds the list from nothing. Listed objects are destroyed at the start, while those handed
// out by OpenInterface belong to their callers and are not touched. An index given to
// GetInterfaceID may mean another interface afterwards.
int32_t TransportLayer::UpdateInterfaceList(bool* changed) {
    interfaces_.clear();
    const std::vector<InterfaceFamily> families = factory_->Families();
    // One adapter list serves every network family, so the interfaces of one adapter always come in
    // complete groups, even when an adapter appears or vanishes during the update.
    std::vector<NetworkAdapterRecord> adapters;
    // The adapters are read once, and only if a family needs them. Without an adapter source, the
    // per-adapter families add no interface.
    if (adapters_ &&
        std::any_of(families.begin(), families.end(), [](const auto& f) { return f.perAdapter; })) {
        adapters = adapters_();
    }
    auto append = [&](const InterfaceFamily& family, const NetworkAdapterRecord* adapter) {
        // Families without a create function never enter the list, so OpenInterface can call the
        // stored one without a test.
        if (!family.create) {
            return;
        }
        std::unique_ptr<Interface> object = family.create(family.typeText, adapter);
        if (object == nullptr) {
            return;
        }
        const std::string id = ReadInterfaceId(*object, kDuplicateIdBuffer);
        // The first interface with an ID stays and later ones are dropped. An ID that cannot be
        // read is empty text, so a second interface of that sort counts as a duplicate too.
        const bool duplicate = std::any_of(interfaces_.begin(), interfaces_.end(), [&](const Listed& listed) {
            return ReadInterfaceId(*listed.object, kDuplicateIdBuffer) == id;
        });
        if (duplicate) {
            return;
        }
        std::optional<NetworkAdapterRecord> record;
        if (adapter != nullptr) {
            // Copied because adapter points into a local vector that ends with this call, and
            // OpenInterface needs the record later.
            record = *adapter;
        }
        interfaces_.push_back(Listed{std::move(object), family, std::move(record)});
    };
    // Families set the outer order: per-adapter families F and G with adapters 1 and 2 are tried
    // as F1, F2, G1, G2.
    for (const InterfaceFamily& family : families) {
        if (family.perAdapter) {
            for (const NetworkAdapterRecord& adapter : adapters) {
                append(family, &adapter);
            }
        } else {
            append(family, nullptr);
        }
    }
    if (changed != nullptr) {
        *changed = true;
    }
    return GC_ERR_SUCCESS;
}

// Hands the caller a new object of its own instead of the listed one, which stays in the list for
// lookups. The output is written only on success.
int32_t TransportLayer::OpenInterface(const char* interfaceId, std::unique_ptr<Interface>* out) {
    if (out == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    if (interfaceId == nullptr) {
        return GC_ERR_INVALID_ID;
    }
    Listed* listed = FindListed(interfaceId);
    if (listed == nullptr) {
        return GC_ERR_INVALID_ID;
    }
    // The stored family and adapter record recreate the interface without a new adapter scan. A
    // null adapter means the family is not per adapter.
    std::unique_ptr<Interface> fresh =
        listed->family.create(listed->object->TLType(), listed->adapter ? &*listed->adapter : nullptr);
    if (fresh == nullptr) {
        return GC_ERR_ERROR;
    }
    *out = std::move(fresh);
    return GC_ERR_SUCCESS;
}

// The index counts in the order in which the last update listed the interfaces, after duplicates
// were dropped.
int32_t TransportLayer::GetInterfaceID(uint32_t index, char* buffer, uint64_t* size) {
    if (index >= interfaces_.size()) {
        return GC_ERR_INVALID_INDEX;
    }
    return interfaces_[index].object->GetID(buffer, size);
}

}  // namespace zembrak::GenTL
