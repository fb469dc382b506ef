/*
 * Carries register reads and writes to a GigE Vision camera as GVCP requests over UDP. Read and
 * Write cut a transfer into chunks, ReadChunk and WriteChunk choose between register and memory
 * commands, Transact repeats a request, and Attempt sends one datagram and sorts what comes back.
 * The lock is held for one request with its repeats, so the request counter, socket and receive
 * buffer serve one transaction at a time, but a transfer of several chunks can be interleaved with
 * other users. Open must come first, since Attempt gives up at once on a closed socket.
 */
#include "gentl/gev/PortGEV.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gentl/core/InfoCopy.h"
#include "gentl/core/ModuleTypeTag.h"
#include "gentl/core/TransportLayer.h"
#include "platform/ByteOrder.h"

namespace zembrak::GenTL {
namespace {

using Clock = std::chrono::steady_clock;
using platform::IOStatus;
using std::chrono::milliseconds;

// The low two address bits. x & ~3 rounds down to a word and (x + 3) & ~3 rounds up; the 64-bit
// type keeps the rounding up from wrapping at the top of the 32-bit address space.
constexpr uint64_t kWordMask = 3;

}  // namespace

PortGEV::PortGEV(const DeviceDiscoveryRecord& record)
    : NetworkPort(record, "GEV", "GVCP_Port"), record_(DeviceDiscoveryRecord::ForModule(record)) {
    tag_ = static_cast<int32_t>(TAG_PORT) + FAMILY_GEV;
    SetReceiveTimeout(kReceiveTimeoutMs);
}

PortGEV::~PortGEV() {
    // The lock is not taken here, so no other thread may still be using the port when it is
    // destroyed.
    UDPClient::Close();
}

int32_t PortGEV::Open() {
    // The target is the address the camera reported at discovery. If it takes another address
    // later, the port must be built from a new record.
    const auto ip = GVCP::PayloadIPv4(record_.acknowledge, GVCP::kAckCurrentIP);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    return UDPClient::Open(text) == 0 ? GC_ERR_SUCCESS : GC_ERR_ERROR;
}

int32_t PortGEV::Close() {
    // Waiting for the lock lets a running transaction finish, with all its repeats, before the
    // socket goes away.
    const platform::FairMutex::Hold guard(lock_);
    UDPClient::Close();
    return GC_ERR_SUCCESS;
}

int32_t PortGEV::SetCredentials(const std::string&, const std::string&) {
    return NotImplemented();
}

int32_t PortGEV::Read(uint64_t address, void* buffer, uint64_t* size) {
    if (size == nullptr || (buffer == nullptr && *size != 0)) {
        return GC_ERR_INVALID_PARAMETER;
    }
    auto* destination = static_cast<uint8_t*>(buffer);
    if (*size != 0) {
        std::memset(destination, 0, *size);
    }
    // GVCP addresses have 32 bits, so the upper half of the given address is dropped.
    const auto base = static_cast<uint32_t>(address);
    for (uint64_t done = 0; done < *size; done += kChunkSize) {
        const uint64_t n = std::min(kChunkSize, *size - done);
        if (const int32_t rc = ReadChunk(static_cast<uint32_t>(base + done), destination + done, n);
            rc != GC_ERR_SUCCESS) {
            return rc;
        }
    }
    return GC_ERR_SUCCESS;
}

int32_t PortGEV::ReadChunk(uint32_t address, uint8_t* destination, uint64_t size) {
    // Cameras take READMEM only on whole 32-bit words: the request covers the words that hold the asked
    // bytes, and only those bytes are handed back.
    const uint64_t start = address & ~kWordMask;
    // Three bytes at 0x0A02 give start 0x0A00 and end 0x0A08, so two words are requested.
    const uint64_t end = (uint64_t{address} + size + kWordMask) & ~kWordMask;
    // An unaligned chunk can need one word more than an aligned one of the same size: 8 bytes at
    // 0x0A02 take 12. Keep this in mind when raising kChunkSize, as the count must fit 16 bits and
    // the READMEM limit.
    const auto count = static_cast<uint16_t>(end - start);
    const auto first = static_cast<uint32_t>(start);
    Answer answer;
    size_t offset = 0;
    // One to four bytes at an aligned address go as a READREG. Its acknowledge holds only the
    // value, so the offset stays 0 and the request ID alone ties the answer to the address.
    if (count == 4 && start == address) {
        answer = Transact(
            [&](uint16_t id) { return GVCP::BuildReadReg(id, std::span<const uint32_t>(&first, 1)); },
            GVCP::READREG_ACK, [](std::span<const uint8_t> p) { return p.size() == 4; }, false, false);
    } else {
        answer =
            Transact([&](uint16_t id) { return GVCP::BuildReadMem(id, first, count); }, GVCP::READMEM_ACK,
                     [&](std::span<const uint8_t> p) {
                         // A READMEM acknowledge repeats the address ahead of the data, so both
                         // the length and the address are checked.
                         return p.size() == size_t{4} + count && platform::LoadBE32(p, 0) == first;
                     },
                     false, false);
        // Skips the repeated address and the bytes before the asked ones: for 0x0A02 the data
        // starts at 4 + 2 = 6.
        offset = 4 + (address - first);
    }
    if (answer.code != GC_ERR_SUCCESS) {
        return answer.code;
    }
    // The payload check has fixed the length, so offset + size stays within the payload.
    std::memcpy(destination, answer.payload.data() + offset, size);
    // A completed read counts as a sign of life; WriteChunk notes none.
    NoteSuccess();
    return GC_ERR_SUCCESS;
}

int32_t PortGEV::Write(uint64_t address, const void* buffer, uint64_t* size) {
    if (size == nullptr || (buffer == nullptr && *size != 0)) {
        return GC_ERR_INVALID_PARAMETER;
    }
    const auto* source = static_cast<const uint8_t*>(buffer);
    const auto base = static_cast<uint32_t>(address);
    // Must come before the alignment test: an empty write at 0x0A02 would otherwise read and
    // rewrite the word at 0x0A00.
    if (*size == 0) {
        return GC_ERR_SUCCESS;
    }
    if ((base & kWordMask) != 0 || (*size & kWordMask) != 0) {
        return WriteWithinWords(base, source, *size);
    }
    for (uint64_t done = 0; done < *size; done += kChunkSize) {
        const uint64_t n = std::min(kChunkSize, *size - done);
        if (const int32_t rc = WriteChunk(static_cast<uint32_t>(base + done), source + done, n);
            rc != GC_ERR_SUCCESS) {
            return rc;
        }
    }
    return GC_ERR_SUCCESS;
}

int32_t PortGEV::WriteWithinWords(uint32_t address, const uint8_t* source, uint64_t size) {
    // Cameras take WRITEMEM only on whole 32-bit words. The words that hold the given bytes are written
    // whole; the bytes of the first and last word that lie outside the given ones are read from the
    // camera first, so they go back unchanged. (Another user of the port can change them between the
    // read and the write, as with any read-modify-write of a register.)
    const uint64_t start = address & ~kWordMask;
    const uint64_t end = (uint64_t{address} + size + kWordMask) & ~kWordMask;
    std::vector<uint8_t> words(end - start);
    // Offset of the last word in the buffer. Four bytes for 0x0A02 give a buffer of 8 bytes from
    // 0x0A00 with the last word at 4; both words are read, then the given bytes replace offsets 2
    // to 5.
    const uint64_t lastWord = end - 4 - start;
    if (start != address) {
        if (const int32_t rc = ReadChunk(static_cast<uint32_t>(start), words.data(), 4);
            rc != GC_ERR_SUCCESS) {
            return rc;
        }
    }
    // The last word is read only if the given bytes end inside it, and not again when it is also
    // the first word and was just read.
    if (end != uint64_t{address} + size && (lastWord != 0 || start == address)) {
        if (const int32_t rc = ReadChunk(static_cast<uint32_t>(start + lastWord), words.data() + lastWord, 4);
            rc != GC_ERR_SUCCESS) {
            return rc;
        }
    }
    // Must follow the reads, which would otherwise overwrite the new bytes.
    std::memcpy(words.data() + (address - start), source, size);
    for (uint64_t done = 0; done < words.size(); done += kChunkSize) {
        const uint64_t n = std::min<uint64_t>(kChunkSize, words.size() - done);
        if (const int32_t rc = WriteChunk(static_cast<uint32_t>(start + done), words.data() + done, n);
            rc != GC_ERR_SUCCESS) {
            return rc;
        }
    }
    return GC_ERR_SUCCESS;
}

int32_t PortGEV::WriteChunk(uint32_t address, const uint8_t* source, uint64_t size) {
    const bool reset = address == kResetRegister;
    const auto fourBytes = [](std::span<const uint8_t> p) { return p.size() == 4; };
    // A single word goes as WRITEREG, longer data as WRITEMEM.
    if (size == 4 && (address & kWordMask) == 0) {
        std::array<uint8_t, 4> value;
        std::memcpy(value.data(), source, 4);
        return Transact([&](uint16_t id) { return GVCP::BuildWriteReg(id, address, value); },
                        GVCP::WRITEREG_ACK, fourBytes, true, reset)
            .code;
    }
    const std::span<const uint8_t> data(source, size);
    return Transact([&](uint16_t id) { return GVCP::BuildWriteMem(id, address, data); }, GVCP::WRITEMEM_ACK,
                    fourBytes, true, reset)
        .code;
}

int32_t PortGEV::WriteRegisterUnacknowledged(uint32_t address, std::span<const uint8_t, 4> value) {
    const platform::FairMutex::Hold guard(lock_);
    // Success means only that the datagram was sent, since no answer is awaited. It still takes a
    // request ID, so the next request gets a different one.
    std::vector<uint8_t> command = GVCP::BuildWriteReg(++requestId_, address, value);
    // The length is checked before the flag byte at index 1 is touched.
    if (command.size() < GVCP::kHeaderSize || !IsOpen()) {
        return GC_ERR_ERROR;
    }
    command[1] = static_cast<uint8_t>(command[1] & ~GVCP::kFlagAckRequired);
    return Send(command).Ok() ? GC_ERR_SUCCESS : GC_ERR_ERROR;
}

PortGEV::Answer PortGEV::Transact(const Builder& build, uint16_t ackCode, const PayloadCheck& check,
                                  bool isWrite, bool singleWait) {
    const platform::FairMutex::Hold guard(lock_);
    Answer answer;
    // The budget is shared by all attempts, so repeating a request does not renew the extra time a
    // camera may claim through pending answers.
    PendingBudget pending{pendingAcks_, pendingWait_};
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        answer = Attempt(build, ackCode, check, isWrite && !singleWait, pending);
        if (singleWait) {
            // The reset register: whatever came back, the camera is restarting.
            return Answer{GC_ERR_SUCCESS, {}};
        }
        // Only silence and unrelated traffic are worth another try.
        if (answer.code == GC_ERR_SUCCESS || answer.final) {
            return answer;
        }
    }
    // Reached only when the last attempt also brought no usable answer. Refusals and failed sends
    // are final and return above, so they do not count as silence.
    NoteSilence();
    return answer;
}

PortGEV::Answer PortGEV::Attempt(const Builder& build, uint16_t ackCode, const PayloadCheck& check,
                                 bool reportTimeout, PendingBudget& budget) {
    const auto final = [](int32_t code) { return Answer{code, {}, true}; };
    // Each attempt has its own ID, so a late acknowledge of an earlier attempt does not match this
    // one.
    const uint16_t id = ++requestId_;
    const std::vector<uint8_t> command = build(id);
    if (command.empty() || !IsOpen() || !Send(command).Ok()) {
        return final(GC_ERR_ERROR);
    }
    const auto sent = Clock::now();
    auto deadline = sent + milliseconds(kReceiveTimeoutMs);
    const bool isWrite = ackCode == GVCP::WRITEREG_ACK || ackCode == GVCP::WRITEMEM_ACK;
    bool pending = false;
    bool lastEmpty = false;
    const auto buffer = ReceiveBuffer();
    while (true) {
        const auto now = Clock::now();
        if (now >= deadline) {
            break;
        }
        // Rounding up keeps a rest of 0.4 ms from becoming a wait of zero. The cap splits a
        // deadline extended by pending answers into several waits.
        const auto wait =
            std::min(milliseconds(kReceiveTimeoutMs), std::chrono::ceil<milliseconds>(deadline - now));
        platform::SocketAddress from;
        const auto received = socket().ReceiveFrom(buffer, from, wait);
        if (received.status == IOStatus::Timeout) {
            lastEmpty = true;
            // For a read without a pending answer, one empty wait ends the attempt; writes and
            // pending requests go on until the deadline.
            if (!isWrite && !pending) {
                return Answer{GC_ERR_ERROR, {}};
            }
            continue;
        }
        if (received.status == IOStatus::Error || received.status == IOStatus::Closed) {
            // Not marked final, so Transact tries again after a socket error.
            return Answer{GC_ERR_ERROR, {}};
        }
        lastEmpty = false;
        // Only an acknowledge from the camera's control port, for this request, with a payload that
        // fits the request is used; everything else is someone else's traffic or a late answer.
        const auto datagram = std::span<const uint8_t>(buffer.data(), received.bytes);
        const auto ack = received.Ok() && from == RemoteAddress() ? GVCP::ParseAck(datagram) : std::nullopt;
        if (ack && ack->header.ackId == id) {
            if (ack->header.ackCode == GVCP::PENDING_ACK) {
                const auto more = GVCP::ParsePendingAck(*ack);
                if (more && budget.acks > 0) {
                    // The time to completion is the low 16 bits; set reserved bits must not turn one
                    // answer into a wait of weeks, nor may a camera that repeats it forever.
                    const auto extra = std::min(milliseconds(*more & 0xFFFFu), budget.time);
                    // Each pending answer uses up one count and its time. 0x00012710 asks for
                    // 0x2710 = 10000 ms; with 4000 ms left in the budget the deadline moves by
                    // 4000 and nothing remains for later ones.
                    --budget.acks;
                    budget.time -= extra;
                    deadline += extra;
                    pending = true;
                    continue;
                }
            } else if (ack->header.ackCode == ackCode) {
                // The status is tested before the payload, since a refusal need not carry the
                // expected one. A refusal is a real answer, so it is final and not repeated.
                if (ack->header.status == GVCP::STATUS_ACCESS_DENIED) {
                    return final(GC_ERR_ACCESS_DENIED);
                }
                if (ack->header.status != GVCP::STATUS_SUCCESS) {
                    return final(GC_ERR_ERROR);
                }
                if (check(ack->payload)) {
                    return Answer{GC_ERR_SUCCESS,
                                  std::vector<uint8_t>(ack->payload.begin(), ack->payload.end())};
                }
            }
        }
        // Steady unrelated traffic would keep the waits from running empty, so a read gives up
        // after this limit, counted from the send. The result is not final and may be repeated.
        if (!isWrite && !pending && Clock::now() - sent > kUnrelatedLimit) {
            return Answer{GC_ERR_TIMEOUT, {}};
        }
    }
    if (reportTimeout) {
        std::printf("PortGEV::Write() error - timeout\n");
        std::fflush(stdout);
    }
    // The code tells how the attempt ended: GC_ERR_ERROR if the last wait brought nothing,
    // GC_ERR_TIMEOUT if datagrams came but none could be used.
    return Answer{lastEmpty ? GC_ERR_ERROR : GC_ERR_TIMEOUT, {}};
}

}  // namespace zembrak::GenTL
