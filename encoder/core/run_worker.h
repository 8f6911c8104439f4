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
#include <exception>
#include <mutex>
#include <optional>

#include "encoder/core/batch_run.h"
#include "encoder/core/worker_threads.h"
#include "platform/process/thread_priority.h"

namespace sornavi {

// The thread priorities of the settings' "Priority" list (their mapping onto
// Linux lives with the other operating-system calls in platform/process).
using platform::process::current_thread_id;
using platform::process::normal_nice;
using platform::process::set_thread_priority;
using platform::process::thread_scheduling;
using platform::process::ThreadPriority;
using platform::process::ThreadScheduling;

// The priority for a priority_index (0 IDLE ... 5 HIGHEST); nothing for any
// other value, which leaves the priority unchanged.
std::optional<ThreadPriority> thread_priority_for_index(std::int32_t priority_index);

// A WorkExecutor on a helper thread named "sornavi-run". Constructed and used
// on the driving thread; the helper ends with the object.
class RunWorker final : public WorkExecutor {
  public:
    static constexpr const char* kThreadName = WorkerThreads::kThreadName;

    RunWorker();
    ~RunWorker() override;
    RunWorker(const RunWorker&) = delete;
    RunWorker& operator=(const RunWorker&) = delete;

    pid_t thread_id() const { return tid_; }
    // Sets the helper thread's priority; false when refused.
    bool set_priority(ThreadPriority priority);

    void run(const std::function<void()>& work) override;
    bool run_responsive(const std::function<void()>& work,
                        const std::function<bool()>& keep_responsive) override;
    bool run_frames(const std::function<FrameReport()>& frame,
                    const std::function<bool(const FrameReport&)>& after) override;

  private:
    enum class Task { none, work, frames, quit };

    void thread_main();
    void do_frames(std::unique_lock<std::mutex>& lock);
    // Waits on the driving thread until done() holds; a failure of the work
    // meanwhile is thrown here once the helper is done with it. With
    // meanwhile, it is called (unlocked) every kResponsiveInterval of waiting.
    template <class Done>
    void wait_driver(std::unique_lock<std::mutex>& lock, Done done,
                     const std::function<void()>* meanwhile = nullptr);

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
    std::exception_ptr failure_;
    pid_t tid_ = 0;
    std::optional<WorkerThreads> thread_;  // last: it runs on the members above
};

}  // namespace sornavi
