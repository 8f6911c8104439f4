#pragma once

// The threads that encode. Every run starts its workers here: the window's
// helper thread (run_worker.h), its workers ahead (ahead_run.h) and
// sornavi-batch's workers (parallel_run.h), each named "sornavi-run" and at
// the run's priority before it does any work. How jobs are handed to them is
// the run's own.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/process/thread_priority.h"

namespace sornavi {

class WorkerThreads {
  public:
    static constexpr char kThreadName[] = "sornavi-run";

    // Starts count threads, each running body(index) to its end, and returns
    // once every one of them is at priority (none: the starter's).
    WorkerThreads(unsigned count, const std::function<void(unsigned worker)>& body,
                  std::optional<platform::process::ThreadPriority> priority = std::nullopt);
    ~WorkerThreads();  // joins
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    unsigned count() const { return static_cast<unsigned>(threads_.size()); }
    // Waits until every body has returned. Later calls do nothing.
    void join();

  private:
    std::function<void(unsigned)> body_;
    std::mutex mutex_;
    std::condition_variable ready_;
    unsigned started_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace sornavi
