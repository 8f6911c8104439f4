/*
 * Hands out a table of jobs through one cursor, next_job_, which workers advance under mutex_.
 * Finished jobs, parked workers and a stop are all announced on the one condition variable
 * changed_, so its waiters recheck their own condition. A worker that sees stopping_ parks and
 * never returns, so after stop_for_exit() the process has to be ended by its caller.
 */
#include "encoder/core/parallel_run.h"

#include <algorithm>

#include "encoder/core/worker_threads.h"

namespace sornavi {

namespace {

// The worker the calling thread is, or -1 (a stop from a worker parks it).
thread_local int this_worker = -1;

}  // namespace

// At least one worker and no more than there are jobs: 8 workers for 2 jobs give 2, 0 workers for
// 5 jobs give 1. The inner max keeps the upper bound from falling below the lower one when the
// table is empty. The size is read from jobs_, as the parameter has been moved from.
ParallelRun::ParallelRun(std::vector<JobFileKeys> jobs, unsigned workers)
    : jobs_(std::move(jobs)),
      workers_(std::clamp<std::size_t>(workers, 1, std::max<std::size_t>(jobs_.size(), 1))),
      running_job_(workers_.size(), -1) {}

ParallelRun::~ParallelRun() = default;

bool ParallelRun::conflicts_with_running(std::size_t job) const {
    for (int running : running_job_) {
        if (running < 0) continue;
        if (jobs_[job].shares_a_file_with(jobs_[static_cast<std::size_t>(running)])) return true;
    }
    return false;
}

void ParallelRun::work(unsigned worker,
                       const std::function<void(unsigned, std::size_t)>& job_function) {
    this_worker = static_cast<int>(worker);
    WorkerState& state = *workers_[worker].state;
    for (;;) {
        std::size_t job;
        {
            std::unique_lock lock(mutex_);
            // Only the job at the cursor is considered. If jobs 0 and 1 share a file, a second
            // worker waits for job 0 even though job 2 is free, which keeps the table order. The
            // end of the table is tested first because the conflict check indexes jobs_.
            changed_.wait(lock, [&] {
                return stopping_ || next_job_ == jobs_.size() || !conflicts_with_running(next_job_);
            });
            if (stopping_) {
                // park() locks mutex_ itself and would deadlock if it were still held here.
                lock.unlock();
                park(worker);
            }
            if (next_job_ == jobs_.size()) return;
            // Taking the job and marking it as running happen under one lock, so no other worker
            // can test for conflicts in between.
            job = next_job_++;
            running_job_[worker] = static_cast<int>(job);
            workers_[worker].busy = true;
        }
        state.position.store(0, std::memory_order_relaxed);
        state.range.store(0, std::memory_order_relaxed);
        state.seconds_per_frame.store(0, std::memory_order_relaxed);
        state.job.store(static_cast<int>(job), std::memory_order_relaxed);

        job_function(worker, job);
        // Parking before the count below keeps done_ short of the table's size, so run() does not
        // return.
        if (stopping_) park(worker);  // the job was given up, not done

        state.job.store(-1, std::memory_order_relaxed);
        std::lock_guard lock(mutex_);
        done_.fetch_add(1, std::memory_order_relaxed);
        running_job_[worker] = -1;
        workers_[worker].busy = false;
        changed_.notify_all();
    }
}

void ParallelRun::run(const std::function<void(unsigned, std::size_t)>& job_function,
                      const std::function<void()>& idle, std::chrono::milliseconds tick) {
    WorkerThreads threads(static_cast<unsigned>(workers_.size()),
                          [this, &job_function](unsigned w) { work(w, job_function); });
    {
        std::unique_lock lock(mutex_);
        while (done_.load() < jobs_.size()) {
            changed_.wait_for(lock, tick);
            if (idle) {
                // Unlocked so that a slow idle() does not hold up the workers, and may itself call
                // stop_for_exit().
                lock.unlock();
                idle();
                lock.lock();
            }
        }
    }
    threads.join();
}

void ParallelRun::park(unsigned worker) {
    std::unique_lock lock(mutex_);
    workers_[worker].parked = true;
    changed_.notify_all();
    // The process is ending; this thread waits for that, touching nothing.
    for (;;) changed_.wait(lock);
}

bool ParallelRun::stop_for_exit(const std::function<void()>& cleanup,
                                std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    const int self = this_worker;
    // A calling worker is still busy with its job, so without this it would wait out the whole
    // grace period for itself.
    if (self >= 0) workers_[static_cast<std::size_t>(self)].parked = true;
    changed_.notify_all();
    if (stop_started_) {
        // Someone else is stopping the run; let the process end only after
        // the outputs are gone.
        changed_.wait(lock, [&] { return stop_done_; });
        return false;
    }
    stop_started_ = true;
    changed_.wait_for(lock, grace, [&] {
        return std::all_of(workers_.begin(), workers_.end(),
                           [](const Worker& w) { return !w.busy || w.parked; });
    });
    // Cleanup runs even if the grace period ran out, and without the lock, so late workers can
    // still park meanwhile.
    lock.unlock();
    if (cleanup) cleanup();
    lock.lock();
    stop_done_ = true;
    changed_.notify_all();
    return true;
}

}  // namespace sornavi
