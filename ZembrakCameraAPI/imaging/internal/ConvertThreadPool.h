#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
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
// process exits). They run in the normal scheduling class at the process's nice value, on the processors
// of the process (platform::NormalClassThread), whatever thread's conversion started them: the first
// conversion of a process may well run on an application's real-time capture thread, and workers that took
// its class would keep it for the life of the process, where they could starve the machine; pinned to the
// capture thread's processor, they would all share it.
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

    // Which way conversions of one kind and size go, split or on their caller alone, from how long each way
    // took lately, in wall time. A split is judged against what the same conversion took alone, measured,
    // not against the caller's pace at its own pieces: with the workers at the same memory beside it, the
    // caller converts its pieces up to three times slower than it would alone, and a caller descheduled
    // while it converted its few pieces made that pace, multiplied by all the pieces, look slower still, so
    // that pace flattered a split. Measured, both ways include the time the caller waits for a processor,
    // as the caller alone would wait too. A split held up for milliseconds by a worker descheduled in the
    // middle of a piece counts for all the time it took: the caller waits out every such split, and beside
    // a build, where they are held up by a turn of the scheduler (3 ms and more) often enough, splits that
    // are mostly several times faster than the caller alone can be slower on average; only the whole time
    // tells. A split's time counts at most kSplitCap times the time alone, so that one stall of the whole
    // process (the machine suspended, a debugger) costs no more than a second or two of conversions alone
    // before probes bring splits back.
    //
    // Each way is learnt, and later looked at again, by a probe of two conversions that go that way, of
    // which only the second counts: the first split after conversions alone wakes the workers (or starts
    // them), and the first conversion alone after splits finds its data in the caches of the threads that
    // converted it last; neither says what the way costs while it goes on. After the two probes that learn
    // both ways, the faster way on average goes (splits take over from conversions alone only with a lead
    // of an eighth), and now and then a probe goes the other way to see whether that has changed. While
    // splits win, a probe alone comes after every kAloneProbeTime of splits. While splits lose, a probe split
    // comes after one conversion alone, then after twice the time alone, four times, ... up to kMaxAloneRun:
    // probes are spaced by time, not by count, so that a probe held up costs a stream of short conversions no
    // more than a stream of long ones. A split that goes as the faster way moves the average of splits by
    // 1/kWeight of the way to its own time: a split held up now and then among splits that pay changes
    // little, held-up splits that keep coming turn the average, as they would the mean. A probe split moves
    // it by 1/kSplitProbeWeight, so that after a busy spell splits come back within a few probes (a few
    // tenths of a second), yet a probe that happened not to be held up brings back splits that are held up
    // one time in four or five no more than for a moment. The time alone hardly varies from one conversion
    // to the next: a probe alone moves its average by 1/kAloneProbeWeight. Callers of one kind and size share
    // a record; what they read and write of it races only as far as a probe more or less goes.
    class SplitRecord {
    public:
        enum class Way : uint8_t { Alone, Split };
        static constexpr std::chrono::nanoseconds kAloneProbeTime = std::chrono::milliseconds(100);
        static constexpr std::chrono::nanoseconds kMaxAloneRun = std::chrono::milliseconds(100);
        static constexpr uint32_t kWeight = 16;
        static constexpr uint32_t kSplitProbeWeight = 8;
        static constexpr uint32_t kAloneProbeWeight = 4;
        static constexpr uint64_t kSplitCap = 64;

        Way Next();
        // A conversion that ran alone took `wall`.
        void RecordAlone(std::chrono::nanoseconds wall);
        // A split conversion took `wall`.
        void RecordSplit(std::chrono::nanoseconds wall);
        // Forgets everything, for another kind of conversion.
        void Reset();

    private:
        static uint64_t Moved(uint64_t average, uint64_t sample, uint64_t weight);
        // The sample a probe counts for a way whose average is `average`.
        uint64_t Learnt(uint64_t average, uint64_t sample) const;

        std::atomic<uint64_t> alone_{0};  // average nanoseconds alone; 0 until known
        std::atomic<uint64_t> split_{0};  // average nanoseconds split; 0 until known
        std::atomic<int64_t> left_{0};    // nanoseconds to go the faster way before the next probe
        std::atomic<uint64_t> gap_{0};    // the last run alone between split probes, in nanoseconds
        enum class Faster : uint8_t { Unknown, Alone, Split };
        std::atomic<Faster> faster_{Faster::Unknown};  // which way was the faster at the last conversion
        // The probe under way: its first conversion (not counted), its second (counted).
        enum class Probe : uint8_t { None, AloneFirst, AloneCounted, SplitFirst, SplitCounted };
        std::atomic<Probe> probe_{Probe::None};
        std::atomic<uint64_t> first_{0};  // the time of the probe's first conversion
    };

    // Names the kind of conversion the calling thread runs while the object lives (its formats and
    // method, say): each kind keeps records of its own, apart from other kinds of the same size, and so does
    // each split within it, counted in order (a demosaic after an unpacking). Splits outside any scope share
    // one kind. Scopes nest, as conversions through an intermediate image do.
    class KindScope {
    public:
        // The kind's parts: formats, method, whatever tells its conversions apart.
        explicit KindScope(std::initializer_list<uint64_t> kind);
        ~KindScope();
        KindScope(const KindScope&) = delete;
        KindScope& operator=(const KindScope&) = delete;

    private:
        uint64_t previousKind_;
        uint32_t previousStep_;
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
    // this kind (KindScope) and size run faster alone (see SplitRecord).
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

    // Records by kind and size, found by a hash of both; a kind that lands on another's slot takes it over.
    static constexpr std::size_t kRecords = 256;
    struct KeyedRecord {
        std::atomic<uint64_t> key{0};
        SplitRecord record;
    };

    SplitRecord& RecordFor(ConvertWork work, std::size_t pixels);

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

    platform::Mutex mutex_{platform::LockLevel::ConvertPool};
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
    std::array<KeyedRecord, kRecords> records_;
};

}  // namespace zembrak::CameraAPI
