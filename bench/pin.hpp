#pragma once
// Pins the calling thread (and the threads it starts later) to one processor, so that a
// single-threaded figure is measured on one core whatever the machine has.

#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdio>

namespace bench {

inline void pin_to_one_core() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    // The processor the scheduler runs us on now, which it chose as a free one; the first allowed
    // one would put every pinned benchmark of the machine on the same processor.
    int chosen = sched_getcpu();
    if (chosen < 0 || chosen >= CPU_SETSIZE || !CPU_ISSET(chosen, &allowed)) {
        chosen = -1;
        for (int cpu = 0; cpu < CPU_SETSIZE && chosen < 0; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) chosen = cpu;
        }
    }
    if (chosen < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(chosen, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) std::perror("sched_setaffinity");
}

// Pins this program to one core, then runs the benchmarks named on the command line: the main of
// every benchmark program (those with a simulator start it first, on every core).
inline int run_pinned_benchmarks(int argc, char** argv) {
    pin_to_one_core();
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}

}  // namespace bench

// BENCHMARK_MAIN, pinned to one core first.
#define PINNED_BENCHMARK_MAIN() \
    int main(int argc, char** argv) { return bench::run_pinned_benchmarks(argc, argv); }
