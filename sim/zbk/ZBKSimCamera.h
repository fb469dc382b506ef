#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/ReceiveThread.h"
#include "platform/Socket.h"
#include "platform/SocketAddress.h"

namespace zembrak::sim {

// One frame as the simulated camera puts it on the wire. Everything is explicit so that tests can send
// frames the client must refuse.
struct ZBKSimFrame {
    uint32_t type = 1;
    // Size written into the header (or the leading word); the payload size when not set.
    std::optional<uint32_t> declaredSize;
    // Bytes after the header; a JPEG-like block of the camera's frame size when empty.
    std::vector<uint8_t> payload;
    uint32_t width = 1920;
    uint32_t height = 1080;
    uint32_t triggerSource = 1;
    // UDP: datagrams sent from the camera's address before the header.
    std::vector<std::vector<uint8_t>> junkBefore;
    // UDP: datagrams sent from another local address before the header.
    std::vector<std::vector<uint8_t>> foreignBefore;
    // UDP: datagrams sent from another local address between the header and the data.
    std::vector<std::vector<uint8_t>> foreignAfterHeader;
    // UDP: datagrams sent from another local address before the last datagram of the data.
    std::vector<std::vector<uint8_t>> foreignBeforeLast;
    // UDP: payload bytes per datagram.
    size_t datagramSize = 1400;
    // TCP: the answer to the request goes out only after this pause.
    std::chrono::milliseconds delay{0};
    // A late answer that has begun: the header and the first `onTimeBytes` bytes of the payload go out at
    // once, the rest after this pause (TCP and UDP; on UDP, PushUDPFrame returns after the rest).
    std::chrono::milliseconds payloadDelay{0};
    size_t onTimeBytes = 0;
    // TCP: only this many bytes of header and payload go out, then the connection is closed.
    std::optional<size_t> closeAfter;
    // TCP: the connection is closed once the whole answer has gone out (the answer counts as sent).
    bool closeAfterAnswer = false;
    // UDP: the payload datagrams (counted from 0) that are lost on the way: never sent.
    std::vector<size_t> lostDatagrams;
    // The camera's answer is lost: on TCP the request that takes this frame is never answered (the
    // connection stays open and the next request is answered); on UDP no datagram of it goes out. The
    // frame number is used up either way.
    bool dropped = false;
};

// A ZBK camera on its own loopback address: the text command port 1335 answering from a table, the frame
// port 1334 over TCP (one frame per "PING") and UDP (frames pushed to the port announced by "CONNECT").
// Logs every command line and channel text it receives, and has switches for the faults a real camera or
// network shows.
class ZBKSimCamera {
public:
    // Binds a fresh 127.x.y.z address (unique among the simulators of this machine) and starts serving.
    ZBKSimCamera();
    ~ZBKSimCamera();
    ZBKSimCamera(const ZBKSimCamera&) = delete;
    ZBKSimCamera& operator=(const ZBKSimCamera&) = delete;

    const std::string& Address() const { return address_; }
    // An address on loopback that is not the camera's, the source of foreign datagrams.
    const std::string& ForeignAddress() const { return foreignAddress_; }

    // ---- Command table ----
    // Reply (without line end) to a line that equals `command` exactly; takes precedence over SetWordReply.
    void SetReply(const std::string& command, const std::string& reply);
    // Reply to every line whose first word is `word`.
    void SetWordReply(const std::string& word, const std::string& reply);
    // Reply to lines that match nothing; "NG CommandNotFound" unless changed.
    void SetDefaultReply(const std::string& reply);
    // Raw bytes sent instead of the reply and its line end, for the next command only.
    void SetNextRawReply(const std::string& bytes);

    std::vector<std::string> ReceivedLines() const;
    bool WaitForLines(size_t count, std::chrono::milliseconds timeout) const;
    void ClearLog();
    size_t CommandConnections() const;
    // Waits until `count` replies have been sent in full since the start (or the last ClearLog).
    bool WaitForReplies(size_t count, std::chrono::milliseconds timeout) const;

    // ---- Command faults ----
    // Each reply goes out in two TCP segments with a pause between them.
    void SetSplitReplies(bool on);
    void SetReplyDelay(std::chrono::milliseconds delay);
    // Every command is answered "NG DefaultPassword", as by a camera whose account is not set up.
    void SetDefaultPassword(bool on);
    // The next command gets half of its reply, then the connection is closed.
    void CloseDuringNextReply();
    // What ends every reply line; CR LF unless changed (empty: replies without a line end).
    void SetReplyLineEnd(const std::string& end);
    // The next command is answered only after this line (with the line end) and a short pause, as if an
    // extra line of the reply before had come late.
    void SendLateLineBeforeNextReply(const std::string& line);

    // ---- Frames ----
    void SetFrameSize(size_t bytes);
    // TCP stream mode 1 puts the 256-byte header before every frame; in mode 0 a JPEG frame has only its
    // size as one big-endian word in front, and only "no image" comes with a full header.
    void SetTCPStreamMode(int32_t mode);
    // Frames sent before the default ones, in order.
    void QueueFrame(ZBKSimFrame frame);
    // TCP: how many "PING" requests arrived, and how many answers went out in full.
    size_t PingCount() const;
    // Frame channels a client holds open: TCP connections to port 1334 the camera has not seen closed,
    // and the UDP client announced by "CONNECT" until its "DISCONNECT".
    size_t OpenFrameChannels() const;
    // TCP: connections made to the frame port since the start (those closed at once included).
    size_t FrameConnections() const;
    // TCP: how the frame port takes new connections (those already made stay as they are).
    enum class NewFrameConnections {
        kServed,
        kClosedAtOnce,  // accepted and closed before anything is read
        kRefused,       // nothing listens: the handshake is refused
    };
    void SetNewFrameConnections(NewFrameConnections how);
    bool WaitForFramesSent(size_t count, std::chrono::milliseconds timeout) const;
    // UDP: texts received on port 1334 ("CONNECT 1335", "DISCONNECT").
    std::vector<std::string> UDPTexts() const;
    bool WaitForUDPTexts(size_t count, std::chrono::milliseconds timeout) const;
    // UDP: sends the next frame to the announced client; false without a client.
    bool PushUDPFrame();
    // The JPEG-like payload of a default frame with the given number.
    static std::vector<uint8_t> MakeJPEG(size_t size, uint32_t seed);

private:
    struct Connection {
        platform::Socket socket;
        std::thread thread;
    };

    bool BindAll(uint32_t candidate);
    // Serves each connection the listener takes, until the camera stops or `listenerClosed` (read under
    // mutex_, may be null) says the listener was closed on purpose.
    void AcceptLoop(platform::Socket& listener, void (ZBKSimCamera::*serve)(platform::Socket&),
                    const bool* listenerClosed);
    void StartFrameAcceptor();
    void ServeCommandConnection(platform::Socket& connection);
    void ServeFrameConnection(platform::Socket& connection);
    // The requests of one frame connection, until the client closes it or speaks another protocol.
    void ServeFrames(platform::Socket& connection);
    void OnUDPText(std::span<const uint8_t> data, const platform::SocketAddress& from);
    // Waits up to `pause` unless the camera is being stopped; false when stopping.
    bool Pause(std::chrono::milliseconds pause);
    template <typename T, typename V>
    void Store(T& member, V value);
    std::string ReplyFor(const std::string& line);
    ZBKSimFrame NextFrame(uint32_t& number);
    static std::vector<uint8_t> HeaderBytes(const ZBKSimFrame& frame, uint32_t size, uint32_t number);

    std::string address_;
    std::string foreignAddress_;
    platform::Socket commandListener_;
    platform::Socket frameListener_;
    platform::Socket foreign_;
    platform::ReceiveThread udp_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, std::string> exactReplies_;
    std::map<std::string, std::string> wordReplies_;
    std::string defaultReply_ = "NG CommandNotFound";
    std::optional<std::string> nextRawReply_;
    std::vector<std::string> lines_;
    size_t commandConnections_ = 0;
    size_t repliesSent_ = 0;
    bool splitReplies_ = false;
    std::chrono::milliseconds replyDelay_{0};
    bool defaultPassword_ = false;
    bool closeDuringNextReply_ = false;
    std::string lineEnd_ = "\r\n";
    std::optional<std::string> lateLine_;

    size_t frameSize_ = 20000;
    int32_t tcpStreamMode_ = 1;
    uint32_t frameNumber_ = 0;
    std::deque<ZBKSimFrame> queuedFrames_;
    size_t pings_ = 0;
    size_t openFrameConnections_ = 0;
    size_t frameConnections_ = 0;
    NewFrameConnections newFrameConnections_ = NewFrameConnections::kServed;
    // The frame listener is closed (kRefused): its acceptor thread leaves.
    bool frameListenerClosed_ = false;
    size_t framesSent_ = 0;
    std::vector<std::string> udpTexts_;
    std::optional<platform::SocketAddress> udpClient_;
    bool stopping_ = false;

    std::mutex connectionsMutex_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::thread commandAcceptor_;
    // Replaced (with frameListener_) only under this lock, which orders the switches of
    // SetNewFrameConnections against each other and against the destructor.
    std::mutex frameListenerMutex_;
    std::thread frameAcceptor_;
};

}  // namespace zembrak::sim
