#pragma once

// The processors the calling thread may run on, as the system reports them.
namespace platform::process {

// How many CPUs the calling thread's affinity mask allows (taskset, a
// container's cpuset); 0 when the system does not say.
unsigned allowed_cpu_count();

// Moves the calling thread onto the n-th CPU its affinity mask allows (n
// counted round the mask), and leaves it free to go anywhere the mask allows
// from there, as before. For threads that should start on cores of their own:
// the system places a thread it wakes or makes beside a busy thread when no
// core is idle at that moment, and may take long to part them. False when
// the system refuses.
bool start_on_allowed_cpu(unsigned n);

}  // namespace platform::process
