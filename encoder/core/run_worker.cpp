#include "encoder/core/run_worker.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace sornavi {

namespace {

// Steps away from the user's normal: a program started with `nice` runs its
// whole scale that much lower, as every other program of that session does.
int nice_step(ThreadPriority priority) {
    switch (priority) {
        case ThreadPriority::idle:
            return 39;  // the bottom of the scale, whatever normal is
        case ThreadPriority::lowest:
            return 10;
        case ThreadPriority::below_normal:
            return 5;
        case ThreadPriority::normal:
            return 0;
        case ThreadPriority::above_normal:
            return -5;
        case ThreadPriority::highest:
            return -10;
    }
    return 0;
}

int nice_of(ThreadPriority priority) {
    return std::clamp(normal_nice() + nice_step(priority), -20, 19);
}

}  // namespace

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

int normal_nice() {
    // The nice value the process was started with, read once: threads of a
    // run may move away from it, the process's own value never does.
    static const int value = [] {
        errno = 0;
        const int n = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
        return errno == 0 ? n : 0;
    }();
    return value;
}

pid_t current_thread_id() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

bool set_thread_priority(pid_t tid, ThreadPriority priority) {
    const sched_param param{};
    if (priority == ThreadPriority::idle) {
        // The nice value too, so the thread is lowest even where SCHED_IDLE
        // is refused.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_of(priority));
        return ::sched_setscheduler(tid, SCHED_IDLE, &param) == 0;
    }
    if (::sched_getscheduler(tid) == SCHED_IDLE &&
        ::sched_setscheduler(tid, SCHED_OTHER, &param) != 0)
        return false;
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_of(priority)) == 0) return true;
    // Refused (a raise without the privilege): the thread goes on at normal.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), normal_nice());
    return false;
}

ThreadScheduling thread_scheduling(pid_t tid) {
    ThreadScheduling s;
    s.policy = ::sched_getscheduler(tid);
    errno = 0;
    s.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    return s;
}

// --- RunWorker ----------------------------------------------------------------

RunWorker::RunWorker() {
    std::unique_lock lock(mutex_);
    thread_ = std::thread([this] { thread_main(); });
    to_driver_.wait(lock, [this] { return tid_ != 0; });
}

RunWorker::~RunWorker() {
    {
        std::lock_guard lock(mutex_);
        task_ = Task::quit;
    }
    to_worker_.notify_one();
    thread_.join();
}

bool RunWorker::set_priority(ThreadPriority priority) {
    return set_thread_priority(tid_, priority);
}

void RunWorker::thread_main() {
    pthread_setname_np(pthread_self(), kThreadName);
    std::unique_lock lock(mutex_);
    tid_ = current_thread_id();
    to_driver_.notify_one();
    for (;;) {
        to_worker_.wait(
            lock, [this] { return task_ == Task::quit || (task_ != Task::none && !task_done_); });
        if (task_ == Task::quit) return;
        if (task_ == Task::work) {
            lock.unlock();
            (*work_)();
            lock.lock();
        } else {
            do_frames(lock);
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
        const FrameReport report = (*frame_)();
        lock.lock();
        reports_[report_count_++] = report;
        to_driver_.notify_one();
        if (!report.more) return;
    }
}

template <class Done>
void RunWorker::wait_driver(std::unique_lock<std::mutex>& lock, Done done) {
    for (;;) {
        if (fatal_show_) {
            lock.unlock();
            (*fatal_show_)();
            // The worker waits in its fatal hook; the process ends from here.
            std::exit(fatal_code_);
        }
        if (done()) return;
        to_driver_.wait(lock);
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
    wait_driver(lock, [this] { return task_done_; });
    task_ = Task::none;
    return completed;
}

void RunWorker::deliver_fatal(int exit_code, const std::function<void()>& show) {
    if (std::this_thread::get_id() != thread_.get_id()) {
        show();
        return;
    }
    std::unique_lock lock(mutex_);
    fatal_code_ = exit_code;
    fatal_show_ = &show;
    to_driver_.notify_one();
    for (;;) to_worker_.wait(lock);
}

}  // namespace sornavi
