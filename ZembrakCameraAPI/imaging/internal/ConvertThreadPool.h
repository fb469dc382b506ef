#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Mutex.h"
#include "platform/NormalClassThread.h"
#include "platform/ThreadSafety.h"

namespace zembrak::CameraAPI {

// How a conversion spends its time, which decides from what size threads pay off: steps that mostly move
// bytes (channel reorders, grey expansion, unpacking, scaling) are bound by memory and gain little from
// more threads on small images, steps that compute (demosaicing, NV12, the thermal map) gain sooner.
enum class ConvertWork { Moves, Computes };

// The worker threads that share out the pieces of a large conversion. There is one per process; its
// threads start when a conversion first needs them and are joined when the library is unloaded (or the
// process exits). They run in the normal scheduling class at the process's nice value
// (platform::NormalClassThread), whatever thread's conversion started them: the first conversion of a
// process may well run on an application's real-time capture thread, and workers that took its class would
// keep it for the life of the process, where they could starve the machine.
//
// A conversion is cut into many small pieces, which the threads claim one at a time while any is left:
// no piece belongs to a thread before it claims it, so a thread that the system deschedules holds up at
// most the one piece it is converting, and the others (the caller among them) take the rest. The caller
// takes part in the work itself, so a conversion finishes even when every worker is busy with another
// caller's conversion or not running at all. The number of threads one conversion uses, the caller
// included, is capped by the ConvertThreads setting (environment ZEMBRAK_CONVERTTHREADS), read once when
// the pool is first used; 1 runs every conversion on its caller's thread alone. Without the setting the
// cap is the number of processors the process may run on, at most kMaxThreads.
//
// The workers ask the scheduler for short turns (kWorkerTurn). On a machine busy with other work, a woken
// worker then gets a processor at once instead of after the turn of whatever runs there, and the caller
// waits less for pieces that a worker has claimed.
class ConvertThreadPool {
public:
    static constexpr int kMaxThreads = 16;
    static constexpr std::chrono::nanoseconds kWorkerTurn = std::chrono::microseconds(300);
    // A conversion is cut into at most this many pieces per thread. Small pieces keep what a descheduled
    // thread can hold up small and let the threads that do run (on a busy machine, often the caller alone)
    // take over everything else; each costs a claim and a call, which stays far below a piece's work at
    // the sizes that are split at all.
    static constexpr std::size_t kPiecesPerThread = 16;

    // How splits of one kind and size of conversion have fared. A split that took longer than its caller
    // alone would have (at the pace it converted its own pieces) lost: threads it waited for were not
    // running, or waking them cost the caller its processor. One such loss says little on a shared
    // machine, where any thread may be descheduled for a moment; what counts is the average. While splits
    // take longer on average than the caller alone, conversions of that kind and size run on their caller
    // alone, for a number of them that doubles with every further loss up to kMaxSkips and halves with
    // every split that pays, until the average is below one again. That happens on a machine busy with
    // other work, most of all for conversions that take a millisecond or so, and where the workers can
    // hardly run at all, as in a process held to a fraction of a processor. Callers of one kind and size
    // share a record; what they read and write of it races only as far as a skip more or less goes.
    class SplitRecord {
    public:
        static constexpr uint32_t kMaxSkips = 64;
        static constexpr uint32_t kRatioOne = 256;
        // Each split moves the average by this part of the way towards its own ratio, which counts at
        // most kRatioCap times one: one split held up by a descheduled thread (however long) cannot turn
        // a good average, two in a row can.
        static constexpr uint32_t kRatioWeight = 8;
        static constexpr uint32_t kRatioCap = 4;

        // Whether the next conversion is to run alone (which it then counts).
        bool TakeAlone();
        // A split that took `ratio` / kRatioOne times what its caller alone would have.
        void Record(uint32_t ratio);

    private:
        std::atomic<uint32_t> ratio_{0};  // the average, in units of 1/kRatioOne
        std::atomic<uint32_t> skips_{0};  // conversions still to run alone
        std::atomic<uint32_t> span_{0};   // skips after the last split
    };

    static ConvertThreadPool& Instance();

    ConvertThreadPool();
    ~ConvertThreadPool();
    ConvertThreadPool(const ConvertThreadPool&) = delete;
    ConvertThreadPool& operator=(const ConvertThreadPool&) = delete;

    // Calls fn(begin, end) for consecutive pieces that together cover [0, count), each a multiple of
    // `grain` long (the last one may be shorter), and returns when all have run. Pieces run on the caller's
    // thread and on up to ThreadLimit() - 1 workers. An exception thrown by fn is rethrown here once every
    // piece has finished.
    void ForEachPiece(std::size_t count, std::size_t grain,
                      const std::function<void(std::size_t, std::size_t)>& fn);

    // ForEachPiece for a conversion of `pixels` pixels of this kind of work, or fn(0, count) on the caller's
    // thread alone: below the size from which threads pay off (ParallelPixels), and while conversions of
    // this kind and size that were split lately did not pay on average (see SplitRecord).
    void Split(ConvertWork work, std::size_t pixels, std::size_t count, std::size_t grain,
               const std::function<void(std::size_t, std::size_t)>& fn);
    static std::size_t ParallelPixels(ConvertWork work);

    // Threads one conversion may use, the caller's included.
    int ThreadLimit();
    // Replaces the setting (tests and benchmarks); 0 goes back to it. Stops the workers, which start again
    // as the new limit needs them.
    void SetThreadLimit(int limit);
    // Replaces both ParallelPixels sizes and splits every conversion from that size on, whatever earlier
    // ones paid (tests, and benchmarks that measure the sizes); 0 goes back to the built-in behaviour.
    static void SetParallelPixels(std::size_t pixels);

private:
    struct Job;

    // How long a split conversion took beside how long its caller alone would have, in units of
    // 1/kRatioOne and at most kRatioCap times one; nothing when it was not split or the caller ran none of
    // its pieces.
    using Outcome = std::optional<uint32_t>;

    // By the pixel count's power of two: a 4K frame's conversions do not answer for a 1080p frame's.
    static constexpr std::size_t kSizeClasses = 40;

    SplitRecord& RecordFor(ConvertWork work, std::size_t pixels);
    // ForEachPiece, telling how splitting fared.
    Outcome Run(std::size_t count, std::size_t grain,
                const std::function<void(std::size_t, std::size_t)>& fn);

    // `slot` 0 is the caller's, 1 and on the workers'.
    void WorkerLoop(std::size_t slot);
    // The first queued job with pieces left to claim, or null.
    std::shared_ptr<Job> OpenJobLocked() const ZBK_REQUIRES(mutex_);
    // Waits until a job is queued after `seen` was read from epoch_, or the workers are stopped.
    void WaitForWork(uint32_t seen);
    // Runs pieces of `job` until none is left unclaimed: first those of the thread's own share, then
    // whatever is left of the others'. Returns how many it ran.
    std::size_t RunPieces(Job& job, std::size_t slot);
    void WaitUntilFinished(Job& job);
    // Takes the mutex, spinning a little before it sleeps; a platform::MutexLock adopts it.
    void LockSpinning() ZBK_ACQUIRE(mutex_);
    int LimitLocked() ZBK_REQUIRES(mutex_);
    void StartWorkersLocked(int count) ZBK_REQUIRES(mutex_);
    void StopWorkers();

    platform::Mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> queue_ ZBK_GUARDED_BY(mutex_);
    // Changes, under mutex_, whenever a job is queued or the workers are told to stop; idle workers watch
    // it without the lock.
    std::atomic<uint32_t> epoch_{0};
    int sleeping_ ZBK_GUARDED_BY(mutex_) = 0;  // workers waiting on wake_
    std::vector<platform::NormalClassThread> workers_ ZBK_GUARDED_BY(mutex_);
    bool stopping_ ZBK_GUARDED_BY(mutex_) = false;
    int override_ ZBK_GUARDED_BY(mutex_) = 0;
    int configured_ ZBK_GUARDED_BY(mutex_) = 0;  // from the setting; 0 until read
    std::array<SplitRecord, 2 * kSizeClasses> records_;
};

}  // namespace zembrak::CameraAPI
