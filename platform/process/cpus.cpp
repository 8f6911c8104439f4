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

bool start_on_allowed_cpu(unsigned n) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    const int count = CPU_COUNT(&allowed);
    if (count <= 0) return false;
    int wanted = static_cast<int>(n % static_cast<unsigned>(count));
    int cpu = 0;
    for (; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed) && wanted-- == 0) break;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    // Pinned for a moment, the thread is moved at once; given its whole mask
    // back, it stays where it is until the system has a reason to move it.
    const bool moved = ::sched_setaffinity(0, sizeof one, &one) == 0;
    return ::sched_setaffinity(0, sizeof allowed, &allowed) == 0 && moved;
}

}  // namespace platform::process
