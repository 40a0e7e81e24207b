// The thread primitives of the renderer's worker pool. A build without
// threads (MIVO_NO_THREADS: the WebAssembly module, whose C++ library has
// none) gets stand-ins that never block; there a renderer renders every
// block on the pulling thread whatever its number of workers, so no worker
// is ever started and nothing ever waits.
#pragma once

#ifdef MIVO_NO_THREADS

inline constexpr bool WORKER_THREADS = false;

struct WorkerMutex {
    void lock() {}
    void unlock() {}
};

struct WorkerLock {
    explicit WorkerLock(WorkerMutex&) {}
    void lock() {}
    void unlock() {}
};
using WorkerGuard = WorkerLock;

struct WorkerCondition {
    void notify_one() {}
    void notify_all() {}
    void wait(WorkerLock&) {}
    template <typename Predicate>
    void wait(WorkerLock&, Predicate) {}
};

struct WorkerThread {
    template <typename... Arguments>
    explicit WorkerThread(Arguments&&...) {}
    void join() {}
};

#else

#include <condition_variable>
#include <mutex>
#include <thread>

inline constexpr bool WORKER_THREADS = true;

using WorkerMutex = std::mutex;
using WorkerLock = std::unique_lock<std::mutex>;
using WorkerGuard = std::lock_guard<std::mutex>;
using WorkerCondition = std::condition_variable;
using WorkerThread = std::thread;

#endif
