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
// apart. A thread that has run out of work polls this long before it sleeps, so that the next conversion
// (or the end of this one) does not wait for sleeping threads to be woken: a wake-up goes through the
// scheduler and costs far more than a short poll, most of all under a hypervisor.
constexpr auto kPollTime = std::chrono::microseconds(50);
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

// Polls `ready` until it holds or kPollTime has passed; returns its last answer.
template <typename Ready>
bool Poll(Ready&& ready) {
    const auto deadline = Clock::now() + kPollTime;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) {
                return true;
            }
            Pause();
        }
        if (Clock::now() >= deadline) {
            return ready();
        }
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

bool ConvertThreadPool::SplitRecord::TakeAlone() {
    uint32_t skips = skips_.load(std::memory_order_relaxed);
    while (skips > 0) {
        if (skips_.compare_exchange_weak(skips, skips - 1, std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

void ConvertThreadPool::SplitRecord::Record(uint32_t ratio) {
    ratio = std::min(ratio, kRatioCap * kRatioOne);
    uint32_t average = ratio_.load(std::memory_order_relaxed);
    average = average - average / kRatioWeight + ratio / kRatioWeight;
    ratio_.store(average, std::memory_order_relaxed);
    if (average <= kRatioOne) {
        span_.store(0, std::memory_order_relaxed);
        return;
    }
    const uint32_t last = span_.load(std::memory_order_relaxed);
    const uint32_t span = ratio > kRatioOne ? std::min(kMaxSkips, std::max<uint32_t>(1, 2 * last))
                                            : std::max<uint32_t>(1, last / 2);
    span_.store(span, std::memory_order_relaxed);
    skips_.store(span, std::memory_order_relaxed);
}

ConvertThreadPool::SplitRecord& ConvertThreadPool::RecordFor(ConvertWork work, std::size_t pixels) {
    const auto size = std::min<std::size_t>(std::bit_width(pixels), kSizeClasses - 1);
    return records_[(work == ConvertWork::Moves ? 0 : kSizeClasses) + size];
}

void ConvertThreadPool::Split(ConvertWork work, std::size_t pixels, std::size_t count, std::size_t grain,
                              const std::function<void(std::size_t, std::size_t)>& fn) {
    if (count == 0) {
        return;
    }
    if (pixels < ParallelPixels(work)) {
        fn(0, count);
        return;
    }
    if (parallelOverride.load(std::memory_order_relaxed) > 0) {
        Run(count, grain, fn);
        return;
    }
    SplitRecord& record = RecordFor(work, pixels);
    if (record.TakeAlone()) {
        fn(0, count);
        return;
    }
    if (const Outcome outcome = Run(count, grain, fn)) {
        record.Record(*outcome);
    }
}

void ConvertThreadPool::ForEachPiece(std::size_t count, std::size_t grain,
                                     const std::function<void(std::size_t, std::size_t)>& fn) {
    Run(count, grain, fn);
}

ConvertThreadPool::Outcome ConvertThreadPool::Run(std::size_t count, std::size_t grain,
                                                  const std::function<void(std::size_t, std::size_t)>& fn) {
    if (count == 0) {
        return std::nullopt;
    }
    const auto start = Clock::now();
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
    const auto ownStart = Clock::now();
    const std::size_t own = RunPieces(*job, 0);
    const auto ownTime = Clock::now() - ownStart;
    WaitUntilFinished(*job);
    const auto end = Clock::now();
    if (job->pieces > 1) {
        LockSpinning();
        const platform::MutexLock lock(mutex_, std::adopt_lock);
        queue_.erase(std::find(queue_.begin(), queue_.end(), job));
    }
    if (job->error) {
        std::rethrow_exception(job->error);
    }
    if (job->pieces <= 1) {
        return std::nullopt;
    }
    // A caller that ran no piece itself has no pace to judge by: the workers took every piece while it
    // was still waking them, or while it was descheduled, which it would have been alone too. Otherwise its
    // own pace (slowed, if anything, by the others sharing memory with it, and descheduled as often as it
    // would have been alone) tells how long it alone would have needed.
    if (own == 0) {
        return std::nullopt;
    }
    const Clock::duration alone =
        ownTime / static_cast<Clock::rep>(own) * static_cast<Clock::rep>(job->pieces);
    if (alone.count() <= 0) {
        return 0;
    }
    const double ratio = std::chrono::duration<double>(end - start) / alone;
    return static_cast<uint32_t>(std::min(ratio, double{SplitRecord::kRatioCap}) * SplitRecord::kRatioOne);
}

}  // namespace zembrak::CameraAPI
