/*
 * Starts named threads and holds the constructor until each has set its priority and counted
 * itself in. Bodies may already be running by then.
 */
#include "encoder/core/worker_threads.h"

#include <pthread.h>

namespace sornavi {

WorkerThreads::WorkerThreads(unsigned count, const std::function<void(unsigned)>& body,
                             std::optional<platform::process::ThreadPriority> priority)
    : body_(body) {
    threads_.reserve(count);
    for (unsigned w = 0; w < count; ++w) {
        threads_.emplace_back([this, w, priority] {
            pthread_setname_np(pthread_self(), kThreadName);
            if (priority)
                platform::process::set_thread_priority(platform::process::current_thread_id(),
                                                       *priority);
            {
                // This scope ends before body_ runs; holding the mutex longer would make the
                // bodies run one at a time.
                std::lock_guard lock(mutex_);
                ++started_;
                ready_.notify_all();
            }
            body_(w);
        });
    }
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return started_ == count; });
}

// The threads use this object's members, so they must finish before those go.
WorkerThreads::~WorkerThreads() {
    join();
}

void WorkerThreads::join() {
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
}

}  // namespace sornavi
