#pragma once

// Thread priorities on Linux, for the priorities a Windows program chooses
// from (IDLE ... HIGHEST).

#include <sys/types.h>

namespace platform::process {

// How each priority maps onto Linux: IDLE is the SCHED_IDLE policy at the
// lowest nice value; the others are nice values counted from normal_nice(),
// the value the program was started with (LOWEST +10, BELOW NORMAL +5,
// NORMAL +0, ABOVE NORMAL -5, HIGHEST -10, within -20..19).
enum class ThreadPriority { idle, lowest, below_normal, normal, above_normal, highest };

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

}  // namespace platform::process
