#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "gentl/core/Base.h"
#include "gentl/core/EventData.h"
#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/ThreadSafety.h"

namespace zembrak::GenTL {

// A producer's work that a consumer waiting for its items may do itself, on its own thread, instead of
// sleeping until the producer's thread has done it and woken it: a wake-up per item saved.
class EventPump {
public:
    virtual ~EventPump() = default;
    // Works until `enough` holds or the deadline passes (true), or declines (false: it cannot work now,
    // or stopped for a reason of its own); the consumer then waits as usual. `enough` takes the event's
    // lock, so the pump must not call it with that lock held.
    virtual bool Pump(std::chrono::steady_clock::time_point deadline,
                      const std::function<bool()>& enough) = 0;
    // Makes a Pump in progress look at `enough` again soon; from any thread.
    virtual void Interrupt() = 0;
};

// Thread-safe queue of event items with a wait. Every device embeds one for its error items and every
// data stream one for its new-buffer items. Producers push from their worker threads; one consumer at
// a time takes items with GetData.
//
// A wait ends in one of two ways besides an item or its time-out: Kill ends the waits pending at that
// moment (the GenTL kill), Close ends every wait, pending or later, until Reopen. Removing the event
// from the handle table closes it and registering it for an owner reopens it, so whoever stops a
// producer ends its consumers' waits with one call instead of killing until they have gone.
class Event : public Base {
public:
    // Keeps the event alive for a caller that waits on it without holding a reference to its module:
    // the event's destructor closes it and then waits until every hold is gone. Taken while the caller
    // still holds its reference, so that no hold begins once the destructor has started.
    class Hold {
    public:
        Hold() = default;
        ~Hold();
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&&) = delete;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        friend class Event;
        explicit Hold(Event* event) : event_(event) {}
        Event* event_ = nullptr;
    };

    Event();
    // Unregisters the event, closes it and waits until every Hold has gone.
    ~Event() override;

    // An event has no ID text, description or registers.
    int32_t GetID(char* buffer, uint64_t* size) override;
    int32_t GetPortURLInfo(uint32_t urlIndex, int32_t command, int32_t* type, void* buffer,
                           uint64_t* size) override;
    int32_t Read(uint64_t address, void* buffer, uint64_t* size) override;
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;

    int32_t Push(std::shared_ptr<EventData> item);
    // Hands every item still waiting to dropped (oldest first) and removes it, then queues item, all
    // under the event's lock, so that a consumer only ever finds the newest item waiting.
    int32_t PushReplacingWaiting(std::shared_ptr<EventData> item,
                                 const std::function<void(const EventData&)>& dropped);

    // Copies the oldest item into buffer and removes it. GC_ERR_TIMEOUT when nothing arrives within
    // timeoutMs, GC_ERR_BUFFER_TOO_SMALL (item kept, size unchanged) when it does not fit, and
    // GC_ERR_ABORT when Kill ends the wait or the event is closed. A consumer that waits for work of
    // its own too passes keepWaiting: the wait ends with GC_ERR_ABORT once it answers false, which it
    // is asked under the event's lock before every sleep and after every Wake, so a change followed by
    // a Wake is never missed. It must be quick and take no lock.
    int32_t GetData(void* buffer, uint64_t* size, uint64_t timeoutMs,
                    const std::function<bool()>& keepWaiting = {});

    Hold Use();

    // Drops every queued item (marking it aborted) and ends every wait pending right now; each of
    // those waits returns GC_ERR_ABORT once. Later waits are not affected.
    void Kill();
    // Makes the pending waits look at their keepWaiting again; nothing else changes.
    void Wake();
    // Until Reopen every wait, pending or later, returns GC_ERR_ABORT at once; a waiter that began its
    // wait just after the close cannot miss it. Queued and later items stay for the waits after Reopen
    // (an owner that wants them gone kills the event too).
    void Close();
    // Lets waits take items and block again; an event that was shut down stays closed.
    void Reopen();
    // For an event whose producer is gone for good (its camera was lost): drops every queued item as
    // Kill does and every later push, and is closed for good (Reopen no longer opens it).
    void Shutdown();
    bool IsShutDown() const;

    uint64_t Delivered() const;
    std::size_t Pending() const;
    // GetData calls waiting for an item right now.
    std::size_t Waiting() const;

    // The pump that one waiting consumer at a time works, or null for none. Returns once no wait works
    // the previous pump any more.
    void SetPump(EventPump* pump);

    bool IsRegistered() const { return registered_.load(std::memory_order_acquire); }
    void SetRegistered(bool registered) { registered_.store(registered, std::memory_order_release); }

    // Runs f on the queue under the event's lock, for producers that must reorder or drop waiting
    // items atomically (newest-only buffer handling).
    template <class F>
    void WithQueue(F&& f) ZBK_EXCLUDES(lock_) {
        const platform::MutexLock guard(lock_);
        f(queue_);
    }

private:
    // Push, and PushReplacingWaiting when dropped is given.
    int32_t Queue(std::shared_ptr<EventData> item, const std::function<void(const EventData&)>* dropped)
        ZBK_EXCLUDES(lock_);
    // Kill with the lock held.
    void KillLocked() ZBK_REQUIRES(lock_);

    mutable platform::Mutex lock_{platform::LockLevel::EventQueue};
    // Shared with a pusher that notifies after unlocking: a consumer woken earlier (or not sleeping at
    // all) may take the item and destroy the event meanwhile; the pusher's reference keeps what it
    // still touches alive.
    std::shared_ptr<std::condition_variable> signal_;
    std::deque<std::shared_ptr<EventData>> queue_ ZBK_GUARDED_BY(lock_);
    uint64_t delivered_ ZBK_GUARDED_BY(lock_) = 0;
    uint64_t kills_ ZBK_GUARDED_BY(lock_) = 0;
    bool closed_ ZBK_GUARDED_BY(lock_) = false;
    bool shutDown_ ZBK_GUARDED_BY(lock_) = false;
    // Holds given out and not let go yet; the destructor waits for them on holdsLeft_.
    std::size_t holds_ ZBK_GUARDED_BY(lock_) = 0;
    std::condition_variable holdsLeft_;
    std::size_t waiting_ ZBK_GUARDED_BY(lock_) = 0;
    std::atomic<bool> registered_{false};
    EventPump* pump_ ZBK_GUARDED_BY(lock_) = nullptr;
    // The pump a consumer works right now, or null.
    EventPump* pumping_ ZBK_GUARDED_BY(lock_) = nullptr;
    // SetPump waits here for a pumping consumer to leave.
    std::condition_variable pumpLeft_;
};

}  // namespace zembrak::GenTL
