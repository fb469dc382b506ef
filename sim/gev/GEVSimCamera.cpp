/*
 * Simulates a GigE Vision camera on a UDP socket, with faults that can be switched on to test a
 * host. The receiver passes each datagram to Handle, which logs it, updates the control channel's
 * state, applies the faults, and lets Execute build the answer from the register map. Logs,
 * faults, addresses, the control owner and the stop flag are shared between threads under lock_,
 * and changed_ wakes those waiting for a command or sitting out a delay. Start must succeed before
 * anything can be sent, because answers and service traffic leave through the receiver's socket.
 */
#include "sim/gev/GEVSimCamera.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/ByteOrder.h"

namespace zembrak::sim {
namespace GVCP = GenTL::GVCP;
using platform::SocketAddress;

namespace {

// Most significant byte first: 0x01020304 becomes 1, 2, 3, 4.
GVCP::IPv4Bytes WireBytes(uint32_t hostOrder) {
    GVCP::IPv4Bytes bytes{};
    platform::StoreBE32(bytes, 0, hostOrder);
    return bytes;
}

// Reads (get) or sets the IPv4 address or mask of a network device through a socket of its namespace.
bool DeviceAddressIoctl(int fd, const std::string& device, unsigned long request, uint32_t& value) {
    ifreq request_{};
    // One byte of the name field must stay zero as its terminator, so on Linux, where it has 16
    // bytes, a name may have up to 15.
    if (device.empty() || device.size() >= sizeof request_.ifr_name) {
        return false;
    }
    std::memcpy(request_.ifr_name, device.data(), device.size());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(value);
    // The address and mask members of ifreq share one union, so this copy serves the requests for
    // either. A get request ignores what is put in here.
    std::memcpy(&request_.ifr_addr, &address, sizeof address);
    if (::ioctl(fd, request, &request_) != 0) {
        return false;
    }
    std::memcpy(&address, &request_.ifr_addr, sizeof address);
    // Reached only on success, so after a failure the caller's value is unchanged and can serve as
    // a fallback.
    value = ntohl(address.sin_addr.s_addr);
    return true;
}

}  // namespace

// The later members read config_ because the parameter has been moved from. That requires config_
// to be declared ahead of them, as members are built in declaration order.
GEVSimCamera::GEVSimCamera(GEVSimConfig config)
    : config_(std::move(config)),
      registers_(config_),
      address_(config_.address),
      mask_(config_.mask),
      gateway_(config_.gateway) {}

// Services and the receive callback hold a reference to this object, so they are stopped before
// its members are destroyed.
GEVSimCamera::~GEVSimCamera() {
    Stop();
}

// Opens and binds the socket, settles the camera's address, then starts the receiver and after it
// the services. Any error returns before a service has been started. Calling it on a running
// camera restarts it.
std::error_code GEVSimCamera::Start() {
    Stop();
    std::error_code ec;
    platform::Socket socket = platform::Socket::UDP(ec);
    if (ec) {
        return ec;
    }
    // Several simulated cameras may share one namespace; each then hears every broadcast.
    if ((ec = socket.SetReuseAddress(true)) || (ec = socket.SetBroadcast(true))) {
        return ec;
    }
    if (!config_.device.empty() && (ec = socket.BindToDevice(config_.device))) {
        return ec;
    }
    // Binding follows the options because address reuse has to be set before it to have an effect.
    if ((ec = socket.Bind(SocketAddress(config_.bindAddress, config_.port)))) {
        return ec;
    }
    // A configured address of 0 means it is found out here: from the device if one is named, else
    // from the bind address. If a query fails, the bind address or configured mask stays in place.
    if (config_.address == 0) {
        uint32_t address = config_.bindAddress;
        uint32_t mask = config_.mask;
        if (!config_.device.empty()) {
            DeviceAddressIoctl(socket.Fd(), config_.device, SIOCGIFADDR, address);
            DeviceAddressIoctl(socket.Fd(), config_.device, SIOCGIFNETMASK, mask);
        }
        AdoptAddress(address, mask, config_.gateway);
    }
    {
        // Cleared before the receiver starts, since a handler that pauses while the flag is still
        // set would give up at once.
        const std::lock_guard guard(lock_);
        stopping_ = false;
    }
    ec = receiver_.Start(
        std::move(socket), 2048,
        [this](std::span<const uint8_t> data, const SocketAddress& from) { Handle(data, from); });
    if (ec) {
        return ec;
    }
    // Started last because a service may send through the camera, which needs the receiver's
    // socket.
    for (const auto& service : services_) {
        service->Start(*this);
    }
    return {};
}

// Undoes Start in reverse: services end while the socket they send through is still there, the
// last one added first.
void GEVSimCamera::Stop() {
    for (auto it = services_.rbegin(); it != services_.rend(); ++it) {
        (*it)->Stop();
    }
    {
        const std::lock_guard guard(lock_);
        // Set and announced before the receiver is stopped, so a handler waiting in Pause returns
        // early instead of sitting out its delay.
        stopping_ = true;
    }
    changed_.notify_all();
    receiver_.Stop();
}

void GEVSimCamera::AddService(std::unique_ptr<GEVSimService> service) {
    // A service added to a running camera starts at once, as it would have with the camera.
    if (receiver_.Running()) {
        service->Start(*this);
    }
    services_.push_back(std::move(service));
}

void GEVSimCamera::SetFaults(const GEVSimFaults& faults) {
    const std::lock_guard guard(lock_);
    faults_ = faults;
}

GEVSimFaults GEVSimCamera::Faults() const {
    const std::lock_guard guard(lock_);
    return faults_;
}

std::vector<GEVSimLogEntry> GEVSimCamera::Log() const {
    const std::lock_guard guard(lock_);
    return log_;
}

// Both records are emptied together, so CountCommands and WaitForCommands count from zero again.
void GEVSimCamera::ClearLog() {
    const std::lock_guard guard(lock_);
    log_.clear();
    sent_.clear();
}

std::vector<std::vector<uint8_t>> GEVSimCamera::Sent() const {
    const std::lock_guard guard(lock_);
    return sent_;
}

size_t GEVSimCamera::CountCommands(uint16_t command) const {
    const std::lock_guard guard(lock_);
    // The header of an entry that failed to parse was not filled in, so valid has to be tested
    // before the command code.
    return static_cast<size_t>(std::count_if(log_.begin(), log_.end(), [&](const GEVSimLogEntry& e) {
        return e.valid && e.header.command == command;
    }));
}

// Returns true at once if enough matching commands are already logged, and false on timeout.
// Handle logs a command before it looks at the faults, so dropped and unanswered commands count as
// well.
bool GEVSimCamera::WaitForCommands(uint16_t command, size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, timeout, [&] {
        return static_cast<size_t>(std::count_if(log_.begin(), log_.end(), [&](const GEVSimLogEntry& e) {
                   return e.valid && e.header.command == command;
               })) >= count;
    });
}

uint32_t GEVSimCamera::CurrentAddress() const {
    const std::lock_guard guard(lock_);
    return address_;
}

// The port comes from the socket, so a configured port of 0 gives the one the system picked. If
// the socket is bound to the wildcard address, the camera's current address stands in for it.
SocketAddress GEVSimCamera::LocalAddress() {
    std::error_code ec;
    const SocketAddress bound = receiver_.socket().LocalAddress(ec);
    return SocketAddress(bound.Address() != 0 ? bound.Address() : CurrentAddress(), bound.Port());
}

GVCP::DiscoveryPayload GEVSimCamera::DiscoveryPayload() const {
    GVCP::DiscoveryIdentity identity;
    identity.mac = config_.mac;
    identity.classMarker = config_.classMarker;
    {
        // The addresses can change while the camera runs, through AdoptAddress. The rest comes
        // from config_, which no method here changes after construction, so it needs no lock.
        const std::lock_guard guard(lock_);
        identity.address = WireBytes(address_);
        identity.mask = WireBytes(mask_);
        identity.gateway = WireBytes(gateway_);
    }
    identity.manufacturer = config_.vendor;
    identity.model = config_.model;
    identity.version = config_.version;
    identity.manufacturerInfo = config_.manufacturerInfo;
    identity.serial = config_.serial;
    identity.userName = config_.userName;
    return GVCP::BuildDiscoveryPayload(identity);
}

void GEVSimCamera::SendFrom(std::span<const uint8_t> datagram, const SocketAddress& to) {
    Send(datagram, to);
}

// Records the datagram before sending it, so a peer that has received it will find it in Sent. The
// lock is released before the socket call.
void GEVSimCamera::Send(std::span<const uint8_t> datagram, const SocketAddress& to) {
    {
        const std::lock_guard guard(lock_);
        sent_.emplace_back(datagram.begin(), datagram.end());
    }
    receiver_.socket().SendTo(datagram, to);
}

void GEVSimCamera::SendFromNoAddress(std::span<const uint8_t> datagram, uint16_t port) {
    {
        const std::lock_guard guard(lock_);
        sent_.emplace_back(datagram.begin(), datagram.end());
    }
    constexpr size_t kIPHeader = 20;
    constexpr size_t kUDPHeader = 8;
    std::vector<uint8_t> packet(kIPHeader + kUDPHeader + datagram.size(), 0);
    const auto put16 = [&](size_t at, uint16_t value) { platform::StoreBE16(packet, at, value); };
    packet[0] = 0x45;
    // Total length with both headers: a 12-byte datagram gives 20 + 8 + 12 = 40, and the UDP
    // length further down gives 20.
    put16(2, static_cast<uint16_t>(packet.size()));
    packet[8] = 64;
    packet[9] = IPPROTO_UDP;
    std::fill_n(packet.begin() + 16, 4, 0xFF);  // to 255.255.255.255 from 0.0.0.0
    // The header checksum is the complement of the one's complement sum of its 16-bit words, taken
    // while the checksum field is still zero. With a 12-byte datagram the words add up to 0x28537,
    // folding the carry gives 0x8539, and the complement stored is 0x7AC6.
    uint32_t sum = 0;
    for (size_t i = 0; i < kIPHeader; i += 2) {
        sum += platform::LoadBE16(packet, i);
    }
    while (sum > 0xFFFF) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    put16(10, static_cast<uint16_t>(~sum));
    put16(kIPHeader, GVCP::kPort);
    put16(kIPHeader + 2, port);
    put16(kIPHeader + 4, static_cast<uint16_t>(kUDPHeader + datagram.size()));
    std::copy(datagram.begin(), datagram.end(), packet.begin() + kIPHeader + kUDPHeader);  // no checksum

    // With SOCK_DGRAM the kernel writes the Ethernet header from the address below, so the packet
    // starts at the IP header.
    const platform::Socket raw(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP)));
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_IP);
    to.sll_ifindex = static_cast<int>(::if_nametoindex(config_.device.c_str()));
    to.sll_halen = ETH_ALEN;
    std::fill_n(to.sll_addr, ETH_ALEN, 0xFF);
    // Opening a packet socket needs a privilege, and an unknown or empty device name has index 0.
    // In either case nothing goes out, though the datagram is already in the sent list.
    if (raw.IsOpen() && to.sll_ifindex != 0) {
        (void)::sendto(raw.Fd(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                       sizeof to);
    }
}

// Waits for the duration and returns true, or returns false as soon as Stop is called. A caller
// that gets false should drop what it was doing.
bool GEVSimCamera::Pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(lock_);
    return !changed_.wait_for(lock, duration, [&] { return stopping_; });
}

// The address is kept twice: in the members, from which discovery answers are built, and in the
// registers a host can read. Changes should go through here so that both agree.
void GEVSimCamera::AdoptAddress(uint32_t address, uint32_t mask, uint32_t gateway) {
    {
        const std::lock_guard guard(lock_);
        address_ = address;
        mask_ = mask;
        gateway_ = gateway;
    }
    registers_.SetU32(GEVSimRegisterMap::kCurrentIP, address);
    registers_.SetU32(GEVSimRegisterMap::kCurrentMask, mask);
    registers_.SetU32(GEVSimRegisterMap::kCurrentGateway, gateway);
}

// Takes one datagram from log entry to answer. The order matters: the command is logged and
// counted as a sign of life first, then faults may swallow or delay it, then it is executed, and
// last the finished answer is damaged as asked.
void GEVSimCamera::Handle(std::span<const uint8_t> datagram, const SocketAddress& from) {
    const auto command = GVCP::ParseCommand(datagram);
    {
        const std::lock_guard guard(lock_);
        GEVSimLogEntry entry;
        entry.at = std::chrono::steady_clock::now();
        entry.from = from;
        entry.valid = command.has_value();
        if (command) {
            entry.header = command->header;
        }
        entry.datagram.assign(datagram.begin(), datagram.end());
        log_.push_back(std::move(entry));
        if (command) {
            // Done before the faults are applied, so a command that is then dropped still keeps
            // its sender's control alive. It also ends an expired control before WriteCCP looks at
            // the owner.
            TrackControl(&from, &*command);
        }
    }
    changed_.notify_all();
    if (!command) {
        return;
    }

    const GEVSimFaults all = Faults();
    // A filter of 0 lets the faults apply to every command; otherwise commands with another code
    // get a default set.
    const bool faulty = all.onlyCommand == 0 || all.onlyCommand == command->header.command;
    const GEVSimFaults faults = faulty ? all : GEVSimFaults{};
    if (faults.silent) {
        return;
    }
    if (faults.dropFirst > 0) {
        const std::lock_guard guard(lock_);
        // The local copy may be out of date, so the shared count is tested again under the lock
        // and lowered there. A count of 2 swallows two matching commands and lets the third
        // through.
        if (faults_.dropFirst > 0) {
            --faults_.dropFirst;
            return;
        }
    }
    const bool discovery = command->header.command == GVCP::DISCOVERY_CMD;
    // Discovery is answered even without the flag, and so is a command for which an error status
    // has been set.
    if (!discovery && (command->header.flags & GVCP::kFlagAckRequired) == 0 && faults.errorStatus == 0) {
        // Without an acknowledge request the command is still carried out, silently.
        SocketAddress ignored;
        int copies = 0;
        Execute(*command, from, ignored, copies);
        return;
    }
    // Sends one pending acknowledge plus the repeats: pendingRepeat = 2 gives three. The command
    // itself runs afterwards, so a stop during these waits leaves it undone.
    if (faults.pendingMs != 0) {
        Send(GVCP::BuildPendingAck(command->header.requestId, faults.pendingMs), from);
        for (int i = 0; i < faults.pendingRepeat; ++i) {
            if (!Pause(faults.pendingInterval)) {
                return;
            }
            Send(GVCP::BuildPendingAck(command->header.requestId, faults.pendingMs), from);
        }
    }
    if (faults.answerDelay.count() > 0 && !Pause(faults.answerDelay)) {
        return;
    }

    SocketAddress answerTo = from;
    int copies = 1;
    std::vector<uint8_t> answer;
    // The error takes the place of execution, so registers and addresses keep their values.
    if (faults.errorStatus != GVCP::STATUS_SUCCESS) {
        answer = GVCP::BuildErrorAck(command->header.command, command->header.requestId, faults.errorStatus);
    } else {
        answer = Execute(*command, from, answerTo, copies);
    }
    // Empty means no answer at all, as for a FORCEIP meant for another camera.
    if (answer.empty()) {
        return;
    }
    if (faults.malformed) {
        // Spoils two header fields: the answer code is raised by 2, and the length claims 16 bytes
        // more than follow.
        platform::StoreBE16(answer, 2, static_cast<uint16_t>(platform::LoadBE16(answer, 2) + 2));
        platform::StoreBE16(answer, 4, static_cast<uint16_t>(answer.size() - GVCP::kHeaderSize + 16));
    }
    if (faults.ackIdOffset != 0 && answer.size() >= GVCP::kHeaderSize) {
        // The sum is cut to 16 bits, so id 0xFFFF with an offset of 1 goes out as 0.
        platform::StoreBE16(answer, 6, static_cast<uint16_t>(command->header.requestId + faults.ackIdOffset));
    }
    // The length field is not adjusted, so the header announces more than arrives.
    if (faults.truncateTo != 0 && faults.truncateTo < answer.size()) {
        answer.resize(faults.truncateTo);
    }
    // Sends an extra answer first, carrying the previous request id and an inverted payload. A
    // host that fails to compare ids would take in visibly wrong data.
    if (faults.staleAckFirst && answer.size() >= GVCP::kHeaderSize) {
        std::vector<uint8_t> stale = answer;
        platform::StoreBE16(stale, 6, static_cast<uint16_t>(command->header.requestId - 1));
        for (size_t i = GVCP::kHeaderSize; i < stale.size(); ++i) {
            stale[i] = static_cast<uint8_t>(~stale[i]);
        }
        Send(stale, answerTo);
    }
    for (int i = 0; i < copies; ++i) {
        if (faults.answerFromNoAddress) {
            SendFromNoAddress(answer, answerTo.Port());
        } else {
            Send(answer, answerTo);
        }
    }
}

// Carries out one command and returns its acknowledge. The caller presets answerTo and copies:
// discovery may change both, FORCEIP may change answerTo, and the rest leave them alone.
std::vector<uint8_t> GEVSimCamera::Execute(const GVCP::ParsedCommand& command, const SocketAddress& from,
                                           SocketAddress& answerTo, int& copies) {
    switch (command.header.command) {
        case GVCP::DISCOVERY_CMD:
            // A setting of 0 or below sends no discovery answer, so the camera stays hidden from a
            // search.
            copies = std::max(config_.discoveryAnswers, 0);
            if (config_.broadcastDiscoveryAnswer) {
                answerTo = SocketAddress::LimitedBroadcast(from.Port());
            }
            return GVCP::BuildDiscoveryAck(command.header.requestId, DiscoveryPayload());
        case GVCP::FORCEIP_CMD:
            return ForceIP(command, answerTo);
        case GVCP::READREG_CMD:
            return ReadRegisters(command);
        case GVCP::WRITEREG_CMD:
            return WriteRegisters(command, from);
        case GVCP::READMEM_CMD:
            return ReadMemory(command);
        case GVCP::WRITEMEM_CMD:
            return WriteMemory(command);
        default:
            return GVCP::BuildErrorAck(command.header.command, command.header.requestId,
                                       GVCP::STATUS_NOT_IMPLEMENTED);
    }
}

std::vector<uint8_t> GEVSimCamera::ForceIP(const GVCP::ParsedCommand& command, SocketAddress& answerTo) {
    const auto fields = GVCP::ParseForceIP(command);
    // FORCEIP can reach many cameras by broadcast, so one with another MAC address stays silent
    // rather than reporting an error. A command that cannot be parsed is treated the same way.
    if (!fields || fields->mac != config_.mac) {
        return {};
    }
    const uint32_t address = platform::LoadBE32(fields->address);
    // Address 0 changes nothing but is still acknowledged.
    if (address != 0) {
        const uint32_t mask = platform::LoadBE32(fields->mask);
        if (config_.manageDeviceAddress) {
            // Copies are passed because the ioctl helper writes its result back into them.
            uint32_t value = address;
            uint32_t maskValue = mask;
            const int fd = receiver_.socket().Fd();
            // The address goes first: on Linux setting it also gives the device a default mask,
            // which the second call replaces.
            DeviceAddressIoctl(fd, config_.device, SIOCSIFADDR, value);
            DeviceAddressIoctl(fd, config_.device, SIOCSIFNETMASK, maskValue);
        }
        AdoptAddress(address, mask, platform::LoadBE32(fields->gateway));
    }
    // The host may sit on another subnet now: answer by broadcast when the command allows it.
    if ((command.header.flags & GVCP::kFlagBroadcastAck) != 0) {
        answerTo = SocketAddress::LimitedBroadcast(answerTo.Port());
    }
    return GVCP::BuildForceIPAck(command.header.requestId);
}

std::vector<uint8_t> GEVSimCamera::ReadRegisters(const GVCP::ParsedCommand& command) {
    const uint16_t id = command.header.requestId;
    const auto addresses = GVCP::ParseReadReg(command);
    if (!addresses) {
        return GVCP::BuildErrorAck(command.header.command, id, GVCP::STATUS_INVALID_PARAMETER);
    }
    std::vector<uint8_t> values;
    for (const uint32_t address : *addresses) {
        std::array<uint8_t, 4> value{};
        // Alignment is tested before the register map is asked, so address 6 fails with
        // BAD_ALIGNMENT whether or not it exists.
        const uint16_t status =
            (address % 4 != 0) ? uint16_t{GVCP::STATUS_BAD_ALIGNMENT} : registers_.Read(address, value);
        if (status != GVCP::STATUS_SUCCESS) {
            // The values read so far go back with the status of the first failing register.
            return GVCP::BuildReadRegAck(id, values, status);
        }
        values.insert(values.end(), value.begin(), value.end());
    }
    return GVCP::BuildReadRegAck(id, values);
}

std::optional<SocketAddress> GEVSimCamera::ControlOwner() {
    const std::lock_guard guard(lock_);
    // Without a sender this just checks for expiry, so a host that has gone quiet is not reported
    // as owner even if no command has come in since.
    TrackControl(nullptr, nullptr);
    return controlOwner_;
}

// Takes control away at once, without waiting for the heartbeat timeout, and clears the register
// so a host reading it sees the loss.
void GEVSimCamera::DropControl() {
    const std::lock_guard guard(lock_);
    controlOwner_.reset();
    registers_.SetU32(GEVSimRegisterMap::kCCP, 0);
}

// Tells whether a command renews control. Normally any command does; with heartbeatOnlyByCCPRead
// it must be a register read whose address list includes CCP.
bool GEVSimCamera::IsHeartbeat(const GVCP::ParsedCommand& command) const {
    if (!config_.heartbeatOnlyByCCPRead) {
        return true;
    }
    const auto addresses = GVCP::ParseReadReg(command);
    return addresses &&
           std::find(addresses->begin(), addresses->end(), GEVSimRegisterMap::kCCP) != addresses->end();
}

// Ends control that has timed out, or renews it when the command comes from the owner. The caller
// must hold lock_. Null arguments ask for the expiry check alone.
void GEVSimCamera::TrackControl(const SocketAddress* from, const GVCP::ParsedCommand* command) {
    if (!controlOwner_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const bool heartbeatDisabled = (registers_.ReadU32(GEVSimRegisterMap::kGVCPConfiguration) & 1u) != 0;
    const auto timeout = std::chrono::milliseconds(registers_.ReadU32(GEVSimRegisterMap::kHeartbeatTimeout));
    // Checked before renewal, so a late command cannot revive lost control. With a timeout of 3000
    // ms, a gap of exactly 3000 still counts as in time. With the disable bit set, control does
    // not expire.
    if (!heartbeatDisabled && now - controlSeen_ > timeout) {
        controlOwner_.reset();
        registers_.SetU32(GEVSimRegisterMap::kCCP, 0);
        return;
    }
    if (from != nullptr && *from == *controlOwner_ && command != nullptr && IsHeartbeat(*command)) {
        controlSeen_ = now;
    }
}

uint16_t GEVSimCamera::WriteCCP(uint32_t value, const SocketAddress& from) {
    {
        const std::lock_guard guard(lock_);
        // The present owner may write again, for example to change its access mode or release
        // control; another sender is refused until then.
        if (controlOwner_ && *controlOwner_ != from) {
            return GVCP::STATUS_ACCESS_DENIED;
        }
        // Either of the two lowest bits claims control: 1, 2 and 3 take it, while 0 or 4 gives it
        // up.
        if ((value & 3u) != 0) {
            controlOwner_ = from;
            controlSeen_ = std::chrono::steady_clock::now();
        } else {
            controlOwner_.reset();
        }
    }
    std::array<uint8_t, 4> raw{};
    platform::StoreBE32(raw, 0, value);
    return registers_.Write(GEVSimRegisterMap::kCCP, raw);
}

std::vector<uint8_t> GEVSimCamera::WriteRegisters(const GVCP::ParsedCommand& command,
                                                  const SocketAddress& from) {
    const uint16_t id = command.header.requestId;
    const auto writes = GVCP::ParseWriteReg(command);
    if (!writes) {
        return GVCP::BuildErrorAck(command.header.command, id, GVCP::STATUS_INVALID_PARAMETER);
    }
    // Writes take effect in order and are not undone. If the third of five fails, the first two
    // stay and the acknowledge carries index 2, the number that succeeded.
    for (size_t i = 0; i < writes->size(); ++i) {
        const auto& write = (*writes)[i];
        std::array<uint8_t, 4> value{};
        platform::StoreBE32(value, 0, write.value);
        // CCP goes through WriteCCP, because a plain register write would leave the control owner
        // unchanged.
        const uint16_t status = (write.address % 4 != 0) ? uint16_t{GVCP::STATUS_BAD_ALIGNMENT}
                                : write.address == GEVSimRegisterMap::kCCP
                                    ? WriteCCP(write.value, from)
                                    : registers_.Write(write.address, value);
        if (status != GVCP::STATUS_SUCCESS) {
            return GVCP::BuildWriteRegAck(id, static_cast<uint16_t>(i), status);
        }
    }
    return GVCP::BuildWriteRegAck(id, static_cast<uint16_t>(writes->size()));
}

std::vector<uint8_t> GEVSimCamera::ReadMemory(const GVCP::ParsedCommand& command) {
    const uint16_t id = command.header.requestId;
    const auto read = GVCP::ParseReadMem(command);
    // The count comes from the host, so it is limited before it sets the size of the buffer.
    if (!read || read->count == 0 || read->count > GVCP::kMaxMemoryBlock) {
        return GVCP::BuildErrorAck(command.header.command, id, GVCP::STATUS_INVALID_PARAMETER);
    }
    if (config_.requireAlignedMemory && (read->address % 4 != 0 || read->count % 4 != 0)) {
        return GVCP::BuildErrorAck(command.header.command, id, GVCP::STATUS_BAD_ALIGNMENT);
    }
    // The size of this buffer tells the register map how many bytes to read.
    std::vector<uint8_t> data(read->count);
    const uint16_t status = registers_.Read(read->address, data);
    if (status != GVCP::STATUS_SUCCESS) {
        return GVCP::BuildErrorAck(command.header.command, id, status);
    }
    return GVCP::BuildReadMemAck(id, read->address, data);
}

std::vector<uint8_t> GEVSimCamera::WriteMemory(const GVCP::ParsedCommand& command) {
    const uint16_t id = command.header.requestId;
    const auto write = GVCP::ParseWriteMem(command);
    if (!write || write->data.empty()) {
        return GVCP::BuildErrorAck(command.header.command, id, GVCP::STATUS_INVALID_PARAMETER);
    }
    if (config_.requireAlignedMemory && (write->address % 4 != 0 || write->data.size() % 4 != 0)) {
        // Unlike a bad parameter, a failure from here on is reported in a regular write
        // acknowledge with 0 bytes written.
        return GVCP::BuildWriteMemAck(id, 0, GVCP::STATUS_BAD_ALIGNMENT);
    }
    const uint16_t status = registers_.Write(write->address, write->data);
    if (status != GVCP::STATUS_SUCCESS) {
        return GVCP::BuildWriteMemAck(id, 0, status);
    }
    // The data came in a single UDP datagram, so its size fits into 16 bits.
    return GVCP::BuildWriteMemAck(id, static_cast<uint16_t>(write->data.size()));
}

}  // namespace zembrak::sim
