#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "gentl/zbk/ZBKCodec.h"
#include "gentl/zbk/ZBKModelTable.h"
#include "gentl/zbk/ZBKSettingGroup.h"
#include "gentl/zbk/ZBKTypes.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/Socket.h"
#include "platform/ThreadSafety.h"

namespace zembrak::GenTL {

// Host side of a ZBK camera: the text command connection on port 1335, the cached setting groups the camera
// only takes as a whole, the frame channel on port 1334 (TCP or UDP) and the model and lens information the
// register port fills in. One client per open ZBK register port; its command lock serialises each whole
// command operation, so the port, the image retrieval and the heartbeat may share it.
class ZBKCommandClient {
public:
    template <typename T>
    struct Cached {
        T value{};
        bool valid = false;
    };

    ZBKCommandClient();
    ~ZBKCommandClient();
    ZBKCommandClient(const ZBKCommandClient&) = delete;
    ZBKCommandClient& operator=(const ZBKCommandClient&) = delete;

    // ---- Command connection ----
    ZBKCommandResult Connect(std::string_view ip);
    void CloseCommand();
    bool IsConnected() const;

    // One exchange. The reply line (without its line end) goes to `reply` and stays readable through
    // LastReply until the next exchange. Lines left from earlier exchanges are read past first; a line that
    // does not fit `shape` is dropped when another line follows it closely.
    ZBKCommandResult SendCommand(std::string_view text);
    ZBKCommandResult SendCommand(std::string_view text, std::string& reply,
                                 const ZBKCodec::ReplyShape& shape = ZBKCodec::kAnyReply);
    std::string LastReply() const;
    // Reply lines read past so far: stale lines before a command, and answers that did not fit theirs.
    uint64_t DroppedReplies() const;

    // ---- Setting groups (ZBKSettingGroup.h) ----
    // Reads the group, caching it. `out` keeps its value unless the query succeeds; it also gives the
    // fields a reply may leave out (see the group's `keep`).
    template <typename T>
    ZBKCommandResult Get(T& out);
    // Sends the whole group, caching it once the camera took it.
    template <typename T>
    ZBKCommandResult Set(const T& value);
    // A copy of the cached group, taken under the command lock.
    template <typename T>
    Cached<T> CachedGroup() const;

    // ---- Commands with their own operation ----
    // Outputs are zeroed first; the bracket entries are not cached.
    ZBKCommandResult GetBracketInfo(int32_t index, ZBKBracketInfo& out);
    ZBKCommandResult GetSerialNumber(std::string& out);
    ZBKCommandResult SetNetworkConfig(const ZBKNetworkConfig& c);
    ZBKCommandResult SetCustomOSDText(const ZBKOSDText& t);

    // ---- Cached OSD text and network configuration (copies taken under the command lock) ----
    Cached<ZBKOSDText> OSDText() const;
    Cached<ZBKNetworkConfig> Network() const;
    // The port keeps parts of these without a command (the text's position, static addresses).
    void StoreOSDText(const Cached<ZBKOSDText>& t);
    void StoreNetwork(const Cached<ZBKNetworkConfig>& c);

    // ---- Model, lens and serial number (filled by the register port) ----
    std::string SerialNumber() const;
    void SetSerialNumber(std::string serial);
    std::string ModelName() const;
    void SetModel(std::string name, int32_t lensType, int32_t sensorType);
    int32_t LensType() const;
    int32_t SensorType() const;
    // Step sizes of the relative lens controls, kept for the register port; 10 each until written.
    ZBKLensSteps LensSteps() const;
    void SetLensSteps(const ZBKLensSteps& steps);
    ZBKZoomPresets ZoomPresets() const;
    void SetZoomPresets(const ZBKZoomPresets& presets);

    // Model lookups set the model name, lens and sensor type. An unknown code leaves the name "Unknown", an
    // unknown name keeps the given name; both set lens and sensor type 255 and answer InvalidValue.
    ZBKCommandResult FindModelByCode(uint8_t code);
    ZBKCommandResult FindModelByName(std::string_view name);
    static ZBKModelTable::FocusLimits LensCurve(int32_t zoom);
    // Stores the serial number and loads the camera's zoom presets from its file below the data folder
    // (creating the preset folders); the defaults when the file cannot be read.
    void LoadZoomPresets(std::string_view serial, const std::filesystem::path& dataDirectory);

    // ---- Frame channel ----
    // The camera's TCP stream mode ("GetTCPStreamMode"): 1 TCP, 0 UDP, -1 for firmware that does not know
    // the query (answered CommandNotFound). Stored as the stream mode once known; any other answer (an
    // error, no value, a value that is not a number, silence) fails and stores nothing.
    ZBKCommandResult QueryStreamMode(int32_t& mode);
    // TCP channel: a connection to port 1334 with a 3 MiB receive buffer.
    ZBKCommandResult OpenTCPStream(std::string_view ip);
    // UDP channel: binds the first free local port of the range and announces it with "CONNECT <port>".
    ZBKCommandResult OpenUDPStream(std::string_view ip);
    ZBKCommandResult CloseStream();
    bool IsStreamOpen() const;
    // One frame into the frame buffer within `timeoutMs`, counted over the whole fetch; `header` receives
    // the frame's header. What is left of an answer that an earlier fetch gave up on (a camera that
    // answered late) is read and dropped first, so that its bytes are never taken for this frame's. On TCP,
    // an answer owed that long without a byte is taken as lost, and a connection the camera closed (or that
    // broke) is gone: the frame channel is connected afresh before the next request, at most once per
    // fetch and a second after the last such attempt at the earliest. On UDP, a header that comes before the
    // frame being read is whole ends that frame (it fails) and starts the next fetch's.
    ZBKCommandResult FetchFrame(int32_t timeoutMs, ZBKParsedHeader& header);
    // Any thread: ends a FetchFrame that is waiting right now (it answers SocketError) by shutting the
    // frame channel down, and refuses every later one. For a client whose camera is being let go.
    void InterruptFetch();
    // Any thread: ends a FetchFrame that is waiting right now as InterruptFetch does, and refuses the later
    // ones until the frame channel is opened again: for a stream that is being stopped (its frame channel
    // is closed next and opened afresh by the next start), so that one call ends a fetch that was about to
    // begin too.
    void CancelFetch();
    std::span<const uint8_t> Frame() const;
    uint32_t FrameLength() const { return frameLength_; }

    void SetUDPMode(bool udp) { udpMode_.store(udp); }
    bool UDPMode() const { return udpMode_.load(); }
    void SetStreamMode(int32_t mode) { streamMode_.store(mode); }
    int32_t StreamMode() const { return streamMode_.load(); }
    // Local port of the open UDP channel, 0 when closed.
    uint16_t UDPLocalPort() const { return udpPort_.load(); }
    // The local UDP ports tried in order; 1334 and the 99 after it unless changed.
    void SetUDPPortRange(uint16_t first, uint16_t count);

private:
    ZBKCommandResult ExchangeLocked(std::string_view text, std::string& reply,
                                    const ZBKCodec::ReplyShape& shape = ZBKCodec::kStatusReply)
        ZBK_REQUIRES(commandLock_);
    // The reply of the command just sent, from the received bytes and the socket (see SendCommand).
    ZBKCommandResult ReceiveReplyLocked(const ZBKCodec::ReplyShape& shape, std::string& line)
        ZBK_REQUIRES(commandLock_);
    // The next complete line of the received bytes, without its line end; one of kMaxReplyBytes counts
    // as complete.
    std::optional<std::string> TakeReplyLine() ZBK_REQUIRES(commandLock_);
    template <typename T, typename Parse>
    ZBKCommandResult Query(std::string_view command, const ZBKCodec::ReplyShape& shape, Cached<T>& cache,
                           T& out, Parse parse) ZBK_REQUIRES(commandLock_);
    template <typename T>
    ZBKCommandResult SendSetting(const std::string& command, Cached<T>& cache, const T& value)
        ZBK_REQUIRES(commandLock_);

    // A frame channel being opened: fetches are no longer refused by an earlier CancelFetch.
    void EndCancel() ZBK_EXCLUDES(fetchLock_);
    // The camera's answer to the last "PING" on the TCP channel, as far as it has been read. A fetch that
    // gives up leaves it pending; the next fetch reads it to its end before it asks again.
    struct TCPAnswer {
        bool pending = false;
        // When the request went out or the last of its bytes came: how long the camera has been silent.
        platform::SteadyClock::time_point heard{};
        // The stream mode it was asked under, which decides the header's form.
        int32_t mode = 1;
        std::array<uint8_t, ZBKCodec::kImageHeaderSize> head{};
        size_t headGot = 0;
        bool headDone = false;
        ZBKParsedHeader header;
        // The bytes the header announced, and how many of them have been read.
        int64_t size = 0;
        int64_t payloadGot = 0;
        // What the answer amounts to once read to its end: a frame (Success), NoImage or FrameSize.
        ZBKCommandResult outcome = ZBKCommandResult::Success;
    };

    // FetchFrame with the stream lock held.
    ZBKCommandResult FetchFrameLocked(const platform::Deadline& deadline, ZBKParsedHeader& header)
        ZBK_REQUIRES(streamLock_);
    ZBKCommandResult ReceiveFrameTCP(const platform::Deadline& deadline, ZBKParsedHeader& header)
        ZBK_REQUIRES(streamLock_);
    // Reads the pending answer on and drops it. Success once nothing is owed; `lost` when the camera has
    // been silent on it for too long (the answer is then left as it is).
    ZBKCommandResult SettleOwedAnswerTCP(const platform::Deadline& deadline, bool& lost)
        ZBK_REQUIRES(streamLock_);
    // Replaces the TCP connection by a new one to the same camera, within the deadline. Until one is made,
    // each fetch goes on with the handshake in progress, or begins one once the pause after the last has
    // passed (waiting for that within the deadline).
    ZBKCommandResult ReopenTCP(const platform::Deadline& deadline) ZBK_REQUIRES(streamLock_)
        ZBK_EXCLUDES(fetchLock_);
    // Reads the pending answer on until its end or the deadline. Its frame goes to the frame buffer when
    // `deliver` (then the answer's outcome is returned), else everything is dropped (Success once whole).
    ZBKCommandResult ReadAnswerTCP(const platform::Deadline& deadline, bool deliver)
        ZBK_REQUIRES(streamLock_);
    ZBKCommandResult ReceiveFrameUDP(const platform::Deadline& deadline, ZBKParsedHeader& header)
        ZBK_REQUIRES(streamLock_);
    // Fills `into` from the TCP channel by the deadline; `got` grows by the bytes read, also on failure. Each
    // piece that comes is a sign of life of the answer being read.
    ZBKCommandResult ReadTCP(std::span<uint8_t> into, const platform::Deadline& deadline, size_t& got)
        ZBK_REQUIRES(streamLock_);
    // The channel has lost its place in the camera's answers: whatever comes until it is quiet goes.
    void DrainTCP() ZBK_REQUIRES(streamLock_);
    // The frame's header on the UDP channel: the next datagram of a header's size from the camera, past
    // the rest of a frame a fetch gave up on.
    ZBKCommandResult ReceiveHeaderUDP(const platform::Deadline& deadline,
                                      std::array<uint8_t, ZBKCodec::kImageHeaderSize>& raw)
        ZBK_REQUIRES(streamLock_);
    void DropStaleReplies() ZBK_REQUIRES(commandLock_);

    mutable platform::Mutex commandLock_{platform::LockLevel::ZBKCommand};
    platform::Socket command_ ZBK_GUARDED_BY(commandLock_);
    std::string lastReply_ ZBK_GUARDED_BY(commandLock_);
    // Received on the command socket and not yet taken as a reply.
    std::string received_ ZBK_GUARDED_BY(commandLock_);
    uint64_t droppedReplies_ ZBK_GUARDED_BY(commandLock_) = 0;

    template <typename Groups>
    struct CachesOf;
    template <typename... T>
    struct CachesOf<std::tuple<ZBKSettingGroup<T>...>> {
        using Type = std::tuple<Cached<T>...>;
    };
    // One cache per setting group.
    typename CachesOf<std::remove_const_t<decltype(kZBKSettingGroups)>>::Type groups_
        ZBK_GUARDED_BY(commandLock_);
    Cached<ZBKOSDText> osdText_ ZBK_GUARDED_BY(commandLock_);
    Cached<ZBKNetworkConfig> network_ ZBK_GUARDED_BY(commandLock_);

    std::string serialNumber_ ZBK_GUARDED_BY(commandLock_);
    std::string modelName_ ZBK_GUARDED_BY(commandLock_);
    int32_t lensType_ ZBK_GUARDED_BY(commandLock_) = 255;
    int32_t sensorType_ ZBK_GUARDED_BY(commandLock_) = 255;
    ZBKLensSteps lensSteps_ ZBK_GUARDED_BY(commandLock_);
    ZBKZoomPresets zoomPresets_ ZBK_GUARDED_BY(commandLock_){};

    mutable platform::Mutex streamLock_ ZBK_ACQUIRED_BEFORE(fetchLock_){platform::LockLevel::ZBKStream};
    std::atomic<bool> udpMode_{false};
    std::atomic<int32_t> streamMode_{1};
    // Read by the register port while a fetch may hold the stream lock.
    std::atomic<bool> tcpOpen_{false};
    std::atomic<bool> udpOpen_{false};
    std::atomic<uint16_t> udpPort_{0};
    // Opened, closed and read under the stream lock; a cancel shuts them down under the fetch lock alone,
    // while the fetch it ends holds the stream lock, which keeps them from being replaced meanwhile. A
    // fetch that replaces the TCP socket (ReopenTCP) does so under the fetch lock as well.
    platform::Socket tcpStream_;
    platform::Socket udpStream_;
    // The camera with port 0: frames count only from this address.
    platform::SocketAddress camera_ ZBK_GUARDED_BY(streamLock_);
    TCPAnswer answer_ ZBK_GUARDED_BY(streamLock_);
    // The TCP channel is open (tcpOpen_) but its connection was given up, or closed or broken on the way:
    // the next fetch connects anew.
    bool tcpReopen_ ZBK_GUARDED_BY(streamLock_) = false;
    // A new connection's handshake is in progress on tcpStream_, begun at tcpAttemptAt_ (as was the last
    // attempt at a new connection, made or not; none since the channel was opened: the epoch).
    bool tcpConnecting_ ZBK_GUARDED_BY(streamLock_) = false;
    platform::SteadyClock::time_point tcpAttemptAt_ ZBK_GUARDED_BY(streamLock_){};
    // UDP: bytes of a frame that a fetch gave up on and that may still come; the next fetch drops them.
    int64_t udpOwed_ ZBK_GUARDED_BY(streamLock_) = 0;
    // UDP: the header of the next frame, which came while a fetch read the frame before it.
    std::optional<std::array<uint8_t, ZBKCodec::kImageHeaderSize>> udpNextHeader_ ZBK_GUARDED_BY(streamLock_);
    uint16_t udpFirstPort_ ZBK_GUARDED_BY(streamLock_) = 1334;
    uint16_t udpPortCount_ ZBK_GUARDED_BY(streamLock_) = 100;
    // Filled by a fetch under the stream lock and read by Frame without it: the caller of both keeps the
    // next fetch from starting until it has copied the frame out. A datagram's worth longer than the largest
    // frame, so that every datagram comes whole wherever in the frame it lands.
    std::vector<uint8_t> frame_;
    uint32_t frameLength_ = 0;
    // Guards the flags: a fetch is waiting on the frame channel (which then cannot be reopened or closed,
    // as that takes the stream lock), fetches are refused from now on, and fetches are refused until the
    // frame channel is opened again. fetchWake_ ends a fetch's wait for its turn to connect when they are.
    platform::Mutex fetchLock_{platform::LockLevel::ZBKFetch};
    std::condition_variable fetchWake_;
    bool fetching_ ZBK_GUARDED_BY(fetchLock_) = false;
    bool fetchInterrupted_ ZBK_GUARDED_BY(fetchLock_) = false;
    bool fetchCancelled_ ZBK_GUARDED_BY(fetchLock_) = false;
};

template <typename T, typename Parse>
ZBKCommandResult ZBKCommandClient::Query(std::string_view command, const ZBKCodec::ReplyShape& shape,
                                         Cached<T>& cache, T& out, Parse parse) {
    std::string reply;
    if (const auto r = ExchangeLocked(command, reply, shape); r != ZBKCommandResult::Success) {
        return r;
    }
    T parsed = out;
    if (const auto r = parse(reply, parsed); r != ZBKCommandResult::Success) {
        return r;
    }
    out = parsed;
    cache = {parsed, true};
    return ZBKCommandResult::Success;
}

template <typename T>
ZBKCommandResult ZBKCommandClient::SendSetting(const std::string& command, Cached<T>& cache, const T& value) {
    std::string reply;
    const auto r = ExchangeLocked(command, reply);
    if (r == ZBKCommandResult::Success) {
        cache = {value, true};
    }
    return r;
}

template <typename T>
ZBKCommandResult ZBKCommandClient::Get(T& out) {
    constexpr const auto& group = ZBKSettingGroupOf<T>();
    const platform::MutexLock lock(commandLock_);
    auto& cache = std::get<Cached<T>>(groups_);
    T seed = out;
    if (group.keep != nullptr && cache.valid) {
        group.keep(seed, cache.value);
    }
    const auto r = Query(group.query, group.reply, cache, seed, group.parse);
    if (r == ZBKCommandResult::Success) {
        out = seed;
    }
    return r;
}

template <typename T>
ZBKCommandResult ZBKCommandClient::Set(const T& value) {
    constexpr const auto& group = ZBKSettingGroupOf<T>();
    const platform::MutexLock lock(commandLock_);
    auto& cache = std::get<Cached<T>>(groups_);
    if (!group.setAnsweredOk) {
        return SendSetting(group.text(value), cache, value);
    }
    std::string reply;
    if (const auto r = ExchangeLocked(group.text(value), reply, ZBKCodec::FixedReply(2));
        r != ZBKCommandResult::Success) {
        return r;
    }
    const auto r = ZBKCodec::ParseOkStatus(reply);
    if (r == ZBKCommandResult::Success) {
        cache = {value, true};
    }
    return r;
}

template <typename T>
ZBKCommandClient::Cached<T> ZBKCommandClient::CachedGroup() const {
    const platform::MutexLock lock(commandLock_);
    return std::get<Cached<T>>(groups_);
}

}  // namespace zembrak::GenTL
