#pragma once

// Clang's thread-safety annotations: which lock guards a field, which locks a function needs or takes,
// and in what order locks are taken. Clang checks them with -Wthread-safety, the orders only with
// -Wthread-safety-beta (the clang build turns both into errors); other compilers see nothing. The lock
// order of the whole library is written in platform/LockOrder.def, which the builds with the tests also
// check at run time.
//
// Only types marked ZBK_CAPABILITY count as locks for the analysis: std::mutex of libstdc++ carries no
// annotation, so guarded state uses platform::Mutex and platform::MutexLock.

#if defined(__clang__)
#define ZBK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZBK_THREAD_ANNOTATION(x)
#endif

#define ZBK_CAPABILITY(x) ZBK_THREAD_ANNOTATION(capability(x))
#define ZBK_SCOPED_CAPABILITY ZBK_THREAD_ANNOTATION(scoped_lockable)
#define ZBK_GUARDED_BY(x) ZBK_THREAD_ANNOTATION(guarded_by(x))
#define ZBK_PT_GUARDED_BY(x) ZBK_THREAD_ANNOTATION(pt_guarded_by(x))
#define ZBK_ACQUIRED_BEFORE(...) ZBK_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ZBK_ACQUIRED_AFTER(...) ZBK_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ZBK_REQUIRES(...) ZBK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ZBK_REQUIRES_SHARED(...) ZBK_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ZBK_ACQUIRE(...) ZBK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZBK_ACQUIRE_SHARED(...) ZBK_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define ZBK_RELEASE(...) ZBK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZBK_RELEASE_SHARED(...) ZBK_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define ZBK_TRY_ACQUIRE(...) ZBK_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ZBK_EXCLUDES(...) ZBK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ZBK_ASSERT_CAPABILITY(x) ZBK_THREAD_ANNOTATION(assert_capability(x))
#define ZBK_RETURN_CAPABILITY(x) ZBK_THREAD_ANNOTATION(lock_returned(x))
#define ZBK_NO_THREAD_SAFETY_ANALYSIS ZBK_THREAD_ANNOTATION(no_thread_safety_analysis)
