/*
 * Has the kernel fill a fixed-size CPU mask and counts its set bits; a failed query becomes 0.
 */
#include "platform/process/cpus.h"

#include <sched.h>

namespace platform::process {

unsigned allowed_cpu_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 0;
}

}  // namespace platform::process
