/*
 * Runs work on one helper thread while the calling thread waits for it or keeps showing progress.
 * Both sides share one mutex and two condition variables: the driver sets up a task under the
 * mutex and wakes the helper, which does the work with the mutex released and then sets
 * task_done_. Frames pass through a two-slot queue governed by credits. An exception from the work
 * is kept in failure_ and thrown again on the driver by wait_driver.
 */
#include "encoder/core/run_worker.h"

#include <exception>
#include <utility>

#include "encoder/audio/fatal.h"

namespace sornavi {

std::optional<ThreadPriority> thread_priority_for_index(std::int32_t priority_index) {
    switch (priority_index) {
        case 0:
            return ThreadPriority::idle;
        case 1:
            return ThreadPriority::lowest;
        case 2:
            return ThreadPriority::below_normal;
        case 3:
            return ThreadPriority::normal;
        case 4:
            return ThreadPriority::above_normal;
        case 5:
            return ThreadPriority::highest;
        default:
            return std::nullopt;
    }
}

// --- RunWorker ----------------------------------------------------------------

RunWorker::RunWorker() {
    thread_.emplace(1, [this](unsigned) { thread_main(); });
    std::unique_lock lock(mutex_);
    // Waiting for tid_ here lets thread_id() and set_priority() read it later without the mutex,
    // as it is set just once.
    to_driver_.wait(lock, [this] { return tid_ != 0; });
}

RunWorker::~RunWorker() {
    {
        std::lock_guard lock(mutex_);
        task_ = Task::quit;
    }
    to_worker_.notify_one();
    thread_->join();
}

bool RunWorker::set_priority(ThreadPriority priority) {
    return set_thread_priority(tid_, priority);
}

void RunWorker::thread_main() {
    std::unique_lock lock(mutex_);
    tid_ = current_thread_id();
    to_driver_.notify_one();
    for (;;) {
        // A finished task stays in task_ until the driver clears it, so task_done_ is what keeps
        // the helper from running it twice.
        to_worker_.wait(
            lock, [this] { return task_ == Task::quit || (task_ != Task::none && !task_done_); });
        if (task_ == Task::quit) return;
        // The work's failure goes to the driving thread, which hands it on.
        const audio::FatalHold hold;
        try {
            if (task_ == Task::work) {
                lock.unlock();
                (*work_)();
                lock.lock();
            } else {
                do_frames(lock);
            }
        } catch (...) {
            // Work and frames throw with the mutex released, but failure_ and task_done_ are
            // shared, so it must be held again here.
            if (!lock.owns_lock()) lock.lock();
            failure_ = std::current_exception();
        }
        task_done_ = true;
        to_driver_.notify_one();
    }
}

void RunWorker::do_frames(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        to_worker_.wait(lock, [this] { return credits_ > 0 || stop_frames_; });
        if (stop_frames_) return;
        --credits_;
        lock.unlock();
        const FrameReport report = (*frame_)();  // a failure leaves unlocked
        lock.lock();
        // The index stays at 0 or 1: a frame spends one of the two credits, and it comes back only
        // after a report has left the queue.
        reports_[report_count_++] = report;
        to_driver_.notify_one();
        if (!report.more) return;
    }
}

template <class Done>
void RunWorker::wait_driver(std::unique_lock<std::mutex>& lock, Done done,
                            const std::function<void()>* meanwhile) {
    for (;;) {
        // A failure goes before done(), even with reports still queued. Since task_done_ must hold
        // too, the helper has finished with the caller's function when the exception leaves.
        if (failure_ && task_done_) {
            task_ = Task::none;
            std::rethrow_exception(std::exchange(failure_, nullptr));
        }
        if (done()) return;
        if (!meanwhile) {
            to_driver_.wait(lock);
        } else if (to_driver_.wait_for(lock, kResponsiveInterval) == std::cv_status::timeout) {
            lock.unlock();
            (*meanwhile)();
            lock.lock();
        }
    }
}

void RunWorker::run(const std::function<void()>& work) {
    std::unique_lock lock(mutex_);
    work_ = &work;
    task_ = Task::work;
    task_done_ = false;
    to_worker_.notify_one();
    wait_driver(lock, [this] { return task_done_; });
    task_ = Task::none;
}

bool RunWorker::run_responsive(const std::function<void()>& work,
                               const std::function<bool()>& keep_responsive) {
    bool go_on = true;
    // keep_responsive() stands first so that it is still called after an earlier false, which
    // go_on remembers; the work itself runs to its end.
    const std::function<void()> meanwhile = [&] { go_on = keep_responsive() && go_on; };
    std::unique_lock lock(mutex_);
    work_ = &work;
    task_ = Task::work;
    task_done_ = false;
    to_worker_.notify_one();
    wait_driver(
        lock, [this] { return task_done_; }, &meanwhile);
    task_ = Task::none;
    return go_on;
}

bool RunWorker::run_frames(const std::function<FrameReport()>& frame,
                           const std::function<bool(const FrameReport&)>& after) {
    std::unique_lock lock(mutex_);
    frame_ = &frame;
    // The worker may encode one frame ahead while the driver shows the last.
    credits_ = 2;
    stop_frames_ = false;
    report_count_ = 0;
    task_ = Task::frames;
    task_done_ = false;
    to_worker_.notify_one();
    bool completed = true;
    for (;;) {
        wait_driver(lock, [this] { return report_count_ > 0; });
        const FrameReport report = reports_[0];
        // With the reports of frames 1 and 2 queued, 1 is taken and 2 moves to the front; the
        // credit returned below then lets frame 3 report into reports_[1].
        reports_[0] = reports_[1];
        --report_count_;
        lock.unlock();
        const bool go_on = after(report);
        lock.lock();
        if (!go_on) {
            completed = false;
            stop_frames_ = true;
            to_worker_.notify_one();
            break;
        }
        if (!report.more) break;
        ++credits_;
        to_worker_.notify_one();
    }
    // frame_ points to the caller's function, so this must not return while the helper could still
    // call it. A failure in the frame run ahead also surfaces here.
    wait_driver(lock, [this] { return task_done_; });
    task_ = Task::none;
    return completed;
}

}  // namespace sornavi
