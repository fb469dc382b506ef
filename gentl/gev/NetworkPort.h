#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gentl/core/DeviceDiscoveryRecord.h"
#include "gentl/core/Port.h"

namespace zembrak::GenTL {

// What the remote ports of the network families (GigE Vision, HXS, JWD) answer alike: the identifier and
// port information built from the discovery acknowledge, and the description-URL queries, which read the
// two 512-byte URL registers (0x0200, 0x0400) through the family's own Read. Each port also keeps when
// the camera last showed itself alive and when it last left a request unanswered, which is what the
// device's heartbeat goes by.
class NetworkPort : public Port {
public:
    static constexpr uint32_t kFirstURLRegister = 0x0200;
    static constexpr uint32_t kSecondURLRegister = 0x0400;
    static constexpr uint32_t kURLRegisterSize = 512;

    // Identifier "<manufacturer>_<mac>_<idSuffix>", vendor the manufacturer, model the manufacturer and
    // "_Device_Port", the transport-layer type text given, the library's version.
    NetworkPort(const DeviceDiscoveryRecord& record, std::string_view tlType, std::string_view idSuffix);

    // Needs at least 256 bytes.
    int32_t GetID(char* buffer, uint64_t* size) override;
    int32_t GetPortURLInfo(uint32_t urlIndex, int32_t command, int32_t* type, void* buffer,
                           uint64_t* size) override;
    int32_t GetNumPortURLs(uint32_t* count) override;
    int32_t GetPortURL(uint32_t index, char* buffer, uint64_t* size) override;
    int32_t GetPortInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) override;

    const std::string& Id() const { return id_; }

    // The nine GigE Vision bootstrap registers (MAC, IP configuration, current and persistent address,
    // mask and gateway) whose 4-byte values the HTTPS cameras keep in network order.
    static bool IsNetworkOrderRegister(uint64_t address);
    // The acknowledge's current IPv4 address as dotted decimal text.
    static std::string CurrentAddress(const DeviceDiscoveryRecord& record);

    // Monotonic millisecond tick of the last transaction that counts as the camera's sign of life (which
    // ones do is the family's rule); 0 before the first.
    int64_t LastSuccessTick() const { return lastSuccess_.load(std::memory_order_acquire); }
    // Monotonic millisecond tick of the last transaction that the camera left unanswered (no answer at
    // all, as opposed to an answer refusing it); 0 before the first. A camera that went quiet may have
    // dropped this host's control meanwhile.
    int64_t LastSilenceTick() const { return lastSilence_.load(std::memory_order_acquire); }

protected:
    void NoteSuccess();
    void NoteSilence();

    using PieceReader = std::function<int32_t(uint64_t address, uint8_t* destination, uint64_t size)>;
    // Zero-fills the caller's buffer, then reads it in consecutive pieces of at most `piece` bytes, the
    // piece at offset k from address + k; stops at the first failing piece and returns its code.
    static int32_t ReadInPieces(uint64_t address, void* buffer, uint64_t* size, uint64_t piece,
                                const PieceReader& read);
    // The bytes of a register write as they go to an HTTPS camera: a 4-byte value is reversed unless its
    // register keeps network order.
    static std::vector<uint8_t> OutgoingValue(uint64_t address, const void* buffer, uint64_t size);
    // Hands a read value to the caller, a 4-byte value reversed when `reverse` says so.
    static void DeliverValue(std::vector<uint8_t>& value, bool reverse, uint8_t* destination);

private:
    // The text of one URL register (empty when it holds none); a read error is returned unchanged.
    int32_t ReadURL(uint32_t index, std::string& url);

    std::string id_;
    std::string vendor_;
    std::string model_;
    std::string tlType_;
    std::string version_;
    std::atomic<int64_t> lastSuccess_{0};
    std::atomic<int64_t> lastSilence_{0};
};

}  // namespace zembrak::GenTL
