#pragma once
// Pins the calling thread (and the threads it starts later) to one processor, so that a
// single-threaded figure is measured on one core whatever the machine has.

#include <sched.h>

#include <cstdio>

namespace bench {

inline void pin_to_one_core() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) std::perror("sched_setaffinity");
        return;
    }
}

}  // namespace bench

// BENCHMARK_MAIN, pinned to one core first.
#define PINNED_BENCHMARK_MAIN()                                             \
    int main(int argc, char** argv) {                                       \
        bench::pin_to_one_core();                                           \
        ::benchmark::Initialize(&argc, argv);                               \
        if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
        ::benchmark::RunSpecifiedBenchmarks();                              \
        ::benchmark::Shutdown();                                            \
        return 0;                                                           \
    }
