#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "gentl/zu3/ZU3DeviceHandle.h"

namespace zembrak::sim {

// A ZU3 camera behind the simulated USB driver: USB descriptors, the USB3 Vision control channel
// (READMEM/WRITEMEM with request ids and pending acknowledges) over its memory map (ABRM, SBRM, SIRM,
// manifest, description file, camera registers) and the unit stream on the stream endpoint. Fault
// switches make it misbehave on purpose; every command and fault is written to a log.
//
// The simulated driver calls the endpoint operations; tests call the set-up, fault and log members.
class ZU3SimCamera {
public:
    static constexpr uint64_t kSBRMAddress = 0x2000;
    static constexpr uint64_t kSIRMAddress = 0x3000;
    static constexpr uint64_t kManifestAddress = 0x4000;
    static constexpr uint64_t kDescriptionAddress = 0x10000;
    static constexpr uint64_t kRegisterBase = 0x50000000;
    static constexpr uint16_t kStatusInvalidAddress = 0x8006;
    static constexpr uint16_t kStatusWriteProtect = 0x8004;
    // The firmware flash: a window of kFlashSize bytes written block by block once the unlock register
    // has received the unlock token (padded with zeros to kFlashUnlockSize bytes).
    static constexpr uint64_t kFlashWindow = 0x7F000000;
    static constexpr uint64_t kFlashUnlock = 0x7FFFFFFF;
    static constexpr std::size_t kFlashUnlockSize = 128;
    static constexpr std::size_t kFlashSize = 1 << 20;
    static constexpr std::size_t kMaxPacketSize = 1024;

    struct Identity {
        std::string vendor = "Zembrak";
        std::string model = "ZU3-Sim";
        std::string serial = "SIM0001";
        std::string version = "1.0.0";
        uint16_t vendorId = 0x2E1A;
        uint16_t productId = 0x0301;
        uint16_t bcdUsb = 0x0300;
        std::vector<uint16_t> languages = {0x0409};
        std::string flashUnlockToken = "SIMFW1";
    };

    // One write the flash took (the unlock included), in arrival order.
    struct FlashWrite {
        uint64_t address = 0;
        std::vector<uint8_t> bytes;
    };

    explicit ZU3SimCamera(Identity identity);

    const Identity& Id() const { return identity_; }

    // Memory: any address range; reads of unmapped bytes are refused with kStatusInvalidAddress.
    void MapMemory(uint64_t address, std::vector<uint8_t> bytes);
    void SetRegister(uint32_t address, uint32_t value);
    uint32_t GetRegister(uint32_t address) const;
    std::vector<uint8_t> ReadMemory(uint64_t address, std::size_t length) const;
    // Serves `file` at kDescriptionAddress and lists it in the manifest (an empty file: no entry).
    void SetDescriptionFile(std::vector<uint8_t> file);
    // Replaces the configuration descriptor block (tests of damaged descriptors).
    void SetConfigurationDescriptor(std::vector<uint8_t> block) { configuration_ = std::move(block); }

    // Stream: each chunk fills one IN transfer of the stream endpoint (cut to the transfer's length).
    void QueueStreamChunk(std::vector<uint8_t> chunk);
    // The units of one frame (unit size `unitSize`, header included) cut into chunks of `chunkSize`.
    // `tagHeight` counts leading and trailing rows. The payload is `payload`, laid out unit by unit.
    void QueueFrame(uint32_t frameId, uint32_t width, uint32_t tagHeight, uint32_t formatCode,
                    std::span<const uint8_t> payload, uint32_t unitSize, std::size_t chunkSize);
    static std::vector<uint8_t> BuildUnits(uint32_t frameId, uint32_t width, uint32_t tagHeight,
                                           uint32_t formatCode, std::span<const uint8_t> payload,
                                           uint32_t unitSize);

    // Fault switches. Counts are of requests still to come.
    void StallNext(uint8_t endpoint, int count);
    // The transfer at the head of the endpoint's pipe stalls when the next data comes, and the endpoint
    // stays halted until its pipe is reset: no data moves, and transfers queued meanwhile stall at once.
    void HaltNext(uint8_t endpoint);
    int StalledTransfers(uint8_t endpoint) const;
    // While set for an endpoint (the stream endpoint 0x82 unless another is named, such as the
    // acknowledge endpoint 0x81), a cancel of its transfers takes them out of the pipe but they do not
    // report back; CompleteHeldTransfers then writes `fill` over their whole buffers (as a late transfer
    // would) and completes them as cancelled. Closing the handle ends them without a write.
    void HoldCancels(bool hold, uint8_t endpoint = 0x82);
    std::size_t HeldTransfers() const;
    void CompleteHeldTransfers(uint8_t fill);
    // The limit the driver reports for transfer memory in flight and enforces as usbfs does: a
    // transfer that would take the memory of the handle's pending transfers past it is refused.
    void SetTransferMemoryLimit(std::optional<uint64_t> bytes);
    std::optional<uint64_t> TransferMemoryLimit() const;
    // The most memory the pending transfers of one handle took at once, and transfers refused.
    uint64_t PeakTransferMemory() const;
    int RefusedTransfers() const;
    void ShortenNextAck(int count, std::size_t bytes);  // acknowledges cut to `bytes`
    // Stale acknowledges, carrying another request id, queued before the answer to the next command.
    void StaleAcksBeforeNext(int count);
    void PendingAckNext(int count, uint16_t timeoutMs);  // a pending ack before the real one
    void DropNextUnit(uint16_t unitIndex);               // lost unit in the next queued frame
    void SilenceAcks(bool silent);                       // commands accepted, no acknowledge
    // The flash refuses its `index`-th window write (0 the first) with an error status.
    void FailFlashWrite(int index);
    void Disconnect();
    bool Disconnected() const;

    std::vector<std::string> Log() const;
    // Every command received on the command endpoint, byte for byte.
    std::vector<std::vector<uint8_t>> Commands() const;
    int ResetPipeCount(uint8_t endpoint) const;
    // Writes the flash accepted, and its contents (zeros where nothing was written).
    std::vector<FlashWrite> FlashWrites() const;
    std::vector<uint8_t> Flash() const;
    bool FlashUnlocked() const;
    void ClearLog();

    // Driver side. `owner` tells the handles apart: Abort ends only the owner's transfers.
    std::vector<uint8_t> DeviceDescriptor() const;
    GenTL::ZU3Completion Control(const GenTL::USBSetupPacket& setup, std::span<uint8_t> data);
    GenTL::ZU3TransferStatus Submit(int owner, uint8_t endpoint, std::span<uint8_t> buffer, uint64_t* ticket);
    GenTL::ZU3Completion Wait(uint64_t ticket, std::chrono::milliseconds timeout);
    void Abort(int owner, uint8_t endpoint);
    bool ResetPipe(uint8_t endpoint);
    int NewOwner();
    // The handle closes: every transfer of the owner ends without a write, held ones included.
    void ReleaseOwner(int owner);

private:
    struct Pending {
        int owner = 0;
        uint8_t endpoint = 0;
        std::span<uint8_t> buffer;
        bool done = false;
        bool held = false;
        GenTL::ZU3Completion completion;
    };
    uint64_t PendingMemoryLocked(int owner) const;

    void HandleCommandLocked(std::span<const uint8_t> bytes);
    void QueueAckLocked(std::vector<uint8_t> ack);
    void ServiceLocked();
    void CompleteLocked(uint64_t ticket, GenTL::ZU3TransferStatus status, std::span<const uint8_t> data);
    bool ReadLocked(uint64_t address, std::span<uint8_t> out) const;
    bool WriteLocked(uint64_t address, std::span<const uint8_t> in);
    // GenCP status of a write into the flash window or its unlock register.
    uint16_t FlashWriteLocked(uint64_t address, std::span<const uint8_t> in);
    std::vector<uint8_t> StringDescriptor(uint8_t index) const;
    void BuildBootstrap();

    Identity identity_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::map<uint64_t, std::vector<uint8_t>> memory_;  // region base -> bytes
    std::vector<uint8_t> configuration_;
    std::deque<std::vector<uint8_t>> acks_;
    std::deque<std::vector<uint8_t>> stream_;
    std::map<uint64_t, Pending> pending_;
    std::map<uint8_t, std::deque<uint64_t>> waiting_;  // IN endpoint -> tickets in submission order
    uint64_t nextTicket_ = 1;
    int nextOwner_ = 1;
    std::map<uint8_t, int> stalls_;
    std::map<uint8_t, bool> halted_;
    std::map<uint8_t, bool> haltNext_;
    std::map<uint8_t, int> stalledTransfers_;
    std::set<uint8_t> holdCancels_;
    std::optional<uint64_t> memoryLimit_;
    uint64_t peakMemory_ = 0;
    int refused_ = 0;
    std::map<uint8_t, int> resets_;
    int shortAcks_ = 0;
    std::size_t shortAckBytes_ = 0;
    int wrongIds_ = 0;
    int pendingAcks_ = 0;
    uint16_t pendingTimeoutMs_ = 0;
    int dropUnit_ = -1;
    bool silent_ = false;
    std::vector<uint8_t> flash_;
    bool flashUnlocked_ = false;
    int flashWrites_ = 0;
    int failFlashWrite_ = -1;
    std::vector<FlashWrite> flashLog_;
    bool disconnected_ = false;
    std::vector<std::string> log_;
    std::vector<std::vector<uint8_t>> commands_;
};

}  // namespace zembrak::sim
