#pragma once

// sornavi-batch's run of a job table on several worker threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "encoder/core/scheduling.h"

namespace sornavi {

// sornavi-batch's run: a table of jobs on several worker threads
// (WorkerThreads), handed out in table order, all stopped when the process
// has to end early.
//
// Each worker runs one job at a time through the job function, which calls
// keep_going() between frames. Once the run is stopping (a failure that ends
// the run, on any worker, or a signal), keep_going() answers false: the job
// function gives its job up (deleting its partial output) and returns, and
// the worker parks for good. stop_for_exit() waits for that and then lets
// the caller clean up what is left (the output of the job that failed).
//
// Two jobs that share a file (JobFileKeys::shares_a_file_with) are never run
// at the same time: the later one waits for the earlier one to finish, so
// every job sees the files exactly as a one-after-another run would.
class ParallelRun {
  public:
    // What one worker is doing, for a progress display; read without locks.
    struct WorkerState {
        std::atomic<int> job{-1};  // table index, -1 while idle
        std::atomic<int> position{0};
        std::atomic<int> range{0};
        std::atomic<double> seconds_per_frame{0};  // audio in one frame; 0 until known
    };

    ParallelRun(std::vector<JobFileKeys> jobs, unsigned workers);
    ~ParallelRun();
    ParallelRun(const ParallelRun&) = delete;
    ParallelRun& operator=(const ParallelRun&) = delete;

    unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }
    std::size_t job_count() const { return jobs_.size(); }
    const WorkerState& worker_state(unsigned worker) const { return *workers_[worker].state; }
    WorkerState& worker_state(unsigned worker) { return *workers_[worker].state; }
    std::size_t jobs_done() const { return done_.load(std::memory_order_relaxed); }

    // Runs every job and returns once all have finished. Blocks the calling
    // thread; while it waits, idle() is called about every `tick`.
    void run(const std::function<void(unsigned worker, std::size_t job)>& job_function,
             const std::function<void()>& idle = {},
             std::chrono::milliseconds tick = std::chrono::milliseconds(100));

    // Called by the job function between frames: false once the run stops.
    bool keep_going() const { return !stopping_.load(std::memory_order_relaxed); }

    // Stops the run for an ending process: no further job starts, and the
    // jobs in progress are given up. Waits until every other worker has
    // parked, but at most `grace` (one stuck in a blocking read is not
    // waited for), then calls cleanup. The calling thread may be a worker
    // (the one that failed, whose job function never returns) or any other
    // thread. Only the first call does this and returns true; a later one
    // waits until it is done and returns false.
    bool stop_for_exit(const std::function<void()>& cleanup,
                       std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

  private:
    struct Worker {
        std::unique_ptr<WorkerState> state = std::make_unique<WorkerState>();
        bool busy = false;
        bool parked = false;
    };

    [[noreturn]] void park(unsigned worker);
    void work(unsigned worker, const std::function<void(unsigned, std::size_t)>& job_function);
    bool conflicts_with_running(std::size_t job) const;  // under mutex_

    std::vector<JobFileKeys> jobs_;
    std::vector<Worker> workers_;
    std::vector<int> running_job_;  // per worker, -1 when idle

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_job_ = 0;
    std::atomic<std::size_t> done_{0};
    std::atomic<bool> stopping_{false};
    bool stop_started_ = false;
    bool stop_done_ = false;
};

}  // namespace sornavi
