// Counts every malloc, calloc and realloc of the program, operator new included (it calls
// malloc), and those made inside shared libraries such as libevent and c-ares: the definitions
// below take the place of the C library's and hand on to its own entry points. Include from
// exactly one source of a program.
#ifndef TARVO_BENCH_ALLOC_COUNT_H
#define TARVO_BENCH_ALLOC_COUNT_H

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>

extern "C" {
void *__libc_malloc(size_t n);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *p, size_t n);
void __libc_free(void *p);
}

namespace bench {

inline std::atomic<unsigned long> g_allocations{0};

inline unsigned long allocations()
{
    return g_allocations.load(std::memory_order_relaxed);
}

// Allocations per iteration since `before`, as a row counter.
inline void report_allocations(benchmark::State &state, unsigned long before)
{
    const double n = state.iterations() != 0 ? static_cast<double>(state.iterations()) : 1.0;
    state.counters["allocs"] = static_cast<double>(allocations() - before) / n;
}

} // namespace bench

extern "C" {

void *malloc(size_t n)
{
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}

void *calloc(size_t n, size_t size)
{
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}

void *realloc(void *p, size_t n)
{
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}

void free(void *p)
{
    __libc_free(p);
}
}

#endif
