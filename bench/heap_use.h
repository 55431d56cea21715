// Memory figures of the running program for the benchmarks that measure memory: the allocator's
// bytes in use and the resident set.
#ifndef TARVO_BENCH_HEAP_USE_H
#define TARVO_BENCH_HEAP_USE_H

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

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

} // namespace bench

#endif
