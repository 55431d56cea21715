// Helpers of the routing benchmarks: the program's memory figures (the allocator's bytes in use
// and the resident set), and running an event loop until enough answers came.
#ifndef TARVO_BENCH_ROUTING_BENCH_H
#define TARVO_BENCH_ROUTING_BENCH_H

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "kvo_env.h"
#include "kvo_event_loop.h"

namespace bench {

// Bytes the allocator hands out now (small blocks and mapped ones).
inline long heap_in_use()
{
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long>(m.uordblks + m.hblkhd);
}

inline long rss_kib()
{
    FILE *f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Runs the environment's loop until `done` reaches target; false after 60 s.
inline bool run_until(kvo_env_t *env, const int &done, int target)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done < target) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        kvo_utime_t delay{0, 20000};
        kvo_event_loop_process(env->events, &delay, nullptr);
    }
    return true;
}

} // namespace bench

#endif
