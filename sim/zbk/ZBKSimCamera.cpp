/*
 * Simulates a camera on a loopback address of its own, with a text command port, a TCP frame port
 * and a UDP port that shares the frame port's number. Each TCP listener has an acceptor thread
 * that starts one thread per connection; UDP texts arrive through a callback, and UDP frames leave
 * on the thread that calls PushUDPFrame. Tests script replies and frames through setters and watch
 * progress through logs and counters. That state is guarded by mutex_, and changed_ wakes the
 * waiting methods. Sends and pauses happen outside the lock, so a slow client does not block the
 * setters.
 */
#include "sim/zbk/ZBKSimCamera.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "platform/ByteOrder.h"

namespace zembrak::sim {

namespace {

using platform::IOStatus;
using platform::Socket;
using platform::SocketAddress;
using std::chrono::milliseconds;

constexpr uint16_t kCommandPort = 1335;
constexpr uint16_t kFramePort = 1334;
// Time between the two halves of a split reply, long enough that the client normally sees them as
// separate reads.
constexpr milliseconds kSplitPause{60};
constexpr milliseconds kLatePause{20};
constexpr milliseconds kSendTimeout{10000};

// The result is a view, so the text must outlive its use. Callers pass named strings, not
// temporaries.
std::span<const uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// 127.b.c.d with an even d, so that d + 1 is free to serve as the foreign sender's address.
uint32_t CandidateAddress(uint64_t x) {
    const uint32_t b = 1 + static_cast<uint32_t>(x % 254);
    const uint32_t c = static_cast<uint32_t>((x / 254) % 256);
    const uint32_t d = 2 + 2 * static_cast<uint32_t>((x / (254 * 256)) % 126);
    return (127u << 24) | (b << 16) | (c << 8) | d;
}

Socket Listener(const SocketAddress& at) {
    std::error_code ec;
    Socket s = Socket::TCP(ec);
    // Each call returns an error that tests true on failure, so the chain stops at the first one
    // that fails. Address reuse matters when the frame port is listened on again while old
    // connections still linger. Callers recognise failure by a socket that is not open.
    if (ec || s.SetReuseAddress(true) || s.Bind(at) || s.Listen()) {
        return Socket();
    }
    return s;
}

}  // namespace

// Finds an address first, then fills the reply table and only then starts the acceptors, so the
// table needs no lock here. UDP reception already runs once BindAll succeeds, but its callback
// does not touch the table.
ZBKSimCamera::ZBKSimCamera() {
    static std::atomic<uint64_t> counter{0};
    // The process ID separates test processes that run side by side, and the counter separates
    // cameras within one process. A clash is still possible, which is why the loop below moves on
    // to other addresses, up to 256 in all.
    const uint64_t seed = static_cast<uint64_t>(::getpid()) * 2654435761ull + counter.fetch_add(1) * 40503ull;
    bool bound = false;
    for (uint64_t attempt = 0; attempt < 256 && !bound; ++attempt) {
        bound = BindAll(CandidateAddress(seed + attempt * 7919ull));
    }
    if (!bound) {
        throw std::runtime_error("ZBKSimCamera: no free loopback address for the simulated camera");
    }

    // Keyed by the first word of a command, so arguments do not matter here. SetWordReply replaces
    // an entry, and SetReply overrides it for one exact line.
    wordReplies_ = {
        {"GetSerialNumber", "OK ZBK00001"},
        {"GetTriggerMode", "OK 0 L 0 0"},
        {"GetTCPStreamMode", "OK 1"},
        {"GetALC", "OK OFF OFF 128 23 33000 1.000000 4.000000 OFF 0.250000"},
        {"GetALCArea", "OK 0 0 1920 1080"},
        {"GetAWB", "OK 0 25 25 25 0 7 20"},
        {"GetFlash", "OK 0 L"},
        {"GetAutoFlash", "OK 0 0 OFF OFF"},
        {"GetBracketMode", "OK 0 0"},
        {"GetBracketInfo", "OK 0 1000 0"},
        {"GetDefog", "OK 0,0,0"},
        {"GetZoomFocusPosition", "OK 0 0"},
        {"GetCustomOSDFormat", "OK 1,0,255,255,255"},
        {"SetZoomFocusPosition", "OK 0"},
        // The queries and acknowledged setters behind the register map of the port.
        {"GetSystemInfo", "OK VERSION:1.0.0 UPTIME:0:1:2:3"},
        {"GetResolution", "OK 1 0"},
        {"GetFrameRate", "OK 0"},
        {"GetBitrateControl", "OK 0 1"},
        {"GetQuality", "OK 0 50"},
        {"GetBitrate", "OK 0 8000"},
        {"GetGOP", "OK 0 30"},
        {"GetExposure", "OK 10000"},
        {"GetExposureRange", "OK 23 33000"},
        {"GetTriggerCount", "OK 0"},
        {"GetTriggerSource", "OK 1"},
        {"GetTrigImgNum", "OK 1"},
        {"GetGamma", "OK 1.000000"},
        {"GetTotalGain", "OK 1.000"},
        {"GetGainRange", "OK 0.0 36.0"},
        {"GetCsupTH", "OK 128"},
        {"GetSharpness", "OK 5"},
        {"GetMirror", "OK 0"},
        {"GetFlip", "OK 0"},
        {"GetMonochrome", "OK 0"},
        {"GetACE", "OK 0"},
        {"GetOutputPort", "OK 0 0"},
        {"GetFlashOnDelay", "OK 0"},
        {"GetGPIO", "OK L"},
        {"GetFilterSwitch", "OK 1"},
        {"GetIris", "OK 512"},
        {"GetOSD", "OK 0"},
        {"GetSensorResetCount", "OK 0"},
        {"ReadSensorRegister", "OK 0"},
        {"GetISPReg", "OK 0"},
        {"SetGamma", "OK 0"},
        {"SetMonochrome", "OK 0"},
        {"SetFilterSwitch", "OK 0"},
        {"SetIris", "OK 0"},
        {"SetOSD", "OK 0"},
        {"SetTCPStreamMode", "OK 0"},
        {"SetIrisAbs", "OK 0"},
        {"ReadjustZoom", "OK 0"},
        {"ResetCamera", "OK"},
        {"RestoreDefaultSetting", "OK"},
        {"SaveSetting", "OK"},
        {"ClearOSD", "OK"},
        {"WriteSensorRegister", "OK"},
    };

    // The command listener closes only on destruction, which stopping_ already covers, so it has
    // no closed flag to pass. The frame listener can also be closed by a test and passes one.
    commandAcceptor_ =
        std::thread([this] { AcceptLoop(commandListener_, &ZBKSimCamera::ServeCommandConnection, nullptr); });
    StartFrameAcceptor();
}

// Expects frameListener_ to be listening and the previous acceptor to be joined: assigning to a
// std::thread that is still joinable terminates the program.
void ZBKSimCamera::StartFrameAcceptor() {
    frameAcceptor_ = std::thread(
        [this] { AcceptLoop(frameListener_, &ZBKSimCamera::ServeFrameConnection, &frameListenerClosed_); });
}

// Tries to claim all the sockets the camera needs on one candidate address. Sockets stay in locals
// until the binds have succeeded, so a candidate that is partly taken leaves the members as they
// were and the constructor can try the next one.
bool ZBKSimCamera::BindAll(uint32_t candidate) {
    const SocketAddress camera(candidate, 0);
    const SocketAddress foreign(candidate + 1, 0);
    Socket command = Listener(camera.WithPort(kCommandPort));
    Socket frames = Listener(camera.WithPort(kFramePort));
    if (!command.IsOpen() || !frames.IsOpen()) {
        return false;
    }
    std::error_code ec;
    Socket udp = Socket::UDP(ec);
    if (ec || udp.Bind(camera.WithPort(kFramePort))) {
        return false;
    }
    // The foreign socket uses port 0, so the system picks a free port. Its address differs from
    // the camera's, which lets a test check that a client ignores datagrams from another sender.
    Socket other = Socket::UDP(ec);
    if (ec || other.Bind(foreign)) {
        return false;
    }
    address_ = camera.AddressText();
    foreignAddress_ = foreign.AddressText();
    commandListener_ = std::move(command);
    frameListener_ = std::move(frames);
    foreign_ = std::move(other);
    // Start returns an error code, so the negation turns "no error" into success.
    return !udp_.Start(
        std::move(udp), 65536,
        [this](std::span<const uint8_t> data, const SocketAddress& from) { OnUDPText(data, from); });
}

// Teardown runs in a fixed order: set the flag, wake the pauses, end both acceptors, then end the
// connections, then UDP. With the acceptors joined first, no new connection can appear after the
// list has been taken.
ZBKSimCamera::~ZBKSimCamera() {
    {
        std::lock_guard lock(mutex_);
        // This has to be set before the listeners are shut down, because an acceptor that wakes up
        // looks at the flag to decide whether to leave or to keep accepting.
        stopping_ = true;
    }
    changed_.notify_all();
    commandListener_.Shutdown();
    if (commandAcceptor_.joinable()) {
        commandAcceptor_.join();
    }
    {
        // Keeps SetNewFrameConnections from replacing the listener or its thread meanwhile. The
        // thread may already have been joined if the port was refusing connections, hence the
        // joinable check.
        std::lock_guard listener(frameListenerMutex_);
        frameListener_.Shutdown();
        if (frameAcceptor_.joinable()) {
            frameAcceptor_.join();
        }
    }
    std::vector<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard lock(connectionsMutex_);
        connections.swap(connections_);
    }
    // All sockets are shut down before the first join, so the connection threads wind down
    // together instead of one after the other.
    for (auto& c : connections) {
        c->socket.Shutdown();
    }
    for (auto& c : connections) {
        if (c->thread.joinable()) {
            c->thread.join();
        }
    }
    udp_.Stop();
}

// Runs on an acceptor thread, one per listener, and hands each accepted socket to `serve` on a new
// thread. It ends when the camera stops or when the flag behind listenerClosed is set; whoever
// sets either must also shut the listener down to wake the blocking accept.
void ZBKSimCamera::AcceptLoop(Socket& listener, void (ZBKSimCamera::*serve)(Socket&),
                              const bool* listenerClosed) {
    for (;;) {
        std::error_code ec;
        Socket accepted = listener.Accept(Socket::kWaitForever, ec);
        {
            // The flags are read after accept returns and before its result is used, so a
            // connection that arrives during shutdown is dropped and not served.
            std::lock_guard lock(mutex_);
            if (stopping_ || (listenerClosed != nullptr && *listenerClosed)) {
                return;
            }
        }
        if (!accepted.IsOpen()) {
            // A failed accept without a stop request does not end the camera; the loop simply
            // waits for the next connection.
            continue;
        }
        std::lock_guard lock(connectionsMutex_);
        auto connection = std::make_unique<Connection>();
        connection->socket = std::move(accepted);
        // The thread keeps this pointer. It stays valid when the vector grows, because the vector
        // holds unique_ptrs and the Connection itself does not move. The socket is in place before
        // the thread starts.
        Connection* raw = connection.get();
        connection->thread = std::thread([this, raw, serve] { (this->*serve)(raw->socket); });
        // Finished connections stay in the list until the destructor joins their threads.
        connections_.push_back(std::move(connection));
    }
}

// Sets one member under the lock. It does not notify changed_, so it suits settings that are read
// at the next command or frame, not values that somebody waits for.
template <typename T, typename V>
void ZBKSimCamera::Store(T& member, V value) {
    std::lock_guard lock(mutex_);
    member = std::move(value);
}

// Sleeps for the given time but wakes early when the camera is being destroyed. True means the
// whole pause passed; false means stop, and callers then return without sending more.
bool ZBKSimCamera::Pause(milliseconds pause) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, pause, [this] { return stopping_; });
}

// ---- Command port ------------------------------------------------------------------------------------

void ZBKSimCamera::SetReply(const std::string& command, const std::string& reply) {
    std::lock_guard lock(mutex_);
    exactReplies_[command] = reply;
}

void ZBKSimCamera::SetWordReply(const std::string& word, const std::string& reply) {
    std::lock_guard lock(mutex_);
    wordReplies_[word] = reply;
}

void ZBKSimCamera::SetDefaultReply(const std::string& reply) {
    Store(defaultReply_, reply);
}

// The bytes replace the whole answer to the next command, and no line end is added to them. They
// are used once.
void ZBKSimCamera::SetNextRawReply(const std::string& bytes) {
    Store(nextRawReply_, bytes);
}

std::vector<std::string> ZBKSimCamera::ReceivedLines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

// Counts lines since construction or the last ClearLog, not since this call, so lines that came
// earlier satisfy it at once. False means the timeout passed first. A line counts as soon as it is
// read, which is before its reply goes out.
bool ZBKSimCamera::WaitForLines(size_t count, milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return lines_.size() >= count; });
}

// Resets the logs and the counts that the Wait methods compare against, so later waits start from
// zero. Connection counts, the frame number, queued frames and scripted replies are kept.
void ZBKSimCamera::ClearLog() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    repliesSent_ = 0;
    framesSent_ = 0;
    udpTexts_.clear();
    pings_ = 0;
}

bool ZBKSimCamera::WaitForReplies(size_t count, milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return repliesSent_ >= count; });
}

size_t ZBKSimCamera::CommandConnections() const {
    std::lock_guard lock(mutex_);
    return commandConnections_;
}

void ZBKSimCamera::SetSplitReplies(bool on) {
    Store(splitReplies_, on);
}

void ZBKSimCamera::SetReplyDelay(milliseconds delay) {
    Store(replyDelay_, delay);
}

void ZBKSimCamera::SetDefaultPassword(bool on) {
    Store(defaultPassword_, on);
}

void ZBKSimCamera::CloseDuringNextReply() {
    Store(closeDuringNextReply_, true);
}

void ZBKSimCamera::SetReplyLineEnd(const std::string& end) {
    Store(lineEnd_, end);
}

void ZBKSimCamera::SendLateLineBeforeNextReply(const std::string& line) {
    Store(lateLine_, line);
}

// Picks the reply from the most specific rule to the least: default password, exact line, first
// word, any other "Set" command, then the default reply. "SetGamma 1.5" finds the table entry for
// SetGamma and gets "OK 0", while "SetTriggerMode 1" is not in the table and gets "OK". It takes
// no lock itself; the caller holds mutex_.
std::string ZBKSimCamera::ReplyFor(const std::string& line) {
    if (defaultPassword_) {
        return "NG DefaultPassword";
    }
    if (const auto exact = exactReplies_.find(line); exact != exactReplies_.end()) {
        return exact->second;
    }
    // Without a space, find returns npos and the whole line is the word.
    const std::string word = line.substr(0, line.find(' '));
    if (const auto byWord = wordReplies_.find(word); byWord != wordReplies_.end()) {
        return byWord->second;
    }
    // Setters that the table does not name are accepted, as a camera with default settings would.
    if (word.rfind("Set", 0) == 0) {
        return "OK";
    }
    return defaultReply_;
}

// Serves one command client on its own thread, answering its lines strictly in order: log the
// line, choose the reply, apply the scripted disturbances, send, count. The next line is not
// looked at until the current one has been answered.
void ZBKSimCamera::ServeCommandConnection(Socket& connection) {
    {
        std::lock_guard lock(mutex_);
        ++commandConnections_;
    }
    // TCP does not keep line boundaries, so unfinished text waits here for the next read. From
    // "GetGamma\r\nGetIr" the first command is answered and "GetIr" stays.
    std::string buffer;
    std::array<uint8_t, 1024> chunk{};
    for (;;) {
        const auto r = connection.Receive(chunk, Socket::kWaitForever);
        if (!r.Ok()) {
            return;
        }
        buffer.append(reinterpret_cast<const char*>(chunk.data()), r.bytes);
        size_t end = 0;
        while ((end = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            std::string bytes;
            std::optional<std::string> late;
            bool split = false;
            bool close = false;
            milliseconds delay{0};
            {
                // Logging the line, choosing its reply and taking the one-shot settings happen
                // under one lock, so a setter called meanwhile applies either wholly to this
                // command or to a later one. What follows works on the local copies.
                std::lock_guard lock(mutex_);
                lines_.push_back(line);
                if (nextRawReply_) {
                    bytes = *nextRawReply_;
                    nextRawReply_.reset();
                } else {
                    bytes = ReplyFor(line) + lineEnd_;
                }
                if (lateLine_) {
                    late = *lateLine_ + lineEnd_;
                    lateLine_.reset();
                }
                split = splitReplies_;
                close = closeDuringNextReply_;
                closeDuringNextReply_ = false;
                delay = replyDelay_;
            }
            changed_.notify_all();
            if (delay.count() > 0 && !Pause(delay)) {
                return;
            }
            // The late line goes out ahead of the real reply, and the pause after it makes it
            // likely to arrive as a read of its own, like a leftover answer to an earlier command.
            if (late && (!connection.SendAll(Bytes(*late), kSendTimeout).Ok() || !Pause(kLatePause))) {
                return;
            }
            if (close) {
                // Half of the reply, rounded down, is sent before the connection ends, so the
                // client is left with a truncated line. This reply is not added to repliesSent_.
                connection.SendAll(Bytes(bytes).first(bytes.size() / 2), kSendTimeout);
                connection.Shutdown();
                return;
            }
            // A reply of one byte cannot be split and goes out whole. Otherwise the first half is
            // sent and erased, and the common send below delivers the rest: 7 bytes go out as 3
            // and then 4.
            if (split && bytes.size() > 1) {
                const size_t half = bytes.size() / 2;
                if (!connection.SendAll(Bytes(bytes).first(half), kSendTimeout).Ok() || !Pause(kSplitPause)) {
                    return;
                }
                bytes.erase(0, half);
            }
            if (!connection.SendAll(Bytes(bytes), kSendTimeout).Ok()) {
                return;
            }
            {
                std::lock_guard lock(mutex_);
                ++repliesSent_;
            }
            changed_.notify_all();
        }
    }
}

// ---- Frames ------------------------------------------------------------------------------------------

void ZBKSimCamera::SetFrameSize(size_t bytes) {
    Store(frameSize_, bytes);
}

void ZBKSimCamera::SetTCPStreamMode(int32_t mode) {
    Store(tcpStreamMode_, mode);
}

// Queued frames are used up first in, first out, by TCP and UDP alike. Once the queue is empty,
// NextFrame generates frames itself.
void ZBKSimCamera::QueueFrame(ZBKSimFrame frame) {
    std::lock_guard lock(mutex_);
    queuedFrames_.push_back(std::move(frame));
}

size_t ZBKSimCamera::PingCount() const {
    std::lock_guard lock(mutex_);
    return pings_;
}

// TCP connections being served plus one if a UDP client is registered, so it falls back to zero
// only when both kinds are gone.
size_t ZBKSimCamera::OpenFrameChannels() const {
    std::lock_guard lock(mutex_);
    return openFrameConnections_ + (udpClient_ ? 1 : 0);
}

size_t ZBKSimCamera::FrameConnections() const {
    std::lock_guard lock(mutex_);
    return frameConnections_;
}

// Switches how the frame port treats new connections; existing ones go on being served.
// frameListenerMutex_ is held throughout, so two switches or a switch and the destructor cannot
// both handle the listener and its thread.
void ZBKSimCamera::SetNewFrameConnections(NewFrameConnections how) {
    std::lock_guard listener(frameListenerMutex_);
    bool close = false;
    bool reopen = false;
    {
        std::lock_guard lock(mutex_);
        // Once destruction has begun the listener belongs to the destructor, so nothing is changed
        // any more.
        if (stopping_) {
            return;
        }
        // Closing and reopening are needed only when the refused state is entered or left. Moving
        // between the other modes, or setting the same mode twice, just stores the value.
        const bool refused = newFrameConnections_ == NewFrameConnections::kRefused;
        close = how == NewFrameConnections::kRefused && !refused;
        reopen = how != NewFrameConnections::kRefused && refused;
        newFrameConnections_ = how;
        frameListenerClosed_ = how == NewFrameConnections::kRefused;
    }
    if (close) {
        // With nothing listening on the port, the kernel refuses each handshake.
        frameListener_.Shutdown();
        // The join happens after mutex_ has been released, because the acceptor needs that mutex
        // to read the closed flag; holding it here would deadlock. Close comes after the join,
        // since until then the thread still uses the socket.
        frameAcceptor_.join();
        frameListener_.Close();
    }
    if (reopen) {
        frameListener_ = Listener(SocketAddress::Parse(address_, kFramePort).value());
        if (!frameListener_.IsOpen()) {
            throw std::runtime_error("ZBKSimCamera: the frame port cannot be listened on again");
        }
        StartFrameAcceptor();
    }
}

bool ZBKSimCamera::WaitForFramesSent(size_t count, milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return framesSent_ >= count; });
}

std::vector<std::string> ZBKSimCamera::UDPTexts() const {
    std::lock_guard lock(mutex_);
    return udpTexts_;
}

bool ZBKSimCamera::WaitForUDPTexts(size_t count, milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return udpTexts_.size() >= count; });
}

// Makes bytes that carry JPEG start and end markers but hold no decodable image. The content
// depends only on size and seed, so a test can compute the expected payload again.
std::vector<uint8_t> ZBKSimCamera::MakeJPEG(size_t size, uint32_t seed) {
    std::vector<uint8_t> jpeg(size);
    for (size_t i = 0; i < size; ++i) {
        // The remainder is at most 250, so the filler never contains 0xFF and cannot look like a
        // marker. With seed 1, byte 4 is 31 + 28 = 59.
        jpeg[i] = static_cast<uint8_t>((seed * 31u + i * 7u) % 251u);
    }
    const uint8_t start[] = {0xFF, 0xD8, 0xFF, 0xE0};
    // The copy is cut to the size, so sizes below 4 are fine. The end marker is written last and
    // wins where the two overlap: a size of 4 gives FF D8 FF D9.
    std::copy_n(start, std::min(size, sizeof(start)), jpeg.begin());
    if (size >= 2) {
        jpeg[size - 2] = 0xFF;
        jpeg[size - 1] = 0xD9;
    }
    return jpeg;
}

// Takes the next queued frame, or a default one, and numbers it. Both transports share the
// numbering, and a frame marked as dropped uses up a number too, so the client sees a gap.
ZBKSimFrame ZBKSimCamera::NextFrame(uint32_t& number) {
    std::lock_guard lock(mutex_);
    number = ++frameNumber_;
    ZBKSimFrame frame;
    if (!queuedFrames_.empty()) {
        frame = std::move(queuedFrames_.front());
        queuedFrames_.pop_front();
    }
    // An empty payload is filled in only if no size was declared. A test that declares a size and
    // leaves the payload empty gets a header that announces data which never follows.
    if (frame.payload.empty() && !frame.declaredSize) {
        frame.payload = MakeJPEG(frameSize_, number);
    }
    return frame;
}

// Builds the 256-byte header in big-endian order; fields that are not set stay zero. The size is
// passed separately because it may deliberately differ from the real payload length.
std::vector<uint8_t> ZBKSimCamera::HeaderBytes(const ZBKSimFrame& frame, uint32_t size, uint32_t number) {
    std::vector<uint8_t> header(256, 0);
    platform::StoreBE32(header, 0, frame.type);
    platform::StoreBE32(header, 4, size);
    platform::StoreBE32(header, 8, number);
    platform::StoreBE32(header, 16, static_cast<uint32_t>(-250));  // -2.50, a signed fixed-point value
    platform::StoreBE32(header, 24, frame.width);
    platform::StoreBE32(header, 28, frame.height);
    platform::StoreBE32(header, 36, frame.triggerSource);
    return header;
}

// Wraps ServeFrames so that the count of open connections goes down again on whichever path it
// returns.
void ZBKSimCamera::ServeFrameConnection(Socket& connection) {
    {
        std::lock_guard lock(mutex_);
        ++openFrameConnections_;
    }
    ServeFrames(connection);
    {
        std::lock_guard lock(mutex_);
        --openFrameConnections_;
    }
    changed_.notify_all();
}

void ZBKSimCamera::ServeFrames(Socket& connection) {
    static constexpr uint8_t kPing[] = {'P', 'I', 'N', 'G', 0};
    bool closeAtOnce = false;
    {
        std::lock_guard lock(mutex_);
        // Connections that are closed at once are counted as well, so a test can see how often a
        // client tried to connect.
        ++frameConnections_;
        closeAtOnce = newFrameConnections_ == NewFrameConnections::kClosedAtOnce;
    }
    changed_.notify_all();
    if (closeAtOnce) {
        connection.Shutdown();
        return;
    }
    // The client asks for each frame with the five bytes "PING" and a zero, and gets at most one
    // answer per request. Reading exactly five bytes keeps requests apart even if several arrive
    // together.
    for (;;) {
        std::array<uint8_t, 5> request{};
        if (!connection.ReceiveAll(request, Socket::kWaitForever).Ok()) {
            return;
        }
        if (!std::equal(request.begin(), request.end(), kPing)) {
            return;  // a camera drops a client that does not speak the protocol
        }
        {
            std::lock_guard lock(mutex_);
            ++pings_;
        }
        changed_.notify_all();
        uint32_t number = 0;
        const ZBKSimFrame frame = NextFrame(number);
        if (frame.dropped) {
            // The request stays unanswered but the connection remains open, so the client can time
            // out and ask again.
            continue;
        }
        const uint32_t size = frame.declaredSize.value_or(static_cast<uint32_t>(frame.payload.size()));
        bool sizeWordOnly = false;
        {
            std::lock_guard lock(mutex_);
            // Frames of type 1 start with a bare 4-byte size unless the stream mode is 1. In mode
            // 1, and for other types in any mode, the full 256-byte header goes first.
            sizeWordOnly = tcpStreamMode_ != 1 && frame.type == 1;
        }
        std::vector<uint8_t> bytes;
        if (sizeWordOnly) {
            bytes.assign(4, 0);
            platform::StoreBE32(bytes, 0, size);
        } else {
            bytes = HeaderBytes(frame, size, number);
        }
        bytes.insert(bytes.end(), frame.payload.begin(), frame.payload.end());
        if (frame.delay.count() > 0 && !Pause(frame.delay)) {
            return;
        }
        if (frame.payloadDelay.count() > 0) {
            // The difference is the header length, so the part sent on time is the header plus
            // onTimeBytes of the payload, capped at the whole frame. With a 256-byte header, a
            // payload of 1000 and onTimeBytes of 100, 356 bytes go out before the pause and 900
            // after it.
            const size_t onTime =
                std::min(bytes.size(), bytes.size() - frame.payload.size() + frame.onTimeBytes);
            if (!connection.SendAll(std::span<const uint8_t>(bytes).first(onTime), kSendTimeout).Ok() ||
                !Pause(frame.payloadDelay)) {
                return;
            }
            bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(onTime));
        }
        if (frame.closeAfter) {
            // Counts from the start of what is still to be sent, header included: a limit of 300
            // on a frame with a 256-byte header lets 44 payload bytes through. The cut-off frame
            // is not added to framesSent_.
            connection.SendAll(
                std::span<const uint8_t>(bytes).first(std::min(*frame.closeAfter, bytes.size())),
                kSendTimeout);
            connection.Shutdown();
            return;
        }
        if (!connection.SendAll(bytes, kSendTimeout).Ok()) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            ++framesSent_;
        }
        changed_.notify_all();
        if (frame.closeAfterAnswer) {
            connection.Shutdown();
            return;
        }
    }
}

// Logs each text and keeps track of the one UDP client. "CONNECT 5000" registers the sender's
// address with port 5000, replacing an earlier client; "DISCONNECT" must match exactly to remove
// it.
void ZBKSimCamera::OnUDPText(std::span<const uint8_t> data, const SocketAddress& from) {
    const std::string text(reinterpret_cast<const char*>(data.data()), data.size());
    {
        std::lock_guard lock(mutex_);
        udpTexts_.push_back(text);
        static constexpr std::string_view kConnect = "CONNECT ";
        if (text.rfind(kConnect, 0) == 0) {
            // atoi gives 0 for text that is not a number, and the range check then rejects it. A
            // rejected port leaves the current client registered.
            const int port = std::atoi(text.c_str() + kConnect.size());
            if (port > 0 && port < 65536) {
                udpClient_ = from.WithPort(static_cast<uint16_t>(port));
            }
        } else if (text == "DISCONNECT") {
            udpClient_.reset();
        }
    }
    changed_.notify_all();
}

// Sends one frame to the registered UDP client on the calling thread, as a header datagram
// followed by payload datagrams, with any scripted junk, foreign datagrams and losses in between.
// False means there is no client, a checked send failed or the camera is stopping. A dropped frame
// counts as success.
bool ZBKSimCamera::PushUDPFrame() {
    std::optional<SocketAddress> client;
    {
        std::lock_guard lock(mutex_);
        // The address is copied, so a DISCONNECT during the sending does not affect this frame.
        client = udpClient_;
    }
    if (!client) {
        return false;
    }
    uint32_t number = 0;
    const ZBKSimFrame frame = NextFrame(number);
    if (frame.dropped) {
        return true;
    }
    Socket& camera = udp_.socket();
    // Junk comes from the camera's own address and the foreign datagrams from the neighbouring
    // one, so a client can reject the latter by sender but must judge the former by content.
    for (const auto& junk : frame.junkBefore) {
        camera.SendTo(junk, *client);
    }
    for (const auto& datagram : frame.foreignBefore) {
        foreign_.SendTo(datagram, *client);
    }
    const uint32_t size = frame.declaredSize.value_or(static_cast<uint32_t>(frame.payload.size()));
    if (!camera.SendTo(HeaderBytes(frame, size, number), *client).Ok()) {
        return false;
    }
    for (const auto& datagram : frame.foreignAfterHeader) {
        foreign_.SendTo(datagram, *client);
    }
    const std::span<const uint8_t> payload(frame.payload);
    // A datagram size of 0 is raised to 1, since otherwise the offset would never advance.
    const size_t step = std::max<size_t>(frame.datagramSize, 1);
    // Starts out true when there is no delay to make, so that the pause happens at most once per
    // frame.
    bool paused = frame.payloadDelay.count() == 0;
    for (size_t offset = 0, index = 0; offset < payload.size(); offset += step, ++index) {
        // The pause falls on a datagram boundary, before the first datagram that starts at or
        // after onTimeBytes. With 2500 bytes in datagrams of 1000 and onTimeBytes of 1500, the
        // datagrams at 0 and 1000 are on time and the one at 2000 is late.
        if (!paused && offset >= frame.onTimeBytes) {
            paused = true;
            if (!Pause(frame.payloadDelay)) {
                return false;
            }
        }
        // True for the last datagram, whether it is full or short. The foreign datagrams go out
        // even if that last one is marked as lost; with an empty payload the loop does not run and
        // they are not sent.
        if (offset + step >= payload.size()) {
            for (const auto& datagram : frame.foreignBeforeLast) {
                foreign_.SendTo(datagram, *client);
            }
        }
        // Losses are given by zero-based datagram index. The index and offset still advance past a
        // lost one, so the later datagrams keep their content and the client finds a hole.
        if (std::find(frame.lostDatagrams.begin(), frame.lostDatagrams.end(), index) !=
            frame.lostDatagrams.end()) {
            continue;
        }
        if (!camera.SendTo(payload.subspan(offset, std::min(step, payload.size() - offset)), *client).Ok()) {
            return false;
        }
    }
    return true;
}

}  // namespace zembrak::sim
