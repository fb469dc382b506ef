#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "gentl/gev/GVCPCodec.h"
#include "platform/ReceiveThread.h"
#include "platform/SocketAddress.h"
#include "sim/gev/GEVSimConfig.h"
#include "sim/gev/GEVSimRegisterMap.h"
#include "sim/gev/GEVSimService.h"

namespace zembrak::sim {

// Faults of the control channel. They apply to the command `onlyCommand`, or to every command when it is
// 0. Switches combine: a pending acknowledge, then the delay, then the (possibly faulty) answer.
struct GEVSimFaults {
    uint16_t onlyCommand = 0;
    // No answer at all.
    bool silent = false;
    // Answer with this status (no payload) instead of doing the command.
    uint16_t errorStatus = GenTL::GVCP::STATUS_SUCCESS;
    // Send only the first bytes of each answer (0: whole answers).
    size_t truncateTo = 0;
    // Answer with another command's acknowledge code and a length field past the bytes sent.
    bool malformed = false;
    // Send PENDING_ACK with this time first (0: none).
    uint16_t pendingMs = 0;
    // Then this many more PENDING_ACKs, one every pendingInterval: a camera that keeps asking for time.
    int pendingRepeat = 0;
    std::chrono::milliseconds pendingInterval{0};
    // Pause before the answer.
    std::chrono::milliseconds answerDelay{0};
    // Ignore this many commands (counted down as they arrive), then answer again.
    int dropFirst = 0;
    // Send a stale acknowledge first: the answer with the previous request id and inverted payload bytes.
    bool staleAckFirst = false;
    // Answer with the request id plus this (0: the request id), as a forger that never saw the request.
    uint16_t ackIdOffset = 0;
    // Answer from the unspecified address 0.0.0.0 to the limited broadcast, written straight onto the
    // camera's device so that the kernel puts in no source address: a forged answer, never a camera's.
    bool answerFromNoAddress = false;
};

// One datagram the camera received.
struct GEVSimLogEntry {
    // When it arrived.
    std::chrono::steady_clock::time_point at;
    platform::SocketAddress from;
    // False when the datagram is no well-formed GVCP command; `header` is then empty.
    bool valid = false;
    GenTL::GVCP::CommandHeader header;
    std::vector<uint8_t> datagram;
};

// A GigE Vision camera's control side: it answers DISCOVERY, adopts FORCEIP addresses for its MAC, and
// serves READREG, WRITEREG, READMEM and WRITEMEM on its register map, on UDP port 3956 of the network
// namespace in which Start() runs. Every received datagram is logged; faults are switched at run time.
// Later services (stream sender, TCP stream server, firmware port) attach through AddService.
class GEVSimCamera {
public:
    explicit GEVSimCamera(GEVSimConfig config);
    ~GEVSimCamera();
    GEVSimCamera(const GEVSimCamera&) = delete;
    GEVSimCamera& operator=(const GEVSimCamera&) = delete;

    // Opens the socket in the calling thread's network namespace and starts answering.
    std::error_code Start();
    void Stop();

    void SetFaults(const GEVSimFaults& faults);
    GEVSimFaults Faults() const;

    std::vector<GEVSimLogEntry> Log() const;
    // Every datagram the control socket sent (answers, pending and stale acknowledges), oldest first;
    // emptied by ClearLog too.
    std::vector<std::vector<uint8_t>> Sent() const;
    void ClearLog();
    size_t CountCommands(uint16_t command) const;
    // Waits until `count` commands of that kind have arrived since the start or the last ClearLog.
    bool WaitForCommands(uint16_t command, size_t count, std::chrono::milliseconds timeout) const;

    GEVSimRegisterMap& Registers() { return registers_; }
    const GEVSimConfig& Config() const { return config_; }
    // The discovery payload for the camera's current address.
    GenTL::GVCP::DiscoveryPayload DiscoveryPayload() const;
    // Current address, mask and gateway (host order), changed by FORCEIP.
    uint32_t CurrentAddress() const;
    // Where the camera listens: the bound address (the current address when bound to any) and port.
    platform::SocketAddress LocalAddress();

    // The host that holds the control channel privilege, if any. A holder that sends nothing for the
    // heartbeat time-out (register 0x0938, unless heartbeat is disabled in 0x0954) loses it; with
    // `heartbeatOnlyByCCPRead` set, one that reads no CCP for that long.
    std::optional<platform::SocketAddress> ControlOwner();
    // Drops the privilege at once, as a camera does that missed its holder's heartbeat (the holder was
    // paused or cut off longer than the time-out) or that restarted: CCP reads 0, and the former holder
    // is a stranger like any other host.
    void DropControl();

    // Started at once when the camera is running; the camera owns it.
    void AddService(std::unique_ptr<GEVSimService> service);
    // Sends a datagram from the camera's control socket (for services and tests).
    void SendFrom(std::span<const uint8_t> datagram, const platform::SocketAddress& to);

private:
    void Handle(std::span<const uint8_t> datagram, const platform::SocketAddress& from);
    std::vector<uint8_t> Execute(const GenTL::GVCP::ParsedCommand& command,
                                 const platform::SocketAddress& from, platform::SocketAddress& answerTo,
                                 int& copies);
    std::vector<uint8_t> ForceIP(const GenTL::GVCP::ParsedCommand& command,
                                 platform::SocketAddress& answerTo);
    std::vector<uint8_t> ReadRegisters(const GenTL::GVCP::ParsedCommand& command);
    std::vector<uint8_t> WriteRegisters(const GenTL::GVCP::ParsedCommand& command,
                                        const platform::SocketAddress& from);
    // GVCP status of a CCP write by `from`; takes or releases the privilege.
    uint16_t WriteCCP(uint32_t value, const platform::SocketAddress& from);
    // Drops the privilege of a holder whose heartbeat time-out has passed, and restarts the time-out when
    // `from` is the holder and `command` counts as its heartbeat. Called with lock_ held.
    void TrackControl(const platform::SocketAddress* from, const GenTL::GVCP::ParsedCommand* command);
    // Whether the command restarts its sender's heartbeat time-out.
    bool IsHeartbeat(const GenTL::GVCP::ParsedCommand& command) const;
    std::vector<uint8_t> ReadMemory(const GenTL::GVCP::ParsedCommand& command);
    std::vector<uint8_t> WriteMemory(const GenTL::GVCP::ParsedCommand& command);
    void Send(std::span<const uint8_t> datagram, const platform::SocketAddress& to);
    // Sends `datagram` from 0.0.0.0 (GVCP port) to 255.255.255.255:port on the configured device.
    void SendFromNoAddress(std::span<const uint8_t> datagram, uint16_t port);
    // Sleeps unless the camera is stopped meanwhile; false when stopped.
    bool Pause(std::chrono::milliseconds duration);
    void AdoptAddress(uint32_t address, uint32_t mask, uint32_t gateway);

    GEVSimConfig config_;
    GEVSimRegisterMap registers_;
    platform::ReceiveThread receiver_;
    std::vector<std::unique_ptr<GEVSimService>> services_;

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    GEVSimFaults faults_;
    std::vector<GEVSimLogEntry> log_;
    std::vector<std::vector<uint8_t>> sent_;
    uint32_t address_ = 0;
    uint32_t mask_ = 0;
    uint32_t gateway_ = 0;
    std::optional<platform::SocketAddress> controlOwner_;
    std::chrono::steady_clock::time_point controlSeen_;
};

}  // namespace zembrak::sim
