#pragma once

// The helper thread that carries a run's priority.
//
// An unprivileged Linux thread may lower its priority but never raise it
// again, yet the window's thread must be at normal priority after every run.
// So the window's thread never changes its own priority: the run's work
// (encoder, source, output, every frame) happens on a RunWorker whose thread
// takes the chosen priority, while the window's thread drives the run, shows
// its progress and pumps events. The two keep one flow: the worker is at most
// one frame ahead of what the window has shown, so a modal dialog opened
// during a run pauses the run after that frame.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "encoder/core/batch_run.h"

namespace sornavi {

// The thread priorities of the settings' "Priority" list, and how each maps
// onto Linux: IDLE is the SCHED_IDLE policy at the lowest nice value; the
// others are nice values counted from normal_nice(), the value the program was
// started with (LOWEST +10, BELOW NORMAL +5, NORMAL +0, ABOVE NORMAL -5,
// HIGHEST -10, within -20..19).
enum class ThreadPriority { idle, lowest, below_normal, normal, above_normal, highest };

// The priority for a priority_index (0 IDLE ... 5 HIGHEST); nothing for any
// other value, which leaves the priority unchanged.
std::optional<ThreadPriority> thread_priority_for_index(std::int32_t priority_index);

// Sets the priority of thread tid (a kernel thread id). False when the system
// refuses (above normal needs CAP_SYS_NICE or RLIMIT_NICE): the thread then
// stays at normal priority.
bool set_thread_priority(pid_t tid, ThreadPriority priority);

// The scheduling as the system reports it for thread tid.
struct ThreadScheduling {
    int policy = 0;  // SCHED_OTHER, SCHED_IDLE, ...
    int nice = 0;
};
ThreadScheduling thread_scheduling(pid_t tid);

// The nice value that counts as normal: the one the process was started with.
int normal_nice();

// The calling thread's kernel id.
pid_t current_thread_id();

// A WorkExecutor on a helper thread named "sornavi-run". Constructed and used
// on the driving thread; the helper ends with the object.
class RunWorker final : public WorkExecutor {
  public:
    static constexpr char kThreadName[] = "sornavi-run";

    RunWorker();
    ~RunWorker() override;
    RunWorker(const RunWorker&) = delete;
    RunWorker& operator=(const RunWorker&) = delete;

    pid_t thread_id() const { return tid_; }
    // Sets the helper thread's priority; false when refused.
    bool set_priority(ThreadPriority priority);

    void run(const std::function<void()>& work) override;
    bool run_frames(const std::function<FrameReport()>& frame,
                    const std::function<bool(const FrameReport&)>& after) override;
    void deliver_fatal(int exit_code, const std::function<void()>& show) override;

  private:
    enum class Task { none, work, frames, quit };

    void thread_main();
    void do_frames(std::unique_lock<std::mutex>& lock);
    // Waits on the driving thread until done() holds, showing a fatal
    // failure of the worker meanwhile (and then never returning).
    template <class Done>
    void wait_driver(std::unique_lock<std::mutex>& lock, Done done);

    std::mutex mutex_;
    std::condition_variable to_worker_;
    std::condition_variable to_driver_;
    Task task_ = Task::none;
    bool task_done_ = false;
    const std::function<void()>* work_ = nullptr;
    const std::function<FrameReport()>* frame_ = nullptr;
    int credits_ = 0;
    bool stop_frames_ = false;
    // Reports not yet taken by the driver; the credits keep them at two.
    FrameReport reports_[2];
    int report_count_ = 0;
    const std::function<void()>* fatal_show_ = nullptr;
    int fatal_code_ = 0;
    pid_t tid_ = 0;
    std::thread thread_;
};

}  // namespace sornavi
