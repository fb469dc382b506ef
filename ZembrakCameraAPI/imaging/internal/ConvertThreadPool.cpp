#include "ZembrakCameraAPI/imaging/internal/ConvertThreadPool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <exception>
#include <thread>

#include "platform/MutexLock.h"
#include "platform/ProcessorCount.h"
#include "platform/Settings.h"
#include "platform/ThreadPriority.h"

namespace zembrak::CameraAPI {

namespace {

using Clock = std::chrono::steady_clock;

// Conversions of a stream of frames come back to back, and the threads of one conversion finish a piece
// apart. A thread that has run out of work polls for kPollTime, then goes on looking while it yields its
// processor to any other thread that wants it, up to kWaitTime in all, before it sleeps: a wake-up goes
// through the scheduler, which on a busy machine (and under a hypervisor) can take milliseconds, while a
// thread that yields stays runnable and finds the next conversion (or the end of this one) the next time
// it runs. Yielding costs a busy machine next to nothing, as the other threads get the processor, and an
// idle one a processor each for kWaitTime after a conversion. OpenCV's threads (oneTBB) yield for about
// 6 ms before they sleep.
constexpr auto kPollTime = std::chrono::microseconds(50);
constexpr auto kWaitTime = std::chrono::milliseconds(2);
// Pixels from which a conversion is split: below them handing pieces to other threads costs more than it
// saves. Steps that only move bytes are bound by memory and need larger images to gain than steps that
// compute. bench/imaging/convert_split_size.py measures where a split starts to pay on a given machine
// (bench/README.md, "Conversions", gives the figures these were chosen from).
constexpr std::size_t kParallelMoves = std::size_t{1} << 20;
constexpr std::size_t kParallelComputes = std::size_t{1} << 19;
std::atomic<std::size_t> parallelOverride{0};

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Polls `ready` until it holds or kWaitTime has passed (see kPollTime); returns its last answer.
template <typename Ready>
bool Poll(Ready&& ready) {
    const auto start = Clock::now();
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) {
                return true;
            }
            Pause();
        }
        if (Clock::now() - start >= kPollTime) {
            break;
        }
    }
    for (;;) {
        if (ready()) {
            return true;
        }
        if (Clock::now() - start >= kWaitTime) {
            return false;
        }
        std::this_thread::yield();
    }
}

}  // namespace

// The pieces are dealt out in shares, one per thread, each a run of consecutive pieces. A share is only
// where a thread starts: every conversion of the same geometry then gives each thread again the rows it
// converted last time, still in the caches nearest to it, which matters where caches are split between
// groups of cores. Pieces are claimed one at a time from any share, and a thread that has finished its own
// takes whatever is left of the others', so nothing waits for a thread that is not running.
struct ConvertThreadPool::Job {
    struct alignas(64) Share {
        std::atomic<std::size_t> next{0};  // pieces claimed from this share, possibly past its end
        std::size_t first = 0;
        std::size_t pieces = 0;
    };

    const std::function<void(std::size_t, std::size_t)>* fn = nullptr;
    std::size_t count = 0;
    std::size_t pieceLength = 0;
    std::size_t pieces = 0;
    std::size_t shareCount = 0;
    std::array<Share, kMaxThreads> shares;
    alignas(64) std::atomic<std::size_t> finished{0};
    // Set by the first piece that throws, which alone then writes `error`; read once every piece is done.
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::condition_variable done;  // waited on under the pool's mutex

    // Claims a piece of `share`; false when it has none left.
    bool Claim(Share& share, std::size_t& piece) {
        if (share.next.load(std::memory_order_relaxed) >= share.pieces) {
            return false;
        }
        const std::size_t k = share.next.fetch_add(1, std::memory_order_relaxed);
        piece = share.first + k;
        return k < share.pieces;
    }
    bool Open() const {
        for (std::size_t i = 0; i < shareCount; ++i) {
            if (shares[i].next.load(std::memory_order_relaxed) < shares[i].pieces) {
                return true;
            }
        }
        return false;
    }
};

ConvertThreadPool& ConvertThreadPool::Instance() {
    // A static object of the library: its destructor joins the workers when the library is unloaded.
    static ConvertThreadPool pool;
    return pool;
}

ConvertThreadPool::ConvertThreadPool() = default;

ConvertThreadPool::~ConvertThreadPool() {
    StopWorkers();
}

void ConvertThreadPool::LockSpinning() {
    // The pool's mutex is held for a few instructions at a time, but the workers all reach for it when a
    // job arrives: trying a little longer spares them a sleep in the kernel.
    for (int i = 0; i < 256; ++i) {
        if (mutex_.try_lock()) {
            return;
        }
        Pause();
    }
    mutex_.lock();
}

int ConvertThreadPool::LimitLocked() {
    if (override_ > 0) {
        return override_;
    }
    if (configured_ == 0) {
        const auto setting = platform::Settings::Load().GetInteger(platform::Settings::kConvertThreads);
        if (setting && *setting >= 1) {
            configured_ = static_cast<int>(std::min<int64_t>(*setting, kMaxThreads));
        } else {
            configured_ = std::min(platform::ProcessorCount::Usable(), kMaxThreads);
        }
    }
    return configured_;
}

int ConvertThreadPool::ThreadLimit() {
    const platform::MutexLock lock(mutex_);
    return LimitLocked();
}

void ConvertThreadPool::SetThreadLimit(int limit) {
    StopWorkers();
    const platform::MutexLock lock(mutex_);
    override_ = std::clamp(limit, 0, kMaxThreads);
}

void ConvertThreadPool::StartWorkersLocked(int count) {
    // While SetThreadLimit stops the workers, callers do their pieces alone.
    while (!stopping_ && static_cast<int>(workers_.size()) < count) {
        workers_.emplace_back("zbk-convert", [this, slot = workers_.size() + 1] { WorkerLoop(slot); });
    }
}

void ConvertThreadPool::StopWorkers() {
    std::vector<platform::NormalClassThread> workers;
    {
        const platform::MutexLock lock(mutex_);
        stopping_ = true;
        epoch_.fetch_add(1, std::memory_order_release);
        workers.swap(workers_);
    }
    wake_.notify_all();
    for (platform::NormalClassThread& t : workers) {
        t.Join();
    }
    const platform::MutexLock lock(mutex_);
    stopping_ = false;
}

std::size_t ConvertThreadPool::RunPieces(Job& job, std::size_t slot) {
    std::size_t ran = 0;
    for (std::size_t k = 0; k < job.shareCount; ++k) {
        Job::Share& share = job.shares[(slot + k) % job.shareCount];
        std::size_t piece = 0;
        while (job.Claim(share, piece)) {
            const std::size_t begin = piece * job.pieceLength;
            const std::size_t end = std::min(job.count, begin + job.pieceLength);
            try {
                (*job.fn)(begin, end);
            } catch (...) {
                if (!job.failed.exchange(true, std::memory_order_relaxed)) {
                    job.error = std::current_exception();
                }
            }
            // Releases this piece's writes (and the error) to the caller, which acquires the count.
            if (job.finished.fetch_add(1, std::memory_order_acq_rel) + 1 == job.pieces) {
                // The caller may be about to sleep: its check and its wait happen under the mutex.
                { const platform::MutexLock lock(mutex_); }
                job.done.notify_all();
            }
            ++ran;
        }
    }
    return ran;
}

void ConvertThreadPool::WaitUntilFinished(Job& job) {
    const auto finished = [&job] { return job.finished.load(std::memory_order_acquire) == job.pieces; };
    if (Poll(finished)) {
        return;
    }
    LockSpinning();
    platform::MutexLock lock(mutex_, std::adopt_lock);
    lock.Wait(job.done, finished);
}

std::shared_ptr<ConvertThreadPool::Job> ConvertThreadPool::OpenJobLocked() const {
    for (const std::shared_ptr<Job>& job : queue_) {
        if (job->Open()) {
            return job;
        }
    }
    return nullptr;
}

void ConvertThreadPool::WaitForWork(uint32_t seen) {
    const auto changed = [this, seen] { return epoch_.load(std::memory_order_acquire) != seen; };
    if (Poll(changed)) {
        return;
    }
    LockSpinning();
    platform::MutexLock lock(mutex_, std::adopt_lock);
    ++sleeping_;
    lock.Wait(wake_, changed);
    --sleeping_;
}

void ConvertThreadPool::WorkerLoop(std::size_t slot) {
    platform::ThreadPriority::ShortenCallingThreadTurns(kWorkerTurn);
    for (;;) {
        std::shared_ptr<Job> job;
        uint32_t seen = 0;
        {
            LockSpinning();
            const platform::MutexLock lock(mutex_, std::adopt_lock);
            if (stopping_) {
                return;
            }
            job = OpenJobLocked();
            // Read under the mutex, with the queue just searched: any job queued later changes it.
            seen = epoch_.load(std::memory_order_relaxed);
        }
        if (job) {
            RunPieces(*job, slot);
        } else {
            WaitForWork(seen);
        }
    }
}

std::size_t ConvertThreadPool::ParallelPixels(ConvertWork work) {
    if (const std::size_t pixels = parallelOverride.load(std::memory_order_relaxed); pixels > 0) {
        return pixels;
    }
    return work == ConvertWork::Moves ? kParallelMoves : kParallelComputes;
}

void ConvertThreadPool::SetParallelPixels(std::size_t pixels) {
    parallelOverride.store(pixels, std::memory_order_relaxed);
}

uint64_t ConvertThreadPool::SplitRecord::Moved(uint64_t average, uint64_t sample, uint64_t weight) {
    if (average == 0) {
        return std::max<uint64_t>(sample, 1);
    }
    return std::max<uint64_t>(average - average / weight + sample / weight, 1);
}

uint64_t ConvertThreadPool::SplitRecord::Learnt(uint64_t average, uint64_t sample) const {
    // The first average of a way starts from the faster of its probe's two conversions: a conversion held
    // up right then would otherwise stand for that way until many probes have worn it down. The first of
    // the two is the slower as a rule, having woken the workers or fetched the data.
    return average == 0 ? std::min(sample, first_.load(std::memory_order_relaxed)) : sample;
}

ConvertThreadPool::SplitRecord::Way ConvertThreadPool::SplitRecord::Next() {
    const Probe probe = probe_.load(std::memory_order_relaxed);
    if (probe != Probe::None) {
        return probe == Probe::AloneFirst || probe == Probe::AloneCounted ? Way::Alone : Way::Split;
    }
    const uint64_t alone = alone_.load(std::memory_order_relaxed);
    const uint64_t split = split_.load(std::memory_order_relaxed);
    if (alone == 0 || split == 0) {
        probe_.store(alone == 0 ? Probe::AloneFirst : Probe::SplitFirst, std::memory_order_relaxed);
        return alone == 0 ? Way::Alone : Way::Split;
    }
    // Splits take over only with a lead of an eighth: one a little faster on average than the caller alone
    // may well be slower where it counts, its held-up splits bunched together.
    const Faster last = faster_.load(std::memory_order_relaxed);
    const bool splitWins = last == Faster::Split ? split < alone : split * 8 < alone * 7;
    const Faster faster = splitWins ? Faster::Split : Faster::Alone;
    if (faster_.exchange(faster, std::memory_order_relaxed) != faster) {
        // The faster way has just changed, or is known for the first time. Splits go on for
        // kAloneProbeTime before a probe alone; a single conversion goes alone before splits are tried
        // again.
        gap_.store(0, std::memory_order_relaxed);
        left_.store(splitWins ? static_cast<int64_t>(kAloneProbeTime.count()) : 0, std::memory_order_relaxed);
        return splitWins ? Way::Split : Way::Alone;
    }
    // The run goes on while more than half a conversion of it is left, so that conversions a little
    // faster or slower than their average do not add one to it or leave one out.
    const uint64_t typical = splitWins ? split : alone;
    if (left_.load(std::memory_order_relaxed) > static_cast<int64_t>(typical / 2)) {
        return splitWins ? Way::Split : Way::Alone;
    }
    // A probe of the slower way. While splits win, the next comes after kAloneProbeTime of them; while they
    // lose, RecordSplit sets the run alone up to the next.
    if (splitWins) {
        left_.store(static_cast<int64_t>(kAloneProbeTime.count()), std::memory_order_relaxed);
    }
    probe_.store(splitWins ? Probe::AloneFirst : Probe::SplitFirst, std::memory_order_relaxed);
    return splitWins ? Way::Alone : Way::Split;
}

void ConvertThreadPool::SplitRecord::RecordAlone(std::chrono::nanoseconds wall) {
    const auto sample = static_cast<uint64_t>(std::max<int64_t>(wall.count(), 1));
    const uint64_t alone = alone_.load(std::memory_order_relaxed);
    switch (probe_.load(std::memory_order_relaxed)) {
        case Probe::AloneFirst:
            probe_.store(Probe::AloneCounted, std::memory_order_relaxed);
            first_.store(sample, std::memory_order_relaxed);
            return;
        case Probe::AloneCounted:
            probe_.store(Probe::None, std::memory_order_relaxed);
            alone_.store(Moved(alone, Learnt(alone, sample), kAloneProbeWeight), std::memory_order_relaxed);
            return;
        default:
            alone_.store(Moved(alone, sample, kWeight), std::memory_order_relaxed);
            left_.fetch_sub(static_cast<int64_t>(sample), std::memory_order_relaxed);
    }
}

void ConvertThreadPool::SplitRecord::RecordSplit(std::chrono::nanoseconds wall) {
    const uint64_t alone = alone_.load(std::memory_order_relaxed);
    const uint64_t split = split_.load(std::memory_order_relaxed);
    auto sample = static_cast<uint64_t>(std::max<int64_t>(wall.count(), 1));
    if (alone != 0) {
        sample = std::min(sample, kSplitCap * alone);
    }
    switch (probe_.load(std::memory_order_relaxed)) {
        case Probe::SplitFirst:
            probe_.store(Probe::SplitCounted, std::memory_order_relaxed);
            first_.store(sample, std::memory_order_relaxed);
            return;
        case Probe::SplitCounted: {
            probe_.store(Probe::None, std::memory_order_relaxed);
            const uint64_t average = Moved(split, Learnt(split, sample), kSplitProbeWeight);
            split_.store(average, std::memory_order_relaxed);
            if (faster_.load(std::memory_order_relaxed) == Faster::Alone) {
                // Each probe while splits lose doubles the run alone before the next, whatever it found
                // itself: a probe that paid may be one of the splits that were not held up, and only the
                // average tells. The run starts at one conversion.
                const uint64_t gap =
                    std::min<uint64_t>(static_cast<uint64_t>(kMaxAloneRun.count()),
                                       std::max<uint64_t>(alone, 2 * gap_.load(std::memory_order_relaxed)));
                gap_.store(gap, std::memory_order_relaxed);
                left_.store(static_cast<int64_t>(gap), std::memory_order_relaxed);
            }
            return;
        }
        default:
            split_.store(Moved(split, sample, kWeight), std::memory_order_relaxed);
            left_.fetch_sub(static_cast<int64_t>(sample), std::memory_order_relaxed);
    }
}

void ConvertThreadPool::SplitRecord::Reset() {
    alone_.store(0, std::memory_order_relaxed);
    split_.store(0, std::memory_order_relaxed);
    left_.store(0, std::memory_order_relaxed);
    gap_.store(0, std::memory_order_relaxed);
    faster_.store(Faster::Unknown, std::memory_order_relaxed);
    probe_.store(Probe::None, std::memory_order_relaxed);
    first_.store(0, std::memory_order_relaxed);
}

namespace {

// The kind of conversion the calling thread runs (KindScope; 0 outside any), and how many splits it has made
// so far.
thread_local uint64_t currentKind = 0;
thread_local uint32_t currentStep = 0;

uint64_t Mix(uint64_t h, uint64_t v) {
    // The finaliser of MurmurHash3 over the running value: any bit of either moves the whole result.
    h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    h ^= h >> 33;
    return h;
}

}  // namespace

ConvertThreadPool::KindScope::KindScope(std::initializer_list<uint64_t> kind)
    : previousKind_(currentKind), previousStep_(currentStep) {
    uint64_t h = 0;
    for (const uint64_t part : kind) {
        h = Mix(h, part);
    }
    currentKind = h | 1;
    currentStep = 0;
}

ConvertThreadPool::KindScope::~KindScope() {
    currentKind = previousKind_;
    currentStep = previousStep_;
}

ConvertThreadPool::SplitRecord& ConvertThreadPool::RecordFor(ConvertWork work, std::size_t pixels) {
    // By the pixel count's power of two: a 4K frame's conversions do not answer for a 1080p frame's.
    const uint32_t step = currentKind != 0 ? currentStep++ : 0;
    uint64_t key = Mix(Mix(Mix(currentKind, step), static_cast<uint64_t>(work)),
                       static_cast<uint64_t>(std::bit_width(pixels)));
    key = std::max<uint64_t>(key, 1);
    KeyedRecord& slot = records_[key % kRecords];
    if (slot.key.load(std::memory_order_relaxed) != key) {
        slot.record.Reset();
        slot.key.store(key, std::memory_order_relaxed);
    }
    return slot.record;
}

void ConvertThreadPool::Split(ConvertWork work, std::size_t pixels, std::size_t count, std::size_t grain,
                              const std::function<void(std::size_t, std::size_t)>& fn) {
    if (count == 0) {
        return;
    }
    if (pixels < ParallelPixels(work) || ThreadLimit() == 1) {
        fn(0, count);
        return;
    }
    if (parallelOverride.load(std::memory_order_relaxed) > 0) {
        ForEachPiece(count, grain, fn);
        return;
    }
    SplitRecord& record = RecordFor(work, pixels);
    const auto start = Clock::now();
    if (record.Next() == SplitRecord::Way::Alone) {
        fn(0, count);
        record.RecordAlone(Clock::now() - start);
        return;
    }
    ForEachPiece(count, grain, fn);
    record.RecordSplit(Clock::now() - start);
}

void ConvertThreadPool::ForEachPiece(std::size_t count, std::size_t grain,
                                     const std::function<void(std::size_t, std::size_t)>& fn) {
    if (count == 0) {
        return;
    }
    grain = std::max<std::size_t>(grain, 1);
    const std::size_t grains = (count + grain - 1) / grain;
    auto job = std::make_shared<Job>();
    bool wake = false;
    {
        LockSpinning();
        const platform::MutexLock lock(mutex_, std::adopt_lock);
        const auto threads = static_cast<std::size_t>(LimitLocked());
        const std::size_t pieces = std::min(grains, threads == 1 ? 1 : kPiecesPerThread * threads);
        if (pieces > 1) {
            StartWorkersLocked(static_cast<int>(threads) - 1);
        }
        job->fn = &fn;
        job->count = count;
        job->pieceLength = (grains + pieces - 1) / pieces * grain;
        job->pieces = (count + job->pieceLength - 1) / job->pieceLength;
        job->shareCount = std::min(threads, job->pieces);
        const std::size_t perShare = (job->pieces + job->shareCount - 1) / job->shareCount;
        for (std::size_t i = 0; i < job->shareCount; ++i) {
            Job::Share& share = job->shares[i];
            share.first = std::min(job->pieces, i * perShare);
            share.pieces = std::min(job->pieces, share.first + perShare) - share.first;
        }
        if (job->pieces > 1) {
            queue_.push_back(job);
            epoch_.fetch_add(1, std::memory_order_release);
            wake = sleeping_ > 0;
        }
    }
    if (wake) {
        wake_.notify_all();
    }
    RunPieces(*job, 0);
    WaitUntilFinished(*job);
    if (job->pieces > 1) {
        LockSpinning();
        const platform::MutexLock lock(mutex_, std::adopt_lock);
        queue_.erase(std::find(queue_.begin(), queue_.end(), job));
    }
    if (job->error) {
        std::rethrow_exception(job->error);
    }
}

}  // namespace zembrak::CameraAPI
