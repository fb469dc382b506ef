#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <system_error>
#include <thread>

#include "gentl/core/Event.h"
#include "gentl/gev/GVSPBatchPlacement.h"
#include "gentl/gev/GVSPBlockAssembler.h"
#include "gentl/gev/GVSPFramePace.h"
#include "gentl/gev/GVSPLeadGate.h"
#include "platform/DatagramBatch.h"
#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/PacketRing.h"
#include "platform/PollSet.h"
#include "platform/Socket.h"
#include "platform/SocketAddress.h"
#include "platform/ThreadPriority.h"
#include "platform/ThreadSafety.h"
#include "platform/WakeEvent.h"

namespace zembrak::GenTL {

class DataStream;

// The receive thread's side of one GVSP stream channel: it takes the camera's datagrams at line rate and
// feeds them to the channel's GVSPBlockAssembler, which belongs to this thread alone.
//
// From the UDP socket, datagrams come up to 64 per system call (recvmmsg), and the thread waits (poll)
// only when a call finds none; in the middle of a block it first lets the next packets gather briefly
// (kGather), so that each call takes many. While a block is under assembly, the slots of a call are aimed at
// the buffer places of the packets that would follow in order (GVSPBatchPlacement), so that payload packets
// arriving in order are written by the kernel straight into the frame and not copied again. Alternatively,
// when an acquisition asks for it and the process may (CAP_NET_RAW), datagrams are read from a packet ring
// (TPACKET_V3) on the adapter, filtered to the channel's port in the kernel, while the socket drops them.
//
// On the socket path the socket may hand over runs of consecutive packets coalesced into one datagram
// (SetCoalescedReceive, where the kernel allows it): while they come so, each call takes one such datagram
// into one slot aimed at as many packets as it can hold, so the next aim knows where the next packet goes;
// a call per run of packets costs little where the runs are long. Where they are short, the socket stops
// coalescing for the rest of the acquisition and batches take the packets one by one again; runs the
// kernel coalesced before that may still come, without their segment size, and are split by the packets'
// own headers.
// The packet ring never sees coalesced packets: the socket's coalescing is off while the ring is open.
//
// The application's threads reach the assembler only through Begin, End and the queries, which run on
// the receive thread between batches (or on the caller's thread when no receive thread runs), so no lock
// is taken per packet; the stream's queue lock is taken only when a block starts or ends.
//
// A consumer waiting for a frame may receive in the receive thread's place (Lead, through the stream
// event's pump) while that thread has nothing to do: it then takes the frame it completes without being
// woken by another thread, which on many systems costs more than the rest of handing a frame over. The
// receive thread meanwhile sleeps without watching the socket, and takes over again when the consumer
// is done, or when datagrams wait and nobody leads.
//
// The receive thread asks for a real-time priority when it starts, where the channel says so and the
// process may (else for a lower nice value, else it keeps its own): on a busy machine a thread of the
// normal class can wait milliseconds for a processor, longer than a socket the kernel caps at a few MiB
// holds a large frame's packets. A consumer keeps the priority it has; while the receive thread's is
// raised, consumers lead on the socket only while the machine does not keep them waiting for a processor
// (GVSPLeadGate), and on the packet ring, which holds seconds of frames, whatever the load.
class GVSPReceiver : public EventPump {
public:
    enum class Path : int32_t {
        Idle = 0,    // not acquiring
        Socket = 1,  // the UDP socket, batched
        Ring = 2,    // the packet ring
    };

    // What the receive thread's owner provides.
    struct Channel {
        platform::Socket* socket = nullptr;
        std::function<bool()> stopRequested;
        // Waits until the descriptor is readable or the thread is woken.
        std::function<void(int fd)> waitReadable;
        // Waits that long unless the thread is woken.
        std::function<void(std::chrono::microseconds)> pause;
        std::function<void()> wake;
        // Datagrams longer than the largest one taken.
        std::function<void(uint64_t)> countDropped;
        // How long the next packets of a block may gather in the socket (GatherFor); zero: not at all.
        std::chrono::microseconds gather{0};
        // The event that `wake` signals and waitReadable clears: with it the thread's wait watches the
        // descriptor in a way that a leading consumer can suspend (Lead); without it, waitReadable.
        platform::WakeEvent* wakeEvent = nullptr;
        // The longest a wait of the thread, or of a leading consumer, lasts before it looks at the stop
        // again, should a wake-up not reach it.
        std::chrono::milliseconds recheck{1000};
        // The real-time priority the thread asks for when it starts (platform::ThreadPriority, with
        // kRaisedNice where that cannot be had); 0: it keeps the priority it was started with.
        int realtimePriority = 0;
        // The socket's granted receive buffer (Socket::SetReceiveBufferSize); the kernel lets the socket
        // hold twice that in datagrams, and a packet ring holds as much.
        int receiveBufferBytes = 0;
    };

    // What the receive thread asks for when the process may not give it a real-time priority.
    static constexpr int kRaisedNice = -10;

    static constexpr std::size_t kMaxDatagram = 25000;
    // While a block is under assembly and the socket has just been emptied, the thread lets the block's
    // next packets gather for this long before it receives again, instead of waking for every few of
    // them. A frame's trailer is delivered at most this much later. A longer pause means fewer wake-ups
    // and fuller batches, up to a point past which it gains nothing (bench/gentl/gev_receive_table.py
    // measures it; bench/README.md gives the figures this length was chosen from).
    static constexpr std::chrono::microseconds kGather{500};
    // The receive buffer that holds kGather of a 100 Gb/s link (6.25 MB) with room to spare.
    static constexpr int kGatherBufferFloor = 8 << 20;
    // A smaller buffer gets the shorter pause, which a 100 Gb/s link fills with 2.5 MB.
    static constexpr std::chrono::microseconds kShortGather{200};
    // Below this the thread does not let packets gather: the kernel's usual cap (net.core.rmem_max) of
    // about 200 KiB holds less than kShortGather of a 10 Gb/s link.
    static constexpr int kShortGatherBufferFloor = 4 << 20;
    // The gather pause for a socket whose receive buffer holds `receiveBufferBytes`.
    static constexpr std::chrono::microseconds GatherFor(int receiveBufferBytes) {
        if (receiveBufferBytes >= kGatherBufferFloor) {
            return kGather;
        }
        return receiveBufferBytes >= kShortGatherBufferFloor ? kShortGather : std::chrono::microseconds{0};
    }

    explicit GVSPReceiver(DataStream& stream) : stream_(stream), assembler_(stream) {}
    ~GVSPReceiver() override;
    GVSPReceiver(const GVSPReceiver&) = delete;
    GVSPReceiver& operator=(const GVSPReceiver&) = delete;

    // Whether a receive thread is being started (or runs): requests then wait for it to take them
    // instead of running on the caller's thread while it starts up.
    void ExpectThread(bool expected);
    // The receive thread's loop; returns once the channel's stop is requested.
    void Run(const Channel& channel);
    // One whole datagram, on the receive thread.
    void Feed(std::span<const uint8_t> datagram, const platform::SocketAddress& from);

    // Start of an acquisition: the assembler starts afresh with `settings` and the stream's statistics are
    // reset; with `ring`, datagrams come from a packet ring when one can be had, made for frames of
    // `frameBytes` (0: unknown; PacketRing::Options::ForFrames). In force on return.
    void Begin(const GVSPBlockAssembler::Settings& settings, bool ring, uint64_t frameBytes = 0);
    // End of an acquisition: the block under assembly is given up (its buffer free again) and later
    // datagrams are dropped, before this returns.
    void End();

    GVSPBlockAssembler::Counters Counters();
    GVSPBlockAssembler::Settings Settings();
    Path PathInUse() const { return path_.load(); }
    // Why the last Begin that asked for the packet ring receives from the socket instead; empty when it
    // did not ask or had the ring.
    std::error_code RingRefusal();
    // Payload packets taken from the socket coalesced with others since the receiver was made.
    uint64_t CoalescedPackets() const { return coalescedPackets_.load(); }
    // The scheduling the receive thread got when it started; Inherited while none runs.
    platform::ThreadPriority::Class ThreadClass() const { return threadClass_.load(); }
    // Times a consumer was kept from leading because the machine kept it waiting for a processor.
    uint64_t LeadsPausedForLoad() { return gate_.BusyWaits(); }

    // Receives on the calling thread, in place of the receive thread, until `enough` holds or the
    // deadline passes (true); false at once when the receive thread is busy with datagrams, when no
    // acquisition runs or when the channel gives no wake event (the thread's wait then cannot leave the
    // socket alone), and false when the acquisition or the thread ends meanwhile. Meanwhile the receive
    // thread sleeps without watching the socket (or ring), so a consumer that waits for a frame here
    // takes it without a thread waking it; requests are served here as the receive thread would.
    bool Lead(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& enough);
    // Makes a Lead in progress look at its `enough` again; from any thread.
    void WakeLeader();
    // As the stream event's pump: a consumer waiting for a frame receives it itself.
    bool Pump(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& enough) override {
        return Lead(deadline, enough);
    }
    void Interrupt() override { WakeLeader(); }

    // Runs `work` on the receive thread between batches and waits for it; on the calling thread when no
    // receive thread runs (or when called from it). No datagram is received into a buffer meanwhile, and
    // the next batch is aimed afresh, so `work` may take a buffer from the stream's queue for good.
    void BetweenBatches(const std::function<void()>& work);

private:
    void ServeRequest() ZBK_EXCLUDES(controlLock_);
    // At the start of the receive thread: the scheduling the channel asks for, as far as the process may.
    void RaisePriority(int realtimePriority);
    // One turn of receiving, with `pause` for letting a block's packets gather; false when nothing waited.
    bool Turn(const std::function<void(std::chrono::microseconds)>& pause);
    // The receive thread's wait for `fd` (its role given up meanwhile).
    void WaitIdle(int fd) ZBK_REQUIRES(roleLock_);
    // The descriptor datagrams come from now.
    int DataFd() const;
    // Lets the receive thread's wait watch `fd` (or nothing, for -1), and no longer suspended.
    void WatchIdle(int fd);
    // Keeps the receive thread's wait from ending for the descriptor it watches, until WatchIdle: one
    // short system call each way per frame that a consumer leads.
    void SuspendIdle();
    // For a camera sending IP packets of up to packetSize bytes (0: unknown), frames of frameBytes.
    void OpenRing(uint32_t packetSize, uint64_t frameBytes);
    void CloseRing();
    // Coalesced receive on the socket (with a batch that takes it), or not; off when it cannot be had.
    void SetCoalescing(bool on);
    // The datagrams received; 0 when nothing was waiting.
    std::size_t ReceiveFromSocket();
    // One call into the batch aimed at the block under assembly.
    std::size_t ReceiveAimed();
    // Splits the first `received` datagrams of the batch that came coalesced without their segment size.
    void SplitUnmarkedRuns(platform::DatagramBatch& batch, std::size_t received);
    bool ReceiveFromRing();
    // How long to let the packet ring fill before the thread looks at it again. The kernel hands a frame
    // over in several blocks (small ones, so that the ring is as deep as the socket), each of which would
    // wake a waiting thread. In the middle of a frame the thread takes the rest of it after one pause, as
    // long as the rest takes at the pace the last block came; and between the frames of a camera that
    // sends them at a steady interval it sleeps until the next frame should be whole, so that it wakes
    // once for that frame (the receive thread without holding the role, so that a consumer may lead). Each
    // pause lasts until the block the frame ends in is handed over (twice the retire time, as the kernel
    // counts). Zero (wait for the ring as usual) where the frame's rest, the pace or the interval is not
    // known.
    std::chrono::microseconds RingPause() const;
    // Drops what waits on the socket, a batch at a time; false when nothing did.
    bool Drain();

    DataStream& stream_;
    GVSPBlockAssembler assembler_;
    GVSPBatchPlacement placement_{assembler_};

    // Held by the thread that receives: the receive thread, except while a consumer leads. Everything
    // below up to the requests belongs to its holder (and to a request served while no thread receives,
    // which the analysis cannot tell apart, so they carry no annotation). Lock order:
    // platform/LockOrder.def.
    platform::Mutex roleLock_ ZBK_ACQUIRED_BEFORE(controlLock_){platform::LockLevel::GVSPRole};
    // The receive thread's wait: its wake event and the data descriptor, which is suspended there while a
    // consumer leads.
    std::unique_ptr<platform::PollSet> idleWait_;
    int watched_ = -1;
    bool suspended_ = false;
    // Wakes a leading consumer; set while one leads.
    platform::WakeEvent leaderWake_;
    std::atomic<bool> leading_{false};

    // Receive-thread state.
    const Channel* channel_ = nullptr;
    bool acquiring_ = false;
    // The batch's slots are aimed at the block under assembly and nothing has changed since.
    bool aimed_ = false;
    // Slots the current aim asked the socket for, and whether the last call found fewer waiting.
    std::size_t asked_ = 0;
    bool emptied_ = false;
    // Calls left that ask only for a block's leader and first payload packet. The slots are aimed by
    // that packet's size, so a full batch taken before it would bring most of the head of the frame
    // into plain slots, to be copied; set when a block closes, spent by calls that leave the slots
    // still unaimed, ended by the first aim.
    static constexpr std::size_t kLeaderAsk = 2;
    static constexpr int kLeaderCalls = 4;
    int leaderCalls_ = 0;
    // The socket coalesces; its datagrams are taken one per call, as they come coalesced, until
    // kMaxMessages in a row have come alone. Runs that average fewer than kShortRun packets over
    // kMaxMessages such calls (an adapter that coalesces only a few at a time) cost a call per few
    // packets, where a batch takes up to kMaxMessages in one: the socket then stops coalescing until the
    // next acquisition.
    static constexpr std::size_t kShortRun = 8;
    bool coalescing_ = false;
    bool oneAtATime_ = false;
    std::size_t aloneInARow_ = 0;
    std::size_t runCalls_ = 0;
    std::size_t runPackets_ = 0;
    // The largest segment size of the datagrams that came coalesced: the size of the camera's whole
    // payload packets.
    std::size_t largestSegment_ = 0;
    // The socket has stopped coalescing in this acquisition. What the kernel coalesced before still comes
    // coalesced, but no longer says its segment size. That is not only what waits in the socket at the
    // switch: the kernel looks at whether the socket coalesces when a packet reaches it and queues the
    // packet a moment later, so a run looked at before the switch can be queued after a call has found the
    // socket empty (on a busy machine, long after). Every datagram is looked at until the acquisition ends.
    bool stoppedCoalescing_ = false;
    std::unique_ptr<platform::DatagramBatch> batch_;
    std::unique_ptr<platform::DatagramBatch> idle_;
    platform::PacketRing ring_;
    std::error_code ringRefusal_;
    // The last turn took a block from the ring, and whether a leading consumer took it.
    bool ringTook_ = false;
    bool tookLeading_ = false;
    // How long the receive thread's next wait lets the ring fill without watching it (RingPause).
    std::chrono::microseconds idlePause_{0};
    GVSPFramePace pace_;
    static constexpr std::chrono::microseconds kRingPauseMargin{1000};
    static constexpr std::chrono::microseconds kLongestRingPause{100000};
    static constexpr std::chrono::microseconds kLongestFramePause{1000000};

    // Requests from other threads: one at a time, served by the receive thread.
    platform::Mutex controlLock_{platform::LockLevel::GVSPControl};
    std::condition_variable served_;
    bool running_ ZBK_GUARDED_BY(controlLock_) = false;
    bool expected_ ZBK_GUARDED_BY(controlLock_) = false;
    std::thread::id thread_ ZBK_GUARDED_BY(controlLock_);
    const std::function<void()>* request_ ZBK_GUARDED_BY(controlLock_) = nullptr;
    uint64_t requested_ ZBK_GUARDED_BY(controlLock_) = 0;
    uint64_t completed_ ZBK_GUARDED_BY(controlLock_) = 0;
    std::atomic<bool> requestWaiting_{false};

    std::atomic<Path> path_{Path::Idle};
    std::atomic<platform::ThreadPriority::Class> threadClass_{platform::ThreadPriority::Class::Inherited};
    // Consulted by would-be leaders while the receive thread runs at a raised priority.
    GVSPLeadGate gate_;
    std::atomic<uint64_t> coalescedPackets_{0};
};

}  // namespace zembrak::GenTL
