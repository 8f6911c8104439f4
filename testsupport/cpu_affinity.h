#pragma once

// Runs a check on a thread of its own whose affinity mask allows only some of
// the CPUs this process may use, as `taskset -c` would start a program. The
// calling thread's mask stays as it was.

#include <sched.h>

#include <optional>
#include <thread>

namespace testsupport {

// The result of check() on a thread pinned to the first `cpus` CPUs of the
// calling thread's mask; nothing when the mask has fewer CPUs or the system
// refuses the mask.
template <class Check>
auto on_cpus(unsigned cpus, Check check) -> std::optional<decltype(check())> {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return std::nullopt;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    unsigned taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        CPU_SET(cpu, &chosen);
        ++taken;
    }
    if (taken < cpus) return std::nullopt;
    std::optional<decltype(check())> result;
    std::thread thread([&] {
        if (::sched_setaffinity(0, sizeof chosen, &chosen) == 0) result = check();
    });
    thread.join();
    return result;
}

}  // namespace testsupport
