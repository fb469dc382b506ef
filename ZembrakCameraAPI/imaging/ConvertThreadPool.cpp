#include "ZembrakCameraAPI/imaging/ConvertThreadPool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <exception>

#include "platform/ProcessorCount.h"
#include "platform/Settings.h"

namespace zembrak::CameraAPI {

namespace {

// About 30 to 60 microseconds of polling.
constexpr int kSpins = 2000;

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

struct ConvertThreadPool::Job {
    const std::function<void(std::size_t, std::size_t)>* fn = nullptr;
    std::size_t count = 0;
    std::size_t pieceLength = 0;
    std::size_t pieces = 0;
    std::atomic<std::size_t> next{0};
    // Under the pool's mutex.
    std::size_t finished = 0;
    std::exception_ptr error;
    std::condition_variable done;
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
    const std::lock_guard lock(mutex_);
    return LimitLocked();
}

void ConvertThreadPool::SetThreadLimit(int limit) {
    StopWorkers();
    const std::lock_guard lock(mutex_);
    override_ = std::clamp(limit, 0, kMaxThreads);
}

void ConvertThreadPool::StartWorkersLocked(int count) {
    // While SetThreadLimit stops the workers, callers do their pieces alone.
    while (!stopping_ && static_cast<int>(workers_.size()) < count) {
        workers_.emplace_back([this] { WorkerLoop(); });
        pthread_setname_np(workers_.back().native_handle(), "zbk-convert");
    }
}

void ConvertThreadPool::StopWorkers() {
    std::vector<std::thread> workers;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        workers.swap(workers_);
    }
    wake_.notify_all();
    for (std::thread& t : workers) {
        t.join();
    }
    const std::lock_guard lock(mutex_);
    stopping_ = false;
}

void ConvertThreadPool::RunPieces(Job& job) {
    for (;;) {
        const std::size_t piece = job.next.fetch_add(1, std::memory_order_relaxed);
        if (piece >= job.pieces) {
            return;
        }
        const std::size_t begin = piece * job.pieceLength;
        const std::size_t end = std::min(job.count, begin + job.pieceLength);
        std::exception_ptr error;
        try {
            (*job.fn)(begin, end);
        } catch (...) {
            error = std::current_exception();
        }
        const std::lock_guard lock(mutex_);
        if (error && !job.error) {
            job.error = error;
        }
        if (++job.finished == job.pieces) {
            job.done.notify_all();
        }
    }
}

void ConvertThreadPool::WorkerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty() && !stopping_) {
            // Conversions of a stream of frames come back to back: look for the next one for a few tens
            // of microseconds before going to sleep, so that it does not wait for the workers to wake.
            lock.unlock();
            for (int spin = 0; spin < kSpins && queued_.load(std::memory_order_relaxed) == 0; ++spin) {
                Pause();
            }
            lock.lock();
        }
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) {
            return;
        }
        const std::shared_ptr<Job> job = queue_.front();
        lock.unlock();
        RunPieces(*job);
        lock.lock();
        // Every piece is claimed: nobody else needs to look at this job.
        if (!queue_.empty() && queue_.front() == job) {
            queue_.pop_front();
            queued_.store(queue_.size(), std::memory_order_relaxed);
        }
    }
}

void ConvertThreadPool::ForEachPiece(std::size_t count, std::size_t grain,
                                     const std::function<void(std::size_t, std::size_t)>& fn) {
    if (count == 0) {
        return;
    }
    grain = std::max<std::size_t>(grain, 1);
    const std::size_t grains = (count + grain - 1) / grain;
    auto job = std::make_shared<Job>();
    {
        const std::lock_guard lock(mutex_);
        const auto threads = static_cast<std::size_t>(LimitLocked());
        // A few pieces per thread, so that a thread slowed by others on a shared machine holds the rest up
        // less; never pieces smaller than `grain`.
        const std::size_t pieces = std::min(grains, threads == 1 ? 1 : 3 * threads);
        if (pieces > 1) {
            StartWorkersLocked(static_cast<int>(threads) - 1);
        }
        job->fn = &fn;
        job->count = count;
        job->pieceLength = (grains + pieces - 1) / pieces * grain;
        job->pieces = (count + job->pieceLength - 1) / job->pieceLength;
        if (job->pieces > 1) {
            queue_.push_back(job);
            queued_.store(queue_.size(), std::memory_order_relaxed);
        }
    }
    if (job->pieces > 1) {
        wake_.notify_all();
    }
    RunPieces(*job);
    std::unique_lock lock(mutex_);
    job->done.wait(lock, [&] { return job->finished == job->pieces; });
    const auto it = std::find(queue_.begin(), queue_.end(), job);
    if (it != queue_.end()) {
        queue_.erase(it);
        queued_.store(queue_.size(), std::memory_order_relaxed);
    }
    if (job->error) {
        std::rethrow_exception(job->error);
    }
}

}  // namespace zembrak::CameraAPI
