#include "platform/NormalClassThread.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/ProcessorCount.h"

namespace zembrak::platform {
namespace {

struct Start {
    std::function<void()> fn;
    std::string name;
    int nice = 0;
};

void* Run(void* arg) {
    const std::unique_ptr<Start> start(static_cast<Start*>(arg));
    // setpriority takes a thread ID on Linux and then changes that thread alone.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), start->nice);
    (void)::pthread_setname_np(::pthread_self(), start->name.substr(0, 15).c_str());
    start->fn();
    return nullptr;
}

// Creates the thread with the normal class given in its attributes (or, when `explicitClass` is false,
// inherited); an error number as pthread_create gives it.
int Create(pthread_t& thread, Start* start, bool explicitClass) {
    pthread_attr_t attr;
    if (const int rc = ::pthread_attr_init(&attr); rc != 0) {
        return rc;
    }
    int rc = 0;
    // The process's processors, not those of the creating thread, which an application may have pinned to
    // one of them.
    if (cpu_set_t processors; ProcessorCount::ProcessMask(processors)) {
        rc = ::pthread_attr_setaffinity_np(&attr, sizeof processors, &processors);
    }
    if (rc == 0 && explicitClass) {
        sched_param param{};
        param.sched_priority = 0;
        rc = ::pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        if (rc == 0) {
            rc = ::pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
        }
        if (rc == 0) {
            rc = ::pthread_attr_setschedparam(&attr, &param);
        }
    }
    if (rc == 0) {
        rc = ::pthread_create(&thread, &attr, Run, start);
    }
    ::pthread_attr_destroy(&attr);
    return rc;
}

}  // namespace

NormalClassThread::NormalClassThread(const std::string& name, std::function<void()> fn) {
    auto start = std::make_unique<Start>();
    start->fn = std::move(fn);
    start->name = name;
    start->nice = ProcessNiceValue();
    int rc = Create(thread_, start.get(), true);
    // Leaving a real-time class for the normal one needs no permission; leaving SCHED_BATCH or SCHED_IDLE
    // may (RLIMIT_NICE), and staying there keeps the thread below the normal class.
    if (rc == EPERM) {
        rc = Create(thread_, start.get(), false);
    }
    if (rc != 0) {
        throw std::system_error(rc, std::system_category(), "pthread_create");
    }
    start.release();  // the thread owns it now
    started_ = true;
}

NormalClassThread::~NormalClassThread() {
    Join();
}

NormalClassThread::NormalClassThread(NormalClassThread&& other) noexcept
    : thread_(other.thread_), started_(std::exchange(other.started_, false)) {}

NormalClassThread& NormalClassThread::operator=(NormalClassThread&& other) noexcept {
    if (this != &other) {
        Join();
        thread_ = other.thread_;
        started_ = std::exchange(other.started_, false);
    }
    return *this;
}

void NormalClassThread::Join() {
    if (started_) {
        ::pthread_join(thread_, nullptr);
        started_ = false;
    }
}

int NormalClassThread::ProcessNiceValue() {
    // PRIO_PROCESS with the process ID names the main thread alone on Linux.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    return errno == 0 ? nice : 0;
}

}  // namespace zembrak::platform
