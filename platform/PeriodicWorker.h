#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/OwnedThread.h"

namespace zembrak::platform {

// A thread that runs rounds of work, each at the time the round before asked for, until a round ends it
// or its owner stops it; a heartbeat, say. A stop or a wake reaches the thread at once, whatever it is
// waiting for.
//
// The thread is an OwnedThread: a round may stop the worker, or destroy the object that owns it (an
// application callback deleting its camera). The worker object itself is not synchronised: its owner
// guards it with its own lock.
class PeriodicWorker {
public:
    using Clock = std::chrono::steady_clock;
    // When the next round is due (a time already passed runs it at once), or nullopt to end the worker.
    using Next = std::optional<Clock::time_point>;

    // What a round may ask of its worker.
    class Control {
    public:
        // The owner has stopped the worker: the round should give up what it was going to do.
        bool Stopping() const;

    private:
        friend class PeriodicWorker;
        struct Shared;
        explicit Control(const Shared& shared) : shared_(shared) {}
        const Shared& shared_;
    };
    using Round = std::function<Next(const Control&)>;

    // What the thread does with its stack as it ends: rounds that handle secrets (a session's
    // credentials) have it wiped.
    using Stack = ThreadStack;

    PeriodicWorker();
    // Stops the worker as Stop does.
    ~PeriodicWorker();
    PeriodicWorker(PeriodicWorker&& other) noexcept;
    // Stops this worker's thread first.
    PeriodicWorker& operator=(PeriodicWorker&& other) noexcept;
    PeriodicWorker(const PeriodicWorker&) = delete;
    PeriodicWorker& operator=(const PeriodicWorker&) = delete;

    // Stops a previous thread, then runs `atStart` (when given) and the first round at once on a new one.
    // False when no thread could be made (nothing runs then).
    bool Start(Round round, std::function<void()> atStart = {}, Stack stack = Stack::kKeep);
    // Ends the waits of the thread and joins it, or detaches it when called on that very thread. From any
    // thread; never throws.
    void Stop() noexcept;
    // Runs the next round now instead of at its time.
    void Wake();
    // Started, not stopped, and no round has ended the worker.
    bool Running() const;
    // A thread was started and has not been joined or detached yet.
    bool Joinable() const { return thread_.Joinable(); }
    // True when called on the worker's own thread.
    bool OnOwnThread() const { return thread_.OnOwnThread(); }

    // The time `period` from now, the usual answer of a round.
    static Clock::time_point In(std::chrono::milliseconds period) { return Clock::now() + period; }

private:
    static void Loop(Control::Shared& shared, const Round& round);

    OwnedThread<Control::Shared> thread_;
};

}  // namespace zembrak::platform
