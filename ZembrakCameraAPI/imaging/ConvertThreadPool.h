#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zembrak::CameraAPI {

// The worker threads that share out the pieces of a large conversion. There is one per process; its
// threads start when a conversion first needs them and are joined when the library is unloaded (or the
// process exits). They run at the priority and scheduling class they inherit.
//
// A conversion hands its pieces to ForEachPiece and takes part in the work itself, so it finishes even
// when every worker is busy with another caller's conversion. The number of threads one conversion uses,
// the caller included, is capped by the ConvertThreads setting (environment ZEMBRAK_CONVERTTHREADS), read
// once when the pool is first used; 1 runs every conversion on its caller's thread alone. Without the
// setting the cap is the number of processors the process may run on, at most kMaxThreads.
class ConvertThreadPool {
public:
    static constexpr int kMaxThreads = 16;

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

    // Threads one conversion may use, the caller's included.
    int ThreadLimit();
    // Replaces the setting (tests and benchmarks); 0 goes back to it. Stops the workers, which start again
    // as the new limit needs them.
    void SetThreadLimit(int limit);

private:
    struct Job;

    // `slot` 0 is the caller's, 1 and on the workers'.
    void WorkerLoop(std::size_t slot);
    // The first queued job with pieces left to claim, or null.
    std::shared_ptr<Job> OpenJobLocked() const;
    // Waits until a job is queued after `seen` was read from epoch_, or the workers are stopped.
    void WaitForWork(uint32_t seen);
    // Runs pieces of `job` until none is left unclaimed: first those of the thread's own share, then the
    // others'.
    void RunPieces(Job& job, std::size_t slot);
    void WaitUntilFinished(Job& job);
    std::unique_lock<std::mutex> Lock();
    int LimitLocked();
    void StartWorkersLocked(int count);
    void StopWorkers();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> queue_;
    // Changes, under mutex_, whenever a job is queued or the workers are told to stop; idle workers watch
    // it without the lock.
    std::atomic<uint32_t> epoch_{0};
    int sleeping_ = 0;  // workers waiting on wake_
    std::vector<std::thread> workers_;
    bool stopping_ = false;
    int override_ = 0;
    int configured_ = 0;  // from the setting; 0 until read
};

}  // namespace zembrak::CameraAPI
