#include "platform/process/thread_priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::process {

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

int normal_nice() {
    // The nice value the process was started with, read once: threads may
    // move away from it, the process's own value never does.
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

}  // namespace platform::process
