/*
 * Plays a USB camera in memory at the level of single transfers. Submit files each transfer in
 * pending_ under a ticket, and Wait collects the result by that ticket. A command transfer is
 * parsed and carried out inside Submit against memory_ or the flash; its acknowledges gather in
 * acks_ and frame data in stream_, until ServiceLocked pairs them with the transfers queued in
 * waiting_. Faults are armed beforehand by their own methods and take effect when a matching
 * command, transfer or frame comes along. All this state is shared under lock_, and methods whose
 * names end in Locked expect the caller to hold it.
 */
#include "sim/zu3/ZU3SimCamera.h"

#include <algorithm>
#include <cstdio>

#include "gentl/zu3/U3VControlCodec.h"
#include "gentl/zu3/ZU3UnitCodec.h"
#include "platform/ByteOrder.h"

namespace zembrak::sim {
namespace {

using GenTL::ZU3Completion;
using GenTL::ZU3TransferStatus;

constexpr uint8_t kCommandEndpoint = 0x01;
constexpr uint8_t kAckEndpoint = 0x81;
constexpr uint8_t kStreamEndpoint = 0x82;

// Copies at most width - 1 bytes and writes no terminator, so the buffer must already be zeroed
// and reach past the field. A 64-byte field therefore takes 63 characters of text and keeps its
// last zero.
void PutText(std::vector<uint8_t>& out, std::size_t at, const std::string& text, std::size_t width) {
    std::copy_n(text.begin(), std::min(text.size(), width - 1),
                out.begin() + static_cast<std::ptrdiff_t>(at));
}

// The longest result is "0x", 16 digits and the terminator, 19 bytes in all, so the buffer of 24
// cannot cut a 64-bit value.
std::string Hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

// Yields 57 bytes: 9 for the configuration, 9 for the interface and 13 for each of the three
// endpoints (7 plus a 6-byte companion).
std::vector<uint8_t> DefaultConfiguration() {
    std::vector<uint8_t> c = {9, 2, 0, 0, 1, 1, 0, 0x80, 50,
                              // interface 0, alternate setting 0, three endpoints, USB3 Vision class
                              9, 4, 0, 0, 3, 0xEF, 0x05, 0x00, 0};
    const uint8_t endpoints[] = {kCommandEndpoint, kAckEndpoint, kStreamEndpoint};
    for (const uint8_t ep : endpoints) {
        const uint8_t endpoint[] = {7, 5, ep, 2, 0x00, 0x04, 0};
        const uint8_t companion[] = {6, 0x30, 15, 0, 0, 0};
        c.insert(c.end(), std::begin(endpoint), std::end(endpoint));
        c.insert(c.end(), std::begin(companion), std::end(companion));
    }
    // The total length counts the endpoints too, so it can be filled in only after they have been
    // appended.
    platform::StoreLE16(c, 2, static_cast<uint16_t>(c.size()));
    return c;
}

}  // namespace

ZU3SimCamera::ZU3SimCamera(Identity identity)
    : identity_(std::move(identity)), configuration_(DefaultConfiguration()) {
    BuildBootstrap();
}

// Lays out the register blocks by base address. A client finds its way by pointers: block 0 holds
// the addresses of the manifest and of the SBRM, and the SBRM holds that of the SIRM, so moving a
// block means changing the pointer as well. The manifest starts as zeros, which is an entry count
// of 0, until SetDescriptionFile fills it. No lock is taken, because the constructor calls this
// before another thread can know the object.
void ZU3SimCamera::BuildBootstrap() {
    std::vector<uint8_t> abrm(0x1000, 0);
    platform::StoreLE32(abrm, 0, 0x00010000);
    PutText(abrm, 0x0004, identity_.vendor, 64);
    PutText(abrm, 0x0044, identity_.model, 64);
    PutText(abrm, 0x00C4, identity_.version, 64);
    PutText(abrm, 0x0144, identity_.serial, 64);
    platform::StoreLE64(abrm, 0x01D0, kManifestAddress);
    platform::StoreLE64(abrm, 0x01D8, kSBRMAddress);
    memory_[0] = std::move(abrm);
    std::vector<uint8_t> sbrm(68, 0);
    platform::StoreLE32(sbrm, 0, 0x00010000);
    platform::StoreLE64(sbrm, 0x20, kSIRMAddress);
    memory_[kSBRMAddress] = std::move(sbrm);
    memory_[kSIRMAddress] = std::vector<uint8_t>(48, 0);
    memory_[kManifestAddress] = std::vector<uint8_t>(8 + 64, 0);
    memory_[kRegisterBase] = std::vector<uint8_t>(0x1000, 0);
}

// A block already mapped at the same base is replaced as a whole, including its size.
void ZU3SimCamera::MapMemory(uint64_t address, std::vector<uint8_t> bytes) {
    const std::lock_guard guard(lock_);
    memory_[address] = std::move(bytes);
}

// The access must lie wholly within one block; it is never put together from two neighbours. The
// bounds are compared by subtraction so that a huge address cannot wrap around. In a 68-byte
// block, 4 bytes at offset 64 fit, while 8 bytes there are refused. On false, `out` keeps what the
// caller had in it.
bool ZU3SimCamera::ReadLocked(uint64_t address, std::span<uint8_t> out) const {
    for (const auto& [base, bytes] : memory_) {
        if (address >= base && address - base <= bytes.size() &&
            out.size() <= bytes.size() - (address - base)) {
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(address - base), out.size(), out.begin());
            return true;
        }
    }
    return false;
}

// Uses the same bounds as ReadLocked. A write never makes a block longer, and a refused one
// changes no byte.
bool ZU3SimCamera::WriteLocked(uint64_t address, std::span<const uint8_t> in) {
    for (auto& [base, bytes] : memory_) {
        if (address >= base && address - base <= bytes.size() &&
            in.size() <= bytes.size() - (address - base)) {
            std::copy(in.begin(), in.end(), bytes.begin() + static_cast<std::ptrdiff_t>(address - base));
            return true;
        }
    }
    return false;
}

void ZU3SimCamera::SetRegister(uint32_t address, uint32_t value) {
    uint8_t bytes[4] = {};
    platform::StoreLE32(bytes, 0, value);
    const std::lock_guard guard(lock_);
    WriteLocked(address, bytes);
}

// An address outside the mapped blocks reads as 0, because the zeroed bytes stay untouched.
uint32_t ZU3SimCamera::GetRegister(uint32_t address) const {
    uint8_t bytes[4] = {};
    const std::lock_guard guard(lock_);
    ReadLocked(address, bytes);
    return platform::LoadLE32(bytes);
}

// If the range does not fit within one block, the result still has the full length but is all
// zeros, even where part of the range is mapped.
std::vector<uint8_t> ZU3SimCamera::ReadMemory(uint64_t address, std::size_t length) const {
    std::vector<uint8_t> out(length, 0);
    const std::lock_guard guard(lock_);
    ReadLocked(address, out);
    return out;
}

// The manifest is a count of 8 bytes followed by one 64-byte entry, so the address at 16 and the
// size at 24 are at offsets 8 and 16 of the entry. An empty file leaves the count at 0, and a
// client then finds no entry. Manifest and file change under one lock, so no command is served
// between the two.
void ZU3SimCamera::SetDescriptionFile(std::vector<uint8_t> file) {
    const std::lock_guard guard(lock_);
    std::vector<uint8_t> manifest(8 + 64, 0);
    if (!file.empty()) {
        platform::StoreLE64(manifest, 0, 1);
        platform::StoreLE32(manifest, 8, 0x00010001);
        platform::StoreLE64(manifest, 16, kDescriptionAddress);
        platform::StoreLE64(manifest, 24, file.size());
    }
    memory_[kManifestAddress] = std::move(manifest);
    memory_[kDescriptionAddress] = std::move(file);
}

// One chunk answers one stream transfer. It goes out at once if a transfer is waiting, otherwise
// it stays queued for a later Submit.
void ZU3SimCamera::QueueStreamChunk(std::vector<uint8_t> chunk) {
    const std::lock_guard guard(lock_);
    stream_.push_back(std::move(chunk));
    ServiceLocked();
}

// Cuts the payload into units that each carry their own header; unitSize includes that header and
// must be larger than it. The last unit is only as long as its data and is not padded, so a
// payload of two and a half shares gives three units. An empty payload gives none.
std::vector<uint8_t> ZU3SimCamera::BuildUnits(uint32_t frameId, uint32_t width, uint32_t tagHeight,
                                              uint32_t formatCode, std::span<const uint8_t> payload,
                                              uint32_t unitSize) {
    std::vector<uint8_t> out;
    const std::size_t perUnit = unitSize - GenTL::ZU3Unit::kHeaderSize;
    for (std::size_t offset = 0, index = 0; offset < payload.size(); offset += perUnit, ++index) {
        const std::size_t n = std::min(perUnit, payload.size() - offset);
        GenTL::ZU3Unit::Header h;
        h.unitIndex = static_cast<uint16_t>(index);
        h.payloadLength = static_cast<uint16_t>(n);
        h.tag = GenTL::ZU3Unit::MakeTag(width, tagHeight, formatCode);
        h.frameId = frameId;
        const auto header = GenTL::ZU3Unit::BuildHeader(h);
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(offset),
                   payload.begin() + static_cast<std::ptrdiff_t>(offset + n));
    }
    return out;
}

void ZU3SimCamera::QueueFrame(uint32_t frameId, uint32_t width, uint32_t tagHeight, uint32_t formatCode,
                              std::span<const uint8_t> payload, uint32_t unitSize, std::size_t chunkSize) {
    // BuildUnits touches no shared state, so the copying is done before the lock is taken.
    auto units = BuildUnits(frameId, width, tagHeight, formatCode, payload, unitSize);
    const std::lock_guard guard(lock_);
    if (dropUnit_ >= 0) {
        // This offset holds because every unit but the last is exactly unitSize long. With unit 2
        // and a unitSize of 1024, bytes 2048 to 3071 are cut out and the rest moves up, so the
        // client sees the index jump from 1 to 3 with no gap in the bytes.
        const std::size_t begin = static_cast<std::size_t>(dropUnit_) * unitSize;
        if (begin < units.size()) {
            units.erase(
                units.begin() + static_cast<std::ptrdiff_t>(begin),
                units.begin() + static_cast<std::ptrdiff_t>(std::min(units.size(), begin + unitSize)));
            log_.push_back("fault: unit " + std::to_string(dropUnit_) + " of frame " +
                           std::to_string(frameId) + " lost");
        }
        // The fault is used up by this frame even if the frame was too short to have such a unit.
        dropUnit_ = -1;
    }
    // Chunks follow the byte stream and need not end where a unit ends: 5000 bytes at a chunkSize
    // of 2048 become 2048, 2048 and 904. chunkSize must not be 0, or the loop would not advance.
    for (std::size_t offset = 0; offset < units.size(); offset += chunkSize) {
        const std::size_t n = std::min(chunkSize, units.size() - offset);
        stream_.emplace_back(units.begin() + static_cast<std::ptrdiff_t>(offset),
                             units.begin() + static_cast<std::ptrdiff_t>(offset + n));
    }
    ServiceLocked();
}

// Each of the next `count` submissions on the endpoint fails by itself, and the pipe goes on
// working without a reset. A new call replaces what is left of the old count.
void ZU3SimCamera::StallNext(uint8_t endpoint, int count) {
    const std::lock_guard guard(lock_);
    stalls_[endpoint] = count;
}

// Unlike StallNext, this takes effect only when a waiting transfer and data for it meet in
// ServiceLocked, and it then blocks the pipe until ResetPipe.
void ZU3SimCamera::HaltNext(uint8_t endpoint) {
    const std::lock_guard guard(lock_);
    haltNext_[endpoint] = true;
}

int ZU3SimCamera::StalledTransfers(uint8_t endpoint) const {
    const std::lock_guard guard(lock_);
    const auto it = stalledTransfers_.find(endpoint);
    return it == stalledTransfers_.end() ? 0 : it->second;
}

// Decides what later calls of Abort do. Switching it off does not finish transfers already held;
// CompleteHeldTransfers does that.
void ZU3SimCamera::HoldCancels(bool hold, uint8_t endpoint) {
    const std::lock_guard guard(lock_);
    if (hold) {
        holdCancels_.insert(endpoint);
    } else {
        holdCancels_.erase(endpoint);
    }
}

std::size_t ZU3SimCamera::HeldTransfers() const {
    const std::lock_guard guard(lock_);
    return static_cast<std::size_t>(
        std::count_if(pending_.begin(), pending_.end(), [](const auto& entry) { return entry.second.held; }));
}

// Acts like a driver that still writes into a buffer after the cancel was requested. It fills the
// submitters' own memory, so the buffers of held transfers must still exist. They are reported as
// cancelled, yet with their full length.
void ZU3SimCamera::CompleteHeldTransfers(uint8_t fill) {
    const std::lock_guard guard(lock_);
    for (auto& [ticket, p] : pending_) {
        if (p.held) {
            std::fill(p.buffer.begin(), p.buffer.end(), fill);
            p.held = false;
            p.done = true;
            p.completion = {ZU3TransferStatus::kCancelled, static_cast<uint32_t>(p.buffer.size())};
        }
    }
    log_.push_back("late completion of held transfers");
    changed_.notify_all();
}

void ZU3SimCamera::SetTransferMemoryLimit(std::optional<uint64_t> bytes) {
    const std::lock_guard guard(lock_);
    memoryLimit_ = bytes;
}

std::optional<uint64_t> ZU3SimCamera::TransferMemoryLimit() const {
    const std::lock_guard guard(lock_);
    return memoryLimit_;
}

// The highest sum reached by any single owner, not the sum over all owners.
uint64_t ZU3SimCamera::PeakTransferMemory() const {
    const std::lock_guard guard(lock_);
    return peakMemory_;
}

int ZU3SimCamera::RefusedTransfers() const {
    const std::lock_guard guard(lock_);
    return refused_;
}

uint64_t ZU3SimCamera::PendingMemoryLocked(int owner) const {
    uint64_t bytes = 0;
    for (const auto& [ticket, p] : pending_) {
        // A transfer takes memory from its submission until it is collected.
        if (p.owner == owner) {
            bytes += p.buffer.size();
        }
    }
    return bytes;
}

void ZU3SimCamera::ReleaseOwner(int owner) {
    const std::lock_guard guard(lock_);
    for (auto& [endpoint, queue] : waiting_) {
        // The queues are cleared before pending_, because this test looks up each ticket there and
        // at() throws for a missing one. A ticket left in a queue would make ServiceLocked throw
        // later in the same way.
        std::erase_if(queue, [&](uint64_t ticket) { return pending_.at(ticket).owner == owner; });
    }
    std::erase_if(pending_, [&](const auto& entry) { return entry.second.owner == owner; });
    changed_.notify_all();
}

// Counts acknowledges, not commands: pending and stale ones pass through QueueAckLocked too and
// use up the count.
void ZU3SimCamera::ShortenNextAck(int count, std::size_t bytes) {
    const std::lock_guard guard(lock_);
    shortAcks_ = count;
    shortAckBytes_ = bytes;
}

// All `count` stale acknowledges come ahead of the answer to the next command, not one per
// command.
void ZU3SimCamera::StaleAcksBeforeNext(int count) {
    const std::lock_guard guard(lock_);
    wrongIds_ = count;
}

// Puts one pending acknowledge before the real answer of each of the next `count` commands.
void ZU3SimCamera::PendingAckNext(int count, uint16_t timeoutMs) {
    const std::lock_guard guard(lock_);
    pendingAcks_ = count;
    pendingTimeoutMs_ = timeoutMs;
}

void ZU3SimCamera::DropNextUnit(uint16_t unitIndex) {
    const std::lock_guard guard(lock_);
    dropUnit_ = unitIndex;
}

// Commands are still carried out and logged while silent; only their acknowledges are thrown away.
void ZU3SimCamera::SilenceAcks(bool silent) {
    const std::lock_guard guard(lock_);
    silent_ = silent;
}

void ZU3SimCamera::FailFlashWrite(int index) {
    const std::lock_guard guard(lock_);
    failFlashWrite_ = index;
}

std::vector<ZU3SimCamera::FlashWrite> ZU3SimCamera::FlashWrites() const {
    const std::lock_guard guard(lock_);
    return flashLog_;
}

std::vector<uint8_t> ZU3SimCamera::Flash() const {
    const std::lock_guard guard(lock_);
    return flash_;
}

bool ZU3SimCamera::FlashUnlocked() const {
    const std::lock_guard guard(lock_);
    return flashUnlocked_;
}

uint16_t ZU3SimCamera::FlashWriteLocked(uint64_t address, std::span<const uint8_t> in) {
    if (address == kFlashUnlock) {
        std::vector<uint8_t> expected(kFlashUnlockSize, 0);
        std::copy_n(identity_.flashUnlockToken.begin(),
                    std::min(identity_.flashUnlockToken.size(), expected.size()), expected.begin());
        // Length and content must both match, with the token padded by zeros to kFlashUnlockSize.
        if (!std::equal(in.begin(), in.end(), expected.begin(), expected.end())) {
            log_.push_back("flash: wrong unlock block");
            return kStatusWriteProtect;
        }
        flashUnlocked_ = true;
        flashLog_.push_back({address, {in.begin(), in.end()}});
        log_.push_back("flash: unlocked");
        return 0;
    }
    // The caller has checked that the address is not below kFlashWindow, so this cannot wrap.
    const uint64_t offset = address - kFlashWindow;
    // Counted before the checks, so refused attempts use up an index as well. If the write with
    // index 2 is made to fail, its repetition gets index 3 and can succeed. The unlock block is
    // not counted.
    const int index = flashWrites_++;
    if (!flashUnlocked_ || index == failFlashWrite_ || offset + in.size() > kFlashSize) {
        log_.push_back("flash: refused write at " + Hex(address));
        return kStatusWriteProtect;
    }
    // The flash grows as it is written, with zeros in any gap: 16 bytes at offset 32 of an empty
    // flash make it 48 bytes long.
    if (flash_.size() < offset + in.size()) {
        flash_.resize(offset + in.size(), 0);
    }
    std::copy(in.begin(), in.end(), flash_.begin() + static_cast<std::ptrdiff_t>(offset));
    flashLog_.push_back({address, {in.begin(), in.end()}});
    return 0;
}

void ZU3SimCamera::Disconnect() {
    const std::lock_guard guard(lock_);
    disconnected_ = true;
    log_.push_back("fault: disconnected");
    // Held transfers end here too, while those already done keep the result they had.
    for (auto& [ticket, p] : pending_) {
        if (!p.done) {
            p.done = true;
            p.held = false;
            p.completion = {ZU3TransferStatus::kNoDevice, 0};
        }
    }
    // These tickets are now done, and leaving them queued would let later data complete them a
    // second time.
    waiting_.clear();
    changed_.notify_all();
}

bool ZU3SimCamera::Disconnected() const {
    const std::lock_guard guard(lock_);
    return disconnected_;
}

std::vector<std::string> ZU3SimCamera::Log() const {
    const std::lock_guard guard(lock_);
    return log_;
}

std::vector<std::vector<uint8_t>> ZU3SimCamera::Commands() const {
    const std::lock_guard guard(lock_);
    return commands_;
}

int ZU3SimCamera::ResetPipeCount(uint8_t endpoint) const {
    const std::lock_guard guard(lock_);
    const auto it = resets_.find(endpoint);
    return it == resets_.end() ? 0 : it->second;
}

// The flash log and the counters of stalls, resets and refusals are kept.
void ZU3SimCamera::ClearLog() {
    const std::lock_guard guard(lock_);
    log_.clear();
    commands_.clear();
}

int ZU3SimCamera::NewOwner() {
    const std::lock_guard guard(lock_);
    return nextOwner_++;
}

std::vector<uint8_t> ZU3SimCamera::DeviceDescriptor() const {
    std::vector<uint8_t> d(18, 0);
    d[0] = 18;
    d[1] = 1;
    platform::StoreLE16(d, 2, identity_.bcdUsb);
    d[4] = 0xEF;
    d[5] = 0x02;
    d[6] = 0x01;
    d[7] = 9;
    platform::StoreLE16(d, 8, identity_.vendorId);
    platform::StoreLE16(d, 10, identity_.productId);
    // These three are string indexes and must agree with the choice made in StringDescriptor.
    d[14] = 1;
    d[15] = 2;
    d[16] = 3;
    d[17] = 1;
    return d;
}

// Index 0 lists the language codes; the others give text with each character widened to two bytes,
// which is right for ASCII. The length byte is set last: three characters give 2 + 6 = 8. Being
// one byte, it has room for at most 126 characters.
std::vector<uint8_t> ZU3SimCamera::StringDescriptor(uint8_t index) const {
    std::vector<uint8_t> d = {2, 3};
    if (index == 0) {
        for (const uint16_t language : identity_.languages) {
            platform::AppendLE16(d, language);
        }
    } else {
        const std::string& text = index == 1   ? identity_.vendor
                                  : index == 2 ? identity_.model
                                               : identity_.serial;
        for (const char ch : text) {
            d.push_back(static_cast<uint8_t>(ch));
            d.push_back(0);
        }
    }
    d[0] = static_cast<uint8_t>(d.size());
    return d;
}

ZU3Completion ZU3SimCamera::Control(const GenTL::USBSetupPacket& setup, std::span<uint8_t> data) {
    const std::lock_guard guard(lock_);
    if (disconnected_) {
        return {ZU3TransferStatus::kNoDevice, 0};
    }
    if (setup.requestType != 0x80 || setup.request != 6) {
        log_.push_back("control: unsupported request " + Hex(setup.request));
        return {ZU3TransferStatus::kStall, 0};
    }
    std::vector<uint8_t> answer;
    // The high byte selects the descriptor type and the low byte the index, so 0x0302 asks for
    // string 2, the model.
    switch (setup.value >> 8) {
        case 1:
            answer = DeviceDescriptor();
            break;
        case 2:
            if ((setup.value & 0xFF) != 0) {
                return {ZU3TransferStatus::kStall, 0};
            }
            answer = configuration_;
            break;
        case 3:
            if ((setup.value & 0xFF) > 3) {
                return {ZU3TransferStatus::kStall, 0};
            }
            answer = StringDescriptor(static_cast<uint8_t>(setup.value & 0xFF));
            break;
        default:
            return {ZU3TransferStatus::kStall, 0};
    }
    log_.push_back("control: GET_DESCRIPTOR " + Hex(setup.value) + " length " + std::to_string(setup.length));
    // A request shorter than the descriptor is normal and gets just its beginning. A client can
    // ask for 9 bytes of the configuration, read the total of 57 there and then ask again.
    const std::size_t n = std::min({answer.size(), data.size(), std::size_t{setup.length}});
    std::copy_n(answer.begin(), n, data.begin());
    return {ZU3TransferStatus::kOk, static_cast<uint32_t>(n)};
}

// Copies into the submitter's own buffer, which must stay valid until the transfer is done. Data
// beyond the buffer is lost, not kept for the next transfer: a 1500-byte chunk in a 1000-byte
// buffer reports 1000. The entry stays in pending_ until Wait collects it.
void ZU3SimCamera::CompleteLocked(uint64_t ticket, ZU3TransferStatus status, std::span<const uint8_t> data) {
    auto& p = pending_.at(ticket);
    const std::size_t n = std::min(data.size(), p.buffer.size());
    std::copy_n(data.begin(), n, p.buffer.begin());
    p.done = true;
    p.completion = {status, static_cast<uint32_t>(n)};
    changed_.notify_all();
}

// The return value only says whether the transfer was accepted. A stall is accepted with kOk and
// shows up as the result of Wait.
ZU3TransferStatus ZU3SimCamera::Submit(int owner, uint8_t endpoint, std::span<uint8_t> buffer,
                                       uint64_t* ticket) {
    const std::lock_guard guard(lock_);
    if (disconnected_) {
        return ZU3TransferStatus::kNoDevice;
    }
    // Checked per owner before a ticket is given out: with a limit of 1000 and 800 in use, a
    // buffer of 300 is refused, and one of 200 still fits.
    if (memoryLimit_ && PendingMemoryLocked(owner) + buffer.size() > *memoryLimit_) {
        ++refused_;
        log_.push_back("fault: transfer memory limit reached on " + Hex(endpoint));
        return ZU3TransferStatus::kError;
    }
    const uint64_t id = nextTicket_++;
    pending_[id] = Pending{owner, endpoint, buffer, false, false, {}};
    *ticket = id;
    peakMemory_ = std::max(peakMemory_, PendingMemoryLocked(owner));
    // Tested before stalls_, so that submissions to a halted pipe do not use up an armed stall.
    if (halted_[endpoint]) {
        ++stalledTransfers_[endpoint];
        CompleteLocked(id, ZU3TransferStatus::kStall, {});
        return ZU3TransferStatus::kOk;
    }
    if (auto stall = stalls_.find(endpoint); stall != stalls_.end() && stall->second > 0) {
        --stall->second;
        log_.push_back("fault: stall on " + Hex(endpoint));
        CompleteLocked(id, ZU3TransferStatus::kStall, {});
        return ZU3TransferStatus::kOk;
    }
    if (endpoint == kCommandEndpoint) {
        commands_.emplace_back(buffer.begin(), buffer.end());
        HandleCommandLocked(buffer);
        CompleteLocked(id, ZU3TransferStatus::kOk, buffer);
        return ZU3TransferStatus::kOk;
    }
    if (endpoint == kAckEndpoint || endpoint == kStreamEndpoint) {
        // Transfers are served in the order of their submission.
        waiting_[endpoint].push_back(id);
        ServiceLocked();
        return ZU3TransferStatus::kOk;
    }
    // Takes the entry back, as otherwise it would count against the owner's memory without ever
    // completing.
    pending_.erase(id);
    return ZU3TransferStatus::kError;
}

void ZU3SimCamera::ServiceLocked() {
    auto feed = [&](uint8_t endpoint, std::deque<std::vector<uint8_t>>& source) {
        auto& queue = waiting_[endpoint];
        if (haltNext_[endpoint] && !queue.empty() && !source.empty()) {
            // The transfer at the head of the pipe stalls; nothing moves on the pipe until the halt is
            // cleared.
            haltNext_[endpoint] = false;
            halted_[endpoint] = true;
            ++stalledTransfers_[endpoint];
            log_.push_back("fault: halt on " + Hex(endpoint));
            // Only the transfer is used up. The data stays in `source` and goes out after
            // ResetPipe.
            CompleteLocked(queue.front(), ZU3TransferStatus::kStall, {});
            queue.pop_front();
        }
        while (!halted_[endpoint] && !queue.empty() && !source.empty()) {
            const uint64_t ticket = queue.front();
            queue.pop_front();
            CompleteLocked(ticket, ZU3TransferStatus::kOk, source.front());
            source.pop_front();
        }
    };
    feed(kAckEndpoint, acks_);
    feed(kStreamEndpoint, stream_);
}

void ZU3SimCamera::QueueAckLocked(std::vector<uint8_t> ack) {
    // Checked first, so that a discarded acknowledge does not use up the short-acknowledge fault.
    if (silent_) {
        return;
    }
    if (shortAcks_ > 0) {
        --shortAcks_;
        ack.resize(std::min(ack.size(), shortAckBytes_));
        log_.push_back("fault: short acknowledge of " + std::to_string(ack.size()) + " bytes");
    }
    acks_.push_back(std::move(ack));
}

// Queues acknowledges in the order a client must cope with: the pending one, the stale ones, then
// the real answer.
void ZU3SimCamera::HandleCommandLocked(std::span<const uint8_t> bytes) {
    const auto command = GenTL::U3V::ParseCommand(bytes);
    if (!command) {
        log_.push_back("bad command");
        return;
    }
    const uint16_t id = command->header.requestId;
    const bool read = command->header.command == GenTL::U3V::READMEM_CMD;
    const bool write = command->header.command == GenTL::U3V::WRITEMEM_CMD;
    log_.push_back(std::string(read    ? "READMEM"
                               : write ? "WRITEMEM"
                                       : "COMMAND") +
                   " id=" + Hex(id) + " address=" + Hex(command->address) +
                   " length=" + std::to_string(read ? command->readLength : command->data.size()));
    if (pendingAcks_ > 0) {
        --pendingAcks_;
        QueueAckLocked(GenTL::U3V::BuildPendingAck(id, pendingTimeoutMs_));
    }
    for (; wrongIds_ > 0; --wrongIds_) {
        // Flipping one bit guarantees an id other than the current one: 0x0005 becomes 0x4005.
        const uint16_t stale = static_cast<uint16_t>(id ^ 0x4000);
        log_.push_back("fault: stale acknowledge with request id " + Hex(stale));
        QueueAckLocked(
            GenTL::U3V::BuildAck(0, read ? GenTL::U3V::READMEM_ACK : GenTL::U3V::WRITEMEM_ACK, stale, {}));
    }
    if (read) {
        std::vector<uint8_t> data(command->readLength, 0);
        if (!ReadLocked(command->address, data)) {
            QueueAckLocked(GenTL::U3V::BuildAck(kStatusInvalidAddress, GenTL::U3V::READMEM_ACK, id, {}));
            return;
        }
        QueueAckLocked(GenTL::U3V::BuildAck(0, GenTL::U3V::READMEM_ACK, id, data));
    } else if (write) {
        // The range includes the unlock address itself; FlashWriteLocked tells the unlock block
        // from data and checks the size of the flash.
        const bool flash = command->address >= kFlashWindow && command->address <= kFlashUnlock;
        const uint16_t status = flash ? FlashWriteLocked(command->address, command->data)
                                : WriteLocked(command->address, command->data) ? 0
                                                                               : kStatusInvalidAddress;
        uint8_t written[4] = {};
        // The length goes into the upper half of the four bytes, so 256 bytes are reported as 00
        // 00 00 01. It is the requested length even when the status reports a refusal.
        platform::StoreLE16(written, 2, static_cast<uint16_t>(command->data.size()));
        QueueAckLocked(GenTL::U3V::BuildAck(status, GenTL::U3V::WRITEMEM_ACK, id, written));
    }
}

// A ticket can be collected once; after that, or if it is unknown, the answer is kError. A timeout
// leaves the transfer in place, so the same ticket can be waited for again.
ZU3Completion ZU3SimCamera::Wait(uint64_t ticket, std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    const auto it = pending_.find(ticket);
    if (it == pending_.end()) {
        return {ZU3TransferStatus::kError, 0};
    }
    if (!changed_.wait_for(guard, timeout, [&] { return it->second.done; })) {
        return {ZU3TransferStatus::kPending, 0};
    }
    const ZU3Completion result = it->second.completion;
    pending_.erase(it);
    return result;
}

// Reaches only transfers still waiting for data; one that has already completed keeps its result
// and its bytes.
void ZU3SimCamera::Abort(int owner, uint8_t endpoint) {
    const std::lock_guard guard(lock_);
    auto& queue = waiting_[endpoint];
    for (auto q = queue.begin(); q != queue.end();) {
        auto& p = pending_.at(*q);
        if (p.owner == owner) {
            if (holdCancels_.count(endpoint) != 0) {
                // The transfer leaves the queue and gets no more data, but it is not done: Wait
                // reports kPending and its memory still counts.
                p.held = true;
            } else {
                p.done = true;
                p.completion = {ZU3TransferStatus::kCancelled, 0};
            }
            q = queue.erase(q);
        } else {
            ++q;
        }
    }
    changed_.notify_all();
}

bool ZU3SimCamera::ResetPipe(uint8_t endpoint) {
    const std::lock_guard guard(lock_);
    ++resets_[endpoint];
    halted_[endpoint] = false;
    // Data held back by the halt goes to the waiting transfers at once. If HaltNext has been armed
    // again meanwhile, this call can halt the pipe anew.
    ServiceLocked();
    log_.push_back("reset pipe " + Hex(endpoint));
    return !disconnected_;
}

}  // namespace zembrak::sim
