#include "gentl/zbk/ZBKCommandClient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <utility>

#include "gentl/zbk/ZBKCodec.h"
#include "platform/ByteOrder.h"
#include "platform/Clock.h"

namespace zembrak::GenTL {

namespace codec = ZBKCodec;

ZBKCommandClient::ZBKCommandClient() : frame_(codec::kFrameBufferSize + codec::kMaxDatagramSize) {}

ZBKCommandClient::~ZBKCommandClient() {
    CloseCommand();
    if (IsStreamOpen()) {
        CloseStream();
    }
}

// ---- Commands ----------------------------------------------------------------------------------------

ZBKCommandResult ZBKCommandClient::SendCommand(std::string_view text) {
    std::string reply;
    return SendCommand(text, reply);
}

ZBKCommandResult ZBKCommandClient::SendCommand(std::string_view text, std::string& reply,
                                               const codec::ReplyShape& shape) {
    const platform::MutexLock lock(commandLock_);
    return ExchangeLocked(text, reply, shape);
}

std::string ZBKCommandClient::LastReply() const {
    const platform::MutexLock lock(commandLock_);
    return lastReply_;
}

uint64_t ZBKCommandClient::DroppedReplies() const {
    const platform::MutexLock lock(commandLock_);
    return droppedReplies_;
}

ZBKCommandResult ZBKCommandClient::GetBracketInfo(int32_t index, ZBKBracketInfo& out) {
    out = {};
    const platform::MutexLock lock(commandLock_);
    std::string reply;
    if (const auto r = ExchangeLocked(codec::GetBracketInfoText(index), reply, codec::FixedReply(4));
        r != ZBKCommandResult::Success) {
        return r;
    }
    return codec::ParseBracketInfo(reply, out);
}

ZBKCommandResult ZBKCommandClient::GetSerialNumber(std::string& out) {
    const platform::MutexLock lock(commandLock_);
    std::string reply;
    if (const auto r = ExchangeLocked("GetSerialNumber", reply, codec::FixedReply(2));
        r != ZBKCommandResult::Success) {
        return r;
    }
    std::string serial;
    if (const auto r = codec::ParseSerialNumber(reply, serial); r != ZBKCommandResult::Success) {
        return r;
    }
    serialNumber_ = serial;
    out = std::move(serial);
    return ZBKCommandResult::Success;
}

ZBKCommandResult ZBKCommandClient::SetNetworkConfig(const ZBKNetworkConfig& c) {
    std::string text;
    if (const auto r = codec::SetNetworkConfigText(c, text); r != ZBKCommandResult::Success) {
        return r;
    }
    const platform::MutexLock lock(commandLock_);
    return SendSetting(text, network_, c);
}

ZBKCommandResult ZBKCommandClient::SetCustomOSDText(const ZBKOSDText& t) {
    std::string text;
    if (const auto r = codec::SetCustomOSDTextText(t, text); r != ZBKCommandResult::Success) {
        return r;
    }
    const platform::MutexLock lock(commandLock_);
    return SendSetting(text, osdText_, t);
}

// ---- Cached state ----------------------------------------------------------------------------------

ZBKCommandClient::Cached<ZBKOSDText> ZBKCommandClient::OSDText() const {
    const platform::MutexLock lock(commandLock_);
    return osdText_;
}
ZBKCommandClient::Cached<ZBKNetworkConfig> ZBKCommandClient::Network() const {
    const platform::MutexLock lock(commandLock_);
    return network_;
}

void ZBKCommandClient::StoreOSDText(const Cached<ZBKOSDText>& t) {
    const platform::MutexLock lock(commandLock_);
    osdText_ = t;
}

void ZBKCommandClient::StoreNetwork(const Cached<ZBKNetworkConfig>& c) {
    const platform::MutexLock lock(commandLock_);
    network_ = c;
}

std::string ZBKCommandClient::SerialNumber() const {
    const platform::MutexLock lock(commandLock_);
    return serialNumber_;
}

void ZBKCommandClient::SetSerialNumber(std::string serial) {
    const platform::MutexLock lock(commandLock_);
    serialNumber_ = std::move(serial);
}

std::string ZBKCommandClient::ModelName() const {
    const platform::MutexLock lock(commandLock_);
    return modelName_;
}

void ZBKCommandClient::SetModel(std::string name, int32_t lensType, int32_t sensorType) {
    const platform::MutexLock lock(commandLock_);
    modelName_ = std::move(name);
    lensType_ = lensType;
    sensorType_ = sensorType;
}

int32_t ZBKCommandClient::LensType() const {
    const platform::MutexLock lock(commandLock_);
    return lensType_;
}

int32_t ZBKCommandClient::SensorType() const {
    const platform::MutexLock lock(commandLock_);
    return sensorType_;
}

ZBKLensSteps ZBKCommandClient::LensSteps() const {
    const platform::MutexLock lock(commandLock_);
    return lensSteps_;
}

void ZBKCommandClient::SetLensSteps(const ZBKLensSteps& steps) {
    const platform::MutexLock lock(commandLock_);
    lensSteps_ = steps;
}

ZBKZoomPresets ZBKCommandClient::ZoomPresets() const {
    const platform::MutexLock lock(commandLock_);
    return zoomPresets_;
}

void ZBKCommandClient::SetZoomPresets(const ZBKZoomPresets& presets) {
    const platform::MutexLock lock(commandLock_);
    zoomPresets_ = presets;
}

ZBKCommandResult ZBKCommandClient::FindModelByCode(uint8_t code) {
    if (const auto* model = ZBKModelTable::FindByCode(code)) {
        SetModel(std::string(model->name), model->lensType, model->sensorType);
        return ZBKCommandResult::Success;
    }
    SetModel("Unknown", ZBKModelTable::kUnknownType, ZBKModelTable::kUnknownType);
    return ZBKCommandResult::InvalidValue;
}

ZBKCommandResult ZBKCommandClient::FindModelByName(std::string_view name) {
    if (const auto* model = ZBKModelTable::FindByName(name)) {
        SetModel(std::string(model->name), model->lensType, model->sensorType);
        return ZBKCommandResult::Success;
    }
    SetModel(std::string(name), ZBKModelTable::kUnknownType, ZBKModelTable::kUnknownType);
    return ZBKCommandResult::InvalidValue;
}

ZBKModelTable::FocusLimits ZBKCommandClient::LensCurve(int32_t zoom) {
    return ZBKModelTable::LensCurve(zoom);
}

void ZBKCommandClient::LoadZoomPresets(std::string_view serial, const std::filesystem::path& dataDirectory) {
    SetSerialNumber(std::string(serial));
    if (dataDirectory.empty()) {
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(ZBKModelTable::ZoomPresetFolder(dataDirectory), ec);
    const auto file = ZBKModelTable::ZoomPresetFile(dataDirectory, serial);
    std::ifstream in;
    if (file && std::filesystem::is_regular_file(*file, ec)) {
        in.open(*file, std::ios::binary);
    }
    if (!in.is_open()) {
        SetZoomPresets(ZBKModelTable::DefaultZoomPresets());
        return;
    }
    // Five short lines; anything beyond a few KiB is not a preset file.
    constexpr std::streamsize kMaxPresetFile = 4096;
    std::string text(static_cast<size_t>(kMaxPresetFile), '\0');
    in.read(text.data(), kMaxPresetFile);
    text.resize(static_cast<size_t>(in.gcount()));
    ZBKZoomPresets presets = ZoomPresets();
    ZBKModelTable::ParseZoomPresets(text, presets);
    SetZoomPresets(presets);
}

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kConnectTimeout{3000};
constexpr milliseconds kReplyTimeout{3000};
// A reply line without its line end is whole once the camera has been quiet this long; a line that does
// not fit its command waits as long for one that does.
constexpr milliseconds kReplyGap{250};
// More unanswered bytes than any run of late reply lines: the whole lot is one stale reply.
constexpr size_t kMaxStaleReplyBytes = 64 * 1024;
// An answer on the frame channel that a fetch gave up on and that has shown no byte for this long is lost:
// the camera forgot the request, or the rest of its answer. The camera gets as long as for a command reply,
// whatever the time-outs of the fetches that wait meanwhile: a caller's short time-out says nothing about
// the camera, and counting by it would have a GetImage(0) poller reconnect at every call.
constexpr milliseconds kOwedAnswerSilence = kReplyTimeout;
// New connections to the frame port are begun no closer together than this, so that a camera that refuses
// them, or closes each at once, is not asked again at every fetch of a tight loop; as long as the stream
// threads of the other network families wait after a failed attempt.
constexpr milliseconds kReconnectPause{1000};
// Pending bytes after a bad frame are drained until the line has been quiet this long.
constexpr milliseconds kDrainQuiet{20};
constexpr int64_t kMaxDrainBytes = 8 * 1024 * 1024;
constexpr int kTCPStreamBuffer = 3145728;
constexpr int kUDPStreamBuffer = 6291456;

std::span<const uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

int ErrorValue(const platform::IOResult& r) {
    return r.error ? r.error.value() : static_cast<int>(r.status);
}

ZBKCommandResult FromFrameIO(const platform::IOResult& r) {
    if (r.Ok()) {
        return ZBKCommandResult::Success;
    }
    return r.status == platform::IOStatus::Timeout ? ZBKCommandResult::FrameTimeout
                                                   : ZBKCommandResult::SocketError;
}

// Reads and throws away what arrives until the socket has been quiet for `quiet` (or the bound is reached).
// Returns how the last receive ended, so that callers can tell a closed peer.
platform::IOStatus Drain(platform::Socket& socket, milliseconds quiet) {
    std::array<uint8_t, 4096> scratch{};
    int64_t drained = 0;
    for (;;) {
        const auto r = socket.Receive(scratch, quiet);
        if (!r.Ok() || drained >= kMaxDrainBytes) {
            return r.status;
        }
        drained += static_cast<int64_t>(r.bytes);
    }
}

// A TCP socket for the frame channel, its receive buffer set before it connects so that the window the
// camera sees is the large one from the start.
platform::Socket FrameSocketTCP(std::error_code& ec) {
    platform::Socket socket = platform::Socket::TCP(ec);
    if (!ec && socket.SetReceiveBufferSize(kTCPStreamBuffer, ec) == 0) {
        std::printf("Set socket option fail.\n");
        ec.clear();
    }
    return socket;
}

int64_t Unsigned(int32_t word) {
    return static_cast<int64_t>(static_cast<uint32_t>(word));
}

}  // namespace

// ---- Command connection ------------------------------------------------------------------------------

ZBKCommandResult ZBKCommandClient::Connect(std::string_view ip) {
    const platform::MutexLock lock(commandLock_);
    command_.Close();
    received_.clear();
    const auto address = platform::SocketAddress::Parse(ip, codec::kCommandPort);
    if (!address) {
        return ZBKCommandResult::SocketError;
    }
    std::error_code ec;
    platform::Socket socket = platform::Socket::TCP(ec);
    if (ec) {
        std::printf("socket() failed. WSAGetLastError=%d\n", ec.value());
        return ZBKCommandResult::SocketError;
    }
    if (socket.Connect(*address, kConnectTimeout)) {
        return ZBKCommandResult::SocketError;
    }
    command_ = std::move(socket);
    return ZBKCommandResult::Success;
}

void ZBKCommandClient::CloseCommand() {
    const platform::MutexLock lock(commandLock_);
    command_.Close();
    received_.clear();
}

bool ZBKCommandClient::IsConnected() const {
    const platform::MutexLock lock(commandLock_);
    return command_.IsOpen();
}

void ZBKCommandClient::DropStaleReplies() {
    // Everything that has arrived by now belongs to earlier exchanges (a late or over-long reply).
    std::array<uint8_t, 1024> chunk{};
    for (;;) {
        const auto r = command_.Receive(chunk, milliseconds(0));
        if (!r.Ok()) {
            if (r.status == platform::IOStatus::Closed) {
                command_.Close();
            }
            break;
        }
        received_.append(reinterpret_cast<const char*>(chunk.data()), r.bytes);
        if (received_.size() > kMaxStaleReplyBytes) {
            received_.clear();
            ++droppedReplies_;
        }
    }
    while (const auto line = TakeReplyLine()) {
        droppedReplies_ += line->empty() ? 0 : 1;
    }
    if (!codec::TrimLineEnd(received_).empty()) {
        ++droppedReplies_;
    }
    received_.clear();
}

std::optional<std::string> ZBKCommandClient::TakeReplyLine() {
    size_t length = received_.find('\n');
    if (length != std::string::npos) {
        ++length;
    } else if (received_.size() >= codec::kMaxReplyBytes) {
        length = codec::kMaxReplyBytes;
    } else {
        return std::nullopt;
    }
    std::string line(codec::TrimLineEnd(std::string_view(received_).substr(0, length)));
    received_.erase(0, length);
    return line;
}

ZBKCommandResult ZBKCommandClient::ReceiveReplyLocked(const codec::ReplyShape& shape, std::string& line) {
    const platform::Deadline deadline(kReplyTimeout);
    // A complete line that does not fit the command: a stale line when another follows it closely,
    // else (a camera whose answer looks odd) the answer after all.
    std::optional<std::string> misfit;
    const auto accept = [&](std::string answer) {
        line = std::move(answer);
        return ZBKCommandResult::Success;
    };
    std::array<uint8_t, codec::kMaxReplyBytes> chunk{};
    for (;;) {
        while (auto next = TakeReplyLine()) {
            if (codec::ReplyFits(shape, *next)) {
                droppedReplies_ += misfit && !misfit->empty() ? 1 : 0;
                return accept(std::move(*next));
            }
            droppedReplies_ += misfit && !misfit->empty() ? 1 : 0;
            misfit = std::move(next);
        }
        if (!misfit && codec::ReplyWhole(shape, received_)) {
            return accept(std::exchange(received_, std::string()));
        }
        // Without its line end a reply is whole once the camera stays quiet for a short gap.
        const bool gap = misfit || !received_.empty();
        const auto r =
            command_.Receive(chunk, gap ? std::min(kReplyGap, deadline.Remaining()) : deadline.Remaining());
        if (r.Ok()) {
            received_.append(reinterpret_cast<const char*>(chunk.data()), r.bytes);
            continue;
        }
        if (r.status == platform::IOStatus::Timeout && gap) {
            std::string partial(codec::TrimLineEnd(std::exchange(received_, std::string())));
            if (!misfit) {
                return accept(std::move(partial));
            }
            if (codec::ReplyFits(shape, partial)) {
                droppedReplies_ += misfit->empty() ? 0 : 1;
                return accept(std::move(partial));
            }
            received_ = std::move(partial);
            return accept(std::move(*misfit));
        }
        std::printf("Command Recv Failed, Error code - :%d \n", ErrorValue(r));
        if (r.status == platform::IOStatus::Closed) {
            // A camera that hangs up mid-exchange has not answered; the connection is gone.
            command_.Close();
            received_.clear();
        }
        return ZBKCommandResult::SocketError;
    }
}

ZBKCommandResult ZBKCommandClient::ExchangeLocked(std::string_view text, std::string& reply,
                                                  const codec::ReplyShape& shape) {
    reply.clear();
    if (!command_.IsOpen()) {
        return ZBKCommandResult::NotConnected;
    }
    std::string line;
    if (codec::BuildCommandLine(text, line) != ZBKCommandResult::Success) {
        return ZBKCommandResult::InvalidValue;
    }
    lastReply_.clear();
    // Left in the socket, an earlier exchange's lines would shift every later reply by one command.
    DropStaleReplies();
    if (!command_.IsOpen()) {
        std::printf("Command Send Failed, Error code - :%d \n", static_cast<int>(platform::IOStatus::Closed));
        return ZBKCommandResult::SocketError;
    }
    const auto sent = command_.SendAll(Bytes(line), kReplyTimeout);
    if (!sent.Ok()) {
        std::printf("Command Send Failed, Error code - :%d \n", ErrorValue(sent));
        return ZBKCommandResult::SocketError;
    }
    if (const auto r = ReceiveReplyLocked(shape, lastReply_); r != ZBKCommandResult::Success) {
        return r;
    }
    reply = lastReply_;
    return codec::ClassifyReply(reply);
}

// ---- Frame channel -----------------------------------------------------------------------------------

ZBKCommandResult ZBKCommandClient::QueryStreamMode(int32_t& mode) {
    std::string reply;
    const auto r = SendCommand("GetTCPStreamMode", reply);
    int32_t value = -1;
    if (r == ZBKCommandResult::Success) {
        if (const auto parsed = codec::ReplyInt1(reply, value); parsed != ZBKCommandResult::Success) {
            return parsed;
        }
    } else if (r != ZBKCommandResult::CommandNotFound) {
        return r;
    }
    SetStreamMode(value);
    mode = value;
    return ZBKCommandResult::Success;
}

void ZBKCommandClient::SetUDPPortRange(uint16_t first, uint16_t count) {
    const platform::MutexLock lock(streamLock_);
    udpFirstPort_ = first;
    udpPortCount_ = count;
}

bool ZBKCommandClient::IsStreamOpen() const {
    return udpMode_.load() ? udpOpen_.load() : tcpOpen_.load();
}

std::span<const uint8_t> ZBKCommandClient::Frame() const {
    return std::span<const uint8_t>(frame_).first(frameLength_);
}

ZBKCommandResult ZBKCommandClient::OpenTCPStream(std::string_view ip) {
    const platform::MutexLock lock(streamLock_);
    EndCancel();
    tcpStream_.Close();
    tcpOpen_ = false;
    tcpReopen_ = false;
    tcpConnecting_ = false;
    answer_ = TCPAnswer{};
    const auto address = platform::SocketAddress::Parse(ip, codec::kFramePort);
    if (!address) {
        return ZBKCommandResult::SocketError;
    }
    std::error_code ec;
    platform::Socket socket = FrameSocketTCP(ec);
    if (ec) {
        return ZBKCommandResult::SocketError;
    }
    // The first new connection after this one, should the camera close it, is made at once.
    tcpAttemptAt_ = {};
    if (socket.Connect(*address, kConnectTimeout)) {
        return ZBKCommandResult::SocketError;
    }
    camera_ = address->WithPort(0);
    tcpStream_ = std::move(socket);
    tcpOpen_ = true;
    return ZBKCommandResult::Success;
}

ZBKCommandResult ZBKCommandClient::OpenUDPStream(std::string_view ip) {
    const platform::MutexLock lock(streamLock_);
    EndCancel();
    udpStream_.Close();
    udpOpen_ = false;
    udpPort_ = 0;
    udpOwed_ = 0;
    udpNextHeader_.reset();
    const auto address = platform::SocketAddress::Parse(ip, codec::kFramePort);
    if (!address) {
        return ZBKCommandResult::SocketError;
    }
    std::error_code ec;
    platform::Socket socket = platform::Socket::UDP(ec);
    if (ec) {
        return ZBKCommandResult::SocketError;
    }
    uint16_t bound = 0;
    for (uint32_t port = udpFirstPort_; port < uint32_t{udpFirstPort_} + udpPortCount_ && port <= 65535;
         ++port) {
        if (!socket.Bind(platform::SocketAddress::Any(static_cast<uint16_t>(port)))) {
            bound = static_cast<uint16_t>(port);
            break;
        }
    }
    if (bound == 0) {
        return ZBKCommandResult::SocketError;
    }
    // Before the announcement, so that the first frames already find the large buffer.
    if (socket.SetReceiveBufferSize(kUDPStreamBuffer, ec) == 0) {
        std::printf("Set socket option fail.\n");
        return ZBKCommandResult::SocketError;
    }
    platform::Socket announcer = platform::Socket::UDP(ec);
    if (ec) {
        std::printf("socket create fail");
        return ZBKCommandResult::SocketError;
    }
    if (const auto reuse = announcer.SetReuseAddress(true)) {
        std::printf("setsockopt() SO_REUSEADDR failed, Err: %d\n", reuse.value());
    }
    if (!announcer.SendTo(Bytes(codec::ConnectText(bound)), *address).Ok()) {
        std::printf("sendto() error! \n");
        return ZBKCommandResult::SocketError;
    }
    camera_ = address->WithPort(0);
    udpStream_ = std::move(socket);
    udpPort_ = bound;
    udpOpen_ = true;
    return ZBKCommandResult::Success;
}

ZBKCommandResult ZBKCommandClient::CloseStream() {
    const platform::MutexLock lock(streamLock_);
    if (udpMode_.load()) {
        if (!udpStream_.IsOpen()) {
            return ZBKCommandResult::NotConnected;
        }
        if (!udpStream_.SendTo(Bytes(codec::DisconnectText()), camera_.WithPort(codec::kFramePort)).Ok()) {
            std::printf("DISCONNECT SEND FAIL\n");
        }
        udpStream_.Close();
        udpOpen_ = false;
        udpPort_ = 0;
        udpOwed_ = 0;
        udpNextHeader_.reset();
        return ZBKCommandResult::Success;
    }
    // Open also while a fetch is yet to replace the connection it gave up.
    if (!tcpOpen_.load()) {
        return ZBKCommandResult::NotConnected;
    }
    tcpStream_.Close();
    tcpOpen_ = false;
    tcpReopen_ = false;
    tcpConnecting_ = false;
    answer_ = TCPAnswer{};
    return ZBKCommandResult::Success;
}

void ZBKCommandClient::InterruptFetch() {
    {
        const platform::MutexLock guard(fetchLock_);
        fetchInterrupted_ = true;
    }
    CancelFetch();
}

void ZBKCommandClient::CancelFetch() {
    const platform::MutexLock guard(fetchLock_);
    fetchCancelled_ = true;
    fetchWake_.notify_all();
    if (fetching_) {
        // The fetch holds the stream lock, so neither socket is replaced or closed meanwhile.
        (void)tcpStream_.Shutdown();
        (void)udpStream_.Shutdown();
    }
}

void ZBKCommandClient::EndCancel() {
    const platform::MutexLock guard(fetchLock_);
    fetchCancelled_ = false;
}

ZBKCommandResult ZBKCommandClient::FetchFrame(int32_t timeoutMs, ZBKParsedHeader& header) {
    const platform::Deadline deadline(milliseconds(std::max(timeoutMs, 0)));
    const platform::MutexLock lock(streamLock_);
    {
        const platform::MutexLock guard(fetchLock_);
        if (fetchInterrupted_ || fetchCancelled_) {
            return ZBKCommandResult::SocketError;
        }
        fetching_ = true;
    }
    const ZBKCommandResult result = FetchFrameLocked(deadline, header);
    const platform::MutexLock guard(fetchLock_);
    fetching_ = false;
    return result;
}

ZBKCommandResult ZBKCommandClient::FetchFrameLocked(const platform::Deadline& deadline,
                                                    ZBKParsedHeader& header) {
    if (udpMode_.load()) {
        return ReceiveFrameUDP(deadline, header);
    }
    return ReceiveFrameTCP(deadline, header);
}

ZBKCommandResult ZBKCommandClient::ReadTCP(std::span<uint8_t> into, const platform::Deadline& deadline,
                                           size_t& got) {
    // Piece by piece, so that the answer's last sign of life is when its last bytes came, not when a
    // fetch gave up waiting for the rest.
    for (size_t read = 0; read < into.size();) {
        const auto r = tcpStream_.Receive(into.subspan(read), deadline.Remaining());
        if (!r.Ok()) {
            if (r.status != platform::IOStatus::Timeout) {
                // Closed by the camera, or broken: nothing more can come on this connection.
                tcpReopen_ = true;
            }
            return FromFrameIO(r);
        }
        read += r.bytes;
        got += r.bytes;
        answer_.heard = platform::SteadyClock::now();
    }
    return ZBKCommandResult::Success;
}

void ZBKCommandClient::DrainTCP() {
    if (const auto status = Drain(tcpStream_, kDrainQuiet);
        status == platform::IOStatus::Closed || status == platform::IOStatus::Error) {
        tcpReopen_ = true;
    }
}

ZBKCommandResult ZBKCommandClient::ReceiveFrameTCP(const platform::Deadline& deadline,
                                                   ZBKParsedHeader& header) {
    if (!tcpOpen_.load()) {
        return ZBKCommandResult::SocketError;
    }
    const int32_t mode = streamMode_.load();
    if (mode != 1 && mode != 0 && mode != -1) {
        return ZBKCommandResult::InvalidMode;
    }
    // The camera answers every request in turn: the answer a fetch gave up on comes before the one asked
    // for now, and is dropped. Until it has come, no new request is sent on this connection. An answer the
    // camera never sends would hold the channel for good: once it is taken as lost, a new connection
    // replaces this one, and nothing of the old answers can come on it. So does a connection the camera
    // closed, or that broke: as found by an earlier fetch, or by this one before it asks.
    bool lost = false;
    if (!tcpReopen_) {
        if (const auto r = SettleOwedAnswerTCP(deadline, lost);
            r != ZBKCommandResult::Success && !tcpReopen_) {
            return r;
        }
    }
    if (!lost && !tcpReopen_) {
        // Nothing is owed any more: bytes still here were never asked for.
        if (const auto status = Drain(tcpStream_, milliseconds(0));
            status == platform::IOStatus::Closed || status == platform::IOStatus::Error) {
            tcpReopen_ = true;
        }
    }
    if (lost || tcpReopen_) {
        if (const auto r = ReopenTCP(deadline); r != ZBKCommandResult::Success) {
            return r;
        }
    }
    if (!tcpStream_.SendAll(codec::PingRequest(), deadline.Remaining()).Ok()) {
        // Broken, or part of the request may have gone out: either way the connection is no use now.
        tcpReopen_ = true;
        return ZBKCommandResult::SocketError;
    }
    answer_ = TCPAnswer{};
    answer_.pending = true;
    answer_.heard = platform::SteadyClock::now();
    answer_.mode = mode;
    const auto r = ReadAnswerTCP(deadline, true);
    if (!answer_.pending) {
        header = answer_.header;
    }
    return r;
}

ZBKCommandResult ZBKCommandClient::SettleOwedAnswerTCP(const platform::Deadline& deadline, bool& lost) {
    while (answer_.pending) {
        // What has come meanwhile is read before the silence counts, so a camera that did answer, only
        // after the last fetch gave up, is not taken as lost.
        const auto silentFor = platform::SteadyClock::now() - answer_.heard;
        const auto untilLost =
            std::max(std::chrono::ceil<milliseconds>(kOwedAnswerSilence - silentFor), milliseconds(0));
        const platform::Deadline within(std::min(deadline.Remaining(), untilLost));
        const auto r = ReadAnswerTCP(within, false);
        if (r == ZBKCommandResult::Success) {
            break;
        }
        if (r != ZBKCommandResult::FrameTimeout || deadline.Expired()) {
            return r;
        }
        if (platform::SteadyClock::now() - answer_.heard >= kOwedAnswerSilence) {
            lost = true;
            break;
        }
    }
    return ZBKCommandResult::Success;
}

ZBKCommandResult ZBKCommandClient::ReopenTCP(const platform::Deadline& deadline) {
    tcpReopen_ = true;
    answer_ = TCPAnswer{};
    if (!tcpConnecting_) {
        platform::MutexLock guard(fetchLock_);
        // A cancel may be shutting the old socket down right now.
        tcpStream_.Close();
        const auto due = tcpAttemptAt_ + kReconnectPause;
        const bool cancelled = guard.WaitUntil(
            fetchWake_, std::min(due, deadline.When()),
            [this]() ZBK_REQUIRES(fetchLock_) { return fetchInterrupted_ || fetchCancelled_; });
        if (cancelled) {
            return ZBKCommandResult::SocketError;
        }
        if (platform::SteadyClock::now() < due) {
            return ZBKCommandResult::FrameTimeout;
        }
    }
    if (!tcpConnecting_) {
        tcpAttemptAt_ = platform::SteadyClock::now();
        std::error_code ec;
        platform::Socket socket = FrameSocketTCP(ec);
        if (ec) {
            return ZBKCommandResult::SocketError;
        }
        const auto begun = socket.BeginConnect(camera_.WithPort(codec::kFramePort));
        if (begun && begun != std::errc::operation_in_progress) {
            return ZBKCommandResult::SocketError;
        }
        {
            // Published before the wait, so that a Stop or Disconnect breaks the handshake off.
            const platform::MutexLock guard(fetchLock_);
            if (fetchInterrupted_ || fetchCancelled_) {
                return ZBKCommandResult::SocketError;
            }
            tcpStream_ = std::move(socket);
        }
        if (!begun) {
            tcpReopen_ = false;
            return ZBKCommandResult::Success;
        }
        tcpConnecting_ = true;
    }
    // A handshake that takes longer than this fetch may wait is left running for the next fetch (one that
    // cannot wait at all still gets a connection made by then), within the connect bound.
    const auto spent = std::chrono::duration_cast<milliseconds>(platform::SteadyClock::now() - tcpAttemptAt_);
    const auto left = std::max(kConnectTimeout - spent, milliseconds(0));
    const auto wait = std::min(left, deadline.Remaining());
    const auto finished = tcpStream_.FinishConnect(wait);
    if (!finished) {
        tcpConnecting_ = false;
        tcpReopen_ = false;
        return ZBKCommandResult::Success;
    }
    if (finished == std::errc::timed_out && wait < left) {
        return ZBKCommandResult::FrameTimeout;
    }
    tcpConnecting_ = false;
    const platform::MutexLock guard(fetchLock_);
    tcpStream_.Close();
    return finished == std::errc::timed_out ? ZBKCommandResult::FrameTimeout : ZBKCommandResult::SocketError;
}

ZBKCommandResult ZBKCommandClient::ReadAnswerTCP(const platform::Deadline& deadline, bool deliver) {
    TCPAnswer& a = answer_;
    while (!a.headDone) {
        // Stream mode 1 puts the whole header in front of every answer; the older modes only the JPEG size,
        // unless there is no image, which comes with a whole header.
        size_t need = a.mode == 1 ? codec::kImageHeaderSize : 4;
        if (a.mode != 1 && a.headGot >= 4 &&
            platform::LoadBE32(a.head, 0) == static_cast<uint32_t>(ZBKFrameType::NoImage)) {
            need = codec::kImageHeaderSize;
        }
        if (a.headGot < need) {
            if (const auto r = ReadTCP(std::span<uint8_t>(a.head).subspan(a.headGot, need - a.headGot),
                                       deadline, a.headGot);
                r != ZBKCommandResult::Success) {
                return r;
            }
            continue;
        }
        a.headDone = true;
        if (a.headGot == codec::kImageHeaderSize) {
            a.header = codec::ParseImageHeader(a.head);
        } else {
            a.header = ZBKParsedHeader{};
            a.header.type = static_cast<int32_t>(ZBKFrameType::JPEG);
            a.header.size = static_cast<int32_t>(platform::LoadBE32(a.head, 0));
        }
        a.size = Unsigned(a.header.size);
        // The camera still sends the bytes it announced; consuming exactly those keeps the channel on the
        // next header. An implausible size or type means its place is lost: drain until it is quiet.
        std::optional<ZBKCommandResult> lost;
        if (a.header.type == static_cast<int32_t>(ZBKFrameType::NoImage)) {
            a.outcome = ZBKCommandResult::NoImage;
            if (a.size == 0 || a.size > codec::kMaxDiscardSize) {
                lost = ZBKCommandResult::FrameSize;
            }
        } else if (a.header.type != static_cast<int32_t>(ZBKFrameType::JPEG)) {
            lost = ZBKCommandResult::BadFormat;
        } else if (!codec::JPEGSizeAcceptable(a.size)) {
            a.outcome = ZBKCommandResult::FrameSize;
            if (a.size > codec::kMaxDiscardSize) {
                lost = ZBKCommandResult::FrameSize;
            }
        }
        if (lost) {
            DrainTCP();
            a.pending = false;
            return deliver ? *lost : ZBKCommandResult::Success;
        }
    }
    // Only an answer read from its start in this call can fill the frame buffer from its start.
    const bool intoFrame = deliver && a.outcome == ZBKCommandResult::Success;
    std::array<uint8_t, 4096> scratch{};
    while (a.payloadGot < a.size) {
        const auto left = a.size - a.payloadGot;
        const std::span<uint8_t> into =
            intoFrame ? std::span<uint8_t>(frame_).subspan(static_cast<size_t>(a.payloadGot),
                                                           static_cast<size_t>(left))
                      : std::span<uint8_t>(scratch).first(
                            static_cast<size_t>(std::min<int64_t>(left, scratch.size())));
        size_t got = 0;
        const auto r = ReadTCP(into, deadline, got);
        a.payloadGot += static_cast<int64_t>(got);
        if (r != ZBKCommandResult::Success) {
            return r;
        }
    }
    const ZBKCommandResult outcome = a.outcome;
    const auto size = static_cast<size_t>(a.size);
    a.pending = false;
    if (!deliver) {
        return ZBKCommandResult::Success;
    }
    if (outcome != ZBKCommandResult::Success) {
        return outcome;
    }
    frameLength_ = static_cast<uint32_t>(size);
    return codec::EndsWithJPEGEOI(std::span<const uint8_t>(frame_).first(size))
               ? ZBKCommandResult::Success
               : ZBKCommandResult::NoEndMarker;
}

ZBKCommandResult ZBKCommandClient::ReceiveHeaderUDP(const platform::Deadline& deadline,
                                                    std::array<uint8_t, codec::kImageHeaderSize>& raw) {
    for (;;) {
        platform::SocketAddress from;
        // While the rest of a frame a fetch gave up on may still come, datagrams are taken whole (into the
        // frame buffer, which holds nothing of worth until this fetch succeeds) so that they can be counted.
        const auto into = udpOwed_ > 0 ? std::span<uint8_t>(frame_) : std::span<uint8_t>(raw);
        const auto r = udpStream_.ReceiveFrom(into, from, deadline.Remaining());
        if (r.status == platform::IOStatus::Timeout) {
            return ZBKCommandResult::FrameTimeout;
        }
        if (r.status == platform::IOStatus::Dropped) {
            continue;  // longer than a header, so not one
        }
        if (!r.Ok()) {
            return ZBKCommandResult::SocketError;
        }
        if (from.Address() != camera_.Address()) {
            continue;
        }
        const auto datagram = into.first(r.bytes);
        if (udpOwed_ > 0) {
            // A header ends what is owed: datagrams of the late frame that never came are not waited for.
            if (!codec::IsFrameHeader(datagram) && static_cast<int64_t>(r.bytes) <= udpOwed_) {
                udpOwed_ -= static_cast<int64_t>(r.bytes);
                continue;
            }
            udpOwed_ = 0;
            if (r.bytes != raw.size()) {
                continue;
            }
            std::copy(datagram.begin(), datagram.end(), raw.begin());
        }
        if (r.bytes == raw.size()) {
            return ZBKCommandResult::Success;
        }
    }
}

ZBKCommandResult ZBKCommandClient::ReceiveFrameUDP(const platform::Deadline& deadline,
                                                   ZBKParsedHeader& header) {
    if (!udpStream_.IsOpen()) {
        return ZBKCommandResult::SocketError;
    }
    std::array<uint8_t, codec::kImageHeaderSize> raw{};
    if (udpNextHeader_) {
        raw = *udpNextHeader_;
        udpNextHeader_.reset();
    } else if (const auto r = ReceiveHeaderUDP(deadline, raw); r != ZBKCommandResult::Success) {
        return r;
    }
    header = codec::ParseImageHeader(raw);
    const int64_t size = Unsigned(header.size);
    if (size > codec::kMaxDiscardSize) {
        return ZBKCommandResult::FrameSize;
    }
    switch (static_cast<ZBKFrameType>(header.type)) {
        case ZBKFrameType::NoImage:
            return ZBKCommandResult::NoImage;
        case ZBKFrameType::NoFrame:
            return ZBKCommandResult::FrameTimeout;
        case ZBKFrameType::JPEG:
            break;
        default:
            // Never deliver the previous frame under a header that describes something else.
            return ZBKCommandResult::BadFormat;
    }
    if (!codec::JPEGSizeAcceptable(size)) {
        return ZBKCommandResult::FrameSize;
    }

    // A foreign datagram is recognised by its sender before its size counts. Each datagram is read whole,
    // also where it does not fit the rest of the frame: a camera datagram beyond the announced size is an
    // error, unless it is the next frame's header.
    size_t got = 0;
    const auto total = static_cast<size_t>(size);
    while (got < total) {
        platform::SocketAddress from;
        const auto r =
            udpStream_.ReceiveFrom(std::span<uint8_t>(frame_).subspan(got), from, deadline.Remaining());
        const bool fromCamera = from.Address() == camera_.Address();
        if (r.status == platform::IOStatus::Dropped && !fromCamera) {
            continue;  // a stranger's datagram, whatever its size
        }
        if (r.status == platform::IOStatus::Timeout) {
            // The rest may still come; the next fetch drops it.
            udpOwed_ = static_cast<int64_t>(total - got);
            return ZBKCommandResult::SocketError;
        }
        if (!r.Ok()) {
            return ZBKCommandResult::SocketError;
        }
        if (!fromCamera || r.bytes == 0) {
            continue;
        }
        const auto datagram = std::span<const uint8_t>(frame_).subspan(got, r.bytes);
        if (codec::IsFrameHeader(datagram)) {
            // The camera has gone on to its next frame, so the rest of this one was lost on the way. Read on,
            // the next frame's bytes would make up this one's; instead this frame fails, as one cut short
            // does, and the next fetch begins with the next frame.
            udpNextHeader_.emplace();
            std::copy(datagram.begin(), datagram.end(), udpNextHeader_->begin());
            return ZBKCommandResult::SocketError;
        }
        if (r.bytes > total - got) {
            return ZBKCommandResult::SocketError;
        }
        got += r.bytes;
    }
    const auto data = std::span<const uint8_t>(frame_).first(total);
    if (!codec::EndsWithJPEGEOI(data)) {
        return ZBKCommandResult::NoEndMarker;
    }
    frameLength_ = static_cast<uint32_t>(total);
    return ZBKCommandResult::Success;
}

}  // namespace zembrak::GenTL
