#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gentl/core/Base.h"
#include "gentl/core/Interface.h"
#include "gentl/core/InterfaceFactory.h"
#include "gentl/core/InterfaceFamily.h"
#include "gentl/net/NetworkAdapterRecord.h"
#include "platform/Mutex.h"
#include "platform/ThreadSafety.h"

namespace zembrak::GenTL {

// The system module: the list of interfaces (one per usable adapter and network family, one for each
// host-wide family, in the fixed family order), the TL_INFO_CMD answers and the TLREG_* registers of
// its description.
//
// UpdateInterfaceList and OpenInterface run under the device manager's lock; the list must not be
// rebuilt while another thread walks it. The register store has its own lock.
class TransportLayer : public Base {
public:
    using AdapterSource = std::function<std::vector<NetworkAdapterRecord>()>;

    static constexpr uint32_t TLREG_ID = 0x50000000;
    static constexpr uint32_t TLREG_VENDOR_NAME = 0x50000100;
    static constexpr uint32_t TLREG_MODEL_NAME = 0x50000200;
    static constexpr uint32_t TLREG_VERSION = 0x50000300;
    static constexpr uint32_t TLREG_FILE_NAME = 0x50000400;
    static constexpr uint32_t TLREG_DISPLAY_NAME = 0x50000500;
    static constexpr uint32_t TLREG_PATH = 0x50000600;
    static constexpr uint32_t TLREG_TYPE = 0x50000700;
    static constexpr uint32_t TLREG_VERSION_MAJOR = 0x50000704;
    static constexpr uint32_t TLREG_VERSION_MINOR = 0x50000708;
    static constexpr uint32_t TLREG_SFNC_VERSION_MAJOR = 0x5000070C;
    static constexpr uint32_t TLREG_SFNC_VERSION_MINOR = 0x50000710;
    static constexpr uint32_t TLREG_SFNC_VERSION_SUBMINOR = 0x50000714;
    static constexpr uint32_t TLREG_CHAR_ENCODING = 0x50000A00;
    static constexpr uint32_t TLREG_INTERFACE_UPDATE_LIST = 0x50001000;
    static constexpr uint32_t TLREG_INTERFACE_UPDATE_TIMEOUT = 0x50001004;
    static constexpr uint32_t TLREG_INTERFACE_SELECTOR = 0x5000100C;
    static constexpr uint32_t TLREG_INTERFACE_ID = 0x50001100;
    static constexpr uint32_t TLREG_INTERFACE_DISPLAY_NAME = 0x50001200;
    static constexpr uint32_t TLREG_GEV_INTERFACE_MAC_ADDRESS = 0x50001300;
    static constexpr uint32_t TLREG_GEV_DEFAULT_IP_ADDRESS = 0x50001310;
    static constexpr uint32_t TLREG_GEV_DEFAULT_SUBNETMASK = 0x50001314;
    static constexpr uint32_t TLREG_GEV_DEFAULT_GATEWAY = 0x50001318;

    static constexpr const char* kTLID = "{3E8C1D52-7A04-4F19-9B2E-60D4A8F1C735}";

    // Over the process-wide factory and the host's adapters.
    TransportLayer();
    // Over a given factory and adapter source (the seam the tests feed). The factory must outlive this.
    TransportLayer(const InterfaceFactory& factory, AdapterSource adapters);
    ~TransportLayer() override;

    int32_t GetID(char* buffer, uint64_t* size) override;
    // The description first, then the registers.
    int32_t Read(uint64_t address, void* buffer, uint64_t* size) override;
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;

    // TL_INFO_CMD.
    virtual int32_t GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size);
    // The GetInfo of the listed interface with that ID; GC_ERR_INVALID_ID when none has it.
    virtual int32_t GetInterfaceInfo(const char* interfaceId, int32_t command, int32_t* type, void* buffer,
                                     uint64_t* size);

    // Rebuilds the list from the registered families and the current adapters. Always 0; changed is set.
    int32_t UpdateInterfaceList(bool* changed);
    // A fresh interface of the listed one's family, owned by the caller; GC_ERR_INVALID_ID when no listed
    // interface has the ID.
    int32_t OpenInterface(const char* interfaceId, std::unique_ptr<Interface>* out);
    uint32_t GetNumInterfaces() const { return static_cast<uint32_t>(interfaces_.size()); }
    // GetID of the index-th listed interface; GC_ERR_INVALID_INDEX past the end.
    int32_t GetInterfaceID(uint32_t index, char* buffer, uint64_t* size);

    // The version text and install folder reported by TLREG_VERSION and TLREG_PATH.
    static std::string LibraryVersion();
    static std::string LibraryFolder();

private:
    struct Listed {
        std::unique_ptr<Interface> object;
        InterfaceFamily family;
        std::optional<NetworkAdapterRecord> adapter;
    };

    void FillRegisters();
    void StoreText(uint32_t address, uint32_t width, std::string_view text);
    void StoreValue(uint32_t address, uint32_t value);
    // The register text, at most `width` bytes up to its first zero.
    std::string TextAt(uint32_t address, uint32_t width) const ZBK_REQUIRES(registerLock_);
    uint32_t ValueAt(uint32_t address) const ZBK_REQUIRES(registerLock_);
    // The listed interface with the ID, or null.
    Listed* FindListed(std::string_view interfaceId);

    const InterfaceFactory* factory_;
    AdapterSource adapters_;
    std::vector<Listed> interfaces_;
    // Guards the register page (the base's registers_) once the constructor has filled it.
    mutable platform::Mutex registerLock_{platform::LockLevel::TransportLayerRegisters};
};

}  // namespace zembrak::GenTL
