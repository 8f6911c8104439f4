#pragma once

// The processors the calling thread may run on, as the system reports them.
namespace platform::process {

// How many CPUs the calling thread's affinity mask allows (taskset, a
// container's cpuset); 0 when the system does not say.
unsigned allowed_cpu_count();

}  // namespace platform::process
